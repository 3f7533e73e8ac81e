// Objective items, keys and the end door, used through the framework's use
// action: the flags and their exact names, the key list, the door's order of
// preference and messages, marks and arrows released at a pickup.

#include "missions/mission_test_helpers.h"
#include "missions/objective_items.h"
#include "platform/fps/player.h"
#include "platform/fps/pool.h"
#include "platform/media/materials.h"
#include "platform/physics/physics.h"
#include "support/fps_scene.h"

#include <gtest/gtest.h>

namespace gs {
namespace {

using nlohmann::json;
using test::component;
using test::entity;

// Finds the controller by the entity id "player" on every call and returns a reference, so tests
// use it both to read flags and to set fields such as useReach during a run.
PlayerController& pc(test::TestRun& run) { return run.component<PlayerController>("player"); }

// Looks straight ahead and presses "Use" for one frame.
void use_ahead(test::TestRun& run) {
    // The button is down for one frame and up for the next, so a following call counts as a new
    // press. The loop over three keys depends on this.
    run.engine().input().set_button("Use", true);
    run.frame();
    run.engine().input().set_button("Use", false);
    run.frame();
}

// ObjectiveItem and KeyPickup both read itemName and pickupSound, so one builder serves both. It
// names the clip "pick", which is why levels with such an item are run with game().
json item(const std::string& id, const std::string& type, const std::string& name, double z = 2.0) {
    return test::box_ahead(id, z, "Usable", json::array({component(type, {{"itemName", name}, {"pickupSound", "pick"}})}));
}

json game() { return {{"clips", json::array({"pick", "key_turn"})}}; }

// The name decides only which flag is set. An item with an unknown name is still removed and still
// plays its sound, so the checks on the entity and the sound are the same for every case.
TEST(ObjectiveItem, SetsTheFlagOfItsExactNameAndGoesWithItsSound) {
    struct Case {
        const char* name;
        bool hammer, battery, key;
    };
    // "Hammer" and "crowbar" expect no flag at all: the comparison is case-sensitive, and an
    // unknown name is ignored without an error.
    const Case cases[] = {
        {"hammer", true, false, false},
        {"battery", false, true, false},
        {"key", false, false, true},
        {"Hammer", false, false, false},
        {"crowbar", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own run, so a flag set by an earlier name can't carry over into the
        // next one.
        test::TestRun run(test::player_level({}, json::array({item("it", "ObjectiveItem", c.name)})), game());
        run.frames(2);
        use_ahead(run);
        EXPECT_EQ(run.find("it"), nullptr);
        EXPECT_EQ(pc(run).hasHammer, c.hammer);
        EXPECT_EQ(pc(run).hasBattery, c.battery);
        EXPECT_EQ(pc(run).hasKey, c.key);
        const auto sounds = run.trace().events("sound");
        ASSERT_EQ(sounds.size(), 1u);
        EXPECT_EQ(sounds[0]["clip"], "pick");
        EXPECT_EQ(sounds[0]["volume"], 0.75);
        EXPECT_EQ(sounds[0]["spatial_blend"], 1.0);
        EXPECT_EQ(sounds[0]["min_distance"], 1.0);
        EXPECT_EQ(sounds[0]["max_distance"], 500.0);
        // The item sat at z = 2.0, so the sound must come from there. The trace keeps the event
        // although the item's entity no longer exists.
        EXPECT_NEAR(sounds[0]["position"][2].get<double>(), 2.0, 1e-9);
    }
}

TEST(ObjectiveItem, NeverBlocksThePlayer) {
    // A solid item in the way: the player walks through it.
    json in_the_way = test::box_ahead("it", 2.0, "Usable", json::array({component("ObjectiveItem", {{"itemName", "key"}})}), 1.0);
    // Lowers the box from view height to y = 0.5, where it stands in the player's path.
    in_the_way["position"] = {0, 0.5, 2.0};
    test::TestRun run(test::player_level({}, json::array({in_the_way})));
    run.frames(2);
    run.engine().input().set_axis("Vertical", 1.0);
    run.until_time(2.0);
    // The item is centred at z = 2.0, so a player stopped by it could not get past 4.0. "Use" is
    // never pressed, so the way is not cleared by a pickup.
    EXPECT_GT(run.entity("player").position().z, 4.0);
}

// The keys stand behind one another at z = 2.0, 2.6 and 3.2. Each use takes the nearest one left,
// which clears the line to the next.
TEST(KeyPickup, KeysOfOneNameMakeOneEntry) {
    test::TestRun run(test::player_level({}, json::array({item("k1", "KeyPickup", "cellar"), item("k2", "KeyPickup", "cellar", 2.6),
                                                          item("k3", "KeyPickup", "Cellar", 3.2)})),
                      game());
    // The third key is 3.2 ahead, so the reach is raised to 4 before the first use.
    pc(run).useReach = 4.f;
    run.frames(2);
    for (int i = 0; i < 3; ++i) use_ahead(run);
    // The second "cellar" adds nothing, while "Cellar" differs in case and gets its own entry.
    // Entries stand in the order of pickup.
    EXPECT_EQ(pc(run).keys, (std::vector<std::string>{"cellar", "Cellar"}));
    EXPECT_EQ(run.find("k1"), nullptr);
    EXPECT_EQ(run.find("k2"), nullptr);
    // A duplicate key is still consumed with its sound: three pickups give three sounds but only
    // two entries.
    EXPECT_EQ(run.trace().events("sound").size(), 3u);
}

// An arrow as it is while stuck in something: kinematic, with a trigger collider and no "Usable"
// tag given. The pickup test expects all of this to be changed by the release. As a child of the
// item, its position is relative to it.
json arrow(const std::string& id, double x, bool active) {
    return entity(id,
                  json::array({component("Rigidbody", {{"isKinematic", true}}),
                               component("BoxCollider", {{"size", {0.1, 0.1, 0.5}}, {"isTrigger", true}}), component("Arrow")}),
                  {{"position", {x, 0, 0}}, {"active", active}});
}

TEST(ObjectiveItem, HandsBackMarksAndDropsArrowsAtThePickup) {
    json it = item("it", "ObjectiveItem", "hammer", 2.0);
    // One arrow is active and the other is not, because the release has to reach inactive children
    // as well.
    it["children"] = json::array({arrow("arrow1", 0.6, true), arrow("arrow2", -0.6, false)});
    json pool = entity("pool", json::array({component("ObjectPool", {{"markTemplate", "hole"}, {"markCount", 1}})}));
    // In the template the ImpactMark sits on the child "decal", not on the root. That is why the
    // test follows holder_entity(), the entity that is moved between pool and item.
    json scene = {{"entities", test::player_level({}, json::array({it, pool}))},
                  {"templates", {{"hole", {{"children", json::array({entity("decal", json::array({component("ImpactMark")}))})}}}}}};
    test::TestRun run(test::kScenes, {{"main", scene}}, game());
    run.frames(2);
    // The point lies 0.25 in front of the item's centre at z = 2.0, and the normal points back
    // towards the player.
    ImpactMark* mark = find_pool(run.world())->place_mark(run.entity("it"), {0, test::kViewHeight, 1.75}, {0, 0, -1});
    ASSERT_NE(mark, nullptr);
    // This pointer is used again after the pickup. That works only because the holder leaves the
    // item before the item is destroyed.
    Entity* holder = mark->holder_entity();
    EXPECT_EQ(holder->parent(), &run.entity("it"));
    use_ahead(run);
    EXPECT_EQ(run.find("it"), nullptr);
    EXPECT_EQ(holder->parent(), &run.entity("pool")) << "the mark survives the item, back in the pool";
    EXPECT_FALSE(holder->active_self());
    // Both arrows must end up loose in the scene: no parent, usable, falling, and with a solid,
    // non-kinematic body. The inactive one gets the same state.
    for (const char* id : {"arrow1", "arrow2"}) {
        SCOPED_TRACE(id);
        Entity& a = run.entity(id);
        EXPECT_EQ(a.parent(), nullptr);
        EXPECT_TRUE(a.compare_tag("Usable"));
        EXPECT_TRUE(a.get_component<Arrow>()->falling);
        EXPECT_FALSE(a.get_component<Rigidbody>()->isKinematic);
        EXPECT_FALSE(a.get_component<BoxCollider>()->isTrigger);
    }
    const double y = run.entity("arrow1").position().y;
    run.frames(20);
    EXPECT_LT(run.entity("arrow1").position().y, y - 0.1) << "it falls";
    // The arrow hangs to the side and has fallen, so it is no longer straight ahead. Calling
    // use_entity directly avoids having to aim at it.
    EXPECT_TRUE(pc(run).use_entity(run.entity("arrow1")));
    run.frame();
    EXPECT_EQ(run.find("arrow1"), nullptr) << "and can be picked up";
}

// The end door straight ahead with its boards, lamps, batteries, texts and
// trigger volume; the player holds the given items.
struct DoorRun {
    // The level is built before the run member exists, so level() has to be static. The flags
    // become fields of the player's controller in the scene, so the items are held from the start.
    explicit DoorRun(json flags) : run(level(std::move(flags)), game()) { run.frames(2); }
    static json level(json flags) {
        test::PlayerLevel p;
        p.controller = std::move(flags);
        json door = test::box_ahead("door", 2.0, "Usable",
                                    json::array({component("BoxCollider", {{"size", {4, 4, 6}}, {"isTrigger", true}}),
                                                 component("AudioSource"),
                                                 component("EndDoor", {{"player", "player"},
                                                                       {"board1", "board1"},
                                                                       {"board2", "board2"},
                                                                       {"sphere1", "lamp1"},
                                                                       {"sphere2", "lamp2"},
                                                                       {"lightButtonGreen", {{"name", "green"}}},
                                                                       {"batteries", "batteries"},
                                                                       {"keyUse", "key_turn"},
                                                                       {"EndLevel", "end"},
                                                                       {"text1", "text1"},
                                                                       {"text2", "text2"}})}),
                                    1.0);
        // The trigger box is 6 deep, so with its centre at z = 5 it reaches from z = 2 to z = 8.
        door["position"] = {0, test::kViewHeight, 5.0};
        // The boards start without a Rigidbody, and the batteries, the end and both texts start
        // inactive. Each change that state() or a test looks for can therefore only come from the
        // door.
        json parts = json::array({door, entity("board1", json::array(), {{"position", {0, 3, 10}}}),
                                  entity("board2", json::array(), {{"position", {0, 4, 10}}}),
                                  entity("lamp1", json::array({component("MeshRenderer")})),
                                  entity("lamp2", json::array({component("MeshRenderer")})),
                                  entity("batteries", json::array(), {{"active", false}}),
                                  entity("end", json::array(), {{"active", false}}),
                                  entity("text1", json::array(), {{"active", false}}),
                                  entity("text2", json::array(), {{"active", false}})});
        return test::player_level(p, parts);
    }
    // Goes straight to use_entity, without the button or the view direction. The result is not
    // checked, since using the door with nothing in hand is a valid case.
    void use() {
        run.component<PlayerController>("player").use_entity(run.entity("door"));
        run.frame();
    }
    // Lists the door's progress in a fixed order, not in the order of the uses. Each word but
    // "open" ends with a space, so the expected strings need it too: after the hammer alone the
    // result is "boards ".
    std::string state() {
        std::string s;
        // The word appears only when both boards have gained a Rigidbody.
        s += run.entity("board1").get_component<Rigidbody>() && run.entity("board2").get_component<Rigidbody>() ? "boards " : "";
        auto* lamp = run.entity("lamp1").get_component<MeshRenderer>()->shared_material();
        // A renderer can be without a material, so the pointer is tested before its name is read.
        s += lamp && lamp->name() == "green" ? "green " : "";
        s += run.entity("batteries").active_self() ? "batteries " : "";
        s += run.component<EndDoor>("door").key_used() ? "key " : "";
        s += run.entity("end").active_self() ? "open" : "";
        return s;
    }
    test::TestRun run;
};

// With all three items in hand the order is hammer, battery, key, and the end opens once all three
// are used.
TEST(EndDoor, OneCarriedItemPerUseInTheOrderOfPreference) {
    DoorRun all(json{{"hasHammer", true}, {"hasBattery", true}, {"hasKey", true}});
    all.use();
    EXPECT_EQ(all.state(), "boards ");
    all.use();
    EXPECT_EQ(all.state(), "boards green batteries ");
    // The hammer and the battery make no sound at the door; only the key does.
    EXPECT_EQ(all.run.trace().events("sound").size(), 0u);
    all.use();
    EXPECT_EQ(all.state(), "boards green batteries key open");
    EXPECT_EQ(all.run.trace().events("sound").size(), 1u);
    EXPECT_EQ(all.run.trace().events("sound")[0]["clip"], "key_turn");
    all.use();  // nothing new
    EXPECT_EQ(all.state(), "boards green batteries key open");
    EXPECT_EQ(all.run.trace().events("sound").size(), 1u);
    // The boards fall.
    all.run.frames(30);
    // The board started at y = 3, so it has dropped by more than 0.5.
    EXPECT_LT(all.run.entity("board1").position().y, 2.5);

    // The order only chooses among items in hand. A player with just the key can use it first, but
    // the door stays shut.
    DoorRun key_first(json{{"hasKey", true}});
    key_first.use();
    EXPECT_EQ(key_first.state(), "key ");
    key_first.run.component<PlayerController>("player").hasHammer = true;  // found later
    key_first.use();
    // The boards come first in the string although the key was used first. "open" is missing
    // because the battery has not been placed.
    EXPECT_EQ(key_first.state(), "boards key ");

    DoorRun nothing(json::object());
    nothing.use();
    EXPECT_EQ(nothing.state(), "");
}

// text1 is for empty hands and text2 for a player with something. A hammer that has already been
// used still counts as carried.
TEST(EndDoor, WalkingInShowsTheMessageForWhatThePlayerCarries) {
    struct Case {
        const char* name;
        json flags;
        bool used_first;
        const char* shown;
    };
    const Case cases[] = {
        {"nothing", json::object(), false, "text1"},
        {"the key", json{{"hasKey", true}}, false, "text2"},
        {"the hammer, already used", json{{"hasHammer", true}}, true, "text2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DoorRun d(c.flags);
        if (c.used_first) d.use();
        d.run.engine().input().set_axis("Vertical", 1.0);
        d.run.until_time(1.0);  // into the door's volume (from z = 2)
        // The conversion to std::string makes this compare the text; two char pointers would be
        // compared by address.
        EXPECT_EQ(d.run.entity("text1").active_self(), std::string(c.shown) == "text1");
        EXPECT_EQ(d.run.entity("text2").active_self(), std::string(c.shown) == "text2");
        d.run.engine().input().set_axis("Vertical", -1.0);
        // The way back lasts longer than the way in, so the player is sure to leave the volume,
        // and both texts must then be off.
        d.run.until_time(3.0);
        EXPECT_FALSE(d.run.entity("text1").active_self());
        EXPECT_FALSE(d.run.entity("text2").active_self());
    }
}

}  // namespace
}  // namespace gs
