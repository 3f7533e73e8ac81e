/*
 * Turns trace events into text lines, one event per call. The "event" field picks the wording,
 * fields missing from most events read as empty or default, and an unrecognised kind gives no
 * line. Calls must follow the order of the run, because settings writes are compared with the
 * values remembered from earlier calls.
 */
#include "runner/timeline.h"

#include <fmt/format.h>

namespace gs {

// The event must be a JSON object: value() throws on other JSON types, and also when a field is
// present with a type that does not convert to the default's.
std::optional<std::string> Timeline::line(const nlohmann::json& ev) {
    const std::string kind = ev.value("event", "");
    const auto frame = ev.value("frame", std::int64_t{0});
    const double time = ev.value("time", 0.0);
    // Strings come out without quotes, other values as JSON text (0.5 gives 0.5, true gives true),
    // and a missing key gives an empty string.
    auto s = [&](const char* key) { return ev.contains(key) ? (ev[key].is_string() ? ev[key].get<std::string>() : ev[key].dump()) : std::string(); };
    std::string what;
    if (kind == "scene_loaded") what = "scene \"" + s("scene") + "\" loaded";
    else if (kind == "log") what = (s("level") == "warning" ? "warning: " : "log: ") + s("text");
    else if (kind == "text") what = "text " + s("entity") + " = \"" + s("text") + "\"";
    else if (kind == "active") what = s("entity") + (ev.value("active", false) ? " switched on" : " switched off");
    else if (kind == "destroy") what = s("entity") + " destroyed";
    else if (kind == "sound") what = "sound " + s("clip") + " (" + s("kind") + ")";
    else if (kind == "settings_write") {
        // The per-frame raises rewrite the same value: show changes only.
        const std::string key = s("key");
        // Writes of 1, 1 and 2 under one key give two lines: the second equals the remembered
        // value.
        if (stored_.contains(key) && stored_[key] == ev["value"]) return std::nullopt;
        stored_[key] = ev["value"];
        what = "store " + key + " = " + s("value");
    } else if (kind == "settings_delete_all") {
        // Forgetting the values makes the first write after a clear show, even if it repeats the
        // value from before.
        stored_ = nlohmann::json::object();
        what = "store cleared";
    }
    else if (kind == "time_scale") what = "time scale " + s("value");
    else if (kind == "master_volume") what = "master volume " + s("value");
    else if (kind == "animator") what = "animator " + s("entity") + ": " + s("parameter");
    else if (kind == "click") what = "click " + s("entity") + (ev.value("fired", true) ? "" : " (not interactable: nothing happens)");
    else if (kind.rfind("ad_", 0) == 0 || kind.rfind("consent", 0) == 0 || kind == "open_url" || kind == "quit")
        what = kind;
    else if (kind == "player_damage") what = "player hit for " + s("damage") + ", health " + s("hitPoints");
    else if (kind == "player_death") what = "player died";
    else if (kind == "player_use") {
        if (!ev.value("usable", false)) return std::nullopt;
        what = "player uses " + s("entity");
    } else if (kind == "slow_motion") what = ev.value("on", false) ? "slow motion on" : "slow motion off";
    else if (kind == "script_failure") what = "SCRIPT FAILED " + s("step") + ": " + s("message");
    else return std::nullopt;
    // Fixed widths keep the texts in one column: time 12.5 and frame 750 begin the line "  12.500s
    // f750   ".
    return fmt::format("{:>8.3f}s  f{:<5} {}", time, frame, what);
}

}  // namespace gs
