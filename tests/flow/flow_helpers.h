#pragma once
// Helpers of the game-flow tests: scene entities, operations called by their
// editor names (so a misnamed operation fails the test), class-wide copies
// read by their registered names, and the store writes of the trace.

#include "platform/core/class_wide.h"
#include "platform/core/entity.h"
#include "platform/core/event.h"
#include "platform/core/registry.h"
#include "platform/services/settings_store.h"
#include "support/scene_json.h"
#include "support/test_game.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gs::flowtest {

using nlohmann::json;
using test::call;
using test::class_wide;
using test::component;
using test::entity;


// The settings writes of the trace under `key`, as their values.
inline std::vector<json> writes_of(test::TestRun& run, std::string_view key) {
    std::vector<json> out;
    for (const auto& e : run.trace().events("settings_write"))
        if (e.value("key", "") == key) out.push_back(e["value"]);
    return out;
}

// A memory store holding these integers.
inline std::unique_ptr<SettingsStore> store_with(std::initializer_list<std::pair<const char*, int>> values) {
    auto store = std::make_unique<MemorySettingsStore>();
    for (const auto& [key, value] : values) store->set_int(key, value);
    return store;
}

// Event names of the trace in order, for order checks.
inline std::vector<std::string> event_names(test::TestRun& run) {
    std::vector<std::string> out;
    for (const auto& line : run.trace().lines()) out.push_back(json::parse(line).value("event", ""));
    return out;
}

// Index of the first trace line whose event is `event` (and whose fields
// include `fields`), or -1.
inline int first_event(test::TestRun& run, std::string_view event, const json& fields = json::object()) {
    const auto& lines = run.trace().lines();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const json e = json::parse(lines[i]);
        if (e.value("event", "") != event) continue;
        bool match = true;
        for (auto it = fields.begin(); it != fields.end(); ++it)
            if (!e.contains(it.key()) || e[it.key()] != it.value()) match = false;
        if (match) return static_cast<int>(i);
    }
    return -1;
}

// A scene for load targets that only have to exist.
inline json empty_scene() { return test::scene_of(json::array()); }

}  // namespace gs::flowtest
