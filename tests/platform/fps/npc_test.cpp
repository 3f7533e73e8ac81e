// The NPC side of the framework: the brain (noticing the player by a ray,
// chasing on the navigation mesh, striking in reach, turning on an attacker),
// hit locations, the registry and spawner lists, the body remover and the
// weapon pickup.

#include "platform/engine/engine.h"
#include "platform/fps/body_remover.h"
#include "platform/fps/hit_location.h"
#include "platform/fps/npc_attack.h"
#include "platform/fps/npc_controller.h"
#include "platform/fps/player.h"
#include "platform/fps/weapon_pickup.h"
#include "platform/nav/nav_agent.h"
#include "platform/physics/bodies.h"
#include "support/scene_json.h"
#include "support/test_game.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace gs {
namespace {

using nlohmann::json;
using test::component;
using test::entity;

// The box is 1 thick and centred at y -0.5, so its top lies at y 0, where the NPCs' feet are
// placed. It reaches 30 out from the origin along x and z, which leaves room for the far corner
// (25, 25) where several tests park the player.
json floor_box() {
    return entity("floor", json::array({component("BoxCollider", {{"size", {60, 1, 60}}})}), {{"position", {0, -0.5, 0}}});
}

json player_at(json position) {
    json view = entity("view", json::array({component("Camera", {{"main", true}}), component("CameraControl", {{"playerObj", "player"}})}),
                       {{"position", {0, 0.7, 0}}});
    return entity("player",
                  json::array({component("CharacterController", {{"radius", 0.4}, {"height", 1.8}}), component("PlayerController")}),
                  {{"tag", "Player"}, {"position", std::move(position)}, {"children", json::array({view})}});
}

// An NPC with a brain, an agent, an attack and one kinematic body part.
json npc(const std::string& id, json position, json brain = json::object(), json attack = {{"damage", 10}}) {
    // The capsule is centred 0.9 up, so it spans 0 to 1.8 above the NPC's own origin, which is at
    // its feet. The id gets the suffix "_body" so that a test can look the part up by name.
    json body = entity(id + "_body",
                       json::array({component("Rigidbody", {{"isKinematic", true}}),
                                    component("CapsuleCollider", {{"radius", 0.3}, {"height", 1.8}, {"center", {0, 0.9, 0}}}),
                                    component("HitLocation", {{"damageMultiplier", 2}})}));
    // Brain and attack settings are passed through as given. A test names just the fields it cares
    // about and the rest keep the component's defaults.
    return entity(id,
                  json::array({component("NavMeshAgent", {{"speed", 3}}), component("NpcController", std::move(brain)),
                               component("NpcAttack", std::move(attack))}),
                  {{"tag", "Flesh"}, {"position", std::move(position)}, {"children", json::array({body})}});
}

// The player stands 12 in front of the NPC, which faces +z when unrotated, with nothing between
// them. No input is given, so the player never moves away and the NPC has to cover the distance.
TEST(NpcBrain, NoticesThePlayerChasesAndStrikesUntilThePlayerDies) {
    test::TestRun run(json::array({floor_box(), player_at({0, 1, 12}), npc("z", {0, 0, 0})}));
    auto& brain = run.component<NpcController>("z");
    run.frames(2);
    EXPECT_EQ(std::string(brain.mode_name()), "chase");
    EXPECT_EQ(brain.target.get(), &run.entity("player"));
    run.until_time(5.0);
    EXPECT_EQ(std::string(brain.mode_name()), "attack");
    // Height is dropped before measuring, because the player's origin is at its middle and the
    // NPC's at its feet. The NPC must have stopped within its reach of 1.6; the tiny addition
    // absorbs rounding.
    const Vec3 to = run.entity("player").position() - run.entity("z").position();
    EXPECT_LE(glm::length(Vec3(to.x, 0, to.z)), 1.6 + 1e-6);
    auto& player = run.component<PlayerController>("player");
    EXPECT_LT(player.hitPoints, 100.f);
    run.until_time(20.0);
    EXPECT_TRUE(player.is_dead());
    // The count is taken after the death has been confirmed, so any strike in the next 120 frames
    // would show as a difference.
    const int strikes = run.component<NpcAttack>("z").strikes();
    run.frames(120);
    EXPECT_EQ(run.component<NpcAttack>("z").strikes(), strikes);  // a dead player is left alone
    EXPECT_EQ(std::string(brain.mode_name()), "idle");
}

TEST(NpcBrain, WallsHideThePlayerUnlessItHunts) {
    // The wall fills z 3.5 to 4.5, x -5 to 5 and y 0 to 4, which cuts the straight line from the
    // NPC at z 0 to the player at z 10. The floor goes on past both ends, so a way round exists
    // for a hunter.
    json wall = entity("wall", json::array({component("BoxCollider", {{"size", {10, 4, 1}}})}), {{"position", {0, 2, 4}}});
    for (const bool hunts : {false, true}) {
        test::TestRun run(json::array({floor_box(), wall, player_at({0, 1, 10}), npc("z", {0, 0, 0}, {{"huntPlayer", hunts}})}));
        run.until_time(1.0);
        auto& brain = run.component<NpcController>("z");
        EXPECT_EQ(std::string(brain.mode_name()), hunts ? "chase" : "idle") << hunts;
        const Vec3 p = run.entity("z").position();
        // The comparison works both ways: a hunter at speed 3 gets far beyond 0.1 within the
        // second, while an idle NPC must still be within 0.1 of its start.
        EXPECT_EQ(glm::length(Vec3(p.x, 0, p.z)) < 0.1, !hunts) << hunts;  // a hunter has walked off
    }
}

// The line of sight is clear here, so the range alone decides: the player is 20 away and the NPC
// sees 10 far.
TEST(NpcBrain, OutOfSightRangeItStandsIdle) {
    test::TestRun run(json::array({floor_box(), player_at({0, 1, 20}), npc("z", {0, 0, 0}, {{"sightRange", 10}})}));
    run.until_time(1.0);
    EXPECT_EQ(std::string(run.component<NpcController>("z").mode_name()), "idle");
}

// A sight range of 0 keeps both NPCs from noticing anything by themselves, so what "a" does comes
// from the target it is handed.
TEST(NpcBrain, TurnsOnTheNpcItWasSetOn) {
    test::TestRun run(json::array({floor_box(), player_at({25, 1, 25}), npc("a", {0, 0, 0}, {{"sightRange", 0}}),
                                   npc("b", {6, 0, 0}, {{"sightRange", 0}, {"factionNum", 2}})}));
    run.frame();
    auto& a = run.component<NpcController>("a");
    // No hit is dealt; the test writes the brain's state directly. The entity and the controller
    // must belong to the same NPC, and the first frame has run before the references are taken.
    a.target = EntityRef(&run.entity("b"));
    a.targetNpc = Ref<NpcController>(&run.component<NpcController>("b"));
    a.damaged = true;
    // The gap of 6 minus a reach of 1.6 takes about 1.5 s at speed 3, so most of the six seconds
    // is left for striking.
    run.until_time(6.0);
    EXPECT_EQ(std::string(a.mode_name()), "attack");
    EXPECT_GT(run.component<NpcAttack>("a").strikes(), 0);
}

TEST(NpcBrain, PlayerBehindIsWithinReachAndBehindItsFacing) {
    struct Case {
        json player;
        bool behind;
    };
    // Straight behind at 1.5 counts, straight ahead at 1.5 does not, and 3 behind is too far. The
    // last case is mostly to the side: (1.2, -0.5) is 1.3 away and about 113 degrees off the
    // facing, yet it still counts as behind.
    const Case cases[] = {{{0, 1, -1.5}, true}, {{0, 1, 1.5}, false}, {{0, 1, -3}, false}, {{1.2, 1, -0.5}, true}};
    for (const Case& c : cases) {
        // With sight range 0 the NPC does not notice the player, which shows that the flag does
        // not depend on sight.
        test::TestRun run(json::array({floor_box(), player_at(c.player), npc("z", {0, 0, 0}, {{"sightRange", 0}})}));
        run.frame();
        EXPECT_EQ(run.component<NpcController>("z").playerIsBehind, c.behind) << c.player.dump();
    }
}

TEST(NpcRegistry, ListsLivingNpcsMadeOnDemand) {
    test::TestRun run(json::array({floor_box(), player_at({25, 1, 25}), npc("a", {0, 0, 0}), npc("b", {3, 0, 0})}));
    run.frame();
    NpcRegistry& r = NpcRegistry::of(run.world());
    EXPECT_EQ(r.count(), 2);
    // Removal takes the NPC off the list but leaves its entity in the scene, so the component can
    // still be asked whether it is listed.
    r.remove(run.component<NpcController>("a"));
    EXPECT_EQ(r.count(), 1);
    EXPECT_FALSE(run.component<NpcController>("a").listed());
}

// The body parts are children, switched on after the NPC itself: its list of
// hit colliders still holds every solid part that is on (in a scene and in a
// template copy), and none that is switched off or a trigger.
TEST(NpcController, GathersItsBodyPartsWhenEnabled) {
    // The NPC ends up with three colliders below it: the body, a solid sphere on an inactive
    // entity and an active trigger sphere. One of the three qualifies, so a list of any other size
    // means a filter failed.
    const auto with_extras = [](const std::string& id) {
        json z = npc(id, {0, 0, 0});
        z["children"].push_back(entity(id + "_off", json::array({component("SphereCollider")}), {{"active", false}}));
        z["children"].push_back(entity(id + "_sense", json::array({component("SphereCollider", {{"isTrigger", true}})})));
        return z;
    };
    // The same NPC is built twice, once as a template and once in the scene, because the two come
    // to life by different paths and both must gather their parts.
    json game = {{"templates", {{"tz", with_extras("tz")}}}};
    test::TestRun run(json::array({floor_box(), player_at({25, 1, 25}), with_extras("z")}), game);
    run.frame();
    auto& in_scene = run.component<NpcController>("z");
    ASSERT_EQ(in_scene.hitColliders.size(), 1u);
    EXPECT_EQ(&in_scene.hitColliders[0].get()->entity(), &run.entity("z_body"));
    Entity* copy = run.engine().instantiate(*run.engine().find_template("tz"), Vec3(5, 0, 5), Quat(1, 0, 0, 0));
    ASSERT_NE(copy, nullptr);
    auto* spawned = copy->get_component<NpcController>();
    ASSERT_NE(spawned, nullptr);
    ASSERT_EQ(spawned->hitColliders.size(), 1u);
    // The collider must sit under the copy itself. A reference carried over from the template
    // would pass the size check but have another parent.
    EXPECT_EQ(spawned->hitColliders[0].get()->entity().parent(), copy);
}

TEST(NpcSpawner, SpawnsUpToItsCapAndMarksItsNpcs) {
    // The spawner refers to the template by its key "z"; the entity inside has the id "tz", so the
    // two names cannot be mixed up unnoticed.
    json game = {{"templates", {{"z", npc("tz", {0, 0, 0})}}}};
    test::TestRun run(json::array({floor_box(), player_at({25, 1, 25}),
                                   entity("gate", json::array({component("NpcSpawner", {{"npcTemplate", "z"}, {"maxNpcs", 2}})}),
                                          {{"position", {5, 0, 5}}})}),
                      game);
    run.frame();
    auto& s = run.component<NpcSpawner>("gate");
    // Three calls meet a cap of 2: the third must add nothing.
    for (int i = 0; i < 3; ++i) s.Spawn();
    ASSERT_EQ(s.spawned().size(), 2u);
    NpcController* first = s.spawned()[0].get();
    EXPECT_TRUE(first->spawned);
    EXPECT_EQ(first->spawner.get(), &s);
    // No frame has run since the spawn, so the NPC has not moved and its position can be compared
    // exactly with the spawner's.
    EXPECT_EQ(first->entity().position(), Vec3(5, 0, 5));
    s.remove(*first);
    EXPECT_EQ(s.spawned().size(), 1u);
}

TEST(HitLocation, ScalesThePlayersHitsOnly) {
    // The NPC carries no damage behaviour here: a hit reaches nothing, and nothing breaks.
    test::TestRun run(json::array({floor_box(), player_at({25, 1, 25}), npc("z", {0, 0, 0}),
                                   entity("loose", json::array({component("HitLocation")}))}));
    run.frame();
    auto& part = run.component<HitLocation>("z_body");
    // The body part has no brain of its own; the NPC it reports is its parent.
    EXPECT_EQ(part.npc_entity(), &run.entity("z"));
    part.ApplyDamage(10.f, Vec3(0, 0, 1), Vec3(0.0), nullptr, true, false);
    auto& loose = run.component<HitLocation>("loose");
    EXPECT_EQ(loose.npc_entity(), nullptr);
    loose.ApplyDamage(10.f, Vec3(0.0), Vec3(0.0), nullptr, false, false);
    const auto& log = run.log();
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& l) { return l.find("HitLocation on 'loose': no NPC to hit") != std::string::npos; }),
              1);
}

