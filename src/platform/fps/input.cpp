/*
 * Reads the player's look and move values straight from the engine's input layer on each call,
 * storing nothing, so the dump and the game see the same source.
 */
#include "platform/fps/input.h"

#include "platform/engine/engine.h"

#include <algorithm>

namespace gs {

GS_REGISTER_COMPONENT(PlayerInput)

void PlayerInput::describe(TypeBuilder<PlayerInput>& t) {
    // No editor fields; the dump shows this frame's values.
    t.custom({}, {}, [](const Component& c, nlohmann::json& out) {
        const auto& in = static_cast<const PlayerInput&>(c);
        out["lookX"] = in.lookX();
        out["lookY"] = in.lookY();
        out["moveX"] = in.moveX();
        out["moveY"] = in.moveY();
    });
}

double PlayerInput::lookX() const noexcept { return engine().input().look_x(); }
double PlayerInput::lookY() const noexcept { return engine().input().look_y(); }
// Limits the axis to full speed: a value of 1.5 reads as 1, while 0.4 passes unchanged.
double PlayerInput::moveX() const noexcept { return std::clamp(engine().input().axis(kMoveX), -1.0, 1.0); }
double PlayerInput::moveY() const noexcept { return std::clamp(engine().input().axis(kMoveY), -1.0, 1.0); }

}  // namespace gs
