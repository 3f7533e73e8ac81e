// Recording: the session's input written out as an input script that
// `graveshift run` replays to the same trace.

#include "window/session.h"

#include <algorithm>
#include <iostream>
#include <string>

namespace gs::window {

namespace {

// Each step reads "frame", "do", then its arguments.
nlohmann::ordered_json ordered_step(const nlohmann::json& j) {
    nlohmann::ordered_json o;
    // Keys a step lacks are skipped here, so a step timed by "time" gets no empty "frame".
    for (const char* k : {"frame", "time", "do"})
        if (j.contains(k)) o[k] = j[k];
    // The source object keeps its keys sorted, so the arguments follow in alphabetical order.
    for (auto it = j.begin(); it != j.end(); ++it)
        if (!o.contains(it.key())) o[it.key()] = it.value();
    return o;
}

// The command line that replays the recording.
std::string replay_command(const PlayOptions& options) {
    std::string replay = "graveshift run " + options.game + " --script " + options.record;
    if (!options.scene.empty()) replay += " --scene " + options.scene;
    // The JSON dump gives the shortest text that reads back as the same double: 59.94 stays 59.94,
    // where std::to_string would give 59.940000.
    if (options.fps != 60.0) replay += " --fps " + nlohmann::json(options.fps).dump();
    if (options.seed != 0) replay += " --seed " + std::to_string(options.seed);
    if (!options.settings_init.empty()) replay += " --settings-init " + options.settings_init;
    return replay;
}

}  // namespace

bool Session::write_record() const {
    if (options.record.empty()) return true;
    nlohmann::ordered_json steps = nlohmann::ordered_json::array();
    // Steps of a script played along come first, then the live ones; the two runs are not merged
    // by frame.
    for (const auto& s : script.steps) steps.push_back(ordered_step(s.args));
    for (const auto& s : recorded) steps.push_back(ordered_step(s));
    // The closing stop ends the replay at the session's last frame; a session still at frame 0
    // gets frame 1.
    steps.push_back(ordered_step({{"frame", std::max<std::int64_t>(engine->time().frame, 1)}, {"do", "stop"}}));
    nlohmann::ordered_json doc;
    doc["comment"] = "recorded by graveshift play; replay with: " + replay_command(options) +
                     " (and the settings store the session started with)";
    doc["steps"] = std::move(steps);
    std::ofstream out(options.record, std::ios::binary | std::ios::trunc);
    // Written by hand to keep one step per line; dump() escapes quotes and backslashes in the
    // paths.
    out << "{\n \"comment\": " << nlohmann::json(doc["comment"]).dump() << ",\n \"steps\": [\n";
    for (std::size_t i = 0; i < doc["steps"].size(); ++i)
        out << "  " << doc["steps"][i].dump() << (i + 1 < doc["steps"].size() ? ",\n" : "\n");
    out << " ]\n}\n";
    // A failed open also ends up here, because writing to an unopened stream sets its error state.
    if (!out) {
        std::cerr << "error: " << options.record << ": cannot write the recorded script\n";
        return false;
    }
    return true;
}

}  // namespace gs::window
