#pragma once
// Look control of the shooter framework.
//
// LookControl is what weapons hand their recoil to: a look behaviour on the
// view entity (or one of its ancestors) implements it, and the weapons find it
// with Entity::get_component_in_parent<LookControl>() from the view.
//
// PlayerLook is the framework's plain look behaviour, on the view entity (a
// child of the player's entity): it turns the player's entity about the
// vertical axis and pitches the view, from the PlayerInput of the player's
// entity. A level that wants eased looking uses the game's own look behaviour
// in its place.
//
//   { "id": "view", "position": [0, 0.7, 0], "components": [
//       { "type": "Camera", "main": true }, { "type": "CameraControl", "playerObj": "player" },
//       { "type": "PlayerLook", "sensitivity": 4 } ] }

#include "platform/core/behaviour.h"
#include "platform/core/refs.h"
#include "platform/core/registry.h"

namespace gs {

class PlayerInput;

class LookControl {
public:
    virtual ~LookControl() = default;
    // Recoil to fold into the view: degrees up and degrees to the right.
    virtual void add_recoil(double up_degrees, double right_degrees) = 0;
};

// Set-up: on the view entity, whose parent is the player's entity; the
// player's entity carries a PlayerInput (found through the player lookup).
class PlayerLook : public Behaviour, public LookControl {
public:
    float sensitivity = 4.f;  // degrees per unit of look input
    float minimumY = -85.f;   // pitch limits, degrees
    float maximumY = 85.f;
    float rotationX = 0.f;    // yaw, degrees (state)
    float rotationY = 0.f;    // pitch, degrees (state)

    static void describe(TypeBuilder<PlayerLook>& t);
    void Start() override;
    void Update() override;
    void add_recoil(double up_degrees, double right_degrees) override;

private:
    Ref<PlayerInput> input_;
};

}  // namespace gs
