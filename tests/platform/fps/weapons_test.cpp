// The player's weapons: slots and switching, magazines and reloads, weapons
// taken from pickups, the HUD line, jumping, and the script's steps for them.

#include "platform/engine/engine.h"
#include "platform/core/entity.h"
#include "platform/fps/player.h"
#include "platform/fps/weapon_hud.h"
#include "platform/fps/weapon_pickup.h"
#include "platform/fps/weapons.h"
#include "platform/media/ui.h"
#include "runner/script.h"
#include "support/scene_json.h"
#include "support/test_game.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace gs {
namespace {

using nlohmann::json;
using test::component;
using test::entity;

// A player on a floor with a pistol (15 rounds, endless spares), a rifle
// (5 rounds, 10 spare) and a knife it does not carry yet; the pistol in hand.
json weapons_level(json more = json::array()) {
    // The capsule starts with its lower end 0.05 above the floor, so the player drops a little in
    // the first frames. Tests that measure height let it settle first.
    json player = entity("player",
                         json::array({component("CharacterController", {{"radius", 0.4}, {"height", 1.8}}),
                                      component("PlayerController"), component("PlayerInput"),
                                      component("PlayerWeapons", {{"currentWeapon", "pistol"}})}),
                         {{"tag", "Player"}, {"position", {0, 0.95, 0}}});
    // The order of the weapons among the children gives their slots: pistol 1, rifle 2, Knife 3.
    // The pistol has no weaponName, so its name comes from its entity.
    player["children"] = json::array(
        {entity("view",
                json::array({component("Camera", {{"main", true}}), component("CameraControl", {{"playerObj", "player"}})}),
                {{"position", {0, 0.7, 0}}}),
         entity("pistol", json::array({component("Weapon", {{"fireRate", 0.1}, {"recoil", 0}, {"magazine", 15}})})),
         entity("rifle", json::array({component("Weapon", {{"weaponName", "rifle"}, {"fireRate", 0.1}, {"recoil", 0},
                                                           {"magazine", 5}, {"spareRounds", 10}, {"reloadTime", 1}})})),
         entity("Knife", json::array({component("Weapon", {{"weaponName", "Knife"}, {"carried", false}, {"melee", true}})}))});
    json all = json::array(
        {entity("floor", json::array({component("BoxCollider", {{"size", {100, 1, 100}}})}), {{"position", {0, -0.5, 0}}}),
         player});
    // Extra entities go in after the player, as part of the same scene.
    for (const auto& e : more) all.push_back(e);
    return all;
}

// At 50 frames a second a frame lasts 0.02 s, so frame counts turn directly into times: 5 frames
// are 0.1 s and 50 frames are one second.
EngineOptions one_step_per_frame() {
    EngineOptions o;
    o.fps = 50.0;
    return o;
}

// Goes through the player's current weapon, not the weapon entities, so it reports what a switch
// really left in hand; with no weapon there it gives an empty name.
std::string in_hand(test::TestRun& run) {
    const Weapon* w = run.component<PlayerWeapons>("player").currentWeapon.get();
    return w ? w->name() : "";
}

TEST(Weapons, NumberKeysTakeASlotAndTheWheelGoesRoundTheCarriedWeapons) {
    test::TestRun run(weapons_level());
    run.frame();
    struct Press {
        const char* key;
        const char* then;
    };
    // The knife is not carried: slot 3 is empty, the wheel skips it.
    const std::vector<Press> presses = {{"2", "rifle"}, {"1", "pistol"}, {"3", "pistol"},   {"WheelUp", "rifle"},
                                        {"WheelUp", "pistol"}, {"WheelDown", "rifle"}, {"WheelDown", "pistol"}};
    // The presses build on one another: each starts from the weapon the one before left. From the
    // rifle, the second WheelUp passes over the knife and wraps to the pistol, and the first
    // WheelDown wraps the other way.
    for (const auto& p : presses) {
        SCOPED_TRACE(p.key);
        run.engine().input().press_key(p.key);
        // The key takes effect during a frame, so one must run before the hand is looked at.
        run.frame();
        EXPECT_EQ(in_hand(run), p.then);
    }
    // The match is on raw text, so it depends on the keys being written in alphabetical order with
    // nothing between them. Adding a field to the event can break it.
    const auto& trace = run.trace().lines();
    EXPECT_NE(std::find_if(trace.begin(), trace.end(),
                           [](const std::string& l) { return l.find(R"("event":"weapon","rounds":5,"spare":10,"weapon":"rifle")") != std::string::npos; }),
              trace.end());
}

TEST(Weapons, AMagazineEmptiesShotByShotAndAReloadRefillsItFromTheSpares) {
    test::TestRun run(weapons_level(), json::object(), nullptr, one_step_per_frame());
    run.frame();
    auto& pw = run.component<PlayerWeapons>("player");
    auto& rifle = run.component<Weapon>("rifle");
    EXPECT_EQ(run.component<Weapon>("pistol").rounds, 15) << "full before the first frame";
    pw.SwitchWeapon(2);
    // Held trigger for a second at a shot per 0.1 s (six frames, as frames
    // fall): five shots, then the empty magazine starts a reload (1 s)
    // instead of a sixth.
    run.engine().input().set_button("Fire", true);
    // The shots fall near frames 1, 7, 13, 19 and 25, and the next attempt near frame 31 starts
    // the reload. That ends near frame 81, so it is still running at frame 50 and over at frame
    // 90.
    run.frames(50);
    EXPECT_EQ(pw.shots(), 5);
    EXPECT_TRUE(pw.reloading());
    run.engine().input().set_button("Fire", false);
    run.frames(40);
    EXPECT_FALSE(pw.reloading());
    EXPECT_EQ(rifle.rounds, 5);
    // Five rounds moved from the spares into the empty magazine: 10 - 5 = 5.
    EXPECT_EQ(rifle.spareRounds, 5);
    // R with a full magazine does nothing; after two shots it takes two spares.
    run.engine().input().press_key("R");
    run.frame();
    EXPECT_FALSE(pw.reloading());
    for (int i = 0; i < 2; ++i) {
        pw.request_fire();
        // A request made before the fire interval is over would be lost as a shot; six frames are
        // 0.12 s, just over the 0.1 s needed.
        run.frames(6);
    }
    run.engine().input().press_key("R");
    // Sixty frames are 1.2 s, enough for the 1 s reload to finish. It tops up the two rounds
    // missing, so the spares go from 5 to 3.
    run.frames(60);
    EXPECT_EQ(rifle.rounds, 5);
    EXPECT_EQ(rifle.spareRounds, 3);
    // A switch ends a reload: nothing is moved.
    for (int i = 0; i < 5; ++i) {
        pw.request_fire();
        run.frames(6);
    }
    pw.Reload();
    // The reload is 0.2 s into its 1 s when the switch comes.
    run.frames(10);
    pw.SwitchWeapon(1);
    pw.SwitchWeapon(2);
    run.frames(60);
    // The rounds move at the end of a reload, not at its start. Coming back to the rifle does not
    // resume it either, although more than a second passes.
    EXPECT_EQ(rifle.rounds, 0);
    EXPECT_EQ(rifle.spareRounds, 3);
    // The last spares: a short magazine, then nothing left to reload.
    pw.Reload();
    run.frames(60);
    // The magazine lacks 5 rounds but 3 are left, so the smaller number is moved.
    EXPECT_EQ(rifle.rounds, 3);
    EXPECT_EQ(rifle.spareRounds, 0);
    // Five requests meet three rounds. The last two find the magazine empty, and with no spares
    // they must not start a reload.
    for (int i = 0; i < 5; ++i) {
        pw.request_fire();
        run.frames(6);
    }
    EXPECT_EQ(rifle.rounds, 0);
    EXPECT_FALSE(pw.reloading());
    const int before = pw.shots();
    pw.request_fire();
    run.frames(6);
    EXPECT_EQ(pw.shots(), before) << "dry";
}

TEST(Weapons, APickupGivesAWeaponNotCarriedYetOrRoundsForOneCarried) {
    auto pickup = [](const char* id, const char* name) {
        return entity(id, json::array({component("BoxCollider", {{"size", {0.3, 0.3, 0.3}}}),
                                       component("WeaponPickup", {{"weaponName", name}})}),
                      {{"tag", "Usable"}, {"position", {0, 0.2, 3}}});
    };
    test::TestRun run(weapons_level(json::array({pickup("k", "Knife"), pickup("r", "rifle"), pickup("x", "bazooka")})));
    run.frame();
    auto& player = run.component<PlayerController>("player");
    auto& pw = run.component<PlayerWeapons>("player");
    // The entity is handed over directly, so neither aiming nor the view matters and the three
    // pickups can share one spot.
    ASSERT_TRUE(player.use_entity(run.entity("k")));
    run.frame();
    EXPECT_EQ(in_hand(run), "Knife") << "taken in hand";
    EXPECT_EQ(pw.carried().size(), 3u);
    // The lookup comes after a frame has run, which gives the used pickup time to leave the scene.
    EXPECT_FALSE(run.find("k")) << "the pickup went";
    ASSERT_TRUE(player.use_entity(run.entity("r")));
    run.frame();
    EXPECT_EQ(in_hand(run), "Knife") << "a carried weapon's pickup only adds rounds";
    // The pickup added 5 rounds to the 10 spares and left the magazine alone.
    EXPECT_EQ(run.component<Weapon>("rifle").spareRounds, 15);
    // Using a pickup counts as done even when its weapon is unknown to the player: the call
    // returns true, the carried list stays at three and the log gets a single line.
    ASSERT_TRUE(player.use_entity(run.entity("x")));
    run.frame();
    EXPECT_EQ(pw.carried().size(), 3u);
    const auto& log = run.log();
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& l) { return l.find("no weapon named 'bazooka'") != std::string::npos; }),
              1);
}

