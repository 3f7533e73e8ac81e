// Defend missions through scene files: a volume around the protected place,
// the player walking out and back, the countdown text, and ObjTrigger
// switched on when the countdown runs out.

#include "missions/defend_missions.h"
#include "missions/mission_test_helpers.h"

#include "platform/engine/engine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gs {
namespace {

using namespace missiontest;

const json kInside = {0, 0, 0};
const json kOutside = {0, 0, -30};

// The defended place: a trigger volume with the behaviour, its countdown text,
// the warning panel (active in the scene, so that hiding it at start shows)
// and ObjTrigger (a failure screen, say).
json defend_level(const std::string& type, json fields = json::object(), json player_at = kInside,
                  bool behaviour_enabled = true) {
    fields["countdownText"] = "countdown";
    fields["ObjTrigger"] = "failed";
    fields["TextObj"] = "warning";
    fields["enabled"] = behaviour_enabled;
    return json::array({
        player("player", std::move(player_at)),
        entity("zone", {component("BoxCollider", {{"size", {4, 4, 4}}, {"isTrigger", true}}), component(type, fields)}),
        entity("warning", json::array(), {{"active", true}}),
        entity("countdown", {component("Text")}),
        target("failed", false),
    });
}

void move_to(test::TestRun& run, const json& p) {
    run.entity("player").set_position(Vec3(p[0].get<double>(), p[1].get<double>(), p[2].get<double>()));
}

// Runs frames until one with a physics step has run (trigger reports come there).
void step_frame(test::TestRun& run) {
    const double before = run.engine().time().fixed_time;
    for (int i = 0; i < 10 && run.engine().time().fixed_time == before; ++i) run.frame();
}

template <typename T>
int time_left(test::TestRun& run) {
    return run.component<T>("zone").timeLeft;
}

struct AwayTimer {
    std::string type;
    std::string message;
};

const std::vector<AwayTimer> kAwayTimers = {
    {"DefendAmmoMission", "Get back to the Ammo Supply = "},
    {"DefendCiviliansMission", "Get back to the Civilians = "},
    {"DefendFoodMission", "Get back to the Food Supply = "},
    {"DefendTruckMission", "Get back to the truck = "},
};

TEST(DefendMissions, AnAwayTimerCountsDownOutsideAndSwitchesObjTriggerOnAtZero) {
    for (const AwayTimer& c : kAwayTimers) {
        SCOPED_TRACE(c.type);
        test::TestRun run(defend_level(c.type));
        step_frame(run);
        EXPECT_FALSE(is_active(run, "warning")) << "the warning is hidden until a countdown runs";
        EXPECT_EQ(text_of(run, "countdown"), c.message + "6");

        move_to(run, kOutside);
        step_frame(run);
        const double left = run.engine().time().time;
        EXPECT_TRUE(is_active(run, "warning"));

        // One whole second at a time: 6 at leaving, 5 one second later, ...
        for (int shown = 6; shown >= 1; --shown) {
            run_until_before(run, left + (7 - shown));
            EXPECT_EQ(text_of(run, "countdown"), c.message + std::to_string(shown));
            EXPECT_FALSE(is_active(run, "failed"));
        }
        ASSERT_TRUE(run_until(run, [&] { return is_active(run, "failed"); }, 3));
        EXPECT_NEAR(*time_switched(run, "failed", true) - left, 6.0, 2.0 / 60);
        EXPECT_EQ(text_of(run, "countdown"), c.message + "0");

        // The count stays at 0; ObjTrigger is held on.
        run.frames(120);
        EXPECT_EQ(text_of(run, "countdown"), c.message + "0");
        run.entity("failed").set_active(false);
        run.frame();
        EXPECT_TRUE(is_active(run, "failed"));

        // Coming back: the warning hides and the count is 6, but ObjTrigger stays on.
        move_to(run, kInside);
        step_frame(run);
        EXPECT_FALSE(is_active(run, "warning"));
        EXPECT_EQ(text_of(run, "countdown"), c.message + "6");
        run.frames(400);
        EXPECT_TRUE(is_active(run, "failed"));
        EXPECT_EQ(times_switched(run, "failed", false), 1) << "only the test switched it off";
    }
}

// Absences that end before the countdown does: none loses more than it was out.
struct Absence {
    const char* name;
    double out_for;     // seconds outside
    int left_on_return; // timeLeft just before the return
};

TEST(DefendMissions, ReturningInTimeResetsToSixAndTheNextAbsenceStartsAfresh) {
    const std::vector<Absence> cases = {
        {"back within the first second", 0.5, 6},
        {"back after 2.5 seconds", 2.5, 4},
        {"back after 5.9 seconds", 5.9, 1},
    };
    for (const Absence& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestRun run(defend_level("DefendAmmoMission"));
        step_frame(run);
        move_to(run, kOutside);
        step_frame(run);
        const double left = run.engine().time().time;
        run_until_before(run, left + c.out_for);
        EXPECT_EQ(time_left<DefendAmmoMission>(run), c.left_on_return);
        move_to(run, kInside);
        step_frame(run);
        EXPECT_EQ(time_left<DefendAmmoMission>(run), 6);
        EXPECT_FALSE(is_active(run, "warning"));

        // A second absence counts from 6 again, and a whole second later shows 5.
        move_to(run, kOutside);
        step_frame(run);
        const double again = run.engine().time().time;
        run_until_before(run, again + 1.5);
        EXPECT_EQ(time_left<DefendAmmoMission>(run), 5);
        EXPECT_FALSE(is_active(run, "failed"));
    }
}

// The last decrement comes in the routine pass; expiry is tested in the next
// frame's Update, after that frame's physics step. A return in that step is
// still in time.
TEST(DefendMissions, ReturningInThePhysicsStepAfterTheLastSecondStillSavesTheMission) {
    for (const bool back : {true, false}) {
        SCOPED_TRACE(back ? "back at the last moment" : "still out");
        test::TestRun run(defend_level("DefendFoodMission"));
        run.engine().set_fixed_delta_time(1.0 / 60);  // one physics step in every frame
        step_frame(run);
        move_to(run, kOutside);
        step_frame(run);
        ASSERT_TRUE(run_until(run, [&] { return time_left<DefendFoodMission>(run) == 0; }, 500));
        EXPECT_FALSE(is_active(run, "failed"));
        if (back) move_to(run, kInside);
        run.frame();
        EXPECT_EQ(is_active(run, "failed"), !back);
        EXPECT_EQ(time_left<DefendFoodMission>(run), back ? 6 : 0);
    }
}

TEST(DefendMissions, TheScenesCountdownHoldsOnlyUntilTheFirstReset) {
    // The behaviour starts while the player is already inside (no entry), so
    // the first absence counts from the scene's 10.
    test::TestRun run(defend_level("DefendCiviliansMission", {{"timeLeft", 10}}, kInside, false));
    step_frame(run);
    run.component<DefendCiviliansMission>("zone").set_enabled(true);
    step_frame(run);
    move_to(run, kOutside);
    step_frame(run);
    const double left = run.engine().time().time;
    run_until_before(run, left + 7.5);
    EXPECT_EQ(time_left<DefendCiviliansMission>(run), 3);
    move_to(run, kInside);
    step_frame(run);
    move_to(run, kOutside);
    step_frame(run);
    const double again = run.engine().time().time;
    ASSERT_TRUE(run_until(run, [&] { return is_active(run, "failed"); }, 800));
    EXPECT_NEAR(*time_switched(run, "failed", true) - again, 6.0, 2.0 / 60);
}

TEST(DefendMissions, TheTruckTimerCountsOnlyInsideOverAllVisits) {
    test::TestRun run(defend_level("DefendTruckTimer", json::object(), kOutside));
    step_frame(run);
    EXPECT_EQ(text_of(run, "countdown"), "Time Left = 120");
    EXPECT_FALSE(is_active(run, "warning"));

    // First visit: 70.5 seconds use up 70; the half second is lost.
    move_to(run, kInside);
    step_frame(run);
    EXPECT_TRUE(is_active(run, "warning"));
    double in = run.engine().time().time;
    run_until_before(run, in + 70.5);
    move_to(run, kOutside);
    step_frame(run);
    EXPECT_FALSE(is_active(run, "warning"));
    EXPECT_EQ(time_left<DefendTruckTimer>(run), 50);

    // Outside it pauses, however long.
    run.frames(60 * 30);
    EXPECT_EQ(time_left<DefendTruckTimer>(run), 50);
    EXPECT_EQ(text_of(run, "countdown"), "Time Left = 50");

    // Second visit: 50 more seconds and it is over.
    move_to(run, kInside);
    step_frame(run);
    in = run.engine().time().time;
    ASSERT_TRUE(run_until(run, [&] { return is_active(run, "failed"); }, 60 * 60));
    EXPECT_NEAR(*time_switched(run, "failed", true) - in, 50.0, 2.0 / 60);
    EXPECT_EQ(text_of(run, "countdown"), "Time Left = 0");

    // A later visit cannot bring it back above 0.
    move_to(run, kOutside);
    step_frame(run);
    move_to(run, kInside);
    step_frame(run);
    run.frames(120);
    EXPECT_EQ(time_left<DefendTruckTimer>(run), 0);
    EXPECT_TRUE(is_active(run, "failed"));
}

TEST(DefendMissions, OnlyThePlayerCounts) {
    for (const std::string type : {"DefendTruckMission", "DefendTruckTimer"}) {
        SCOPED_TRACE(type);
        json level = defend_level(type, json::object(), kOutside);
        level.push_back(player("zombie", kInside, "Flesh"));
        test::TestRun run(level);
        step_frame(run);
        const std::string before = text_of(run, "countdown");
        run.entity("zombie").set_position(Vec3(0, 0, 30));
        step_frame(run);
        run.frames(60 * 8);
        EXPECT_EQ(text_of(run, "countdown"), before);
        EXPECT_FALSE(is_active(run, "warning"));
        EXPECT_FALSE(is_active(run, "failed"));
    }
}

TEST(DefendMissions, TheCountdownStandsStillAtTimeScaleZero) {
    test::TestRun run(defend_level("DefendAmmoMission"));
    step_frame(run);
    move_to(run, kOutside);
    step_frame(run);
    run.engine().set_time_scale(0);
    run.frames(60 * 10);
    EXPECT_EQ(time_left<DefendAmmoMission>(run), 6);
    EXPECT_FALSE(is_active(run, "failed"));
}

TEST(DefendMissions, ACountdownAlreadyAtZeroOrBelowFiresAtOnce) {
    for (int left : {0, -3}) {
        SCOPED_TRACE(left);
        test::TestRun run(defend_level("DefendFoodMission", {{"timeLeft", left}}, kOutside));
        run.frame();
        EXPECT_TRUE(is_active(run, "failed"));
        EXPECT_EQ(text_of(run, "countdown"), "Get back to the Food Supply = " + std::to_string(left));
        EXPECT_EQ(time_left<DefendFoodMission>(run), left) << "the routine is not running to lower it";
    }
}

}  // namespace
}  // namespace gs
