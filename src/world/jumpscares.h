#pragma once
// Jumpscares and sound triggers: scares placed on trigger volumes that the
// player sets off by walking in (colliders tagged "Player" only).
//
//  - Jumpscare: the entry only marks the player's arrival (triggerHit); the
//    next frame plays the scare: the audio source of its own entity from the
//    start, ScaryEmpty shown for DisplayTime seconds. It re-arms 15 seconds
//    after the scare; an entry while it is played changes nothing, and a
//    player who stays inside through the 15 seconds is scared again only after
//    leaving and coming back.
//  - TriggerSound: the same cycle with a scream played once at the trigger's
//    own position (not the player's), on a temporary source at full volume.
//  - JumpTrigger: shows JumpscareOBJ on the first entry; jumpScareTime
//    seconds later destroys it and its own entity, once per level.
//
// Every wait is scaled game time: at time scale 0 a shown scare stays.

#include "platform/core/behaviour.h"
#include "platform/core/refs.h"
#include "platform/core/routine.h"
#include "platform/core/values.h"
#include "platform/media/audio.h"
#include "platform/core/registry.h"

namespace gs {

class Collider;

// Seconds of scaled game time from a scare to its re-arming.
inline constexpr double kScareRearmSeconds = 15.0;

// Set-up: a trigger collider and an AudioSource holding the scare sound on its
// own entity.
class Jumpscare final : public Behaviour {
public:
    EntityRef ScaryEmpty;     // the scare entity, hidden until the scare
    bool hasPlayed = false;   // played and not yet re-armed
    bool triggerHit = false;  // the player entered since the last re-arm
    float DisplayTime = 0.f;  // seconds ScaryEmpty stays visible

    static void describe(TypeBuilder<Jumpscare>& t) {
        t.trigger_volume("the scare starts when the player walks into that volume");
        t.counts_tag("Player", "only an entity tagged \"Player\" sets the scare off");
        t.needs(on_entity<AudioSource>, "the scare sound plays on it");
        t.field("ScaryEmpty", &Jumpscare::ScaryEmpty);
        t.uses("ScaryEmpty", "the scare shows it");
        t.field("hasPlayed", &Jumpscare::hasPlayed);
        t.field("triggerHit", &Jumpscare::triggerHit);
        t.field("DisplayTime", &Jumpscare::DisplayTime);
    }

    void Start() override;
    void OnTriggerEnter(Collider& other) override;
    void Update() override;

private:
    Routine RemoveOverTime();
    Routine ResetOverTime();

    Ref<AudioSource> sound;  // the AudioSource of its own entity
};

// Set-up: a trigger collider on its own entity; screaminground a clip of the game.
class TriggerSound final : public Behaviour {
public:
    bool hasplayed = false;     // screamed and not yet re-armed
    bool entertrigger = false;  // the player entered since the last re-arm
    AudioClip screaminground;   // the scream

    static void describe(TypeBuilder<TriggerSound>& t) {
        t.field("hasplayed", &TriggerSound::hasplayed);
        t.field("entertrigger", &TriggerSound::entertrigger);
        t.trigger_volume("the scream starts when the player walks into that volume");
        t.counts_tag("Player", "only an entity tagged \"Player\" sets the scream off");
        t.field("screaminground", &TriggerSound::screaminground);
        t.uses("screaminground", "the scream is silent");
        t.op("makehimscream", &TriggerSound::makehimscream);
    }

    void Start() override { entertrigger = false; }
    void OnTriggerEnter(Collider& other) override;
    void Update() override {
        if (entertrigger) makehimscream();
    }

    // Screams once per arming, at the trigger's own position.
    void makehimscream();

private:
    Routine ResetOverTime();
};

// Set-up: a trigger collider on its own entity.
class JumpTrigger final : public Behaviour {
public:
    EntityRef JumpscareOBJ;     // the scare entity: hidden at start, destroyed at the end
    float jumpScareTime = 0.f;  // seconds it stays before it and the trigger go

    static void describe(TypeBuilder<JumpTrigger>& t) {
        t.trigger_volume("the scare starts when the player walks into that volume");
        t.counts_tag("Player", "only an entity tagged \"Player\" sets the scare off");
        t.field("JumpscareOBJ", &JumpTrigger::JumpscareOBJ);
        t.uses("JumpscareOBJ", "the scare shows it");
        t.field("jumpScareTime", &JumpTrigger::jumpScareTime);
    }

    void Start() override { JumpscareOBJ.set_active(false); }
    void OnTriggerEnter(Collider& other) override;

private:
    Routine EndJump();
};

}  // namespace gs
