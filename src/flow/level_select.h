#pragma once
// Level-select buttons. Each sits on the entity of its on-screen Button.
//
// LevelManagerUnlocked, LevelManagerUnlocked1, LevelManagerUnlocked2: before
// their first frame they compare their level number with the copy of their
// track that the ButtonSettings family keeps, once: a level above the copy
// is locked (button not interactable, lock image shown), any other is
// unlocked (button interactable, lock image hidden). They do not follow
// later changes of the copy. The copies are loaded from the store by the
// ButtonSettings-family behaviours' creation hooks, which all run before
// any Start of the scene; so a ButtonSettings of each track in the screen's
// scene makes the screen reflect the stored progress.
//
// LevelManagerUnlocked1 also clears the whole settings store when the key P
// went down in the very frame in which it starts. The copies keep their
// values.
//
// DuzuVizaRuvOduduvo: a level button that is always open.
//
// The select operations load the scene named by their argument; they do not
// look at the lock (a locked button cannot be clicked).

#include "flow/button_settings.h"
#include "platform/core/behaviour.h"
#include "platform/core/class_wide.h"
#include "platform/services/input.h"
#include "platform/core/refs.h"
#include "platform/core/registry.h"
#include "platform/services/settings_store.h"
#include "platform/media/ui.h"
#include "platform/core/values.h"

#include <string>

namespace gs {

template <typename Traits>
class LevelManagerUnlockedFamily : public Behaviour {
public:
    int Level = 0;         // this button's level number on its track
    Ref<gs::Image> Image;  // shown over the button while it is locked

    template <typename Self>
    static void describe(TypeBuilder<Self>& t) {
        t.needs(on_entity<gs::Button>, "locking and unlocking act on the Button of its entity");
        t.field(Traits::kLevelField, &LevelManagerUnlockedFamily::Level);
        t.field(Traits::kImageField, &LevelManagerUnlockedFamily::Image);
        t.uses(Traits::kImageField, "the lock image is shown or hidden before the first frame");
        t.op(Traits::kSelectOp, &LevelManagerUnlockedFamily::LevelSelect);
    }

    void Start() override {
        if constexpr (Traits::kClearsStoreOnP) {
            if (input().key_down("P")) settings().delete_all();
        }
        if (Traits::copy() < Level) Levellocked();
        else Levelunlocked();
    }

    void LevelSelect(SceneName _level) { load_scene(_level.name); }

private:
    void Levellocked() {
        if (gs::Button* button = own_button()) button->set_interactable(false);
        if (gs::Image* image = Image.use("Levellocked")) image->set_enabled(true);
    }
    void Levelunlocked() {
        if (gs::Button* button = own_button()) button->set_interactable(true);
        if (gs::Image* image = Image.use("Levelunlocked")) image->set_enabled(false);
    }
    [[nodiscard]] gs::Button* own_button() const {
        gs::Button* button = get_component<gs::Button>();
        if (!button) log_warning(std::string(type_name()) + " on '" + entity().label() + "' has no Button on its entity");
        return button;
    }
};

struct LevelManagerUnlockedTraits {
    static constexpr const char* kLevelField = "Level";
    static constexpr const char* kImageField = "Image";
    static constexpr const char* kSelectOp = "LevelSelect";
    static constexpr bool kClearsStoreOnP = false;
    static int copy() { return ButtonSettings::releasedLevelStatic; }
};
struct LevelManagerUnlocked1Traits {
    static constexpr const char* kLevelField = "LevelNew";
    static constexpr const char* kImageField = "Image1";
    static constexpr const char* kSelectOp = "LevelSelect1";
    static constexpr bool kClearsStoreOnP = true;
    static int copy() { return ButtonSettings1::releasedLevelStatic1; }
};
struct LevelManagerUnlocked2Traits {
    static constexpr const char* kLevelField = "LevelNew2";
    static constexpr const char* kImageField = "Image2";
    static constexpr const char* kSelectOp = "LevelSelect2";
    static constexpr bool kClearsStoreOnP = false;
    static int copy() { return ButtonSettings2::releasedLevelStatic2; }
};

// First track, read from ButtonSettings.releasedLevelStatic.
class LevelManagerUnlocked final : public LevelManagerUnlockedFamily<LevelManagerUnlockedTraits> {};
// Second track, read from ButtonSettings1.releasedLevelStatic1; P clears the store.
class LevelManagerUnlocked1 final : public LevelManagerUnlockedFamily<LevelManagerUnlocked1Traits> {};
// Third track, read from ButtonSettings2.releasedLevelStatic2.
class LevelManagerUnlocked2 final : public LevelManagerUnlockedFamily<LevelManagerUnlocked2Traits> {};

// Always open: its Start only makes the button interactable.
class DuzuVizaRuvOduduvo final : public Behaviour {
public:
    static void describe(TypeBuilder<DuzuVizaRuvOduduvo>& t);
    void Start() override { Levelunlocked(); }
    void LevelSelect(SceneName _level) { load_scene(_level.name); }

private:
    void Levelunlocked();
};

}  // namespace gs