// Enabled at 5 s with a stay of 2 s, the body is due at 7 s. It is switched off from 6 to 8 s, so
// it outlives that moment, then goes within two frames of being switched on again. A restarted
// count would have kept it until 10 s.
TEST(BodyRemover, CountsFromItsFirstEnabledStep) {
    test::TestRun run(json::array({entity("body", json::array({component("BodyRemover", {{"enabled", false}, {"bodyStayTime", 2}})}))}));
    run.until_time(5.0);
    ASSERT_NE(run.find("body"), nullptr);  // disabled: it waits
    auto& remover = run.component<BodyRemover>("body");
    remover.set_enabled(true);
    run.until_time(6.0);
    remover.set_enabled(false);
    run.until_time(8.0);
    ASSERT_NE(run.find("body"), nullptr);
    // The start is the time of the first step after enabling, which can fall a little after 5.0,
    // hence the tolerance.
    EXPECT_NEAR(remover.started_at(), 5.0, 0.04);
    remover.set_enabled(true);  // not restarted: 2 s since the first enabled step have passed
    run.frames(2);
    EXPECT_EQ(run.find("body"), nullptr);
}

TEST(WeaponPickup, RemovesItselfAfterItsWait) {
    test::TestRun run(json::array({entity("gun", json::array({component("WeaponPickup")}))}));
    run.frame();
    // The wait runs from this call, one frame into the game, so the end falls slightly after 1.5
    // s. The checks at 1.4 and 1.6 leave room for that.
    run.component<WeaponPickup>("gun").RemoveAfter(1.5f);
    run.until_time(1.4);
    ASSERT_NE(run.find("gun"), nullptr);
    run.until_time(1.6);
    EXPECT_EQ(run.find("gun"), nullptr);
}

}  // namespace
}  // namespace gs
