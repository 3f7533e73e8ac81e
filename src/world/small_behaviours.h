#pragma once
// Small world behaviours that dress a level: switches, removals, re-parenting
// and animations set off by the player's entry, floor lights, the climbing
// spot's enabler, normal game speed at scene start, spinning, bobbing, a
// follower camera and a demonstration routine. Each stands alone.
//
// The entry behaviours react when another collider enters the trigger volume
// on their own entity and (all but EdgeClimbTriggerActivate) that collider's
// entity is tagged "Player". Those with a `selfDestroy` field destroy their
// own entity after acting when it is set (the default), so they act once.

#include "platform/core/behaviour.h"
#include "platform/core/math.h"
#include "platform/core/refs.h"
#include "platform/core/routine.h"
#include "platform/physics/bodies.h"
#include "platform/core/registry.h"

#include <string>
#include <vector>

namespace gs {

class Collider;

// Sets its own entity's active flag before the first frame.
class setActiveOnAwake final : public Behaviour {
public:
    bool active = false;  // the flag given; false hides the entity as soon as it first runs

    static void describe(TypeBuilder<setActiveOnAwake>& t) { t.field("active", &setActiveOnAwake::active); }
    void Start() override;
};

// Set-up: a trigger collider on its own entity.
class setActiveOnTriggerEnter final : public Behaviour {
public:
    std::vector<EntityRef> objectsToSet;  // switched in list order (ids must exist in the scene)
    bool active = true;                   // the flag they are given
    bool selfDestroy = true;              // remove the trigger after the first switch

    static void describe(TypeBuilder<setActiveOnTriggerEnter>& t) {
        t.trigger_volume("it switches when a collider enters that volume");
        t.field("objectsToSet", &setActiveOnTriggerEnter::objectsToSet);
        t.uses("objectsToSet", "entering switches nothing");
        t.field("active", &setActiveOnTriggerEnter::active);
        t.field("selfDestroy", &setActiveOnTriggerEnter::selfDestroy);
    }
    void OnTriggerEnter(Collider& other) override;
};

// Set-up: a trigger collider on its own entity. Acts on every entry.
class toggleFloorLights final : public Behaviour {
public:
    EntityRef floorToActivate;    // shown
    EntityRef floorToDeactivate;  // then hidden

    static void describe(TypeBuilder<toggleFloorLights>& t) {
        t.trigger_volume("it switches when a collider enters that volume");
        t.field("floorToActivate", &toggleFloorLights::floorToActivate);
        t.uses("floorToActivate", "entering shows it");
        t.field("floorToDeactivate", &toggleFloorLights::floorToDeactivate);
        t.uses("floorToDeactivate", "entering hides it");
    }
    void OnTriggerEnter(Collider& other) override;
};

// Set-up: a trigger collider on its own entity.
class destroyOnTriggerEnter final : public Behaviour {
public:
    std::vector<EntityRef> objectsToDelete;  // destroyed in list order (ids must exist in the scene)
    bool selfDestroy = true;                 // remove the trigger too

    static void describe(TypeBuilder<destroyOnTriggerEnter>& t) {
        t.trigger_volume("it destroys when a collider enters that volume");
        t.field("objectsToDelete", &destroyOnTriggerEnter::objectsToDelete);
        t.field("selfDestroy", &destroyOnTriggerEnter::selfDestroy);
    }
    void OnTriggerEnter(Collider& other) override;
};

// Set-up: a trigger collider on its own entity; animationTarget carries an
// Animator with a state named stateToPlayName.
class playAnimationOnTriggerEnter final : public Behaviour {
public:
    EntityRef animationTarget;    // the entity whose Animator cross-fades; empty: only the self-removal
    std::string stateToPlayName;  // the state cross-faded to
    int stateLayer = 0;           // the Animator layer
    float crossFadeTime = 0.1f;   // transition length, as a fraction of the state's length
    bool selfDestroy = true;      // remove the trigger afterwards

    static void describe(TypeBuilder<playAnimationOnTriggerEnter>& t) {
        t.trigger_volume("the animation starts when a collider enters that volume");
        t.field("animationTarget", &playAnimationOnTriggerEnter::animationTarget);
        t.field("stateToPlayName", &playAnimationOnTriggerEnter::stateToPlayName);
        t.field("stateLayer", &playAnimationOnTriggerEnter::stateLayer);
        t.field("crossFadeTime", &playAnimationOnTriggerEnter::crossFadeTime);
        t.field("selfDestroy", &playAnimationOnTriggerEnter::selfDestroy);
    }
    void OnTriggerEnter(Collider& other) override;
};

// Set-up: a trigger collider on its own entity; parentTo must not be
// parentObject nor one of its descendants.
class setParentOnTriggerEnter final : public Behaviour {
public:
    EntityRef parentObject;   // the entity moved in the scene tree (keeps its world pose)
    EntityRef parentTo;       // its new parent; empty: the top of the scene
    bool selfDestroy = true;  // remove the trigger afterwards

