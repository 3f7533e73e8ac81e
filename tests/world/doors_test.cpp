// Doors, drawers and the use prompt: the use ray's reach, tags and press edge,
// locks asking for a key by its exact name, the locked message's routines,
// swinging and sliding with the frame time, enemies flipping sliding doors,
// drawers and the prompt by area.

#include "platform/fps/player.h"
#include "platform/media/animator.h"
#include "platform/physics/physics.h"
#include "support/fps_scene.h"
#include "world/doors.h"

#include <gtest/gtest.h>

namespace gs {
namespace {

using nlohmann::json;
using test::component;
using test::entity;

// The clips that the doors and drawers here name. A use sounds "creak" on a DoorScript and
// "rattle" on a refusal, so the clip list tells which of the two happened.
json game() { return {{"clips", json::array({"creak", "rattle", "slide"})}}; }

// The door carries its own AudioSource, which is why myFx is its own id. "locked" is the message
// entity that door_level adds. These keys are written over whatever the caller passes in fields.
json door_ahead(const std::string& id, double z, json fields = json::object(), const char* type = "DoorScript",
                const char* tag = "Door") {
    fields["myFx"] = id;
    fields["lockedText"] = "locked";
    // The two door types keep their opening sound under different field names; a type other than
    // DoorScript is given the DoorUpScript one.
    if (std::string(type) == "DoorScript") fields["doorSound"] = "creak";
    else fields["doorUpSound"] = "slide";
    fields["lockedDoorSound"] = "rattle";
    return test::box_ahead(id, z, tag, json::array({component("AudioSource"), component(type, fields)}), 1.0);
}

// The hand starts hidden and the crosshair shown, so a test can see both change over. The
// controller JSON sets the player's own fields, such as the keys held. The items come after the
// shared entities.
test::TestRun door_level(json items, json controller = json::object()) {
    test::PlayerLevel p;
    p.controller = std::move(controller);
    p.view_components = json::array({component("InteractionScript", {{"handIconObject", "hand"}, {"Crosshair", "cross"}})});
    json more = json::array({entity("hand", json::array(), {{"active", false}}), entity("cross"),
                             entity("locked", json::array(), {{"active", false}})});
    for (const auto& i : items) more.push_back(i);
    return test::TestRun(test::player_level(p, more), game());
}

// The last frame runs with the button up, so that a following press_use is a new press and not a
// longer hold of the same one.
void press_use(test::TestRun& run, int held_frames = 1) {
    run.engine().input().set_button("Use", true);
    run.frames(held_frames);
    run.engine().input().set_button("Use", false);
    run.frame();
}

// Clip names in trace order since the run began. The list is never reset, so a test with two uses
// expects both sounds in it.
std::vector<std::string> clips(test::TestRun& run) {
    std::vector<std::string> out;
    for (const auto& e : run.trace().events("sound")) out.push_back(e["clip"].get<std::string>());
    return out;
}

TEST(InteractionScript, ThePromptFollowsTheRayAndUseActsOnlyOnDoorsInReach) {
    struct Case {
        const char* name;
        json item;
        bool icon;
        bool toggles;
    };
    // The far door stands at z 3.5 + 0.5 = 4.0, against 2.0 for the other items. The objective
    // separates the two effects of the ray: it shows the icon but has nothing to toggle.
    const Case cases[] = {
        {"a door in reach", door_ahead("d", 2.0), true, true},
        {"a door at 3.5 units", door_ahead("d", 3.5 + 0.5), false, false},
        {"an objective", test::box_ahead("d", 2.0, "Objective", json::array(), 1.0), true, false},
        {"a plain wall", test::box_ahead("d", 2.0, "Untagged", json::array(), 1.0), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestRun run = door_level(json::array({c.item}));
        run.frames(2);
        EXPECT_EQ(run.entity("hand").active_self(), c.icon);
        EXPECT_EQ(run.entity("cross").active_self(), !c.icon);
        press_use(run, 5);  // held for several frames: one toggle
        // Null for the objective and the wall, which have no DoorScript; the check below counts
        // that as not toggled.
        auto* door = run.entity("d").get_component<DoorScript>();
        EXPECT_EQ(door && door->open, c.toggles);
        // The single creak is what proves one toggle: a door toggled in each of the five held
        // frames would also end up open, but with five sounds.
        EXPECT_EQ(clips(run), (c.toggles ? std::vector<std::string>{"creak"} : std::vector<std::string>{}));
    }
}

TEST(InteractionScript, LookingAwayFromADoorToAWallHidesTheIcon) {
    json wall = test::box_ahead("wall", 0.0, "Untagged", json::array(), 1.0);
    // Puts the wall to the player's side at eye height, so the 90 degree turn below takes the ray
    // from the door onto another solid thing. The icon must go although the ray still hits
    // something.
    wall["position"] = {2.0, test::kViewHeight, 0.0};
    test::TestRun run = door_level(json::array({door_ahead("d", 2.0), wall}));
    run.frames(2);
    EXPECT_TRUE(run.entity("hand").active_self());
    run.entity("view").set_local_rotation(euler_to_quat({0.0, 90.0, 0.0}));
    run.frame();
    EXPECT_FALSE(run.entity("hand").active_self());
    EXPECT_TRUE(run.entity("cross").active_self());
}

// Each case uses the door twice. With the key it opens and then shuts, with a creak each time;
// without it, both uses are refused with a rattle, so a refusal does not use up the lock or
// silence it.
TEST(DoorScript, ALockedDoorAsksForItsKeyByExactNameOnEveryUse) {
    struct Case {
        const char* name;
        json keys;
        bool opens;
    };
    const Case cases[] = {
        {"no key", json::array(), false},
        {"its key", json::array({"cellar"}), true},
        {"a key in another case", json::array({"Cellar"}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The door's name is the key it asks for. "Cellar" in the last case differs only in its
        // first letter's case and must not fit.
        test::TestRun run = door_level(json::array({door_ahead("d", 2.0, {{"isLocked", true}, {"doorName", "cellar"}})}),
                                       {{"keys", c.keys}});
        run.frames(2);
        auto& door = run.component<DoorScript>("d");
        press_use(run);
        EXPECT_EQ(door.open, c.opens);
        EXPECT_EQ(run.entity("locked").active_self(), !c.opens);
        press_use(run);
        EXPECT_FALSE(door.open) << (c.opens ? "a second use shuts it" : "still locked");
        EXPECT_EQ(clips(run), (c.opens ? std::vector<std::string>{"creak", "creak"} : std::vector<std::string>{"rattle", "rattle"}));
    }
}

// The first refusal at t0 hides the message at t0 + 2 s. The second, at t0 + 1 s, neither restarts
// that wait nor keeps the message up until t0 + 3 s. The margin of 0.05 s is three frames of 1/60
// s.
TEST(DoorScript, TheLockedMessageEndsWithTheFirstRefusalsRoutine) {
    test::TestRun run = door_level(json::array({door_ahead("d", 2.0, {{"isLocked", true}, {"doorName", "cellar"}})}));
    run.frames(2);
    auto& door = run.component<DoorScript>("d");
    const double t0 = run.engine().time().time;
    // Called directly instead of through the use button, so that the refusal falls exactly at t0
    // with no frames of a press in between.
    door.ChangeDoorState();
    EXPECT_TRUE(run.entity("locked").active_self());
    run.until_time(t0 + 1.0);
    door.ChangeDoorState();
    run.until_time(t0 + 2.0 - 0.05);
    EXPECT_TRUE(run.entity("locked").active_self());
    run.until_time(t0 + 2.0 + 0.05);
    EXPECT_FALSE(run.entity("locked").active_self()) << "the first routine hides it";
    run.until_time(t0 + 3.0 + 0.05);
    EXPECT_FALSE(run.entity("locked").active_self());
    // The message waits for game time: frozen, it stays.
    door.ChangeDoorState();
    run.engine().set_time_scale(0.0);
    // 300 frames would be 5 s at normal speed, well past the 2 s the message lasts.
    run.frames(300);
    EXPECT_TRUE(run.entity("locked").active_self());
    // A successful use cuts it short.
    run.engine().set_time_scale(1.0);
    run.component<PlayerController>("player").AddKey("cellar");
    // No frame runs between this use and the checks, so the door must hide the message within the
    // call itself and not leave it to the routine.
    door.ChangeDoorState();
    EXPECT_FALSE(run.entity("locked").active_self());
    EXPECT_TRUE(door.open);
}

TEST(DoorScript, ADoorThatGoesOffWhileItsLockedMessageShowsHidesTheMessage) {
    // The engine ends a switched-off entity's routines, so without the door's
    // own hiding the message of a refusal would stay on screen for good.
    struct Case {
        const char* name;
        // Each way of going off is a plain function on the door's entity, so the three cases share
        // the same steps and expectations.
        void (*go_off)(Entity&);
    };
    const Case cases[] = {
        {"switched off", [](Entity& d) { d.set_active(false); }},
        {"destroyed", [](Entity& d) { d.destroy(); }},
        {"its behaviour disabled", [](Entity& d) { d.get_component<DoorScript>()->set_enabled(false); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestRun run = door_level(json::array({door_ahead("d", 2.0, {{"isLocked", true}, {"doorName", "cellar"}})}));
        run.frames(2);
        run.component<DoorScript>("d").ChangeDoorState();
        run.frame();
        ASSERT_TRUE(run.entity("locked").active_self());
        c.go_off(run.entity("d"));
        run.frame();
        EXPECT_FALSE(run.entity("locked").active_self());
        // 200 frames are over 3 s, longer than the message's own 2 s, so this also shows that
        // nothing brings it back later.
        run.frames(200);
        EXPECT_FALSE(run.entity("locked").active_self());
    }
    // Going off with no message showing leaves the message entity alone.
    test::TestRun run = door_level(json::array({door_ahead("d", 2.0, {{"isLocked", true}, {"doorName", "cellar"}})}));
    run.frames(2);
    // Shown by hand, with no refusal behind it, so the door has no message of its own to hide.
    run.entity("locked").set_active(true);
    run.entity("d").set_active(false);
    run.frame();
    EXPECT_TRUE(run.entity("locked").active_self());
}

// The door is given no angle or speed, so the numbers rest on DoorScript's defaults: 90 degrees
// and a smooth of 2. At 60 frames a second the first frame turns it 90 x 2 / 60 = 3 degrees.
TEST(DoorScript, SwingsTowardsItsGoalWithTheFrameTimeAndTurnsBackMidSwing) {
    test::TestRun run = door_level(json::array({door_ahead("d", 2.0)}));
    run.frames(2);
    auto& door = run.component<DoorScript>("d");
    auto yaw = [&] { return quat_to_euler(run.entity("d").local_rotation()).y; };
    door.ChangeDoorState();
    run.frame();
    EXPECT_NEAR(yaw(), 90.0 * 2.0 / 60.0, 0.05) << "the first frame covers smooth x frame time of the angle";
    run.frames(20);
    const double mid = yaw();
    // The bounds are loose on purpose of the easing: after 21 frames, a steady 3 degrees a frame
    // gives 63, while 1/30 of the remaining angle each frame gives about 46.
    EXPECT_GT(mid, 30.0);
    EXPECT_LT(mid, 80.0);
    run.engine().set_time_scale(0.0);
    run.frames(30);
    EXPECT_NEAR(yaw(), mid, 1e-9) << "frozen with the game";
    run.engine().set_time_scale(1.0);
    door.ChangeDoorState();  // turns back from where it is
    run.frame();
    EXPECT_LT(yaw(), mid);
    run.frames(600);
    // Euler angles may report a shut door as just under 360. The shift folds that back to near
    // zero: 359.995 becomes -0.005.
    EXPECT_NEAR(std::fmod(yaw() + 180.0, 360.0) - 180.0, 0.0, 0.01);
}

// The door is locked and the player holds no key, so only the enemy's walk-in can open it.
// Direction 0 is the x axis and openDistance is -2, so the open panel rests at local x -2 with y
// unchanged.
TEST(DoorUpScript, SlidesAlongItsAxisAndEnemiesFlipItWithoutLockOrSound) {
    json body = entity("panel", json::array(), {{"position", {0, 0, 0}}});
    json door = door_ahead("d", 2.0,
                           {{"isLocked", true}, {"doorName", "x"}, {"doorBody", "panel"}, {"direction", 0}, {"openDistance", -2}},
                           "DoorUpScript", "DoorUp");
    // The trigger is 3 units wide, reaching 1.5 to each side of the door's centre. The zombie at x
    // 10 is outside it, and at x 0.5 inside.
    door["components"].push_back(component("BoxCollider", {{"size", {3, 3, 3}}, {"isTrigger", true}}));
    door["children"] = json::array({body});
    json zombie = entity("zombie", json::array({component("Rigidbody", {{"isKinematic", true}}), component("CapsuleCollider")}),
                         {{"tag", "Flesh"}, {"position", {10, 1, 2}}});
    test::TestRun run = door_level(json::array({door, zombie}));
    run.frames(2);
    auto& d = run.component<DoorUpScript>("d");
    run.entity("zombie").set_position({0.5, 1.0, 2.0});  // walks in
    run.frames(2);
    EXPECT_TRUE(d.open);
    EXPECT_TRUE(clips(run).empty());
    EXPECT_FALSE(run.entity("locked").active_self());
    // The slide takes time, so 5 s of game time pass before the panel is compared with its end
    // position.
    run.until_time(run.engine().time().time + 5.0);
    EXPECT_NEAR(run.entity("panel").local_position().x, -2.0, 1e-3);
    EXPECT_NEAR(run.entity("panel").local_position().y, 0.0, 1e-9);
    run.entity("zombie").set_position({10, 1, 2});  // leaving changes nothing
    // These frames let the exit register, so that the next move counts as a new entry. The flip
    // belongs to entering, not to being inside.
    run.frames(2);
    EXPECT_TRUE(d.open);
    run.entity("zombie").set_position({0.5, 1.0, 2.0});  // the next walk-in shuts it
    run.frames(2);
    EXPECT_FALSE(d.open);
    // Out of range: a state holder that moves nothing.
    d.direction = 3;
    // Set directly, after the panel has begun to slide shut, so the door has a goal away from
    // where the panel is. With a valid direction it would move in the 30 frames below.
    d.open = true;
    const Vec3 before = run.entity("panel").local_position();
    run.frames(30);
    EXPECT_EQ(run.entity("panel").local_position(), before);
}

// The Animator has one state and no transitions, so what is tested is the isOpen parameter that
// the script sets, not a movement.
TEST(DrawerScript, DrivesItsAnimatorsOpenFlag) {
    json drawer = test::box_ahead("dr", 2.0, "Drawer",
                                  json::array({component("AudioSource"),
                                               component("Animator", {{"states", json::array({{{"name", "Shut"}}})},
                                                                      {"default", "Shut"},
                                                                      {"parameters", {{"isOpen", "bool"}}}}),
                                               component("DrawerScript", {{"myFx", "dr"}, {"doorSound", "slide"}})}),
                                  1.0);
    test::TestRun run = door_level(json::array({drawer}));
    run.frames(2);
    press_use(run);
    EXPECT_TRUE(run.component<DrawerScript>("dr").open);
    EXPECT_TRUE(run.component<Animator>("dr").GetBool("isOpen"));
    // Read before the second use, since the list keeps growing with later sounds.
    EXPECT_EQ(clips(run), std::vector<std::string>{"slide"});
    press_use(run);
    EXPECT_FALSE(run.component<Animator>("dr").GetBool("isOpen"));
}

TEST(ShowUseIcon, ShowsTheHandWhileThePlayerIsInside) {
    // The trigger is 2 deep and centred at z 4, so it spans z 3 to 5. The zombie starts inside it
    // and must not count as the player.
    json area = entity("area",
                       json::array({component("BoxCollider", {{"size", {2, 3, 2}}, {"isTrigger", true}}),
                                    component("ShowUseIcon", {{"handIconObject", "hand2"}})}),
                       {{"position", {0, 1, 4}}});
    json zombie = entity("zombie", json::array({component("Rigidbody", {{"isKinematic", true}}), component("CapsuleCollider")}),
                         {{"tag", "Flesh"}, {"position", {0, 1, 4}}});
    test::PlayerLevel p;
    // hand2 is not marked inactive, unlike the hand in door_level, so the first check shows that
    // ShowUseIcon itself switches it off.
    test::TestRun run(test::player_level(p, json::array({area, zombie, entity("hand2")})), game());
    run.frames(3);
    EXPECT_FALSE(run.entity("hand2").active_self()) << "off before the first frame; an enemy inside changes nothing";
    run.engine().input().set_axis("Vertical", 1.0);
    // The times depend on the player's walking speed: by 1.2 s the player must have reached the
    // trigger without leaving it on the far side, and by 3.0 s have backed out again.
    run.until_time(1.2);
    EXPECT_TRUE(run.entity("hand2").active_self());
    run.engine().input().set_axis("Vertical", -1.0);
    run.until_time(3.0);
    EXPECT_FALSE(run.entity("hand2").active_self());
}

}  // namespace
}  // namespace gs

namespace gs {
namespace {

// The run is built from bare entities instead of a player level, so there is no main camera
// through which the door could look up the player and the keys. The refusal must still hold.
TEST(DoorScript, WithoutAMainCameraALockedDoorWarnsOnceAndStaysLocked) {
    json door = test::box_ahead("d", 2.0, "Door",
                                json::array({component("AudioSource"),
                                             component("DoorScript", {{"myFx", "d"}, {"isLocked", true}, {"doorName", "cellar"},
                                                                      {"lockedText", "locked"}, {"lockedDoorSound", "rattle"}})}),
                                1.0);
    test::TestRun run(json::array({door, entity("locked", json::array(), {{"active", false}})}), game());
    run.frames(2);
    auto& d = run.component<DoorScript>("d");
    d.ChangeDoorState();
    // The second use would log the warning again if it were given for each use.
    d.ChangeDoorState();
    EXPECT_FALSE(d.open);
    int warnings = 0;
    for (const auto& line : run.log())
        if (line.find("DoorScript on 'd': player lookup: no main camera") != std::string::npos) ++warnings;
    EXPECT_EQ(warnings, 1);
}

}  // namespace
}  // namespace gs
