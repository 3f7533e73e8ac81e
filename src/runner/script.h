#pragma once
// The input script of a headless run: what happens at which frame or game
// time. A script is a JSON file {"steps": [ ... ]}; docs/scripting.md lists
// the steps. Parsing checks every step and reports each problem with the
// file and the JSON path.

#include "platform/core/math.h"
#include "platform/scene/diagnostics.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace gs {

class Engine;
class Entity;
class PlayerController;
class SettingsStore;

// The longest run: frame numbers of steps and --max-frames stop here.
inline constexpr std::int64_t kMaxFrames = 1'000'000'000;

struct ScriptStep {
    std::string path;  // JSON pointer of the step, for messages
    std::optional<std::int64_t> frame;
    std::optional<double> time;
    std::string verb;
    nlohmann::json args;  // the step object
    bool done = false;
};

struct Script {
    std::string file;
    std::vector<ScriptStep> steps;
};

// Every step name and step key, for tools that generate scripts (the fuzzing
// dictionary).
[[nodiscard]] std::vector<std::string> script_vocabulary();

// Throws LoadError naming the file and each bad step.
[[nodiscard]] Script parse_script(const nlohmann::json& doc, const std::string& file);
[[nodiscard]] Script load_script(const std::filesystem::path& path);

// Values to seed a settings store with before a run: a JSON object of keys and
// values (an integer within 32 bits, a number, a string). Throws LoadError
// naming the file and each bad key.
using SettingsSeed = std::vector<std::pair<std::string, nlohmann::json>>;
[[nodiscard]] SettingsSeed load_settings_seed(const std::filesystem::path& path);
// Empties the store and writes the seed into it, in key order.
void apply_settings_seed(SettingsStore& store, const SettingsSeed& seed);

// Every entity, the settings store, time scale, master volume and the
// class-wide values, as one JSON object.
[[nodiscard]] nlohmann::json dump_state(Engine& engine);

// Drives an engine with a script: input and world steps are applied at the
// start of their frame (before input sampling); "dump", "expect" and "stop"
// after the frame has ended.
class ScriptRunner {
public:
    ScriptRunner(Engine& engine, Script script);
    ScriptRunner(const ScriptRunner&) = delete;
    ScriptRunner& operator=(const ScriptRunner&) = delete;

    // Runs frames until a "stop" step, the frame after the last step, a failed
    // step or `max_frames`. Returns true when no step failed.
    bool run(std::int64_t max_frames);
    [[nodiscard]] const std::vector<std::string>& failures() const noexcept { return failures_; }

    // Live driving (the window): `step` ({"do": ...}, checked like a script
    // step) is applied at the start of the next frame, after that frame's own
    // script steps, exactly as a script step of that frame would be. A
    // recording that lists the live steps after the script's steps, with the
    // frame they ran in, replays to the same trace. Throws LoadError for a
    // step that a script could not hold.
    void queue_live(const nlohmann::json& step);
    // One frame and the end steps due after it; false once a step has failed
    // or a "stop" step ran.
    bool run_frame();
    // Stops calling into the engine (before the engine goes).
    void detach();
    [[nodiscard]] bool stopped() const noexcept { return stopped_; }

private:
    void apply_frame_start();
    void apply_frame_end();
    // Applies the steps of `pending` that are due, in script order, and takes
    // them off it; with `halt_on_stop`, the rest waits once a "stop" has run.
    void apply_due(std::vector<std::size_t>& pending, bool halt_on_stop);
    bool due(const ScriptStep& s) const;
    [[nodiscard]] static bool is_end_step(const ScriptStep& s);
    Entity* entity_for(const ScriptStep& s, const char* key = "entity");
    void fail(const ScriptStep& s, const std::string& message);
    void apply(ScriptStep& s);
    void move_entities(double dt);
    // The shooter framework's steps (walk, fire, use, damage_player, kill_player, restart_map).
    void apply_framework_step(const ScriptStep& s);
    void apply_npc_step(const ScriptStep& s);
    PlayerController* player_for(const ScriptStep& s);

    struct Mover {
        std::string id;
        Vec3 velocity;
    };

    Engine& engine_;
    Script script_;
    // The script's steps not yet applied, as indices into script_.steps in
    // script order: those applied at the start of a frame and those after it.
    // A frame looks only at these, not at every step of the script.
    std::vector<std::size_t> start_pending_;
    std::vector<std::size_t> end_pending_;
    std::vector<ScriptStep> live_;
    std::vector<Mover> movers_;
    // A scene that reached the engine's live-entity limit ends the run (a failure).
    void check_growth();
    std::vector<std::string> failures_;
    bool stopped_ = false;
};

}  // namespace gs