    static void describe(TypeBuilder<setParentOnTriggerEnter>& t) {
        t.trigger_volume("it moves the entity when a collider enters that volume");
        t.field("parentObject", &setParentOnTriggerEnter::parentObject);
        t.uses("parentObject", "entering moves nothing");
        t.field("parentTo", &setParentOnTriggerEnter::parentTo);
        t.field("selfDestroy", &setParentOnTriggerEnter::selfDestroy);
    }
    void OnTriggerEnter(Collider& other) override;
};

// Set-up: a trigger collider on its own entity; triggerToActivate is the
// BoxCollider of an edge-climbing spot (EdgeClimb), usually disabled at start.
// Any collider entering enables it; nothing disables it again.
class EdgeClimbTriggerActivate final : public Behaviour {
public:
    Ref<BoxCollider> triggerToActivate;  // the climbing spot's volume

    static void describe(TypeBuilder<EdgeClimbTriggerActivate>& t) {
        t.trigger_volume("it enables the climbing spot when a collider enters that volume");
        t.field("triggerToActivate", &EdgeClimbTriggerActivate::triggerToActivate);
        t.uses("triggerToActivate", "entering enables no climbing spot");
    }
    void OnTriggerEnter(Collider& other) override;
};

// Sets the time scale to 1 before the first frame, so that a scene starts at
// normal speed whatever the previous scene left.
class PlayAnim final : public Behaviour {
public:
    static void describe(TypeBuilder<PlayAnim>&) {}
    void Start() override;
};

// The axes a Rotator turns about.
enum class PivotSpace {
    Self,   // the entity's own axes
    World,  // the world's axes
};

template <>
struct FieldTraits<PivotSpace> {
    static constexpr const char* kind = "string";
    static bool load(const nlohmann::json& v, LoadContext& ctx, PivotSpace& out);
    static nlohmann::json dump(const PivotSpace& v) { return v == PivotSpace::World ? "World" : "Self"; }
};

// Turns its entity by fixed angles every frame (per frame, not per second:
// the rate follows the frame rate, and it keeps turning at time scale 0).
class Rotator final : public Behaviour {
public:
    float xForceDirection = 0.f;  // degrees per frame about x
    float yForceDirection = 0.f;  // degrees per frame about y
    float zForceDirection = 0.f;  // degrees per frame about z
    float speedMultiplier = 1.f;  // scales all three
    bool worldPivote = false;     // set: turn about the world's axes (overrides spacePivot)
    PivotSpace spacePivot = PivotSpace::Self;  // "Self" or "World"

    static void describe(TypeBuilder<Rotator>& t) {
        t.field("xForceDirection", &Rotator::xForceDirection);
        t.field("yForceDirection", &Rotator::yForceDirection);
        t.field("zForceDirection", &Rotator::zForceDirection);
        t.field("speedMultiplier", &Rotator::speedMultiplier);
        t.field("worldPivote", &Rotator::worldPivote);
        t.field("spacePivot", &Rotator::spacePivot);
    }
    void Start() override;
    void Update() override;
};

// Bobs its entity 1 unit above and below its starting height on a sine of
// the game clock (stands still at time scale 0).
class UpDown final : public Behaviour {
public:
    int maxSpeed = 3;          // the sine's rate; set to 3 before the first frame whatever the scene holds
    Vec3 startPosition{0.0};   // the world position taken before the first frame

    static void describe(TypeBuilder<UpDown>& t) {
        t.field("maxSpeed", &UpDown::maxSpeed);
        t.field("startPosition", &UpDown::startPosition);
    }
    void Start() override;
    void Update() override;
};

// Follows Target across the ground plane at its own height, after every frame.
class CameraFollow final : public Behaviour {
public:
    EntityRef Target;  // the followed entity

    static void describe(TypeBuilder<CameraFollow>& t) {
        t.field("Target", &CameraFollow::Target);
        t.uses("Target", "there is nothing to follow");
    }
    void LateUpdate() override;
};

// A demonstration: each press of "Fire" stops or starts a routine that logs
// "1", "2", "3" one second apart, over and over.
class CorroutineExamples final : public Behaviour {
public:
    bool startCou = false;  // what the next press does: false stops, true starts

    static void describe(TypeBuilder<CorroutineExamples>& t) { t.field("startCou", &CorroutineExamples::startCou); }
    void Update() override;

private:
    Routine CoroutineExample();
    // Starts one more instance of the routine (the routine also does this at its end).
    void start_example() { start_routine(CoroutineExample(), "CoroutineExample"); }
};

}  // namespace gs
