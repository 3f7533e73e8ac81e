#pragma once
// ButtonSettings, ButtonSettings1, ButtonSettings2: on-screen buttons that
// unlock a level on their track and load its scene. Their class-wide copies
// (releasedLevelStatic, releasedLevelStatic1, releasedLevelStatic2) are the
// values the level-select buttons compare against.
//
// The three classes share one implementation, ButtonSettingsFamily<Traits>;
// the traits give the track and the names the scene files use. In C++ the
// members carry the first track's names; each class also names its copy by
// its own editor name (ButtonSettings1::releasedLevelStatic1).

#include "flow/level_track.h"
#include "platform/core/behaviour.h"
#include "platform/core/class_wide.h"
#include "platform/core/registry.h"
#include "platform/core/values.h"

namespace gs {

template <typename Traits>
class ButtonSettingsFamily : public Behaviour {
public:
    // The class's copy of its track: fresh-install value at program start.
    static inline ClassWide<int> releasedLevelStatic{Traits::kCopyName, Traits::kTrack.fresh_install};

    int releasedLevel = 0;  // the level number this button unlocks
    SceneName nextLevel;    // the scene it loads

    template <typename Self>
    static void describe(TypeBuilder<Self>& t) {
        t.field(Traits::kLevelField, &ButtonSettingsFamily::releasedLevel);
        t.field(Traits::kNextField, &ButtonSettingsFamily::nextLevel);
        t.uses(Traits::kNextField, "the next-level button loads it").when_called(Traits::kNextLevelOp);
        t.op(Traits::kNextLevelOp, &ButtonSettingsFamily::ButtonNextLevel);
        t.op(Traits::kMenuOp, &ButtonSettingsFamily::ButtonMenu);
        t.lists_scene(kMainMenuScene, "the menu button loads it").when_called(Traits::kMenuOp);
    }

    // Creation: load the copy from the store.
    void Awake() override { load_track(settings(), Traits::kTrack, releasedLevelStatic); }

    // Request the next level's scene, then raise the copy: the request does
    // not end the handler, the new scene replaces this one next frame.
    void ButtonNextLevel() {
        load_scene(nextLevel.name);
        raise_track(settings(), Traits::kTrack, releasedLevelStatic, releasedLevel);
    }

    void ButtonMenu() { load_scene(kMainMenuScene); }
};

struct ButtonSettingsTraits {
    static constexpr const LevelTrack& kTrack = kTrackLevel;
    static constexpr const char* kCopyName = "ButtonSettings.releasedLevelStatic";
    static constexpr const char* kLevelField = "releasedLevel";
    static constexpr const char* kNextField = "nextLevel";
    static constexpr const char* kNextLevelOp = "ButtonNextLevel";
    static constexpr const char* kMenuOp = "ButtonMenu";
};
struct ButtonSettings1Traits {
    static constexpr const LevelTrack& kTrack = kTrackLevelNew;
    static constexpr const char* kCopyName = "ButtonSettings1.releasedLevelStatic1";
    static constexpr const char* kLevelField = "releasedLevel1";
    static constexpr const char* kNextField = "nextLevel1";
    static constexpr const char* kNextLevelOp = "ButtonNextLevel1";
    static constexpr const char* kMenuOp = "ButtonMenu1";
};
struct ButtonSettings2Traits {
    static constexpr const LevelTrack& kTrack = kTrackLevelNew2;
    static constexpr const char* kCopyName = "ButtonSettings2.releasedLevelStatic2";
    static constexpr const char* kLevelField = "releasedLevel2";
    static constexpr const char* kNextField = "nextLevel2";
    static constexpr const char* kNextLevelOp = "ButtonNextLevel2";
    static constexpr const char* kMenuOp = "ButtonMenu2";
};

// Track "Level" (fresh install 1).
class ButtonSettings final : public ButtonSettingsFamily<ButtonSettingsTraits> {};

// Track "LevelNew" (fresh install 16).
class ButtonSettings1 final : public ButtonSettingsFamily<ButtonSettings1Traits> {
public:
    static inline ClassWide<int>& releasedLevelStatic1 = releasedLevelStatic;
};

// Track "LevelNew2" (fresh install 21).
class ButtonSettings2 final : public ButtonSettingsFamily<ButtonSettings2Traits> {
public:
    static inline ClassWide<int>& releasedLevelStatic2 = releasedLevelStatic;
};

}  // namespace gs
