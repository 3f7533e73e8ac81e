// Level designer tools: what a run's coverage costs a frame of the stress
// scene (with the observer against without, in alternating blocks), and how
// long the set-up check of a game takes (it runs before every run and play).
// Nothing here asserts a time; read the ratio within one run.

#include "support/stress_scene.h"

#include "platform/engine/engine.h"
#include "platform/core/world.h"
#include "platform/scene/loader.h"
#include "platform/scene/setup_rules.h"
#include "platform/services/settings_store.h"
#include "runner/coverage.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

namespace gs::bench {
namespace {

using Clock = std::chrono::steady_clock;

struct StressGame {
    BenchDir dir{"gs-bench-coverage"};
    std::shared_ptr<const GameDef> game;
    StressGame() {
        write_stress_game(dir.path() / "stress", Hooks::Working);
        game = load_game(dir.path() / "stress");
    }
};

StressGame& stress_game() {
    static StressGame g;
    return g;
}

class Run {
public:
    Run() : engine_(std::make_unique<Engine>(stress_game().game, std::make_unique<MemorySettingsStore>())) {
        engine_->start();
        driver_.attach(*engine_);
        engine_->run_frames(120);
    }
    Engine& engine() { return *engine_; }

private:
    StressBodyDriver driver_;
    std::unique_ptr<Engine> engine_;
};

// One iteration: 6 frames of each run; counters: with_us and without_us per
// frame, ratio = with / without.
void BM_CoverageFrameRatio(benchmark::State& state) {
    Run with, without;
    Coverage coverage;
    with.engine().world().set_observer(&coverage);
    double t_with = 0.0, t_without = 0.0;
    bool with_first = true;
    for (auto _ : state) {
        for (int side = 0; side < 2; ++side) {
            const bool w = (side == 0) == with_first;
            Engine& e = w ? with.engine() : without.engine();
            const auto t0 = Clock::now();
            for (int i = 0; i < 6; ++i) e.frame();
            (w ? t_with : t_without) += std::chrono::duration<double>(Clock::now() - t0).count();
        }
        with_first = !with_first;
    }
    with.engine().world().set_observer(nullptr);
    const double frames = static_cast<double>(state.iterations()) * 6;
    state.counters["with_us"] = frames > 0 ? t_with / frames * 1e6 : 0.0;
    state.counters["without_us"] = frames > 0 ? t_without / frames * 1e6 : 0.0;
    state.counters["ratio"] = t_without > 0 ? t_with / t_without : 0.0;
}
BENCHMARK(BM_CoverageFrameRatio)->Unit(benchmark::kMicrosecond);

void BM_SetupCheck(benchmark::State& state, bool demo) {
    const std::shared_ptr<const GameDef> game =
        demo ? load_game(std::filesystem::path(GS_SOURCE_DIR) / "games" / "demo") : stress_game().game;
    std::size_t findings = 0;
    for (auto _ : state) findings = check_setup(*game).size();
    state.counters["rules_checked"] = static_cast<double>(findings);
}
BENCHMARK_CAPTURE(BM_SetupCheck, demo, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SetupCheck, stress_10k_entities, false)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace gs::bench
