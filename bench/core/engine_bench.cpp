// Engine benchmarks: the stress-scene frame against its empty-hooks floor,
// heap allocations of a steady frame, tag searches, scene loading and the
// settings store's writes. Nothing here asserts a time: the machines are
// shared and noisy, so the numbers are read as ratios within one run (the
// *_ratio benchmarks interleave the two sides of a ratio for that reason).
//
//   build/bench/gs_bench --benchmark_min_time=0.2
//   GS_BENCH_ALLOC_STACKS=1 build/bench/gs_bench --benchmark_filter=Allocs
//     (prints the call stacks of a steady frame's first allocations)

#include "support/alloc_counter.h"
#include "support/stress_scene.h"

#include "platform/engine/engine.h"
#include "platform/core/entity.h"
#include "platform/scene/game.h"
#include "platform/scene/loader.h"
#include "platform/core/registry.h"
#include "platform/services/settings_store.h"
#include "platform/core/trace.h"
#include "platform/core/world.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace gs::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWarmupFrames = 120;
// 6 frames at 60 fps hold exactly 5 physics steps of 0.02 s: blocks of 6
// frames give both sides of a ratio the same work.
constexpr int kBlockFrames = 6;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

bool physics_registered() {
    const auto& reg = ComponentRegistry::instance();
    return reg.find("BoxCollider") != nullptr && reg.find("Rigidbody") != nullptr;
}

StressLayout stress_layout() {
    StressLayout l;
    l.physics = physics_registered();
    return l;
}

// The two stress games, written and loaded once per process.
struct StressGames {
    BenchDir dir{"gs-bench-stress"};
    std::filesystem::path working_folder = dir.path() / "stress";
    std::filesystem::path empty_folder = dir.path() / "stress-empty";
    StressCounts counts;
    std::shared_ptr<const GameDef> working;
    std::shared_ptr<const GameDef> empty;

    StressGames() {
        counts = write_stress_game(working_folder, Hooks::Working, stress_layout());
        write_stress_game(empty_folder, Hooks::Empty, stress_layout());
        working = load_game(working_folder);
        empty = load_game(empty_folder);
    }
    [[nodiscard]] const std::filesystem::path& folder(Hooks h) const {
        return h == Hooks::Working ? working_folder : empty_folder;
    }
    [[nodiscard]] const std::shared_ptr<const GameDef>& game(Hooks h) const { return h == Hooks::Working ? working : empty; }
};

StressGames& stress_games() {
    static StressGames games;
    return games;
}

void label_physics(benchmark::State& state) {
    if (!physics_registered()) state.SetLabel("WITHOUT PHYSICS (no BoxCollider/Rigidbody registered)");
}

// A program run over the stress scene, past its warm-up.
class StressRun {
public:
    explicit StressRun(Hooks hooks, int warmup = kWarmupFrames)
        : engine_(std::make_unique<Engine>(stress_games().game(hooks), std::make_unique<MemorySettingsStore>())) {
        engine_->start();
        driver_.attach(*engine_);
        engine_->run_frames(warmup);
    }
    Engine& engine() { return *engine_; }

private:
    StressBodyDriver driver_;  // outlives the engine, whose step hook points at it
    std::unique_ptr<Engine> engine_;
};

void add_per_frame(benchmark::State& state, const char* name, double total) {
    state.counters[name] = benchmark::Counter(total, benchmark::Counter::kAvgIterations);
}

void report_stress_counters(benchmark::State& state, const StressStats& before, World& world) {
    const StressStats& after = stress_stats();
    add_per_frame(state, "enters", static_cast<double>(after.enters - before.enters));
    add_per_frame(state, "exits", static_cast<double>(after.exits - before.exits));
    add_per_frame(state, "stays", static_cast<double>(after.stays - before.stays));
    add_per_frame(state, "searches", static_cast<double>(after.tag_searches - before.tag_searches));
    state.counters["entities"] = static_cast<double>(world.entity_count());
}

// --- (a), (b) The stress frame and its empty-hooks floor ----------------------------------

void BM_StressFrame(benchmark::State& state, Hooks hooks) {
    StressRun run(hooks);
    Engine& engine = run.engine();
    const StressStats before = stress_stats();
    for (auto _ : state) engine.frame();
    report_stress_counters(state, before, engine.world());
    label_physics(state);
}
BENCHMARK_CAPTURE(BM_StressFrame, working, Hooks::Working)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_StressFrame, empty_hooks, Hooks::Empty)->Unit(benchmark::kMicrosecond);

