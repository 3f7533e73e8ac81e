#include "platform/fps/look.h"

#include "platform/engine/engine.h"
#include "platform/fps/camera.h"
#include "platform/fps/input.h"

#include <algorithm>
#include <cmath>

namespace gs {

GS_REGISTER_COMPONENT(PlayerLook)

void PlayerLook::describe(TypeBuilder<PlayerLook>& t) {
    t.field("sensitivity", &PlayerLook::sensitivity);
    t.field("minimumY", &PlayerLook::minimumY);
    t.field("maximumY", &PlayerLook::maximumY);
    t.field("rotationX", &PlayerLook::rotationX);
    t.field("rotationY", &PlayerLook::rotationY);
}

void PlayerLook::Start() {
    input_ = Ref<PlayerInput>(find_player_component<PlayerInput>(*this, "PlayerInput"), RefOrigin{this, "PlayerInput"});
}

void PlayerLook::Update() {
    // Paused: the view stands still.
    if (engine().time_scale() <= 0.0) return;
    PlayerInput* in = input_.get();
    if (!in) return;
    rotationX = std::fmod(rotationX + static_cast<float>(in->lookX()) * sensitivity, 360.f);
    // The lower bound first, then the upper: defined whatever the scene sets.
    rotationY = std::min(std::max(rotationY + static_cast<float>(in->lookY()) * sensitivity, minimumY), maximumY);
    if (Entity* body = entity().parent()) body->set_local_rotation(euler_to_quat({0.0, rotationX, 0.0}));
    // Euler x turns the nose down for positive angles: a positive pitch raises the view.
    entity().set_local_rotation(euler_to_quat({-rotationY, 0.0, 0.0}));
}

void PlayerLook::add_recoil(double up_degrees, double right_degrees) {
    rotationY = std::min(std::max(rotationY + static_cast<float>(up_degrees), minimumY), maximumY);
    rotationX = std::fmod(rotationX + static_cast<float>(right_degrees), 360.f);
}

}  // namespace gs