TEST(Weapons, TheHudLineShowsTheWeaponInHandAndItsRounds) {
    json hud = entity("hud", json::array({component("Text"), component("WeaponHud")}));
    test::TestRun run(weapons_level(json::array({hud})), json::object(), nullptr, one_step_per_frame());
    run.frame();
    auto& pw = run.component<PlayerWeapons>("player");
    // The text is read afresh at every call, since the line changes from frame to frame.
    auto text = [&] { return run.component<Text>("hud").text(); };
    // The parts are rounds and magazine size, then the spares after a plus sign. Endless spares,
    // as here, are left out.
    EXPECT_EQ(text(), "Pistol 15/15");
    pw.request_fire();
    run.frame();
    EXPECT_EQ(text(), "Pistol 14/15");
    pw.SwitchWeapon(2);
    run.frames(10);  // the rate allows the next shot
    EXPECT_EQ(text(), "Rifle 5/5 +10");
    pw.request_fire();
    run.frames(6);
    pw.Reload();
    run.frame();
    EXPECT_EQ(text(), "Rifle reloading");
    run.frames(60);
    // One shot was fired before the reload, so one spare was used: 10 - 1 = 9.
    EXPECT_EQ(text(), "Rifle 5/5 +9");
    run.component<PlayerController>("player").use_entity(run.entity("player"));  // not usable: nothing
    // Setting the flag is enough to make slot 3 selectable, without a pickup. A melee weapon has
    // no rounds, so its line is just the name.
    run.component<Weapon>("Knife").carried = true;
    pw.SwitchWeapon(3);
    run.frame();
    EXPECT_EQ(text(), "Knife");
}

