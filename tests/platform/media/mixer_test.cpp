// The mixer: where a sound is heard from (distance, side, facing, blend), and
// how the mix follows what the game does with its sources (switched off,
// paused, stopped, moved, destroyed) and with the master volume.

#include "platform/media/mixer.h"
#include "platform/engine/engine.h"
#include "support/test_game.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace gs {
namespace {

constexpr double kRate = 48000.0;
constexpr int kBuffer = 480;  // 10 ms

TEST(SpatialGain, DistanceSideFacingAndBlend) {
    const Quat ahead{1.0, 0.0, 0.0, 0.0};  // facing +z, right is +x
    const Quat turned = glm::angleAxis(glm::radians(90.0), Vec3{0.0, 1.0, 0.0});  // facing +x, right is -z
    const double r2 = std::sqrt(2.0);
    struct Case {
        const char* what;
        Quat facing;
        Vec3 at;
        double blend;
        double left, right;
    };
    const Case cases[] = {
        {"not positional: the same anywhere", ahead, {40, 0, 3}, 0.0, 1.0, 1.0},
        {"at the listener", ahead, {0, 0, 0}, 1.0, 1.0, 1.0},
        {"ahead within the minimum distance", ahead, {0, 0, 1}, 1.0, 1.0, 1.0},
        {"ahead at four times the minimum distance", ahead, {0, 0, 4}, 1.0, 0.25, 0.25},
        {"on the right", ahead, {1, 0, 0}, 1.0, 0.0, r2},
        {"on the left, twice as far", ahead, {-2, 0, 0}, 1.0, r2 / 2, 0.0},
        {"straight behind: a little quieter", ahead, {0, 0, -1}, 1.0, 0.7, 0.7},
        {"past the maximum distance", ahead, {0, 0, 101}, 1.0, 0.0, 0.0},
        {"turned to +x, a sound at +x is ahead", turned, {3, 0, 0}, 1.0, 1.0 / 3, 1.0 / 3},
        {"turned to +x, a sound at -z is on the right", turned, {0, 0, -1}, 1.0, 0.0, r2},
        {"half positional, on the right", ahead, {1, 0, 0}, 0.5, 0.5, 0.5 + r2 / 2},
    };
    for (const Case& c : cases) {
        const StereoGain g = spatial_gain({0, 0, 0}, c.facing, c.at, c.blend, 1.0, 100.0);
        EXPECT_NEAR(g.left, c.left, 1e-9) << c.what;
        EXPECT_NEAR(g.right, c.right, 1e-9) << c.what;
    }
    // The listener's own position counts, not the origin's.
    const StereoGain g = spatial_gain({10, 0, 10}, ahead, {11, 0, 10}, 1.0, 1.0, 100.0);
    EXPECT_NEAR(g.right, r2, 1e-9);
}

// Clips of constant samples, 0.5 each, so that a mixed sample is 0.5 x
// volume x master x gain.
class MixerTest : public ::testing::Test {
protected:
    MixerTest()
        : run_(nlohmann::json::array({
                   {{"id", "music"}, {"components", {{{"type", "AudioSource"}, {"clip", "hum"}, {"loop", true}}}}},
                   {{"id", "speaker"},
                    {"position", {2, 0, 0}},
                    {"components", {{{"type", "AudioSource"}, {"clip", "long"}, {"spatialBlend", 1.0}}}}},
               }),
               {{"clips", {"hum", "long", "tick"}}}),
          mixer_(kRate, [this](const std::string& name) { return &clips_.at(name); }) {
        clips_["hum"] = std::vector<float>(4800, 0.5f);    // 0.1 s
        clips_["long"] = std::vector<float>(144000, 0.5f); // 3 s
        clips_["tick"] = std::vector<float>(960, 0.5f);    // 20 ms
        run_.engine().audio().set_observer(&mixer_);
        update();
    }
    ~MixerTest() override { run_.engine().audio().set_observer(nullptr); }

    void update() { mixer_.update(run_.engine(), {0, 0, 0}, Quat{1.0, 0.0, 0.0, 0.0}); }
    // Mixes `frames`; returns the last frame's left and right samples.
    std::pair<float, float> mix(int frames = kBuffer) {
        std::vector<float> out(2 * static_cast<std::size_t>(frames));
        mixer_.mix(out.data(), frames);
        return {out[out.size() - 2], out[out.size() - 1]};
    }
    AudioSource& source(const char* id) { return run_.component<AudioSource>(id); }