// Both runs side by side, in alternating blocks of frames, so that the ratio
// sees the same machine load on both sides. One iteration = a block of 6
// frames of each run; read the counters: working_us and empty_us per frame,
// ratio = working / empty.
void BM_StressFrameRatio(benchmark::State& state) {
    StressRun working(Hooks::Working);
    StressRun empty(Hooks::Empty);
    double t_working = 0.0, t_empty = 0.0;
    bool working_first = true;
    for (auto _ : state) {
        for (int side = 0; side < 2; ++side) {
            const bool w = (side == 0) == working_first;
            Engine& e = w ? working.engine() : empty.engine();
            const auto t0 = Clock::now();
            for (int i = 0; i < kBlockFrames; ++i) e.frame();
            (w ? t_working : t_empty) += seconds_since(t0);
        }
        working_first = !working_first;
    }
    const double frames = static_cast<double>(state.iterations()) * kBlockFrames;
    state.counters["working_us"] = frames > 0 ? t_working / frames * 1e6 : 0.0;
    state.counters["empty_us"] = frames > 0 ? t_empty / frames * 1e6 : 0.0;
    state.counters["ratio"] = t_empty > 0 ? t_working / t_empty : 0.0;
    label_physics(state);
}
BENCHMARK(BM_StressFrameRatio)->Unit(benchmark::kMicrosecond);

// --- (c) Heap allocations of a steady frame ---------------------------------------------

// Prints, once per benchmark, the sizes (and with GS_BENCH_ALLOC_STACKS set, the
// call stacks) of the first allocations of one more frame.
void explain_allocations(benchmark::State& state, Engine& engine, const std::string& what) {
    static std::map<std::string, bool> explained;
    start_recording();
    engine.frame();
    stop_recording();
    std::string sizes;
    for (int i = 0; i < recorded_count(); ++i) {
        if (i) sizes += ',';
        sizes += std::to_string(recorded_size(i));
    }
    state.SetLabel("first sizes " + sizes);
    if (explained[what]) return;
    explained[what] = true;
    std::fprintf(stderr, "\n%s: a steady frame allocates; first %d allocation sizes: %s\n", what.c_str(),
                 recorded_count(), sizes.c_str());
    if (std::getenv("GS_BENCH_ALLOC_STACKS")) {
        print_recorded_stacks();
    }
}

void measure_frame_allocations(benchmark::State& state, Engine& engine, const std::string& what) {
    std::uint64_t allocations = 0, bytes = 0;
    for (auto _ : state) {
        const AllocCounts a0 = alloc_counts();
        engine.frame();
        const AllocCounts a1 = alloc_counts();
        allocations += a1.allocations - a0.allocations;
        bytes += a1.bytes - a0.bytes;
    }
    add_per_frame(state, "allocs_per_frame", static_cast<double>(allocations));
    add_per_frame(state, "bytes_per_frame", static_cast<double>(bytes));
    if (allocations > 0) explain_allocations(state, engine, what);
}

void BM_SteadyFrameAllocs(benchmark::State& state, Hooks hooks) {
    StressRun run(hooks);
    measure_frame_allocations(state, run.engine(), hooks == Hooks::Working ? "stress" : "stress_empty_hooks");
    if (!physics_registered()) state.SetLabel("WITHOUT PHYSICS");
}
BENCHMARK_CAPTURE(BM_SteadyFrameAllocs, stress, Hooks::Working)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SteadyFrameAllocs, stress_empty_hooks, Hooks::Empty)->Unit(benchmark::kMicrosecond);

// A small scene whose behaviours live in timed routines: the routine pass of
// a steady frame.
struct RoutineGame {
    BenchDir dir{"gs-bench-routines"};
    std::shared_ptr<const GameDef> game;
    RoutineGame() {
        nlohmann::json entities = nlohmann::json::array();
        for (int i = 0; i < 64; ++i) {
            nlohmann::json pulse = {{"type", "StressPulse"}, {"interval", 0.05 + 0.01 * (i % 5)}};
            if (i % 4 == 0) pulse["everyFrame"] = true;
            entities.push_back({{"name", "Pulse"}, {"components", nlohmann::json::array({pulse})}});
        }
        write_game_folder(dir.path() / "routines", "routines", {{"entities", entities}});
        game = load_game(dir.path() / "routines");
    }
};

