/*
 * Registers the three level-unlocking button behaviours as engine components.
 */
#include "flow/button_settings.h"

namespace gs {

GS_REGISTER_COMPONENT(ButtonSettings)
GS_REGISTER_COMPONENT(ButtonSettings1)
GS_REGISTER_COMPONENT(ButtonSettings2)

}  // namespace gs
