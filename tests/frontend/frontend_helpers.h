#pragma once
// Helpers of the front-end tests: a game.json with the advertisement
// identifier and the consent addresses, and readers of the trace and the log.

#include "platform/engine/engine.h"
#include "support/scene_json.h"
#include "support/test_game.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace gs::fronttest {

using nlohmann::json;
using test::call;
using test::component;
using test::entity;

inline const json kGame = {{"ads", {{"game_id", "1234567"}}},
                           {"consent",
                            {{"terms_url", "https://graveshift.example/terms"},
                             {"privacy_url", "https://graveshift.example/privacy"}}}};

// The trace's event names in order, keeping only those listed.
inline std::vector<std::string> events_among(test::TestRun& run, const std::vector<std::string>& wanted) {
    std::vector<std::string> out;
    for (const auto& line : run.trace().lines()) {
        const std::string name = json::parse(line).value("event", "");
        if (std::find(wanted.begin(), wanted.end(), name) != wanted.end()) out.push_back(name);
    }
    return out;
}

// How many log lines equal `line` (warnings are prefixed "warning: ").
inline long log_count(test::TestRun& run, std::string_view line) {
    return std::count(run.log().begin(), run.log().end(), std::string(line));
}

// Log lines that are warnings.
inline std::vector<std::string> warnings(test::TestRun& run) {
    std::vector<std::string> out;
    for (const auto& l : run.log())
        if (l.rfind("warning: ", 0) == 0) out.push_back(l);
    return out;
}

}  // namespace gs::fronttest
