// The shooter framework, player side: walking, health and death with the fade
// calls, the use action, weapons with impact marks and recoil, slow motion,
// the key list, arrows and the pool, scene-file checks and the script steps.

#include "platform/core/behaviour.h"
#include "platform/engine/engine.h"
#include "platform/fps/camera.h"
#include "platform/fps/look.h"
#include "platform/fps/player.h"
#include "platform/fps/pool.h"
#include "platform/fps/weapons.h"
#include "platform/media/ui.h"
#include "platform/physics/physics.h"
#include "platform/core/registry.h"
#include "runner/script.h"
#include "support/scene_json.h"
#include "support/test_game.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gs {
namespace {

using nlohmann::json;
using test::component;
using test::entity;

// Stands in for the game's fade behaviour: records the framework's calls.
class FadeProbe : public Behaviour {
public:
    // fade_overlay() leaves this and fadeImage out. They are filled in by the framework, and the
    // fade test checks that both point at the overlay's own parts.
    EntityRef LevelLoadFadeobj;
    Ref<Image> fadeImage;
    // One entry per call, such as "in 1.5 a1": direction, length and the first digit of the
    // colour's alpha.
    std::vector<std::string> calls;
    static void describe(TypeBuilder<FadeProbe>& t) {
        t.field("LevelLoadFadeobj", &FadeProbe::LevelLoadFadeobj);
        t.field("fadeImage", &FadeProbe::fadeImage);
        // Registered under the name the framework calls; the three arguments arrive in the order
        // of the method's parameters.
        t.call("FadeAndLoadLevel", &FadeProbe::FadeAndLoadLevel);
    }
    void FadeAndLoadLevel(Color c, float length, bool fade_in) {
        // std::to_string gives six decimals, so 1.2 becomes "1.200000" and is cut to "1.2".
        // Comparing the short text avoids float rounding.
        calls.push_back((fade_in ? "in " : "out ") + std::to_string(length).substr(0, 3) + " a" + std::to_string(c.a).substr(0, 1));
        // Started under a name so that a test can ask routine_running("wait") and see that the
        // overlay was able to run routines when it was called.
        start_routine(Wait(), "wait");
    }
    // Longer than the runs in these tests, the longest of which goes to 20 s, so the routine is
    // still waiting whenever a test looks.
    Routine Wait() { co_await seconds(100); }
};
GS_REGISTER_COMPONENT(FadeProbe)

// A usable item: counts PickUpItem calls with the user's label.
class PickProbe : public Behaviour {
public:
    std::vector<std::string> users;
    int plain = 0;
    // The form with an argument is registered with call(), while PlainPickProbe registers the same
    // name with op(). The use action has to reach both.
    static void describe(TypeBuilder<PickProbe>& t) { t.call("PickUpItem", &PickProbe::PickUpItem); }
    // Records "?" when the reference resolves to nothing, so a lost user fails the comparison
    // instead of crashing the test.
    void PickUpItem(EntityRef user) { users.push_back(user.get() ? user.get()->label() : "?"); }
};
GS_REGISTER_COMPONENT(PickProbe)

// The no-argument form.
class PlainPickProbe : public Behaviour {
public:
    int count = 0;
    static void describe(TypeBuilder<PlainPickProbe>& t) { t.op("PickUpItem", &PlainPickProbe::PickUpItem); }
    void PickUpItem() { ++count; }
};
GS_REGISTER_COMPONENT(PlainPickProbe)

// A breakable-like target with a plain ApplyDamage.
class DamageProbe : public Behaviour {
public:
    // Sum of the damage received, so two hits where one is expected would show as a doubled value.
    float taken = 0.f;
    static void describe(TypeBuilder<DamageProbe>& t) { t.op("ApplyDamage", &DamageProbe::ApplyDamage); }
    void ApplyDamage(float d) { taken += d; }
};
GS_REGISTER_COMPONENT(DamageProbe)

json floor_box() {
    // The box is 1 m thick and centred at -0.5, which puts the walking surface at y = 0. It
    // reaches 50 m from the centre each way, and the falling test relies on that edge.
    return entity("floor", json::array({component("BoxCollider", {{"size", {100, 1, 100}}})}), {{"position", {0, -0.5, 0}}});
}

// Builds the player with its view and gun. Tests edit the result by position: component 0 is the
// walker, 1 the controller, child 0 the view and child 1 the gun. Keep that order when adding to
// it.
json player(json controller = json::object(), json extra_components = json::array()) {
    json comps = json::array({component("CharacterController", {{"radius", 0.4}, {"height", 1.8}}),
                              component("PlayerController", controller), component("PlayerInput"),
                              component("PlayerWeapons", {{"currentWeapon", "gun"}})});
    // Extras go behind the four standard components so that the positions used by other tests do
    // not shift.
    for (const auto& c : extra_components) comps.push_back(c);
    // Half the height of 1.8 is 0.9, so the body starts 0.05 above the floor and needs a moment to
    // settle.
    json p = entity("player", comps, {{"tag", "Player"}, {"position", {0, 0.95, 0}}});
    // The view sits 0.7 above the body, at 0.95 + 0.7 = 1.65. Targets in the tests below are
    // placed at that height to lie straight ahead.
    p["children"] = json::array(
        {entity("view",
                json::array({component("Camera", {{"main", true}}), component("CameraControl", {{"playerObj", "player"}}),
                             component("PlayerLook")}),
                {{"position", {0, 0.7, 0}}}),
         entity("gun", json::array({component("Weapon", {{"fireRate", 0.25}, {"recoil", 2}})}))});
    return p;
}

json fade_overlay() {
    return entity("fade", json::array({component("Image", {{"color", {0, 0, 0, 1}}}), component("FadeProbe")}));
}

// The entity order is floor 0, player 1, fade 2, then whatever the caller adds from 3 on. Edits
// such as l[1] and the error paths in SceneFileChecks depend on it.
json level(json controller = json::object(), json more = json::array()) {
    // Callers that pass {} hand over a null JSON value, which this assignment turns into an
    // object. The overlay is always set, whatever the caller passed.
    controller["fadeOverlay"] = "fade";
    json all = json::array({floor_box(), player(controller), fade_overlay()});
    for (const auto& e : more) all.push_back(e);
    return all;
}

PlayerController& pc(test::TestRun& run) { return run.component<PlayerController>("player"); }

TEST(Framework, WalksAlongItsFacingOnTheGroundAndStopsAtWalls) {
    test::TestRun run(level({}, json::array({entity("wall", json::array({component("BoxCollider", {{"size", {10, 4, 1}}})}),
                                                    {{"position", {0, 2, 5}}})})));
    // Half a second for the body to come to rest, so that the height compared below does not
    // include the initial drop.
    run.frames(30);
    EXPECT_TRUE(run.component<CharacterController>("player").isGrounded());
    const Vec3 start = run.entity("player").position();
    run.engine().input().set_axis("Vertical", 1.0);
    // until_time takes an absolute game time, hence the current time is added to get a duration.
    run.until_time(0.5 + run.engine().time().time);
    const Vec3 moved = run.entity("player").position() - start;
    EXPECT_NEAR(moved.z, 2.0, 0.15);  // 4 m/s for half a second
    EXPECT_NEAR(moved.x, 0.0, 1e-6);
    EXPECT_NEAR(moved.y, 0.0, 0.05);
    // Three more seconds at 4 m/s would be 12 m, well past the wall, so only the collision can
    // keep the player below the limit.
    run.until_time(3.0 + run.engine().time().time);
    EXPECT_LT(run.entity("player").position().z, 4.5 - 0.4 + 0.05) << "the wall's near face is at z = 4.5";
    // A diagonal is no faster than straight.
    run.engine().input().set_axis("Horizontal", 1.0);
    // Only the sideways axis is left, so the check below measures strafing alone: 4 m/s for half a
    // second is 2 m.
    run.engine().input().set_axis("Vertical", 0.0);
    const Vec3 side = run.entity("player").position();
    run.until_time(0.5 + run.engine().time().time);
    EXPECT_NEAR(run.entity("player").position().x - side.x, 2.0, 0.15) << "strafing right";
}

// A look control that turns only the view (the eased one does) still steers the walk:
// the walk follows the view's facing, flattened to the ground.
TEST(Framework, WalksWhereTheViewLooksWhenOnlyTheViewTurns) {
    json l = level();
    json& view = l[1]["children"][0];
    view["components"].erase(2);  // no PlayerLook: nothing turns the body
    view["rotation"] = {30, 90, 0};  // looking down a little, turned to +x
    test::TestRun run(l);
    run.frames(30);
    const Vec3 start = run.entity("player").position();
    run.engine().input().set_axis("Vertical", 1.0);
    run.until_time(0.5 + run.engine().time().time);
    const Vec3 moved = run.entity("player").position() - start;
    // The tolerance is tight enough to notice a missing flattening: with the 30 degree pitch left
    // in, the walk would cover 2 x cos 30 = 1.73 m.
    EXPECT_NEAR(moved.x, 2.0, 0.15) << "forward is the view's, flattened: full speed along +x";
    EXPECT_NEAR(moved.z, 0.0, 1e-6);
}

TEST(Framework, FallsUnderGravityUntilItLands) {
    json l = level();
    // Raised well above the floor, so that the first frame is certainly spent in the air.
    l[1]["position"] = {0, 5, 0};
    test::TestRun run(l);
    run.frame();
    EXPECT_FALSE(run.component<CharacterController>("player").isGrounded());
    run.until_time(2.0);
    EXPECT_TRUE(run.component<CharacterController>("player").isGrounded());
    // The centre of a standing body is half its height above the floor, 1.8 / 2 = 0.9.
    EXPECT_NEAR(run.entity("player").position().y, 0.9, 0.1);
}

// Walking off the edge of the floor: the player falls, and dies (with the
// fade-out that brings the restart menu) once below fallLimit, instead of
// falling for ever.
TEST(Framework, FallingOutOfTheLevelKillsThePlayer) {
    test::TestRun run(level({{"fallLimit", -10}}));
    run.frames(5);
    run.engine().input().set_axis("Vertical", 1.0);
    run.until_time(12.0);  // 4 m/s: over the edge at z = 50 after about 12 s
    // Twelve seconds at 4 m/s is at most 48 m, still on the floor, so walking alone has not killed
    // the player.
    EXPECT_FALSE(pc(run).is_dead());
    run.until_time(20.0);
    EXPECT_TRUE(pc(run).is_dead());
    // The player stays below the limit for many frames after dying, and the death must still be
    // reported once.
    EXPECT_EQ(run.trace().events("player_death").size(), 1u);
    EXPECT_EQ(run.component<FadeProbe>("fade").calls.back(), "out 1.2 a1");
    const double y = run.entity("player").position().y;
    EXPECT_LT(y, -10.0);
    EXPECT_GT(y, -12.0) << "a dead player stops where it died";
}

TEST(Framework, FadesInBeforeTheFirstFrameAndOutAtDeathAndRestart) {
    test::TestRun run(level());
    run.frame();
    auto& fade = run.component<FadeProbe>("fade");
    EXPECT_EQ(fade.LevelLoadFadeobj.get(), &run.entity("fade"));
    EXPECT_EQ(fade.fadeImage.get(), run.entity("fade").get_component<Image>());
    // The fade-in was requested by the end of the first frame, with no call from the test.
    EXPECT_EQ(fade.calls, (std::vector<std::string>{"in 1.5 a1"}));
    EXPECT_TRUE(fade.routine_running("wait"));

    // The first 60 must leave the player alive and the second must kill, so this depends on the
    // default hit points being above 60 and no more than 120.
    pc(run).ApplyDamage(60.f);
    EXPECT_FALSE(pc(run).is_dead());
    pc(run).ApplyDamage(60.f);
    EXPECT_TRUE(pc(run).is_dead());
    pc(run).ApplyDamage(60.f);  // the dead take no more damage
    pc(run).Die();
    EXPECT_EQ(run.trace().events("player_death").size(), 1u);
    // The third hit was refused altogether: it leaves no damage event, just as the extra Die()
    // leaves no second death.
    EXPECT_EQ(run.trace().events("player_damage").size(), 2u);
    EXPECT_EQ(fade.calls, (std::vector<std::string>{"in 1.5 a1", "out 1.2 a1"}));

    // Restarting is tried from a pause. The scale has to return to 1, or the fade would stand
    // still along with game time.
    run.engine().set_time_scale(0.0);
    const auto routines_before = run.trace().events("player_death").size();
    pc(run).RestartMap();
    EXPECT_EQ(run.engine().time_scale(), 1.0);
    EXPECT_EQ(fade.calls.back(), "out 1.2 a1");
    // Three in all: the opening fade-in, the fade-out at death and the fade-out of the restart.
    // The restart is not counted as another death.
    EXPECT_EQ(fade.calls.size(), 3u);
    EXPECT_EQ(run.trace().events("player_death").size(), routines_before);
}

TEST(Framework, UseActionCallsPickUpItemUpTheTreeWithinReach) {
    // Items straight ahead of the view (at the view's height, 0.7 above the body).
    auto item = [](const std::string& id, double z, const std::string& tag) {
        // The parent takes the plain form and the child the form with a user, so one use shows
        // whether the call climbs the tree and whether both signatures work.
        json parent = entity(id + "_parent", json::array({component("PlainPickProbe")}), {{"position", {0, 1.65, z}}});
        parent["children"] = json::array({entity(id, json::array({component("BoxCollider", {{"size", {0.5, 0.5, 0.5}}}),
                                                                  component("PickProbe")}),
                                                 {{"tag", tag}})});
        return parent;
    };
    struct Case {
        const char* name;
        double z;
        const char* tag;
        bool taken;
    };
    // The boxes are 0.5 deep, so their near faces are at z = 1.75 and 2.95 and the default reach
    // must lie between the two. The third case differs from the first in its tag alone.
    const Case cases[] = {
        {"within reach", 2.0, "Usable", true},
        {"beyond reach", 3.2, "Usable", false},
        {"not usable", 2.0, "Untagged", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestRun run(level({}, json::array({item("item", c.z, c.tag)})));
        run.frames(2);
        run.engine().input().set_button("Use", true);
        run.frames(5);  // held: one press edge
        auto& probe = run.component<PickProbe>("item");
        auto& plain = run.component<PlainPickProbe>("item_parent");
        // The user passed along is the player entity, and a single entry shows that holding the
        // button for five frames counted as one press.
        EXPECT_EQ(probe.users, c.taken ? std::vector<std::string>{"player"} : std::vector<std::string>{});
        EXPECT_EQ(plain.count, c.taken ? 1 : 0);
    }
}

TEST(Framework, UseRayPassesLayerTwoAndTriggerVolumes) {
    // In front of a usable item: a solid box on layer 2 ("ignore rays"), a
    // trigger volume, or a plain solid box (which takes the ray).
    struct Case {
        const char* name;
        json blocker;
        bool taken;
    };
    // The blocker spans z = 0.9 to 1.1, between the view and the item's near face at 1.75.
    auto blocker = [](json collider, int layer) {
        return entity("blocker", json::array({std::move(collider)}), {{"position", {0, 1.65, 1.0}}, {"layer", layer}});
    };
    // The three blockers have the same size and place, so only the layer or the trigger flag can
    // explain a different result.
    const Case cases[] = {
        {"layer 2", blocker(component("BoxCollider", {{"size", {1, 1, 0.2}}}), 2), true},
        {"a trigger", blocker(component("BoxCollider", {{"size", {1, 1, 0.2}}, {"isTrigger", true}}), 0), true},
        {"a solid box", blocker(component("BoxCollider", {{"size", {1, 1, 0.2}}}), 0), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json target = entity("item", json::array({component("BoxCollider", {{"size", {0.5, 0.5, 0.5}}}), component("PickProbe")}),
                             {{"tag", "Usable"}, {"position", {0, 1.65, 2.0}}});
        test::TestRun run(level({}, json::array({c.blocker, target})));
        run.frames(2);
        // The request is carried out in the frame that follows, so one frame has to run before the
        // probe is read.
        run.component<PlayerController>("player").request_use();
        run.frame();
        EXPECT_EQ(run.component<PickProbe>("item").users.size(), c.taken ? 1u : 0u);
    }
}

TEST(Framework, UseActionWaitsWhilePausedOrDead) {
    json target = entity("item", json::array({component("BoxCollider", {{"size", {0.5, 0.5, 0.5}}}), component("PickProbe")}),
                         {{"tag", "Usable"}, {"position", {0, 1.65, 2.0}}});
    test::TestRun run(level({}, json::array({target})));
    run.frames(2);
    run.engine().set_time_scale(0.0);
    pc(run).request_use();
    run.frame();
    EXPECT_TRUE(run.component<PickProbe>("item").users.empty());
    run.engine().set_time_scale(1.0);
    // The scale is back at 1, so being dead is the only thing left that can hold this use back.
    pc(run).Die();
    pc(run).request_use();
    run.frame();
    EXPECT_TRUE(run.component<PickProbe>("item").users.empty());
}

TEST(Framework, ShotsLeaveMarksFromThePoolHitDamageableThingsAndRecoil) {
    // Two marks for four shots, so the pool has to take marks that are already stuck and use them
    // again.
    json pool = entity("pool", json::array({component("ObjectPool", {{"markTemplate", "hole"}, {"markCount", 2}})}));
    json target = entity("crate", json::array({component("BoxCollider", {{"size", {2, 2, 1}}})}), {{"position", {0, 1.65, 6}}});
    json scene = {{"entities", level({}, json::array({pool, target}))},
                  {"templates", {{"hole", {{"children", json::array({entity("mark", json::array({component("ImpactMark")}))})}}}}}};
    test::TestRun run(test::kScenes, {{"main", scene}});
    run.frames(2);
    // The pool has filled itself with its two marks before any shot is fired.
    EXPECT_EQ(run.entity("pool").children().size(), 2u);
    for (const Entity* holder : run.entity("pool").children()) EXPECT_EQ(holder->name(), "hole") << "named after its template";
    run.engine().input().set_button("Fire", true);
    // Shots fall at about 0, 0.25, 0.5 and 0.75 s. Stopping a hair before the full second keeps
    // the fifth out of the count.
    run.until_time(1.0 + run.engine().time().time - 1e-6);  // 1 s at 0.25 s per shot
    run.engine().input().set_button("Fire", false);
    run.frame();
    EXPECT_EQ(run.component<PlayerWeapons>("player").shots(), 4);
    EXPECT_EQ(run.entity("crate").children().size(), 2u) << "both marks stuck to the crate, the oldest reused";
    EXPECT_GT(run.component<PlayerLook>("view").rotationY, 0.f) << "the last shot's recoil is still coming back";
    EXPECT_LT(run.component<PlayerLook>("view").rotationY, 2.6f) << "a held trigger keeps the aim near where it was";
    // A mark handed back goes under the pool, switched off.
    std::vector<ImpactMark*> marks;
    run.entity("crate").get_components_in_children(marks);
    ASSERT_EQ(marks.size(), 2u);
    ImpactMark* mark = marks.front();
    // The holder is the template's root, called "hole"; the mark is a child of it. It is the
    // holder that hangs under the crate and travels back to the pool.
    Entity* holder = mark->holder_entity();
    mark->return_to_pool();
    EXPECT_EQ(holder->parent(), &run.entity("pool"));
    EXPECT_FALSE(holder->active_self());
}

TEST(Framework, AShotAtSomethingDamageableLeavesItsMarkAndDamagesIt) {
    json pool = entity("pool", json::array({component("ObjectPool", {{"markTemplate", "hole"}, {"markCount", 2}})}));
    json target = entity("crate", json::array({component("BoxCollider", {{"size", {2, 2, 1}}}), component("DamageProbe")}),
                         {{"position", {0, 1.65, 6}}});
    json scene = {{"entities", level({}, json::array({pool, target}))},
                  {"templates", {{"hole", {{"children", json::array({entity("mark", json::array({component("ImpactMark")}))})}}}}}};
    test::TestRun run(test::kScenes, {{"main", scene}});
    run.frames(2);
    // Read from the weapon instead of written as a number, so a new default damage does not break
    // the test.
    const float damage = run.component<Weapon>("gun").damage;
    run.component<PlayerWeapons>("player").request_fire();
    run.frame();
    EXPECT_EQ(run.component<DamageProbe>("crate").taken, damage);
    // Taking damage and receiving a mark do not exclude each other: the crate with an ApplyDamage
    // gets both from the one shot.
    ASSERT_EQ(run.entity("crate").children().size(), 1u);
    EXPECT_TRUE(run.entity("crate").children().front()->active_self());
}

// The recoil a shot hands to the look comes back while the trigger rests;
// with no recovery it stays. Paused, nothing comes back.
TEST(Framework, RecoilRecoversBetweenShotsUnlessTheWeaponSaysNever) {
    struct Case {
        double recovery;
        float after_four_shots;  // pitch right after the fourth shot, degrees
        float after_rest;        // a second later
    };
    const Case cases[] = {{12.0, 2.39f, 0.f}, {0.0, 8.f, 8.f}};  // 2 + 2 e^(-12 x 0.15) + ...: 0.15 s of each 0.25 s recovers
    for (const auto& c : cases) {
        SCOPED_TRACE(c.recovery);
        json l = level();
        // Follows the layout of player(): child 1 is the gun and its component 0 the Weapon.
        l[1]["children"][1]["components"][0]["recoilRecovery"] = c.recovery;
        test::TestRun run(l);
        run.frames(2);
        auto& look = run.component<PlayerLook>("view");
        run.engine().input().set_button("Fire", true);
        while (run.component<PlayerWeapons>("player").shots() < 4) run.frame();
        run.engine().input().set_button("Fire", false);
        EXPECT_NEAR(look.rotationY, c.after_four_shots, 0.15);
        // Half a second of paused frames would be enough for a recovery of 12 to bring the aim
        // almost home, so an unchanged pitch shows that recovery follows game time.
        run.engine().set_time_scale(0.0);
        run.frames(30);
        EXPECT_NEAR(look.rotationY, c.after_four_shots, 0.15) << "paused: the aim stays where it is";
        run.engine().set_time_scale(1.0);
        run.until_time(1.0 + run.engine().time().time);
        // After a second at rate 12 the remainder is far below the tolerance; even e^-10 of 2.39
        // degrees is only about 0.0001. At rate 0 the four kicks of 2 degrees stay at 8.
        EXPECT_NEAR(look.rotationY, c.after_rest, 1e-3);
    }
}

TEST(Framework, MeleeSwingsThenHitsWithTheActiveFlagSet) {
    // One metre deep and centred at z = 1.5, so its near face is 1 m ahead, inside the melee range
    // of 2 set below.
    json target = entity("barrel", json::array({component("BoxCollider", {{"size", {1, 2, 1}}}), component("DamageProbe")}),
                         {{"position", {0, 1.65, 1.5}}});
    test::TestRun run(level({}, json::array({target})));
    auto& gun = run.component<Weapon>("gun");
    gun.melee = true;
    gun.range = 2.f;
    gun.swingTime = 0.2f;
    gun.damage = 7.f;
    run.frames(2);
    run.component<PlayerWeapons>("player").request_fire();
    run.frame();
    EXPECT_TRUE(gun.swinging());
    // The hit belongs to the end of the swing: one frame after the request the weapon is swinging
    // but has done no damage.
    EXPECT_EQ(run.component<DamageProbe>("barrel").taken, 0.f);
    // A little more than the swing time of 0.2 s, so the blow has landed, and the exact 7 below
    // shows that it landed once.
    run.until_time(run.engine().time().time + 0.25);
    EXPECT_FALSE(gun.swinging());
    EXPECT_EQ(run.component<DamageProbe>("barrel").taken, 7.f);
}

TEST(Framework, SlowMotionOnceAtATimeAndGivesTheScaleBackOnlyIfUnchanged) {
    test::TestRun run(level());
    run.frame();
    pc(run).StartSlowMotion(0.5f);
    // Compared with the float 0.3f widened to double; the double 0.3 differs from it by more than
    // EXPECT_DOUBLE_EQ allows.
    EXPECT_DOUBLE_EQ(run.engine().time_scale(), 0.3f);
    pc(run).StartSlowMotion(5.f);  // ignored while it runs
    // If the half second were counted in slowed time, only 0.53 x 0.3 = 0.16 s would have passed
    // here and the scale would still be low.
    run.frames(32);                // 0.53 s of real time
    EXPECT_DOUBLE_EQ(run.engine().time_scale(), 1.0);
    // The ignored second call adds no event to the two of the first slow motion.
    EXPECT_EQ(run.trace().events("slow_motion").size(), 2u);

    pc(run).StartSlowMotion(0.5f);
    run.frames(5);
    run.engine().set_time_scale(0.0);  // a pause: slow motion's clock stands still
    // A full second passes at scale zero, twice the requested length, and the effect is still
    // running afterwards.
    run.frames(60);
    EXPECT_TRUE(pc(run).slow_motion_running());
    run.engine().set_time_scale(0.8);  // someone else's scale
    // Forty frames are 0.67 s, more than the roughly 0.42 s that was left after the first five
    // frames.
    run.frames(40);
    EXPECT_FALSE(pc(run).slow_motion_running());
    EXPECT_DOUBLE_EQ(run.engine().time_scale(), 0.8) << "changed meanwhile: not given back";
}

TEST(Framework, KeyListHoldsEachExactNameOnce) {
    test::TestRun run(level());
    run.frame();
    pc(run).AddKey("cellar");
    pc(run).AddKey("cellar");
    // Names are compared with their case, so this is a second key and not a duplicate.
    pc(run).AddKey("Cellar");
    EXPECT_EQ(pc(run).keys, (std::vector<std::string>{"cellar", "Cellar"}));
    EXPECT_TRUE(pc(run).HasKey("cellar"));
    EXPECT_FALSE(pc(run).HasKey("CELLAR"));
}

TEST(Framework, PlayerLookupGoesThroughTheMainCamera) {
    test::TestRun run(level());
    run.frame();
    const PlayerLookup p = find_player(run.world());
    EXPECT_EQ(p.player, &run.entity("player"));
    EXPECT_EQ(p.get<PlayerController>(), &pc(run));
    // The player entity itself stays active. Losing the main camera is enough for the lookup to
    // fail, and it then names the missing link.
    run.entity("view").set_active(false);
    EXPECT_EQ(find_player(run.world()).player, nullptr);
    EXPECT_STREQ(find_player(run.world()).missing, "no main camera");
}

TEST(Framework, ReleasedArrowsFallAndAreUsable) {
    json item = entity("box", json::array({component("BoxCollider", {{"size", {1, 1, 1}}})}), {{"position", {0, 3, 4}}});
    // Stuck in the box, the arrow is held still: kinematic, and with a trigger collider. release()
    // has to undo both before it can fall and land.
    item["children"] = json::array({entity("arrow",
                                           json::array({component("Rigidbody", {{"isKinematic", true}}),
                                                        component("BoxCollider", {{"size", {0.1, 0.1, 0.6}}, {"isTrigger", true}}),
                                                        component("Arrow")}),
                                           {{"position", {0.3, 0, -0.6}}})});
    test::TestRun run(level({}, json::array({item})));
    run.frames(2);
    // The reference stays usable after release(), which detaches the arrow from the box but does
    // not replace the entity.
    Entity& arrow = run.entity("arrow");
    arrow.get_component<Arrow>()->release();
    EXPECT_EQ(arrow.parent(), nullptr);
    EXPECT_TRUE(arrow.compare_tag("Usable"));
    EXPECT_TRUE(arrow.get_component<Arrow>()->falling);
    EXPECT_FALSE(arrow.get_component<BoxCollider>()->isTrigger);
    const double y = arrow.position().y;
    run.frames(20);
    EXPECT_LT(arrow.position().y, y - 0.1) << "falls under physics";
    // Picking up removes the arrow, so it is looked up by id after the next frame and the old
    // reference is not touched again.
    EXPECT_TRUE(pc(run).use_entity(arrow));
    run.frame();
    EXPECT_EQ(run.find("arrow"), nullptr) << "picked up";
}

TEST(Framework, SceneFileChecks) {
    // Loads one scene called "main" with empty settings and returns the messages, so a broken
    // scene can be examined without a running game.
    auto errors_of = [](json entities) { return test::load_errors(json::object(), {{"main", test::scene_of(std::move(entities))}}); };
    // Joins the messages into one text, so a case finds its own message wherever it stands in the
    // list; no errors give an empty string.
    auto joined = [](const std::vector<std::string>& v) {
        std::string s;
        for (const auto& e : v) s += e + "\n";
        return s;
    };
    struct Case {
        const char* name;
        std::function<void(json&)> change;
        const char* expected;
    };
    // Expected paths refer to the scene after the change. Removing the walker, for example, moves
    // PlayerController up to component 0, and a second camera becomes entity 3 behind floor,
    // player and fade.
    const Case cases[] = {
        {"no walker", [](json& l) { l[1]["components"].erase(0); }, "/entities/1/components/0: PlayerController needs a CharacterController"},
        {"reach 0", [](json& l) { l[1]["components"][1]["useReach"] = 0; }, "/entities/1/components/1/useReach: useReach must be above 0"},
        {"negative speed", [](json& l) { l[1]["components"][1]["walkSpeed"] = -1; }, "/components/1/walkSpeed: walkSpeed must be 0 or more"},
        {"untagged", [](json& l) { l[1]["tag"] = "player"; }, "must be tagged \"Player\""},
        {"control naming nobody", [](json& l) { l[1]["children"][0]["components"][1].erase("playerObj"); },
         "/entities/1/children/0/components/1: CameraControl needs \"playerObj\""},
        {"two main cameras", [](json& l) { l.push_back(entity("cam2", json::array({component("Camera", {{"main", true}})}))); },
         "/entities/3/components/0/main: a second main camera (the first is on 'view')"},
        {"weapons without a controller",
         [](json& l) { l.push_back(entity("w", json::array({component("PlayerWeapons")}))); }, "PlayerWeapons needs a PlayerController"},
    };
    // The unchanged level must load without errors, otherwise the messages below could not be put
    // down to the change.
    EXPECT_EQ(joined(errors_of(level())), "");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh level for each case, so one change cannot hide or cause another case's error.
        json l = level();
        c.change(l);
        EXPECT_NE(joined(errors_of(l)).find(c.expected), std::string::npos) << joined(errors_of(l));
    }
}

TEST(Framework, ScriptStepsDriveThePlayerAndFailWithoutOne) {
    test::TestRun run(level());
    // One step per frame, with the kill last because a dead player would refuse the steps before
    // it.
    Script script = parse_script(json{{"steps", json::array({
                                           {{"frame", 2}, {"do", "walk"}, {"x", 0}, {"y", 1}},
                                           {{"frame", 3}, {"do", "fire"}},
                                           {{"frame", 4}, {"do", "damage_player"}, {"amount", 30}},
                                           {{"frame", 5}, {"do", "use"}},
                                           {{"frame", 6}, {"do", "kill_player"}},
                                       })}},
                                 "test.json");
    ScriptRunner runner(run.engine(), script);
    EXPECT_TRUE(runner.run(20));
    EXPECT_EQ(run.component<PlayerWeapons>("player").shots(), 1);
    EXPECT_EQ(pc(run).hitPoints, 0.f);
    EXPECT_TRUE(pc(run).is_dead());
    // From frame 2 until the death in frame 6 the player walks for about four frames, roughly 0.27
    // m at 4 m/s.
    EXPECT_GT(run.entity("player").position().z, 0.1);
    // Nothing usable lies ahead in this level, so the event records the attempt and not a success.
    EXPECT_EQ(run.trace().events("player_use").size(), 1u);

    test::TestRun empty(json::array({floor_box()}));
    for (const char* verb : {"walk", "fire", "use", "damage_player", "kill_player", "restart_map"}) {
        SCOPED_TRACE(verb);
        json step = {{"frame", 1}, {"do", verb}};
        // The arguments these verbs take are filled in, leaving the missing player as the reason
        // for the step to fail.
        if (std::string(verb) == "walk") step["x"] = step["y"] = 0;
        if (std::string(verb) == "damage_player") step["amount"] = 1;
        ScriptRunner r(empty.engine(), parse_script(json{{"steps", json::array({step})}}, "s.json"));
        // The same engine serves all the verbs and its frame number keeps growing, so the limit is
        // counted from the current frame.
        EXPECT_FALSE(r.run(empty.engine().time().frame + 3));
        // The step must fail once and not again in the remaining frames.
        ASSERT_EQ(r.failures().size(), 1u);
        EXPECT_NE(r.failures()[0].find("needs a player"), std::string::npos) << r.failures()[0];
    }
}

}  // namespace
}  // namespace gs
