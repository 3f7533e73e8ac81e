// Look control and glitch effects: the cost of a frame of a view that looks
// around every frame with 100 glitch effects at full strength (every
// parameter rewritten in every frame), against the same scene with the
// effects switched off; and the heap allocations of a steady frame (the
// target is none).
//
//   build/bench/gs_bench --benchmark_filter=CameraFrame

#include "support/alloc_counter.h"
#include "support/stress_scene.h"

#include "platform/engine/engine.h"
#include "platform/scene/game.h"
#include "platform/scene/loader.h"
#include "platform/services/settings_store.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <memory>
#include <string>

namespace gs::bench {
namespace {

using nlohmann::json;

constexpr int kEffects = 100;
constexpr int kWarmupFrames = 120;

json comp(const std::string& type, json fields = json::object()) {
    fields["type"] = type;
    return fields;
}

json level(bool effects_on) {
    json effects = json::array();
    for (int i = 0; i < kEffects; ++i) {
        const bool full = i % 2 == 0;
        effects.push_back(comp(full ? "GlitchEffect" : "GlitchEffect_Cam",
                               {{"shader", "Hidden/Glitch"}, {"displacementMap", "noise"}, {"intensity", 20.0},
                                {"enabled", effects_on}}));
    }
    json view = {{"id", "view"},
                 {"position", {0, 0.7, 0}},
                 {"components", json::array({comp("Camera", {{"main", true}}), comp("CameraControl", {{"playerObj", "player"}}),
                                             comp("SmoothMouseLook", {{"cursorLocked", true}})})}};
    json glitches = {{"id", "glitches"}, {"components", effects}};
    json player = {{"id", "player"},
                   {"tag", "Player"},
                   {"components", json::array({comp("PlayerInput")})},
                   {"children", json::array({view})}};
    return {{"entities", json::array({player, glitches})}};
}

struct CameraGames {
    BenchDir dir{"gs-bench-camera"};
    std::shared_ptr<const GameDef> on, off;
    CameraGames() {
        on = write_and_load("on", level(true));
        off = write_and_load("off", level(false));
    }
    std::shared_ptr<const GameDef> write_and_load(const std::string& name, const json& scene) {
        return write_single_scene_game(dir.path() / name, scene);
    }
};

CameraGames& games() {
    static CameraGames g;
    return g;
}

// The view turns and pitches back and forth: look input in every frame.
struct CameraRun {
    explicit CameraRun(bool effects_on)
        : engine(std::make_unique<Engine>(effects_on ? games().on : games().off, std::make_unique<MemorySettingsStore>())) {
        engine->start();
        engine->run_frames(kWarmupFrames);
    }
    void frame() {
        engine->input().set_look((frame_ % 40) < 20 ? 1.5 : -1.5, (frame_ % 30) < 15 ? 0.5 : -0.5);
        ++frame_;
        engine->frame();
    }
    std::unique_ptr<Engine> engine;
    int frame_ = 0;
};

void BM_CameraFrame(benchmark::State& state, bool effects_on) {
    CameraRun run(effects_on);
    for (auto _ : state) run.frame();
}
BENCHMARK_CAPTURE(BM_CameraFrame, look_and_100_glitches, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CameraFrame, look_only, false)->Unit(benchmark::kMicrosecond);

void BM_CameraFrameAllocs(benchmark::State& state) {
    CameraRun run(true);
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        const AllocCounts a0 = alloc_counts();
        run.frame();
        allocations += alloc_counts().allocations - a0.allocations;
    }
    state.counters["allocs_per_frame"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_CameraFrameAllocs)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace gs::bench
