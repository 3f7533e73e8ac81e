// The input script's hits on NPCs: hit_npc with every argument of the damage
// call or through a hit location, explosion at a point, the steps' failures,
// and the NPCs in the dump.

#include "combat/breakables.h"
#include "combat/character_damage.h"
#include "combat/combat_scene.h"

#include "platform/engine/engine.h"
#include "platform/physics/physics.h"
#include "runner/script.h"

#include <gtest/gtest.h>

namespace gs {
namespace {

using namespace combattest;

json crate() {
    // The crate stands 3 units from the blast at (0, 1, 0) that the explosion test sets off, well
    // inside that blast's radius of 6.
    return entity("crate", json::array({component("MeshRenderer"), component("BoxCollider"), component("BreakableObjectNew")}),
                  {{"position", {0, 1, 3}}});
}

bool run_steps(test::TestRun& run, json steps, std::vector<std::string>* failures = nullptr) {
    ScriptRunner r(run.engine(), parse_script(json{{"steps", std::move(steps)}}, "s.json"));
    // The limit counts from the current frame, so a second script on the same run gets 30 further
    // frames too. Steps have to name frames inside that window.
    const bool ok = r.run(run.engine().time().frame + 30);
    // The runner is local to this call, so its failure texts are copied out here, whether or not
    // the run succeeded.
    if (failures) *failures = r.failures();
    return ok;
}

TEST(NpcScript, HitNpcPassesEveryArgumentOfTheDamageCall) {
    test::TestRun run(json::array({player(), counters(), ragdoll_zombie("z", {0, 0, 0}, {{"sloMoDeathChance", 1}})}));
    // Without gravity the ragdoll's bodies do not fall, so the head's velocity read at the end
    // comes from the hit.
    run.engine().physics().set_gravity(Vec3(0.0));
    ASSERT_TRUE(run_steps(run, json::array({{{"frame", 2}, {"do", "hit_npc"}, {"entity", "z"}, {"damage", 30}, {"player", true}}})));
    EXPECT_EQ(run.component<CharacterDamage>("z").hitPoints, 70.f);
    // The first script has already used up frames, so this step takes its frame from the clock.
    // Its 500 damage meets the 70 points left from the first hit and must leave 0, not -430. The
    // sloMoDeathChance of 1 takes the luck out of the slow motion counted below.
    ASSERT_TRUE(run_steps(run, json::array({{{"frame", run.engine().time().frame + 1}, {"do", "hit_npc"}, {"entity", "z"},
                                             {"damage", 500}, {"direction", {1, 0, 0}}, {"attacker_position", {-4, 1, 0}},
                                             {"attacker", "player"}, {"player", true}, {"body", "z_head"}, {"force", 3}}})));
    auto& d = run.component<CharacterDamage>("z");
    EXPECT_EQ(d.hitPoints, 0.f);
    EXPECT_EQ(d.attackDir2, Vec3(1, 0, 0));
    EXPECT_EQ(d.attackerPos2, Vec3(-4, 1, 0));
    EXPECT_EQ(player_kills(), 1);
    EXPECT_EQ(slow_motions(run), 1);
    run.until_time(run.engine().time().time + 0.1);
    EXPECT_NEAR(run.component<Rigidbody>("z_head").velocity().x * 5.0, 2.75, 1e-3);  // the named body took the push
}

TEST(NpcScript, HitNpcOnABodyPartGoesThroughItsHitLocation) {
    test::TestRun run(json::array({player(), counters(), ragdoll_zombie("z", {0, 0, 0})}));
    ASSERT_TRUE(run_steps(run, json::array({{{"frame", 2}, {"do", "hit_npc"}, {"entity", "z_head"}, {"damage", 10}, {"player", true}},
                                            {{"frame", 3}, {"do", "hit_npc"}, {"entity", "z_head"}, {"damage", 10}}})));
    EXPECT_EQ(run.component<CharacterDamage>("z").hitPoints, 100.f - 40.f - 10.f);  // x4 for the player's hit only
}

TEST(NpcScript, ExplosionHitsEachNpcOnceAndBreaksWhatItReaches) {
    test::TestRun run(json::array({player(), counters(), ragdoll_zombie("near", {1, 0, 0}), ragdoll_zombie("far", {30, 0, 0}), crate()}));
    ASSERT_TRUE(run_steps(run, json::array({{{"frame", 2}, {"do", "explosion"}, {"position", {0, 1, 0}}, {"damage", 40}, {"radius", 6}}})));
    // 100 - 40 = 60. If the blast counted a second body of the same ragdoll, 20 would be left.
    EXPECT_EQ(run.component<CharacterDamage>("near").hitPoints, 60.f);
    EXPECT_TRUE(run.component<CharacterDamage>("near").explosionCheck);
    EXPECT_EQ(run.component<CharacterDamage>("far").hitPoints, 100.f);
    EXPECT_EQ(run.component<BreakableObjectNew>("crate").hitPoints, 110.f);
}

TEST(NpcScript, BadHitsFailTheStep) {
    struct Case {
        json step;
        std::string expected;
    };
    // The expected strings are fragments, searched for inside the failure text. The third case is
    // refused because a hit location supplies body and force itself, the fourth because the named
    // entity exists but has no Rigidbody.
    const Case cases[] = {
        {{{"do", "hit_npc"}, {"entity", "kills"}, {"damage", 1}}, "takes no NPC hits"},
        {{{"do", "hit_npc"}, {"entity", "nobody"}, {"damage", 1}}, "no entity 'nobody'"},
        {{{"do", "hit_npc"}, {"entity", "z_head"}, {"damage", 1}, {"force", 2}}, "passes its own body and force"},
        {{{"do", "hit_npc"}, {"entity", "z"}, {"damage", 1}, {"body", "kills"}}, "has no Rigidbody"},
        {{{"do", "explosion"}, {"position", {0, 0, 0}}, {"damage", 1}, {"radius", -1}}, "radius must not be negative"},
    };
    // A new run for each case keeps one failed step from affecting the next.
    for (const Case& c : cases) {
        test::TestRun run(json::array({player(), counters(), ragdoll_zombie("z", {0, 0, 0})}));
        json step = c.step;
        // The table leaves the frame out; it is added to a copy because the cases are const.
        step["frame"] = 2;
        std::vector<std::string> failures;
        EXPECT_FALSE(run_steps(run, json::array({step}), &failures)) << c.expected;
        // An assertion, because failures[0] is read next and must exist.
        ASSERT_EQ(failures.size(), 1u) << c.expected;
        EXPECT_NE(failures[0].find(c.expected), std::string::npos) << failures[0];
    }
}

TEST(NpcScript, DumpShowsEachNpcsHitPointsStateAndRagdollFlag) {
    test::TestRun run(json::array({player(), counters(), ragdoll_zombie("a", {0, 0, 0}), ragdoll_zombie("b", {5, 0, 0})}));
    run.frame();
    // The damage calls go straight to the component here, without a script: 500 takes 100 points
    // down to 0, and 25 leaves 75.
    run.component<CharacterDamage>("a").ApplyDamage(500.f, Vec3(0.0), Vec3(0.0), nullptr, false, false, nullptr, 1.f);
    run.component<CharacterDamage>("b").ApplyDamage(25.f, Vec3(0.0), Vec3(0.0), nullptr, false, false, nullptr, 1.f);
    const json npcs = dump_state(run.engine())["npcs"];
    ASSERT_EQ(npcs.size(), 2u);
    // Whole objects are compared by position, so the dump has to keep the scene's order, a before
    // b, and a field added to an NPC's entry fails this test until it is listed here.
    EXPECT_EQ(npcs[0], (json{{"entity", "a"}, {"state", "dead"}, {"hitPoints", 0.0}, {"ragdoll", true}}));
    EXPECT_EQ(npcs[1], (json{{"entity", "b"}, {"state", "idle"}, {"hitPoints", 75.0}, {"ragdoll", false}}));
}

}  // namespace
}  // namespace gs
