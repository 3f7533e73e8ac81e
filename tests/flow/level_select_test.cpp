// The level-select screen: level buttons locked or unlocked once, before
// their first frame, from the ButtonSettings family's copies; the key P
// clearing the store; clicks loading the level's scene.

#include "flow/button_settings.h"
#include "flow/flow_helpers.h"
#include "flow/level_select.h"
#include "platform/services/settings_store.h"
#include "platform/media/ui.h"
#include "support/test_game.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace gs {
namespace {

using namespace flowtest;

// One level-button class with the ButtonSettings class of its track.
struct SelectCase {
    const char* cls;
    // The JSON field that holds the button's level number; its name differs from class to class,
    // as do the image field and the click method.
    const char* level_field;
    const char* image_field;
    const char* select_op;
    // The settings key under which this track's progress is stored.
    const char* key;
    // The copy's value when nothing is stored. Levels up to and including it are open, so for 16
    // the buttons 15 and 16 are open and 17 is locked.
    int fresh;
    const char* settings_cls;
    // The function returns a reference, so a test can raise the copy as well as read it.
    ClassWide<int>& (*copy)();  // that ButtonSettings class's copy
    // Whether pressing P in the button's first frame empties the whole store.
    bool clears_on_p;
};

// GoogleTest finds this function by argument type and uses it to print the parameter; without it a
// failure would show the struct's raw bytes.
void PrintTo(const SelectCase& c, std::ostream* os) { *os << c.cls; }

// The order matters: the clearing tests take kSelect[1] as the track that reacts to P. The lambdas
// capture nothing, which lets them convert to the plain function pointer in `copy`.
const SelectCase kSelect[] = {
    {"LevelManagerUnlocked", "Level", "Image", "LevelSelect", "Level", 1, "ButtonSettings",
     []() -> ClassWide<int>& { return ButtonSettings::releasedLevelStatic; }, false},
    {"LevelManagerUnlocked1", "LevelNew", "Image1", "LevelSelect1", "LevelNew", 16, "ButtonSettings1",
     []() -> ClassWide<int>& { return ButtonSettings1::releasedLevelStatic1; }, true},
    {"LevelManagerUnlocked2", "LevelNew2", "Image2", "LevelSelect2", "LevelNew2", 21, "ButtonSettings2",
     []() -> ClassWide<int>& { return ButtonSettings2::releasedLevelStatic2; }, false},
};

// A level button `id` for `level` whose click selects scene "level1"; its
// lock image is the child `id`_lock. The button and the image start in the
// opposite of `expect_open`'s state, so the test sees the behaviour set them.
json level_button(const SelectCase& c, const std::string& id, int level, bool expect_open) {
    // The outer braces make a list with one click handler. Its argument is "level1" whatever the
    // button's own level is, so one target scene serves all buttons.
    const json click = {{{"target", id}, {"component", c.cls}, {"op", c.select_op}, {"arg", "level1"}}};
    return entity(id,
                  {component("Button", {{"interactable", !expect_open}, {"onClick", click}}),
                   component(c.cls, {{c.level_field, level}, {c.image_field, id + "_lock"}})},
                  {{"children", {entity(id + "_lock", {component("Image", {{"enabled", expect_open}})})}}});
}

json open_button(const std::string& id) {
    // This class is given neither a level number nor a lock image. The button starts not
    // interactable, so finding it open shows that the behaviour opened it.
    const json click = {{{"target", id}, {"component", "DuzuVizaRuvOduduvo"}, {"op", "LevelSelect"}, {"arg", "level1"}}};
    return entity(id, {component("Button", {{"interactable", false}, {"onClick", click}}),
                       component("DuzuVizaRuvOduduvo")});
}

test::SceneList select_screen(json entities) {
    // The screen is listed first because a run starts in the first scene; "level1" exists only as
    // the target of the clicks.
    return {{"select", test::scene_of(std::move(entities))}, {"level1", empty_scene()}};
}

// Both halves are checked, as the button and its lock image are set separately. The id goes into
// the message because one screen can hold many buttons.
void expect_open(test::TestRun& run, const std::string& id) {
    EXPECT_TRUE(run.component<Button>(id).interactable) << id;
    EXPECT_FALSE(run.component<Image>(id + "_lock").enabled()) << id << "'s lock image";
}
void expect_locked(test::TestRun& run, const std::string& id) {
    EXPECT_FALSE(run.component<Button>(id).interactable) << id;
    EXPECT_TRUE(run.component<Image>(id + "_lock").enabled()) << id << "'s lock image";
}

TEST(LevelSelectScreen, FreshInstallOpensLevels1And16And21AndTheAlwaysOpenButton) {
    json entities = json::array();
    // Three buttons per track straddle the limit: levels 0, 1 and 2 for the first, 15, 16 and 17
    // for the second, 20, 21 and 22 for the third.
    for (const auto& c : kSelect) {
        entities.push_back(level_button(c, std::string(c.cls) + "_first", c.fresh - 1, true));
        entities.push_back(level_button(c, std::string(c.cls) + "_fresh", c.fresh, true));
        entities.push_back(level_button(c, std::string(c.cls) + "_next", c.fresh + 1, false));
    }
    entities.push_back(open_button("open"));
    test::TestRun run(test::kScenes, select_screen(entities));
    run.frame();
    for (const auto& c : kSelect) {
        SCOPED_TRACE(c.cls);
        expect_open(run, std::string(c.cls) + "_first");
        expect_open(run, std::string(c.cls) + "_fresh");
        expect_locked(run, std::string(c.cls) + "_next");
    }
    EXPECT_TRUE(run.component<Button>("open").interactable);
    // Showing the screen only reads: it must neither store the fresh-install values nor clear
    // anything.
    EXPECT_TRUE(run.trace().events("settings_write").empty());
    EXPECT_TRUE(run.trace().events("settings_delete_all").empty());
}

class LevelSelectTrack : public ::testing::TestWithParam<SelectCase> {};

TEST_P(LevelSelectTrack, AButtonSettingsInTheSceneMakesTheScreenShowTheStoredProgress) {
    const SelectCase& c = GetParam();
    // The ButtonSettings comes after the buttons in the file: every creation
    // hook runs before any Start, so the order does not matter.
    test::TestRun run(test::kScenes,
                      select_screen({level_button(c, "equal", 30, true), level_button(c, "above", 31, false),
                                     entity("settings", {component(c.settings_cls)})}),
                      json::object(), store_with({{c.key, 30}}));
    // With a copy of 30, level 30 is open and level 31 is locked, so the comparison includes the
    // equal value.
    run.frame();
    expect_open(run, "equal");
    expect_locked(run, "above");
}

TEST_P(LevelSelectTrack, WithoutAButtonSettingsTheScreenShowsTheCopyOfEarlierScenes) {
    const SelectCase& c = GetParam();
    const json buttons = {level_button(c, "stored", 30, true)};
    {
        // First visit straight to the screen: the copy is the fresh-install value.
        test::TestRun run(test::kScenes, select_screen(buttons), json::object(), store_with({{c.key, 30}}));
        // The store holds 30, but nothing on this screen reads it into the copy. Level 30 is
        // therefore compared with 1, 16 or 21 and stays locked.
        run.frame();
        expect_locked(run, "stored");
    }
    // A menu with a ButtonSettings loaded the copy earlier in the run.
    test::TestRun run(test::kScenes,
                      {{"menu", test::scene_of({entity("settings", {component(c.settings_cls)})})},
                       {"select", test::scene_of(buttons)},
                       {"level1", empty_scene()}},
                      json::object(), store_with({{c.key, 30}}));
    // The select scene has no ButtonSettings of its own, so an open button here can only come from
    // the copy that the menu filled.
    run.engine().load_scene("select");
    run.frames(2);
    // The lookups below need the select screen's entities, so the test stops here if the load did
    // not happen.
    ASSERT_EQ(run.engine().scene_name(), "select");
    expect_open(run, "stored");
}

TEST_P(LevelSelectTrack, TheDecisionIsMadeOnceAndSelectDoesNotLookAtTheLock) {
    const SelectCase& c = GetParam();
    test::TestRun run(test::kScenes, select_screen({level_button(c, "b", c.fresh + 1, false)}));
    run.frame();
    expect_locked(run, "b");
    // The copy rises while the screen is shown: the button does not follow.
    c.copy() = c.fresh + 5;
    // For the second track the copy is now 16 + 5 = 21, which would open the level 17 button if
    // the behaviour compared again.
    run.frames(2);
    expect_locked(run, "b");

    // This calls the select method itself and goes around the Button, which would ignore a click
    // while locked. The method loads its argument without checking the lock.
    call(run, "b", c.cls, c.select_op, std::string("level1"));
    run.frame();
    EXPECT_EQ(run.engine().scene_name(), "level1");
}

TEST_P(LevelSelectTrack, AClickOnAnOpenButtonLoadsTheSceneOfItsArgumentALockedOneDoesNothing) {
    const SelectCase& c = GetParam();
    test::TestRun run(test::kScenes,
                      select_screen({level_button(c, "open", c.fresh, true), level_button(c, "locked", c.fresh + 1, false)}));
    run.frame();
    // The locked button has to be clicked first, because a click on the open one leaves the
    // screen. The frame after it gives a wrongly requested load the chance to show.
    run.component<Button>("locked").Click();
    run.frame();
    EXPECT_EQ(run.engine().scene_name(), "select");
    run.component<Button>("open").Click();
    run.frame();
    EXPECT_EQ(run.engine().scene_name(), "level1");
}

TEST_P(LevelSelectTrack, PInTheFirstFrameClearsTheStoreOnlyForTheSecondTrack) {
    const SelectCase& c = GetParam();
    // Two keys that do not belong to the track are stored as well, so an empty store shows that P
    // removes everything and not just the track's progress.
    auto store = std::make_unique<MemorySettingsStore>();
    store->set_int(c.key, 30);
    store->set_int("policy", 1);
    store->set_float("MusicVolume", 0.5f);
    test::TestRun run(test::kScenes,
                      select_screen({level_button(c, "stored", 30, true), level_button(c, "also", 30, true),
                                     entity("settings", {component(c.settings_cls)})}),
                      json::object(), std::move(store));
    // The key must be down before the first frame, since the buttons look for it when they start
    // and not later.
    run.engine().input().press_key("P");
    run.frame();

    SettingsStore& settings = run.engine().settings();
    if (c.clears_on_p) {
        // The dump in the message lists the keys that survived if this fails.
        EXPECT_TRUE(settings.snapshot().empty()) << settings.snapshot().dump();
        // Each button that starts in that frame clears it; the result is the same.
        EXPECT_EQ(run.trace().events("settings_delete_all").size(), 2u);
    } else {
        EXPECT_EQ(settings.get_int(c.key, -1), 30);
        EXPECT_EQ(settings.get_int("policy", -1), 1);
        EXPECT_TRUE(run.trace().events("settings_delete_all").empty());
    }
    // The copies keep their values, so the screen still shows the progress.
    EXPECT_EQ(c.copy().get(), 30);
    expect_open(run, "stored");
}

// The class name becomes the suffix of each test's name. GoogleTest wants these suffixes unique
// and free of spaces and punctuation, which the class names are.
INSTANTIATE_TEST_SUITE_P(Tracks, LevelSelectTrack, ::testing::ValuesIn(kSelect),
                         [](const auto& info) { return std::string(info.param.cls); });

TEST(LevelSelectClearing, PPressedAfterTheButtonsStartedDoesNothing) {
    // The second track is used because it is the one that reacts to P at all; with another the
    // test would prove nothing.
    const SelectCase& c = kSelect[1];
    test::TestRun run(test::kScenes, select_screen({level_button(c, "b", c.fresh, true)}), json::object(),
                      store_with({{"LevelNew", 20}, {"policy", 1}}));
    // The buttons have started by the end of these frames, so the key press that follows comes too
    // late.
    run.frames(2);
    run.engine().input().press_key("P");
    run.frames(2);
    EXPECT_EQ(run.engine().settings().get_int("LevelNew", -1), 20);
    EXPECT_EQ(run.engine().settings().get_int("policy", -1), 1);
    EXPECT_TRUE(run.trace().events("settings_delete_all").empty());
}

TEST(LevelSelectClearing, AfterClearingTheCopiesStayCreationFindsNoKeyAndTheNextRaiseWritesBack) {
    const SelectCase& c = kSelect[1];
    test::TestRun run(test::kScenes,
                      {{"select", test::scene_of({level_button(c, "b", c.fresh, true),
                                                  entity("settings", {component("ButtonSettings1", {
                                                      {"releasedLevel1", 25}, {"nextLevel1", "select"}})})})},
                       {"level1", empty_scene()}},
                      json::object(), store_with({{"LevelNew", 20}}));
    run.engine().input().press_key("P");
    // Two things happen in order: creation has copied the stored 20, then the button's Start sees
    // P and empties the store. The copy is left at 20 with no key behind it.
    run.frame();
    ASSERT_FALSE(run.engine().settings().has_key("LevelNew"));

    // The screen again (creation hooks run, find no key): the copy stays 20.
    run.engine().load_scene("select");
    run.frame();
    // A missing key leaves the copy as it is; a reset would show the fresh-install value 16 here.
    EXPECT_EQ(class_wide("ButtonSettings1.releasedLevelStatic1"), 20);
    // Creation does not write the surviving copy back either, so the key stays absent until a
    // raise.
    EXPECT_FALSE(run.engine().settings().has_key("LevelNew"));

    // The raise offers 25 against a copy of 20, so it is written, and at once: no frame is run
    // before the check. Its `nextLevel1` names a scene that exists in this game.
    call(run, "settings", "ButtonSettings1", "ButtonNextLevel1");
    EXPECT_EQ(run.engine().settings().get_int("LevelNew", -1), 25);
}

TEST(LevelSelectScene, AMisspelledSceneInASelectClickIsALoadError) {
    // The scene name is misspelled on purpose; the scene that exists is "level1".
    const json click = {{{"target", "b"}, {"component", "LevelManagerUnlocked"}, {"op", "LevelSelect"}, {"arg", "levle1"}}};
    // The problem is expected while the scenes are loaded, before any click, so the test collects
    // the load errors and plays no frame.
    const auto errors = test::load_errors(
        json::object(),
        {{"select", test::scene_of({entity("b", {component("Button", {{"onClick", click}}),
                                                 component("LevelManagerUnlocked")})})},
         {"level1", empty_scene()}});
    // Exactly one error, and an assertion because the next line indexes the list.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("levle1"), std::string::npos) << errors[0];
}

}  // namespace
}  // namespace gs
