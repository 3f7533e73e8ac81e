#pragma once
// Helpers of the mission tests: scene entities as JSON, operations called by
// their editor names (so a misnamed operation fails the test), class-wide
// tallies read by their registered names, and the activation changes of the
// trace.

#include "platform/core/class_wide.h"
#include "platform/core/entity.h"
#include "platform/core/event.h"
#include "platform/core/registry.h"
#include "runner/script.h"
#include "platform/media/ui.h"
#include "support/scene_json.h"
#include "support/test_game.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gs::missiontest {

using nlohmann::json;
using test::call;
using test::class_wide;
using test::component;
using test::entity;


// An entity with a tag and nothing else (a mission objective).
inline json tagged(const std::string& id, const std::string& tag, bool active = true) {
    return entity(id, json::array(), {{"tag", tag}, {"active", active}});
}

// A plain entity that something switches (a completion target).
inline json target(const std::string& id, bool active) { return entity(id, json::array(), {{"active", active}}); }

// The player: a walker that the tests move by setting its position.
inline json player(const std::string& id, json position, const std::string& tag = "Player") {
    return entity(id, json::array({component("CharacterController", {{"radius", 0.4}, {"height", 1.8}})}),
                  {{"tag", tag}, {"position", std::move(position)}});
}

// One call of an editor-wired event.
inline json call_of(const std::string& target_id, const std::string& type, const std::string& op) {
    return {{"target", target_id}, {"component", type}, {"op", op}};
}

inline bool is_active(test::TestRun& run, std::string_view id) { return run.entity(id).active_self(); }

inline std::string text_of(test::TestRun& run, std::string_view id) { return run.component<Text>(id).text(); }

// The `active` trace events as "id:on" / "id:off", in order.
inline std::vector<std::string> switches(test::TestRun& run) {
    std::vector<std::string> out;
    for (const auto& e : run.trace().events("active"))
        out.push_back(e["entity"].get<std::string>() + (e["active"].get<bool>() ? ":on" : ":off"));
    return out;
}

// Game time of the first trace event switching `id` to `on`, if any.
inline std::optional<double> time_switched(test::TestRun& run, std::string_view id, bool on) {
    for (const auto& e : run.trace().events("active"))
        if (e["entity"] == id && e["active"] == on) return e["time"].get<double>();
    return std::nullopt;
}

// How many trace events switched `id` to `on`.
inline int times_switched(test::TestRun& run, std::string_view id, bool on) {
    int n = 0;
    for (const auto& e : run.trace().events("active"))
        if (e["entity"] == id && e["active"] == on) ++n;
    return n;
}

// The dumped fields of the `type` component on entity `id`.
inline json dumped_fields(test::TestRun& run, std::string_view id, std::string_view type) {
    const json state = dump_state(run.engine());
    for (const auto& e : state["entities"]) {
        if (e["id"] != id) continue;
        for (const auto& c : e["components"])
            if (c["type"] == type) return c["fields"];
    }
    ADD_FAILURE() << "no " << type << " on " << id << " in the dump";
    return nullptr;
}

// Runs frames up to the last one whose game time is still before `t` (frames
// of 1/60 s at time scale 1): the frame after it is the first at `t` or later.
inline void run_until_before(test::TestRun& run, double t) {
    while (run.engine().time().time + 1.0 / 60 < t - 1e-9) run.frame();
}

// Runs frames until `pred` holds (at most `limit` frames); false if it never did.
template <typename Pred>
bool run_until(test::TestRun& run, Pred pred, int limit = 1000) {
    for (int i = 0; i < limit; ++i) {
        if (pred()) return true;
        run.frame();
    }
    return pred();
}

}  // namespace gs::missiontest
