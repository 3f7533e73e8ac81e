// NPC damage, death and ragdoll, the death impulses and the dissolve, through
// scene files: the hit arithmetic with backstabs, retaliation, slow motion,
// both death paths, the dropped weapon, the ragdoll switch and the dissolve.

#include "combat/character_damage.h"
#include "combat/combat_scene.h"

#include "platform/engine/engine.h"
#include "platform/fps/body_remover.h"
#include "platform/fps/hit_location.h"
#include "platform/fps/npc_controller.h"
#include "platform/fps/weapons.h"
#include "platform/media/materials.h"
#include "platform/physics/physics.h"

#include <gtest/gtest.h>

#include <cmath>

namespace gs {
namespace {

using namespace combattest;

// Used as zero gravity, as a hit without direction and as the velocity of a body that was not
// pushed.
const Vec3 kZero(0.0);

// Holds a running level with the player, the counters and an NPC that has already had its first
// frame. Tests therefore start after set-up, with the ragdoll bodies in animated mode, and a hit
// acts at once, before another frame.
struct Fixture {
    explicit Fixture(json zombie, json more = json::array(), json game = json::object())
        : run(scene(std::move(zombie), std::move(more)), std::move(game)) {
        run.frame();  // first frame: set-up and the ragdoll switch
    }
    // Static because it is called from the constructor's initializer list, before `run` exists.
    static json scene(json zombie, json more) {
        json ents = json::array({player(), counters(), std::move(zombie)});
        for (auto& e : more) ents.push_back(e);
        return ents;
    }
    CharacterDamage& damage(std::string_view id = "z") { return run.component<CharacterDamage>(id); }
    NpcController& npc(std::string_view id = "z") { return run.component<NpcController>(id); }
    Entity* me() { return &run.entity("player"); }
    // Places the attack origin 5 units back along `dir`, so the shot travels toward the NPC; a
    // zero `dir` puts the origin on the NPC itself. An attacker that is passed in wins over
    // `by_player`, and without either the attacker is null.
    void hit(float amount, bool by_player = true, Vec3 dir = Vec3(0, 0, 1), bool explosion = false,
             std::string_view id = "z", Entity* attacker = nullptr) {
        if (!attacker && by_player) attacker = me();
        damage(id).ApplyDamage(amount, dir, run.entity(id).position() - dir * 5.0, attacker, by_player, explosion, nullptr, 1.f);
    }
    Rigidbody& body(std::string_view id) { return run.component<Rigidbody>(id); }
    test::TestRun run;
};

// The raw hit is compared with the hit points first: 150 kills at once and sets 0. A hit that
// would be survived is multiplied by 32 if the player is behind and swinging, so 4 takes 128 and
// leaves -28, without being raised to 0.
TEST(CharacterDamage, HitArithmeticWithBackstabs) {
    struct Case {
        float hit;
        bool behind;
        bool swinging;
        float left;
        bool dies;
    };
    const Case cases[] = {
        {100.f, false, false, 0.f, true},         // exactly the hit points: 0, dead
        {99.999f, false, false, 0.001f, false},   // a sliver left: alive
        {4.f, true, true, -28.f, true},           // backstab: 100 - 32 x 4
        {3.f, true, true, 4.f, false},            // backstab that leaves 4
        {4.f, true, false, 96.f, false},          // behind, but no swing
        {4.f, false, true, 96.f, false},          // swinging, but in front
        {150.f, true, true, 0.f, true},           // a killing hit sets exactly 0
    };
    for (const Case& c : cases) {
        Fixture f(ragdoll_zombie("z", {0, 0, 0}, {{"sloMoBackstab", false}}));
        // A swing delay above 0 is what counts as swinging. It and playerIsBehind are written just
        // before the hit, with no frame between in which they could be updated.
        f.run.component<Weapon>("knife").meleeSwingDelay = c.swinging ? 0.1f : 0.f;
        f.npc().playerIsBehind = c.behind;
        f.hit(c.hit, false, Vec3(0.0));
        // The tolerance is as large as the 0.001 left in the second case, so it is the death count
        // that tells a sliver of life from 0.
        EXPECT_NEAR(f.damage().hitPoints, c.left, 1e-3) << c.hit << (c.behind ? " behind" : "") << (c.swinging ? " swinging" : "");
        EXPECT_EQ(deaths(), c.dies ? 1 : 0) << c.hit;
    }
}

TEST(CharacterDamage, BackstabStartsSlowMotionUnlessSwitchedOff) {
    for (const bool on : {true, false}) {
        Fixture f(ragdoll_zombie("z", {0, 0, 0}, {{"sloMoBackstab", on}, {"sloMoBackstabTime", 0.5}}));
        f.run.component<Weapon>("knife").meleeSwingDelay = 0.1f;
        f.npc().playerIsBehind = true;
        // The backstab takes 32 of 100 hit points, so the NPC lives and the slow motion cannot
        // come from its death.
        f.hit(1.f);
        EXPECT_EQ(slow_motions(f.run), on ? 1 : 0);
    }
}

// Slow motion on death is certain here, so a second death would show in each of the counters. One
// hit comes before any frame has passed and one after three, because the guard must hold both
// before and after the ragdoll switch.
TEST(CharacterDamage, HitsAfterDeathDoNothing) {
    Fixture f(ragdoll_zombie("z", {0, 0, 0}, {{"sloMoDeathChance", 1}}));
    f.hit(200.f);
    f.hit(50.f);  // the same frame
    f.run.frames(3);
    f.hit(50.f);  // later
    f.run.frames(3);
    EXPECT_EQ(f.damage().hitPoints, 0.f);
    EXPECT_EQ(deaths(), 1);
    EXPECT_EQ(player_kills(), 1);
    EXPECT_EQ(slow_motions(f.run), 1);
}

// A chance of 1 or more is certain and 0 rules it out; 2.5 is accepted as it stands. A death not
// caused by the player raises the death count without slow motion or a player kill.
TEST(CharacterDamage, SlowMotionOnKillsOnlyForThePlayer) {
    struct Case {
        bool by_player;
        float chance;
        int slow;
    };
    for (const Case& c : {Case{false, 1.f, 0}, Case{true, 1.f, 1}, Case{true, 0.f, 0}, Case{true, 2.5f, 1}}) {
        Fixture f(ragdoll_zombie("z", {0, 0, 0}, {{"sloMoDeathChance", c.chance}, {"sloMoDeathTime", 0.9}}));
        f.hit(500.f, c.by_player);
        EXPECT_EQ(slow_motions(f.run), c.slow) << c.by_player << " " << c.chance;
        EXPECT_EQ(player_kills(), c.by_player ? 1 : 0);
        EXPECT_EQ(deaths(), 1);
    }
}

// The first hit sees 70 / 100 = 0.7 and leaves 60. Judged after the hit, the ratio would already
// be 0.6 and the NPC would retaliate one hit too early.
TEST(CharacterDamage, RetaliationUsesTheHitPointsFromBeforeTheHit) {
    Fixture f(ragdoll_zombie("z", {0, 0, 0}, {{"hitPoints", 70}}));
    // Enabled at 70: the ratio is 70 / 70. Start from 100 instead, as a level would.
    f.damage().initialHitPoints = 100.f;
    f.hit(10.f);  // 0.7 before the hit: no
    EXPECT_FALSE(f.npc().damaged);
    f.hit(10.f);  // 0.6 before the hit: yes
    EXPECT_TRUE(f.npc().damaged);
    EXPECT_TRUE(f.npc().attackedByPlayer);
    EXPECT_EQ(f.npc().target.get(), f.me());
    EXPECT_FLOAT_EQ(f.npc().targetEyeHeight, 0.45f);  // a quarter of the walker's 1.8
}

// At 50 of 100 hit points the ratio allows retaliation from the start, so each refusal comes from
// the attacker or from the explosion. No frame runs between the hits, so the target found at the
// end was set by the last one.
TEST(CharacterDamage, ExplosionsAndStrangersNeverMakeItRetaliate) {
    json other = ragdoll_zombie("other", {5, 0, 0}, json::object(), {{"sightRange", 0}, {"attackRange", 0}, {"factionNum", 2}});
    json friend_npc = ragdoll_zombie("friend", {-5, 0, 0});
    json prop = entity("prop");
    Fixture f(ragdoll_zombie("z", {0, 0, 0}, {{"hitPoints", 50}}), json::array({other, friend_npc, prop}));
    f.damage().initialHitPoints = 100.f;
    f.hit(1.f, true, Vec3(0, 0, 1), true);  // an explosion by the player
    EXPECT_FALSE(f.npc().damaged);
    f.hit(1.f, false, Vec3(0, 0, 1), false, "z", &f.run.entity("prop"));  // no NPC controller on the attacker
    EXPECT_FALSE(f.npc().damaged);
    f.hit(1.f, false, Vec3(0, 0, 1), false, "z", &f.run.entity("friend"));  // same faction
    EXPECT_FALSE(f.npc().damaged);
    f.hit(1.f, false, Vec3(0, 0, 1), false, "z", &f.run.entity("other"));  // another faction
    EXPECT_TRUE(f.npc().damaged);
    EXPECT_EQ(f.npc().target.get(), &f.run.entity("other"));
    EXPECT_EQ(f.npc().targetNpc.get(), &f.npc("other"));
    EXPECT_FALSE(f.npc().attackedByPlayer);
    // Four hits of 1 from 50. Refusing to retaliate does not cancel the damage.
    EXPECT_EQ(f.damage().hitPoints, 46.f);  // the damage applied every time
}

// Death comes in stages: the hit sets ragdollActive and takes the NPC off the registry, the next
// frame frees the bodies, and the impulse follows 0.02 s later. The delay matters because a body
// that is still kinematic does not respond to an impulse.
TEST(CharacterDamage, RagdollDeathFreesTheBodiesAndPushesTheHitOne) {
    Fixture f(ragdoll_zombie("z", {0, 0, 0}));
    // Without gravity a body's velocity comes from the impulse alone.
    f.run.engine().physics().set_gravity(kZero);
    const int listed = NpcRegistry::of(f.run.world()).count();
    for (const char* id : {"z_hips", "z_chest", "z_head"}) EXPECT_TRUE(f.body(id).isKinematic) << id;
    // A player's bullet along +x on the chest, through its hit location.
    f.run.component<HitLocation>("z_chest").ApplyDamage(500.f, Vec3(1, 0, 0), Vec3(-10, 1.4, 0), f.me(), true, false);
    EXPECT_TRUE(f.damage().ragdollActive);
    EXPECT_FALSE(f.npc().enabled());
    EXPECT_EQ(NpcRegistry::of(f.run.world()).count(), listed - 1);
    f.run.frame();  // the ragdoll switch
    for (const char* id : {"z_hips", "z_chest", "z_head"}) EXPECT_FALSE(f.body(id).isKinematic) << id;
    f.run.until_time(f.run.engine().time().time + 0.05);  // the impulse 0.02 s later
    // attackForce 2.75 on a unit direction, on a body of mass 5.
    EXPECT_NEAR(f.body("z_chest").velocity().x * 5.0, 2.75, 1e-3);
    EXPECT_NEAR(glm::length(f.body("z_hips").velocity()), 0.0, 1e-6);
    EXPECT_NEAR(glm::length(f.body("z_head").velocity()), 0.0, 1e-6);
    EXPECT_FALSE(f.run.entity("z").destroy_pending());
}

TEST(CharacterDamage, ExplosionThrowsEveryRagdollBodyAwayFromBelowTheAttacker) {
    Fixture f(ragdoll_zombie("z", {0, 0, 0}));
    f.run.engine().physics().set_gravity(kZero);
    // The explosion point: 2.5 below the attacker, who stands level with the NPC, 3 to its left.
    f.damage().ApplyDamage(500.f, Vec3(1, 0, 0), Vec3(-3, 0, 0), nullptr, false, true, nullptr, 1.f);
    // Leaves time for the ragdoll switch and for the delayed impulse after it.
    f.run.until_time(f.run.engine().time().time + 0.06);
    // From the explosion point (-3, -2.5, 0) to the NPC's origin. The bodies sit at different
    // heights and still share this direction, so it is computed once from the NPC and not per
    // body.
    const Vec3 away = glm::normalize(Vec3(3, 2.5, 0));
    for (const char* id : {"z_hips", "z_chest", "z_head"}) {
        const Vec3 impulse = f.body(id).velocity() * 5.0;
        // The strength is random between 2.5 and 4.5, so the test checks a range for the length
        // and an exact direction.
        EXPECT_GE(glm::length(impulse), 2.5 - 1e-3) << id;
        EXPECT_LE(glm::length(impulse), 4.5 + 1e-3) << id;
        EXPECT_NEAR(glm::dot(glm::normalize(impulse), away), 1.0, 1e-6) << id;
    }
}

// The direction would be a zero vector, and normalizing it divides 0 by 0. A NaN velocity would
// spread into the positions, so those are checked as well after ten frames.
TEST(CharacterDamage, ExplosionRightAtTheBodyGivesNoImpulseAndNoNaN) {
    Fixture f(ragdoll_zombie("z", {0, 0, 0}));
    f.run.engine().physics().set_gravity(kZero);
    // The attacker 2.5 above the NPC's origin: the explosion point is the origin itself.
    f.damage().ApplyDamage(500.f, kZero, Vec3(0, 2.5, 0), nullptr, false, true, nullptr, 1.f);
    f.run.frames(10);
    for (const char* id : {"z_hips", "z_chest", "z_head"}) {
        EXPECT_EQ(f.body(id).velocity(), kZero) << id;
        const Vec3 p = f.run.entity(id).position();
        EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) << id;
    }
}

// The dead body is created and pushed within the damage call, so both are checked before a frame
// runs. The old NPC is just marked for removal at that point and disappears in the next frame.
TEST(CharacterDamage, ReplacementDeathSwapsInTheDeadBodyAndPushesItsChest) {
    Fixture f(single_zombie("z", {2, 0, 0}, {{"deadReplacement", "dead"}, {"removeBody", true}, {"bodyStayTime", 3}}),
              json::array(), {{"templates", {{"dead", dead_body()}}}});
    f.run.engine().physics().set_gravity(kZero);
    // Not an explosion, straight along z: the cast result is ignored, the chest is pushed.
    f.damage().ApplyDamage(500.f, Vec3(0, 0, 1), Vec3(2, 0, -6), f.me(), true, false, nullptr, 1.f);
    Entity* dead = f.damage().dead.get();
    ASSERT_NE(dead, nullptr);
    EXPECT_EQ(dead->position(), Vec3(2, 0, 0));
    EXPECT_TRUE(f.run.entity("z").destroy_pending());
    EXPECT_EQ(deaths(), 1);
    Rigidbody* chest = dead->find_child("Chest")->get_component<Rigidbody>();
    Rigidbody* hips = dead->find_child("Hips")->get_component<Rigidbody>();
    // Velocity times the mass of 5 gives the impulse: 10 along the hit direction.
    EXPECT_NEAR(glm::length(chest->velocity() * 5.0 - Vec3(0, 0, 10)), 0.0, 1e-6);
    EXPECT_EQ(hips->velocity(), kZero);
    f.run.frame();
    EXPECT_EQ(f.run.find("z"), nullptr);
    // Its remover takes the body 3 s later.
    BodyRemover* remover = dead->get_component<BodyRemover>();
    ASSERT_NE(remover, nullptr);
    EXPECT_TRUE(remover->enabled());
    // A reference that becomes empty when the entity is destroyed; the plain pointer would dangle
    // after the removal.
    const EntityRef body(dead);
    f.run.until_time(f.run.engine().time().time + 2.8);
    EXPECT_TRUE(body.get());
    f.run.until_time(f.run.engine().time().time + 0.4);
    EXPECT_FALSE(body.get());
}

// The NPC is still in the scene when the cast is made and stands in its path, so the cast has to
// skip it to reach the new body. The shot at height 1.0 meets the hips, and the chest gets
// nothing.
TEST(CharacterDamage, ReplacementImpulseGoesToTheBodyTheCastHits) {
    Fixture f(single_zombie("z", {2, 0, 0}, {{"deadReplacement", "dead"}}), json::array(),
              {{"templates", {{"dead", dead_body()}}}});
    f.run.engine().physics().set_gravity(kZero);
    // A player's bullet along +x at hip height: the cast passes the dying NPC and hits the hips.
    f.damage().ApplyDamage(500.f, Vec3(1, 0, 0), Vec3(-10, 1.0, 0), f.me(), true, false, nullptr, 1.f);
    Entity* dead = f.damage().dead.get();
    ASSERT_NE(dead, nullptr);
    EXPECT_NEAR(glm::length(dead->find_child("Hips")->get_component<Rigidbody>()->velocity() * 5.0 - Vec3(10, 0, 0)), 0.0, 1e-6);
    EXPECT_EQ(dead->find_child("Chest")->get_component<Rigidbody>()->velocity(), kZero);
}

// The attacker is 3 units to the left of the NPC at x = 2, which gives the same direction as in
// the ragdoll case. The strength range is higher, 4.5 to 7.5.
TEST(CharacterDamage, ReplacementExplosionThrowsEveryBody) {
    Fixture f(single_zombie("z", {2, 0, 0}, {{"deadReplacement", "dead"}}), json::array(),
              {{"templates", {{"dead", dead_body()}}}});
    f.run.engine().physics().set_gravity(kZero);
    f.damage().ApplyDamage(500.f, Vec3(1, 0, 0), Vec3(-1, 0, 0), nullptr, false, true, nullptr, 1.f);
    Entity* dead = f.damage().dead.get();
    ASSERT_NE(dead, nullptr);
    const Vec3 away = glm::normalize(Vec3(3, 2.5, 0));  // slightly upward: the point lies 2.5 below the attacker
    for (const char* name : {"Hips", "Chest"}) {
        const Vec3 impulse = dead->find_child(name)->get_component<Rigidbody>()->velocity() * 5.0;
        EXPECT_GE(glm::length(impulse), 4.5 - 1e-3) << name;
        EXPECT_LE(glm::length(impulse), 7.5 + 1e-3) << name;
        EXPECT_NEAR(glm::dot(glm::normalize(impulse), away), 1.0, 1e-6) << name;
    }
}

// Twenty seconds pass. The body stays although removeBody is set, and it keeps its exact position.
TEST(CharacterDamage, OneBodyWithoutReplacementStopsInPlace) {
    Fixture f(single_zombie("z", {2, 0, 0}, {{"removeBody", true}, {"dissolveShader", "Dissolve"}}));
    f.hit(500.f);
    f.run.frames(60 * 20);
    ASSERT_NE(f.run.find("z"), nullptr);
    EXPECT_FALSE(f.run.entity("z").destroy_pending());
    EXPECT_EQ(f.run.entity("z").position(), Vec3(2, 0, 0));
    EXPECT_FALSE(f.damage().gunInst.get());
    EXPECT_TRUE(f.npc().enabled());  // the controller stays on; its brain rests
    EXPECT_FALSE(f.npc().listed());
    ASSERT_TRUE(f.damage().dissolveMaterial);  // it dissolves in place
    // The amount is not capped at 1: it goes on rising for as long as the body is there.
    EXPECT_GT(f.damage().dissolveMaterial->GetFloat("_DissolveAmount"), 1.0);
    EXPECT_EQ(deaths(), 1);
}

// With notParent set, the removal is aimed at the parent, and the NPC goes with it as its child.
TEST(CharacterDamage, NotParentDestroysTheParentAtAReplacementDeath) {
    json holder = entity("holder", json::array(), {{"children", json::array({single_zombie("z", {0, 0, 0},
                                                                                             {{"deadReplacement", "dead"},
                                                                                              {"notParent", true}})})}});
    test::TestRun run(json::array({player(), counters(), holder}), {{"templates", {{"dead", dead_body()}}}});
    run.frame();
    run.component<CharacterDamage>("z").ApplyDamage(500.f, kZero, Vec3(0, 0, -5), nullptr, false, false, nullptr, 1.f);
    run.frame();
    EXPECT_EQ(run.find("holder"), nullptr);
    EXPECT_EQ(run.find("z"), nullptr);
}

// "gun" is the weapon carried as a child and "pickup" the template dropped in its place. They are
// separate entities, so one is hidden when the other appears.
json armed_zombie(float gun_stay) {
    json z = ragdoll_zombie("z", {0, 0, 0}, {{"gunObj", "gun"}, {"gunItem", "pickup"}, {"gunStayTime", gun_stay}});
    z["children"].push_back(entity("gun", json::array(), {{"position", {0.3, 1.2, 0.2}}}));
    return z;
}

// Gravity is off so that the dropped weapon stays where it was placed and its position can be
// compared exactly.
json pickup_template() {
    return entity("pickup", json::array({component("Rigidbody", {{"useGravity", false}}), component("BoxCollider", {{"size", {0.1, 0.1, 0.3}}}),
                                         component("WeaponPickup", {{"weaponName", "pistol"}})}),
                  {{"tag", "Usable"}});
}

// A stay time of 0 or less means for good. With 5 the weapon is still there 4.9 s after the drop
// and gone by 6 s.
TEST(CharacterDamage, DroppedWeaponStaysForGoodOrItsStayTime) {
    struct Case {
        float stay;
        bool there_after_6s;
    };
    for (const Case c : {Case{-1.f, true}, Case{0.f, true}, Case{5.f, false}}) {
        Fixture f(armed_zombie(c.stay), json::array(), {{"templates", {{"pickup", pickup_template()}}}});
        f.hit(500.f);
        f.run.frame();  // the ragdoll switch drops the weapon
        Entity* gun = f.damage().gunInst.get();
        ASSERT_NE(gun, nullptr) << c.stay;
        EXPECT_FALSE(f.run.entity("gun").active_self());
        // At the gun's place, 0.45 along the NPC's facing (+z).
        EXPECT_NEAR(glm::length(gun->position() - Vec3(0.3, 1.2, 0.65)), 0.0, 1e-9);
        const EntityRef ref(gun);
        f.run.until_time(f.run.engine().time().time + 4.9);
        EXPECT_TRUE(ref.get()) << c.stay;
        f.run.until_time(f.run.engine().time().time + 1.1);
        EXPECT_EQ(ref.get() != nullptr, c.there_after_6s) << c.stay;
    }
}

// ragdollState is true while the animated mode is in effect. The first frame after clearing the
// flag makes the bodies kinematic again and shows the carried gun; the dropped copy goes one frame
// later.
TEST(CharacterDamage, ClearingRagdollActiveReturnsToTheAnimatedMode) {
    Fixture f(armed_zombie(-1.f), json::array(), {{"templates", {{"pickup", pickup_template()}}}});
    f.hit(500.f);
    f.run.frame();
    const EntityRef dropped(f.damage().gunInst.get());
    ASSERT_TRUE(dropped.get());
    f.damage().ragdollActive = false;
    f.run.frame();
    EXPECT_TRUE(f.damage().ragdollState);
    EXPECT_TRUE(f.body("z_chest").isKinematic);
    EXPECT_TRUE(f.run.entity("gun").active_self());
    f.run.frame();
    EXPECT_FALSE(dropped.get());
}

TEST(CharacterDamage, DissolveStartsAfterItsDelayAndRisesWithGameTime) {
    json meshChild = entity("skin", json::array({component("SkinnedMeshRenderer", {{"materials", json::array({"Skin"})}})}));
    json z = ragdoll_zombie("z", {0, 0, 0}, {{"dissolveShader", "Dissolve"}, {"meshes", {"skin"}}, {"dissolveDelay", 0},
                                              {"dissolveColor", {1, 0, 0, 1}}, {"dissolveMap", "noise"}});
    z["children"].push_back(meshChild);
    Fixture f(z);
    f.hit(500.f, false, kZero);
    f.run.frame();  // the ramp launches the dissolve: the material is made
    ASSERT_TRUE(f.damage().dissolveMaterial);
    auto& skin = f.run.component<SkinnedMeshRenderer>("skin");
    // The material exists one frame before the renderer receives it.
    EXPECT_NE(skin.shared_material(), f.damage().dissolveMaterial.get());
    f.run.frame();  // a wait of 0 ends in the next frame: applied, amount 0
    Material* m = skin.shared_material();
    ASSERT_EQ(m, f.damage().dissolveMaterial.get());
    EXPECT_DOUBLE_EQ(m->GetFloat("_DissolveAmount"), 0.0);
    EXPECT_DOUBLE_EQ(m->GetFloat("_DissolveWidth"), 0.03);
    EXPECT_EQ(m->GetColor("_DissolveColor"), (Color{1, 0, 0, 1}));
    EXPECT_EQ(m->GetTexture("_DissolveMap").name, "noise");
    // Five seconds of game time take it to 1.
    f.run.frames(300);
    // The amount rises by 0.2 per second of game time, so 300 frames of 1/60 s give 1.
    EXPECT_NEAR(m->GetFloat("_DissolveAmount"), 1.0, 1e-6);
    // Paused, it stands.
    f.run.engine().set_time_scale(0.0);
    f.run.frames(60);
    EXPECT_NEAR(m->GetFloat("_DissolveAmount"), 1.0, 1e-6);
    // The reset writes to the material the renderer is using, so the change is visible through the
    // same pointer.
    f.damage().resetDissolveMaterial();
    EXPECT_DOUBLE_EQ(m->GetFloat("_DissolveAmount"), 0.0);
}

// The level names no "meshes", so nothing receives the material and the skin keeps its own. The
// amount is the one property written, because the ramp runs separately from the step that sets up
// the others.
TEST(CharacterDamage, DissolveWithNoMeshesSetsNoPropertyButKeepsRamping) {
    json meshChild = entity("skin", json::array({component("SkinnedMeshRenderer", {{"materials", json::array({"Skin"})}})}));
    json z = ragdoll_zombie("z", {0, 0, 0}, {{"dissolveShader", "Dissolve"}, {"dissolveDelay", 0}, {"dissolveMap", "noise"}});
    z["children"].push_back(meshChild);
    Fixture f(z);
    Material* own = f.run.component<SkinnedMeshRenderer>("skin").shared_material();
    f.hit(500.f, false, kZero);
    f.run.frames(3);
    ASSERT_TRUE(f.damage().dissolveMaterial);
    const Material& m = *f.damage().dissolveMaterial;
    EXPECT_FALSE(m.HasProperty("_DissolveMap")) << "stopped before setting any property";
    EXPECT_FALSE(m.HasProperty("_DissolveWidth"));
    EXPECT_GT(m.GetFloat("_DissolveAmount"), 0.0) << "the ramp still raises the amount";
    EXPECT_EQ(f.run.component<SkinnedMeshRenderer>("skin").shared_material(), own);
}

// The warning belongs to the dissolve step. A ragdoll and a frozen body reach it once; an NPC
// replaced by a dead body is removed before it gets there.
TEST(CharacterDamage, WithoutADissolveShaderOnlyABodyThatStaysWarns) {
    struct Case {
        const char* name;
        json zombie;
        std::size_t warnings;
    };
    const Case cases[] = {
        {"a ragdoll", ragdoll_zombie("z", {0, 0, 0}), 1},
        {"a frozen single body", single_zombie("z", {2, 0, 0}), 1},
        {"replaced by a dead body", single_zombie("z", {2, 0, 0}, {{"deadReplacement", "dead"}}), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(c.zombie, json::array(), {{"templates", {{"dead", dead_body()}}}});
        f.hit(500.f);
        f.run.frames(120);
        std::size_t n = 0;
        // The comparison adds 1 for a matching line and 0 otherwise.
        for (const auto& line : f.run.log()) n += line.find("no dissolveShader") != std::string::npos;
        EXPECT_EQ(n, c.warnings);
    }
}

// The ramp starts when the material is applied, not at death: 0.1 s after the delay the amount is
// about 0.02. Counted from death it would be about 0.42 and fail the last check.
TEST(CharacterDamage, DissolveDelayHoldsTheMaterialBack) {
    json meshChild = entity("skin", json::array({component("SkinnedMeshRenderer")}));
    json z = ragdoll_zombie("z", {0, 0, 0}, {{"dissolveShader", "Dissolve"}, {"meshes", {"skin"}}, {"dissolveDelay", 2}});
    z["children"].push_back(meshChild);
    Fixture f(z);
    f.hit(500.f, false, kZero);
    const double died = f.run.engine().time().time;
    f.run.until_time(died + 1.9);
    EXPECT_NE(f.run.component<SkinnedMeshRenderer>("skin").shared_material(), f.damage().dissolveMaterial.get());
    f.run.until_time(died + 2.1);
    EXPECT_EQ(f.run.component<SkinnedMeshRenderer>("skin").shared_material(), f.damage().dissolveMaterial.get());
    EXPECT_LT(f.damage().dissolveMaterial->GetFloat("_DissolveAmount"), 0.05);
}

TEST(CharacterDamage, BodyRemoverResetsTheDissolveAndRemovesTheRagdoll) {
    Fixture f(ragdoll_zombie("z", {0, 0, 0}, {{"removeBody", true}, {"bodyStayTime", 2}, {"dissolveShader", "Dissolve"}}));
    EXPECT_FALSE(f.run.component<BodyRemover>("z").enabled());  // off while the NPC lives
    // Two seconds of life, as long as bodyStayTime. If the remover counted them, the body would
    // vanish right after the death.
    f.run.frames(120);
    f.hit(500.f);
    const double died = f.run.engine().time().time;
    f.run.until_time(died + 1.9);
    ASSERT_NE(f.run.find("z"), nullptr);
    EXPECT_GT(f.damage().dissolveMaterial->GetFloat("_DissolveAmount"), 0.3);
    // A shared pointer keeps the material alive, so its amount can still be read after the NPC is
    // destroyed.
    const MaterialPtr m = f.damage().dissolveMaterial;
    f.run.until_time(died + 2.1);
    EXPECT_EQ(f.run.find("z"), nullptr);
    // Reset in the removal's physics step; the ramp of that frame's Update still ran once.
    EXPECT_LT(m->GetFloat("_DissolveAmount"), 0.01);
}

// Thirty seconds pass without removeBody, and the body still counts as one active entity with the
// "Flesh" tag.
TEST(CharacterDamage, WithoutRemoveBodyTheRagdollStaysAndIsCounted) {
    Fixture f(ragdoll_zombie("z", {0, 0, 0}));
    f.hit(500.f);
    f.run.frames(60 * 30);
    ASSERT_NE(f.run.find("z"), nullptr);
    EXPECT_EQ(f.run.world().count_active_with_tag("Flesh"), 1);
}

// A missing controller and negative hit points are refused while loading. A chance above 1 is
// accepted, in line with the kill test that uses 2.5. Each fault must give exactly one error, and
// its path must point at the component.
TEST(CharacterDamage, SetUpFaultsAreLoadErrors) {
    struct Case {
        json components;
        std::string expected;  // empty: loads
    };
    const Case cases[] = {
        {json::array({component("CharacterDamage")}), "CharacterDamage needs an NpcController on the same entity"},
        {json::array({component("NpcController"), component("CharacterDamage", {{"hitPoints", -5}})}),
         "hitPoints: hitPoints must not be negative"},
        {json::array({component("NpcController"), component("CharacterDamage", {{"sloMoDeathChance", 1.5}})}), ""},
    };
    for (const Case& c : cases) {
        const auto errors = test::load_errors(json::object(), {{"main", test::scene_of(json::array({entity("z", c.components)}))}});
        if (c.expected.empty()) {
            EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : errors[0]);
            continue;
        }
        ASSERT_EQ(errors.size(), 1u) << c.expected;
        EXPECT_NE(errors[0].find(c.expected), std::string::npos) << errors[0];
        EXPECT_NE(errors[0].find("/entities/0/components/"), std::string::npos) << errors[0];
    }
}

}  // namespace
}  // namespace gs
