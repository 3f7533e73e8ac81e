// The shooter framework, player side: a level with 500 doors and drawers and
// 100 look-to-use items, with the player walking, looking and firing in every
// frame, against the same level without the player; and the heap allocations
// of a steady frame with the player (the target is none).
//
//   build/bench/gs_bench --benchmark_filter=PlayerLevel

#include "support/alloc_counter.h"
#include "support/stress_scene.h"

#include "platform/engine/engine.h"
#include "platform/scene/game.h"
#include "platform/scene/loader.h"
#include "platform/services/settings_store.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>

namespace gs::bench {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int kDoors = 500;
constexpr int kLookItems = 100;
// Frames run before measuring starts, so that work done only in the first frames stays out of the
// figures.
constexpr int kWarmupFrames = 240;
constexpr int kBlockFrames = 6;

json comp(const std::string& type, json fields = json::object()) {
    fields["type"] = type;
    return fields;
}

json ent(const std::string& id, json comps, json extra = json::object()) {
    extra["id"] = id;
    extra["components"] = std::move(comps);
    return extra;
}

// 500 doors and drawers in a grid around the origin (hinged, sliding and
// drawers in turn), 100 objectives and fuses between them, and the player at
// the origin unless `with_player` is false.
json level(bool with_player) {
    json all = json::array();
    all.push_back(ent("floor", json::array({comp("BoxCollider", {{"size", {400, 1, 400}}})}), {{"position", {0, -0.5, 0}}}));
    // The door scripts and the view's scripts refer to these objects by id (lockedText,
    // handIconObject, Crosshair), so a renamed id has to change there too. Both levels contain
    // them, which leaves the player entity as the only difference.
    all.push_back(ent("hand", json::array(), {{"active", false}}));
    all.push_back(ent("cross", json::array()));
    all.push_back(ent("locked", json::array(), {{"active", false}}));
    all.push_back(ent("pool", json::array({comp("ObjectPool", {{"markTemplate", "hole"}, {"markCount", 32}})})));
    // 25 columns by 20 rows, 5 apart: x runs from -60 to 60 and z from -50 to 45. Door 26 is in
    // column 1 of row 1, at x = -55, z = -45.
    for (int i = 0; i < kDoors; ++i) {
        const double x = -60.0 + 5.0 * (i % 25), z = -50.0 + 5.0 * (i / 25);
        const std::string id = "door" + std::to_string(i);
        json comps = json::array({comp("BoxCollider", {{"size", {2, 3, 0.2}}}), comp("AudioSource")});
        std::string tag;
        // The kind repeats every three doors while open follows parity, so each kind gets both
        // states: doors 0, 3 and 6 are of the first kind, with open true, false, true.
        switch (i % 3) {
            case 0:
                tag = "Door";
                comps.push_back(comp("DoorScript", {{"myFx", id}, {"open", i % 2 == 0}, {"lockedText", "locked"}}));
                break;
            case 1:
                tag = "DoorUp";
                comps.push_back(comp("DoorUpScript", {{"myFx", id}, {"doorBody", id + "Body"}, {"open", i % 2 == 0}, {"lockedText", "locked"}}));
                break;
            default:
                tag = "Drawer";
                comps.push_back(comp("Animator", {{"states", json::array({{{"name", "Shut"}}})},
                                                  {"default", "Shut"},
                                                  {"parameters", {{"isOpen", "bool"}}}}));
                comps.push_back(comp("DrawerScript", {{"myFx", id}, {"open", i % 2 == 0}}));
        }
        json e = ent(id, comps, {{"tag", tag}, {"position", {x, 1.5, z}}});
        // Same test as case 1 above: doorBody names this child, so door1 needs a child door1Body.
        if (i % 3 == 1) e["children"] = json::array({ent(id + "Body", json::array())});
        all.push_back(e);
    }
    for (int i = 0; i < kLookItems; ++i) {
        // Shifted by 2.5 from the door grid, so that no item is at a door's place. Rows hold 12
        // items and the ninth holds the last 4; item 13 is at x = -47.5, z = -37.5.
        const double x = -57.5 + 10.0 * (i % 12), z = -47.5 + 10.0 * (i / 12);
        all.push_back(ent("item" + std::to_string(i), json::array({comp("BoxCollider", {{"size", {0.3, 0.3, 0.3}}})}),
                          {{"tag", i % 2 ? "Fuse" : "Objective"}, {"position", {x, 1.65, z}}}));
    }
    if (with_player) {
        // The camera and the look-to-use scripts sit on a child of the player. Its 0.7 on top of
        // the player's 0.95 gives 1.65, the height of the look items.
        json view = ent("view",
                        json::array({comp("Camera", {{"main", true}}), comp("CameraControl", {{"playerObj", "player"}}),
                                     comp("PlayerLook", {{"sensitivity", 1.0}}),
                                     comp("InteractionScript", {{"handIconObject", "hand"}, {"Crosshair", "cross"}}),
                                     comp("FuseRaycast", {{"handIconObject", "hand"}}),
                                     comp("MissionRaycast", {{"handIconObject", "hand"}})}),
                        {{"position", {0, 0.7, 0}}});
        // The start lies between the door rows, whose x and z are multiples of 5. currentWeapon
        // names the gun child added below.
        json player = ent("player",
                          json::array({comp("CharacterController", {{"radius", 0.4}, {"height", 1.8}}), comp("PlayerController"),
                                       comp("PlayerInput"), comp("PlayerWeapons", {{"currentWeapon", "gun"}})}),
                          {{"tag", "Player"}, {"position", {2.5, 0.95, 2.5}}});
        player["children"] = json::array({view, ent("gun", json::array({comp("Weapon", {{"fireRate", 0.0}, {"recoil", 0.0}})}))});
        all.push_back(player);
    }
    return {{"entities", all},
            {"templates", {{"hole", {{"active", false}, {"children", json::array({ent("mark", json::array({comp("ImpactMark")}))})}}}}}};
}

// dir is the first member, so it is constructed before anything is written into it and destroyed
// after both games are released.
struct PlayerLevelGames {
    BenchDir dir{"gs-bench-player"};
    std::shared_ptr<const GameDef> with_player, without_player;
    PlayerLevelGames() {
        with_player = write_and_load("with", level(true));
        without_player = write_and_load("without", level(false));
    }
    std::shared_ptr<const GameDef> write_and_load(const std::string& name, const json& scene) {
        return write_single_scene_game(dir.path() / name, scene);
    }
};

// The first call writes and loads both levels and later benchmarks share them; a filter that
// selects none of these benchmarks costs no set-up.
PlayerLevelGames& games() {
    static PlayerLevelGames g;
    return g;
}

// A run of the level; with the player it walks forward, turns and holds "Fire"
// in every frame (so it walks in circles, firing at whatever is in front).
struct PlayerRun {
    // Input is set after start and before the warm-up, so the player has been moving and firing
    // for 240 frames when measuring begins.
    explicit PlayerRun(bool with_player)
        : engine(std::make_unique<Engine>(with_player ? games().with_player : games().without_player,
                                          std::make_unique<MemorySettingsStore>())) {
        engine->start();
        if (with_player) {
            engine->input().set_axis("Vertical", 1.0);
            engine->input().set_look(1.0, 0.0);
            engine->input().set_button("Fire", true);
        }
        engine->run_frames(kWarmupFrames);
    }
    std::unique_ptr<Engine> engine;
};

// The run is built ahead of the loop, which keeps the level load and the warm-up out of the
// timing.
void BM_PlayerLevelFrame(benchmark::State& state, bool with_player) {
    PlayerRun run(with_player);
    for (auto _ : state) run.engine->frame();
}
BENCHMARK_CAPTURE(BM_PlayerLevelFrame, with_player, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PlayerLevelFrame, without_player, false)->Unit(benchmark::kMicrosecond);

// Both levels in alternating blocks of frames: with_us, without_us per frame
// and ratio = with / without.
void BM_PlayerLevelRatio(benchmark::State& state) {
    PlayerRun with(true), without(false);
    double t_with = 0.0, t_without = 0.0;
    bool with_first = true;
    for (auto _ : state) {
        for (int side = 0; side < 2; ++side) {
            // With with_first true, side 0 is the level with the player and side 1 the one
            // without; with it false the order is reversed. Swapping after each iteration spreads
            // slow drift and the effect of going first over both sides.
            const bool w = (side == 0) == with_first;
            Engine& e = *(w ? with : without).engine;
            const auto t0 = Clock::now();
            for (int i = 0; i < kBlockFrames; ++i) e.frame();
            (w ? t_with : t_without) += std::chrono::duration<double>(Clock::now() - t0).count();
        }
        with_first = !with_first;
    }
    // Frames per side, not in total: 100 iterations give 600, so 0.003 s on one side reads as 5 us
    // per frame.
    const double frames = static_cast<double>(state.iterations()) * kBlockFrames;
    state.counters["with_us"] = frames > 0 ? t_with / frames * 1e6 : 0.0;
    state.counters["without_us"] = frames > 0 ? t_without / frames * 1e6 : 0.0;
    state.counters["ratio"] = t_without > 0 ? t_with / t_without : 0.0;
}
BENCHMARK(BM_PlayerLevelRatio)->Unit(benchmark::kMicrosecond);

// Reads the running totals right before and after each frame, so that the loop's own work between
// frames is left out.
void BM_PlayerLevelAllocs(benchmark::State& state) {
    PlayerRun run(true);
    std::uint64_t allocations = 0, bytes = 0;
    for (auto _ : state) {
        const AllocCounts a0 = alloc_counts();
        run.engine->frame();
        const AllocCounts a1 = alloc_counts();
        allocations += a1.allocations - a0.allocations;
        bytes += a1.bytes - a0.bytes;
    }
    state.counters["allocs_per_frame"] = benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
    state.counters["bytes_per_frame"] = benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
    // The sizes come from one extra frame after the measured ones, so they can differ from the
    // average or be empty. Recording stops before the string is built, since the string's own
    // allocations would otherwise be recorded.
    if (allocations > 0) {
        start_recording();
        run.engine->frame();
        stop_recording();
        std::string sizes;
        for (int i = 0; i < recorded_count(); ++i) sizes += (i ? "," : "") + std::to_string(recorded_size(i));
        state.SetLabel("first sizes " + sizes);
        if (std::getenv("GS_BENCH_ALLOC_STACKS"))
            print_recorded_stacks("");
    }
}
BENCHMARK(BM_PlayerLevelAllocs)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace gs::bench
