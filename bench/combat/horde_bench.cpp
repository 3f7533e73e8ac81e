// Combat benchmarks: the horde frame (200 NPCs chasing the player on the
// navigation mesh, each with an animated ragdoll of 11 kinematic body parts
// and hit locations, 2,000 other behaviours, the player firing every frame)
// against the same scene with the NPCs standing still; heap allocations of a
// steady horde frame and of one spawn; 50 dead ragdolls settling.
//
//   build/bench/gs_bench --benchmark_filter='Horde|Ragdoll'

#include "support/alloc_counter.h"
#include "support/stress_scene.h"

#include "platform/engine/engine.h"
#include "platform/core/random.h"
#include "platform/core/world.h"
#include "platform/fps/weapons.h"
#include "platform/physics/physics.h"
#include "platform/scene/loader.h"
#include "platform/services/settings_store.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

namespace gs::bench {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Levels are built here as JSON, written to a folder, loaded once as a game and then run frame by
// frame under the benchmark library. The builders nest: a joint goes into a part, parts into a
// zombie, zombies into a level, and the Games struct writes the four levels out and loads them.
// Every run starts its own engine on that one shared game, so a scene can be begun afresh without
// reading files again. Level building and warm-up happen before the loop or with the timer paused,
// and the loops measure frames or spawns.
constexpr int kNpcs = 200;
constexpr int kOthers = 2000;
// Run inside the HordeRun constructor and not counted in its frames, so a run's limit of 600 comes
// on top of these 60.
constexpr int kWarmup = 60;
// A run is rebuilt after this many frames, before the horde reaches the player.
constexpr int kFramesPerRun = 600;

// The joint that holds a part to the one it hangs from (the demo zombie's):
// a cone at the spine, neck, shoulders and hips, a hinge at elbows and knees.
json cone(const std::string& to, json anchor, double swing1, double swing2, double twist) {
    // The body named in `to` has no owner prefix yet; part() adds it, so this value only becomes a
    // valid id there.
    return {{"type", "CharacterJoint"}, {"connectedBody", to}, {"anchor", std::move(anchor)}, {"axis", {0, 1, 0}},
            {"swingAxis", {1, 0, 0}}, {"swing1Limit", swing1}, {"swing2Limit", swing2}, {"twistLimit", twist}};
}
json hinge(const std::string& to, json anchor, double x) {
    // The sign of x picks the way the joint bends within its 0 to 140 range: -1 for the elbows and
    // 1 for the knees, so the two fold in opposite directions.
    return {{"type", "HingeJoint"}, {"connectedBody", to}, {"anchor", std::move(anchor)}, {"axis", {x, 0, 0}},
            {"useLimits", true}, {"minLimit", 0}, {"maxLimit", 140}};
}

// A null joint marks the root of the body, which hangs from nothing; only the hips are built that
// way.
json part(const std::string& who, const std::string& name, json pos, json size, json joint = nullptr, float mult = 1.f) {
    // Turns a bare name into the id of this zombie's own part: with `who` "z7_", "Chest" becomes
    // "z7_Chest". Without the prefix the joint would name an id that no part has.
    if (!joint.is_null()) joint["connectedBody"] = who + joint["connectedBody"].get<std::string>();
    json comps = {{{"type", "Rigidbody"}, {"mass", 6}}, {{"type", "BoxCollider"}, {"size", std::move(size)}},
                  {{"type", "HitLocation"}, {"damageMultiplier", mult}}};
    // The joint has to stay last, at index 3 after the three fixed components: ragdoll_level
    // removes it by that index.
    if (!joint.is_null()) comps.push_back(std::move(joint));
    return {{"id", who + name}, {"name", name}, {"layer", 13}, {"position", std::move(pos)}, {"components", std::move(comps)}};
}

// The zombie of the demo's graveyard: 11 jointed body parts, never dying here.
// Its parts' ids begin with `who` (a joint names the part it hangs from).
json zombie(const std::string& who, json pos, bool chasing, bool dead_on_arrival = false) {
    // Heights and anchors fit together so that each joint sits in the gap between two boxes. The
    // chest at 1.35 with anchor -0.225 gives 1.125, midway between the hips' top at 1.1 and the
    // chest's bottom at 1.15. Moving or resizing a part means working out its anchor again.
    json parts = json::array(
        {part(who, "Hips", {0, 1.0, 0}, {0.35, 0.2, 0.25}),
         part(who, "Chest", {0, 1.35, 0}, {0.4, 0.4, 0.25}, cone("Hips", {0, -0.225, 0}, 30, 20, 20)),
         part(who, "Head", {0, 1.75, 0}, {0.26, 0.26, 0.26}, cone("Chest", {0, -0.165, 0}, 40, 30, 45), 4),
         part(who, "ArmL", {-0.3, 1.4, 0}, {0.1, 0.28, 0.1}, cone("Chest", {0, 0.14, 0}, 80, 70, 40)),
         part(who, "ForearmL", {-0.3, 1.07, 0}, {0.1, 0.28, 0.1}, hinge("ArmL", {0, 0.165, 0}, -1)),
         part(who, "ArmR", {0.3, 1.4, 0}, {0.1, 0.28, 0.1}, cone("Chest", {0, 0.14, 0}, 80, 70, 40)),
         part(who, "ForearmR", {0.3, 1.07, 0}, {0.1, 0.28, 0.1}, hinge("ArmR", {0, 0.165, 0}, -1)),
         part(who, "LegL", {-0.1, 0.68, 0}, {0.14, 0.38, 0.14}, cone("Hips", {0, 0.2, 0}, 70, 30, 30)),
         part(who, "ShinL", {-0.1, 0.24, 0}, {0.12, 0.38, 0.12}, hinge("LegL", {0, 0.21, 0}, 1)),
         part(who, "LegR", {0.1, 0.68, 0}, {0.14, 0.38, 0.14}, cone("Hips", {0, 0.2, 0}, 70, 30, 30)),
         part(who, "ShinR", {0.1, 0.24, 0}, {0.12, 0.38, 0.12}, hinge("LegR", {0, 0.21, 0}, 1))});
    // The attack does no damage, so the player is not worn down during a run. Hit points are 1e9
    // for a horde that must outlast constant fire, or 1 for a zombie meant to fall to a single hit
    // of 10.
    json components = json::array({{{"type", "NavMeshAgent"}, {"speed", 2.5}},
                                   {{"type", "NpcController"}, {"huntPlayer", chasing}, {"sightRange", 0}},
                                   {{"type", "NpcAttack"}, {"damage", 0}},
                                   {{"type", "CharacterDamage"}, {"hitPoints", dead_on_arrival ? 1 : 1e9}},
                                   {{"type", "BodyRemover"}, {"enabled", false}}});
    return {{"tag", "Flesh"}, {"position", std::move(pos)}, {"components", components}, {"children", parts}};
}

json player() {
    // The ids matter: the weapon list finds "gun" by id and the camera control finds "player". The
    // weapon's range of 100 covers the whole starting horde, whose farthest corner is about 89
    // away (80 in z, 40 in x).
    return {{"id", "player"}, {"tag", "Player"}, {"position", {0, 0.95, -45}},
            {"components", {{{"type", "CharacterController"}, {"radius", 0.4}, {"height", 1.8}},
                            {{"type", "PlayerController"}}, {{"type", "PlayerWeapons"}, {"currentWeapon", "gun"}}}},
            {"children", {{{"id", "view"}, {"position", {0, 0.5, 0}},
                           {"components", {{{"type", "Camera"}, {"main", true}}, {{"type", "CameraControl"}, {"playerObj", "player"}}}}},
                          {{"id", "gun"}, {"components", {{{"type", "Weapon"}, {"fireRate", 0}, {"recoil", 0}, {"range", 100}, {"fireSound", "shot"}}}}}}}};
}

json horde_level(bool chasing) {
    json ents = json::array();
    // One unit thick and centred at -0.5, so its top is at y 0, the height the zombies are placed
    // at.
    ents.push_back({{"id", "floor"}, {"position", {0, -0.5, 0}}, {"components", {{{"type", "BoxCollider"}, {"size", {100, 1, 100}}}}}});
    ents.push_back(player());
    ents.push_back({{"id", "pool"}, {"components", {{{"type", "ObjectPool"}, {"markTemplate", "hole"}, {"markCount", 32}}}}});
    for (int i = 0; i < kNpcs; ++i) {
        // Twenty columns 4 apart and ten rows 5 apart, the row coming from integer division. NPC
        // 45 is in column 5 and row 2, at x -20 and z 0; the last one, 199, stands at x 36 and z
        // 35, still on the floor that ends at 50.
        const double x = -40.0 + (i % 20) * 4.0, z = -10.0 + (i / 20) * 5.0;
        ents.push_back(zombie(std::string("z").append(std::to_string(i)).append("_"), {x, 0, z}, chasing));
    }
    json others = json::array();
    // One in twenty searches for food, which makes 100 searchers among the 2,000. They hang under
    // a parent 20 units below the floor, away from the horde.
    for (int i = 0; i < kOthers; ++i)
        others.push_back({{"components", {{{"type", "StressMover"}, {"searchFood", i % 20 == 0}}}}});
    ents.push_back({{"id", "others"}, {"position", {0, -20, 0}}, {"children", others}});
    json hole = {{"active", false}, {"children", {{{"components", {{{"type", "ImpactMark"}}}}}}}};
    // The "zombie" template is what BM_HordeSpawnAllocs looks up by name, and "hole" is the one
    // the pool's markTemplate refers to; renaming either here breaks that link.
    return {{"entities", ents}, {"templates", {{"hole", hole}, {"zombie", zombie("t_", {0, 0, 0}, chasing)}}}};
}

// 50 zombies that die on their first hit, in rows on the floor; `jointed`
// false takes their joints out (the loose parts of old, for comparison).
json ragdoll_level(bool jointed) {
    json ents = json::array();
    ents.push_back({{"id", "floor"}, {"position", {0, -0.5, 0}}, {"components", {{{"type", "BoxCollider"}, {"size", {100, 1, 100}}}}}});
    for (int i = 0; i < 50; ++i) {
        // Ten columns and five rows, 4 apart, from x -20 to 16 and z -10 to 6. Not chasing, and
        // with 1 hit point each.
        json z = zombie(std::string("z").append(std::to_string(i)).append("_"), {-20.0 + (i % 10) * 4.0, 0, -10.0 + (i / 10) * 4.0}, false, true);
        z["id"] = std::string("z").append(std::to_string(i));
        // The hips have just three components and are left alone; in the other ten parts the
        // fourth is the joint.
        if (!jointed)
            for (auto& part : z["children"])
                if (part["components"].size() > 3) part["components"].erase(3);
        ents.push_back(z);
    }
    return {{"entities", ents}};
}

struct Games {
    BenchDir dir{"gs-bench-horde"};
    std::shared_ptr<GameDef> game;
    Games() {
        const auto folder = dir.path() / "horde";
        std::filesystem::create_directories(folder / "scenes");
        // Scene names here must match the file names below and the strings passed to
        // Engine::start, and the clip "shot" is the one the player's weapon fires with.
        std::ofstream(folder / "game.json") << json{{"scenes", {"chasing", "standing", "ragdolls", "looseRagdolls"}}, {"clips", {"shot"}}}.dump();
        // Each stream is a temporary that closes at the end of its statement, so the text is on
        // file before load_game reads the folder.
        std::ofstream(folder / "scenes" / "chasing.json") << horde_level(true).dump();
        std::ofstream(folder / "scenes" / "standing.json") << horde_level(false).dump();
        std::ofstream(folder / "scenes" / "ragdolls.json") << ragdoll_level(true).dump();
        std::ofstream(folder / "scenes" / "looseRagdolls.json") << ragdoll_level(false).dump();
        game = load_game(folder);
    }
};

Games& games() {
    // Built on the first call and kept for the whole process, so the files are written and loaded
    // once, whichever benchmark runs first.
    static Games g;
    return g;
}

struct HordeRun {
    std::unique_ptr<Engine> engine;
    int frames = 0;
    explicit HordeRun(const char* scene) {
        engine = std::make_unique<Engine>(games().game, std::make_unique<MemorySettingsStore>());
        engine->start(scene);
        // Pressed before the warm-up and never released, so the shooting is already under way when
        // measuring begins.
        engine->input().set_button("Fire", true);
        for (int i = 0; i < kWarmup; ++i) engine->frame();
    }
};

void run_frames(benchmark::State& state, const char* scene) {
    auto run = std::make_unique<HordeRun>(scene);
    for (auto _ : state) {
        // The test sees the count before it is raised: frames 1 to 600 use one run, and the next
        // iteration builds another.
        if (run->frames++ == kFramesPerRun) {
            state.PauseTiming();
            // The new engine is started and warmed up before the assignment frees the old one, so
            // two exist for a moment.
            run = std::make_unique<HordeRun>(scene);
            // The frame just below is the new run's first; starting at 1 counts it, so each run
            // lasts exactly 600 frames.
            run->frames = 1;
            state.ResumeTiming();
        }
        run->engine->frame();
    }
}

void BM_HordeFrame(benchmark::State& state) { run_frames(state, state.range(0) ? "chasing" : "standing"); }
BENCHMARK(BM_HordeFrame)->ArgName("chasing")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// Both scenes in blocks of 6 frames, interleaved, for a ratio within one run.
void BM_HordeFrameRatio(benchmark::State& state) {
    auto chasing = std::make_unique<HordeRun>("chasing");
    auto standing = std::make_unique<HordeRun>("standing");
    double t_chasing = 0.0, t_standing = 0.0;
    int blocks = 0;
    for (auto _ : state) {
        // Both scenes are replaced together, which keeps them equally old; for that reason only
        // the chasing run's count is kept. At 6 frames a block, a pair lasts 100 blocks.
        if (chasing->frames >= kFramesPerRun) {
            state.PauseTiming();
            chasing = std::make_unique<HordeRun>("chasing");
            standing = std::make_unique<HordeRun>("standing");
            state.ResumeTiming();
        }
        // Own clock readings split the iteration into its two sides, which the library's single
        // time cannot do. They start after any rebuild, so its cost does not reach the counters.
        auto t0 = Clock::now();
        for (int i = 0; i < 6; ++i) chasing->engine->frame();
        auto t1 = Clock::now();
        for (int i = 0; i < 6; ++i) standing->engine->frame();
        auto t2 = Clock::now();
        chasing->frames += 6;
        t_chasing += std::chrono::duration<double>(t1 - t0).count();
        t_standing += std::chrono::duration<double>(t2 - t1).count();
        ++blocks;
    }
    // Mean microseconds per frame: 0.12 s over 10 blocks is 60 frames, so 2,000. The benchmark's
    // own time is that of a whole block, 12 frames.
    state.counters["chasing_us"] = t_chasing / (blocks * 6) * 1e6;
    state.counters["standing_us"] = t_standing / (blocks * 6) * 1e6;
    state.counters["ratio"] = t_chasing / t_standing;
}
BENCHMARK(BM_HordeFrameRatio)->Unit(benchmark::kMillisecond);

void BM_HordeFrameAllocs(benchmark::State& state) {
    HordeRun run("chasing");
    std::uint64_t allocations = 0;
    std::uint64_t frames = 0;
    for (auto _ : state) {
        if (run.frames++ >= kFramesPerRun) break;
        // The counts are running totals, so the difference around the call is what this one frame
        // allocated.
        const AllocCounts a0 = alloc_counts();
        run.engine->frame();
        allocations += alloc_counts().allocations - a0.allocations;
        ++frames;
    }
    state.counters["allocs_per_frame"] = frames ? static_cast<double>(allocations) / frames : 0.0;
    // Records one additional frame after the loop, so the recording does not touch the reported
    // average.
    if (allocations > 0 && std::getenv("GS_BENCH_ALLOC_STACKS")) {
        start_recording();
        run.engine->frame();
        stop_recording();
        print_recorded_stacks();
    }
}
// The fixed 150 iterations keep the measurement inside one run, well short of its 600 frames.
BENCHMARK(BM_HordeFrameAllocs)->Iterations(150)->Unit(benchmark::kMicrosecond);

// One zombie copied from its template into the running horde.
void BM_HordeSpawnAllocs(benchmark::State& state) {
    HordeRun run("chasing");
    const TemplateDef* def = run.engine->find_template("zombie");
    std::uint64_t allocations = 0, spawns = 0;
    int components = 0;
    for (auto _ : state) {
        // Only the instantiate call lies between the two readings; the component list and the
        // clean-up below allocate outside them.
        const AllocCounts a0 = alloc_counts();
        Entity* z = run.engine->instantiate(*def, Vec3(0, 0, 30), Quat(1, 0, 0, 0));
        allocations += alloc_counts().allocations - a0.allocations;
        ++spawns;
        state.PauseTiming();
        std::vector<Component*> all;
        z->get_components_in_children(all);
        components = static_cast<int>(all.size());
        // The copy is destroyed and a frame run before the next spawn, so copies do not pile up
        // and later spawns meet a horde of the same size.
        z->destroy();
        run.engine->frame();
        state.ResumeTiming();
    }
    // This further spawn is for the stack listing alone and comes after the counted ones, so the
    // average leaves it out.
    if (std::getenv("GS_BENCH_ALLOC_STACKS")) {
        start_recording();
        Entity* z = run.engine->instantiate(*def, Vec3(0, 0, 30), Quat(1, 0, 0, 0));
        stop_recording();
        print_recorded_stacks();
        z->destroy();
        run.engine->frame();
    }
    state.counters["allocs_per_spawn"] = static_cast<double>(allocations) / spawns;
    state.counters["components"] = components;
}
BENCHMARK(BM_HordeSpawnAllocs)->Iterations(20)->Unit(benchmark::kMicrosecond);

// 50 ragdolls of 11 jointed dynamic bodies falling and settling: the time of one
// physics step (a frame at 50 fps holds one step); /jointed:0 is the same
// bodies without their joints.
void BM_RagdollsSettling(benchmark::State& state) {
    std::unique_ptr<Engine> engine;
    int steps = 0;
    auto fresh = [&] {
        // At 50 frames a second a frame lasts 0.02 s, exactly one physics step. At 60, six frames
        // share five steps, so frame times would mix frames with and without a step.
        engine = std::make_unique<Engine>(games().game, std::make_unique<MemorySettingsStore>(), EngineOptions{50.0});
        engine->start(state.range(0) ? "ragdolls" : "looseRagdolls");
        engine->frame();
        // Every zombie dies at once; the next frame's switch frees its bodies.
        engine->world().for_each_entity([&](Entity& e) {
            // The call is offered to every component of every entity, with damage 10 against 1 hit
            // point. The casts give the null arguments their pointer types, since a bare nullptr
            // has a type of its own.
            for (const auto& c : e.components())
                invoke_call(*c, "ApplyDamage", 10.f, Vec3(0, 0, 1), e.position() - Vec3(0, 0, 3), static_cast<Entity*>(nullptr),
                            false, false, static_cast<Rigidbody*>(nullptr), 1.f);
        });
        engine->frame();
        steps = 0;
    };
    // Called before the loop, so the first build and the deaths are not timed; later rebuilds
    // pause the timer instead.
    fresh();
    for (auto _ : state) {
        if (steps++ == 150) {  // three seconds: fallen and settled; start again
            state.PauseTiming();
            fresh();
            state.ResumeTiming();
        }
        engine->frame();
    }
}
BENCHMARK(BM_RagdollsSettling)->ArgName("jointed")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace gs::bench
