#pragma once
// A short readable timeline of a run, built from its trace events.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace gs {

// One line for the events a reader follows (scene loads, texts, activations,
// log lines, sounds, settings writes that change a value, service requests),
// nothing for the rest.
[[nodiscard]] std::optional<std::string> timeline_line(const nlohmann::json& event);

}  // namespace gs