void BM_SteadyFrameAllocsRoutines(benchmark::State& state) {
    static RoutineGame routines;
    Engine engine(routines.game, std::make_unique<MemorySettingsStore>());
    engine.start();
    engine.run_frames(kWarmupFrames);
    measure_frame_allocations(state, engine, "routines");
}
BENCHMARK(BM_SteadyFrameAllocsRoutines)->Unit(benchmark::kMicrosecond);

// An objective board with no objective left starts a reveal routine in every
// frame: routine starts of a steady frame.
void BM_SteadyFrameAllocsRoutineStarts(benchmark::State& state) {
    static BenchDir dir{"gs-bench-board"};
    static const std::shared_ptr<const GameDef> game = [] {
        const nlohmann::json entities = nlohmann::json::array(
            {{{"id", "board"}, {"components", nlohmann::json::array({{{"type", "Text"}}, {{"type", "MissionCanvas"}}})}}});
        write_game_folder(dir.path() / "board", "board", {{"entities", entities}});
        return load_game(dir.path() / "board");
    }();
    Engine engine(game, std::make_unique<MemorySettingsStore>());
    engine.start();
    engine.run_frames(kWarmupFrames);
    measure_frame_allocations(state, engine, "routine_starts");
}
BENCHMARK(BM_SteadyFrameAllocsRoutineStarts)->Unit(benchmark::kMicrosecond);

// --- (d) Tag searches --------------------------------------------------------------------

// A program run over an empty scene, filled with `count` entities under
// `groups` root entities (0: every entity is a root), `tagged` of them
// (spread evenly) tagged "Food".
class TagWorld {
public:
    TagWorld(int count, int tagged, int groups = 10) {
        write_game_folder(dir_.path() / "tags", "empty", {{"entities", nlohmann::json::array()}});
        engine_ = std::make_unique<Engine>(load_game(dir_.path() / "tags"), std::make_unique<MemorySettingsStore>());
        engine_->start();
        World& w = engine_->world();
        std::vector<Entity*> roots;
        for (int g = 0; g < groups; ++g) roots.push_back(&w.create_entity("Group"));
        const int items = count - groups;
        int placed = 0;
        for (int i = 0; i < items; ++i) {
            Entity* parent = groups > 0 ? roots[static_cast<std::size_t>(i % groups)] : nullptr;
            Entity& e = w.create_entity("Item", parent);
            if (!parent) roots.push_back(&e);
            const bool pick = (static_cast<long>(i) + 1) * tagged / items > static_cast<long>(i) * tagged / items;
            if (pick) {
                e.set_tag("Food");
                ++placed;
            }
        }
        for (Entity* r : roots) w.bring_to_life(*r);
        tagged_ = placed;
    }
    [[nodiscard]] World& world() { return engine_->world(); }
    [[nodiscard]] int tagged() const noexcept { return tagged_; }

private:
    BenchDir dir_{"gs-bench-tags"};
    std::unique_ptr<Engine> engine_;
    int tagged_ = 0;
};

// Built once per size: building (and tearing down) 100k entities is slow.
TagWorld& tag_world(int count) {
    static std::map<int, std::unique_ptr<TagWorld>> worlds;
    auto& w = worlds[count];
    if (!w) w = std::make_unique<TagWorld>(count, 100);
    return *w;
}

void BM_TagSearch(benchmark::State& state) {
    TagWorld& tw = tag_world(static_cast<int>(state.range(0)));
    World& world = tw.world();
    for (auto _ : state) benchmark::DoNotOptimize(world.count_active_with_tag("Food"));
    state.counters["entities"] = static_cast<double>(world.entity_count());
    state.counters["found"] = world.count_active_with_tag("Food");
}
BENCHMARK(BM_TagSearch)->ArgName("entities")->Arg(1000)->Arg(100000);

