#pragma once
// Helpers of the world tests: a player and other walkers moved by setting
// their position, trigger volumes, frames with a physics step, and the
// switches and removals of the trace in order.

#include "missions/mission_test_helpers.h"

#include "platform/engine/engine.h"
#include "platform/services/input.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace gs::worldtest {

using namespace missiontest;

const json kFar = {0, 0, -30};
const json kHere = {0, 0, 0};

// A trigger volume of 4 x 4 x 4 at `position` carrying `behaviours`.
inline json volume(const std::string& id, json behaviours, json position = kHere) {
    json components = json::array({component("BoxCollider", {{"size", {4, 4, 4}}, {"isTrigger", true}})});
    for (auto& b : behaviours) components.push_back(std::move(b));
    return entity(id, components, {{"position", std::move(position)}});
}

inline void move_to(test::TestRun& run, const std::string& id, const json& p) {
    run.entity(id).set_position(Vec3(p[0].get<double>(), p[1].get<double>(), p[2].get<double>()));
}

inline void hold_use(test::TestRun& run, bool held) { run.engine().input().set_button("Use", held); }

// Runs frames until one with a physics step has run (trigger reports come there).
inline void step_frame(test::TestRun& run) {
    const double before = run.engine().time().fixed_time;
    for (int i = 0; i < 10 && run.engine().time().fixed_time == before; ++i) run.frame();
}

// The trace's activations and removals in order: "id:on", "id:off", "id:destroyed".
inline std::vector<std::string> changes(test::TestRun& run) {
    std::vector<std::string> out;
    for (const auto& l : run.trace().lines()) {
        const json j = json::parse(l);
        if (j["event"] == "active") out.push_back(j["entity"].get<std::string>() + (j["active"].get<bool>() ? ":on" : ":off"));
        if (j["event"] == "destroy") out.push_back(j["entity"].get<std::string>() + ":destroyed");
    }
    return out;
}

inline std::vector<std::string> warnings(test::TestRun& run) {
    std::vector<std::string> out;
    for (const auto& l : run.log())
        if (l.rfind("warning: ", 0) == 0) out.push_back(l);
    return out;
}

}  // namespace gs::worldtest
