#pragma once
// Use-to-collect items: mission objects that the player takes by holding the
// named button "Use" while standing inside the item's trigger volume.
//
// In every physics step in which a collider stays inside the item's volume
// (from the step it comes in) the item runs its use test:
//   1. "Use" not held: nothing.
//   2. the other collider's entity not tagged "Player": nothing.
// Otherwise the item is taken, all in that one step:
//   3. the item's own collider is switched off, which ends the volume's
//      reports and with them any further use;
//   4. SaveCivilian only: the trigger "IsHappy" is set on its animator;
//   5. the removal routine waitForAnim starts;
//   6. the item's sound plays once at the item's position, at full volume, on
//      a temporary source that outlives the item;
//   7. onDie fires (scenes wire it to a mission counter's counting operation
//      or to the objective board).
// waitForAnim waits the class's seconds of scaled game time and destroys the
// item's entity; that removal is what the mission counter's tag count sees.
//
// All eleven classes share UseToCollect<Self>; each declares its own sound
// field under its own name and a table, kRules, with the wait.

#include "missions/mission_counters.h"
#include "platform/media/animator.h"
#include "platform/media/audio.h"
#include "platform/core/behaviour.h"
#include "platform/engine/engine.h"
#include "platform/core/event.h"
#include "platform/physics/physics.h"
#include "platform/core/refs.h"
#include "platform/core/routine.h"
#include "platform/core/registry.h"
#include "platform/core/values.h"

namespace gs {

template <typename Self>
struct CollectRules {
    const char* sound_field;  // the sound's editor name
    AudioClip Self::*sound;   // ... and its field
    double wait;              // seconds of scaled game time from use to removal
};

template <typename Self>
class UseToCollect : public Behaviour {
public:
    // Set-up: the entity's first collider is the item's trigger volume, the
    // entity carries its counter's tag, and onDie is wired to a counting
    // operation; an entity tagged "Player" takes it.
    Event onDie;  // fired once, at the moment of use

    static void describe(TypeBuilder<Self>& t) {
        t.field("onDie", &UseToCollect::onDie);
        t.wired("onDie", "taking the item would count for nothing");
        t.field(Self::kRules.sound_field, Self::kRules.sound);
        t.uses(Self::kRules.sound_field, "the item would be taken in silence");
        t.first_collider_trigger("taking the item switches its first collider off, which ends further uses only "
                                 "when that is its volume: it would be taken again in every physics step");
        t.counts_tag("Player", "only an entity tagged \"Player\" can take the item");
        Self::describe_extra(t);
    }

    // Before the first frame: keep the item's own collider (its volume).
    void Start() override { collider = missions::own_component<Collider>(*this, "collider"); }

    // Every physics step while another collider stays inside the item's
    // volume: the use, steps 1 to 7 (see the top of this file).
    void OnTriggerStay(Collider& other) override {
        Self& self = static_cast<Self&>(*this);
        if (!input().button("Use")) return;
        if (!other.entity().compare_tag("Player")) return;
        if (Collider* own = collider.use("switch off")) own->set_enabled(false);
        self.thank();
        start_routine(waitForAnim(), "waitForAnim");
        engine().audio().play_clip_at_point(self.*Self::kRules.sound, entity().position(), 1.0);
        onDie.fire();
    }

protected:
    // Further editor fields of a class (SaveCivilian hides this).
    static void describe_extra(TypeBuilder<Self>&) {}
    // Step 4 of the use (SaveCivilian hides this).
    void thank() {}

private:
    // The removal routine: the item stays visible for its wait, then goes.
    Routine waitForAnim() {
        co_await seconds(Self::kRules.wait);
        entity().destroy();
    }

    Ref<Collider> collider;  // the item's own collider, taken before the first frame
};

// --- The family ------------------------------------------------------------

class AmmoCollect final : public UseToCollect<AmmoCollect> {
public:
    AudioClip ammoSound;

private:
    friend UseToCollect<AmmoCollect>;
    static constexpr CollectRules<AmmoCollect> kRules{"ammoSound", &AmmoCollect::ammoSound, 0.1};
};

class BombDefuse final : public UseToCollect<BombDefuse> {
public:
    AudioClip bombSound;

private:
    friend UseToCollect<BombDefuse>;
    static constexpr CollectRules<BombDefuse> kRules{"bombSound", &BombDefuse::bombSound, 0.5};
};

class BriefcaseCollect final : public UseToCollect<BriefcaseCollect> {
public:
    AudioClip briefcaseSound;

private:
    friend UseToCollect<BriefcaseCollect>;
    static constexpr CollectRules<BriefcaseCollect> kRules{"briefcaseSound", &BriefcaseCollect::briefcaseSound, 1.0};
};

class DocumentCollect final : public UseToCollect<DocumentCollect> {
public:
    AudioClip docuSound;

private:
    friend UseToCollect<DocumentCollect>;
    static constexpr CollectRules<DocumentCollect> kRules{"docuSound", &DocumentCollect::docuSound, 0.5};
};

class FoodCollect final : public UseToCollect<FoodCollect> {
public:
    AudioClip foodSound;

private:
    friend UseToCollect<FoodCollect>;
    static constexpr CollectRules<FoodCollect> kRules{"foodSound", &FoodCollect::foodSound, 1.0};
};

class FuseCollect final : public UseToCollect<FuseCollect> {
public:
    AudioClip fuseSound;

private:
    friend UseToCollect<FuseCollect>;
    static constexpr CollectRules<FuseCollect> kRules{"fuseSound", &FuseCollect::fuseSound, 0.1};
};

class GasCollect final : public UseToCollect<GasCollect> {
public:
    AudioClip gasSound;

private:
    friend UseToCollect<GasCollect>;
    static constexpr CollectRules<GasCollect> kRules{"gasSound", &GasCollect::gasSound, 1.0};
};

// A generic objective item for any counter or the objective board; its sound
// field is named like AmmoCollect's.
class MissionCollect final : public UseToCollect<MissionCollect> {
public:
    AudioClip ammoSound;

private:
    friend UseToCollect<MissionCollect>;
    static constexpr CollectRules<MissionCollect> kRules{"ammoSound", &MissionCollect::ammoSound, 0.1};
};

class PageCollect final : public UseToCollect<PageCollect> {
public:
    AudioClip PageSound;

private:
    friend UseToCollect<PageCollect>;
    static constexpr CollectRules<PageCollect> kRules{"PageSound", &PageCollect::PageSound, 0.1};
};

class TeddyCollect final : public UseToCollect<TeddyCollect> {
public:
    AudioClip teddySound;

private:
    friend UseToCollect<TeddyCollect>;
    static constexpr CollectRules<TeddyCollect> kRules{"teddySound", &TeddyCollect::teddySound, 0.1};
};

// The civilian to rescue: also plays its thank-you animation ("IsHappy") and
// waits longest. `animator` is an editor field, but before the first frame it
// is replaced by the Animator of the civilian's own entity.
class SaveCivilian final : public UseToCollect<SaveCivilian> {
public:
    AudioClip saveSound;
    Ref<Animator> animator;

    void Start() override;

private:
    friend UseToCollect<SaveCivilian>;
    static constexpr CollectRules<SaveCivilian> kRules{"saveSound", &SaveCivilian::saveSound, 3.0};
    static void describe_extra(TypeBuilder<SaveCivilian>& t) {
        t.field("animator", &SaveCivilian::animator);
        t.needs(on_entity<Animator>, "the civilian's thank-you animation plays on it");
        t.animator_trigger("IsHappy", "the rescue sets it to play the thank-you animation");
    }
    void thank();
};

}  // namespace gs