// Both sizes in alternating blocks of searches. One iteration = 256 searches
// in each world; read the counters: ns_1k and ns_100k per search, ratio =
// 100k / 1k.
void BM_TagSearchRatio(benchmark::State& state) {
    World& small = tag_world(1000).world();
    World& large = tag_world(100000).world();
    constexpr int kBlock = 256;
    double t_small = 0.0, t_large = 0.0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (int i = 0; i < kBlock; ++i) benchmark::DoNotOptimize(large.count_active_with_tag("Food"));
        t_large += seconds_since(t0);
        t0 = Clock::now();
        for (int i = 0; i < kBlock; ++i) benchmark::DoNotOptimize(small.count_active_with_tag("Food"));
        t_small += seconds_since(t0);
    }
    const double n = static_cast<double>(state.iterations()) * kBlock;
    state.counters["ns_1k"] = n > 0 ? t_small / n * 1e9 : 0.0;
    state.counters["ns_100k"] = n > 0 ? t_large / n * 1e9 : 0.0;
    state.counters["ratio"] = t_small > 0 ? t_large / t_small : 0.0;
}
BENCHMARK(BM_TagSearchRatio)->Unit(benchmark::kMicrosecond);

// --- (e) Loading the 10k-entity scene ------------------------------------------------------

// Reading and validating the game folder, making the program run, building
// the scene into its world and bringing it to life. Tearing the run and the
// game down again is not part of it.
void BM_LoadStressScene(benchmark::State& state) {
    const auto& folder = stress_games().folder(Hooks::Working);
    for (auto _ : state) {
        auto game = load_game(folder);
        auto engine = std::make_unique<Engine>(game, std::make_unique<MemorySettingsStore>());
        engine->start();
        benchmark::DoNotOptimize(engine->world().entity_count());
        state.PauseTiming();
        engine.reset();
        game.reset();
        state.ResumeTiming();
    }
    state.counters["entities"] = stress_games().counts.entities;
    label_physics(state);
}
BENCHMARK(BM_LoadStressScene)->Unit(benchmark::kMillisecond);

// Only load_game: reading the files and the validating build into a scratch world.
void BM_LoadGameOnly(benchmark::State& state) {
    const auto& folder = stress_games().folder(Hooks::Working);
    for (auto _ : state) benchmark::DoNotOptimize(load_game(folder));
    label_physics(state);
}
BENCHMARK(BM_LoadGameOnly)->Unit(benchmark::kMillisecond);

// Only reading and parsing the scene file.
void BM_ParseSceneFile(benchmark::State& state) {
    const auto file = stress_games().folder(Hooks::Working) / "scenes" / "stress.json";
    for (auto _ : state) {
        Diagnostics diag;
        nlohmann::json doc;
        benchmark::DoNotOptimize(read_json_file(file, file.string(), diag, doc));
    }
}
BENCHMARK(BM_ParseSceneFile)->Unit(benchmark::kMillisecond);

// Only the build into the live world of a validated game (Engine::start).
void BM_BuildStressScene(benchmark::State& state) {
    const auto& game = stress_games().game(Hooks::Working);
    for (auto _ : state) {
        state.PauseTiming();
        auto engine = std::make_unique<Engine>(game, std::make_unique<MemorySettingsStore>());
        state.ResumeTiming();
        engine->start();
        state.PauseTiming();
        engine.reset();
        state.ResumeTiming();
    }
    label_physics(state);
}
BENCHMARK(BM_BuildStressScene)->Unit(benchmark::kMillisecond);

// Tearing the live scene down (a scene change, the end of a run).
void BM_UnloadStressScene(benchmark::State& state) {
    const auto& game = stress_games().game(Hooks::Working);
    for (auto _ : state) {
        state.PauseTiming();
        auto engine = std::make_unique<Engine>(game, std::make_unique<MemorySettingsStore>());
        engine->start();
        engine->frame();
        state.ResumeTiming();
        engine->world().clear();
        state.PauseTiming();
        engine.reset();
        state.ResumeTiming();
    }
    label_physics(state);
}
BENCHMARK(BM_UnloadStressScene)->Unit(benchmark::kMillisecond);

