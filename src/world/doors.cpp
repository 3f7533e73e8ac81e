/*
 * Turns a "Use" press into moving doors and drawers. InteractionScript finds a target by ray and
 * tag and calls its toggle; a toggle only changes `open` and plays sounds, and the target's own
 * Update then moves the door or feeds the animator from that flag. Both door classes share the
 * lock, the message and the flip through LockableDoor, which casts itself to the derived class to
 * reach the fields declared there. ShowUseIcon stands apart and drives a hand icon from its
 * trigger volume alone.
 */
#include "world/doors.h"

#include "platform/engine/engine.h"
#include "platform/core/world.h"
#include "platform/fps/camera.h"
#include "platform/fps/player.h"
#include "platform/physics/physics.h"

#include <glm/gtc/quaternion.hpp>

#include <algorithm>
#include <string_view>

namespace gs {

GS_REGISTER_COMPONENT(InteractionScript)
GS_REGISTER_COMPONENT(DoorScript)
GS_REGISTER_COMPONENT(DoorUpScript)
GS_REGISTER_COMPONENT(DrawerScript)
GS_REGISTER_COMPONENT(ShowUseIcon)

namespace {

// Gives null when the tag promises a behaviour that the entity does not carry, after a warning
// that names both entities. Callers therefore test the result before they toggle.
template <typename T>
T* usable_behaviour(const Behaviour& who, Entity& e, std::string_view tag, std::string_view type) {
    T* b = e.get_component<T>();
    if (!b)
        who.world().warn_once(std::string(who.type_name()) + " on '" + who.entity().label() + "': '" + e.label() +
                              "' is tagged \"" + std::string(tag) + "\" but has no " + std::string(type));
    return b;
}

}  // namespace

// --- InteractionScript ---------------------------------------------------------------

void InteractionScript::describe(TypeBuilder<InteractionScript>& t) {
    t.field("looking", &InteractionScript::looking);
    t.field("handIconObject", &InteractionScript::handIconObject);
    t.uses("handIconObject", "the hand icon shows what can be used");
    t.field("Crosshair", &InteractionScript::Crosshair);
    t.uses("Crosshair", "the crosshair comes back when nothing usable is in sight");
}

void InteractionScript::Update() {
    // 1. The use ray.
    const auto hit = engine().physics().raycast(entity().position(), entity().forward(), kRayLength);
    // 2. Nothing in reach.
    if (!hit) {
        handIconObject.set_active(false);
        Crosshair.set_active(true);
        looking = false;
        return;
    }
    // 3. The prompt.
    const Entity& seen = hit->entity ? *hit->entity : hit->collider->entity();
    const bool usable = seen.compare_tag("Door") || seen.compare_tag("Drawer") || seen.compare_tag("DoorUp") ||
                        seen.compare_tag("Objective");
    handIconObject.set_active(usable);
    Crosshair.set_active(!usable);
    looking = usable;
    // 4. A fresh press acts on what was hit.
    if (!input().button_down("Use")) return;
    // The tag was read from `seen`, which is the hit's entity when there is one, but the behaviour
    // is looked up on the collider's own entity. The two can differ, so a door's script has to sit
    // on the entity that holds the collider.
    Entity& target = hit->collider->entity();
    if (seen.compare_tag("Door")) {
        if (auto* d = usable_behaviour<DoorScript>(*this, target, "Door", "DoorScript")) d->ChangeDoorState();
    } else if (seen.compare_tag("DoorUp")) {
        if (auto* d = usable_behaviour<DoorUpScript>(*this, target, "DoorUp", "DoorUpScript")) d->ChangeDoorUpState();
    } else if (seen.compare_tag("Drawer")) {
        if (auto* d = usable_behaviour<DrawerScript>(*this, target, "Drawer", "DrawerScript")) d->ChangeDrawerState();
    }
}

// --- The lock ------------------------------------------------------------------------

template <typename Self>
void LockableDoor<Self>::Start() {
    player = Ref<PlayerController>(find_player_component<PlayerController>(*this, "PlayerController"),
                                   RefOrigin{this, "player controller"});
}

// Asks for the routine by the name TextActive() starts it under. The two strings must stay equal,
// or the message would no longer be hidden here.
template <typename Self>
void LockableDoor<Self>::OnDisable() {
    // Called before the engine cancels the routines of a door switched off.
    if (routine_running("TextActive")) static_cast<Self&>(*this).lockedText.set_active(false);
}

// Tests the lock first, so an unlocked door needs neither key nor player. Without a player
// controller no key can be shown and the door refuses. `open` is not touched here, so a refusal
// leaves the door as it stands.
template <typename Self>
bool LockableDoor<Self>::refused() {
    Self& self = static_cast<Self&>(*this);
    if (!self.isLocked) return false;
    const PlayerController* p = player.get();
    if (p && p->HasKey(self.doorName)) return false;
    if (AudioSource* fx = self.myFx.use("PlayOneShot")) fx->PlayOneShot(self.lockedDoorSound);
    TextActive();
    return true;
}

// The flip comes first and does not depend on the audio source: without one only the sound is
// lost. A ShowLocked still waiting is not stopped here and hides the message again when its own
// time ends.
template <typename Self>
void LockableDoor<Self>::accept(const AudioClip& sound) {
    Self& self = static_cast<Self&>(*this);
    self.open = !self.open;
    if (AudioSource* fx = self.myFx.use("PlayOneShot")) fx->PlayOneShot(sound);
    self.lockedText.set_active(false);
}

// Example: refusals at 0 s and 1.5 s start two routines; the first hides the message at 2 s, half
// a second after the second refusal.
template <typename Self>
Routine LockableDoor<Self>::ShowLocked() {
    Self& self = static_cast<Self&>(*this);
    self.lockedText.set_active(true);
    co_await seconds(2.0);
    self.lockedText.set_active(false);
}

// The template's members are defined in this source file, so these lines produce the code other
// files link to. They must follow the definitions above, and another door class built on
// LockableDoor needs its own line.
template class LockableDoor<DoorScript>;
template class LockableDoor<DoorUpScript>;

// --- DoorScript ----------------------------------------------------------------------

void DoorScript::describe(TypeBuilder<DoorScript>& t) {
    t.field("open", &DoorScript::open);
    t.field("doorOpenAngle", &DoorScript::doorOpenAngle);
    t.field("doorCloseAngle", &DoorScript::doorCloseAngle);
    t.field("smooth", &DoorScript::smooth);
    t.field("myFx", &DoorScript::myFx);
    t.uses("myFx", "the door's sounds play on it");
    t.field("doorSound", &DoorScript::doorSound);
    t.field("lockedDoorSound", &DoorScript::lockedDoorSound);
    t.field("isLocked", &DoorScript::isLocked);
    t.field("doorName", &DoorScript::doorName);
    t.field("lockedText", &DoorScript::lockedText);
    t.op("ChangeDoorState", &DoorScript::ChangeDoorState);
    t.op("TextActive", &DoorScript::TextActive);
}

void DoorScript::ChangeDoorState() {
    // refused() plays the sound and shows the message itself, so it is called just once per
    // toggle, and before anything changes.
    if (refused()) return;
    accept(doorSound);
}

// Turns by a share of the angle still left, so the door starts fast and slows towards the goal.
// With smooth 2 and a frame of 1/60 s, f is 0.033 and a 90 degree swing begins with 3 degrees. The
// clamp stops a long frame from overshooting: 0.6 s would give 1.2. The goal has no x or z angle,
// so a tilt in the local rotation fades out as well.
void DoorScript::Update() {
    const Quat goal = euler_to_quat({0.0, open ? doorOpenAngle : doorCloseAngle, 0.0});
    const double f = std::clamp(static_cast<double>(smooth) * time().delta_time, 0.0, 1.0);
    entity().set_local_rotation(glm::slerp(entity().local_rotation(), goal, f));
}

// --- DoorUpScript --------------------------------------------------------------------

void DoorUpScript::describe(TypeBuilder<DoorUpScript>& t) {
    t.field("myFx", &DoorUpScript::myFx);
    t.uses("myFx", "the door's sounds play on it");
    t.field("doorUpSound", &DoorUpScript::doorUpSound);
    t.field("lockedDoorSound", &DoorUpScript::lockedDoorSound);
    t.field("isLocked", &DoorUpScript::isLocked);
    t.field("doorName", &DoorUpScript::doorName);
    t.field("lockedText", &DoorUpScript::lockedText);
    t.field("direction", &DoorUpScript::direction);
    t.field("openDistance", &DoorUpScript::openDistance);
    t.field("openSpeed", &DoorUpScript::openSpeed);
    t.field("doorBody", &DoorUpScript::doorBody);
    t.field("open", &DoorUpScript::open);
    // Start overwrites this whenever doorBody resolves, so a value set beforehand lasts only
    // without a body.
    t.field("defaultDoorPosition", &DoorUpScript::defaultDoorPosition);
    t.op("ChangeDoorUpState", &DoorUpScript::ChangeDoorUpState);
    t.op("TextActive", &DoorUpScript::TextActive);
}

// The body's position at this moment counts as shut, so it must not have been moved yet. The base
// Start has to be called by hand because this override replaces it; without it `player` stays
// empty and a locked door refuses even with the key.
void DoorUpScript::Start() {
    if (Entity* body = doorBody.get()) defaultDoorPosition = body->local_position();
    LockableDoor::Start();
}

void DoorUpScript::ChangeDoorUpState() {
    if (refused()) return;
    accept(doorUpSound);
}

void DoorUpScript::Update() {
    Entity* body = doorBody.get();
    // `direction` becomes an index into a three-part vector below, so values outside 0 to 2 must
    // stop here.
    if (!body || direction < 0 || direction > 2) return;
    const auto axis = static_cast<glm::length_t>(direction);
    Vec3 p = body->local_position();
    // Measured from the stored rest position, not the current one, so repeated toggles add no
    // drift. Example: rest 1, openDistance 3 gives goal 4; with openSpeed 2 and a 0.02 s frame, f
    // is 0.04 and the first step goes from 1 to 1.12. The other two coordinates keep their current
    // values.
    const double goal = defaultDoorPosition[axis] + (open ? static_cast<double>(openDistance) : 0.0);
    const double f = std::clamp(time().delta_time * static_cast<double>(openSpeed), 0.0, 1.0);
    p[axis] = p[axis] + (goal - p[axis]) * f;
    body->set_local_position(p);
}

void DoorUpScript::OnTriggerEnter(Collider& other) {
    // Each entry flips the flag, so an enemy walking in while the door is open shuts it.
    if (other.entity().compare_tag("Flesh")) open = !open;
}

// --- DrawerScript --------------------------------------------------------------------

void DrawerScript::describe(TypeBuilder<DrawerScript>& t) {
    t.field("newAnimator", &DrawerScript::newAnimator);
    t.field("open", &DrawerScript::open);
    t.field("myFx", &DrawerScript::myFx);
    t.uses("myFx", "the drawer's sound plays on it");
    t.field("doorSound", &DrawerScript::doorSound);
    t.op("ChangeDrawerState", &DrawerScript::ChangeDrawerState);
}

// Replaces whatever newAnimator held with the Animator beside this script, or with an empty id
// when there is none.
void DrawerScript::Start() {
    const Animator* a = get_component<Animator>();
    newAnimator = Ref<Animator>(&world(), a ? a->id() : ComponentId{}, RefOrigin{this, "newAnimator"});
}

void DrawerScript::ChangeDrawerState() {
    open = !open;
    if (AudioSource* fx = myFx.use("PlayOneShot")) fx->PlayOneShot(doorSound);
}

void DrawerScript::Update() {
    // Built once and shared by all drawers instead of on every frame.
    static const std::string kIsOpen = "isOpen";
    if (Animator* a = newAnimator.use("SetBool")) a->SetBool(kIsOpen, open);
}

// --- ShowUseIcon ---------------------------------------------------------------------

void ShowUseIcon::describe(TypeBuilder<ShowUseIcon>& t) {
    t.field("handIconObject", &ShowUseIcon::handIconObject);
    t.uses("handIconObject", "the hand icon shows while the player is inside");
    t.trigger_volume("the prompt follows the player in and out of its volume");
}

void ShowUseIcon::Start() { handIconObject.set_active(false); }

void ShowUseIcon::OnTriggerEnter(Collider& other) {
    if (other.entity().compare_tag("Player")) handIconObject.set_active(true);
}

// Colliders inside are not counted: if two tagged "Player" are in the volume, the first to leave
// hides the icon.
void ShowUseIcon::OnTriggerExit(Collider& other) {
    if (other.entity().compare_tag("Player")) handIconObject.set_active(false);
}

}  // namespace gs
