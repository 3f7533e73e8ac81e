// The headless demo campaign, played in-process: how many times faster than
// real time the whole campaign, from the title screen through every level to
// the last screen, runs.

#include "platform/engine/engine.h"
#include "platform/scene/loader.h"
#include "runner/script.h"
#include "platform/services/settings_store.h"

#include <benchmark/benchmark.h>

#include <filesystem>

namespace {

const std::filesystem::path kDemo = std::filesystem::path(GS_SOURCE_DIR) / "games" / "demo";

void BM_DemoCampaign(benchmark::State& state) {
    const auto game = gs::load_game(kDemo);
    const gs::Script script = gs::load_script(kDemo / "scripts" / "campaign.json");
    double real_seconds = 0;
    for (auto _ : state) {
        gs::Engine engine(game, std::make_unique<gs::MemorySettingsStore>());
        engine.start();
        gs::ScriptRunner runner(engine, script);
        if (!runner.run(100000)) state.SkipWithError("the campaign script failed");
        real_seconds = engine.time().realtime_since_startup;
    }
    state.counters["game_seconds"] = real_seconds;
    state.counters["x_real_time"] = benchmark::Counter(real_seconds * static_cast<double>(state.iterations()),
                                                       benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DemoCampaign)->Unit(benchmark::kMillisecond);

void BM_DemoLoadGame(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(gs::load_game(kDemo));
}
BENCHMARK(BM_DemoLoadGame)->Unit(benchmark::kMillisecond);

}  // namespace
