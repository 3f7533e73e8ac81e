// Small world behaviours through scene files: the entry switches, the scene
// tree changes, the climbing spot, game speed at scene start, spinning,
// bobbing, following, and the demonstration routine's log lines.

#include "platform/fps/edge_climb.h"
#include "world/small_behaviours.h"
#include "world/world_test_helpers.h"

#include "platform/media/animator.h"
#include "platform/physics/bodies.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace gs {
namespace {

using namespace worldtest;

// The player walks into the volume at kHere for one physics step and out.
void walk_through(test::TestRun& run, const std::string& who = "player") {
    // The volumes that the tests walk into stand at kHere. Each move is followed by a physics step
    // so that the entry and the exit are both noticed before the position changes again.
    move_to(run, who, kHere);
    step_frame(run);
    move_to(run, who, kFar);
    step_frame(run);
}

// Works on its own copy of the list and appends both walkers at the end. The zombie is built by
// the same helper with "Flesh" as its third argument, which gives the tests a moving collider that
// the player-only triggers must ignore.
json with_walkers(json entities) {
    entities.push_back(player("player", kFar));
    entities.push_back(player("zombie", kFar, "Flesh"));
    return entities;
}

// Entity "a" leaves the field out and ends up inactive, so the default flag is false. Entity "b"
// sets it to true and stays active.
TEST(SmallBehaviours, SetActiveOnAwakeGivesItsOwnEntityTheFlagBeforeTheFirstFrame) {
    test::TestRun run(json::array({entity("a", {component("setActiveOnAwake")}),
                                   entity("b", {component("setActiveOnAwake", {{"active", true}})})}));
    run.frame();
    EXPECT_FALSE(is_active(run, "a"));
    EXPECT_TRUE(is_active(run, "b"));
}

// --- Entry switches -------------------------------------------------------------

struct SwitchCase {
    const char* name;
    json fields;
    bool start_active;          // the listed entities' flag in the scene
    bool after_entry;           // ... after the player's entry
    // Also decides whether the test goes on to a second entry, which makes sense only while the
    // trigger exists.
    bool trigger_remains;
};

TEST(SmallBehaviours, SetActiveOnTriggerEnterSwitchesItsListOnThePlayersEntry) {
    const std::vector<SwitchCase> cases = {
        {"defaults: show all, once", json::object(), false, true, false},
        {"hide, again and again", {{"active", false}, {"selfDestroy", false}}, true, false, true},
    };
    for (const SwitchCase& c : cases) {
        SCOPED_TRACE(c.name);
        json fields = c.fields;
        // Both cases get the same list, so they differ just in the flag to set and in whether the
        // trigger removes itself.
        fields["objectsToSet"] = {"lamp1", "lamp2"};
        test::TestRun run(with_walkers(json::array({volume("switch", json::array({component("setActiveOnTriggerEnter", fields)})),
                                                    target("lamp1", c.start_active), target("lamp2", c.start_active)})));
        run.frames(2);
        // The zombie goes first, while the trigger is still there in both cases. In the
        // self-removing case a later visit would prove nothing.
        walk_through(run, "zombie");
        EXPECT_EQ(is_active(run, "lamp1"), c.start_active) << "only the player sets it off";

        walk_through(run);
        // The whole list of switches is compared, so lamp1 must come before lamp2, as in
        // objectsToSet, and the zombie's earlier visit must have added nothing.
        EXPECT_EQ(switches(run), (std::vector<std::string>{std::string("lamp1:") + (c.after_entry ? "on" : "off"),
                                                           std::string("lamp2:") + (c.after_entry ? "on" : "off")}));
        EXPECT_EQ(run.find("switch") != nullptr, c.trigger_remains);
        if (!c.trigger_remains) continue;
        // Puts lamp1 back to its scene flag first. Otherwise it would already have the expected
        // value and a trigger that did nothing on the second entry would pass.
        run.entity("lamp1").set_active(c.start_active);
        walk_through(run);
        EXPECT_EQ(is_active(run, "lamp1"), c.after_entry) << "every entry switches again";
    }
}

// The component has no fields at all: the missing list counts as empty and causes no warning, and
// the default of removing the trigger still applies.
TEST(SmallBehaviours, AnEmptyListOnlyRemovesTheTrigger) {
    test::TestRun run(with_walkers(json::array({volume("switch", json::array({component("setActiveOnTriggerEnter")}))})));
    run.frames(2);
    walk_through(run);
    EXPECT_EQ(run.find("switch"), nullptr);
    EXPECT_TRUE(warnings(run).empty());
}

TEST(SmallBehaviours, ToggleFloorLightsSwapsTheFloorsOnEveryEntry) {
    test::TestRun run(with_walkers(json::array(
        {volume("floor", json::array({component("toggleFloorLights", {{"floorToActivate", "lit"}, {"floorToDeactivate", "dark"}})})),
         target("lit", false), target("dark", true)})));
    run.frames(2);
    for (int entry = 0; entry < 2; ++entry) {
        walk_through(run);
        // The new floor is lit before the old one goes dark. The order is part of the expectation.
        EXPECT_EQ(switches(run), (std::vector<std::string>{"lit:on", "dark:off"}));
        // Restores the starting state for the second round. The trace is cleared after the frame,
        // so these two switches are not counted among those of the next entry.
        run.entity("lit").set_active(false);
        run.entity("dark").set_active(true);
        run.frame();
        run.trace().clear();
    }
}

// The list names b before a while the scene holds a before b, so the expected order can only come
// from the list. The trigger's own removal has to come last.
TEST(SmallBehaviours, DestroyOnTriggerEnterRemovesItsListInOrderThenItself) {
    for (const bool self_destroy : {true, false}) {
        SCOPED_TRACE(self_destroy ? "selfDestroy" : "stays");
        test::TestRun run(with_walkers(json::array(
            {volume("crumble", json::array({component("destroyOnTriggerEnter",
                                                      {{"objectsToDelete", {"b", "a"}}, {"selfDestroy", self_destroy}})})),
             target("a", true), target("b", true)})));
        run.frames(2);
        walk_through(run);
        std::vector<std::string> expected = {"b:destroyed", "a:destroyed"};
        if (self_destroy) expected.push_back("crumble:destroyed");
        EXPECT_EQ(changes(run), expected);
        EXPECT_EQ(run.find("a"), nullptr);
        EXPECT_EQ(run.find("crumble") != nullptr, !self_destroy);
    }
}

TEST(SmallBehaviours, AListNamingAMissingEntityIsASceneError) {
    const auto errors = test::load_errors(
        json::object(),
        {{"main", test::scene_of(json::array({volume("crumble", json::array({component("destroyOnTriggerEnter",
                                                                                       {{"objectsToDelete", {"nowhere"}}})}))}))}});
    ASSERT_EQ(errors.size(), 1u);
    // The bad component is the only one passed to volume, yet its index is 1, because the helper
    // puts a component of its own at index 0. The final 0 is the position in the list.
    EXPECT_NE(errors[0].find("/components/1/objectsToDelete/0"), std::string::npos) << errors[0];
}

// --- Animation -------------------------------------------------------------------

json door_animator() {
    // Starts in "Closed". Both states last 2 s, which gives the cross-fade in the test below a
    // known length of 0.1 * 2 = 0.2 s.
    return component("Animator", {{"default", "Closed"},
                                  {"states", {{{"name", "Closed"}, {"length", 2.0}}, {{"name", "Opening"}, {"length", 2.0}}}}});
}

TEST(SmallBehaviours, PlayAnimationOnTriggerEnterCrossFadesItsTarget) {
    struct Case {
        const char* name;
        json target_entity;
        json fields;
        bool opens;
        std::size_t warnings;
    };
    const std::vector<Case> cases = {
        {"a target with an animator", entity("door", {door_animator()}), {{"animationTarget", "door"}}, true, 0},
        {"no target: only the removal", entity("door", {door_animator()}), json::object(), false, 0},
        {"a target without an animator", entity("door"), {{"animationTarget", "door"}}, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json fields = c.fields;
        // The state name is set in every case, so the outcome depends on the target alone: one
        // with an animator, none, or one that has no animator.
        fields["stateToPlayName"] = "Opening";
        test::TestRun run(with_walkers(json::array(
            {volume("cue", json::array({component("playAnimationOnTriggerEnter", fields)})), c.target_entity})));
        run.frames(2);
        walk_through(run);
        // In the third case the door has no Animator, so there is no state to look at and only the
        // warning count tells the outcome. In the first, the check comes soon enough after the
        // entry to fall within the 0.2 s fade.
        if (Animator* a = run.entity("door").get_component<Animator>()) {
            EXPECT_EQ(a->is_in_state("Opening"), c.opens);
            if (c.opens) {
                EXPECT_TRUE(a->IsInTransition()) << "a cross-fade of 0.1 of the state's 2 s";
            }
        }
        // The trigger removes itself in all three cases, even when the target could not be
        // animated and a warning was logged.
        EXPECT_EQ(run.find("cue"), nullptr);
        EXPECT_EQ(warnings(run).size(), c.warnings);
    }
}

// --- Re-parenting ------------------------------------------------------------------

json tree_level(json fields) {
    // The lid sits at (0, 1, 0) under a crate at (1, 2, 3), so its world position is (1, 3, 3).
    // The truck is both moved and turned, so a crate that kept its local position under it would
    // end up somewhere else in the world.
    return with_walkers(json::array({
        volume("cue", json::array({component("setParentOnTriggerEnter", std::move(fields))})),
        entity("crate", json::array(), {{"position", {1, 2, 3}},
                                        {"children", {entity("lid", json::array(), {{"position", {0, 1, 0}}})}}}),
        entity("truck", json::array(), {{"position", {10, 0, 0}}, {"rotation", {0, 90, 0}}}),
    }));
}

TEST(SmallBehaviours, SetParentOnTriggerEnterMovesAnEntityInTheTreeKeepingItsWorldPose) {
    struct Case {
        const char* name;
        json fields;
        std::string moved;
        std::string new_parent;  // "" = the top of the scene
        // The position the entity had before the move, since re-parenting must leave it where it
        // is. For the lid this is the sum of the crate's position and its own offset.
        Vec3 world_position;
        std::string destroyed_first = {};  // destroyed before the player walks in
    };
    const std::vector<Case> cases = {
        {"under another entity", {{"parentObject", "crate"}, {"parentTo", "truck"}}, "crate", "truck", {1, 2, 3}},
        {"to the top of the scene", {{"parentObject", "lid"}}, "lid", "", {1, 3, 3}},
        // A destroyed parentTo is an empty one: the top of the scene.
        {"under a parent destroyed since", {{"parentObject", "lid"}, {"parentTo", "truck"}}, "lid", "", {1, 3, 3}, "truck"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestRun run(tree_level(c.fields));
        run.frames(2);
        if (!c.destroyed_first.empty()) {
            // The destruction takes effect during the following frame, so the frame must run
            // before the player walks in. The assertion makes sure that the trigger really meets a
            // parent that is gone.
            run.entity(c.destroyed_first).destroy();
            run.frame();
            ASSERT_EQ(run.find(c.destroyed_first), nullptr);
        }
        walk_through(run);
        Entity& moved = run.entity(c.moved);
        // A null parent is how the scene tree reports an entity at the top. The lid starts under
        // the crate, so null here means that it was really taken out.
        if (c.new_parent.empty()) EXPECT_EQ(moved.parent(), nullptr);
        else EXPECT_EQ(moved.parent(), &run.entity(c.new_parent));
        EXPECT_NEAR(glm::length(moved.position() - c.world_position), 0.0, 1e-9);
        EXPECT_EQ(run.find("cue"), nullptr);
        EXPECT_TRUE(warnings(run).empty());
    }
}

TEST(SmallBehaviours, AReParentUnderItsOwnDescendantIsRefusedWithOneWarning) {
    // Putting the crate under its own lid would close a loop in the tree. The trigger is kept with
    // selfDestroy false so that a second entry can repeat the attempt, and two refusals must still
    // give a single warning.
    test::TestRun run(tree_level({{"parentObject", "crate"}, {"parentTo", "lid"}, {"selfDestroy", false}}));
    run.frames(2);
    walk_through(run);
    walk_through(run);
    EXPECT_EQ(run.entity("crate").parent(), nullptr);
    EXPECT_EQ(run.entity("lid").parent(), &run.entity("crate"));
    const auto w = warnings(run);
    ASSERT_EQ(w.size(), 1u);
    // The warning has to name the behaviour and the entity it sits on, and below also the entity
    // that could not be moved, so that a scene author can find the spot.
    EXPECT_NE(w[0].find("setParentOnTriggerEnter on 'cue'"), std::string::npos) << w[0];
    EXPECT_NE(w[0].find("crate"), std::string::npos) << w[0];
}

// --- The climbing spot ---------------------------------------------------------------

TEST(SmallBehaviours, AnyColliderEnablesTheClimbingSpotWhichThenLiftsThePlayer) {
    // The ledge stands at (20, 0, 0), apart from the enabler, and its trigger box starts disabled.
    // The player can therefore test the ledge without setting off the enabler, and the zombie can
    // set off the enabler without touching the ledge.
    test::TestRun run(with_walkers(json::array({
        volume("enabler", json::array({component("EdgeClimbTriggerActivate", {{"triggerToActivate", "ledge"}})})),
        entity("ledge",
               {component("BoxCollider", {{"size", {2, 6, 2}}, {"isTrigger", true}, {"enabled", false}}),
                component("EdgeClimb", {{"climbSpeed", 2.0}})},
               {{"position", {20, 0, 0}}}),
    })));
    run.frames(2);
    move_to(run, "player", {20, 0, 0});
    // The same 30 frames are used before and after enabling, so the collider's flag is what makes
    // the difference between no lift at all and a rise of more than 0.5.
    run.frames(30);
    EXPECT_NEAR(run.entity("player").position().y, 0.0, 1e-9) << "disabled: no lift";
    // The player leaves the ledge before the zombie enables it, so that the later move back is a
    // fresh entry into an enabled trigger. The zombie setting it off shows that this behaviour
    // does not ask for the player.
    move_to(run, "player", kFar);
    walk_through(run, "zombie");
    EXPECT_TRUE(run.component<BoxCollider>("ledge").enabled());

    move_to(run, "player", {20, 0, 0});
    run.frames(30);
    EXPECT_GT(run.entity("player").position().y, 0.5);
}

// --- Game speed ------------------------------------------------------------------------

TEST(SmallBehaviours, PlayAnimStartsASceneAtNormalSpeed) {
    test::TestRun run(test::kScenes, {{"menu", test::scene_of(json::array())},
                                      {"level", test::scene_of(json::array({entity("speed", {component("PlayAnim")})}))}});
    run.frame();
    // Time is stopped before the new scene is loaded, so the 1.0 read one frame after the load
    // shows that the zero did not carry over into a scene with PlayAnim.
    run.engine().set_time_scale(0);
    run.engine().load_scene("level");
    run.frame();
    EXPECT_DOUBLE_EQ(run.engine().time_scale(), 1.0);
}

// --- Rotator ----------------------------------------------------------------------------

TEST(SmallBehaviours, RotatorTurnsByItsAnglesEveryFrame) {
    struct Case {
        const char* name;
        double fps;
        json fields;
        json start_rotation;
        Vec3 axis_in_world;   // the axis it must turn about (the tilted entity's own y is world +z)
        double degrees_per_second;
    };
    // The angles are applied per frame and not scaled by time: 1 * 2 = 2 degrees a frame gives 60
    // degrees a second at 30 frames and 120 at 60. Without a speedMultiplier, 1 degree a frame
    // gives 60 at 60 frames. Either worldPivote or spacePivot "World" is enough to choose the
    // world axes.
    const std::vector<Case> cases = {
        {"30 frames a second", 30, {{"yForceDirection", 1}, {"speedMultiplier", 2}}, {0, 0, 0}, kUp, 60},
        {"60 frames a second", 60, {{"yForceDirection", 1}, {"speedMultiplier", 2}}, {0, 0, 0}, kUp, 120},
        {"tilted, own axes", 60, {{"yForceDirection", 1}}, {90, 0, 0}, {0, 0, 1}, 60},
        {"tilted, world axes", 60, {{"yForceDirection", 1}, {"worldPivote", true}}, {90, 0, 0}, kUp, 60},
        {"tilted, spacePivot World", 60, {{"yForceDirection", 1}, {"spacePivot", "World"}}, {90, 0, 0}, kUp, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineOptions options;
        options.fps = c.fps;
        test::TestRun run(json::array({entity("fan", {component("Rotator", c.fields)}, {{"rotation", c.start_rotation}})}),
                          json::object(), nullptr, options);
        const Quat start = run.entity("fan").rotation();
        // 15 frames at 30 a second or 30 at 60, so the turns are 30 or 60 degrees. Staying well
        // below 180 keeps the angle and the sign of the axis unambiguous when they are read back
        // from the quaternion.
        run.frames(static_cast<int>(c.fps / 2));  // half a second
        // Multiplying by the inverse on the right cancels the starting tilt and leaves the turn
        // about world axes. With the inverse on the left it would be expressed in the entity's own
        // axes, and the tilted cases could not be told apart.
        const Quat turn = run.entity("fan").rotation() * glm::inverse(start);  // in world terms
        const double angle = glm::degrees(glm::angle(turn));
        EXPECT_NEAR(angle, c.degrees_per_second / 2, 1e-6);
        const Vec3 axis = glm::axis(turn);
        EXPECT_NEAR(glm::length(axis - c.axis_in_world), 0.0, 1e-6) << axis.x << " " << axis.y << " " << axis.z;
    }
}

TEST(SmallBehaviours, RotatorKeepsTurningAtTimeScaleZero) {
    test::TestRun run(json::array({entity("fan", {component("Rotator", {{"xForceDirection", 1}})})}));
    run.engine().set_time_scale(0);
    run.frames(10);
    // Ten frames at 1 degree each. The fan starts unrotated, so its whole rotation is the turn; a
    // rotation scaled by game time would be zero here.
    EXPECT_NEAR(glm::degrees(glm::angle(run.entity("fan").rotation())), 10.0, 1e-6);
}

TEST(SmallBehaviours, AnUnknownPivotIsASceneError) {
    const auto errors = test::load_errors(
        json::object(), {{"main", test::scene_of(json::array({entity("fan", {component("Rotator", {{"spacePivot", "Local"}})})}))}});
    ASSERT_EQ(errors.size(), 1u);
    // The index is 0 here, unlike for the volumes, because entity passes its component list on
    // without adding one. "World" is accepted for this field, "Local" is not.
    EXPECT_NE(errors[0].find("/components/0/spacePivot"), std::string::npos) << errors[0];
}

// --- UpDown, CameraFollow ---------------------------------------------------------------

TEST(SmallBehaviours, UpDownBobsOnASineOfRateThreeWhateverTheScene) {
    test::TestRun run(json::array({entity("buoy", {component("UpDown", {{"maxSpeed", 5}})}, {{"position", {2, 1, 4}}})}));
    // 90 frames are about 1.5 s, so 3t reaches about 4.5 radians: the sine passes its crest and
    // goes below the starting height, and both directions are checked. The scene's y of 1 is the
    // middle of the movement.
    for (int i = 0; i < 90; ++i) {
        run.frame();
        const double t = run.engine().time().time;
        const Vec3 p = run.entity("buoy").position();
        ASSERT_NEAR(p.y, 1.0 + std::sin(t * 3), 1e-9) << "at " << t;
        ASSERT_EQ(p.x, 2.0);
        ASSERT_EQ(p.z, 4.0);
    }
    // The scene asks for 5 and the component holds 3 afterwards, so the scene's value has no
    // effect on the rate.
    EXPECT_EQ(run.component<UpDown>("buoy").maxSpeed, 3);
}

TEST(SmallBehaviours, CameraFollowTracksTheTargetAcrossTheGroundAtItsOwnHeight) {
    test::TestRun run(json::array({entity("target", json::array(), {{"position", {1, 0, 1}}}),
                                   entity("cam", {component("CameraFollow", {{"Target", "target"}})},
                                          {{"position", {0, 10, 0}}, {"rotation", {60, 0, 0}}})}));
    run.frame();
    // The target also rises to 7, which the camera must ignore. One frame later its x and z match
    // exactly, so it follows without smoothing and without keeping the offset it had at the start.
    run.entity("target").set_position({5, 7, -3});  // a jump
    run.frame();
    const Vec3 p = run.entity("cam").position();
    EXPECT_EQ(p, Vec3(5, 10, -3));
    EXPECT_NEAR(run.entity("cam").euler_angles().x, 60.0, 1e-9);
}

// --- The demonstration routine ------------------------------------------------------------

TEST(SmallBehaviours, CorroutineExamplesStartsAndStopsItsCountingOnFirePresses) {
    test::TestRun run(json::array({entity("demo", {component("CorroutineExamples")})}));
    std::vector<std::pair<double, std::string>> logged;
    // The button is released right after the frame that sees it down, so the next frame finds it
    // up and the following call counts as a new press.
    auto press = [&] {
        run.engine().input().set_button("Fire", true);
        run.frame();
        run.engine().input().set_button("Fire", false);
    };
    auto run_for = [&](double seconds) {
        // The end time is worked out from the engine's clock, and the small tolerance in the loop
        // keeps a rounding error from adding one frame too many.
        const double until = run.engine().time().time + seconds;
        const std::size_t before = run.log().size();
        while (run.engine().time().time < until - 1e-9) run.frame();
        for (std::size_t i = before; i < run.log().size(); ++i) logged.emplace_back(until, run.log()[i]);
    };
    press();  // the first press stops (nothing runs)
    run_for(2.0);
    EXPECT_TRUE(run.log().empty());
    press();  // the second starts
    // Taken after the pressing frame, so the slice below holds what the counting logs from then
    // on: "1" and "2" within 2.5 s, one line a second.
    const std::size_t start = run.log().size();
    run_for(2.5);
    press();  // the third, 2.5 s later, stops it before "3"
    run_for(3.0);
    std::vector<std::string> lines(run.log().begin() + static_cast<std::ptrdiff_t>(start), run.log().end());
    EXPECT_EQ(lines, (std::vector<std::string>{"1", "2"}));

    press();  // running again: "1", "2", "3", "1", ...
    run_for(4.5);
    // Skips the two lines of the first count. The new count begins at "1" again and does not go on
    // with "3", and in 4.5 s it logs four lines, wrapping back to "1" after "3".
    lines.assign(run.log().begin() + static_cast<std::ptrdiff_t>(start) + 2, run.log().end());
    EXPECT_EQ(lines, (std::vector<std::string>{"1", "2", "3", "1"}));
}

}  // namespace
}  // namespace gs
