// Level-complete screens (one per track) and the slide buttons.

#include "flow/flow_helpers.h"
#include "flow/level_complete.h"
#include "platform/media/ui.h"
#include "support/test_game.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace gs {
namespace {

using namespace flowtest;

// One level-complete class by its editor names: the store key, the start value, the class-wide
// copy, the fields set in the scene and the operations its buttons call.
struct ScreenCase {
    const char* cls;
    const char* key;
    int fresh;
    const char* copy;
    const char* level_field;
    const char* next_field;
    // Does the raise on its own when called. The screen also stores its level in its frames
    // without this call.
    const char* raise_op;
    const char* continue_op;
    const char* menu_op;
    // Differs between the classes: MenuLevel for the first, level0 for the other two.
    const char* menu_scene;
};

// Has to share ScreenCase's namespace, where GoogleTest looks it up to print the class name.
void PrintTo(const ScreenCase& c, std::ostream* os) { *os << c.cls; }

const ScreenCase kScreens[] = {
    {"LevelEndNextMM", "Level", 1, "LevelEndNextMM.releasedLevelStatic", "releasedLevel", "nextLevel", "NextMission",
     "StartNewLevel", "ButtonMenu", "MenuLevel"},
    {"LevelEndNextMM1", "LevelNew", 16, "LevelEndNextMM1.releasedLevelStatic1", "releasedLevel1", "nextLevel1",
     "NextMission1", "StartNewLevel1", "ButtonMenu1", "level0"},
    {"LevelEndNextMM2", "LevelNew2", 21, "LevelEndNextMM2.releasedLevelStatic2", "releasedLevel2", "nextLevel2",
     "NextMission2", "StartNewLevel2", "ButtonMenu2", "level0"},
};

class LevelCompleteScreen : public ::testing::TestWithParam<ScreenCase> {
protected:
    // A level with its sound and an inactive screen that unlocks `level` and
    // continues with "level2"; then the scenes the buttons load.
    test::SceneList level(int level, json screen_extra = json::array()) const {
        const ScreenCase& c = GetParam();
        // Braces around one object make nlohmann::json build an array of one element, which the
        // loop below can extend.
        json screen_components = {component(c.cls, {{"LevelSound", "sound"}, {c.level_field, level},
                                                     {c.next_field, "level2"}})};
        // Extra components go on the screen entity itself, so they become active together with it.
        for (const auto& extra : screen_extra) screen_components.push_back(extra);
        // The run starts in level1. The screen is inactive there, so its component is not created
        // before a test activates it. The remaining scenes are the targets of the three buttons.
        return {{"level1", test::scene_of({entity("sound", json::array()),
                                           entity("screen", screen_components, {{"active", false}})})},
                {"level2", empty_scene()},
                {"level0", empty_scene()},
                {"MenuLevel", empty_scene()}};
    }
};

TEST_P(LevelCompleteScreen, StoresTheUnlockInItsFirstFrameWithTheGameFrozenAndTheSoundOff) {
    const ScreenCase& c = GetParam();
    test::TestRun run(test::kScenes, level(c.fresh + 2));
    // The level runs for a while with the screen inactive, which must neither store anything nor
    // stop time.
    run.frames(3);
    EXPECT_TRUE(run.trace().events("settings_write").empty()) << "nothing is stored while the level is played";
    EXPECT_EQ(run.engine().time_scale(), 1.0);

    run.entity("screen").set_active(true);  // the mission is done
    run.frame();
    // Read after the frame has run, this is the number the trace recorded for that frame. The
    // comparison with the write further down shows that the unlock was stored in the very first
    // frame.
    const auto frame_shown = run.engine().time().frame;
    EXPECT_EQ(run.engine().time_scale(), 0.0);
    EXPECT_FALSE(run.entity("sound").active_self());
    EXPECT_EQ(run.engine().settings().get_int(c.key, -1), c.fresh + 2);
    EXPECT_EQ(class_wide(c.copy), c.fresh + 2);
    const auto writes = run.trace().events("settings_write");
    // Exactly one write, asserted because writes[0] is read next.
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0]["frame"], frame_shown);

    // Every following frame applies the same again.
    run.entity("sound").set_active(true);
    run.frames(2);
    EXPECT_FALSE(run.entity("sound").active_self());
    // One write for the first frame and one for each of the two that followed. The level equals
    // the copy by then, and an equal level is written again.
    EXPECT_EQ(writes_of(run, c.key), (std::vector<json>{c.fresh + 2, c.fresh + 2, c.fresh + 2}));
}

TEST_P(LevelCompleteScreen, ItsButtonsStillWorkWhileTheGameIsFrozen) {
    const ScreenCase& c = GetParam();
    // A list with one handler: a click calls the continue operation of the class under test on the
    // same entity.
    const json click = {{{"target", "screen"}, {"component", c.cls}, {"op", c.continue_op}}};
    test::TestRun run(test::kScenes, level(c.fresh + 1, {component("Button", {{"onClick", click}})}));
    run.entity("screen").set_active(true);
    run.frames(2);
    // The rest proves something only while time stands still, so the test stops here if it does
    // not.
    ASSERT_EQ(run.engine().time_scale(), 0.0);
    run.component<Button>("screen").Click();
    // The requested load is carried out by the next frame even though game time does not advance.
    run.frame();
    EXPECT_EQ(run.engine().scene_name(), "level2");
}

