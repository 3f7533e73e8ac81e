// The glitch screen effects: material parameters from the seeded random
// numbers, drawn in a fixed order.

#include "camera/glitch_effects.h"
#include "platform/engine/engine.h"
#include "platform/core/random.h"
#include "platform/media/materials.h"
#include "support/scene_json.h"
#include "support/test_game.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace gs {
namespace {

using nlohmann::json;
using test::component;
using test::entity;

constexpr std::uint64_t kSeed = 7;

class Glitch : public ::testing::Test {
protected:
    void SetUp() override { GraphicsDevice::instance().reset(); }
    void TearDown() override { GraphicsDevice::instance().reset(); }

    // A camera with one effect of `type` at `intensity`, in a run seeded with kSeed.
    static std::unique_ptr<test::TestRun> camera(const std::string& type, double intensity,
                                                 const json& shader = "Hidden/Glitch") {
        EngineOptions options;
        options.seed = kSeed;
        return std::make_unique<test::TestRun>(
            json::array({entity("camera", {component(type, {{"shader", shader},
                                                            {"displacementMap", "noise"},
                                                            {"intensity", intensity}})})}),
            json::object(), nullptr, options);
    }
};

// The run's random numbers as the effect sees them: draw i of the seeded sequence.
std::vector<float> draws(int n) {
    Random r(kSeed);
    std::vector<float> out;
    for (int i = 0; i < n; ++i) out.push_back(static_cast<float>(r.value()));
    return out;
}

struct Expected {
    int frame;
    const char* property;
    std::function<float(const std::vector<float>&)> value;  // from the draws
};

void check(test::TestRun& run, const std::vector<Expected>& table, int frames) {
    Material* m = nullptr;
    for (int f = 1; f <= frames; ++f) {
        run.frame();
        m = &run.component<ImageEffectBase>("camera").material();
        const auto r = draws(64);
        for (const Expected& e : table) {
            if (e.frame != f) continue;
            SCOPED_TRACE(std::string("frame ") + std::to_string(f) + ", " + e.property);
            EXPECT_TRUE(m->HasProperty(e.property));
            EXPECT_FLOAT_EQ(static_cast<float>(m->GetFloat(e.property)), e.value(r));
        }
    }
}

// Intensity 20: the tear chance (2) and the burst chance (1) pass every test;
// each frame adds 20/60 to the accumulators, so the flicker (threshold 0.5)
// first comes in frame 2.
TEST_F(Glitch, FullEffectDrawsInTheOrderFlickerTearsBurstFromTheSeed) {
    auto run = camera("GlitchEffect", 20.0);
    const float k = 20.0f;
    const std::vector<Expected> table = {
        // frame 1: up (test 0, value 1, threshold 2), down (3, 4, 5), burst (test 6, displace 7, scale 8)
        {1, "flip_up", [&](auto& r) { return r[1] * k; }},
        {1, "flip_down", [&](auto& r) { return 1.0f - r[4] * k; }},
        {1, "displace", [&](auto& r) { return r[7] * k; }},
        {1, "scale", [&](auto& r) { return 1.0f - r[8] * k; }},
        {1, "_Intensity", [&](auto&) { return k; }},
        // frame 2: flicker (radius 9, threshold 10) first, then the tears whose
        // thresholds (a tenth of a draw) are below 1/3 again, then the burst
        {2, "filterRadius", [&](auto& r) { return (-3.0f + r[9] * 6.0f) * k; }},
        {2, "flip_up", [&](auto& r) { return r[12] * k; }},
        {2, "flip_down", [&](auto& r) { return 1.0f - r[15] * k; }},
        {2, "displace", [&](auto& r) { return r[18] * k; }},
        {2, "scale", [&](auto& r) { return 1.0f - r[19] * k; }},
    };
    check(*run, table, 2);
    auto& fx = run->component<GlitchEffect>("camera");
    EXPECT_FLOAT_EQ(fx.flickerTime, draws(11)[10]);
    EXPECT_FLOAT_EQ(fx.glitchupTime, draws(14)[13] / 10.0f);
    EXPECT_FLOAT_EQ(fx.glitchdownTime, draws(17)[16] / 10.0f);
    EXPECT_EQ(fx.material().GetTexture("_DispTex").name, "noise");
}

TEST_F(Glitch, CameraEffectHasTheFlickerAndTheBurstsOnly) {
    auto run = camera("GlitchEffect_Cam", 20.0);
    const float k = 20.0f;
    const std::vector<Expected> table = {
        {1, "displace", [&](auto& r) { return r[1] * k; }},
        {1, "scale", [&](auto& r) { return 1.0f - r[2] * k; }},
        {2, "filterRadius", [&](auto& r) { return (-3.0f + r[3] * 6.0f) * k; }},
        {2, "displace", [&](auto& r) { return r[6] * k; }},
        {2, "scale", [&](auto& r) { return 1.0f - r[7] * k; }},
    };
    check(*run, table, 2);
    const Material& m = run->component<GlitchEffect_Cam>("camera").material();
    EXPECT_FALSE(m.HasProperty("flip_up"));
    EXPECT_FALSE(m.HasProperty("flip_down"));
}

TEST_F(Glitch, AtIntensityZeroOnlyTheBurstTestIsDrawnAndDisplaceStaysZero) {
    auto run = camera("GlitchEffect", 0.0);
    run->frames(120);
    auto& fx = run->component<GlitchEffect>("camera");
    EXPECT_EQ(fx.flicker, 0.0f);
    EXPECT_EQ(fx.glitchup, 0.0f);
    const Material& m = fx.material();
    for (const char* untouched : {"filterRadius", "flip_up", "flip_down", "scale"})
        EXPECT_FALSE(m.HasProperty(untouched)) << untouched;
    EXPECT_EQ(m.GetFloat("displace"), 0.0);
    // One draw per frame: the run's generator stands where 120 draws leave it.
    Random expected(kSeed);
    for (int i = 0; i < 120; ++i) (void)expected.value();
    EXPECT_EQ(run->engine().random().value(), expected.value());
}

TEST_F(Glitch, FrozenGameStopsFlickerAndTearsButNotTheBursts) {
    auto run = camera("GlitchEffect", 20.0);
    run->engine().set_time_scale(0.0);
    const float k = 20.0f;
    // Three draws per frame: burst test, displace, scale.
    const std::vector<Expected> table = {
        {1, "displace", [&](auto& r) { return r[1] * k; }},
        {1, "scale", [&](auto& r) { return 1.0f - r[2] * k; }},
        {3, "displace", [&](auto& r) { return r[7] * k; }},
        {3, "scale", [&](auto& r) { return 1.0f - r[8] * k; }},
    };
    check(*run, table, 3);
    const Material& m = run->component<GlitchEffect>("camera").material();
    EXPECT_FALSE(m.HasProperty("filterRadius"));
    EXPECT_FALSE(m.HasProperty("flip_up"));
    EXPECT_EQ(run->component<GlitchEffect>("camera").glitchup, 0.0f);
}

TEST_F(Glitch, TheTraceCarriesOnlyTheValuesThatChanged) {
    auto run = camera("GlitchEffect_Cam", 0.0);
    run->frames(3);
    const auto events = run->trace().events("glitch");
    // First frame: the material is new; later frames change nothing at intensity 0.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["entity"], "camera");
    EXPECT_EQ(events[0]["values"], (json{{"_Intensity", 0.0}, {"_DispTex", "noise"}, {"displace", 0.0}}));

    // A new material after disabling and enabling is reported whole again.
    auto& fx = run->component<GlitchEffect_Cam>("camera");
    fx.set_enabled(false);
    fx.set_enabled(true);
    run->frame();
    EXPECT_EQ(run->trace().events("glitch").size(), 2u);
}

TEST_F(Glitch, AnUnsupportedShaderLeavesTheImageAloneAndDrawsNothing) {
    GraphicsDevice::instance().set_shader_supported("Hidden/Glitch", false);
    auto run = camera("GlitchEffect", 20.0);
    run->frames(3);
    auto& fx = run->component<GlitchEffect>("camera");
    EXPECT_FALSE(fx.enabled());
    EXPECT_FALSE(fx.has_material());
    EXPECT_TRUE(run->trace().events("glitch").empty());
    EXPECT_EQ(run->engine().random().value(), Random(kSeed).value()) << "no random number was used";
}

}  // namespace
}  // namespace gs
