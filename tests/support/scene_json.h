#pragma once
// Test support shared by the game's test folders: scene entities as JSON,
// operations called by their editor names (so a misnamed operation fails the
// test) and class-wide values read by their registered names.

#include "platform/core/class_wide.h"
#include "platform/core/entity.h"
#include "platform/core/event.h"
#include "platform/core/registry.h"
#include "support/test_game.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace gs::test {

// {"id": id, "components": [...]} plus any other entity keys.
inline nlohmann::json entity(const std::string& id, nlohmann::json components = nlohmann::json::array(),
                             nlohmann::json extra = nlohmann::json::object()) {
    nlohmann::json e = {{"id", id}, {"components", std::move(components)}};
    for (auto it = extra.begin(); it != extra.end(); ++it) e[it.key()] = it.value();
    return e;
}

// A component object: {"type": type, ...fields}.
inline nlohmann::json component(const std::string& type, nlohmann::json fields = nlohmann::json::object()) {
    nlohmann::json c = {{"type", type}};
    for (auto it = fields.begin(); it != fields.end(); ++it) c[it.key()] = it.value();
    return c;
}

// Calls the operation registered as `op` on the `type` component of entity `id`.
inline void call(TestRun& run, std::string_view id, std::string_view type, std::string_view op, OpArg arg = {}) {
    const ComponentType* t = ComponentRegistry::instance().find(type);
    ASSERT_NE(t, nullptr) << "no component type " << type;
    const OpInfo* info = t->op(op);
    ASSERT_NE(info, nullptr) << type << " has no operation " << op;
    Component* c = run.entity(id).get_component(*t);
    ASSERT_NE(c, nullptr) << id << " has no " << type;
    info->call(*c, arg);
}

// A class-wide value by its registered name ("FoodMission.foodCount").
inline nlohmann::json class_wide(const std::string& name) {
    const nlohmann::json all = ClassWideRegistry::instance().snapshot();
    if (!all.contains(name)) {
        ADD_FAILURE() << "no class-wide value " << name;
        return nullptr;
    }
    return all[name];
}

}  // namespace gs::test
