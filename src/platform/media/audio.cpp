/*
 * Tracks sounds as voices whose positions move with real time, and reports their starts to the
 * trace and to an optional observer. The audio system owns the voices played at a point, while a
 * source on an entity owns one main voice and its one-shots. Both move their voices through the
 * same advance function, which reads the clip lengths held by the system and tells when a voice
 * has ended. A source reaches the system through the run when it needs the observer or those
 * lengths.
 */
#include "platform/media/audio.h"

#include "platform/core/run.h"
#include "platform/core/entity.h"
#include "platform/core/registry.h"
#include "platform/core/world.h"

#include <cmath>

namespace gs {

namespace {
constexpr double kDefaultClipLength = 1.0;
}  // namespace

// --- AudioSystem ---------------------------------------------------------------

void AudioSystem::set_master_volume(double v) {
    if (!(v >= 0.0)) v = 0.0;  // also NaN
    if (v > 1.0) v = 1.0;
    // Compared after clamping, so asking for 1.5 while the volume is 1 changes nothing and leaves
    // no trace event.
    if (v == master_volume_) return;
    master_volume_ = v;
    Trace& t = run_.trace();
    if (t.enabled()) t.emit("master_volume", {{"value", v}});
}

double AudioSystem::clip_length(std::string_view clip) const {
    if (auto it = clip_lengths_.find(clip); it != clip_lengths_.end()) return it->second;
    return kDefaultClipLength;
}

void AudioSystem::set_clip_length(std::string name, double seconds) {
    // Zero, negative and NaN lengths are all stored as 0, and advance ends a voice of length 0 at
    // its next step, even a looping one.
    clip_lengths_[std::move(name)] = seconds > 0.0 ? seconds : 0.0;
}

// The position counts seconds of the clip, not of real time. With a clip of 1 second at position
// 0.9, pitch 2 and dt 0.1, it becomes 1.1: a looping voice wraps to 0.1 and goes on, another ends.
// The sign of the pitch is dropped, so -2 moves the position forward as fast as 2.
bool AudioSystem::advance(Voice& v, double dt) const {
    const double length = clip_length(v.clip.name);
    v.position += dt * std::fabs(v.pitch);
    if (v.position < length) return true;
    if (!v.loop || length <= 0.0) return false;
    // A long frame can pass several loops at once, so the remainder is taken instead of
    // subtracting one length: 3.25 in a clip of 1 second gives 0.25.
    v.position = std::fmod(v.position, length);
    return true;
}

void AudioSystem::play_clip_at_point(const AudioClip& clip, const Vec3& position, double volume, double pitch) {
    play_at(clip, position, volume, pitch, nullptr);
}

void AudioSystem::play_clip_at_point(const AudioClip& clip, const Vec3& position, double volume, double pitch,
                                     const Spatial& spatial) {
    play_at(clip, position, volume, pitch, &spatial);
}

// A null `spatial` means that no spread was given: the observer then gets the defaults of Play,
// and the trace event leaves the three spread fields out.
void AudioSystem::play_at(const AudioClip& clip, const Vec3& position, double volume, double pitch, const Spatial* spatial) {
    if (!clip.is_set()) {
        run_.world().warn_once("play_clip_at_point without a clip (ignored)");
        return;
    }
    point_voices_.push_back({Voice{clip, volume, pitch, 0.0, false}, position});
    if (observer_) {
        // Play refers to the caller's clip instead of copying it, so an observer that needs the
        // clip after on_play returns must take its own copy.
        AudioObserver::Play p{"at_point", clip};
        p.volume = volume;
        p.pitch = pitch;
        p.position = position;
        // A clip at a point without a spread is fully positional, heard to 500 m.
        if (spatial) {
            p.spatial_blend = spatial->blend;
            p.min_distance = spatial->min_distance;
            p.max_distance = spatial->max_distance;
        }
        observer_->on_play(p);
    }
    Trace& t = run_.trace();
    if (!t.enabled()) return;
    nlohmann::json e = {{"entity", nullptr},
                        {"clip", clip.name},
                        {"volume", volume},
                        {"pitch", pitch},
                        {"kind", "at_point"},
                        {"position", {position.x, position.y, position.z}}};
    if (spatial) {
        e["spatial_blend"] = spatial->blend;
        e["min_distance"] = spatial->min_distance;
        e["max_distance"] = spatial->max_distance;
    }
    t.emit("sound", e);
}

void AudioSystem::tick(double unscaled_dt) {
    // Each voice is moved and tested in the same pass, so a second call in a frame would run these
    // voices at double speed.
    std::erase_if(point_voices_, [&](PointVoice& p) { return !advance(p.voice, unscaled_dt); });
}

// --- AudioSource ------------------------------------------------------------------

void AudioSource::describe(TypeBuilder<AudioSource>& t) {
    t.field("clip", &AudioSource::clip);
    t.field("volume", &AudioSource::volume).range(0.0, 1.0);
    t.field("pitch", &AudioSource::pitch).range(-3.0, 3.0);
    t.field("loop", &AudioSource::loop);
    t.field("playOnAwake", &AudioSource::playOnAwake);
    t.field("spatialBlend", &AudioSource::spatialBlend).range(0.0, 1.0);
    t.field("minDistance", &AudioSource::minDistance).range(0.0, kMaxSceneSize);
    t.field("maxDistance", &AudioSource::maxDistance).range(0.0, kMaxSceneSize);
    t.op("Play", &AudioSource::Play);
    t.op("Stop", &AudioSource::Stop);
    t.op("Pause", &AudioSource::Pause);
    t.op("UnPause", &AudioSource::UnPause);
}

void AudioSource::trace_sound(const char* kind, const AudioClip& c, double vol) const {
    Trace& t = run().trace();
    if (!t.enabled()) return;
    t.emit("sound",
           {{"entity", entity().label()}, {"clip", c.name}, {"volume", vol}, {"pitch", pitch}, {"kind", kind}});
}

void AudioSource::tell_play(const char* kind, const AudioClip& c, double vol, bool looping) const {
    AudioObserver* o = run().subsystem<AudioSystem>().observer();
    if (!o) return;
    AudioObserver::Play p{kind, c};
    p.volume = vol;
    p.pitch = pitch;
    p.loop = looping;
    p.source = id();
    p.position = entity().position();
    p.spatial_blend = spatialBlend;
    p.min_distance = minDistance;
    p.max_distance = maxDistance;
    o->on_play(p);
}

void AudioSource::tell_silenced() const {
    if (AudioObserver* o = run().subsystem<AudioSystem>().observer()) o->on_silenced(id());
}

// Both ways to start a sound pass through here before they touch a voice, so a refused Play leaves
// a running main voice as it was.
bool AudioSource::check_playable(const AudioClip& c, const char* action) {
    if (!c.is_set()) {
        world().warn_once("AudioSource on '" + entity().label() + "' has no clip (" + action + " ignored)");
        return false;
    }
    if (!is_active_and_enabled()) {
        world().warn_once("AudioSource on '" + entity().label() + "' is disabled or inactive (" + action +
                          " ignored)");
        return false;
    }
    return true;
}

void AudioSource::Play() {
    if (!check_playable(clip, "Play")) return;
    // The volume is fixed here: tick refreshes only the pitch and loop of this voice, so a later
    // change of the volume field is heard at the next Play.
    main_ = Voice{clip, volume, pitch, 0.0, loop};
    paused_ = false;
    trace_sound("play", clip, volume);
    tell_play("play", clip, volume, loop);
}

void AudioSource::PlayOneShot(const AudioClip& c, double volumeScale) {
    if (!check_playable(c, "PlayOneShot")) return;
    const double v = volume * volumeScale;
    // The pause flag is left alone, unlike in Play: a one-shot started on a paused source stays at
    // position 0 until the pause is lifted. Its pitch stays as it was at the start, since tick
    // updates only the main voice.
    one_shots_.push_back(Voice{c, v, pitch, 0.0, false});
    trace_sound("one_shot", c, v);
    tell_play("one_shot", c, v, false);
}

void AudioSource::Stop() {
    // Must be read before the voices are cleared, as it decides whether a stop event is traced.
    const bool was_playing = main_.has_value() || !one_shots_.empty();
    main_.reset();
    one_shots_.clear();
    paused_ = false;
    // The mixer hears the stop even when the clip's length here says it has
    // ended: its file may play longer.
    tell_silenced();
    if (!was_playing) return;
    Trace& t = run().trace();
    if (t.enabled()) t.emit("sound", {{"entity", entity().label()}, {"clip", clip.name}, {"kind", "stop"}});
}

void AudioSource::tick(double scaled_dt, double unscaled_dt) {
    (void)scaled_dt;
    // A pause holds the main voice and the one-shots alike.
    if (paused_) return;
    AudioSystem& audio = run().subsystem<AudioSystem>();
    if (main_) {
        // The fields may change while the clip plays: pitch and loop apply at once.
        main_->pitch = pitch;
        main_->loop = loop;
        if (!audio.advance(*main_, unscaled_dt)) main_.reset();
    }
    std::erase_if(one_shots_, [&](Voice& v) { return !audio.advance(v, unscaled_dt); });
}

void AudioSource::on_live_changed(bool live) {
    if (live) {
        // Every time the source comes alive (its entity switched on again
        // too), as a sound entity of a trigger or a scare expects.
        if (playOnAwake) Play();
        return;
    }
    // A disabled or deactivated source falls silent.
    main_.reset();
    one_shots_.clear();
    // Without this, a source paused before it was switched off would come back paused, and a
    // PlayOneShot on it would not advance.
    paused_ = false;
    tell_silenced();
}

// Ends the voices without the stop event that Stop traces; the observer is still told, so that it
// can end what it plays for this id.
void AudioSource::on_destroyed() {
    main_.reset();
    one_shots_.clear();
    tell_silenced();
}

GS_REGISTER_COMPONENT(AudioSource)

}  // namespace gs