TEST_P(LevelCompleteScreen, ALowerLevelThanTheStoredOneWritesNothingAndTheScreenStillWorks) {
    const ScreenCase& c = GetParam();
    // 40 is above the levels this test offers, 2, 17 and 22.
    test::TestRun run(test::kScenes, level(c.fresh + 1), json::object(), store_with({{c.key, 40}}));
    run.entity("screen").set_active(true);
    run.frames(3);
    EXPECT_TRUE(writes_of(run, c.key).empty());
    EXPECT_EQ(class_wide(c.copy), 40);
    // Freezing the game and silencing the level do not depend on whether the level was raised.
    EXPECT_EQ(run.engine().time_scale(), 0.0);
    EXPECT_FALSE(run.entity("sound").active_self());

    call(run, "screen", c.cls, c.continue_op);
    run.frame();
    EXPECT_EQ(run.engine().scene_name(), "level2");
}

TEST_P(LevelCompleteScreen, EachButtonLoadsItsSceneAndTheNextSceneStartsFrozen) {
    const ScreenCase& c = GetParam();
    // mainMenu has the same name and target in all three classes, while the other two operations
    // come from the table.
    const std::pair<const char*, const char*> buttons[] = {
        {c.continue_op, "level2"}, {"mainMenu", "level0"}, {c.menu_op, c.menu_scene}};
    for (const auto& [op, scene] : buttons) {
        SCOPED_TRACE(op);
        // A new run per button, because the load replaces the scene that holds the screen.
        test::TestRun run(test::kScenes, level(c.fresh + 1));
        run.entity("screen").set_active(true);
        run.frame();
        call(run, "screen", c.cls, op);
        run.frame();
        EXPECT_EQ(run.engine().scene_name(), scene);
        // Taken after the new scene has loaded. Three more frames must leave it exactly equal,
        // since a time scale of 0 adds nothing to game time.
        const double game_time = run.engine().time().time;
        run.frames(3);
        EXPECT_EQ(run.engine().time_scale(), 0.0);
        EXPECT_EQ(run.engine().time().time, game_time) << "game time stands still in the next scene";
    }
}

TEST_P(LevelCompleteScreen, TheRaiseOperationFollowsTheTrackRule) {
    const ScreenCase& c = GetParam();
    test::TestRun run(test::kScenes, level(c.fresh + 3), json::object(), store_with({{c.key, c.fresh + 3}}));
    // Activation creates the screen (its copy loads the stored value); no
    // frame runs, so the only write is the call's.
    run.entity("screen").set_active(true);
    call(run, "screen", c.cls, c.raise_op);
    // The stored level equals the screen's level, so the single write shows that the operation,
    // too, writes on equality. For LevelEndNextMM that is 1 + 3 = 4.
    EXPECT_EQ(writes_of(run, c.key), std::vector<json>{c.fresh + 3});
}

// The class names serve as test suffixes, so they have to stay unique among the rows.
INSTANTIATE_TEST_SUITE_P(Tracks, LevelCompleteScreen, ::testing::ValuesIn(kScreens),
                         [](const auto& info) { return std::string(info.param.cls); });

// --- Slides ---------------------------------------------------------------

class SlideButtons : public ::testing::TestWithParam<const char*> {};

TEST_P(SlideButtons, NextLevelRequestsTheSceneAndShowsTheLoadingPicture) {
    test::TestRun run(test::kScenes,
                      {{"slides", test::scene_of({entity("loading", json::array(), {{"active", false}}),
                                                  entity("btn", {component(GetParam(), {{"nextLevel", "level2"},
                                                                                        {"loadingImage", "loading"}})})})},
                       {"level2", empty_scene()},
                       {"level0", empty_scene()}});
    run.frame();
    // Drops what the trace recorded during start-up, so the order check below sees the button's
    // events.
    run.trace().clear();
    call(run, "btn", GetParam(), "ButtonNextLevel");
    EXPECT_TRUE(run.engine().scene_load_pending());
    EXPECT_TRUE(run.entity("loading").active_self()) << "visible until the new scene replaces this one";
    // The picture is shown after the request. An activation missing from the trace would give -1
    // and fail here; that a request was made is already shown by the pending load.
    EXPECT_LT(first_event(run, "scene_request"), first_event(run, "active", {{"entity", "loading"}}));
    run.frame();
    EXPECT_EQ(run.engine().scene_name(), "level2");
}

TEST_P(SlideButtons, MenuLoadsLevel0) {
    // Neither field is set on the button: its menu operation always goes to level0 and does not
    // need them.
    test::TestRun run(test::kScenes, {{"slides", test::scene_of({entity("btn", {component(GetParam())})})},
                                      {"level0", empty_scene()}});
    call(run, "btn", GetParam(), "ButtonMenu");
    run.frame();
    EXPECT_EQ(run.engine().scene_name(), "level0");
}

