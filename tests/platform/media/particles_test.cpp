// Particle systems: bursts, continuous emission, lifetime in game time, the
// particle cap, stop and the trace.

#include "platform/engine/engine.h"
#include "platform/media/particles.h"
#include "support/test_game.h"

#include <gtest/gtest.h>

namespace gs {
namespace {

// Builds a scene of one entity, "sparks", holding a ParticleSystem. The given fields are written
// after the default, so a test that passes playOnAwake true overrides the false set here.
nlohmann::json system_with(nlohmann::json fields) {
    nlohmann::json c = {{"type", "ParticleSystem"}, {"playOnAwake", false}};
    for (auto it = fields.begin(); it != fields.end(); ++it) c[it.key()] = it.value();
    return nlohmann::json::array({{{"id", "sparks"}, {"components", {c}}}});
}

TEST(Particles, ABurstLivesForItsLifetimeOfGameTimeThenTheCountFallsToZero) {
    test::TestRun run(system_with({{"lifetime", 1.0}}));
    auto& ps = run.component<ParticleSystem>("sparks");
    ps.Emit(12);
    EXPECT_EQ(ps.particle_count(), 12);
    EXPECT_TRUE(ps.IsAlive());
    EXPECT_FALSE(ps.isPlaying());  // a burst does not start emission
    // Frames advance game time by 1/60 s here, so 59 of them reach about 0.983 s, just short of
    // the 1.0 s lifetime.
    run.frames(59);
    EXPECT_EQ(ps.particle_count(), 12);
    run.frame();  // game time 1.0
    EXPECT_EQ(ps.particle_count(), 0);
    EXPECT_FALSE(ps.IsAlive());

    const auto traced = run.trace().events("particles");
    ASSERT_EQ(traced.size(), 1u);
    EXPECT_EQ(traced[0]["action"], "emit");
    EXPECT_EQ(traced[0]["count"], 12);
}

TEST(Particles, TimeScaleAppliesToAgeingAndZeroFreezesTheParticles) {
    struct Case {
        double scale;
        int frames;
        int alive;
    };
    // Rows come in pairs around the moment of death. At scale 0.5, 120 frames give 120 / 60 * 0.5
    // = 1.0 s and the burst is gone, while 119 give about 0.992 s and all 5 live. At scale 2.0 the
    // same edge falls at frame 30. At scale 0, 600 frames add no age.
    const Case cases[] = {{0.0, 600, 5}, {0.5, 119, 5}, {0.5, 120, 0}, {2.0, 29, 5}, {2.0, 30, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE("scale " + std::to_string(c.scale) + ", " + std::to_string(c.frames) + " frames");
        // A new run for each row, so neither the time scale nor living particles carry over.
        test::TestRun run(system_with({{"lifetime", 1.0}}));
        run.engine().set_time_scale(c.scale);
        auto& ps = run.component<ParticleSystem>("sparks");
        ps.Emit(5);
        run.frames(c.frames);
        EXPECT_EQ(ps.particle_count(), c.alive);
    }
}

TEST(Particles, PlayingEmitsAtItsRateAndStopLetsTheLivingOnesDie) {
    test::TestRun run(system_with({{"emissionRate", 10.0}, {"lifetime", 0.5}, {"playOnAwake", true}}));
    auto& ps = run.component<ParticleSystem>("sparks");
    EXPECT_TRUE(ps.isPlaying());
    run.frames(60);
    EXPECT_EQ(ps.particle_count(), 5);  // born in the last half second at 10 per second
    ps.Stop();
    EXPECT_FALSE(ps.isPlaying());
    EXPECT_EQ(ps.particle_count(), 5);
    // 30 frames are 0.5 s, a whole lifetime, so even a particle born just before Stop has died.
    run.frames(30);
    EXPECT_EQ(ps.particle_count(), 0);

    std::vector<std::string> actions;
    for (const auto& e : run.trace().events("particles")) actions.push_back(e["action"].get<std::string>());
    EXPECT_EQ(actions, (std::vector<std::string>{"play", "stop"}));  // continuous emission is not traced
}

TEST(Particles, AOneShotSystemEmitsForItsDurationAndTheCapHoldsForBursts) {
    // The lifetime of 10 s outlasts the 2 s that are run, so no particle dies and the count equals
    // the number born.
    test::TestRun run(system_with({{"emissionRate", 10.0}, {"lifetime", 10.0}, {"looping", false}, {"duration", 1.0},
                                   {"maxParticles", 25}}));
    auto& ps = run.component<ParticleSystem>("sparks");
    ps.Play();
    run.frames(120);
    EXPECT_FALSE(ps.isPlaying());
    EXPECT_EQ(ps.particle_count(), 10);  // one second at 10 per second
    // 10 are alive and 40 more are asked for. The cap of 25 leaves room for 15, and the trace
    // records that number rather than 40.
    ps.Emit(40);
    EXPECT_EQ(ps.particle_count(), 25);
    EXPECT_EQ(run.trace().events("particles").back()["count"], 15);  // what the cap let through
    ps.Clear();
    EXPECT_EQ(ps.particle_count(), 0);
}

}  // namespace
}  // namespace gs
