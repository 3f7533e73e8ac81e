#pragma once
// Level-complete screens and the slide buttons shown between levels.
//
// LevelEndNextMM, LevelEndNextMM1, LevelEndNextMM2: one screen per track.
// The screen's entity starts inactive; a mission or story trigger switches it
// on when the level is won. Every frame while it is active it freezes the
// game (time scale 0), switches the level's sound off and raises its track,
// so the unlock is stored from the screen's first frame on, whatever button
// the player presses afterwards. Its buttons load the next level or a menu
// and leave the time scale at 0: the next scene's creation sets it back.
//
// The three classes share LevelEndNextMMFamily<Traits>; the traits give the
// track, the editor names and the scene of the menu button.
//
// SlideButton, SlideButtonReward, NextSlideButton, BackButton: buttons of
// the slide scenes.

#include "flow/level_track.h"
#include "platform/core/behaviour.h"
#include "platform/core/class_wide.h"
#include "platform/engine/engine.h"
#include "platform/core/refs.h"
#include "platform/core/registry.h"
#include "platform/core/values.h"

namespace gs {

template <typename Traits>
class LevelEndNextMMFamily : public Behaviour {
public:
    EntityRef LevelSound;  // the entity with the level's music and ambient sound
    // The class's copy of its track: fresh-install value at program start.
    static inline ClassWide<int> releasedLevelStatic{Traits::kCopyName, Traits::kTrack.fresh_install};
    int releasedLevel = 0;  // the level number this screen unlocks
    SceneName nextLevel;    // the next level's scene

    template <typename Self>
    static void describe(TypeBuilder<Self>& t) {
        t.starts_inactive("an active screen freezes the level and raises its track in the first frame");
        t.field("LevelSound", &LevelEndNextMMFamily::LevelSound);
        t.uses("LevelSound", "the level's sound is switched off while the screen is shown");
        t.field(Traits::kLevelField, &LevelEndNextMMFamily::releasedLevel);
        t.field(Traits::kNextField, &LevelEndNextMMFamily::nextLevel);
        t.uses(Traits::kNextField, "the continue button loads it").when_called(Traits::kContinueOp);
        t.op(Traits::kRaiseOp, &LevelEndNextMMFamily::NextMission);
        t.op(Traits::kContinueOp, &LevelEndNextMMFamily::StartNewLevel);
        t.op("mainMenu", &LevelEndNextMMFamily::mainMenu);
        t.lists_scene(kMainMenuScene, "mainMenu loads it").when_called("mainMenu");
        t.op(Traits::kMenuOp, &LevelEndNextMMFamily::ButtonMenu);
        t.lists_scene(Traits::kMenuScene, "the menu button loads it").when_called(Traits::kMenuOp);
    }

    // Creation: load the copy from the store.
    void Awake() override { load_track(settings(), Traits::kTrack, releasedLevelStatic); }

    // Every frame while the screen is shown.
    void Update() override {
        engine().set_time_scale(0.0);
        LevelSound.set_active(false);
        NextMission();
    }