    test::TestRun run_;
    std::map<std::string, std::vector<float>> clips_;
    Mixer mixer_;
};

TEST_F(MixerTest, ALoopPlaysOnUntilItsSourceIsSwitchedOffAndComesBackWithIt) {
    source("music").Play();
    for (int i = 0; i < 30; ++i) EXPECT_FLOAT_EQ(mix().first, 0.5f);  // 0.3 s of a 0.1 s clip: it loops
    // The pause menu switches the level's sound entity off: silence at once.
    run_.entity("music").set_active(false);
    EXPECT_EQ(mixer_.voice_count(), 0u);
    EXPECT_FLOAT_EQ(mix().first, 0.f);
    // Switched on again, a source that plays on awake starts over.
    source("music").playOnAwake = true;
    run_.entity("music").set_active(true);
    EXPECT_FLOAT_EQ(mix().second, 0.5f);
    // Disabling the component alone silences it too.
    source("music").set_enabled(false);
    run_.frame();
    update();
    EXPECT_FLOAT_EQ(mix().first, 0.f);
}

TEST_F(MixerTest, APausedSourceHoldsItsPlaceAndGoesOnFromIt) {
    source("music").loop = false;
    source("music").Play();
    mix(2400);  // half the clip
    source("music").Pause();
    update();
    EXPECT_FLOAT_EQ(mix(4800).first, 0.f);
    source("music").UnPause();
    update();
    EXPECT_FLOAT_EQ(mix(2399).first, 0.5f);  // the second half, and no more
    EXPECT_FLOAT_EQ(mix(10).first, 0.f);
    EXPECT_EQ(mixer_.voice_count(), 0u);
}

TEST_F(MixerTest, TheMasterVolumeScalesEverythingAndGlidesAcrossOneBuffer) {
    source("music").Play();
    run_.engine().audio().play_clip_at_point(AudioClip{"long"}, {0, 0, 1});
    EXPECT_FLOAT_EQ(mix().first, 1.0f);
    run_.engine().audio().set_master_volume(0.5);
    update();
    std::vector<float> out(2 * kBuffer);
    mixer_.mix(out.data(), kBuffer);
    EXPECT_GT(out[0], 0.9f) << "the change jumped instead of gliding";
    EXPECT_FLOAT_EQ(out[out.size() - 2], 0.5f);
    EXPECT_FLOAT_EQ(mix().first, 0.5f);
    run_.engine().audio().set_master_volume(0.0);
    update();
    mix();
    EXPECT_FLOAT_EQ(mix().first, 0.f);
    EXPECT_FLOAT_EQ(mix().second, 0.f);
    EXPECT_EQ(mixer_.voice_count(), 2u) << "muted sounds go on playing, silently";
}

TEST_F(MixerTest, PlayRestartsTheMainVoiceOneShotsOverlapAndStopEndsAll) {
    AudioSource& s = source("music");
    s.loop = false;
    s.Play();
    s.PlayOneShot(AudioClip{"long"});
    s.PlayOneShot(AudioClip{"long"});
    s.Play();
    EXPECT_EQ(mixer_.voice_count(), 3u);
    EXPECT_FLOAT_EQ(mix().first, 1.f);  // three voices of 0.5, clamped
    // Long after the engine's own clip length (1 s) has run out, the file
    // still sounds, and Stop still ends it.
    run_.frames(90);
    update();
    EXPECT_FALSE(s.isPlaying());
    EXPECT_EQ(mixer_.voice_count(), 3u);
    s.Stop();
    EXPECT_EQ(mixer_.voice_count(), 0u);
}

TEST_F(MixerTest, ASourceCarriesItsVoiceAlongAndAClipAtAPointOutlivesItsEntity) {
    source("speaker").Play();
    auto [l, r] = mix();
    EXPECT_NEAR(l, 0.f, 1e-6);
    EXPECT_NEAR(r, 0.5 * std::sqrt(2.0) / 2.0, 1e-6) << "two metres to the right";
    run_.entity("speaker").set_position({-1, 0, 0});
    update();
    mix();
    std::tie(l, r) = mix();
    EXPECT_NEAR(l, 0.5 * std::sqrt(2.0), 1e-6) << "moved to one metre on the left";
    EXPECT_NEAR(r, 0.f, 1e-6);

    run_.engine().audio().play_clip_at_point(AudioClip{"long"}, {0, 0, 4});
    run_.entity("speaker").destroy();
    run_.frame();
    update();
    EXPECT_EQ(mixer_.voice_count(), 1u) << "the destroyed source's voice ends, the clip at a point plays on";
    EXPECT_FLOAT_EQ(mix().first, 0.125f);
}

TEST_F(MixerTest, AFullMixMakesRoomFromTheOldestShortSoundNeverFromAMainVoice) {
    source("music").Play();
    for (std::size_t i = 0; i < Mixer::kMaxVoices + 6; ++i)
        run_.engine().audio().play_clip_at_point(AudioClip{"tick"}, {0, 0, 0}, 0.01);
    EXPECT_EQ(mixer_.voice_count(), Mixer::kMaxVoices);
    run_.entity("music").set_active(false);  // the main voice was still there to be silenced
    EXPECT_EQ(mixer_.voice_count(), Mixer::kMaxVoices - 1);
}

}  // namespace
}  // namespace gs
