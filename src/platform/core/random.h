#pragma once
// Seeded random numbers: the same seed gives the same sequence on every run.

#include <cstdint>

namespace gs {

class Random {
public:
    explicit Random(std::uint64_t seed = 0) { reseed(seed); }
    void reseed(std::uint64_t seed) noexcept {
        state_ = seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull;
        if (state_ == 0) state_ = 1;
    }
    // xorshift64*: small, fast and identical everywhere.
    std::uint64_t next() noexcept {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 0x2545F4914F6CDD1Dull;
    }
    // [0, 1)
    double value() noexcept { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
    // [min, max] for floats.
    float range(float min, float max) noexcept { return min + static_cast<float>(value()) * (max - min); }
    // [min, max) for integers (min when the range is empty).
    int range_int(int min, int max_exclusive) noexcept {
        if (max_exclusive <= min) return min;
        const auto span = static_cast<std::uint64_t>(static_cast<std::int64_t>(max_exclusive) - min);
        return min + static_cast<int>(next() % span);
    }

private:
    std::uint64_t state_ = 1;
};

}  // namespace gs
