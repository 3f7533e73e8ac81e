// The window module: `graveshift play` (app/window/).
#include "modules/modules.h"

namespace {
const gs::modules::WindowModule kWindow{&gs::window::play, &gs::window::parse_screenshot};
}

extern "C" const gs::modules::WindowModule* graveshift_window_module() { return &kWindow; }
