#include "camera/smooth_mouse_look.h"

#include "platform/engine/engine.h"
#include "platform/core/entity.h"
#include "platform/core/time.h"
#include "platform/fps/camera.h"
#include "platform/fps/input.h"
#include "platform/fps/player.h"
#include "platform/physics/bodies.h"
#include "platform/services/input.h"

#include <glm/gtc/quaternion.hpp>

#include <algorithm>
#include <cmath>

namespace gs {

namespace {

constexpr double kDegToRad = 3.14159265358979323846 / 180.0;
constexpr double kTeleportSnap = 0.1;  // seconds of game time without easing after a teleport
constexpr double kFramesPerSecondUnit = 60.0;
const Vec3 kPitchAxis{-1.0, 0.0, 0.0};  // a positive pitch raises the view

Quat angle_axis(double degrees, const Vec3& axis) { return glm::angleAxis(degrees * kDegToRad, axis); }

}  // namespace

float delta_angle(float from, float to) {
    float d = std::fmod(to - from, 360.0f);
    if (d < 0.0f) d += 360.0f;
    if (d > 180.0f) d -= 360.0f;
    return d;
}

float SmoothMouseLook::ClampAngle(float angle, float min, float max) {
    // The lower bound first, then the upper: defined for any bounds (with min
    // above max the result is max).
    float a = std::fmod(angle, 360.0f);
    if (a < min) a = min;
    if (a > max) a = max;
    return a;
}

void SmoothMouseLook::describe(TypeBuilder<SmoothMouseLook>& t) {
    t.in_scene(on_entity<CameraControl>, "it finds the player through the main camera's CameraControl");
    t.in_scene(on_entity<PlayerInput>, "the look input comes from the player's PlayerInput");
    t.field("InputComponent", &SmoothMouseLook::InputComponent);
    t.field("playerObj", &SmoothMouseLook::playerObj);
    t.field("cursorLocked", &SmoothMouseLook::cursorLocked);
    t.field("sensitivity", &SmoothMouseLook::sensitivity);
    t.field("sensitivityAmt", &SmoothMouseLook::sensitivityAmt);
    t.field("minimumY", &SmoothMouseLook::minimumY);
    t.field("maximumY", &SmoothMouseLook::maximumY);
    t.field("rotationX", &SmoothMouseLook::rotationX);
    t.field("rotationY", &SmoothMouseLook::rotationY);
    t.field("inputY", &SmoothMouseLook::inputY);
    t.field("horizontalDelta", &SmoothMouseLook::horizontalDelta);
    t.field("smoothSpeed", &SmoothMouseLook::smoothSpeed);
    t.field("playerMovedTime", &SmoothMouseLook::playerMovedTime);
    t.field("recoilX", &SmoothMouseLook::recoilX);
    t.field("recoilY", &SmoothMouseLook::recoilY);
    t.field("dzAiming", &SmoothMouseLook::dzAiming);
    t.field("invertVerticalLook", &SmoothMouseLook::invertVerticalLook);
    t.field("thirdPerson", &SmoothMouseLook::thirdPerson);
    t.field("tpIdleCamRotate", &SmoothMouseLook::tpIdleCamRotate);
    t.op("HideShowCur", &SmoothMouseLook::HideShowCur);
}

// --- Set-up ---------------------------------------------------------------------------

void SmoothMouseLook::Start() {
    // 1. main camera -> camera control -> the player's entity and its components.
    const PlayerLookup player = find_player_for(*this);
    playerObj = EntityRef(player.player);
    playerObj.set_origin(RefOrigin{this, "playerObj"});
    if (player.player) {
        InputComponent = Ref<PlayerInput>(find_player_component<PlayerInput>(*this, "PlayerInput"),
                                          RefOrigin{this, "InputComponent"});
        playerController_ = Ref<PlayerController>(player.get<PlayerController>(), RefOrigin{this, "playerController"});
    }
    // 2. A body on the pivot must not be turned by physics.
    if (Rigidbody* body = get_component<Rigidbody>()) body->freezeRotation = true;
    // 3.
    myTransform = EntityRef(&entity());
    // 4. The parent's pitch and yaw, without roll.
    if (const Entity* parent = entity().parent()) {
        const Vec3 e = parent->euler_angles();
        originalRotation = euler_to_quat({e.x, e.y, 0.0});
    }
    // 5.
    sensitivityAmt = sensitivity;
    // 6.
    free_cursor();
}

// --- The look step ----------------------------------------------------------------------

void SmoothMouseLook::Update() {
    const double timeScale = engine().time_scale();
    const double smoothDelta = time().smooth_delta_time;
    // 1. Paused: the cursor is free and nothing moves.
    if (timeScale <= 0.0 || smoothDelta <= 0.0) {
        free_cursor();
        return;
    }
    // 2.
    HideShowCur();
    // 3. The old yaw.
    const float oldYaw = rotationX;
    // 4. Look input.
    const PlayerInput* look = InputComponent.get();
    const float lookX = look ? static_cast<float>(look->lookX()) : 0.0f;
    const float lookY = look ? static_cast<float>(look->lookY()) : 0.0f;
    const float s = sensitivityAmt * static_cast<float>(timeScale);
    if (!dzAiming) {
        rotationX += lookX * s;
        if (invertVerticalLook) rotationY -= lookY * s;
        else rotationY += lookY * s;
    }
    // 5. Vertical recoil (the input counts here even while aiming).
    if (maximumY - lookY * s < recoilY) {
        rotationY += recoilY;
        recoilY = 0.0f;
    }
    // 6. Horizontal recoil.
    if (maximumX - lookX * s < recoilX) {
        rotationX += recoilX;
        recoilX = 0.0f;
    }
    // 7. Limits; the pending recoil narrows the pitch range.
    rotationX = ClampAngle(rotationX, minimumX, maximumX);
    rotationY = ClampAngle(rotationY, minimumY - recoilY, maximumY - recoilY);
    // 8.
    inputY = rotationY + recoilY;
    // 9. The rotations, recoil included.
    xQuaternion = angle_axis(rotationX + recoilX, kUp);
    yQuaternion = angle_axis(rotationY + recoilY, kPitchAxis);
    // 10.
    horizontalDelta = delta_angle(oldYaw, rotationX);
    // 11.
    if (thirdPerson) return;
    // 12. Ease toward the target, or take it at once just after a teleport.
    const Quat target = originalRotation * xQuaternion * yQuaternion;
    Quat next = target;
    if (time().time > static_cast<double>(playerMovedTime) + kTeleportSnap) {
        // Scaled frame time over the time scale is real time: the easing runs
        // at the same real speed in slow motion. Step 1 has made sure the
        // time scale is above 0 here.
        const double factor =
            std::clamp(static_cast<double>(smoothSpeed) * smoothDelta * kFramesPerSecondUnit / timeScale, 0.0, 1.0);
        next = glm::slerp(entity().rotation(), target, factor);
    }
    // 13. Set it, then drop any roll the interpolation left.
    entity().set_rotation(next);
    const Vec3 e = entity().euler_angles();
    entity().set_rotation(euler_to_quat({e.x, e.y, 0.0}));
}

void SmoothMouseLook::HideShowCur() {
    if (cursorLocked) {
        input().set_cursor_lock(CursorLock::Locked);
        input().set_cursor_visible(false);
    } else {
        free_cursor();
    }
    if (input().key_down("L")) cursorLocked = !cursorLocked;
}

void SmoothMouseLook::free_cursor() {
    input().set_cursor_lock(CursorLock::None);
    input().set_cursor_visible(true);
}

void SmoothMouseLook::add_recoil(double up_degrees, double right_degrees) {
    recoilY += static_cast<float>(up_degrees);
    recoilX += static_cast<float>(right_degrees);
}

GS_REGISTER_COMPONENT(SmoothMouseLook)

}  // namespace gs