// The parameter is just the class name, since both classes share their field and operation names.
INSTANTIATE_TEST_SUITE_P(Classes, SlideButtons, ::testing::Values("SlideButton", "SlideButtonReward"),
                         [](const auto& info) { return std::string(info.param); });

TEST(SlideButtonReward, WritesShowRewardAdsAtCreationOnlyAndRequestsNoAdvertisement) {
    test::TestRun run(json{entity("plain", {component("SlideButton")}),
                           entity("reward", {component("SlideButtonReward")}, {{"active", false}})});
    run.frames(2);
    EXPECT_TRUE(run.log().empty()) << "an inactive button is not created yet; SlideButton writes nothing";

    // Activation creates the component and writes the line. The three frames after it must not add
    // another.
    run.entity("reward").set_active(true);
    run.frames(3);
    EXPECT_EQ(run.log(), std::vector<std::string>{"ShowRewardAds"});
    // Searches the raw lines for a quoted name that begins with ad_, so it catches such an event
    // whatever its other fields are.
    for (const auto& line : run.trace().lines()) EXPECT_EQ(line.find("\"ad_"), std::string::npos) << line;

    // Called as an operation it writes the same line once more. The log was not cleared, so both
    // lines are expected.
    call(run, "reward", "SlideButtonReward", "ShowRewardAds");
    EXPECT_EQ(run.log(), (std::vector<std::string>{"ShowRewardAds", "ShowRewardAds"}));
}

TEST(NextSlideButton, HidesTheSlideShowsTheNextWithItsButtonAndHidesItsOwnButtonInThatOrder) {
    // Argument order: the slide to hide, the slide to show, the button to show with it, and the
    // button's own entity, which is hidden last.
    const auto slide_button = [](const char* slide, const char* next, const char* next_btn, const char* own) {
        return component("NextSlideButton", {{"slideImage", slide},
                                             {"slide2Image", next},
                                             {"nextSlideLevel", next_btn},
                                             {"oldSlideLevel", own}});
    };
    // At the start slide1 and btn1 are shown and the rest is hidden. btn3 has no component, since
    // the chain ends there.
    test::TestRun run(json{entity("slide1", json::array()),
                           entity("slide2", json::array(), {{"active", false}}),
                           entity("slide3", json::array(), {{"active", false}}),
                           entity("btn1", {slide_button("slide1", "slide2", "btn2", "btn1")}),
                           entity("btn2", {slide_button("slide2", "slide3", "btn3", "btn2")}, {{"active", false}}),
                           entity("btn3", json::array(), {{"active", false}})});
    run.frame();
    run.trace().clear();
    call(run, "btn1", "NextSlideButton", "ButtonNextSlide");
    std::vector<std::pair<std::string, bool>> changes;
    // The trace keeps the order of the changes, so comparing the whole list checks both the
    // sequence and that nothing else was switched.
    for (const auto& e : run.trace().events("active")) changes.emplace_back(e["entity"], e["active"]);
    EXPECT_EQ(changes, (std::vector<std::pair<std::string, bool>>{
                           {"slide1", false}, {"slide2", true}, {"btn2", true}, {"btn1", false}}));

    // The same button again applies the same four changes; it does not move on.
    run.entity("slide1").set_active(true);
    // Slide and button are shown again by hand, while slide2 and btn2 stay on from the first
    // press.
    run.entity("btn1").set_active(true);
    call(run, "btn1", "NextSlideButton", "ButtonNextSlide");
    EXPECT_FALSE(run.entity("slide1").active_self());
    EXPECT_TRUE(run.entity("slide2").active_self());
    EXPECT_FALSE(run.entity("btn1").active_self());
    // The button's targets are fixed fields and not a counter, so slide3 is still hidden after two
    // presses.
    EXPECT_FALSE(run.entity("slide3").active_self());

    // The next slide's own button does.
    call(run, "btn2", "NextSlideButton", "ButtonNextSlide");
    // btn2 carries the next set of fields, so its press moves from slide2 to slide3 and hands over
    // to btn3.
    EXPECT_FALSE(run.entity("slide2").active_self());
    EXPECT_TRUE(run.entity("slide3").active_self());
    EXPECT_TRUE(run.entity("btn3").active_self());
    EXPECT_FALSE(run.entity("btn2").active_self());
}

TEST(BackButton, LoadsTheSceneChosenInTheEditor) {
    // The target comes from the nextLevel field, here "title", unlike the menu operations above
    // with their fixed scenes.
    test::TestRun run(test::kScenes,
                      {{"credits", test::scene_of({entity("back", {component("BackButton", {{"nextLevel", "title"}})})})},
                       {"title", empty_scene()}});
    call(run, "back", "BackButton", "BackButtonMenu");
    run.frame();
    EXPECT_EQ(run.engine().scene_name(), "title");
}

}  // namespace
}  // namespace gs