    // The raise: stores the unlock under the track's key.
    void NextMission() { raise_track(settings(), Traits::kTrack, releasedLevelStatic, releasedLevel); }
    // Continue with the next level (time scale stays 0).
    void StartNewLevel() { load_scene(nextLevel.name); }
    void mainMenu() { load_scene(kMainMenuScene); }
    void ButtonMenu() { load_scene(Traits::kMenuScene); }
};

struct LevelEndNextMMTraits {
    static constexpr const LevelTrack& kTrack = kTrackLevel;
    static constexpr const char* kCopyName = "LevelEndNextMM.releasedLevelStatic";
    static constexpr const char* kLevelField = "releasedLevel";
    static constexpr const char* kNextField = "nextLevel";
    static constexpr const char* kRaiseOp = "NextMission";
    static constexpr const char* kContinueOp = "StartNewLevel";
    static constexpr const char* kMenuOp = "ButtonMenu";
    static constexpr const char* kMenuScene = kSecondMenuScene;
};
struct LevelEndNextMM1Traits {
    static constexpr const LevelTrack& kTrack = kTrackLevelNew;
    static constexpr const char* kCopyName = "LevelEndNextMM1.releasedLevelStatic1";
    static constexpr const char* kLevelField = "releasedLevel1";
    static constexpr const char* kNextField = "nextLevel1";
    static constexpr const char* kRaiseOp = "NextMission1";
    static constexpr const char* kContinueOp = "StartNewLevel1";
    static constexpr const char* kMenuOp = "ButtonMenu1";
    static constexpr const char* kMenuScene = kMainMenuScene;
};
struct LevelEndNextMM2Traits {
    static constexpr const LevelTrack& kTrack = kTrackLevelNew2;
    static constexpr const char* kCopyName = "LevelEndNextMM2.releasedLevelStatic2";
    static constexpr const char* kLevelField = "releasedLevel2";
    static constexpr const char* kNextField = "nextLevel2";
    static constexpr const char* kRaiseOp = "NextMission2";
    static constexpr const char* kContinueOp = "StartNewLevel2";
    static constexpr const char* kMenuOp = "ButtonMenu2";
    static constexpr const char* kMenuScene = kMainMenuScene;
};

// Track "Level"; its menu button goes to "MenuLevel".
class LevelEndNextMM final : public LevelEndNextMMFamily<LevelEndNextMMTraits> {};

// Track "LevelNew"; its menu button goes to "level0".
class LevelEndNextMM1 final : public LevelEndNextMMFamily<LevelEndNextMM1Traits> {
public:
    static inline ClassWide<int>& releasedLevelStatic1 = releasedLevelStatic;
};

// Track "LevelNew2"; its menu button goes to "level0".
class LevelEndNextMM2 final : public LevelEndNextMMFamily<LevelEndNextMM2Traits> {
public:
    static inline ClassWide<int>& releasedLevelStatic2 = releasedLevelStatic;
};

// Fields and operations of SlideButton and SlideButtonReward.
class SlideButtonBase : public Behaviour {
public:
    SceneName nextLevel;    // the scene to load next
    EntityRef loadingImage; // shown while that scene loads

    template <typename Self>
    static void describe(TypeBuilder<Self>& t) {
        t.field("nextLevel", &SlideButtonBase::nextLevel);
        t.uses("nextLevel", "ButtonNextLevel loads it").when_called("ButtonNextLevel");
        t.field("loadingImage", &SlideButtonBase::loadingImage);
        t.uses("loadingImage", "it is shown while the next scene loads").when_called("ButtonNextLevel");
        t.op("ButtonNextLevel", &SlideButtonBase::ButtonNextLevel);
        t.op("ButtonMenu", &SlideButtonBase::ButtonMenu);
        t.lists_scene(kMainMenuScene, "ButtonMenu loads it").when_called("ButtonMenu");
    }

    // Request the next scene, then show the loading picture: it stays up
    // until the new scene replaces this one at the start of the next frame.
    void ButtonNextLevel();
    void ButtonMenu();
};

class SlideButton final : public SlideButtonBase {};

// A slide button that, at creation, writes the log line "ShowRewardAds"
// (it requests no advertisement).
class SlideButtonReward final : public SlideButtonBase {
public:
    static void describe(TypeBuilder<SlideButtonReward>& t);
    void Awake() override { ShowRewardAds(); }
    void ShowRewardAds();
};

// Moves a slide sequence one slide on.
class NextSlideButton final : public Behaviour {
public:
    EntityRef slideImage;      // the current slide
    EntityRef slide2Image;     // the following slide
    EntityRef nextSlideLevel;  // the button or panel of the following slide
    EntityRef oldSlideLevel;   // the button or panel of the current slide

    static void describe(TypeBuilder<NextSlideButton>& t);
    // In this order: hide the current slide, show the following one, show
    // its button, hide the current slide's button.
    void ButtonNextSlide();
};

// Loads a scene chosen in the editor.
class BackButton final : public Behaviour {
public:
    SceneName nextLevel;

    static void describe(TypeBuilder<BackButton>& t);
    void BackButtonMenu();
};

}  // namespace gs
