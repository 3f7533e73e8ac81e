// Level exits: what sets each one off, the fade trigger, the raise of the
// first track, and the scene load when the fade animation's event fires.

#include "flow/button_settings.h"
#include "flow/flow_helpers.h"
#include "flow/level_exits.h"
#include "platform/media/animator.h"
#include "platform/core/math.h"
#include "support/test_game.h"

#include <gtest/gtest.h>

#include <string>

namespace gs {
namespace {

using namespace flowtest;

// Seconds. The same value is the length of the FadeOut state and the time of its event, so the
// event sits at the very end of the fade. At the 60 frames per second the tests count with, that
// is 0.5 * 60 = 30 frames.
constexpr double kFadeLength = 0.5;

// The fade: "FadeOut" leads from Idle to a state whose end calls OnFadeComplete.
json fade_animator() {
    return component("Animator",
                     {{"states",
                       {{{"name", "Idle"}, {"loop", true}},
                        {{"name", "FadeOut"},
                         {"length", kFadeLength},
                         {"events", {{{"time", kFadeLength}, {"op", "OnFadeComplete"}}}}}}},
                      {"parameters", {{"FadeOut", "trigger"}}},
                      {"transitions", {{{"from", "Idle"}, {"to", "FadeOut"}, {"trigger", "FadeOut"}}}}});
}

// The exit entity "exit": the exit behaviour, its animator and, for the
// volume exits, a 4 m trigger box at the origin.
json exit_entity(const std::string& cls, json fields, bool volume, bool active = true) {
    // `fields` is a by-value copy, so the caller's JSON is untouched. The exit names itself here
    // because its animator is on the same entity.
    fields["animator"] = "exit";
    json components = {fade_animator(), component(cls, fields)};
    // The box reaches 2 m each way from the origin. A player at z = 0.5 is therefore inside it and
    // one at z = 10 is outside.
    if (volume) components.push_back(component("BoxCollider", {{"size", {4, 4, 4}}, {"isTrigger", true}}));
    return entity("exit", components, {{"active", active}});
}

// The player's walker, `distance` metres in front of the exit.
json player_at(double distance, const std::string& tag = "Player") {
    // The tag is a parameter so that the same walker can also stand in for somebody who is not the
    // player.
    return entity("player", {component("CharacterController")}, {{"tag", tag}, {"position", {0, 0, distance}}});
}

// A body that falls into the volume from above.
json falling_crate() {
    // The crate's centre starts at y = 3 with a half height of 0.25, so its underside is at 2.75,
    // above the volume's top at 2. It has to fall in, which makes it enter the trigger rather than
    // start inside it.
    return entity("crate", {component("Rigidbody", {{"mass", 1.0}}), component("BoxCollider", {{"size", {0.5, 0.5, 0.5}}})},
                  {{"tag", "Untagged"}, {"position", {0, 3, 0}}});
}

// A run begins in "level1". The empty scenes are the places an exit can lead to: "level2" as the
// next level, "level0" and "MenuLevel" for the menu buttons.
test::SceneList level(json entities) {
    return {{"level1", test::scene_of(std::move(entities))},
            {"level2", empty_scene()},
            {"level0", empty_scene()},
            {"MenuLevel", empty_scene()}};
}

// Frames until the scene changes (at most `limit`); the number run.
int frames_until_scene_changes(test::TestRun& run, int limit) {
    // A copy of the name, because it is compared after the engine may have moved on to another
    // scene.
    const std::string start = run.engine().scene_name();
    for (int i = 1; i <= limit; ++i) {
        run.frame();
        // The frame in which the new name shows is counted too, so a change in the very next frame
        // gives 1. Running out of frames gives -1, which is why callers check for a result above
        // 0.
        if (run.engine().scene_name() != start) return i;
    }
    return -1;
}

TEST(EndUnlockLevel, UseInsideRaisesTheTrackFadesAndLoadsTheNextLevelWhenTheFadeEnds) {
    test::TestRun run(test::kScenes,
                      level({exit_entity("EndUnlockLevel", {{"releasedLevel", 4}, {"nextLevel", "level2"}}, true),
                             player_at(0.5)}));
    // The player already stands inside during these frames, so the empty write list shows that
    // presence alone is not enough.
    run.frames(3);
    EXPECT_TRUE(run.trace().events("settings_write").empty());

    // The button is never released in this test, which is what produces the repeated writes
    // checked at the end.
    run.engine().input().set_button("Use", true);
    run.frame();
    EXPECT_EQ(run.engine().settings().get_int("Level", -1), 4);
    EXPECT_EQ(class_wide("EndUnlockLevel.releasedLevelStatic"), 4);
    // The fade trigger comes before the raise.
    const int trigger = first_event(run, "animator", {{"parameter", "FadeOut"}});
    // A negative index would pass the less-than check below by itself, so the trigger must be
    // known to exist first.
    ASSERT_GE(trigger, 0);
    EXPECT_LT(trigger, first_event(run, "settings_write", {{"key", "Level"}}));

    // The level stays until the animation event; then the next level loads.
    const int frames = frames_until_scene_changes(run, 120);
    EXPECT_EQ(run.engine().scene_name(), "level2");
    // The fade lasts 30 frames, so at least 28 are expected here. The slack is needed because the
    // frame that noticed "Use" ran before the counting began.
    EXPECT_GE(frames, static_cast<int>(kFadeLength * 60) - 2);
    // Every step with "Use" held inside raised again with the same value.
    for (const auto& v : writes_of(run, "Level")) EXPECT_EQ(v, 4);
    // Without this, the loop above would also pass on an empty list or a single write.
    EXPECT_GT(writes_of(run, "Level").size(), 1u);
}

TEST(EndUnlockLevel, ALowerLevelThanTheStoredOneKeepsTheStoredValueAndStillLoads) {
    test::TestRun run(test::kScenes,
                      level({exit_entity("EndUnlockLevel", {{"releasedLevel", 3}, {"nextLevel", "level2"}}, true),
                             player_at(0.5)}),
                      json::object(), store_with({{"Level", 7}}));
    // Here 3 is offered against a stored 7. The raise is skipped, but the fade and the scene load
    // must not depend on it.
    run.engine().input().set_button("Use", true);
    EXPECT_GT(frames_until_scene_changes(run, 120), 0);
    EXPECT_EQ(run.engine().scene_name(), "level2");
    EXPECT_EQ(run.engine().settings().get_int("Level", -1), 7);
    // The value 7 alone could also come from a rewrite of 7; the empty list shows that no write
    // took place.
    EXPECT_TRUE(writes_of(run, "Level").empty());
}

TEST(EndUnlockLevel, StandingInsideWithoutUseOrUseOutsideOrAnotherTagDoesNothing) {
    struct Case {
        const char* what;
        double distance;
        const char* tag;
        bool use;
    };
    // Each case breaks one of the three conditions (button, place, tag) and meets the other two,
    // so a failure points at the condition that was not checked.
    const Case cases[] = {
        {"inside without Use", 0.5, "Player", false},
        {"Use outside the volume", 10.0, "Player", true},
        {"Use held, not the player inside", 0.5, "Untagged", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TestRun run(test::kScenes,
                          level({exit_entity("EndUnlockLevel", {{"releasedLevel", 4}, {"nextLevel", "level2"}}, true),
                                 player_at(c.distance, c.tag)}));
        run.engine().input().set_button("Use", c.use);
        // 60 frames are twice the length of the fade, so a fade started by mistake would have
        // ended and changed the scene by now.
        run.frames(60);
        EXPECT_EQ(run.engine().scene_name(), "level1");
        EXPECT_TRUE(run.trace().events("settings_write").empty());
        EXPECT_TRUE(run.trace().events("animator").empty());
    }
}

TEST(EndUnlockLevel, ItsRaiseIsSeenByButtonSettingsOnlyWhenOneIsCreatedAgain) {
    test::TestRun run(test::kScenes,
                      {{"menu", test::scene_of({entity("settings", {component("ButtonSettings")})})},
                       {"level1", test::scene_of({exit_entity("EndUnlockLevel", {{"releasedLevel", 5}, {"nextLevel", "level2"}}, true),
                                                  player_at(0.5)})},
                       {"level2", empty_scene()}});
    // The menu's ButtonSettings was created with nothing stored, which leaves its copy at 1. From
    // here on no ButtonSettings exists until the menu is loaded again.
    run.engine().load_scene("level1");
    run.frames(3);
    run.engine().input().set_button("Use", true);
    run.frame();
    ASSERT_EQ(run.engine().settings().get_int("Level", -1), 5);
    // The exit writes the store and its own class-wide value, not this copy, so the store says 5
    // while the copy still says 1.
    EXPECT_EQ(class_wide("ButtonSettings.releasedLevelStatic"), 1);

    frames_until_scene_changes(run, 120);
    ASSERT_EQ(run.engine().scene_name(), "level2");
    EXPECT_EQ(class_wide("ButtonSettings.releasedLevelStatic"), 1);
    // Loading the menu creates a new ButtonSettings, and its creation reads the stored 5 into the
    // copy.
    run.engine().load_scene("menu");
    run.frame();
    EXPECT_EQ(class_wide("ButtonSettings.releasedLevelStatic"), 5);
}

TEST(EnterUnlockLevel, ThePlayerWalkingInSetsItOffAndEnteringAgainRewrites) {
    test::TestRun run(test::kScenes,
                      level({exit_entity("EnterUnlockLevel", {{"releasedLevel", 6}, {"nextLevel", "level2"}}, true),
                             player_at(10.0)}));
    run.frames(3);
    EXPECT_TRUE(run.trace().events("settings_write").empty());

    // The player is moved straight into the volume, and the frames that follow let the engine
    // notice the entry.
    run.entity("player").set_position(Vec3(0, 0, 0.5));
    run.frames(2);
    // One write after two frames inside: the raise belongs to the entry, unlike EndUnlockLevel,
    // which repeats it while "Use" is held.
    EXPECT_EQ(writes_of(run, "Level"), std::vector<json>{6});
    // The player has to leave before a second entry can count. All the moves after the first entry
    // fit in a few frames, well inside the 30 of the fade, so the level is still there.
    run.entity("player").set_position(Vec3(0, 0, 10));
    run.frames(2);
    run.entity("player").set_position(Vec3(0, 0, 0.5));
    run.frames(2);
    // The second write shows that a value equal to the stored one is written again; only a lower
    // one is skipped.
    EXPECT_EQ(writes_of(run, "Level"), (std::vector<json>{6, 6}));
    EXPECT_GT(frames_until_scene_changes(run, 120), 0);
    EXPECT_EQ(run.engine().scene_name(), "level2");
}

TEST(EnterUnlockLevel, IgnoresBodiesThatAreNotThePlayer) {
    test::TestRun run(test::kScenes,
                      level({exit_entity("EnterUnlockLevel", {{"releasedLevel", 6}, {"nextLevel", "level2"}}, true),
                             falling_crate()}));
    // One and a half seconds, enough at earth gravity for the 0.75 m drop into the volume and a
    // whole fade after it.
    run.frames(90);
    EXPECT_EQ(run.engine().scene_name(), "level1");
    EXPECT_TRUE(run.trace().events("settings_write").empty());
}

TEST(EndUnlockLevelNew, ABodyThatIsNotThePlayerSetsItOffWithoutARaise) {
    test::TestRun run(test::kScenes, level({exit_entity("EndUnlockLevelNew", {{"nextLevel", "level2"}}, true),
                                            falling_crate()}));
    // The limit is twice the usual 120 because the crate must first fall into the volume before
    // the fade can start.
    EXPECT_GT(frames_until_scene_changes(run, 240), 0);
    EXPECT_EQ(run.engine().scene_name(), "level2");
    EXPECT_GE(first_event(run, "animator", {{"parameter", "FadeOut"}}), 0);
    EXPECT_TRUE(run.trace().events("settings_write").empty());
}

TEST(EndAutoUnlockLevel, OnceActivatedItFadesAndRaisesEveryFrameUntilTheNextSceneLoads) {
    test::TestRun run(test::kScenes,
                      level({exit_entity("EndAutoUnlockLevel", {{"releasedLevel", 2}, {"nextLevel", "level2"}}, false,
                                         false)}));
    // The exit is still inactive, so its per-frame work does not run and nothing is stored.
    run.frames(3);
    EXPECT_TRUE(run.trace().events("settings_write").empty());

    run.entity("exit").set_active(true);  // a mission is done
    run.frame();
    EXPECT_EQ(run.engine().settings().get_int("Level", -1), 2);
    const int trigger = first_event(run, "animator", {{"parameter", "FadeOut"}});
    ASSERT_GE(trigger, 0);
    EXPECT_LT(trigger, first_event(run, "settings_write", {{"key", "Level"}}));

    // The frame that activated the exit already wrote once, so the counted frames add one write
    // fewer than their number. With 30 counted frames the list would hold 1 + 29 = 30 values.
    const int frames = frames_until_scene_changes(run, 120);
    EXPECT_EQ(run.engine().scene_name(), "level2");
    // One raise per frame of the level, the same value each time.
    EXPECT_EQ(writes_of(run, "Level"), std::vector<json>(static_cast<std::size_t>(frames), 2));
}

TEST(LevelExits, MenuButtonsLoadTheirMenuScene) {
    const std::pair<const char*, const char*> cases[] = {
        {"EndUnlockLevel", "MenuLevel"}, {"EnterUnlockLevel", "MenuLevel"}, {"EndAutoUnlockLevel", "level0"}};
    for (const auto& [cls, scene] : cases) {
        SCOPED_TRACE(cls);
        // `nextLevel` is set to "level2" on purpose: arriving in a menu scene proves that
        // ButtonMenu does not use that field.
        test::TestRun run(test::kScenes, level({exit_entity(cls, {{"nextLevel", "level2"}}, false, true)}));
        call(run, "exit", cls, "ButtonMenu");
        run.frame();
        EXPECT_EQ(run.engine().scene_name(), scene);
    }
}

TEST(LevelExits, OnFadeCompleteLoadsNextLevelAndFadeToLevelOnlySetsTheTrigger) {
    for (const char* cls : {"EndUnlockLevel", "EnterUnlockLevel", "EndAutoUnlockLevel", "EndUnlockLevelNew"}) {
        SCOPED_TRACE(cls);
        test::TestRun run(test::kScenes, level({exit_entity(cls, {{"nextLevel", "level2"}}, false, true)}));
        // No frame runs between this call and the three checks. That matters most for
        // EndAutoUnlockLevel, which raises in every frame it is active and would otherwise add
        // writes of its own.
        call(run, "exit", cls, "FadeToLevel");
        EXPECT_TRUE(run.component<Animator>("exit").is_trigger_set("FadeOut"));
        EXPECT_TRUE(run.trace().events("settings_write").empty());
        EXPECT_FALSE(run.engine().scene_load_pending());
        // The event's method is called directly, without playing the fade, so the load that
        // follows can only come from it.
        call(run, "exit", cls, "OnFadeComplete");
        run.frame();
        EXPECT_EQ(run.engine().scene_name(), "level2");
    }
}

}  // namespace
}  // namespace gs
