#pragma once
// The player's input component: this frame's look and move values, read from
// the input layer's axes.
//
//   { "type": "PlayerInput" }          on the player's entity
//
// The input layer samples its feed (script, window) once at the start of the
// frame, before any hook runs, so every reader in the frame (the walker's
// physics steps, the look control, weapons) sees the same values.
//
//   look: the input layer's look axes (mouse or touch delta of this frame);
//         lookX turns right, lookY raises the view
//   move: the axes "Horizontal" (strafe, +1 right) and "Vertical" (+1
//         forward), each -1..1; the script's "walk" step sets them

#include "platform/core/component.h"
#include "platform/core/registry.h"

namespace gs {

class PlayerInput : public Component {
public:
    static constexpr const char* kMoveX = "Horizontal";
    static constexpr const char* kMoveY = "Vertical";

    static void describe(TypeBuilder<PlayerInput>& t);

    [[nodiscard]] double lookX() const noexcept;
    [[nodiscard]] double lookY() const noexcept;
    [[nodiscard]] double moveX() const noexcept;
    [[nodiscard]] double moveY() const noexcept;
};

}  // namespace gs
