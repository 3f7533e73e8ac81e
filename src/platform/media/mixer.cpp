/*
 * Mixes the sounding clips into interleaved stereo. on_play adds a voice, update follows the
 * sources and computes target gains, and mix glides from the current gains to those targets over
 * one block, advancing the voices and dropping finished ones. The voice list, listener and master
 * level are shared under lock_, so that mix may overlap the other calls.
 */
#include "platform/media/mixer.h"

#include "platform/core/run.h"
#include "platform/core/entity.h"
#include "platform/core/world.h"

#include <algorithm>
#include <cmath>

namespace gs {

namespace {

constexpr double kRearDip = 0.3;  // how much quieter a sound is from straight behind

// A negative pitch plays forwards at its magnitude, and the floor keeps a voice moving so that it
// can end: -2 gives 2, 0 gives 0.05.
double playback_rate(double pitch) { return std::clamp(std::fabs(pitch), 0.05, 8.0); }

}  // namespace

StereoGain spatial_gain(const Vec3& listener, const Quat& rotation, const Vec3& at, double blend, double min_distance,
                        double max_distance) {
    blend = std::clamp(blend, 0.0, 1.0);
    if (blend <= 0.0) return {};
    const double near = std::max(min_distance, 1e-3);
    const Vec3 d = at - listener;
    const double dist = glm::length(d);
    double fade = 1.0;
    // Gain is near / dist between the two distances, then 0: with a minimum of 1 and a maximum of
    // 20, a sound 4 away gets 0.25.
    if (dist >= max_distance) fade = 0.0;
    else if (dist > near) fade = near / dist;
    double side = 0.0, front = 1.0;
    // At the listener's own spot there is no direction to normalise; the defaults then treat the
    // sound as straight ahead.
    if (dist > 1e-6) {
        const Vec3 dir = d / dist;
        side = std::clamp(glm::dot(dir, rotation * kRight), -1.0, 1.0);
        front = glm::dot(dir, rotation * kForward);
    }
    // Equal power: both ears at 1 straight ahead (or behind), one ear at
    // the square root of 2 and the other at 0 from the side.
    const double angle = (side + 1.0) * M_PI / 4.0;
    // Straight behind, front is -1 and rear 0.7; from the side or ahead it stays 1.
    const double rear = 1.0 - kRearDip * std::max(0.0, -front);
    const double left = fade * rear * std::cos(angle) * M_SQRT2;
    const double right = fade * rear * std::sin(angle) * M_SQRT2;
    return {1.0 - blend + blend * left, 1.0 - blend + blend * right};
}

Mixer::Mixer(double rate, ClipSource clips) : rate_(rate), clips_(std::move(clips)) {}

void Mixer::aim(Voice& v) const {
    v.target = spatial_gain(listener_, rotation_, v.at, v.blend, v.min_distance, v.max_distance);
    // A new voice starts at its target, since a glide from the default gain could be heard in its
    // first block. Callers hold lock_.
    if (v.fresh) {
        v.gain = v.target;
        v.fresh = false;
    }
}

void Mixer::on_play(const Play& play) {
    const std::vector<float>* samples = clips_ ? clips_(play.clip.name) : nullptr;
    // The voice keeps a pointer, not a copy, so the clip's samples must outlive it. mix() also
    // relies on them being non-empty.
    if (!samples || samples->empty()) return;
    Voice v;
    v.samples = samples;
    v.rate = playback_rate(play.pitch);
    v.volume = play.volume;
    v.loop = play.loop;
    v.main = play.kind == "play";
    v.source = play.source;
    v.at = play.position;
    v.blend = play.spatial_blend;
    v.min_distance = play.min_distance;
    v.max_distance = play.max_distance;
    const std::scoped_lock hold(lock_);
    // A source has one main voice. Removing the old one before the count below lets a restart
    // succeed when the list is full.
    if (v.main)
        std::erase_if(voices_, [&](const Voice& o) { return o.main && o.source == v.source; });
    if (voices_.size() >= kMaxVoices) {
        // Full: the oldest one-shot or clip at a point makes room; a source's
        // main voice (music, a loop) is never cut for a new sound.
        auto oldest = std::find_if(voices_.begin(), voices_.end(), [](const Voice& o) { return !o.main; });
        if (oldest == voices_.end()) return;
        voices_.erase(oldest);
    }
    aim(v);
    voices_.push_back(v);
}

void Mixer::on_silenced(ComponentId source) {
    const std::scoped_lock hold(lock_);
    std::erase_if(voices_, [&](const Voice& v) { return !v.source.is_null() && v.source == source; });
}

void Mixer::update(Run& e, const Vec3& listener, const Quat& rotation) {
    const std::scoped_lock hold(lock_);
    master_target_ = e.subsystem<AudioSystem>().master_volume();
    listener_ = listener;
    rotation_ = rotation;
    std::erase_if(voices_, [&](Voice& v) {
        if (v.source.is_null()) return false;
        const auto* src = dynamic_cast<const AudioSource*>(e.world().resolve(v.source));
        if (!src || !src->is_active_and_enabled()) return true;
        v.paused = src->is_paused();
        v.at = src->entity().position();
        v.blend = src->spatialBlend;
        v.min_distance = src->minDistance;
        v.max_distance = src->maxDistance;
        if (v.main) {
            // Pitch and loop of a playing main voice follow the source's fields.
            v.rate = playback_rate(src->pitch);
            v.loop = src->loop;
        }
        return false;
    });
    for (Voice& v : voices_) aim(v);
}

void Mixer::mix(float* out, int frames) {
    std::fill(out, out + 2 * static_cast<std::ptrdiff_t>(frames), 0.f);
    if (frames <= 0) return;
    const std::scoped_lock hold(lock_);
    const double m0 = master_, m1 = master_target_;
    const double step = 1.0 / frames;
    for (Voice& v : voices_) {
        if (v.paused) continue;
        const std::vector<float>& s = *v.samples;
        const double n = static_cast<double>(s.size());
        const StereoGain g0 = v.gain, g1 = v.target;
        for (int i = 0; i < frames; ++i) {
            if (v.position >= n) {
                if (!v.loop) break;
                // fmod keeps the overshoot, so the loop stays in step: position 10.5 in 10 samples
                // becomes 0.5.
                v.position = std::fmod(v.position, n);
            }
            const auto at = static_cast<std::size_t>(v.position);
            const double frac = v.position - static_cast<double>(at);
            // Past the last sample, a loop blends into its first sample and a one-shot into
            // silence.
            const double next = at + 1 < s.size() ? s[at + 1] : (v.loop ? s[0] : 0.f);
            // With 4 frames t runs 0.25, 0.5, 0.75, 1, so the block ends on the target and the
            // next starts there without a step.
            const double t = (i + 1) * step;
            const double x = (s[at] + (next - s[at]) * frac) * v.volume * (m0 + (m1 - m0) * t);
            out[2 * i] += static_cast<float>(x * (g0.left + (g1.left - g0.left) * t));
            out[2 * i + 1] += static_cast<float>(x * (g0.right + (g1.right - g0.right) * t));
            v.position += v.rate;
        }
        v.gain = g1;
    }
    master_ = m1;
    std::erase_if(voices_, [](const Voice& v) { return !v.loop && v.position >= static_cast<double>(v.samples->size()); });
    // Clamped after summing, since several voices together can pass 1.
    for (int i = 0; i < 2 * frames; ++i) out[i] = std::clamp(out[i], -1.f, 1.f);
}

std::size_t Mixer::voice_count() const {
    const std::scoped_lock hold(lock_);
    return voices_.size();
}

}  // namespace gs