TEST(Weapons, AJumpLeavesTheGroundOnlyFromTheGround) {
    test::TestRun run(weapons_level(), json::object(), nullptr, one_step_per_frame());
    // Ten frames let the player fall the last 0.05 and come to rest; the height measured next is
    // the reference for the later checks.
    run.frames(10);
    const double ground = run.entity("player").position().y;
    run.engine().input().set_button("Jump", true);
    run.frame();
    run.engine().input().set_button("Jump", false);
    double top = ground;
    // With the frame of the press, this covers 11 frames or 0.22 s, just short of the top at 5 /
    // 20 = 0.25 s. The height by then is about 0.62, well inside the tolerance.
    for (int i = 0; i < 10; ++i) {
        run.frame();
        top = std::max(top, run.entity("player").position().y);
    }
    // 5 m/s against 20 m/s²: 0.625 m up at the top.
    EXPECT_NEAR(top - ground, 0.6, 0.08);
    // A second press in the air does nothing.
    const double now = run.entity("player").position().y;
    run.component<PlayerController>("player").Jump();
    // A whole jump from this ground lasts about 0.5 s, so after 1.2 s the player must be back at
    // its resting height.
    run.frames(60);
    EXPECT_NEAR(run.entity("player").position().y, ground, 1e-3);
    EXPECT_LT(now, top + 1e-9);
    // Dead, it stays down.
    run.component<PlayerController>("player").Die();
    run.component<PlayerController>("player").Jump();
    // A jump that took effect would have the player about 0.6 up after these 0.2 s, so the height
    // check would catch it.
    run.frames(10);
    EXPECT_NEAR(run.entity("player").position().y, ground, 1e-3);
}

