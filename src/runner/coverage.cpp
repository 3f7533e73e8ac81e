/*
 * Counts what each component type does while the game runs, then sets those counts against what
 * the game's classes could have done. The callbacks only add to counts_, which is keyed by the
 * address of the component type. report() leaves counts_ unchanged: it gathers class names from
 * scenes, templates and the run, then joins them with the registry and the set-up checks.
 * summary() works from the JSON that report() returns and needs no Coverage object.
 */
#include "runner/coverage.h"

#include "platform/core/behaviour.h"
#include "platform/scene/game.h"
#include "platform/core/registry.h"
#include "platform/scene/setup_rules.h"

#include <bit>
#include <set>

namespace gs {

namespace {

// Indexed by the bit position of a hook: on_hook() turns a mask bit into this index, and report()
// tests a type's mask with 1 shifted by it. The order must follow the hook bits, and the length
// must match the hooks array in Counts.
constexpr std::array<const char*, 12> kHookNames{"Awake",          "OnEnable",      "OnDisable",     "Start",
                                                 "Update",         "LateUpdate",    "FixedUpdate",   "OnTriggerEnter",
                                                 "OnTriggerStay",  "OnTriggerExit", "OnRenderImage", "OnDestroy"};

// Every component type named in a scene file or template of the game.
void collect_types(const nlohmann::json& j, std::set<std::string, std::less<>>& out) {
    if (j.is_object()) {
        if (j.contains("components") && j["components"].is_array())
            for (const auto& c : j["components"])
                if (c.is_object() && c.contains("type") && c["type"].is_string()) out.insert(c["type"].get<std::string>());
        // Descends into every other key, so nested entities are found at whatever depth. The value
        // of "components" is left out, so a type named inside a component's own fields is not
        // collected.
        for (auto it = j.begin(); it != j.end(); ++it)
            if (it.key() != "components") collect_types(it.value(), out);
    } else if (j.is_array()) {
        for (const auto& e : j) collect_types(e, out);
    }
}

}  // namespace

void Coverage::on_created(const Behaviour& b) { ++counts_[&b.type()].created; }

void Coverage::on_hook(const Behaviour& b, std::uint32_t hook) {
    // A hook arrives as a mask bit: 4 has two trailing zeros and so counts at index 2, OnDisable.
    // A mask of 0 gives 32, which the bounds test below drops.
    const auto index = static_cast<std::size_t>(std::countr_zero(hook));
    if (index < kHookNames.size()) ++counts_[&b.type()].hooks[index];
}

void Coverage::on_operation(const Component& c, std::string_view name) {
    // Components that are not behaviours get an entry here too; report() leaves them out. The map
    // can be searched with a string_view, so a string is built only for the first call of a name.
    auto& ops = counts_[&c.type()].operations;
    if (auto it = ops.find(name); it != ops.end()) ++it->second;
    else ops.emplace(std::string(name), 1);
}

nlohmann::json Coverage::report(const GameDef& game) const {
    std::set<std::string, std::less<>> names;
    for (const auto& s : game.scenes) collect_types(s.doc, names);
    for (const auto& [name, t] : game.templates) collect_types(nlohmann::json::array({t.entity}), names);
    for (const auto& [type, counts] : counts_)
        if (type->is_behaviour) names.insert(type->name);

    // Set-up rules per class and rule, in declaration order.
    struct RuleCount {
        std::string rule;
        int held = 0, broken = 0;
    };
    std::map<std::string, std::vector<RuleCount>, std::less<>> rules;
    nlohmann::json setup_broken = nlohmann::json::array();
    for (const auto& f : check_setup(game)) {
        // Findings are grouped by component and then by rule text, so the same rule on three
        // entities, broken on one, becomes a single row with held 2 and broken 1.
        auto& list = rules[f.component];
        auto it = std::find_if(list.begin(), list.end(), [&](const RuleCount& r) { return r.rule == f.rule; });
        // Inserting may move the vector's storage, so the returned iterator has to replace the old
        // one.
        if (it == list.end()) it = list.insert(list.end(), RuleCount{f.rule});
        ++(f.held ? it->held : it->broken);
        if (!f.held) setup_broken.push_back(f.text());
    }

    nlohmann::json classes = nlohmann::json::object();
    nlohmann::json never_created = nlohmann::json::array();
    nlohmann::json never_ran = nlohmann::json::array();
    int created = 0, hooks_run = 0, hooks_all = 0, ops_run = 0, ops_all = 0, rules_held = 0, rules_all = 0;
    for (const auto& name : names) {
        const ComponentType* type = ComponentRegistry::instance().find(name);
        // Names the registry does not know and components that are not behaviours drop out here,
        // before they can reach the totals.
        if (!type || !type->is_behaviour) continue;
        // Gives a class without counts a row of zeros. It must outlive the reference c, which may
        // refer to it.
        Counts none;
        const auto found = counts_.find(type);
        const Counts& c = found == counts_.end() ? none : found->second;
        nlohmann::json entry;
        entry["created"] = c.created;
        if (c.created > 0) ++created;
        else never_created.push_back(name);
        nlohmann::json hooks = nlohmann::json::object();
        for (std::size_t i = 0; i < kHookNames.size(); ++i) {
            if (!(type->hooks & (1u << i))) continue;
            hooks[kHookNames[i]] = c.hooks[i];
            ++hooks_all;
            // A hook of a class that was not created still counts in hooks_all, but stays out of
            // never_ran because never_created already names the class.
            if (c.hooks[i] > 0) ++hooks_run;
            else if (c.created > 0) never_ran.push_back(name + "." + kHookNames[i]);
        }
        entry["hooks"] = std::move(hooks);
        nlohmann::json ops = nlohmann::json::object();
        auto add_op = [&](const std::string& op) {
            // An operation may be listed in both ops and calls; without this test it would count
            // twice in ops_all.
            if (ops.contains(op)) return;
            const auto it = c.operations.find(op);
            const std::uint64_t n = it == c.operations.end() ? 0 : it->second;
            ops[op] = n;
            ++ops_all;
            if (n > 0) ++ops_run;
            else if (c.created > 0) never_ran.push_back(name + "." + op);
        };
        for (const auto& op : type->ops) add_op(op.name);
        for (const auto& call : type->calls) add_op(call.name);
        entry["operations"] = std::move(ops);
        nlohmann::json setup = nlohmann::json::array();
        if (auto it = rules.find(name); it != rules.end())
            for (const auto& r : it->second) {
                setup.push_back({{"rule", r.rule}, {"held", r.held}, {"broken", r.broken}});
                rules_held += r.held;
                rules_all += r.held + r.broken;
            }
        entry["setup"] = std::move(setup);
        classes[name] = std::move(entry);
    }
    std::sort(never_ran.begin(), never_ran.end());
    // Read before classes is moved into the result below, since its size cannot be relied on after
    // that.
    const int class_count = static_cast<int>(classes.size());
    return {{"classes", std::move(classes)},
            {"never_created", std::move(never_created)},
            {"never_ran", std::move(never_ran)},
            {"setup_broken", std::move(setup_broken)},
            {"totals",
             {{"classes", class_count},
              {"created", created},
              {"hooks", {hooks_run, hooks_all}},
              {"operations", {ops_run, ops_all}},
              {"setup", {rules_held, rules_all}}}}};
}

// Expects the shape that report() builds. Each pair in the totals is [run, all], so [14, 18] reads
// "14 of 18".
std::vector<std::string> Coverage::summary(const nlohmann::json& r) {
    const auto& t = r["totals"];
    auto pair = [&](const char* key) {
        return std::to_string(t[key][0].get<int>()) + " of " + std::to_string(t[key][1].get<int>());
    };
    auto list = [](const nlohmann::json& a) {
        std::string s;
        for (const auto& x : a) s += (s.empty() ? "" : ", ") + x.get<std::string>();
        return s;
    };
    std::vector<std::string> out;
    out.push_back("coverage: " + std::to_string(t["classes"].get<int>()) + " behaviour classes, " +
                  std::to_string(t["created"].get<int>()) + " created; hooks run " + pair("hooks") +
                  ", operations called by name " + pair("operations") + ", set-up rules held " + pair("setup"));
    if (!r["never_created"].empty()) out.push_back("  never created: " + list(r["never_created"]));
    if (!r["never_ran"].empty()) out.push_back("  never ran: " + list(r["never_ran"]));
    for (const auto& w : r["setup_broken"]) out.push_back("  set-up rule broken: " + w.get<std::string>());
    return out;
}

}  // namespace gs
