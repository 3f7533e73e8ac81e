// Look-to-use pickups and the power switch: the ray's length and first hit,
// the hand icon, one take per frame while "Use" is held, and the switch.

#include "missions/look_to_use.h"
#include "missions/mission_test_helpers.h"
#include "support/fps_scene.h"

#include <gtest/gtest.h>

#include <cmath>

namespace gs {
namespace {

using nlohmann::json;
using test::component;
using test::entity;

// A counter whose tally the taken objectives raise (kept incomplete by an
// "Objective" left in the level).
json counter() {
    return entity("fuses", json::array({component("Text"), component("FuseMission")}));
}
// FuseMission counts active entities tagged "Objective". Without this one it would find none in
// its first frame and begin its timed end, which removes the counter.
json keep_incomplete() { return entity("spare", json::array(), {{"tag", "Objective"}}); }
json game() { return {{"clips", json::array({"fuse", "power"})}}; }

// Both kinds of ray are wired to the same FuseMission operation, so taken() counts what either one
// takes. The sound's field name is a parameter because the two types name it differently.
json raycast(const char* type = "FuseRaycast", const char* sound_field = "fuseSound") {
    return component(type, {{"handIconObject", "hand"},
                            {sound_field, "fuse"},
                            {"onDie", json::array({missiontest::call_of("fuses", "FuseMission", "GetThoseFuses")})}});
}

// The ray sits on the view, so turning the view turns the ray. The hand starts inactive, so
// finding it active later shows that the ray switched it on.
test::TestRun look_level(json items, json ray = raycast()) {
    test::PlayerLevel p;
    p.view_components = json::array({std::move(ray)});
    json more = json::array({entity("hand", json::array(), {{"active", false}}), counter(), keep_incomplete()});
    for (const auto& i : items) more.push_back(i);
    return test::TestRun(test::player_level(p, more), game());
}

// The tally belongs to the class, not to one run. The cases below expect exactly 0 or 1 after each
// new level, so they depend on a fresh counter starting again from zero.
int taken() { return test::class_wide("FuseMission.fuseCount").get<int>(); }

TEST(FuseRaycast, TakesAFuseWithinFiveUnitsWhileUseIsHeld) {
    struct Case {
        const char* name;
        double distance;
        const char* tag;
        bool wall;
        bool icon;
    };
    // The first two cases bracket the limit: 4.9 puts the box's centre at 4.95 and its near face
    // at 4.90, within five units, while 5.1 puts the face at 5.10, beyond them. The last two are
    // well within reach, so only the tag can rule them out.
    const Case cases[] = {
        {"4.9 units", 4.9, "Fuse", false, true},
        {"5.1 units", 5.1, "Fuse", false, false},
        {"behind a wall", 4.0, "Fuse", true, false},
        {"another tag", 3.0, "Objective", false, false},
        {"tag in another case", 3.0, "fuse", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fuse is a small box whose near face is 0.05 closer than its centre.
        json items = json::array({test::box_ahead("fuse1", c.distance + 0.05, c.tag, json::array(), 0.1)});
        // The wall's near face is at 1.5, in front of the fuse at 4.0, so the ray's first hit
        // carries the wrong tag.
        if (c.wall) items.push_back(test::box_ahead("wall", 2.0, "Untagged", json::array(), 1.0));
        test::TestRun run = look_level(items);
        run.frames(2);
        EXPECT_EQ(run.entity("hand").active_self(), c.icon);
        EXPECT_EQ(run.component<FuseRaycast>("view").is_looking(), c.icon);
        run.engine().input().set_button("Use", true);
        run.frame();
        EXPECT_FALSE(run.entity("hand").active_self()) << "off in the frame of a take, and off when nothing is seen";
        // "Use" is still held in this frame, so a fuse counted or sounded a second time would show
        // in the totals below.
        run.frame();
        EXPECT_EQ(run.find("fuse1") == nullptr, c.icon);
        EXPECT_EQ(taken(), c.icon ? 1 : 0);
        EXPECT_EQ(run.trace().events("sound").size(), c.icon ? 1u : 0u);
    }
}

TEST(FuseRaycast, ShowsTheIconWithoutTakingUntilUseIsHeld) {
    test::TestRun run = look_level(json::array({test::box_ahead("fuse1", 3.0, "Fuse", json::array(), 0.2)}));
    run.frames(10);
    EXPECT_TRUE(run.entity("hand").active_self());
    EXPECT_NE(run.find("fuse1"), nullptr);
    EXPECT_EQ(taken(), 0);
}

TEST(FuseRaycast, HoldingUseWhileTurningTakesEachFuseOnce) {
    // Three fuses on a circle of radius 3 around the view, 30 degrees apart.
    json items = json::array();
    for (int i = 0; i < 3; ++i) {
        // The angles are -30, 0 and 30 degrees, which puts the fuses at x = -1.5, 0 and 1.5, with
        // z about 2.6, 3 and 2.6.
        const double a = (i - 1) * 30.0 * 3.14159265358979 / 180.0;
        json f = test::box_ahead("fuse" + std::to_string(i), 0.0, "Fuse", json::array(), 0.3);
        f["position"] = {3.0 * std::sin(a), test::kViewHeight, 3.0 * std::cos(a)};
        items.push_back(f);
    }
    test::TestRun run = look_level(items);
    run.frames(2);
    run.engine().input().set_button("Use", true);
    std::vector<std::int64_t> frames_taken;
    // The sweep takes 61 frames and goes 15 degrees beyond the outer fuses. A box of 0.3 three
    // units away covers nearly six degrees, so several steps land on each fuse and a repeated take
    // would have the chance to show.
    for (double yaw = -45.0; yaw <= 45.0; yaw += 1.5) {
        run.entity("view").set_local_rotation(euler_to_quat({0.0, yaw, 0.0}));
        const int before = taken();
        run.frame();
        // This records frames, not takes: two fuses taken in one frame would still bring the tally
        // to 3 but leave only two entries here.
        if (taken() > before) frames_taken.push_back(run.engine().time().frame);
    }
    EXPECT_EQ(taken(), 3);
    EXPECT_EQ(frames_taken.size(), 3u) << "one per frame";
    EXPECT_EQ(run.trace().events("sound").size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(run.find("fuse" + std::to_string(i)), nullptr);
}

TEST(MissionRaycast, TakesObjectivesAndLeavesFuses) {
    test::TestRun run = look_level(json::array({test::box_ahead("fuse1", 2.0, "Fuse", json::array(), 0.2),
                                                test::box_ahead("obj", 3.0, "Objective", json::array(), 0.2)}),
                                   raycast("MissionRaycast", "objSound"));
    run.frames(2);
    EXPECT_FALSE(run.entity("hand").active_self()) << "the fuse is the first hit";
    run.entity("fuse1").destroy();
    // A destroyed entity lasts until the end of its frame, so the second frame is the first in
    // which the ray can reach the objective behind the fuse.
    run.frames(2);
    EXPECT_TRUE(run.entity("hand").active_self());
    run.engine().input().set_button("Use", true);
    run.frames(2);
    EXPECT_EQ(run.find("obj"), nullptr);
    EXPECT_EQ(taken(), 1);
}

// The power switch with the player standing in its volume.
test::TestRun switch_level(bool other_inside) {
    // With other_inside the switch stands at x = 20, away from the player, and the crate takes the
    // player's place in its volume.
    json sw = entity("switch",
                     json::array({component("BoxCollider", {{"size", {3, 3, 3}}, {"isTrigger", true}}),
                                  component("FuseMissionTrueFalse", {{"DoorTrue", "doorOn"},
                                                                     {"DoorFalse", "doorOff"},
                                                                     {"LightTrue", "lights"},
                                                                     {"FleshLightFalse", "redLight"},
                                                                     {"SwitchTrue", "switchOn"},
                                                                     {"SwitchFalse", "switchOff"},
                                                                     {"powerOnSound", "power"}})}),
                     {{"position", {other_inside ? 20 : 0, 1, 0}}});
    json more = json::array({sw});
    // Each target starts opposite to the state the power brings, so each change leaves an "active"
    // event for the tests to read.
    for (const char* id : {"doorOn", "lights", "switchOn"}) more.push_back(entity(id, json::array(), {{"active", false}}));
    for (const char* id : {"doorOff", "redLight", "switchOff"}) more.push_back(entity(id));
    if (other_inside)
        more.push_back(entity("crate", json::array({component("Rigidbody", {{"isKinematic", true}}), component("BoxCollider")}),
                              {{"position", {20, 1, 0}}}));
    return test::TestRun(test::player_level({}, more), game());
}

TEST(FuseMissionTrueFalse, TheFirstUseInsideBringsThePowerBack) {
    test::TestRun run = switch_level(false);
    run.frames(10);
    EXPECT_NE(run.find("switch"), nullptr) << "not without \"Use\"";
    run.engine().input().set_button("Use", true);
    run.frames(3);  // several physics steps: one use
    EXPECT_EQ(run.find("switch"), nullptr);
    EXPECT_EQ(run.trace().events("sound").size(), 1u);
    EXPECT_EQ(missiontest::switches(run), (std::vector<std::string>{"doorOn:on", "doorOff:off", "lights:on", "redLight:off",
                                                                     "switchOn:on", "switchOff:off"}));
}

TEST(FuseMissionTrueFalse, OnlyThePlayerUsesIt) {
    test::TestRun run = switch_level(true);
    // The button is held for the whole engine, not for one entity, so what differs from the test
    // above is who stands in the volume.
    run.engine().input().set_button("Use", true);
    run.frames(10);
    EXPECT_NE(run.find("switch"), nullptr);
    EXPECT_TRUE(missiontest::switches(run).empty());
}

}  // namespace
}  // namespace gs