TEST(Weapons, ScriptStepsSwitchReloadAndJumpAndRefuseWhatCannotBe) {
    struct Case {
        json step;
        const char* failure;  // empty: it works
        const char* in_hand;
    };
    // With two weapons carried, a step of 1 and a step of -1 both end at the rifle. A refused step
    // must leave the pistol in hand.
    const std::vector<Case> cases = {
        {{{"do", "switch_weapon"}, {"slot", 2}}, "", "rifle"},
        {{{"do", "switch_weapon"}, {"by", 1}}, "", "rifle"},
        {{{"do", "switch_weapon"}, {"by", -1}}, "", "rifle"},
        {{{"do", "switch_weapon"}, {"slot", 3}}, "no weapon in slot 3", "pistol"},
        {{{"do", "switch_weapon"}, {"slot", 1}, {"by", 1}}, "either slot or by", "pistol"},
        {{{"do", "switch_weapon"}}, "either slot or by", "pistol"},
        {{{"do", "switch_weapon"}, {"by", 2}}, "by must be 1", "pistol"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step.dump());
        // A new game for each case puts the pistol back in hand, so no case depends on the one
        // before.
        test::TestRun run(weapons_level());
        json step = c.step;
        step["frame"] = 2;
        ScriptRunner r(run.engine(), parse_script(json{{"steps", json::array({step})}}, "s.json"));
        r.run(5);
        if (*c.failure) {
            // The size is asserted before the first failure is read. The text is matched in part,
            // so the message may say more around it.
            ASSERT_EQ(r.failures().size(), 1u);
            EXPECT_NE(r.failures()[0].find(c.failure), std::string::npos) << r.failures()[0];
        } else {
            EXPECT_TRUE(r.failures().empty());
        }
        EXPECT_EQ(in_hand(run), c.in_hand);
    }
    // reload and jump reach the player.
    test::TestRun run(weapons_level(), json::object(), nullptr, one_step_per_frame());
    // A full magazine refuses to reload, so rounds have to be missing before the script asks for
    // one.
    run.component<Weapon>("pistol").rounds = 3;
    ScriptRunner r(run.engine(), parse_script(json{{"steps", json::array({{{"frame", 5}, {"do", "reload"}}, {{"frame", 5}, {"do", "jump"}}})}},
                                              "s.json"));
    // Both steps fall on frame 5 and the run stops soon after, while the reload is still going and
    // the player is still rising.
    r.run(8);
    EXPECT_TRUE(r.failures().empty());
    EXPECT_TRUE(run.component<PlayerWeapons>("player").reloading());
    // The player started at 0.95 and rests no higher than that, so a height above 1.0 can come
    // only from the jump.
    EXPECT_GT(run.entity("player").position().y, 1.0);
}

}  // namespace
}  // namespace gs
