#pragma once
// Look-to-use pickups and the power switch.
//
// FuseRaycast and MissionRaycast sit on the entity of the player's view. Every
// frame each casts a ray from its entity's world position along its forward
// direction, 5 units long, on the default ray layers (every layer but 2), and
// takes the first hit (the hit collider's rigid body's entity where it has
// one, else the collider's):
//   1-2. nothing hit, or the hit entity's tag is not the class's (exact):
//        the hand icon off, `looking` false, done;
//   3.   the hand icon on, `looking` true;
//   4.   "Use" not held: done;
//   5.   the class's sound once at the view's position, the hit entity
//        destroyed (at the end of the frame), the hand icon off, onDie fired.
// One frame takes at most one objective; with "Use" held each following frame
// takes the next matching one the ray rests on.
//
//   class           tag          sound field
//   FuseRaycast     "Fuse"       fuseSound
//   MissionRaycast  "Objective"  objSound
//
// FuseMissionTrueFalse is the power switch that FuseMission switches on (its
// FuseMissionTrueFalseTrigger) once all fuses are in: a trigger volume that,
// every physics step a collider tagged "Player" stays inside with "Use" held,
// plays powerOnSound at the switch, switches DoorTrue on, DoorFalse off,
// LightTrue on, FleshLightFalse off, SwitchTrue on, SwitchFalse off (in that
// order) and destroys its own entity. It acts once: the physics steps left
// in that frame find it on its way out and do nothing.

#include "platform/core/behaviour.h"
#include "platform/core/event.h"
#include "platform/core/refs.h"
#include "platform/core/values.h"
#include "platform/core/registry.h"

namespace gs {

class Collider;

template <typename Self>
struct LookToUseRules {
    const char* tag;          // the tag looked for
    const char* sound_field;  // the sound's editor name
    AudioClip Self::*sound;   // ... and its field
};

template <typename Self>
class LookToUse : public Behaviour {
public:
    static constexpr double kRayLength = 5.0;

    Event onDie;               // fired once per objective taken
    EntityRef handIconObject;  // the on-screen hand icon

    static void describe(TypeBuilder<Self>& t) {
        t.field("onDie", &LookToUse::onDie);
        t.wired("onDie", "a taken objective would count for nothing");
        t.field(Self::kRules.sound_field, Self::kRules.sound);
        t.field("handIconObject", &LookToUse::handIconObject);
        t.uses("handIconObject", "the hand icon shows what can be taken");
        t.counts_tag(Self::kRules.tag, "nothing could be taken");
    }

    void Update() override;
    [[nodiscard]] bool is_looking() const noexcept { return looking; }

private:
    bool looking = false;
};

class FuseRaycast final : public LookToUse<FuseRaycast> {
public:
    AudioClip fuseSound;

private:
    friend LookToUse<FuseRaycast>;
    static constexpr LookToUseRules<FuseRaycast> kRules{"Fuse", "fuseSound", &FuseRaycast::fuseSound};
};

class MissionRaycast final : public LookToUse<MissionRaycast> {
public:
    AudioClip objSound;

private:
    friend LookToUse<MissionRaycast>;
    static constexpr LookToUseRules<MissionRaycast> kRules{"Objective", "objSound", &MissionRaycast::objSound};
};

class FuseMissionTrueFalse final : public Behaviour {
public:
    EntityRef DoorTrue, DoorFalse;  // the door powered and unpowered
    EntityRef LightTrue;            // lights that come on with the power
    EntityRef FleshLightFalse;      // switched off with the power
    EntityRef SwitchTrue, SwitchFalse;
    AudioClip powerOnSound;

    static void describe(TypeBuilder<FuseMissionTrueFalse>& t);
    void OnTriggerStay(Collider& other) override;
};

}  // namespace gs
