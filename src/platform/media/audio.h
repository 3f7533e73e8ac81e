#pragma once
// Audio: clips by name, audio sources on entities, one-shot clips played at a
// point, and the master volume.
//
// Nothing is mixed or heard in a headless run: a sound is a voice with a clip,
// a volume, a pitch and a playback position, and every start and stop is a
// `sound` trace event. Playback advances in unscaled (real) time, like a
// phone game's audio: pausing the game with time scale 0 does not pause the
// sounds. A clip's length is 1 second unless AudioSystem::set_clip_length
// says otherwise; a voice ends when its position passes the clip's length
// divided by its pitch rate.

#include "platform/core/component.h"
#include "platform/core/handle.h"
#include "platform/core/math.h"
#include "platform/core/values.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gs {

class Run;
template <typename T>
class TypeBuilder;

// One playing sound.
struct Voice {
    AudioClip clip;
    double volume = 1.0;    // the play's own volume (before the master volume)
    double pitch = 1.0;     // playback rate: 2 plays a clip in half its length
    double position = 0.0;  // seconds into the clip
    bool loop = false;
};

class AudioSystem;

// What a mixer hears of the audio layer: every voice started and every source
// that falls silent, with the source it belongs to (by id: the mixer looks it
// up again each frame for its position, its spread and its pause). The window
// mixes through one; headless runs have none, and nothing here reaches the
// trace.
class AudioObserver {
public:
    struct Play {
        Play(std::string_view k, const AudioClip& c) : kind(k), clip(c) {}
        std::string_view kind;  // "play" (a source's main voice), "one_shot" or "at_point"
        const AudioClip& clip;
        double volume = 1.0;    // the play's own volume (before the master volume)
        double pitch = 1.0;
        bool loop = false;
        ComponentId source;     // the AudioSource; null for a clip at a point
        Vec3 position{0.0};     // where it plays (a source: its entity's position now)
        double spatial_blend = 1.0;  // its spread (a source: its fields)
        double min_distance = 1.0;
        double max_distance = 500.0;
    };
    virtual ~AudioObserver() = default;
    virtual void on_play(const Play& play) = 0;
    // The source stopped, or was disabled, deactivated or destroyed: all its voices end.
    virtual void on_silenced(ComponentId source) = 0;
};

class AudioSystem {
public:
    explicit AudioSystem(Run& run) : run_(run) {}
    AudioSystem(const AudioSystem&) = delete;
    AudioSystem& operator=(const AudioSystem&) = delete;

    // The global volume 0..1 (values outside are clamped). A change is traced
    // as `master_volume` {value}; setting the current value again is not.
    [[nodiscard]] double master_volume() const noexcept { return master_volume_; }
    void set_master_volume(double v);

    // Clip lengths in seconds: 1 unless set.
    [[nodiscard]] double clip_length(std::string_view clip) const;
    void set_clip_length(std::string name, double seconds);

    // Plays `clip` once at `position` on a temporary source that belongs to
    // the audio system, not to any entity: it keeps playing when the entity
    // that asked for it is destroyed, and goes when its clip ends. Traced as
    // `sound` {entity: null, clip, volume, kind: "at_point", position}.
    void play_clip_at_point(const AudioClip& clip, const Vec3& position, double volume = 1.0, double pitch = 1.0);
    // The same with the spread of a positional source; the trace event adds
    // spatial_blend, min_distance and max_distance.
    struct Spatial {
        double blend = 1.0;
        double min_distance = 1.0;
        double max_distance = 500.0;
    };
    void play_clip_at_point(const AudioClip& clip, const Vec3& position, double volume, double pitch, const Spatial& spatial);

    // Advances the temporary sources by the frame's unscaled time and drops
    // those whose clip has ended. The engine calls it once per frame.
    void tick(double unscaled_dt);

    struct PointVoice {
        Voice voice;
        Vec3 position{0.0};
    };
    // The temporary sources still playing.
    [[nodiscard]] const std::vector<PointVoice>& point_voices() const noexcept { return point_voices_; }

    // Advances a voice by `dt` seconds; false once a non-looping voice has ended.
    [[nodiscard]] bool advance(Voice& v, double dt) const;

    // The mixer told of every play and silence (none: nullptr). Not owned.
    void set_observer(AudioObserver* observer) noexcept { observer_ = observer; }
    [[nodiscard]] AudioObserver* observer() const noexcept { return observer_; }

private:
    void play_at(const AudioClip& clip, const Vec3& position, double volume, double pitch, const Spatial* spatial);
    Run& run_;
    double master_volume_ = 1.0;
    std::map<std::string, double, std::less<>> clip_lengths_;
    std::vector<PointVoice> point_voices_;
    AudioObserver* observer_ = nullptr;
};

// A sound source on an entity: one main voice (Play / Stop, loop, pitch) and
// any number of one-shot voices that overlap each other and the main voice.
class AudioSource : public Component {
public:
    AudioClip clip;
    double volume = 1.0;
    double pitch = 1.0;
    bool loop = false;
    bool playOnAwake = false;   // play the clip each time the source comes alive (created active, or switched on again)
    double spatialBlend = 0.0;  // 0: 2D, 1: fully positional
    double minDistance = 1.0;
    double maxDistance = 500.0;

    static void describe(TypeBuilder<AudioSource>& t);

    // Plays `clip` from the start on the main voice (restarting it if it was
    // playing). Traced as `sound` {kind: "play"}.
    void Play();
    // Plays `c` once at volume × `volumeScale`, overlapping every other voice
    // of the source. Traced as `sound` {kind: "one_shot"}.
    void PlayOneShot(const AudioClip& c, double volumeScale = 1.0);
    // Stops the main voice and every one-shot; traced as `sound` {kind: "stop"}
    // when something was playing.
    void Stop();
    void Pause() { paused_ = true; }
    void UnPause() { paused_ = false; }

    // Something plays (main voice or a one-shot) and the source is not paused.
    [[nodiscard]] bool isPlaying() const noexcept { return !paused_ && (main_.has_value() || !one_shots_.empty()); }
    [[nodiscard]] bool is_paused() const noexcept { return paused_; }
    // Playback position of the main voice in seconds (0 when it is not playing).
    [[nodiscard]] double time() const noexcept { return main_ ? main_->position : 0.0; }
    [[nodiscard]] int one_shot_count() const noexcept { return static_cast<int>(one_shots_.size()); }

    void tick(double scaled_dt, double unscaled_dt) override;

protected:
    void on_live_changed(bool live) override;
    void on_destroyed() override;

private:
    void trace_sound(const char* kind, const AudioClip& c, double vol) const;
    void tell_play(const char* kind, const AudioClip& c, double vol, bool looping) const;
    void tell_silenced() const;
    bool check_playable(const AudioClip& c, const char* action);

    std::optional<Voice> main_;
    std::vector<Voice> one_shots_;
    bool paused_ = false;
};

}  // namespace gs
