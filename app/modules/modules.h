#pragma once
// The parts of the program that need a display or a drawing library are
// loaded only when a command uses them: the window (SDL2, OpenGL, SDL2_ttf)
// for `play`, the level picture (cairo) for `map`. Each is a module beside the
// executable (graveshift-window.so, graveshift-map.so) that reaches the engine
// through the executable's own symbols, so `run`, `check`, `schema` and
// `--help` start without loading those libraries at all.

#include "window/play.h"

#include <string>
#include <utility>

namespace gs {
struct GameDef;
}

namespace gs::modules {

struct WindowModule {
    int (*play)(const window::PlayOptions& options);
    bool (*parse_screenshot)(const std::string& request, std::pair<std::int64_t, std::string>& out, std::string& error);
};

struct MapModule {
    // Draws `scene` to the PNG `out` and prints what it drew; 0 done, 2 a
    // scene the game does not list or a picture that cannot be written.
    int (*draw)(const GameDef& game, const std::string& scene, const std::string& out, bool side);
};

// The module's table, or null after printing why it could not be loaded.
[[nodiscard]] const WindowModule* window_module();
[[nodiscard]] const MapModule* map_module();

}  // namespace gs::modules

// What each module exports (looked up by these names).
extern "C" const gs::modules::WindowModule* graveshift_window_module();
extern "C" const gs::modules::MapModule* graveshift_map_module();
