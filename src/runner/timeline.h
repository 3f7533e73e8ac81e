#pragma once
// A short readable timeline of a run, built from its trace events.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string>

namespace gs {

// One line for the events a reader follows (scene loads, texts, activations,
// log lines, sounds, settings writes that change a value, service requests),
// nothing for the rest.
class Timeline {
public:
    [[nodiscard]] std::optional<std::string> line(const nlohmann::json& event);

private:
    nlohmann::json stored_ = nlohmann::json::object();  // the last value written under each key
};

}  // namespace gs
