/*
 * Counts living particles as batches of equal birth time, not as single particles. Each tick
 * retires expired batches, then turns emission rate and frame time into whole births, carrying the
 * fraction over to the next frame. Bursts and continuous emission both go through add, which
 * enforces the cap. Batches stay in birth order, so expiry only has to look at the front of the
 * queue, and alive_ must match the batches from head_ on.
 */
#include "platform/media/particles.h"

#include "platform/core/run.h"
#include "platform/core/entity.h"
#include "platform/core/registry.h"

#include <algorithm>
#include <cmath>

namespace gs {

namespace {
// Game time is a sum of frame times: a particle of lifetime 1 born at 0.1 is
// dead in the frame whose summed time is 1.0999999999999999.
constexpr double kTimeSlack = 1e-9;
}  // namespace

void ParticleSystem::describe(TypeBuilder<ParticleSystem>& t) {
    t.field("emissionRate", &ParticleSystem::emissionRate);
    t.field("lifetime", &ParticleSystem::lifetime);
    t.field("playOnAwake", &ParticleSystem::playOnAwake);
    t.field("maxParticles", &ParticleSystem::maxParticles);
    t.field("looping", &ParticleSystem::looping);
    t.field("duration", &ParticleSystem::duration);
    t.op("Emit", &ParticleSystem::Emit);
    t.op("Play", &ParticleSystem::Play);
    t.op("Stop", &ParticleSystem::Stop);
    t.op("Clear", &ParticleSystem::Clear);
}

void ParticleSystem::trace(const char* action, int count) const {
    Trace& t = run().trace();
    if (!t.enabled()) return;
    nlohmann::json f = {{"entity", entity().label()}, {"action", action}};
    if (count >= 0) f["count"] = count;
    t.emit("particles", f);
}

// Subtracts expired batches without removing them, so the count is right even when game time has
// moved on since the last drop_dead.
int ParticleSystem::particle_count() const {
    const double now = run().time().time;
    int n = alive_;
    for (std::size_t i = head_; i < batches_.size(); ++i) {
        if (now - batches_[i].born < lifetime - kTimeSlack) break;
        n -= batches_[i].count;
    }
    return n;
}

void ParticleSystem::drop_dead() {
    const double now = run().time().time;
    while (head_ < batches_.size() && now - batches_[head_].born >= lifetime - kTimeSlack) {
        alive_ -= batches_[head_].count;
        ++head_;
    }
    // Reuse the storage: no allocation once the system has reached its size.
    if (head_ == batches_.size()) {
        batches_.clear();
        head_ = 0;
    } else if (head_ > 32 && head_ * 2 > batches_.size()) {
        // Erasing only once the dead outnumber the living keeps the cost of shifting the rest
        // small.
        batches_.erase(batches_.begin(), batches_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
}

void ParticleSystem::add(int count, bool traced) {
    // Retire first, or particles already dead would take up room under the cap.
    drop_dead();
    const int room = std::max(0, maxParticles - alive_);
    const int n = std::clamp(count, 0, room);
    if (traced) trace("emit", n);
    if (n == 0) return;
    const double now = run().time().time;
    if (head_ < batches_.size() && batches_.back().born == now) batches_.back().count += n;
    else batches_.push_back({now, n});
    alive_ += n;
}

void ParticleSystem::Emit(int count) { add(count, true); }

void ParticleSystem::Play() {
    playing_ = true;
    play_time_ = 0.0;
    carry_ = 0.0;
    trace("play", -1);
}

void ParticleSystem::Stop() {
    if (!playing_) return;
    playing_ = false;
    trace("stop", -1);
}

// Leaves playing_ and carry_ alone, so a playing system goes on emitting.
void ParticleSystem::Clear() {
    batches_.clear();
    head_ = 0;
    alive_ = 0;
}

void ParticleSystem::on_live_changed(bool live) {
    if (live && playOnAwake && !played_on_awake_) {
        played_on_awake_ = true;
        Play();
    }
}

void ParticleSystem::tick(double scaled_dt, double unscaled_dt) {
    (void)unscaled_dt;
    drop_dead();
    if (!playing_ || scaled_dt <= 0.0) return;
    double dt = scaled_dt;
    // The last frame emits only for what is left: at 4.9 of 5 seconds, a 0.25 s frame counts as
    // 0.1 s.
    if (!looping) dt = std::min(dt, std::max(0.0, duration - play_time_));
    play_time_ += scaled_dt;
    carry_ += std::max(0.0, emissionRate) * dt;
    // At 12.5 per second a 0.1 s frame owes 1.25: one is born, 0.25 is carried. The slack lets a
    // sum just under a whole number count, which may leave a tiny negative carry, hence the clamp.
    const double whole = std::floor(carry_ + kTimeSlack);
    carry_ = std::max(0.0, carry_ - whole);
    // The bound keeps the cast within int; births beyond the cap are lost, not owed.
    if (whole >= 1.0) add(static_cast<int>(std::min(whole, 1e9)), false);
    if (looping) {
        // Keeps the overshoot, so loops do not drift.
        if (duration > 0.0 && play_time_ >= duration) play_time_ = std::fmod(play_time_, duration);
    } else if (play_time_ >= duration - kTimeSlack) {
        playing_ = false;  // emission over; the particles live on
    }
}

GS_REGISTER_COMPONENT(ParticleSystem)

}  // namespace gs