// Tearing down a scene of n plain entities, under ten groups or all of them
// roots: the cost per entity should not grow with n.
void BM_UnloadEntities(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const int groups = state.range(1) ? 0 : 10;
    for (auto _ : state) {
        state.PauseTiming();
        auto tw = std::make_unique<TagWorld>(count, 100, groups);
        state.ResumeTiming();
        tw->world().clear();
        state.PauseTiming();
        tw.reset();
        state.ResumeTiming();
    }
    // Seconds per entity.
    state.counters["per_entity"] = benchmark::Counter(
        static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_UnloadEntities)
    ->ArgNames({"entities", "flat"})
    ->Args({10000, 0})
    ->Args({40000, 0})
    ->Args({10000, 1})
    ->Unit(benchmark::kMillisecond);

// --- (f) Settings writes -------------------------------------------------------------------

enum class StoreKind { Sqlite, Memory };
enum class ValueKind { Int, Float, String };

struct StoreUnderTest {
    BenchDir dir{"gs-bench-settings"};
    Trace trace;  // attached without a sink, as in a program run without a trace file
    std::unique_ptr<SettingsStore> store;

    explicit StoreUnderTest(StoreKind kind) {
        if (kind == StoreKind::Sqlite) store = SqliteSettingsStore::open(dir.path() / "settings.db", &trace);
        else store = std::make_unique<MemorySettingsStore>(&trace);
    }
};

void write_value(SettingsStore& s, ValueKind kind, int i) {
    switch (kind) {
        case ValueKind::Int: s.set_int("Level", 3 + (i & 1)); break;
        case ValueKind::Float: s.set_float("MusicVolume", (i & 1) ? 0.7f : 0.5f); break;
        case ValueKind::String: s.set_string("policy", (i & 1) ? "accepted" : "declined"); break;
    }
}

// The same value every time (the per-frame raises of the game).
void BM_SettingsWriteUnchanged(benchmark::State& state, StoreKind store_kind, ValueKind value) {
    StoreUnderTest st(store_kind);
    write_value(*st.store, value, 1);
    const AllocCounts a0 = alloc_counts();
    for (auto _ : state) {
        write_value(*st.store, value, 1);
        benchmark::ClobberMemory();
    }
    const AllocCounts a1 = alloc_counts();
    add_per_frame(state, "allocs", static_cast<double>(a1.allocations - a0.allocations));
}
BENCHMARK_CAPTURE(BM_SettingsWriteUnchanged, sqlite_int, StoreKind::Sqlite, ValueKind::Int);
BENCHMARK_CAPTURE(BM_SettingsWriteUnchanged, sqlite_float, StoreKind::Sqlite, ValueKind::Float);
BENCHMARK_CAPTURE(BM_SettingsWriteUnchanged, sqlite_string, StoreKind::Sqlite, ValueKind::String);
BENCHMARK_CAPTURE(BM_SettingsWriteUnchanged, memory_int, StoreKind::Memory, ValueKind::Int);
BENCHMARK_CAPTURE(BM_SettingsWriteUnchanged, memory_float, StoreKind::Memory, ValueKind::Float);
BENCHMARK_CAPTURE(BM_SettingsWriteUnchanged, memory_string, StoreKind::Memory, ValueKind::String);

// A new value every time: on SQLite a durable commit per write.
void BM_SettingsWriteChanging(benchmark::State& state, StoreKind store_kind, ValueKind value) {
    StoreUnderTest st(store_kind);
    int i = 0;
    const AllocCounts a0 = alloc_counts();
    for (auto _ : state) write_value(*st.store, value, i++);
    const AllocCounts a1 = alloc_counts();
    add_per_frame(state, "allocs", static_cast<double>(a1.allocations - a0.allocations));
}
BENCHMARK_CAPTURE(BM_SettingsWriteChanging, sqlite_int, StoreKind::Sqlite, ValueKind::Int)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SettingsWriteChanging, memory_int, StoreKind::Memory, ValueKind::Int);
BENCHMARK_CAPTURE(BM_SettingsWriteChanging, memory_string, StoreKind::Memory, ValueKind::String);

// One frame's changing writes to the SQLite file, three keys of the three
// kinds of value each given a new value, as the engine's frame does them
// (one batch, one commit) and as they went before (a durable commit per
// changing write). Real time: most of it is the disk's.
void BM_SettingsFrameWrites(benchmark::State& state) {
    const bool batched = state.range(0) != 0;
    StoreUnderTest st(StoreKind::Sqlite);
    SettingsStore& s = *st.store;
    int i = 0;
    for (auto _ : state) {
        ++i;
        if (batched) s.begin_batch();
        s.set_int("Level", i);
        s.set_float("MusicVolume", static_cast<float>(i));
        s.set_string("policy", (i & 1) ? "accepted" : "declined");
        if (batched) s.commit_batch();
    }
    state.counters["writes_per_frame"] = 3;
}
BENCHMARK(BM_SettingsFrameWrites)->ArgName("batched")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace gs::bench

BENCHMARK_MAIN();
