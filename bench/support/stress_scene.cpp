/*
 * Builds the benchmark scene as JSON, writes it out as a game folder and supplies the behaviours
 * and the driver that keep the loaded scene busy. The generator gives each trigger volume and its
 * body matching ids such as "gate0" and "body0"; once the scene is loaded, the driver looks those
 * ids up and moves the bodies from the engine's fixed-step hook. Both sides take the motion from
 * the same swing and phase functions, so a body starts where its swing begins. The behaviours add
 * to one process-wide set of totals that nothing here resets, so a measurement needs the
 * difference of two readings.
 */
#include "support/stress_scene.h"

#include "platform/engine/engine.h"
#include "platform/core/entity.h"
#include "platform/core/time.h"
#include "platform/core/world.h"
#include "platform/scene/loader.h"

#include <atomic>
#include <cmath>
#include <fstream>
#include <numbers>
#include <stdexcept>
#include <unistd.h>

namespace gs::bench {

// The static is built on the first call and shared by every behaviour instance. Its counters are
// plain integers, so hooks that ran on several threads at once would race on them.
StressStats& stress_stats() noexcept {
    static StressStats stats;
    return stats;
}

// --- Behaviours ------------------------------------------------------------------

void StressMover::describe(TypeBuilder<StressMover>& t) {
    t.field("velocity", &StressMover::velocity);
    t.field("turnRate", &StressMover::turnRate);
    t.field("turnEvery", &StressMover::turnEvery);
    t.field("searchFood", &StressMover::searchFood);
}

void StressMover::Update() {
    StressStats& s = stress_stats();
    ++s.updates;
    Entity& e = entity();
    e.set_local_position(e.local_position() + velocity * time().delta_time);
    // With turnEvery at 0 or below the velocity never reverses and the entity drifts on. At 90 it
    // moves 90 frames one way, then 90 back; the path closes only as far as the frame times match.
    if (turnEvery > 0 && ++frames_ >= turnEvery) {
        frames_ = 0;
        velocity = -velocity;
    }
    if (searchFood) {
        ++s.tag_searches;
        s.food_seen += static_cast<std::uint64_t>(count_active_with_tag("Food"));
    }
}

void StressMover::FixedUpdate() {
    StressStats& s = stress_stats();
    ++s.fixed_updates;
    const double step = time().fixed_delta_time;
    // spin_step_ starts at 0, so the first non-zero step computes the rotation: 30 degrees per
    // second at a step of 0.02 s gives 0.6 degrees. turnRate is read only here, so a later change
    // to it takes effect when the step length next changes.
    if (step != spin_step_) {
        // The turn of one step, worked out again only when the step length changes.
        spin_step_ = step;
        spin_ = glm::angleAxis(glm::radians(turnRate * step), kUp);
    }
    Entity& e = entity();
    // The step's turn stands on the left, so it is applied after the present rotation, about the
    // parent's up axis and not the entity's own tilted one.
    e.set_local_rotation(spin_ * e.local_rotation());
    if (searchFood) {
        ++s.tag_searches;
        s.food_seen += static_cast<std::uint64_t>(count_active_with_tag("Food"));
    }
}

void StressWatcher::describe(TypeBuilder<StressWatcher>& t) { (void)t; }

void StressWatcher::OnTriggerEnter(Collider& other) {
    (void)other;
    // inside_ belongs to this volume and falls again on exit, while the shared totals only grow.
    ++inside_;
    ++stress_stats().enters;
}

void StressWatcher::OnTriggerStay(Collider& other) {
    (void)other;
    ++stress_stats().stays;
}

void StressWatcher::OnTriggerExit(Collider& other) {
    (void)other;
    --inside_;
    ++stress_stats().exits;
}

// The names must match StressMover's, because the generator writes the same keys for both types
// and swaps only the type name.
void StressEmpty::describe(TypeBuilder<StressEmpty>& t) {
    t.field("velocity", &StressEmpty::velocity);
    t.field("turnRate", &StressEmpty::turnRate);
    t.field("turnEvery", &StressEmpty::turnEvery);
    t.field("searchFood", &StressEmpty::searchFood);
}

void StressEmptyWatcher::describe(TypeBuilder<StressEmptyWatcher>& t) { (void)t; }

void StressPulse::describe(TypeBuilder<StressPulse>& t) {
    t.field("interval", &StressPulse::interval);
    t.field("everyFrame", &StressPulse::everyFrame);
}

void StressPulse::Start() { start_routine(pulse(), "pulse"); }

// The loop has no end of its own. It waits before it moves, so the first beat comes one interval
// after Start, and it reads everyFrame and interval anew each round, so a change counts from the
// next wait.
Routine StressPulse::pulse() {
    for (;;) {
        if (everyFrame) co_await next_frame();
        else co_await seconds(interval);
        ++beats_;
        entity().set_local_position(entity().local_position() + Vec3{0.0, 0.001, 0.0});
    }
}

GS_REGISTER_COMPONENT(StressMover)
GS_REGISTER_COMPONENT(StressWatcher)
GS_REGISTER_COMPONENT(StressEmpty)
GS_REGISTER_COMPONENT(StressEmptyWatcher)
GS_REGISTER_COMPONENT(StressPulse)

// --- The scene file --------------------------------------------------------------

namespace {

nlohmann::json vec(double x, double y, double z) { return nlohmann::json::array({x, y, z}); }

// Spreads `wanted` picks evenly over `total` candidates: true for the
// candidate at `index` when it is one of them.
bool spread_pick(long index, long total, long wanted) {
    // Picks an index when the scaled integer quotient steps up there. For 3 of 10 the quotient
    // index * 3 / 10 rises at indices 3, 6 and 9. When wanted is at least total, every index is
    // picked; the guard also keeps the division from a zero total.
    if (total <= 0 || wanted <= 0) return false;
    return (index + 1) * wanted / total > index * wanted / total;
}

// A sine over 16 steps: offset 0 at step 0, +3 at step 4, about 0 at step 8 and -3 at step 12. The
// boxes overlap only within 1 + 0.25 = 1.25 of the centre, so the body leaves the volume on both
// sides.
double swing_offset(int step) {
    return StressBodyDriver::kAmplitude *
           std::sin(2.0 * std::numbers::pi * step / StressBodyDriver::kPeriodSteps);
}

// 5 and 16 share no factor, so 16 consecutive bodies get 16 different phases (0, 5, 10, 15, 4 and
// so on) and the enters and exits spread over the steps instead of falling together.
int body_phase(int k) { return (k * 5) % StressBodyDriver::kPeriodSteps; }

}  // namespace

nlohmann::json stress_scene_json(Hooks hooks, const StressLayout& L, StressCounts* counts_out) {
    const bool working = hooks == Hooks::Working;
    const char* mover_type = working ? "StressMover" : "StressEmpty";
    const char* watcher_type = working ? "StressWatcher" : "StressEmptyWatcher";

    const long items_total = static_cast<long>(L.zones) * L.blocks * L.rows * L.items;
    // A volume and its body take two items, so a spacing of 1 or less turns the triggers off; 0
    // also skips the divisions below.
    const long every = L.trigger_every > 1 ? L.trigger_every : 0;
    // Rounds up, since item 0 is already a trigger: 9,000 items at one in 30 give 300. Taking 2 *
    // 300 away leaves 8,400 plain items, which become 2,000 movers and 6,400 others.
    const long triggers = every ? (items_total + every - 1) / every : 0;
    const long plain_total = items_total - 2 * triggers;
    const long movers = std::min<long>(L.movers, plain_total);
    const long others = plain_total - movers;

    StressCounts counts;
    long item = 0, plain = 0, other = 0;
    int gate = 0;

    nlohmann::json zones = nlohmann::json::array();
    for (int z = 0; z < L.zones; ++z) {
        nlohmann::json zone = {{"id", "zone" + std::to_string(z)}, {"name", "Zone"}, {"position", vec(z * 1000.0, 0, 0)}};
        nlohmann::json blocks = nlohmann::json::array();
        for (int b = 0; b < L.blocks; ++b) {
            nlohmann::json block = {{"name", "Block"}, {"position", vec(0, 0, b * 100.0)}};
            nlohmann::json rows = nlohmann::json::array();
            for (int r = 0; r < L.rows; ++r) {
                nlohmann::json row = {{"name", "Row"}, {"position", vec(0, r * 10.0, 0)}};
                nlohmann::json leaves = nlohmann::json::array();
                // item runs on through the whole scene while i restarts in each row, so the
                // trigger spacing does not restart with the rows.
                for (int i = 0; i < L.items; ++i, ++item) {
                    const double x = i * 2.0;
                    nlohmann::json leaf;
                    // The body needs the next place in the same row, hence the test on i + 1. In
                    // the default layout multiples of 30 fall on places 0, 3 or 6 of a row of 9,
                    // so there is always room.
                    if (every && item % every == 0 && i + 1 < L.items) {
                        // A trigger volume; its body is the next item of the row.
                        const std::string k = std::to_string(gate);
                        nlohmann::json comps = nlohmann::json::array();
                        if (L.physics)
                            comps.push_back({{"type", "BoxCollider"}, {"size", vec(2, 2, 2)}, {"isTrigger", true}});
                        // Added even without physics, so that switching the colliders off leaves
                        // the entities and their behaviours the same.
                        comps.push_back({{"type", watcher_type}});
                        leaves.push_back({{"id", "gate" + k}, {"name", "Gate"}, {"position", vec(x, 0, 0)},
                                          {"components", std::move(comps)}});
                        ++counts.triggers;
                        // Uses up the body's place; the loop header then steps past it after the
                        // continue. i and item must advance together here.
                        ++i;
                        ++item;
                        nlohmann::json body_comps = nlohmann::json::array();
                        if (L.physics) {
                            body_comps.push_back({{"type", "BoxCollider"}, {"size", vec(0.5, 0.5, 0.5)}});
                            body_comps.push_back(
                                {{"type", "Rigidbody"}, {"isKinematic", true}, {"useGravity", false}, {"mass", 1.0}});
                        }
                        // Placed around the gate's x, not at its own place in the row, and already
                        // offset by its phase, so the driver's first step moves it on without a
                        // jump.
                        leaves.push_back({{"id", "body" + k},
                                          {"name", "Body"},
                                          {"position", vec(x + swing_offset(body_phase(gate)), 0, 0)},
                                          {"components", std::move(body_comps)}});
                        ++counts.bodies;
                        ++gate;
                        continue;
                    }
                    leaf = {{"name", "Item"}, {"position", vec(x, 0, 0)}};
                    // plain counts neither gates nor bodies, so the spread is even over the items
                    // that can be movers. With 2,000 of 8,400 the first mover is plain item 4.
                    if (spread_pick(plain, plain_total, movers)) {
                        // The remainders vary the movers: turn rates of 30 to 36 and reversals
                        // every 60 to 120 frames, so they do not all reverse in the same frame.
                        nlohmann::json mover = {{"type", mover_type},
                                                {"velocity", vec(0.5, 0.0, 0.25)},
                                                {"turnRate", 30.0 + counts.movers % 7},
                                                {"turnEvery", 60 + counts.movers % 61}};
                        const bool search = L.search_every > 0 && counts.movers % L.search_every == 0;
                        if (search) {
                            mover["searchFood"] = true;
                            ++counts.searchers;
                        }
                        leaf["name"] = "Mover";
                        leaf["components"] = nlohmann::json::array({std::move(mover)});
                        ++counts.movers;
                    } else {
                        // Counts over the non-movers only: 100 of 6,400 makes every 64th one food,
                        // starting at index 63.
                        if (spread_pick(other, others, L.food)) {
                            leaf["tag"] = "Food";
                            leaf["name"] = "Food";
                            ++counts.food;
                        } else if (other % 11 == 5) {
                            leaf["tag"] = "Flesh";  // a few other tags in the index
                        } else if (other % 13 == 7) {
                            leaf["tag"] = "Wall";
                        }
                        ++other;
                    }
                    ++plain;
                    leaves.push_back(std::move(leaf));
                }
                row["children"] = std::move(leaves);
                rows.push_back(std::move(row));
            }
            block["children"] = std::move(rows);
            blocks.push_back(std::move(block));
        }
        zone["children"] = std::move(blocks);
        zones.push_back(std::move(zone));
    }
    // Gates and bodies are already among the items: 10 + 100 + 1,000 + 9,000 = 10,110.
    counts.entities = L.zones + L.zones * L.blocks + L.zones * L.blocks * L.rows + static_cast<int>(items_total);
    if (counts_out) *counts_out = counts;
    return {{"entities", std::move(zones)}};
}

void write_game_folder(const std::filesystem::path& folder, const std::string& name, const nlohmann::json& scene) {
    std::filesystem::create_directories(folder / "scenes");
    const nlohmann::json game = {{"scenes", nlohmann::json::array({name})}, {"start_scene", name}};
    std::ofstream(folder / "game.json") << game.dump(2) << '\n';
    std::ofstream out(folder / "scenes" / (name + ".json"));
    out << scene.dump() << '\n';
    // A file that could not be opened leaves the stream in a failed state, which is caught here
    // after the writes.
    if (!out) throw std::runtime_error("cannot write " + (folder / "scenes" / (name + ".json")).string());
}

StressCounts write_stress_game(const std::filesystem::path& folder, Hooks hooks, const StressLayout& layout) {
    StressCounts counts;
    write_game_folder(folder, "stress", stress_scene_json(hooks, layout, &counts));
    return counts;
}

// --- The body driver ---------------------------------------------------------------

void StressBodyDriver::attach(Engine& engine) {
    // Starts afresh, so the driver can be attached again after a scene load. That is needed then,
    // because it keeps raw entity pointers into the scene it was attached to.
    bodies_.clear();
    swing_.clear();
    step_ = 0;
    World& w = engine.world();
    // Stops at the first missing pair, so it relies on the ids being numbered without gaps from 0.
    for (int k = 0;; ++k) {
        const auto body_it = w.scene_ids.find("body" + std::to_string(k));
        const auto gate_it = w.scene_ids.find("gate" + std::to_string(k));
        if (body_it == w.scene_ids.end() || gate_it == w.scene_ids.end()) break;
        Entity* body = w.resolve(body_it->second);
        Entity* gate = w.resolve(gate_it->second);
        if (!body || !gate) break;
        // The gate's local position serves as the body's centre because both are children of the
        // same row.
        bodies_.push_back({body, gate->local_position(), body_phase(k)});
    }
    for (int s = 0; s < kPeriodSteps; ++s) swing_.push_back(swing_offset(s));
    // The hook captures this, so the driver must stay alive and in place for as long as the engine
    // can run it.
    engine.set_pre_fixed_step([this](double) { step(); });
}

void StressBodyDriver::step() {
    ++step_;
    for (const Body& b : bodies_) {
        // Body 1 has phase 5, so the first step reads offset 6. The table is filled by attach()
        // and spares a sine per body and step.
        const double dx = swing_[static_cast<std::size_t>((step_ + b.phase) % kPeriodSteps)];
        // Set from the fixed centre rather than added to the last position, so no rounding error
        // builds up.
        b.entity->set_local_position(b.home + Vec3{dx, 0.0, 0.0});
    }
}

// --- Temporary folders ---------------------------------------------------------------

BenchDir::BenchDir(const std::string& stem) {
    // The process id keeps concurrent runs apart and the counter keeps folders within one run
    // apart. A leftover folder from an earlier process with the same id is removed first.
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            (stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
}

BenchDir::~BenchDir() {
    // The overload with an error code does not report a failed removal by throwing; an exception
    // leaving a destructor would end the program.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

// Each file stream is a temporary that is flushed and closed at the end of its statement, so both
// files are complete before load_game reads them.
std::shared_ptr<const GameDef> write_single_scene_game(const std::filesystem::path& folder, const nlohmann::json& scene) {
    std::filesystem::create_directories(folder / "scenes");
    std::ofstream(folder / "game.json") << nlohmann::json{{"scenes", nlohmann::json::array({"level"})}}.dump();
    std::ofstream(folder / "scenes" / "level.json") << scene.dump();
    return load_game(folder);
}

}  // namespace gs::bench
