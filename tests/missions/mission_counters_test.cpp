// Mission counters through scene files: the tally and its text, completion by
// the tag count alone, the switches held every frame, the class-wide tallies,
// FuseMission's timed end, and bad fields in a scene file.

#include "missions/mission_counters.h"
#include "missions/mission_test_helpers.h"

#include "platform/engine/engine.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace gs {
namespace {

using namespace missiontest;

struct Switch {
    std::string field;
    bool on;  // the state held at completion
};

struct CounterCase {
    std::string type;
    std::string tag;
    std::string op;
    std::string tally;      // registered class-wide name
    std::string remaining;  // the remaining count in the dump
    std::vector<Switch> switches;
};

// The twelve counters whose completion is switches only.
const std::vector<CounterCase> kCounters = {
    {"AmmoMission", "Ammo", "SaveCivilian", "AmmoMission.ammoCount", "briefcase", {{"ObjTrigger", true}}},
    {"BriefcaseMission", "Briefcase", "SaveCivilian", "BriefcaseMission.briefcaseCount", "briefcase",
     {{"ObjTrigger", true}}},
    {"CivilianSaveMission", "Civilian", "SaveCivilian", "CivilianSaveMission.saveCount", "civilian",
     {{"ObjTrigger", true}}},
    {"DefuseBombMission", "Bomb", "SaveCivilian", "DefuseBombMission.bombCount", "bomb", {{"ObjTrigger", true}}},
    {"DefuseBombMission2", "Bomb", "SaveCivilian", "DefuseBombMission2.bombCount", "bomb",
     {{"ObjTrigger", true}, {"ObjTrigger1", true}, {"ObjTrigger2", false}}},
    {"DocumentMission", "Objective", "GetDocu", "DocumentMission.docuCount", "document", {{"ObjTrigger", false}}},
    {"FoodMission", "Food", "SaveCivilian", "FoodMission.foodCount", "briefcase", {{"ObjTrigger", true}}},
    {"GasMission", "Gasoline", "SaveCivilian", "GasMission.gasCount", "briefcase", {{"ObjTrigger", true}}},
    {"PageMission", "Page", "PagePickup", "PageMission.pageCount", "page",
     {{"ObjTrigger", true}, {"ObjTrigger1", true}, {"ObjTrigger2", false}, {"ObjTrigger3", false},
      {"ObjTrigger4", true}}},
    {"EnemyKillMission", "Flesh", "CountingKills", "EnemyKillMission.killCount", "enemy", {{"ObjTrigger", true}}},
    {"BossKillMission", "BossZombie", "CountingKills", "BossKillMission.killCount", "enemy", {{"ObjTrigger", true}}},
    {"HeartKillMission", "Objective", "CountingKills", "HeartKillMission.killCount", "enemy",
     {{"ObjTrigger", true}, {"ObjTrigger1", true}, {"ObjTrigger2", false}, {"ObjTrigger3", false}}},
};

std::string target_id(std::size_t i) { return std::string("t").append(std::to_string(i)); }

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A level: the counter on its tally text, its targets each starting in the
// opposite of its completion state, optionally one objective with the tag,
// and always one whose tag differs only in letter case.
json counter_level(const CounterCase& c, bool with_objective) {
    json fields = json::object();
    json level = json::array();
    for (std::size_t i = 0; i < c.switches.size(); ++i) fields[c.switches[i].field] = target_id(i);
    level.push_back(entity("counter", {component("Text", {{"text", ""}}), component(c.type, fields)}));
    for (std::size_t i = 0; i < c.switches.size(); ++i) level.push_back(target(target_id(i), !c.switches[i].on));
    if (with_objective) level.push_back(tagged("item", c.tag));
    level.push_back(tagged("case", lower(c.tag)));
    return level;
}

void expect_completed(test::TestRun& run, const CounterCase& c, const std::string& when) {
    for (std::size_t i = 0; i < c.switches.size(); ++i)
        EXPECT_EQ(is_active(run, target_id(i)), c.switches[i].on) << c.type << "." << c.switches[i].field << " " << when;
}

void expect_untouched(test::TestRun& run, const CounterCase& c, const std::string& when) {
    for (std::size_t i = 0; i < c.switches.size(); ++i)
        EXPECT_EQ(is_active(run, target_id(i)), !c.switches[i].on) << c.type << "." << c.switches[i].field << " " << when;
}

TEST(MissionCounters, TallyRisesByItsOperationAndCompletionFollowsTheTagCountAlone) {
    for (const CounterCase& c : kCounters) {
        SCOPED_TRACE(c.type);
        test::TestRun run(counter_level(c, true));
        run.frame();
        EXPECT_EQ(text_of(run, "counter"), "0");
        EXPECT_EQ(dumped_fields(run, "counter", c.type)[c.remaining], 1);
        expect_untouched(run, c, "while the objective is there");

        // The tally rises at each call and shows in the next frame; it decides nothing.
        for (int i = 0; i < 3; ++i) call(run, "counter", c.type, c.op);
        EXPECT_EQ(class_wide(c.tally), 3);
        run.frame();
        EXPECT_EQ(text_of(run, "counter"), "3");
        expect_untouched(run, c, "after the tally rose");

        // A destroyed objective still counts until the end of its frame.
        run.entity("item").destroy();
        run.frame();
        expect_untouched(run, c, "in the frame the objective was destroyed");
        run.trace().clear();
        run.frame();
        expect_completed(run, c, "once the objective is gone");
        EXPECT_EQ(dumped_fields(run, "counter", c.type)[c.remaining], 0);
        // The switches come in the table's order.
        std::vector<std::string> expected;
        for (std::size_t i = 0; i < c.switches.size(); ++i)
            expected.push_back(target_id(i) + (c.switches[i].on ? ":on" : ":off"));
        EXPECT_EQ(switches(run), expected);

        // Held every frame: a target flipped by something else is back the next frame.
        for (std::size_t i = 0; i < c.switches.size(); ++i) run.entity(target_id(i)).set_active(!c.switches[i].on);
        run.frame();
        expect_completed(run, c, "a frame after being flipped");
        EXPECT_EQ(text_of(run, "counter"), "3");
    }
}

TEST(MissionCounters, ALevelWithoutTaggedEntitiesCompletesInItsFirstFrame) {
    for (const CounterCase& c : kCounters) {
        SCOPED_TRACE(c.type);
        test::TestRun run(counter_level(c, false));
        expect_untouched(run, c, "before the first frame");
        run.frame();
        expect_completed(run, c, "after the first frame");
        EXPECT_EQ(text_of(run, "counter"), "0");
    }
}

TEST(MissionCounters, EachClassKeepsItsOwnTally) {
    // The three kill missions, and the two bomb missions, in one level.
    const std::vector<std::pair<std::string, int>> calls = {{"EnemyKillMission", 1},   {"BossKillMission", 2},
                                                            {"HeartKillMission", 3},   {"DefuseBombMission", 4},
                                                            {"DefuseBombMission2", 5}};
    json level = json::array({tagged("enemy", "Flesh"), tagged("boss", "BossZombie"), tagged("heart", "Objective"),
                              tagged("bomb", "Bomb")});
    for (const auto& [type, n] : calls) level.push_back(entity(type, {component("Text"), component(type)}));
    test::TestRun run(level);
    run.frame();
    for (const auto& [type, n] : calls) {
        const std::string op = type.find("Bomb") != std::string::npos ? "SaveCivilian" : "CountingKills";
        for (int i = 0; i < n; ++i) call(run, type, type, op);
    }
    run.frame();
    for (const auto& [type, n] : calls) {
        EXPECT_EQ(text_of(run, type), std::to_string(n)) << type;
        const std::string tally = type.find("Bomb") != std::string::npos ? ".bombCount" : ".killCount";
        EXPECT_EQ(class_wide(type + tally), n) << type;
    }
}

TEST(MissionCounters, InstancesOfOneClassShareTheTallyAndALateStartResetsIt) {
    test::TestRun run(json::array({
        entity("a", {component("Text"), component("FoodMission")}),
        entity("b", {component("Text"), component("FoodMission")}, {{"active", false}}),
        tagged("food", "Food"),
    }));
    run.frame();
    call(run, "a", "FoodMission", "SaveCivilian");
    call(run, "a", "FoodMission", "SaveCivilian");
    run.frame();
    EXPECT_EQ(text_of(run, "a"), "2");

    // b starts now: the calls made before are lost, for both instances.
    run.entity("b").set_active(true);
    run.frame();
    EXPECT_EQ(text_of(run, "a"), "0");
    EXPECT_EQ(text_of(run, "b"), "0");
    // A call through either instance raises the one tally.
    call(run, "b", "FoodMission", "SaveCivilian");
    run.frame();
    EXPECT_EQ(text_of(run, "a"), "1");
    EXPECT_EQ(text_of(run, "b"), "1");
}

TEST(MissionCounters, CompletionIsNotLatched) {
    test::TestRun run(json::array({
        entity("counter", {component("Text"), component("FoodMission", {{"ObjTrigger", "exit"}})}),
        target("exit", false),
        tagged("late", "Food", false),
    }));
    run.frame();
    ASSERT_TRUE(is_active(run, "exit"));

    // A new objective appears: the switch is no longer applied, the target stays as last set.
    run.entity("late").set_active(true);
    run.frames(2);
    EXPECT_TRUE(is_active(run, "exit"));
    run.entity("exit").set_active(false);
    run.frames(3);
    EXPECT_FALSE(is_active(run, "exit"));

    // The objective goes inactive again: complete again.
    run.entity("late").set_active(false);
    run.frame();
    EXPECT_TRUE(is_active(run, "exit"));
}

TEST(MissionCounters, ObjectivesUnderAnInactiveParentAreNotCounted) {
    json holder = entity("holder", json::array(), {{"active", true}});
    holder["children"] = json::array({tagged("page", "Page")});
    test::TestRun run(json::array({
        entity("counter", {component("Text"), component("PageMission", {{"ObjTrigger", "exit"}})}),
        target("exit", false),
        holder,
    }));
    run.frame();
    EXPECT_FALSE(is_active(run, "exit"));
    run.entity("holder").set_active(false);
    run.frame();
    EXPECT_TRUE(is_active(run, "exit"));
}

TEST(MissionCounters, TimeScaleZeroStillCountsAndCompletes) {
    test::TestRun run(json::array({
        entity("counter", {component("Text"), component("GasMission", {{"ObjTrigger", "exit"}})}),
        target("exit", false),
        tagged("gas", "Gasoline"),
    }));
    run.frame();
    run.engine().set_time_scale(0.0);
    call(run, "counter", "GasMission", "SaveCivilian");
    run.entity("gas").destroy();
    run.frames(2);
    EXPECT_EQ(text_of(run, "counter"), "1");
    EXPECT_TRUE(is_active(run, "exit"));
}

// --- FuseMission -------------------------------------------------------------

json fuse_level() {
    return json::array({
        entity("counter", {component("Text"), component("FuseMission", {{"textObj", "message"},
                                                                          {"FuseMissionTrueFalseTrigger", "power"},
                                                                          {"PowerOnText", "powerText"}})}),
        target("message", false),
        target("power", false),
        target("powerText", false),
        tagged("fuse", "Objective"),
        tagged("spare", "Objective", false),
    });
}

// Destroys the last fuse and runs until the message is on; returns its time.
double complete_fuses(test::TestRun& run) {
    run.frame();
    run.trace().clear();
    call(run, "counter", "FuseMission", "GetThoseFuses");
    run.entity("fuse").destroy();
    EXPECT_TRUE(run_until(run, [&] { return is_active(run, "message"); }, 3));
    return *time_switched(run, "message", true);
}

void expect_end_not_come(test::TestRun& run) {
    EXPECT_FALSE(is_active(run, "power"));
    EXPECT_FALSE(is_active(run, "powerText"));
    EXPECT_NE(run.find("counter"), nullptr);
}

TEST(FuseMission, ShowsTheMessageThenEndsItselfThreeSecondsLater) {
    test::TestRun run(fuse_level());
    const double shown = complete_fuses(run);
    EXPECT_EQ(text_of(run, "counter"), "1");

    // An objective that comes back during the wait does not stop the end.
    run.until_time(shown + 1.0);
    run.entity("spare").set_active(true);
    run_until_before(run, shown + 3.0);
    EXPECT_TRUE(is_active(run, "message"));
    expect_end_not_come(run);

    run.frame();
    EXPECT_FALSE(is_active(run, "message"));
    EXPECT_TRUE(is_active(run, "power"));
    EXPECT_TRUE(is_active(run, "powerText"));
    run.frame();
    EXPECT_EQ(run.find("counter"), nullptr) << "the counter and its tally text are gone";
    EXPECT_NEAR(*time_switched(run, "power", true) - shown, 3.0, 1e-6);

    // One end only.
    run.entity("spare").set_active(false);
    run.frames(400);
    EXPECT_EQ(times_switched(run, "power", true), 1);
    EXPECT_EQ(times_switched(run, "message", false), 1);
}

TEST(FuseMission, SwitchingTheCounterOffCancelsTheWaitingEnd) {
    test::TestRun run(fuse_level());
    const double shown = complete_fuses(run);
    run.until_time(shown + 2.0);
    run.entity("counter").set_active(false);
    run.until_time(shown + 6.0);
    expect_end_not_come(run);

    // Switched on again: the next frame with no fuse starts a new end.
    run.entity("counter").set_active(true);
    run.frame();
    const double restarted = run.engine().time().time;
    run_until_before(run, restarted + 3.0);
    expect_end_not_come(run);
    run.frame();
    EXPECT_TRUE(is_active(run, "power"));
    EXPECT_NEAR(*time_switched(run, "power", true) - restarted, 3.0, 1e-6);
}

TEST(FuseMission, TimeScaleZeroHoldsTheWait) {
    test::TestRun run(fuse_level());
    const double shown = complete_fuses(run);
    run.until_time(shown + 1.0);
    run.engine().set_time_scale(0.0);
    run.frames(600);
    EXPECT_TRUE(is_active(run, "message"));
    expect_end_not_come(run);
    run.engine().set_time_scale(1.0);
    ASSERT_TRUE(run_until(run, [&] { return is_active(run, "power"); }, 200));
    EXPECT_NEAR(*time_switched(run, "power", true) - shown, 3.0, 1e-6);
}

// --- Scene-file errors -----------------------------------------------------------

TEST(MissionCounters, BadFieldsInASceneFileAreLoadErrorsNamingFileAndPath) {
    struct BadField {
        json fields;
        std::string path;     // expected JSON path in the message
        std::string message;  // part of the message
    };
    const std::vector<BadField> cases = {
        {{{"ObjTrigger", 5}}, "/entities/0/components/1/ObjTrigger", "ObjTrigger"},
        {{{"ObjTrigger", "nowhere"}}, "/entities/0/components/1/ObjTrigger", "nowhere"},
        // The remaining count is the counter's own: not an editor field.
        {{{"briefcase", 3}}, "/entities/0/components/1", "briefcase"},
    };
    for (const BadField& c : cases) {
        SCOPED_TRACE(c.fields.dump());
        const auto errors = test::load_errors(
            json::object(),
            {{"main", test::scene_of(json::array({entity("counter", {component("Text"), component("FoodMission", c.fields)})}))}});
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find("scenes/main.json"), std::string::npos) << errors[0];
        EXPECT_NE(errors[0].find(c.path), std::string::npos) << errors[0];
        EXPECT_NE(errors[0].find(c.message), std::string::npos) << errors[0];
    }
}

}  // namespace
}  // namespace gs
