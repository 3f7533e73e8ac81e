/*
 * Small independent behaviours that respond to a trigger entry, a frame or a button press. The
 * trigger behaviours react only to colliders tagged "Player", except EdgeClimbTriggerActivate,
 * which accepts any collider. Where selfDestroy is offered, the behaviour's own entity is
 * destroyed last, after the work on its targets. The rest set state at the start or move their
 * entity each frame.
 */
#include "world/small_behaviours.h"

#include "platform/engine/engine.h"
#include "platform/core/entity.h"
#include "platform/core/time.h"
#include "platform/core/world.h"
#include "platform/media/animator.h"
#include "platform/services/input.h"

#include <cmath>

namespace gs {

GS_REGISTER_COMPONENT(setActiveOnAwake)
GS_REGISTER_COMPONENT(setActiveOnTriggerEnter)
GS_REGISTER_COMPONENT(toggleFloorLights)
GS_REGISTER_COMPONENT(destroyOnTriggerEnter)
GS_REGISTER_COMPONENT(playAnimationOnTriggerEnter)
GS_REGISTER_COMPONENT(setParentOnTriggerEnter)
GS_REGISTER_COMPONENT(EdgeClimbTriggerActivate)
GS_REGISTER_COMPONENT(PlayAnim)
GS_REGISTER_COMPONENT(Rotator)
GS_REGISTER_COMPONENT(UpDown)
GS_REGISTER_COMPONENT(CameraFollow)
GS_REGISTER_COMPONENT(CorroutineExamples)

namespace {
bool is_player(const Collider& other) { return other.entity().compare_tag("Player"); }
}  // namespace

// Accepts just these two exact spellings. For anything else, including values that are not
// strings, `out` keeps its old value and the load error quotes what was found.
bool FieldTraits<PivotSpace>::load(const nlohmann::json& v, LoadContext& ctx, PivotSpace& out) {
    if (v == "Self") out = PivotSpace::Self;
    else if (v == "World") out = PivotSpace::World;
    else {
        detail::load_error(ctx, "expected \"Self\" or \"World\", found " + v.dump());
        return false;
    }
    return true;
}

void setActiveOnAwake::Start() { entity().set_active(active); }

void setActiveOnTriggerEnter::OnTriggerEnter(Collider& other) {
    if (!is_player(other)) return;
    for (const EntityRef& e : objectsToSet) e.set_active(active);
    if (selfDestroy) entity().destroy();
}

void toggleFloorLights::OnTriggerEnter(Collider& other) {
    if (!is_player(other)) return;
    floorToActivate.set_active(true);
    floorToDeactivate.set_active(false);
}

void destroyOnTriggerEnter::OnTriggerEnter(Collider& other) {
    if (!is_player(other)) return;
    for (const EntityRef& e : objectsToDelete) e.destroy();
    if (selfDestroy) entity().destroy();
}

void playAnimationOnTriggerEnter::OnTriggerEnter(Collider& other) {
    if (!is_player(other)) return;
    // An empty animationTarget is allowed: nothing plays, and selfDestroy still applies.
    if (animationTarget.is_set()) {
        if (Entity* target = animationTarget.use("cross-fade")) {
            if (Animator* a = target->get_component<Animator>())
                a->CrossFade(stateToPlayName, crossFadeTime, stateLayer);
            else
                world().warn_once("playAnimationOnTriggerEnter on '" + entity().label() + "': animationTarget '" +
                                  target->label() + "' has no Animator (nothing played)");
        }
    }
    if (selfDestroy) entity().destroy();
}

void setParentOnTriggerEnter::OnTriggerEnter(Collider& other) {
    if (!is_player(other)) return;
    Entity* child = parentObject.use("re-parent");
    // Empty, or set in the scene and destroyed since: to the top of the scene.
    Entity* parent = parentTo.get();
    if (child) {
        bool cycle = false;
        // Climbs from the new parent to the top of the scene; meeting `child` on the way means the
        // move would close a loop. With A above B above C, putting A under C visits C, B, then A
        // and is refused. Starting at `parent` itself also catches an entity put under itself, and
        // a null parent passes at once.
        for (const Entity* p = parent; p && !cycle; p = p->parent()) cycle = p == child;
        if (cycle)
            world().warn_once("setParentOnTriggerEnter on '" + entity().label() + "': '" + child->label() +
                              "' cannot go under '" + parent->label() + "', its own descendant (left where it is)");
        else
            child->set_parent(parent, /*keep_world_pose=*/true);
    }
    if (selfDestroy) entity().destroy();
}

void EdgeClimbTriggerActivate::OnTriggerEnter(Collider&) {
    if (BoxCollider* box = triggerToActivate.use("enable")) box->set_enabled(true);
}

void PlayAnim::Start() { engine().set_time_scale(1.0); }

void Rotator::Start() {
    if (worldPivote) spacePivot = PivotSpace::World;
}

void Rotator::Update() {
    const Vec3 degrees{xForceDirection * speedMultiplier, yForceDirection * speedMultiplier,
                       zForceDirection * speedMultiplier};
    const Quat turn = euler_to_quat(degrees);
    Entity& e = entity();
    // The order of the product picks the axes: `turn` on the left rotates about the world's, on
    // the right about the entity's own. Normalizing keeps rounding errors from building up over
    // many frames.
    if (spacePivot == PivotSpace::World) e.set_rotation(glm::normalize(turn * e.rotation()));
    else e.set_rotation(glm::normalize(e.rotation() * turn));
}

void UpDown::Start() {
    maxSpeed = 3;
    startPosition = entity().position();
}

void UpDown::Update() {
    Vec3 p = entity().position();
    // Swings one unit either way around the starting height; adding to the current y instead would
    // drift. At rate 3 a full cycle takes about 2.1 s.
    p.y = startPosition.y + std::sin(time().time * maxSpeed);
    entity().set_position(p);
}

void CameraFollow::LateUpdate() {
    const Entity* target = Target.use("follow");
    if (!target) return;
    const Vec3 to = target->position();
    // The entity keeps its own height: at y 20 over a target at (3, 1, 5) it goes to (3, 20, 5).
    entity().set_position({to.x, entity().position().y, to.z});
}

void CorroutineExamples::Update() {
    if (!input().button_down("Fire")) return;
    // startCou says what this press does, start when true and stop when false, and is flipped
    // afterwards for the next one.
    if (!startCou) stop_routines("CoroutineExample");
    else start_example();
    startCou = !startCou;
}

Routine CorroutineExamples::CoroutineExample() {
    co_await seconds(1.0);
    log("1");
    co_await seconds(1.0);
    log("2");
    co_await seconds(1.0);
    log("3");
    // Repeats by starting a new routine as this one ends, so the count goes on until a press stops
    // it.
    start_example();
}

}  // namespace gs
