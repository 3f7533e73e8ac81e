#pragma once
// An edge-climbing spot of the shooter framework: a box-shaped trigger volume
// that lifts the player while the player's walker is inside it, so that the
// player can climb over a ledge. Levels usually leave the spot's BoxCollider
// disabled (`"enabled": false`) until the game enables it.
//
//   { "id": "ledge", "position": [0, 1, 10], "components": [
//       { "type": "BoxCollider", "size": [2, 3, 1], "isTrigger": true, "enabled": false },
//       { "type": "EdgeClimb", "climbSpeed": 2 } ] }
//
// Set-up: a BoxCollider with isTrigger on the same entity; the player's entity
// tagged "Player" with a CharacterController.

#include "platform/core/behaviour.h"
#include "platform/core/registry.h"

namespace gs {

class Collider;

class EdgeClimb final : public Behaviour {
public:
    float climbSpeed = 2.f;  // metres of game time per second the walker rises while inside

    static void describe(TypeBuilder<EdgeClimb>& t) { t.field("climbSpeed", &EdgeClimb::climbSpeed); }

    // Every physics step while a collider stays inside: a walker tagged
    // "Player" rises by climbSpeed x the step.
    void OnTriggerStay(Collider& other) override;
};

}  // namespace gs
