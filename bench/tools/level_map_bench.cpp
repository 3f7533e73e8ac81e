// The level picture of a scene of N labelled boxes on a grid 1.5 m apart: the
// time per box should stay about the same as N grows (label placement looks
// at the neighbours of a label only).

#include "support/stress_scene.h"

#include "platform/scene/game.h"
#include "tools/level_map.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

namespace gs::bench {
namespace {

using nlohmann::json;

void BM_MapLabelledBoxes(benchmark::State& state) {
    const auto n = static_cast<int>(state.range(0));
    json ents = json::array();
    for (int i = 0; i < n; ++i)
        ents.push_back({{"id", "box" + std::to_string(i)},
                        {"position", {(i % 141) * 1.5, 0, (i / 141) * 1.5}},
                        {"components", {{{"type", "BoxCollider"}}}}});
    BenchDir dir("gs-bench-map");
    const auto game = write_single_scene_game(dir.path() / "map", {{"entities", ents}});
    for (auto _ : state) {
        const tools::LevelMap map(*game, "level");
        benchmark::DoNotOptimize(map.width());
    }
    state.SetComplexityN(n);
    state.counters["us_per_box"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                                             benchmark::Counter::kInvert);
    tools::release_font_caches();
}
BENCHMARK(BM_MapLabelledBoxes)->Arg(2500)->Arg(5000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace
}  // namespace gs::bench
