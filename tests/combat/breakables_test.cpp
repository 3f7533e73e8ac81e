// Breakable objects and timed destruction through scene files: the hit
// points and the single break, the burst, the sound's pitch, the removal once
// the particles are gone, and DestroyByTime's layer rule.

#include "combat/breakables.h"
#include "combat/character_damage.h"
#include "combat/combat_scene.h"

#include "platform/engine/engine.h"
#include "platform/fps/pool.h"
#include "platform/media/audio.h"
#include "platform/media/materials.h"
#include "platform/media/particles.h"
#include "platform/physics/bodies.h"

#include <gtest/gtest.h>

namespace gs {
namespace {

using namespace combattest;

// Passing null leaves out the particle system and `sound` = false leaves out the audio source. The
// crate stands away from the origin so that debris spawned at the origin cannot be mistaken for
// debris spawned at the crate.
json crate(json particles = {{"emissionRate", 12.5}, {"lifetime", 1.0}, {"playOnAwake", false}}, bool sound = true) {
    json comps = json::array({component("MeshRenderer"), component("BoxCollider"), component("BreakableObjectNew", {{"newObj", "debris"}})});
    if (!particles.is_null()) comps.push_back(component("ParticleSystem", particles));
    if (sound) comps.push_back(component("AudioSource", {{"clip", "crash"}}));
    return entity("crate", comps, {{"position", {5, 0, 5}}});
}

// "crash" and "debris" are the names the crate refers to. The template is named "Debris" so that
// tests can look for its copy by name, since it has no place in the starting scene.
json game() { return {{"clips", {"crash"}}, {"templates", {{"debris", entity("debris", json::array(), {{"name", "Debris"}})}}}}; }

// Starting from 150 hit points, three hits of 100 leave 50, -50 and -150. The break comes with the
// second, and the count is not held at 0 afterwards.
TEST(BreakableObjectNew, BreaksOnceAndKeepsCountingHits) {
    test::TestRun run(json::array({crate()}), game());
    run.frame();
    auto& b = run.component<BreakableObjectNew>("crate");
    b.ApplyDamage(100);
    EXPECT_EQ(b.hitPoints, 50.f);
    EXPECT_FALSE(b.broken);
    EXPECT_TRUE(run.component<MeshRenderer>("crate").enabled());
    b.ApplyDamage(100);
    EXPECT_EQ(b.hitPoints, -50.f);
    EXPECT_TRUE(b.broken);
    EXPECT_FALSE(run.component<MeshRenderer>("crate").enabled());
    EXPECT_FALSE(run.component<BoxCollider>("crate").enabled());
    // No frame runs between this reading and the next, so particles cannot expire in between and
    // hide a second burst.
    const int burst = run.component<ParticleSystem>("crate").particle_count();
    b.ApplyDamage(100);
    EXPECT_EQ(b.hitPoints, -150.f);
    EXPECT_EQ(run.component<ParticleSystem>("crate").particle_count(), burst);  // no second burst
    EXPECT_EQ(run.trace().events("sound").size(), 1u);
}

// A tie goes to the even neighbour, so 12.5 gives 12 but 13.5 gives 14; rounding halves up would
// give 13 for the first. A rate of 0.4 gives no particles at all.
TEST(BreakableObjectNew, BurstIsTheEmissionRateRoundedHalfToEven) {
    for (const auto& [rate, burst] : std::vector<std::pair<double, int>>{{12.5, 12}, {13.5, 14}, {12.6, 13}, {0.4, 0}}) {
        test::TestRun run(json::array({crate({{"emissionRate", rate}, {"playOnAwake", false}})}), game());
        run.frame();
        run.component<BreakableObjectNew>("crate").ApplyDamage(1000);
        EXPECT_EQ(run.component<ParticleSystem>("crate").particle_count(), burst) << rate;
    }
}

// The pitch is a random value from 0.95 to 1 times the time scale, so at half speed it lies
// between 0.475 and 0.5. Twenty seeds sample the range. The scale must be set before the hit,
// because the pitch is fixed while breaking and no frame follows.
TEST(BreakableObjectNew, SoundPitchFollowsTheTimeScale) {
    for (const double scale : {1.0, 0.5}) {
        for (int seed = 0; seed < 20; ++seed) {
            test::TestRun run(json::array({crate()}), game(), nullptr, EngineOptions{60.0, std::uint64_t(seed)});
            run.frame();
            run.engine().set_time_scale(scale);
            run.component<BreakableObjectNew>("crate").ApplyDamage(1000);
            const double pitch = run.component<AudioSource>("crate").pitch;
            EXPECT_GE(pitch, 0.95 * scale - 1e-6) << scale;
            EXPECT_LE(pitch, scale + 1e-6) << scale;
        }
    }
}

// The particles live 1 s. At 0.9 s the crate must still be there without debris, and at 1.25 s the
// exchange must be done. The debris appears at (0, 0, 0), not at the crate's (5, 0, 5).
TEST(BreakableObjectNew, GoesOnceItsParticlesDieAndSpawnsTheFollowUpAtTheOrigin) {
    test::TestRun run(json::array({crate()}), game());
    run.frame();
    run.component<BreakableObjectNew>("crate").ApplyDamage(1000);
    const double broke = run.engine().time().time;
    run.until_time(broke + 0.9);
    ASSERT_NE(run.find("crate"), nullptr);  // particles live 1 s
    EXPECT_EQ(run.world().find_by_name("Debris"), nullptr);
    run.until_time(broke + 1.25);
    EXPECT_EQ(run.find("crate"), nullptr);
    Entity* debris = run.world().find_by_name("Debris");
    ASSERT_NE(debris, nullptr);
    EXPECT_EQ(debris->position(), Vec3(0.0));
}

// Removal waits for particles to run out, so without a particle system it is not triggered. Ten
// seconds pass, and no follow-up object is spawned either.
TEST(BreakableObjectNew, WithoutParticlesItStaysBrokenForGood) {
    test::TestRun run(json::array({crate(nullptr, false)}), game());
    run.frame();
    run.component<BreakableObjectNew>("crate").ApplyDamage(1000);
    run.frames(600);
    ASSERT_NE(run.find("crate"), nullptr);
    EXPECT_TRUE(run.component<BreakableObjectNew>("crate").broken);
    EXPECT_EQ(run.world().find_by_name("Debris"), nullptr);
}

TEST(BreakableObjectNew, BreakingReleasesArrowsAndHandsBackImpactMarks) {
    json c = crate();
    // Both children would be destroyed with the crate if breaking did not detach them first. The
    // arrow starts kinematic, and its collider is a trigger.
    c["children"] = json::array({entity("arrow", json::array({component("Rigidbody", {{"isKinematic", true}}),
                                                               component("BoxCollider", {{"isTrigger", true}}), component("Arrow")})),
                                 entity("hole", json::array({component("ImpactMark")}))});
    json pool = entity("pool", json::array({component("ObjectPool", {{"markCount", 1}, {"markTemplate", "hole"}})}));
    json g = game();
    // In the pooled form the mark sits on a child and the template's root is its holder; the mark
    // placed in the scene is its own holder. Both shapes must be handed back by their holder.
    g["templates"]["hole"] = {{"children", json::array({entity("pooled", json::array({component("ImpactMark")}))})}};
    test::TestRun run(json::array({c, pool}), g);
    run.frame();
    // A pooled mark stuck in the crate too, beside the one placed in the scene.
    ImpactMark* pooled = find_pool(run.world())->place_mark(run.entity("crate"), {5, 0, 5}, {0, 0, -1});
    ASSERT_NE(pooled, nullptr);
    Entity* pooled_holder = pooled->holder_entity();
    // Without this the later check could pass for a mark that had not been attached to the crate.
    ASSERT_EQ(pooled_holder->parent(), &run.entity("crate"));
    // The arrow and the marks are released inside this call: the checks that follow run before
    // another frame.
    run.component<BreakableObjectNew>("crate").ApplyDamage(1000);
    Entity& arrow = run.entity("arrow");
    EXPECT_EQ(arrow.parent(), nullptr);
    EXPECT_EQ(arrow.tag(), "Usable");
    EXPECT_TRUE(run.component<Arrow>("arrow").falling);
    EXPECT_FALSE(arrow.get_component<Rigidbody>()->isKinematic);
    // Every mark, placed or pooled, goes under the pool's root, switched off,
    // and outlives the crate.
    for (Entity* holder : {&run.entity("hole"), pooled_holder}) {
        EXPECT_EQ(holder->parent(), &run.entity("pool"));
        EXPECT_FALSE(holder->active_self());
    }
    // Longer than the 1 s particle life, so the crate has been removed and whatever is still its
    // child would be gone too.
    run.until_time(run.engine().time().time + 2.0);
    EXPECT_EQ(run.find("crate"), nullptr);
    EXPECT_NE(run.find("hole"), nullptr);
    for (const auto& line : run.log()) EXPECT_EQ(line.find("no object pool"), std::string::npos) << line;
}

// --- DestroyByTime --------------------------------------------------------------------------------

TEST(DestroyByTime, KillsBeforeTheFirstFrameOnlyOnLayer13) {
    // The two levels differ in the layer alone, so the damage in the second comes from the layer
    // rule.
    for (const int layer : {12, 13}) {
        json z = ragdoll_zombie("z", {0, 0, 0});
        // The index relies on the order in which ragdoll_zombie builds its children; reordering
        // them moves the component to another body part.
        z["children"][1]["layer"] = layer;
        z["children"][1]["components"].push_back(component("DestroyByTime", {{"NpcDamage", 1000}, {"timeToWait", 3}}));
        test::TestRun run(json::array({player(), counters(), z}));
        run.frame();
        auto& d = run.component<CharacterDamage>("z");
        if (layer == 12) {
            EXPECT_EQ(d.hitPoints, 100.f);
            EXPECT_EQ(deaths(), 0);
            continue;
        }
        EXPECT_EQ(d.hitPoints, 0.f);
        EXPECT_EQ(deaths(), 1);
        // The death counts, but it is not credited to the player.
        EXPECT_EQ(player_kills(), 0);
        // Killed before the ragdoll switch ever ran: the bodies stay as the scene set them.
        EXPECT_TRUE(d.ragdollActive);
        EXPECT_FALSE(d.ragdollState);
    }
}

// The layer is the one that deals damage, so the missing hit location is what stops it here. The
// rock has to come through three frames.
TEST(DestroyByTime, WithoutAHitLocationNothingHappens) {
    test::TestRun run(json::array({entity("rock", json::array({component("DestroyByTime", {{"NpcDamage", 1000}})}), {{"layer", 13}})}));
    run.frames(3);
    EXPECT_NE(run.find("rock"), nullptr);
}

}  // namespace
}  // namespace gs
