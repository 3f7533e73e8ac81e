#pragma once
// Level exits: when its condition is met, an exit sets the trigger "FadeOut"
// on its animator and raises the first track ("Level") to the level it
// unlocks. The fade animation calls OnFadeComplete when it ends (an event in
// the animation data), which loads nextLevel.
//
//   EndUnlockLevel      every physics step a collider stays in its trigger
//                       volume: "Use" held, then the other entity tagged
//                       "Player"
//   EnterUnlockLevel    a collider tagged "Player" enters its volume
//   EndAutoUnlockLevel  every frame while it is active (its entity starts
//                       inactive; a mission switches it on)
//   EndUnlockLevelNew   any collider enters its volume; fades only, raises
//                       nothing
//
// The first three keep their own class-wide copy of the track (loaded at
// creation) and share UnlockingExit<Traits>; the traits give the class's
// copy name and the scene of its menu button.

#include "flow/level_track.h"
#include "platform/media/animator.h"
#include "platform/core/behaviour.h"
#include "platform/core/class_wide.h"
#include "platform/physics/physics.h"
#include "platform/core/refs.h"
#include "platform/core/registry.h"
#include "platform/core/values.h"

namespace gs {

// Sets the trigger "FadeOut" on the exit's animator (a warning if unset).
void set_fade_out(const Ref<Animator>& animator);

template <typename Traits>
class UnlockingExit : public Behaviour {
public:
    // The class's copy of the "Level" track: 1 at program start.
    static inline ClassWide<int> releasedLevelStatic{Traits::kCopyName, kTrackLevel.fresh_install};
    int releasedLevel = 0;   // the level number this exit unlocks
    SceneName nextLevel;     // loaded when the fade ends
    Ref<Animator> animator;  // plays the fade; its fade-out calls OnFadeComplete

    template <typename Self>
    static void describe(TypeBuilder<Self>& t) {
        t.field("releasedLevel", &UnlockingExit::releasedLevel);
        t.field("nextLevel", &UnlockingExit::nextLevel);
        t.uses("nextLevel", "the end of the fade loads it");
        t.field("animator", &UnlockingExit::animator);
        t.uses("animator", "the exit fades out on it");
        t.animator_calls("animator", "FadeOut", "OnFadeComplete", "the fade ends and the next level never loads");
        t.op("FadeToLevel", &UnlockingExit::FadeToLevel);
        t.op("OnFadeComplete", &UnlockingExit::OnFadeComplete);
        t.op("ButtonMenu", &UnlockingExit::ButtonMenu);
        t.lists_scene(Traits::kMenuScene, "ButtonMenu loads it").when_called("ButtonMenu");
        Self::describe_extra(t);
    }

    // Creation: load the copy from the store.
    void Awake() override { load_track(settings(), kTrackLevel, releasedLevelStatic); }

    void FadeToLevel() { set_fade_out(animator); }
    void OnFadeComplete() { load_scene(nextLevel.name); }
    void ButtonMenu() { load_scene(Traits::kMenuScene); }

protected:
    // Set-up rules of one class (the volume of the trigger exits).
    template <typename Self>
    static void describe_extra(TypeBuilder<Self>&) {}

    // The exit is set off: the fade trigger, then the raise.
    void set_off() {
        FadeToLevel();
        raise_track(settings(), kTrackLevel, releasedLevelStatic, releasedLevel);
    }
};

struct EndUnlockLevelTraits {
    static constexpr const char* kCopyName = "EndUnlockLevel.releasedLevelStatic";
    static constexpr const char* kMenuScene = kSecondMenuScene;
};
struct EnterUnlockLevelTraits {
    static constexpr const char* kCopyName = "EnterUnlockLevel.releasedLevelStatic";
    static constexpr const char* kMenuScene = kSecondMenuScene;
};
struct EndAutoUnlockLevelTraits {
    static constexpr const char* kCopyName = "EndAutoUnlockLevel.releasedLevelStatic";
    static constexpr const char* kMenuScene = kMainMenuScene;
};

// The player holds "Use" inside the volume. Repeats every physics step while
// both hold; the repeated raise writes the same value.
class EndUnlockLevel final : public UnlockingExit<EndUnlockLevelTraits> {
public:
    void OnTriggerStay(Collider& other) override;

private:
    friend UnlockingExit<EndUnlockLevelTraits>;
    static void describe_extra(TypeBuilder<EndUnlockLevel>& t) {
        t.trigger_volume("the player sets the exit off inside that volume");
        t.counts_tag("Player", "only an entity tagged \"Player\" sets the exit off");
    }
};

// The player walks into the volume.
class EnterUnlockLevel final : public UnlockingExit<EnterUnlockLevelTraits> {
public:
    void OnTriggerEnter(Collider& other) override;

private:
    friend UnlockingExit<EnterUnlockLevelTraits>;
    static void describe_extra(TypeBuilder<EnterUnlockLevel>& t) {
        t.trigger_volume("the player sets the exit off by walking into that volume");
        t.counts_tag("Player", "only an entity tagged \"Player\" sets the exit off");
    }
};

// Every frame while active, until the fade ends and the next scene replaces
// the level.
class EndAutoUnlockLevel final : public UnlockingExit<EndAutoUnlockLevelTraits> {
public:
    void Update() override { set_off(); }

private:
    friend UnlockingExit<EndAutoUnlockLevelTraits>;
    static void describe_extra(TypeBuilder<EndAutoUnlockLevel>& t) {
        t.starts_inactive("an active exit ends the level in its first frame");
    }
};

// Anything entering the volume (the player, an NPC, a thrown object) starts
// the fade; no track is raised and nothing is loaded at creation.
class EndUnlockLevelNew final : public Behaviour {
public:
    SceneName nextLevel;
    Ref<Animator> animator;

    static void describe(TypeBuilder<EndUnlockLevelNew>& t);
    void OnTriggerEnter(Collider& other) override;
    void FadeToLevel() { set_fade_out(animator); }
    void OnFadeComplete() { load_scene(nextLevel.name); }
};

}  // namespace gs
