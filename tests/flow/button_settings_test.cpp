// Level tracks through the ButtonSettings family: loading the class-wide copy
// at creation, the raise rule, the next-level and menu buttons, and the
// progress kept in a real store file across program runs.

#include "flow/button_settings.h"
#include "flow/flow_helpers.h"
#include "platform/services/settings_store.h"
#include "support/test_game.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace gs {
namespace {

using namespace flowtest;

// One ButtonSettings-family class, by its editor names.
struct TrackCase {
    // The name both builds the component in the scene and selects the class whose operation is
    // called.
    const char* cls;
    const char* key;
    // What the copy holds when the store has no entry under the key. The tests express their
    // levels relative to it, so the same test body fits tracks that start at 1, 16 or 21.
    int fresh;
    // Registered name under which class_wide reads the variable, so no test needs the C++ type.
    const char* copy;
    const char* level_field;
    const char* next_field;
    const char* next_op;
    const char* menu_op;
    const char* screen_copy;  // the level-complete screen's copy of the same track
};

// GoogleTest finds this overload through the namespace of TrackCase and then names the class in
// its messages. It has to stay in that namespace.
void PrintTo(const TrackCase& c, std::ostream* os) { *os << c.cls; }

// A row here is enough to run the whole suite on another track. In each row the two copies are
// different variables that start at the same value.
const TrackCase kTracks[] = {
    {"ButtonSettings", "Level", 1, "ButtonSettings.releasedLevelStatic", "releasedLevel", "nextLevel",
     "ButtonNextLevel", "ButtonMenu", "LevelEndNextMM.releasedLevelStatic"},
    {"ButtonSettings1", "LevelNew", 16, "ButtonSettings1.releasedLevelStatic1", "releasedLevel1", "nextLevel1",
     "ButtonNextLevel1", "ButtonMenu1", "LevelEndNextMM1.releasedLevelStatic1"},
    {"ButtonSettings2", "LevelNew2", 21, "ButtonSettings2.releasedLevelStatic2", "releasedLevel2", "nextLevel2",
     "ButtonNextLevel2", "ButtonMenu2", "LevelEndNextMM2.releasedLevelStatic2"},
};

class ButtonSettingsTrack : public ::testing::TestWithParam<TrackCase> {
protected:
    // A button of the class under test that unlocks `level` and loads "level2".
    json button(const std::string& id, int level) const {
        const TrackCase& c = GetParam();
        return entity(id, {component(c.cls, {{c.level_field, level}, {c.next_field, "level2"}})});
    }
    // The screen "select" with these entities, then "level2" and "level0".
    test::SceneList scenes(json entities) const {
        // The run starts in the first scene of the list. The other two are listed because the
        // buttons load them.
        return {{"select", test::scene_of(std::move(entities))},
                {"level2", empty_scene()},
                {"level0", empty_scene()}};
    }
};

TEST_P(ButtonSettingsTrack, FreshInstallKeepsTheInitialCopyAndWritesNothing) {
    const TrackCase& c = GetParam();
    // The button's level is 3 above the start value, so a raise at creation or during the five
    // frames would show in the copy and in the store.
    test::TestRun run(test::kScenes, scenes({button("b", c.fresh + 3)}));
    run.frames(5);
    EXPECT_EQ(class_wide(c.copy), c.fresh);
    EXPECT_FALSE(run.engine().settings().has_key(c.key));
    EXPECT_TRUE(run.trace().events("settings_write").empty());
}

TEST_P(ButtonSettingsTrack, CreationLoadsTheStoredValueIntoThisClassOnly) {
    const TrackCase& c = GetParam();
    test::TestRun run(test::kScenes, scenes({button("b", 0)}), json::object(), store_with({{c.key, 30}}));
    // No frame has run yet, so the value was loaded while the scene was created. The button's own
    // level is 0 and cannot be the source of the 30.
    EXPECT_EQ(class_wide(c.copy), 30);
    // Another class's copy of the same track is a separate variable.
    EXPECT_EQ(class_wide(c.screen_copy), c.fresh);
}

TEST_P(ButtonSettingsTrack, NextLevelRequestsTheSceneThenRaisesAndStores) {
    const TrackCase& c = GetParam();
    test::TestRun run(test::kScenes, scenes({button("b", c.fresh + 4)}));
    run.frame();
    call(run, "b", c.cls, c.next_op);

    // The raise ran after the request, inside the same handler.
    EXPECT_EQ(class_wide(c.copy), c.fresh + 4);
    // The default of -1 differs from every level used here, so a missing key cannot pass for a
    // stored one.
    EXPECT_EQ(run.engine().settings().get_int(c.key, -1), c.fresh + 4);
    const int request = first_event(run, "scene_request", {{"scene", "level2"}});
    const int write = first_event(run, "settings_write", {{"key", c.key}});
    // first_event returns -1 for an event that is not there. Without this assertion a missing
    // request would make the order check below succeed with any write.
    ASSERT_GE(request, 0);
    EXPECT_GT(write, request);
    EXPECT_EQ(run.engine().scene_name(), "select");

    // The request is carried out in the next frame; until then the old scene stays current.
    run.frame();
    EXPECT_EQ(run.engine().scene_name(), "level2");
    EXPECT_EQ(class_wide(c.copy), c.fresh + 4) << "the copy survives the scene load";
}

TEST_P(ButtonSettingsTrack, EqualLevelRewritesLowerLevelWritesNothingButStillLoads) {
    const TrackCase& c = GetParam();
    const int stored = c.fresh + 5;
    test::TestRun run(test::kScenes, scenes({button("equal", stored), button("lower", c.fresh + 1)}), json::object(),
                      store_with({{c.key, stored}}));
    run.frame();

    call(run, "equal", c.cls, c.next_op);
    // A level equal to the copy is written again. For ButtonSettings that is 1 + 5 = 6 over a
    // stored 6.
    EXPECT_EQ(writes_of(run, c.key), std::vector<json>{stored});

    // Drops the write just checked, so the list below holds the lower button's writes alone.
    run.trace().clear();
    call(run, "lower", c.cls, c.next_op);
    EXPECT_TRUE(writes_of(run, c.key).empty());
    EXPECT_EQ(class_wide(c.copy), stored);
    EXPECT_EQ(run.engine().settings().get_int(c.key, -1), stored);
    // Both calls requested level2 within one frame, and this frame performs the load.
    run.frame();
    EXPECT_EQ(run.engine().scene_name(), "level2");
}

TEST_P(ButtonSettingsTrack, MenuButtonLoadsLevel0) {
    const TrackCase& c = GetParam();
    test::TestRun run(test::kScenes, scenes({button("b", c.fresh + 1)}));
    run.frame();
    call(run, "b", c.cls, c.menu_op);
    run.frame();
    EXPECT_EQ(run.engine().scene_name(), "level0");
    // The button's level is above the copy, yet the menu operation does not raise it.
    EXPECT_FALSE(run.engine().settings().has_key(c.key));
}

TEST_P(ButtonSettingsTrack, ANewProgramRunStartsAtTheFreshInstallValue) {
    const TrackCase& c = GetParam();
    {
        test::TestRun first(test::kScenes, scenes({button("b", c.fresh + 7)}));
        call(first, "b", c.cls, c.next_op);
        ASSERT_EQ(class_wide(c.copy), c.fresh + 7);
    }
    // The first run has ended with its scope. This one has no button that could load the copy, so
    // the start value shows that class-wide variables do not leak from one run into the next. No
    // store is handed over either.
    test::TestRun second(test::kScenes, scenes({}));
    EXPECT_EQ(class_wide(c.copy), c.fresh);
}

TEST_P(ButtonSettingsTrack, ProgressInASqliteFileCarriesOverToTheNextProgramRun) {
    const TrackCase& c = GetParam();
    // Declared before the runs, so it is destroyed after them and the directory outlives each
    // store opened in it.
    test::TempDir dir;
    const auto file = dir.path() / "settings.db";
    {
        // Fresh install: nothing reaches the file while the screen is shown.
        test::TestRun first(test::kScenes, scenes({button("b", c.fresh + 2)}), json::object(),
                            SqliteSettingsStore::open(file));
        first.frames(3);
    }
    {
        test::TestRun second(test::kScenes, scenes({button("b", c.fresh + 2)}), json::object(),
                             SqliteSettingsStore::open(file));
        // The file exists from the first run, but showing the button stored nothing, so the copy
        // is still at its start value.
        EXPECT_FALSE(second.engine().settings().has_key(c.key));
        EXPECT_EQ(class_wide(c.copy), c.fresh);
        second.frame();
        // This is the one write to the file. The scope then closes the store before the third run
        // opens the same file.
        call(second, "b", c.cls, c.next_op);
    }
    // With a level of 0 this button cannot have raised the copy, so the value below was read from
    // the file: 1 + 2 = 3 for ButtonSettings.
    test::TestRun third(test::kScenes, scenes({button("b", 0)}), json::object(), SqliteSettingsStore::open(file));
    EXPECT_EQ(class_wide(c.copy), c.fresh + 2);
}

// The class name becomes the test's suffix. GoogleTest accepts letters, digits and underscores
// there and needs the names to be unique.
INSTANTIATE_TEST_SUITE_P(Tracks, ButtonSettingsTrack, ::testing::ValuesIn(kTracks),
                         [](const auto& info) { return std::string(info.param.cls); });

TEST(ButtonSettingsLoad, StoredValuesAreNotValidatedAndAnotherTypeReadsAsTheCopy) {
    {
        test::TestRun run(json{entity("b", {component("ButtonSettings")})}, json::object(),
                          store_with({{"Level", -3}}));
        // A negative level is taken over as it is; loading applies no lower bound.
        EXPECT_EQ(class_wide("ButtonSettings.releasedLevelStatic"), -3);
    }
    auto store = std::make_unique<MemorySettingsStore>();
    // An entry of another type counts as missing when the level is read, so the copy stays at 1
    // instead of becoming 9.
    store->set_float("Level", 9.5f);
    test::TestRun run(json{entity("b", {component("ButtonSettings")})}, json::object(), std::move(store));
    EXPECT_EQ(class_wide("ButtonSettings.releasedLevelStatic"), 1);
}

TEST(ButtonSettingsLoad, AMisspelledNextLevelSceneIsALoadError) {
    // The scene list has no "levle2", and the check runs at load time, before anyone presses the
    // button.
    const auto errors = test::load_errors(
        json::object(),
        {{"select", test::scene_of({entity("b", {component("ButtonSettings", {{"nextLevel", "levle2"}})})})},
         {"level2", empty_scene()}});
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("levle2"), std::string::npos) << errors[0];
    // The message carries a JSON pointer to the field: first entity, its first component,
    // nextLevel.
    EXPECT_NE(errors[0].find("/entities/0/components/0/nextLevel"), std::string::npos) << errors[0];
}

}  // namespace
}  // namespace gs
