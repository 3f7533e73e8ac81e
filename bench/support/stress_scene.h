#pragma once
// The stress scene of the benchmarks: a generator that writes a game folder
// (game.json + scenes/stress.json) with about 10,000 entities, and the
// bench-only behaviours that the scene uses.
//
// Layout (defaults): 10 zones x 10 blocks x 10 rows x 9 items = 10,110
// entities, four levels deep. Among the 9,000 items:
// - 300 trigger volumes (a trigger box and a StressWatcher, which counts its
//   enter / stay / exit reports), one in every 30 items;
// - next to each, a kinematic body (a small box and a kinematic rigid body)
//   that the StressBodyDriver swings through the volume along x, so that every
//   volume sees an enter and an exit about every 8 physics steps;
// - 2,000 StressMovers spread evenly over the rest: every frame and every
//   physics step they move or turn their entity a little, and every 20th of
//   them also counts the active "Food" entities;
// - 100 entities tagged "Food".
//
// The empty-hooks variant has the same entities and fields; only the two
// behaviour classes are swapped for StressEmpty / StressEmptyWatcher, which
// override the same hooks with empty bodies, so that both variants fill the
// same hook lists and see the same physics. The difference of the two frame
// costs is the cost of the hooks' work.

#include "platform/core/behaviour.h"
#include "platform/core/math.h"
#include "platform/core/registry.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace gs {
class Engine;
class Entity;
struct GameDef;
}  // namespace gs

namespace gs::bench {

// Totals over every bench behaviour of the process (the benchmarks read them
// as per-frame counters, and the sums keep the work from being optimised away).
struct StressStats {
    std::uint64_t updates = 0;
    std::uint64_t fixed_updates = 0;
    std::uint64_t tag_searches = 0;
    std::uint64_t food_seen = 0;
    std::uint64_t enters = 0;
    std::uint64_t stays = 0;
    std::uint64_t exits = 0;
};
StressStats& stress_stats() noexcept;

// Moves its entity back and forth a little every frame, turns it a little
// every physics step (a vector and a rotation product: the small work of a
// typical game behaviour); with searchFood set, both hooks also count the active
// "Food" entities.
class StressMover : public Behaviour {
public:
    Vec3 velocity{0.5, 0.0, 0.25};   // units per second
    double turnRate = 30.0;          // degrees per second of game time
    int turnEvery = 90;              // frames between reversals of the velocity
    bool searchFood = false;

    static void describe(TypeBuilder<StressMover>& t);

    void Update() override;
    void FixedUpdate() override;

private:
    int frames_ = 0;
    double spin_step_ = 0.0;
    Quat spin_{1.0, 0.0, 0.0, 0.0};
};

// Counts the trigger reports of the volume it sits on.
class StressWatcher : public Behaviour {
public:
    static void describe(TypeBuilder<StressWatcher>& t);

    void OnTriggerEnter(Collider& other) override;
    void OnTriggerStay(Collider& other) override;
    void OnTriggerExit(Collider& other) override;

    [[nodiscard]] int inside() const noexcept { return inside_; }

private:
    int inside_ = 0;
};

// StressMover's fields and hooks, with empty hooks.
class StressEmpty : public Behaviour {
public:
    Vec3 velocity{0.5, 0.0, 0.25};
    double turnRate = 30.0;
    int turnEvery = 90;
    bool searchFood = false;

    static void describe(TypeBuilder<StressEmpty>& t);

    void Update() override {}
    void FixedUpdate() override {}
};

// StressWatcher's hooks, empty.
class StressEmptyWatcher : public Behaviour {
public:
    static void describe(TypeBuilder<StressEmptyWatcher>& t);

    void OnTriggerEnter(Collider& other) override { (void)other; }
    void OnTriggerStay(Collider& other) override { (void)other; }
    void OnTriggerExit(Collider& other) override { (void)other; }
};

// Runs a timed routine for as long as it lives (the allocation probe of the
// routine pass): every `interval` seconds of game time it moves its entity up
// a little.
class StressPulse : public Behaviour {
public:
    double interval = 0.05;
    bool everyFrame = false;  // waits for the next frame instead

    static void describe(TypeBuilder<StressPulse>& t);

    void Start() override;

private:
    Routine pulse();
    int beats_ = 0;
};

enum class Hooks { Working, Empty };

struct StressLayout {
    int zones = 10;
    int blocks = 10;        // per zone
    int rows = 10;          // per block
    int items = 9;          // per row
    int trigger_every = 30; // one trigger volume (and its body) per this many items
    int movers = 2000;
    int search_every = 20;  // every n-th mover searches for "Food"
    int food = 100;
    bool physics = true;    // colliders and rigid bodies (off: the same tree without them)
};

struct StressCounts {
    int entities = 0;
    int movers = 0;
    int searchers = 0;
    int triggers = 0;
    int bodies = 0;
    int food = 0;
};

// The scene file's JSON and what it holds.
[[nodiscard]] nlohmann::json stress_scene_json(Hooks hooks, const StressLayout& layout = {},
                                               StressCounts* counts = nullptr);

// Writes <folder>/game.json and <folder>/scenes/stress.json.
StressCounts write_stress_game(const std::filesystem::path& folder, Hooks hooks, const StressLayout& layout = {});

// Writes a game folder with one scene `name` holding `scene` (a scene-file object).
void write_game_folder(const std::filesystem::path& folder, const std::string& name, const nlohmann::json& scene);

// Swings every kinematic body of the stress scene through its trigger volume
// (from the physics-step hook of the engine, before FixedUpdate): the same
// motion in both variants.
class StressBodyDriver {
public:
    // Finds the bodies of the current scene ("body<k>" next to "gate<k>").
    void attach(Engine& engine);
    void step();

    static constexpr int kPeriodSteps = 16;   // one swing there and back
    static constexpr double kAmplitude = 3.0; // volume half-size 1, body half-size 0.25

private:
    struct Body {
        Entity* entity;
        Vec3 home;
        int phase;
    };
    std::vector<Body> bodies_;
    std::vector<double> swing_;  // offset per step of the period
    int step_ = 0;
};

// A fresh temporary folder, removed with its contents when the object goes.
class BenchDir {
public:
    explicit BenchDir(const std::string& stem = "gs-bench");
    BenchDir(const BenchDir&) = delete;
    BenchDir& operator=(const BenchDir&) = delete;
    ~BenchDir();
    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
};

// Writes a game of one scene ("level") into `folder` and loads it.
[[nodiscard]] std::shared_ptr<const GameDef> write_single_scene_game(const std::filesystem::path& folder,
                                                                     const nlohmann::json& scene);

}  // namespace gs::bench
