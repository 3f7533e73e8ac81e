#pragma once
// The mix of what the audio layer plays, as the window hears it: stereo
// frames of float samples at a fixed rate, from clips given as mono samples
// at that rate.
//
// The mixer observes the audio layer (AudioObserver): a source's Play starts
// its main voice (replacing the one before), one-shots overlap it, a clip at
// a point plays where it was asked for. Once per frame `update` takes the
// listener's pose (the main camera), the master volume and, for each voice
// of a source, that source's state: a source that is gone, disabled or
// switched off (a level's music entity while the game is paused) falls
// silent at once, a paused one holds its place, a moving one carries its
// voices along. `mix` runs on the audio device's thread; the others on the
// engine's. They share the voices under a lock.
//
// Positional voices (a spatial blend above 0) fade with distance, 1 within
// the minimum distance, minimum / distance beyond it and silent past the
// maximum, and are panned by the direction from the listener's facing,
// with equal power and a little quieter from behind. A blend between 0 and
// 1 mixes that with the same level in both ears. Gains and the master volume
// glide across one mixed buffer when they change, so that nothing clicks.

#include "platform/core/handle.h"
#include "platform/core/math.h"
#include "platform/media/audio.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace gs {

class Run;

struct StereoGain {
    double left = 1.0;
    double right = 1.0;
};

// The gains of a sound at `at` heard from `listener` facing along
// `rotation`: 1 and 1 in front at the minimum distance or closer, with a
// blend of 0 everywhere.
[[nodiscard]] StereoGain spatial_gain(const Vec3& listener, const Quat& rotation, const Vec3& at, double blend,
                                      double min_distance, double max_distance);

class Mixer final : public AudioObserver {
public:
    // A clip's samples (mono, at the mixer's rate), by name; the pointer stays
    // valid for the mixer's life. Called on the engine's thread.
    using ClipSource = std::function<const std::vector<float>*(const std::string& name)>;

    static constexpr std::size_t kMaxVoices = 64;

    Mixer(double rate, ClipSource clips);

    void on_play(const Play& play) override;
    void on_silenced(ComponentId source) override;

    // Once per frame, after the frame: the listener's pose, the master
    // volume, and what each source's voices need from it.
    void update(Run& run, const Vec3& listener, const Quat& rotation);

    // Fills `frames` stereo frames (left, right, interleaved), each sample clamped to [-1, 1].
    void mix(float* out, int frames);

    [[nodiscard]] std::size_t voice_count() const;
    [[nodiscard]] double rate() const noexcept { return rate_; }

private:
    struct Voice {
        const std::vector<float>* samples = nullptr;
        double position = 0.0;  // in samples
        double rate = 1.0;      // the pitch, as a playback rate
        double volume = 1.0;
        bool loop = false;
        bool main = false;      // a source's main voice (Play), not a one-shot
        ComponentId source;     // null for a clip at a point
        bool paused = false;
        Vec3 at{0.0};
        double blend = 0.0, min_distance = 1.0, max_distance = 500.0;
        StereoGain gain, target;  // the gains now and those to glide to
        bool fresh = true;        // starts at its target, with no glide
    };
    void aim(Voice& v) const;

    double rate_;
    ClipSource clips_;
    mutable std::mutex lock_;
    std::vector<Voice> voices_;
    double master_ = 1.0, master_target_ = 1.0;
    Vec3 listener_{0.0};
    Quat rotation_{1.0, 0.0, 0.0, 0.0};
};

}  // namespace gs
