// Navigation benchmarks: building the navigation mesh of a 100 m x 100 m level
// with 500 static boxes (the mesh is part of the scene load), and the load of
// that level as a whole.

#include "support/stress_scene.h"

#include "platform/engine/engine.h"
#include "platform/core/random.h"
#include "platform/nav/mesh_cache.h"
#include "platform/nav/navigation.h"
#include "platform/scene/game.h"
#include "platform/scene/loader.h"
#include "platform/services/settings_store.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <memory>

namespace gs::bench {
namespace {

using nlohmann::json;

// A floor of 100 m x 100 m, 500 boxes of 1 to 4 m standing on it, one agent.
json level_entities() {
    json ents = json::array();
    ents.push_back({{"id", "floor"}, {"position", {0, -0.5, 0}}, {"components", {{{"type", "BoxCollider"}, {"size", {100, 1, 100}}}}}});
    Random r(7);
    for (int i = 0; i < 500; ++i) {
        const double sx = r.range(1.f, 4.f), sz = r.range(1.f, 4.f), h = r.range(0.5f, 3.f);
        ents.push_back({{"id", "box" + std::to_string(i)},
                        {"position", {r.range(-48.f, 48.f), h / 2, r.range(-48.f, 48.f)}},
                        {"rotation", {0, r.range(0.f, 90.f), 0}},
                        {"components", {{{"type", "BoxCollider"}, {"size", {sx, h, sz}}}}}});
    }
    ents.push_back({{"id", "agent"}, {"position", {0, 0, 0}}, {"components", {{{"type", "NavMeshAgent"}}}}});
    return ents;
}

struct NavLevel {
    BenchDir dir{"gs-bench-nav"};
    std::shared_ptr<GameDef> game;
    NavLevel() {
        const auto folder = dir.path() / "nav";
        std::filesystem::create_directories(folder / "scenes");
        std::ofstream(folder / "game.json") << json{{"scenes", {"level"}}}.dump();
        std::ofstream(folder / "scenes" / "level.json") << json{{"entities", level_entities()}}.dump();
        game = load_game(folder);
    }
};

NavLevel& nav_level() {
    static NavLevel l;
    return l;
}

// The mesh alone, from the live scene's colliders (what the load adds), at a
// cell size in centimetres (30: the default) and a cell height in centimetres.
// Nothing is kept in memory: every build builds.
void BM_NavMeshBuild(benchmark::State& state) {
    const nav_cache::MemoryLimitScope no_memory(0);
    Engine engine(nav_level().game, std::make_unique<MemorySettingsStore>());
    engine.start();
    Navigation& nav = engine.navigation();
    NavSettings s = nav.settings();
    s.cellSize = static_cast<double>(state.range(0)) / 100.0;
    s.cellHeight = static_cast<double>(state.range(1)) / 100.0;
    nav.set_settings(s);
    for (auto _ : state) benchmark::DoNotOptimize(nav.build());
    state.counters["polygons"] = nav.polygon_count();
}
BENCHMARK(BM_NavMeshBuild)->ArgNames({"cell_cm", "height_cm"})->Args({30, 10})->Args({40, 20})->Unit(benchmark::kMillisecond);

// The whole scene load of that level: entities, colliders and the mesh, the
// mesh built before and kept in a cache folder (the first load builds it), as
// the first load of a program run finds it (nothing kept in memory).
void BM_LoadNavLevel(benchmark::State& state) {
    const nav_cache::MemoryLimitScope no_memory(0);
    BenchDir cache("gs-bench-nav-cache");
    auto game = std::make_shared<GameDef>(*nav_level().game);
    game->nav_cache = cache.path();
    {
        Engine first(game, std::make_unique<MemorySettingsStore>());
        first.start();
    }
    for (auto _ : state) {
        auto engine = std::make_unique<Engine>(game, std::make_unique<MemorySettingsStore>());
        engine->start();
        benchmark::DoNotOptimize(engine->navigation().has_mesh());
        state.PauseTiming();
        engine.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LoadNavLevel)->Unit(benchmark::kMillisecond);

// Times starting the level (its load with the mesh), not freeing it.
void time_level_starts(benchmark::State& state) {
    for (auto _ : state) {
        auto engine = std::make_unique<Engine>(nav_level().game, std::make_unique<MemorySettingsStore>());
        engine->start();
        benchmark::DoNotOptimize(engine->navigation().has_mesh());
        state.PauseTiming();
        engine.reset();
        state.ResumeTiming();
    }
}

// The same load without a cache: every load builds the mesh.
void BM_LoadNavLevelBuilding(benchmark::State& state) {
    const nav_cache::MemoryLimitScope no_memory(0);
    time_level_starts(state);
}
BENCHMARK(BM_LoadNavLevelBuilding)->Unit(benchmark::kMillisecond);

// A load of the level again in the same program run: the mesh comes from memory.
void BM_LoadNavLevelAgain(benchmark::State& state) {
    const nav_cache::MemoryLimitScope fresh_memory(0);
    nav_cache::set_memory_limit(nav_cache::kDefaultMemoryLimit);
    {
        Engine first(nav_level().game, std::make_unique<MemorySettingsStore>());
        first.start();
    }
    time_level_starts(state);
}
BENCHMARK(BM_LoadNavLevelAgain)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace gs::bench
