#pragma once
// The clocks of a program run, all in double precision seconds.

#include <cstdint>

namespace gs {

// The time scale runs from 0 (frozen) to kMaxTimeScale: beyond it a frame of
// the headless clock would need thousands of physics steps.
inline constexpr double kMaxTimeScale = 100.0;

struct Time {
    std::int64_t frame = 0;             // frames begun since the program run started (first frame = 1)
    double time = 0.0;                  // game time: the sum of scaled frame times
    double delta_time = 0.0;            // scaled frame time of this frame
    double unscaled_delta_time = 0.0;   // real frame time of this frame
    double smooth_delta_time = 0.0;     // a smoothing of recent scaled frame times
    double fixed_delta_time = 0.02;     // the physics step, in game time
    double fixed_time = 0.0;            // game time of the last physics step
    double time_scale = 1.0;            // 0 freezes game time, physics steps and routine waits
    double time_since_level_load = 0.0; // game time since the current scene was created
    double realtime_since_startup = 0.0;
    bool in_fixed_step = false;         // inside FixedUpdate / trigger reports

    // The step length a hook should integrate with: the physics step inside a
    // physics step, else the scaled frame time.
    [[nodiscard]] double delta() const noexcept { return in_fixed_step ? fixed_delta_time : delta_time; }
};

}  // namespace gs
