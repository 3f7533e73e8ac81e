// The objective board's delayed reveal and the end-of-objective trigger,
// through scene files.

#include "missions/mission_test_helpers.h"
#include "missions/objective_board.h"

#include "platform/engine/engine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gs {
namespace {

using namespace missiontest;

constexpr double kFrame = 1.0 / 60;

// --- MissionCanvas -------------------------------------------------------------

json board_level(int objectives) {
    // The "late" objective is tagged but inactive, so it is not counted: board_level(2) reads as 2
    // although three entities carry the tag.
    json level = json::array({
        entity("board", {component("Text"), component("MissionCanvas", {{"Obj0", "reveal0"}, {"Obj1", "reveal1"}})}),
        target("reveal0", false),
        target("reveal1", false),
        tagged("late", "Objective", false),
    });
    for (int i = 0; i < objectives; ++i) level.push_back(tagged("obj" + std::to_string(i), "Objective"));
    return level;
}

bool revealed(test::TestRun& run) { return is_active(run, "reveal0") && is_active(run, "reveal1"); }

TEST(MissionCanvas, RevealsBothEntitiesOneAndAHalfSecondsAfterTheLastObjectiveGoes) {
    test::TestRun run(board_level(2));
    run.frame();
    EXPECT_EQ(dumped_fields(run, "board", "MissionCanvas")["obj"], 2);

    // The tally counts the calls, not the objectives.
    for (int i = 0; i < 3; ++i) call(run, "board", "MissionCanvas", "GetObjItems");
    run.entity("obj0").destroy();
    run.frames(60);
    EXPECT_EQ(text_of(run, "board"), "3");
    EXPECT_FALSE(is_active(run, "reveal0"));

    run.entity("obj1").destroy();
    run.frames(2);  // destroyed at the end of the first; the second finds none
    // The delay runs from the first frame that finds no objective, not from the destroy() call,
    // which comes before it.
    const double none_left = run.engine().time().time;
    run_until_before(run, none_left + 1.5);
    // A reveal scheduled when obj0 went would have come about a second before this point, so this
    // also shows that one remaining objective holds the reveal back.
    EXPECT_FALSE(is_active(run, "reveal0"));
    EXPECT_FALSE(is_active(run, "reveal1"));
    run.frame();
    EXPECT_TRUE(revealed(run));
    EXPECT_NEAR(*time_switched(run, "reveal0", true) - none_left, 1.5, 1e-6);
    // Obj0 first, then Obj1.
    const auto s = switches(run);
    EXPECT_EQ(std::vector<std::string>(s.end() - 2, s.end()), (std::vector<std::string>{"reveal0:on", "reveal1:on"}));

    // Switched off by something else while none is active: on again within a frame.
    run.entity("reveal0").set_active(false);
    // Each frame without an active objective schedules a reveal of its own, so once the first 1.5
    // seconds have passed one falls due every frame and undoes the change.
    run.frame();
    EXPECT_TRUE(is_active(run, "reveal0"));
    EXPECT_EQ(text_of(run, "board"), "3");
}

TEST(MissionCanvas, ALevelWithoutObjectivesRevealsOneAndAHalfSecondsAfterItStarts) {
    test::TestRun run(board_level(0));
    // The first frame is at 1/60 s, so its reveal is due at about 1.517. The loop stops at 1.5,
    // and the single frame after it must bring the reveal.
    run_until_before(run, kFrame + 1.5);  // the first frame's reveal
    EXPECT_FALSE(is_active(run, "reveal0"));
    run.frame();
    EXPECT_TRUE(revealed(run));
}

TEST(MissionCanvas, ScheduledRevealsOutliveAnObjectiveThatComesBack) {
    test::TestRun run(board_level(0));
    // The frames up to 1.0 have scheduled reveals that fall due from about 1.517 to 2.5.
    run.until_time(1.0);
    // An objective becomes active: the reveals already scheduled still fall due.
    run.entity("late").set_active(true);
    const double back = run.engine().time().time;
    ASSERT_TRUE(run_until(run, [&] { return revealed(run); }, 120));
    // After the last scheduled one, nothing switches them on again.
    run.until_time(back + 1.5 + 2 * kFrame);
    // Time is now past 2.5, when the last scheduled reveal fell due, so an entity switched off
    // from here on stays off.
    run.entity("reveal0").set_active(false);
    run.frames(120);
    EXPECT_FALSE(is_active(run, "reveal0"));
    EXPECT_TRUE(is_active(run, "reveal1"));
}

TEST(MissionCanvas, SwitchingTheBoardOffDropsTheWaitingReveals) {
    test::TestRun run(board_level(0));
    run.until_time(1.0);
    run.entity("board").set_active(false);
    // 4.0 is well past 2.5, the latest time at which a reveal scheduled before the board went off
    // could have fallen due.
    run.until_time(4.0);
    EXPECT_FALSE(is_active(run, "reveal0"));
    EXPECT_FALSE(is_active(run, "reveal1"));
}

TEST(MissionCanvas, TimeScaleZeroKeepsCountingButNoRevealFallsDue) {
    test::TestRun run(board_level(1));
    run.frame();
    run.engine().set_time_scale(0.0);
    run.entity("obj0").destroy();
    call(run, "board", "MissionCanvas", "GetObjItems");
    // The count and the text follow frames while the reveal follows game time, so after 300 frames
    // at scale zero the first two are up to date and the reveal is still waiting.
    run.frames(300);
    EXPECT_EQ(text_of(run, "board"), "1");
    EXPECT_EQ(dumped_fields(run, "board", "MissionCanvas")["obj"], 0);
    EXPECT_FALSE(is_active(run, "reveal0"));
    run.engine().set_time_scale(1.0);
    // Game time has not moved during the pause, so the reveals scheduled in it fall due 1.5
    // seconds from this value. The extra frame is slack.
    run.until_time(run.engine().time().time + 1.5 + kFrame);
    EXPECT_TRUE(revealed(run));
}

// --- EndObjectiveTrigger ---------------------------------------------------------

const json kTriggerAt = {0, 1, 5};
const json kFar = {0, 1, -30};

// Each target starts opposite to the first change the trigger makes to it. That includes the
// message, which starts on so that the trigger's hiding it in the first frame can be seen.
json end_level(int wait_time, json extra = json::array()) {
    // The order matters: the load-error test reaches the trigger as entity 1, component 1, so
    // extra entities are added at the end.
    json level = json::array({
        player("player", kFar),
        entity("end", {component("BoxCollider", {{"size", {2, 2, 2}}, {"isTrigger", true}}),
                       component("EndObjectiveTrigger", {{"textObject", "message"},
                                                         {"textObject1", "hint"},
                                                         {"waitTime", wait_time},
                                                         {"DoorLocked", "locked"},
                                                         {"DoorUnlocked", "unlocked"},
                                                         {"SwitchOff", "switchOff"},
                                                         {"SwitchOn", "switchOn"},
                                                         {"SoundObj", "sound"}})},
               {{"position", kTriggerAt}}),
        target("message", true),
        target("hint", true),
        target("locked", true),
        target("unlocked", false),
        target("switchOff", true),
        target("switchOn", false),
        target("sound", false),
    });
    for (const auto& e : extra) level.push_back(e);
    return level;
}

void move_player(test::TestRun& run, const json& p) {
    run.entity("player").set_position(Vec3(p[0].get<double>(), p[1].get<double>(), p[2].get<double>()));
}

void hold_use(test::TestRun& run, bool held) { run.engine().input().set_button("Use", held); }

// Runs frames until one with at least one physics step has run.
void step_frame(test::TestRun& run) {
    // A frame can pass without a physics step, and the trigger needs one to notice the player.
    // fixed_time changes when a step runs, and the limit of ten frames keeps a standing clock from
    // hanging the test.
    const double before = run.engine().time().fixed_time;
    for (int i = 0; i < 10 && run.engine().time().fixed_time == before; ++i) run.frame();
}

const std::vector<std::string> kUseSwitches = {"message:on", "hint:off", "sound:on"};
const std::vector<std::string> kEndSwitches = {"message:off", "locked:off", "unlocked:on", "switchOff:off",
                                               "switchOn:on"};

std::vector<std::string> last_switches(test::TestRun& run, std::size_t n) {
    // With fewer than n entries the whole list comes back, so a comparison fails normally instead
    // of an iterator running before the start.
    const auto s = switches(run);
    return s.size() < n ? s : std::vector<std::string>(s.end() - static_cast<std::ptrdiff_t>(n), s.end());
}

TEST(EndObjectiveTrigger, HidesItsMessageAndIgnoresAPlayerWhoDoesNotUseIt) {
    test::TestRun run(end_level(2));
    run.frame();
    EXPECT_FALSE(is_active(run, "message"));
    // Drops the "message:off" of the first frame, so the emptiness check below sees only what
    // happens after the player arrives.
    run.trace().clear();
    move_player(run, kTriggerAt);
    // 180 frames are three seconds, longer than the waitTime of 2, so an end started without "Use"
    // would have shown by now.
    run.frames(180);
    EXPECT_TRUE(switches(run).empty());
    EXPECT_NE(run.find("end"), nullptr);
}

TEST(EndObjectiveTrigger, SwapsWaitTimeSecondsAfterTheFirstUseHoweverLongUseIsHeld) {
    enum class Then { Release, KeepHolding, HoldAndLeave };
    struct Case {
        const char* what;
        Then then;
    };
    const std::vector<Case> cases = {
        {"a short press", Then::Release},
        {"held for longer than waitTime", Then::KeepHolding},
        {"held while leaving the volume", Then::HoldAndLeave},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TestRun run(end_level(2));
        run.frames(2);
        run.trace().clear();
        // "Use" is down before the player arrives, so the first physics step inside the volume is
        // already the use, and the time of its frame starts the wait.
        hold_use(run, true);
        move_player(run, kTriggerAt);
        step_frame(run);
        const double used = run.engine().time().time;
        EXPECT_EQ(switches(run), kUseSwitches) << "at once, in order";
        if (c.then == Then::Release) hold_use(run, false);
        if (c.then == Then::HoldAndLeave) move_player(run, kFar);

        run_until_before(run, used + 2.0);
        EXPECT_TRUE(is_active(run, "message"));
        EXPECT_TRUE(is_active(run, "locked"));
        run.frame();
        // The trace still holds the three switches of the use, so only the last five entries are
        // compared.
        EXPECT_EQ(last_switches(run, kEndSwitches.size()), kEndSwitches);
        EXPECT_NEAR(*time_switched(run, "unlocked", true) - used, 2.0, 1e-6);
        EXPECT_EQ(run.find("end"), nullptr) << "the trigger is gone";
        EXPECT_EQ(times_switched(run, "switchOn", true), 1) << "one end";
    }
}

TEST(EndObjectiveTrigger, AWaitTimeOfZeroOrLessSwapsInTheNextFrame) {
    for (int wait : {0, -3}) {
        SCOPED_TRACE(wait);
        test::TestRun run(end_level(wait));
        run.frames(2);
        hold_use(run, true);
        move_player(run, kTriggerAt);
        step_frame(run);
        // Even with no wait the swap does not share the frame of the use: the message is on and
        // the door still locked for one frame.
        EXPECT_TRUE(is_active(run, "message"));
        EXPECT_TRUE(is_active(run, "locked"));
        const auto use_frame = run.engine().time().frame;
        run.frame();
        EXPECT_EQ(run.engine().time().frame, use_frame + 1);
        EXPECT_FALSE(is_active(run, "message"));
        EXPECT_TRUE(is_active(run, "unlocked"));
        EXPECT_TRUE(is_active(run, "switchOn"));
        EXPECT_EQ(run.find("end"), nullptr);
    }
}

TEST(EndObjectiveTrigger, AColliderNotTaggedPlayerDoesNothing) {
    test::TestRun run(end_level(1, json::array({entity("zombie",
                                                       {component("Rigidbody", {{"isKinematic", true}}),
                                                        component("BoxCollider", {{"size", {1, 1, 1}}})},
                                                       {{"tag", "Flesh"}, {"position", kTriggerAt}})})));
    run.frame();
    run.trace().clear();
    hold_use(run, true);  // the player holds "Use", far away
    run.frames(180);
    EXPECT_TRUE(switches(run).empty());
    EXPECT_NE(run.find("end"), nullptr);
}

TEST(EndObjectiveTrigger, AWrongTypedWaitTimeIsALoadError) {
    json level = end_level(0);
    // 1.5 is a number but not a whole one, and the load must report it rather than round it to fit
    // waitTime.
    level[1]["components"][1]["waitTime"] = 1.5;
    const auto errors = test::load_errors(json::object(), {{"main", test::scene_of(level)}});
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("scenes/main.json"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("/entities/1/components/1/waitTime"), std::string::npos) << errors[0];
}

}  // namespace
}  // namespace gs
