#pragma once
// Look control: the player's look input turned into the orientation of the
// first-person view.
//
// SmoothMouseLook sits on the view's pivot entity (the camera, or an entity
// between the player's entity and the camera); the pivot's parent gives the
// base orientation, taken once before the first frame. Every frame:
//   1. frozen game (time scale 0, or no frame time): the cursor is freed and
//      shown and nothing else happens;
//   2. the cursor follows cursorLocked (locked and hidden, or free and
//      shown); the key L flips cursorLocked for the next frame;
//   3. the look input of the player's PlayerInput, times sensitivityAmt and
//      the time scale, is added to the yaw rotationX and the pitch
//      rotationY, unless dzAiming is set (invertVerticalLook reverses the
//      pitch input);
//   4. a pending recoil so large that the view would pass the pitch limit
//      (or the yaw bound) is moved into the angles; otherwise it stays
//      pending, and the view shows angle + recoil;
//   5. the yaw is reduced modulo 360 (sign kept), the pitch clamped to
//      minimumY..maximumY less the pending vertical recoil, so that the
//      recoiled pitch inputY stays inside the limits;
//   6. horizontalDelta = the yaw change of the frame, in (-180, 180];
//   7. unless thirdPerson, the pivot eases toward
//        base x (yaw about world up) x (pitch about -x, so a positive pitch raises the view)
//      closing smoothSpeed of the remaining angle per 1/60 s of real time
//      (0.35 by default: 35 % per frame at 60 frames per second, at any
//      time scale); for 0.1 s of game time after playerMovedTime it takes
//      the target at once. No roll survives.
//
// Angles are in degrees, in the engine's frame: left-handed, y up, +z
// forward, +x right; a positive yaw turns right.
//
// Weapons hand their recoil over through LookControl::add_recoil: degrees
// up into recoilY, degrees right into recoilX, kept pending as above.
//
// Set-up: the scene's main camera carries a CameraControl whose playerObj
// is the player's entity, and that entity carries a PlayerInput (one
// warning naming the behaviour and its entity where the chain breaks; the
// view then still eases and takes recoil, without look input). A Rigidbody
// on the pivot's entity gets its rotation frozen.

#include "platform/core/behaviour.h"
#include "platform/core/math.h"
#include "platform/core/refs.h"
#include "platform/fps/input.h"
#include "platform/fps/look.h"
#include "platform/core/registry.h"

namespace gs {

class PlayerController;
class PlayerInput;

class SmoothMouseLook final : public Behaviour, public LookControl {
public:
    Ref<PlayerInput> InputComponent;  // found before the first frame: the player's look input
    EntityRef playerObj;              // found before the first frame: the player's entity
    bool cursorLocked = false;        // lock and hide the cursor while the game runs (key L flips it)
    float sensitivity = 4.0f;         // look sensitivity, copied into sensitivityAmt before the first frame
    float sensitivityAmt = 4.0f;      // sensitivity in use (the framework may change it)
    float minimumX = -360.0f;         // yaw bounds (fixed)
    float maximumX = 360.0f;
    float minimumY = -85.0f;          // pitch limits
    float maximumY = 85.0f;
    float rotationX = 0.0f;           // accumulated yaw
    float rotationY = 0.0f;           // accumulated pitch
    Quat xQuaternion{1.0, 0.0, 0.0, 0.0};  // yaw rotation of the last frame
    Quat yQuaternion{1.0, 0.0, 0.0, 0.0};  // pitch rotation of the last frame
    float inputY = 0.0f;              // pitch with recoil, for other users
    float horizontalDelta = 0.0f;     // yaw change of the last frame, in (-180, 180]
    float smoothSpeed = 0.35f;        // share of the remaining angle closed per 1/60 s
    float playerMovedTime = 0.0f;     // game time of the player's last teleport (the framework sets it)
    Quat originalRotation{1.0, 0.0, 0.0, 0.0};  // base: the parent's pitch and yaw before the first frame
    EntityRef myTransform;            // this behaviour's own entity
    float recoilX = 0.0f;             // pending horizontal recoil
    float recoilY = 0.0f;             // pending vertical recoil
    bool dzAiming = false;            // while set the look input is not added
    bool invertVerticalLook = false;  // reverse the vertical look input
    bool thirdPerson = false;         // while set the angles move but the pivot does not turn
    bool tpIdleCamRotate = false;     // kept for the framework; not read here

    static void describe(TypeBuilder<SmoothMouseLook>& t);

    // Before the first frame: the set-up.
    void Start() override;
    // Every frame: the look step.
    void Update() override;

    // Applies cursorLocked to the cursor, then lets the key L flip it for the next frame.
    void HideShowCur();
    // The remainder of angle / 360 (sign of angle), clamped to [min, max].
    [[nodiscard]] static float ClampAngle(float angle, float min, float max);

    // Weapons' recoil: degrees up and to the right, kept pending.
    void add_recoil(double up_degrees, double right_degrees) override;

private:
    void free_cursor();

    Ref<PlayerController> playerController_;  // found with the player; not used by the look step
};

// The signed difference from angle `from` to angle `to`, in degrees, in (-180, 180].
[[nodiscard]] float delta_angle(float from, float to);

}  // namespace gs
