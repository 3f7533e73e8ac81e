#pragma once
// Particle systems: how many particles are alive, nothing more. Particles are
// born by continuous emission while the system plays (emissionRate per second
// of game time) or in bursts (Emit), and each dies `lifetime` seconds of game
// time after its birth. Deterministic: no particle has random properties.
//
//   { "type": "ParticleSystem", "emissionRate": 12.5, "lifetime": 2,
//     "playOnAwake": false, "maxParticles": 1000, "looping": true, "duration": 5 }
//
// A system that plays emits for `duration` seconds, again and again when it
// loops. Time scale 0 freezes the particles (no ageing, no emission).
// Trace: `particles` {entity, action: "play" | "stop" | "emit", count (emit)}.

#include "platform/core/component.h"

#include <cstddef>
#include <vector>

namespace gs {

template <typename T>
class TypeBuilder;

class ParticleSystem : public Component {
public:
    double emissionRate = 10.0;  // particles per second while playing
    double lifetime = 5.0;       // seconds of game time
    bool playOnAwake = true;     // play when first live
    int maxParticles = 1000;
    bool looping = true;
    double duration = 5.0;       // seconds of emission per play (per loop when looping)

    static void describe(TypeBuilder<ParticleSystem>& t);

    // Bursts `count` particles at once (playing or not), up to maxParticles alive.
    void Emit(int count);
    // Starts continuous emission (from the start of `duration`).
    void Play();
    // Stops emission; the living particles die at the end of their lifetime.
    void Stop();
    // Removes every living particle.
    void Clear();

    // Emitting: played and, unless looping, within `duration`.
    [[nodiscard]] bool isPlaying() const noexcept { return playing_; }
    // Emitting or with living particles.
    [[nodiscard]] bool IsAlive() const { return playing_ || particle_count() > 0; }
    // Particles alive now (at the current game time).
    [[nodiscard]] int particle_count() const;

    void tick(double scaled_dt, double unscaled_dt) override;

protected:
    void on_live_changed(bool live) override;

private:
    struct Batch {
        double born;  // game time
        int count;
    };
    void add(int count, bool traced);
    void drop_dead();
    void trace(const char* action, int count) const;

    std::vector<Batch> batches_;  // in order of birth
    std::size_t head_ = 0;        // batches before head_ are dead
    int alive_ = 0;               // particles in batches_[head_..]
    bool playing_ = false;
    bool played_on_awake_ = false;
    double play_time_ = 0.0;      // seconds emitted in the current loop
    double carry_ = 0.0;          // fraction of a particle owed by continuous emission
};

}  // namespace gs
