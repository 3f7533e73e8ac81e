// Use-to-collect items through scene files: the player takes an item by
// holding "Use" inside its trigger volume; the item plays its sound, fires
// onDie once and removes itself after its class's wait, and the mission
// counter completes only when the last item's entity is gone.

#include "missions/mission_counters.h"
#include "missions/mission_test_helpers.h"
#include "missions/use_to_collect.h"

#include "platform/engine/engine.h"
#include "platform/services/input.h"
#include "platform/physics/physics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gs {
namespace {

using namespace missiontest;

constexpr double kFrame = 1.0 / 60;
// Far behind the items at z = 5, so nothing can be taken before a test moves the player.
const json kFar = {0, 0, -30};
// The clip names that scene files may use here. A sound field with a name outside this list is a
// load error, as the last test shows with "nosuch".
const json kGame = {{"clips", {"pickup", "case", "thanks"}}};

// An item: a trigger volume and its collect behaviour.
json item(const std::string& id, const std::string& tag, json position, json collect, json extra_components = json::array()) {
    // A cube with sides of 2, so an item at z = 5 is entered between z = 4 and z = 6.
    json components = json::array({component("BoxCollider", {{"size", {2, 2, 2}}, {"isTrigger", true}})});
    // Extra components go between the collider and the collect behaviour. The collect behaviour is
    // thus at index 1 without extras and at index 2 with one; tests that use component indices or
    // error paths rely on this.
    for (const auto& c : extra_components) components.push_back(c);
    components.push_back(std::move(collect));
    return entity(id, components, {{"tag", tag}, {"position", std::move(position)}});
}

// Places the entity at once, without walking. The item notices it only in a later physics step, so
// callers run step_frame next.
void move_to(test::TestRun& run, const std::string& id, const json& p) {
    run.entity(id).set_position(Vec3(p[0].get<double>(), p[1].get<double>(), p[2].get<double>()));
}

// The button stays as set until the next call, so one call covers a whole walk from item to item.
void hold_use(test::TestRun& run, bool held) { run.engine().input().set_button("Use", held); }

// Runs frames until one with at least one physics step has run.
void step_frame(test::TestRun& run) {
    // A frame may pass without a physics step, and fixed_time changes only when one has run. The
    // limit of 10 frames ends the loop when no step can come, such as at time scale 0.
    const double before = run.engine().time().fixed_time;
    for (int i = 0; i < 10 && run.engine().time().fixed_time == before; ++i) run.frame();
}

// Positional one-shot sounds of the trace.
std::vector<json> sounds(test::TestRun& run) { return run.trace().events("sound"); }

// An item switches its collider off at the moment it is taken, while its entity stays for the
// wait. Tests therefore read a disabled collider as "taken".
bool collider_on(test::TestRun& run, const std::string& id) { return run.component<Collider>(id).enabled(); }

// Game time of the trace's `destroy` event for `id`, if any.
std::optional<double> destroyed_at(test::TestRun& run, const std::string& id) {
    for (const auto& e : run.trace().events("destroy"))
        if (e["entity"] == id) return e["time"].get<double>();
    // Callers dereference the result without a check, so they first wait until the entity is gone.
    return std::nullopt;
}

// --- A level with items of two kinds ---------------------------------------------

json two_kind_level() {
    // Both food items report to the same counter through onDie. SaveCivilian is here a method of
    // FoodMission, not the component of that name.
    auto food = [](const std::string& id, json pos) {
        return item(id, "Food", std::move(pos),
                    component("FoodCollect", {{"foodSound", "pickup"},
                                              {"onDie", {call_of("foodCounter", "FoodMission", "SaveCivilian")}}}));
    };
    // The items stand 10 apart and their volumes are 2 wide, so one move reaches exactly one of
    // them. Each counter switches its own exit, which starts inactive.
    return json::array({
        player("player", kFar),
        entity("foodCounter", {component("Text"), component("FoodMission", {{"ObjTrigger", "foodExit"}})}),
        entity("caseCounter", {component("Text"), component("BriefcaseMission", {{"ObjTrigger", "caseExit"}})}),
        target("foodExit", false),
        target("caseExit", false),
        food("food1", {0, 0, 5}),
        food("food2", {10, 0, 5}),
        item("case1", "Briefcase", {20, 0, 5},
             component("BriefcaseCollect", {{"briefcaseSound", "case"},
                                            {"onDie", {call_of("caseCounter", "BriefcaseMission", "SaveCivilian")}}})),
    });
}

// Follows the stages of a take in order: collider off, sound and tally at the use, removal one
// second later, and the exit one frame after the last removal.
TEST(UseToCollect, ALevelOfTwoKindsCompletesEachMissionWhenItsLastItemIsGone) {
    test::TestRun run(two_kind_level(), kGame);
    run.frames(3);
    EXPECT_EQ(text_of(run, "foodCounter"), "0");

    // Holding "Use" while walking in takes the item in the first physics step inside.
    hold_use(run, true);
    move_to(run, "player", {0, 0, 5});
    step_frame(run);
    EXPECT_FALSE(collider_on(run, "food1"));
    EXPECT_EQ(text_of(run, "foodCounter"), "1") << "the tally text changes at the use";
    ASSERT_EQ(sounds(run).size(), 1u);
    EXPECT_EQ(sounds(run)[0]["clip"], "pickup");
    EXPECT_EQ(sounds(run)[0]["position"], json({0.0, 0.0, 5.0}));
    // The item's wait is measured from this frame, so the time is kept before anything else runs.
    const double first_use = run.engine().time().time;

    // The second item is taken while the first is still in its wait, so two removals are pending
    // at once.
    move_to(run, "player", {10, 0, 5});
    step_frame(run);
    EXPECT_EQ(text_of(run, "foodCounter"), "2");
    const double last_use = run.engine().time().time;

    // Both items are still there during their wait; the mission is not complete.
    run_until_before(run, first_use + 1.0);
    EXPECT_NE(run.find("food1"), nullptr);
    EXPECT_FALSE(is_active(run, "foodExit"));

    // The switch comes in the frame after the last item's entity is gone.
    ASSERT_TRUE(run_until(run, [&] { return run.find("food2") == nullptr; }));
    // Each item counts from its own use: taking food2 neither delays nor hastens the removal of
    // food1.
    EXPECT_NEAR(*destroyed_at(run, "food1") - first_use, 1.0, 1e-6);
    EXPECT_NEAR(*destroyed_at(run, "food2") - last_use, 1.0, 1e-6);
    // In the frame where food2 is found gone the exit is still off, so the extra frame below is
    // needed.
    EXPECT_FALSE(is_active(run, "foodExit"));
    run.frame();
    EXPECT_TRUE(is_active(run, "foodExit"));
    EXPECT_FALSE(is_active(run, "caseExit")) << "the briefcase is still there";

    // A test step switches ObjTrigger off: it is on again the next frame.
    run.entity("foodExit").set_active(false);
    run.frame();
    EXPECT_TRUE(is_active(run, "foodExit"));

    // The other kind.
    move_to(run, "player", {20, 0, 5});
    step_frame(run);
    EXPECT_EQ(text_of(run, "caseCounter"), "1");
    // Taking the briefcase leaves the food tally alone; the two counts are separate.
    EXPECT_EQ(text_of(run, "foodCounter"), "2");
    ASSERT_TRUE(run_until(run, [&] { return is_active(run, "caseExit"); }, 200));
    // Two food pickups and one briefcase, each heard once.
    EXPECT_EQ(sounds(run).size(), 3u);
}

// --- Every class ---------------------------------------------------------------

struct CollectCase {
    std::string type;
    // The scene-file name of the clip field differs from class to class and doesn't always follow
    // the class name: MissionCollect uses "ammoSound", PageCollect "PageSound".
    std::string sound_field;
    // Seconds of game time from the take to the removal of the entity.
    double wait;
};

// The order matters, because tests pick entries by index: 0 is AmmoCollect, 4 FoodCollect, 6
// GasCollect and 10 SaveCivilian. Add new classes at the end.
const std::vector<CollectCase> kCollects = {
    {"AmmoCollect", "ammoSound", 0.1},          {"BombDefuse", "bombSound", 0.5},
    {"BriefcaseCollect", "briefcaseSound", 1.0}, {"DocumentCollect", "docuSound", 0.5},
    {"FoodCollect", "foodSound", 1.0},          {"FuseCollect", "fuseSound", 0.1},
    {"GasCollect", "gasSound", 1.0},            {"MissionCollect", "ammoSound", 0.1},
    {"PageCollect", "PageSound", 0.1},          {"TeddyCollect", "teddySound", 0.1},
    {"SaveCivilian", "saveSound", 3.0},
};

// Every class is wired to the same EnemyKillMission counter, whatever it collects, so killCount
// shows how often onDie has fired.
json single_item_level(const CollectCase& c) {
    json extra = json::array();
    // SaveCivilian sets an animator trigger when taken, so its entity gets a small state machine
    // with that trigger.
    if (c.type == "SaveCivilian")
        extra.push_back(component("Animator", {{"states", {{{"name", "Idle"}}, {{"name", "Happy"}}}},
                                               {"parameters", {{"IsHappy", "trigger"}}},
                                               {"transitions", {{{"from", "Idle"}, {"to", "Happy"}, {"trigger", "IsHappy"}}}}}));
    // Tests change this array by position: index 0 is the player and index 4 the item. Keep the
    // order when adding entities.
    return json::array({
        player("player", kFar),
        entity("counter", {component("Text"), component("EnemyKillMission", {{"ObjTrigger", "exit"}})}),
        target("exit", false),
        tagged("enemy", "Flesh"),
        item("item", "Objective", {0, 1, 5},
             component(c.type, {{c.sound_field, "pickup"},
                                {"onDie", {call_of("counter", "EnemyKillMission", "CountingKills")}}}),
             extra),
    });
}

TEST(UseToCollect, EachClassIsTakenOnceAndRemovedAfterItsWait) {
    for (const CollectCase& c : kCollects) {
        SCOPED_TRACE(c.type);
        test::TestRun run(single_item_level(c), kGame);
        run.frames(2);
        hold_use(run, true);
        move_to(run, "player", {0, 1, 5});
        step_frame(run);
        const double used = run.engine().time().time;
        EXPECT_FALSE(collider_on(run, "item"));
        // killCount belongs to the class, not to an entity. It must start from 0 in every run, or
        // the second class in the loop would read 2 here.
        EXPECT_EQ(class_wide("EnemyKillMission.killCount"), 1);

        // Held inside for the whole wait: still one take, one sound.
        run_until_before(run, used + c.wait);
        EXPECT_NE(run.find("item"), nullptr) << "still visible during the wait";
        // Only a few frames are allowed here, since the wait is almost over. An item that is
        // removed late fails the test.
        ASSERT_TRUE(run_until(run, [&] { return run.find("item") == nullptr; }, 3));
        EXPECT_NEAR(*destroyed_at(run, "item") - used, c.wait, 1e-6);
        EXPECT_EQ(class_wide("EnemyKillMission.killCount"), 1) << "onDie fired once";
        const auto s = sounds(run);
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(s[0]["clip"], "pickup");
        EXPECT_EQ(s[0]["kind"], "at_point");
        EXPECT_EQ(s[0]["position"], json({0.0, 1.0, 5.0}));
        // Volume, place and kind are the same for all classes; only the field that names the clip
        // differs.
        EXPECT_DOUBLE_EQ(s[0]["volume"].get<double>(), 1.0);
    }
}

// Taking is decided while the player is inside, not only on entry: after 120 frames of standing
// there, pressing "Use" still works.
TEST(UseToCollect, StandingInsideWithoutUseDoesNothingUntilUseIsHeld) {
    test::TestRun run(single_item_level(kCollects[4]), kGame);
    move_to(run, "player", {0, 1, 5});
    run.frames(120);
    EXPECT_TRUE(collider_on(run, "item"));
    EXPECT_TRUE(sounds(run).empty());
    EXPECT_EQ(class_wide("EnemyKillMission.killCount"), 0);

    hold_use(run, true);
    step_frame(run);
    EXPECT_FALSE(collider_on(run, "item"));
    EXPECT_EQ(class_wide("EnemyKillMission.killCount"), 1);
}

// The button belongs to the input as a whole, not to an entity. It is held while something else
// stands in the item, so only the tag of the collider can prevent the take.
TEST(UseToCollect, OnlyAColliderTaggedPlayerTakesTheItem) {
    struct Intruder {
        std::string what;
        json entity;
    };
    // The first intruder has a different tag, the second has "player" in lower case. Tags are
    // compared exactly, so neither counts as "Player".
    const std::vector<Intruder> intruders = {
        {"an enemy's body", entity("intruder",
                                   {component("Rigidbody", {{"isKinematic", true}}),
                                    component("BoxCollider", {{"size", {1, 1, 1}}})},
                                   {{"tag", "Flesh"}, {"position", {0, 1, 5}}})},
        {"a walker tagged in the wrong case", player("intruder", {0, 1, 5}, "player")},
    };
    for (const Intruder& c : intruders) {
        SCOPED_TRACE(c.what);
        json level = single_item_level(kCollects[0]);
        level.push_back(c.entity);
        test::TestRun run(level, kGame);
        hold_use(run, true);  // the player holds "Use", far away
        run.frames(120);
        EXPECT_TRUE(collider_on(run, "item"));
        EXPECT_TRUE(sounds(run).empty());
        // AmmoCollect waits only 0.1 s, so after 120 frames an item taken by mistake would already
        // be gone.
        EXPECT_NE(run.find("item"), nullptr);
    }
}

TEST(UseToCollect, APlayerWithTwoCollidersInsideTakesTheItemOnce) {
    json level = single_item_level(kCollects[6]);  // GasCollect
    // The child has its own body and the tag "Player", so two matching colliders are inside the
    // volume in the same physics step. The first has to close the item for the second.
    level[0]["children"] = json::array({entity("hitbox",
                                               {component("Rigidbody", {{"isKinematic", true}}),
                                                component("BoxCollider", {{"size", {0.5, 0.5, 0.5}}})},
                                               {{"tag", "Player"}})});
    test::TestRun run(level, kGame);
    run.frames(2);
    hold_use(run, true);
    move_to(run, "player", {0, 1, 5});
    step_frame(run);
    EXPECT_FALSE(collider_on(run, "item"));
    // A second take in that step would show up as a count of 2 and a second sound.
    EXPECT_EQ(class_wide("EnemyKillMission.killCount"), 1);
    EXPECT_EQ(sounds(run).size(), 1u);
}

TEST(UseToCollect, TimeScaleZeroStopsTakingAndHoldsTheRemoval) {
    test::TestRun run(single_item_level(kCollects[4]), kGame);  // FoodCollect, 1 s
    run.frames(2);
    // Time stops before the player moves in, so no physics step can see the player and the button
    // together.
    run.engine().set_time_scale(0.0);
    hold_use(run, true);
    move_to(run, "player", {0, 1, 5});
    // Plain frames are used because step_frame waits for a physics step, and none comes at time
    // scale 0.
    run.frames(300);
    EXPECT_TRUE(collider_on(run, "item")) << "no physics step, no take";

    run.engine().set_time_scale(1.0);
    step_frame(run);
    ASSERT_FALSE(collider_on(run, "item"));
    const double used = run.engine().time().time;
    run.frames(10);
    run.engine().set_time_scale(0.0);
    // The wait has begun and is then frozen for far more frames than it would need. It must not
    // run on while game time stands still.
    run.frames(600);
    EXPECT_NE(run.find("item"), nullptr) << "a taken item stays while the game is frozen";
    run.engine().set_time_scale(1.0);
    ASSERT_TRUE(run_until(run, [&] { return run.find("item") == nullptr; }, 100));
    // Both times are game time, so the frozen frames don't count and the difference is still
    // exactly the wait of 1 s.
    EXPECT_NEAR(*destroyed_at(run, "item") - used, 1.0, 1e-6);
}

TEST(SaveCivilian, ThanksWithTheAnimatorOfItsOwnEntityAndVanishesThreeSecondsLater) {
    json level = single_item_level(kCollects[10]);
    // An animator named in the editor is replaced by the civilian's own.
    level.push_back(entity("other", {component("Animator", {{"states", {{{"name", "Idle"}}}},
                                                            {"parameters", {{"IsHappy", "trigger"}}}})}));
    // Index 4 is the item, and its component 2 is SaveCivilian, after the collider and the
    // animator. The other animator has the same parameter, so triggering it by mistake would give
    // an event for "other", not an error.
    level[4]["components"][2]["animator"] = "other";
    test::TestRun run(level, kGame);
    run.frames(2);
    hold_use(run, true);
    move_to(run, "player", {0, 1, 5});
    step_frame(run);
    const double used = run.engine().time().time;

    const auto params = run.trace().events("animator");
    // Exactly one event means that the other animator was not triggered as well.
    ASSERT_EQ(params.size(), 1u);
    EXPECT_EQ(params[0]["entity"], "item");
    EXPECT_EQ(params[0]["parameter"], "IsHappy");
    ASSERT_EQ(sounds(run).size(), 1u);
    ASSERT_TRUE(run_until(run, [&] { return run.find("item") == nullptr; }, 400));
    EXPECT_NEAR(*destroyed_at(run, "item") - used, 3.0, 1e-6);
}

// --- Scene-file errors -----------------------------------------------------------

TEST(UseToCollect, BadFieldsInASceneFileAreLoadErrorsNamingFileAndPath) {
    struct BadField {
        json fields;
        std::string path;
        std::string message;
    };
    // The cases are a number in place of a clip name, an unknown clip, a method FoodMission does
    // not offer, and an unknown field. For the last, the path ends at the component, as there is
    // no valid field to point to.
    const std::vector<BadField> cases = {
        {{{"foodSound", 3}}, "/entities/1/components/1/foodSound", "foodSound"},
        {{{"foodSound", "nosuch"}}, "/entities/1/components/1/foodSound", "nosuch"},
        {{{"onDie", {call_of("counter", "FoodMission", "GetDocu")}}}, "/entities/1/components/1/onDie", "GetDocu"},
        {{{"waitForAnim", 1}}, "/entities/1/components/1", "waitForAnim"},
    };
    for (const BadField& c : cases) {
        SCOPED_TRACE(c.fields.dump());
        // The counter is entity 0 and the item entity 1, with its collider as component 0. The
        // expected paths therefore start with /entities/1/components/1.
        const auto errors = test::load_errors(
            kGame, {{"main", test::scene_of(json::array({
                                 entity("counter", {component("Text"), component("FoodMission")}),
                                 item("food", "Food", {0, 0, 0}, component("FoodCollect", c.fields)),
                             }))}});
        // One mistake must give exactly one message. The check has to stop the test on failure,
        // because the lines below read errors[0]; the message itself guards against an empty list.
        ASSERT_EQ(errors.size(), 1u) << (errors.empty() ? "" : errors[0]);
        EXPECT_NE(errors[0].find("scenes/main.json"), std::string::npos) << errors[0];
        EXPECT_NE(errors[0].find(c.path), std::string::npos) << errors[0];
        EXPECT_NE(errors[0].find(c.message), std::string::npos) << errors[0];
    }
}

}  // namespace
}  // namespace gs
