// Audio: sources (play, one-shots, stop, pitch, loop, play on awake), clips at
// a point that outlive their entity, and the master volume.

#include "platform/media/audio.h"
#include "platform/engine/engine.h"
#include "support/test_game.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gs {
namespace {

// The names a clip field may use in these tests; any other name is a load error, as the last test
// shows. No lengths are given here, and the tests rely on such a clip lasting 1 s.
const nlohmann::json kClips = {{"clips", {"shot", "click", "hum"}}};

// The given fields are laid over the defaults, so a caller can add "volume" or replace "clip". The
// source is the only component, at index 0, which the tests rely on when they edit it or expect an
// error path. The position is one that the point voice test checks later.
nlohmann::json source(nlohmann::json fields = nlohmann::json::object(), std::string id = "speaker") {
    nlohmann::json c = {{"type", "AudioSource"}, {"clip", "shot"}};
    for (auto it = fields.begin(); it != fields.end(); ++it) c[it.key()] = it.value();
    return {{"id", id}, {"position", {1, 2, 3}}, {"components", {c}}};
}

// Keeps the order of the trace, so a test can compare the whole sequence of calls that made or
// ended a sound, and notice an extra entry as well as a missing one.
std::vector<std::string> sound_kinds(test::TestRun& run) {
    std::vector<std::string> out;
    for (const auto& e : run.trace().events("sound")) out.push_back(e["kind"].get<std::string>());
    return out;
}

// Frames of 1/60 s until `seconds` of unscaled time have passed.
void play_for(test::TestRun& run, double seconds) { run.frames(static_cast<int>(seconds * 60.0 + 0.5)); }

TEST(Audio, OneShotsOverlapEachOtherAndEndWithTheirOwnClips) {
    test::TestRun run(nlohmann::json::array({source({{"volume", 0.8}})}), kClips);
    // Makes the clip half as long as the default second, so two overlapping one-shots can start
    // and end within a short run.
    run.engine().audio().set_clip_length("click", 0.5);
    auto& s = run.component<AudioSource>("speaker");

    s.PlayOneShot(AudioClip{"click"}, 0.5);
    play_for(run, 0.25);
    s.PlayOneShot(AudioClip{"click"});  // the first is still playing: both sound
    EXPECT_EQ(s.one_shot_count(), 2);
    // True although Play was never called: one-shots count as playing too.
    EXPECT_TRUE(s.isPlaying());

    // Now at 0.55 s: the first voice ran from 0 to 0.5, while the second began at 0.25 and lasts
    // until 0.75. The next step reaches 0.8 s, past both.
    play_for(run, 0.3);  // the first ended at 0.5 s
    EXPECT_EQ(s.one_shot_count(), 1);
    play_for(run, 0.25);
    EXPECT_EQ(s.one_shot_count(), 0);
    EXPECT_FALSE(s.isPlaying());

    const auto sounds = run.trace().events("sound");
    ASSERT_EQ(sounds.size(), 2u);
    EXPECT_EQ(sounds[0]["kind"], "one_shot");
    EXPECT_EQ(sounds[0]["entity"], "speaker");
    EXPECT_EQ(sounds[0]["clip"], "click");
    EXPECT_DOUBLE_EQ(sounds[0]["volume"].get<double>(), 0.4);  // source volume x volume scale
    // The second call gave no volume scale, so the source volume of 0.8 goes through unchanged;
    // the first was 0.8 x 0.5.
    EXPECT_DOUBLE_EQ(sounds[1]["volume"].get<double>(), 0.8);
}

TEST(Audio, PlayRestartsTheMainVoiceAndStopEndsEveryVoice) {
    test::TestRun run(nlohmann::json::array({source()}), kClips);
    auto& s = run.component<AudioSource>("speaker");

    s.Play();
    play_for(run, 0.5);
    EXPECT_NEAR(s.time(), 0.5, 1e-9);
    s.Play();  // from the start again
    // An exact zero, since no frame has run after the restart. The restart also shows up in the
    // trace as a second "play", with no "stop" before it.
    EXPECT_EQ(s.time(), 0.0);
    s.PlayOneShot(AudioClip{"click"});
    // Ends the main voice and the one-shot together, and leaves a single "stop" in the trace for
    // both.
    s.Stop();
    EXPECT_FALSE(s.isPlaying());
    EXPECT_EQ(s.one_shot_count(), 0);
    s.Stop();  // nothing plays: not traced again
    EXPECT_EQ(sound_kinds(run), (std::vector<std::string>{"play", "play", "one_shot", "stop"}));
}

TEST(Audio, PitchSetsThePlaybackRateAndLoopingClipsPlayOn) {
    struct Case {
        double pitch;
        bool loop;
        double after;  // seconds
        bool playing;
    };
    // A clip lasts its length divided by the pitch: 1 s at pitch 1, 0.5 s at 2 and 2 s at 0.5.
    // Each pair of rows looks 0.1 s before and after that end, six frames away, so rounding can't
    // tip the result.
    const Case cases[] = {
        {1.0, false, 0.9, true},  {1.0, false, 1.1, false},  // a 1 s clip
        {2.0, false, 0.4, true},  {2.0, false, 0.6, false},  // twice as fast: over after 0.5 s
        {0.5, false, 1.9, true},  {0.5, false, 2.1, false},
        {1.0, true, 3.5, true},                              // looping: never over
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("pitch " + std::to_string(c.pitch) + " loop " + std::to_string(c.loop) + " after " +
                     std::to_string(c.after));
        test::TestRun run(nlohmann::json::array({source({{"pitch", c.pitch}, {"loop", c.loop}})}), kClips);
        auto& s = run.component<AudioSource>("speaker");
        s.Play();
        play_for(run, c.after);
        EXPECT_EQ(s.isPlaying(), c.playing);
        if (c.loop) {
            // After 3.5 s at pitch 1 the clip has gone round three times and stands at 0.5. The
            // tolerance leaves room for the rounding summed over 210 frames.
            EXPECT_NEAR(s.time(), 0.5, 1e-6);  // wrapped into the clip
        }
    }
}

TEST(Audio, SoundsPlayInUnscaledTimeSoAPausedGameDoesNotHoldThem) {
    test::TestRun run(nlohmann::json::array({source()}), kClips);
    auto& s = run.component<AudioSource>("speaker");
    run.engine().set_time_scale(0.0);
    s.Play();
    // Just past the 1 s clip. If sounds followed game time, which stands still here, the source
    // would still be playing.
    play_for(run, 1.1);
    EXPECT_FALSE(s.isPlaying());
}

TEST(Audio, PlayOnAwakePlaysAtEveryActivation) {
    auto speaker = source({{"playOnAwake", true}});
    // Switched off in the scene data, before loading, so that the first activation happens under
    // the control of the test.
    speaker["active"] = false;
    test::TestRun run(nlohmann::json::array({speaker}), kClips);
    EXPECT_TRUE(sound_kinds(run).empty());  // inactive: not yet live

    run.entity("speaker").set_active(true);
    EXPECT_TRUE(run.component<AudioSource>("speaker").isPlaying());
    run.entity("speaker").set_active(false);  // a deactivated source falls silent
    EXPECT_FALSE(run.component<AudioSource>("speaker").isPlaying());
    run.entity("speaker").set_active(true);  // switched on again: plays again
    EXPECT_TRUE(run.component<AudioSource>("speaker").isPlaying());
    // Two activations give two "play" entries. Falling silent through deactivation isn't traced as
    // a "stop", unlike a call to Stop.
    EXPECT_EQ(sound_kinds(run), (std::vector<std::string>{"play", "play"}));
}

TEST(Audio, ASourceThatCannotPlayWarnsOnceAndStaysSilent) {
    auto speaker = source();
    speaker["components"][0]["enabled"] = false;
    // The second entity is written out by hand because source() always fills in a clip.
    test::TestRun run(nlohmann::json::array({speaker, {{"id", "mute"}, {"components", {{{"type", "AudioSource"}}}}}}),
                      kClips);
    auto& disabled = run.component<AudioSource>("speaker");
    disabled.Play();
    disabled.Play();
    run.component<AudioSource>("mute").Play();  // no clip
    EXPECT_FALSE(disabled.isPlaying());
    EXPECT_TRUE(sound_kinds(run).empty());
    // One warning for each source: the second Play on the disabled one adds nothing.
    EXPECT_EQ(run.log().size(), 2u);
}

TEST(Audio, AClipAtAPointOutlivesTheEntityThatPlayedIt) {
    test::TestRun run(nlohmann::json::array({source()}), kClips);
    AudioSystem& audio = run.engine().audio();
    Entity& e = run.entity("speaker");
    e.get_component<AudioSource>()->PlayOneShot(AudioClip{"click"});
    // Played through the audio system and not through a component, so the voice belongs to no
    // entity. That is why its trace entry below has a null entity.
    audio.play_clip_at_point(AudioClip{"hum"}, e.position(), 0.75);
    // The entity is gone after the next frame, so e must not be used beyond that point; the check
    // below looks it up by id instead.
    e.destroy();
    run.frame();
    ASSERT_EQ(run.find("speaker"), nullptr);
    ASSERT_EQ(audio.point_voices().size(), 1u);  // the source's one-shot went with it; this did not
    EXPECT_EQ(audio.point_voices()[0].position, Vec3(1, 2, 3));

    // Ticks the audio system directly. The frame above has already taken at most 1/60 s off the
    // clip, so it is still playing after this half second and over after the next.
    audio.tick(0.5);
    EXPECT_EQ(audio.point_voices().size(), 1u);
    audio.tick(0.5);  // the clip's second is over
    EXPECT_TRUE(audio.point_voices().empty());

    // The voice at a point was the last sound started, after the one-shot, so its entry is at the
    // back.
    const auto at = run.trace().events("sound").back();
    EXPECT_EQ(at["kind"], "at_point");
    EXPECT_EQ(at["clip"], "hum");
    EXPECT_TRUE(at["entity"].is_null());
    EXPECT_DOUBLE_EQ(at["volume"].get<double>(), 0.75);
    EXPECT_EQ(at["position"], nlohmann::json({1.0, 2.0, 3.0}));
}

TEST(Audio, MasterVolumeIsClampedAndTracedOnlyWhenItChanges) {
    test::TestRun run(nlohmann::json::array());
    AudioSystem& audio = run.engine().audio();
    // Clamped to 0..1, the values become 0.5, 0.5, 1, 1, 0, 0. Every second one repeats the value
    // before it, so three of the six calls are traced. The comparison comes after the clamp,
    // otherwise 2.0 followed by 1.0 would count as a change.
    for (double v : {0.5, 0.5, 2.0, 1.0, -3.0, 0.0}) audio.set_master_volume(v);
    EXPECT_EQ(audio.master_volume(), 0.0);
    std::vector<double> traced;
    for (const auto& e : run.trace().events("master_volume")) traced.push_back(e["value"].get<double>());
    EXPECT_EQ(traced, (std::vector<double>{0.5, 1.0, 0.0}));
}

TEST(Audio, AClipFieldMustNameAClipOfTheGame) {
    // The name is checked when the scene loads, so a misspelt clip is reported with its path
    // before anything tries to play it.
    const auto errors = test::load_errors(kClips, {{"main", test::scene_of({source({{"clip", "boom"}})})}});
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("/entities/0/components/0/clip: unknown clip 'boom'"), std::string::npos) << errors[0];
}

}  // namespace
}  // namespace gs
