#include "runner/script.h"

#include "platform/media/audio.h"
#include "platform/core/class_wide.h"
#include "platform/core/engine.h"
#include "platform/core/entity.h"
#include "platform/scene/loader.h"
#include "platform/scene/registry.h"
#include "platform/services/services.h"
#include "platform/services/settings_store.h"
#include "platform/core/world.h"

#include <cmath>

namespace gs {

namespace {

struct VerbForm {
    const char* verb;
    std::vector<const char*> required;
    std::vector<const char*> optional;
};

const std::vector<VerbForm>& verbs() {
    static const std::vector<VerbForm> v = {
        {"hold", {"button"}, {}},
        {"release", {"button"}, {}},
        {"press", {"key"}, {}},
        {"look", {"x", "y"}, {}},
        {"axis", {"name", "value"}, {}},
        {"move", {"entity", "velocity"}, {}},
        {"teleport", {"entity", "position"}, {"rotation"}},
        {"activate", {"entity"}, {}},
        {"deactivate", {"entity"}, {}},
        {"destroy", {"entity"}, {}},
        {"set", {"entity", "component", "field", "value"}, {}},
        {"click", {"entity"}, {}},
        {"slider", {"entity", "value"}, {}},
        {"consent_close", {}, {}},
        {"ad_ready", {"placement"}, {"ready"}},
        {"ad_finish", {"placement", "result"}, {}},
        {"load_scene", {"scene"}, {}},
        {"call", {"entity", "component", "op"}, {"arg"}},
        {"time_scale", {"value"}, {}},
        {"dump", {}, {}},
        {"expect", {}, {"entity", "active", "component", "field", "value", "enabled", "setting", "scene", "time_scale", "exists"}},
        {"stop", {}, {}},
    };
    return v;
}

const VerbForm* find_verb(std::string_view name) {
    for (const auto& v : verbs())
        if (name == v.verb) return &v;
    return nullptr;
}

std::string verb_list() {
    std::string s;
    for (const auto& v : verbs()) {
        if (!s.empty()) s += ", ";
        s += v.verb;
    }
    return s;
}

bool is_vec3(const nlohmann::json& j) {
    return j.is_array() && j.size() == 3 && j[0].is_number() && j[1].is_number() && j[2].is_number();
}

Vec3 to_vec3(const nlohmann::json& j) { return {j[0].get<double>(), j[1].get<double>(), j[2].get<double>()}; }

}  // namespace

Script parse_script(const nlohmann::json& doc, const std::string& file) {
    Diagnostics diag;
    Script script;
    script.file = file;
    if (!doc.is_object() || !doc.contains("steps") || !doc["steps"].is_array()) {
        diag.error(file, "", "a script holds an object {\"steps\": [ ... ]}");
        throw LoadError(std::move(diag));
    }
    for (auto it = doc.begin(); it != doc.end(); ++it)
        if (it.key() != "steps" && it.key() != "comment")
            diag.error(file, "/" + it.key(), "unknown key '" + it.key() + "'");
    const auto& steps = doc["steps"];
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const std::string path = "/steps/" + std::to_string(i);
        const auto& s = steps[i];
        if (!s.is_object()) {
            diag.error(file, path, "a step is an object {\"frame\" or \"time\", \"do\", ...}");
            continue;
        }
        ScriptStep step;
        step.path = path;
        step.args = s;
        if (s.contains("frame")) {
            if (!s["frame"].is_number_integer() || s["frame"].get<std::int64_t>() < 1)
                diag.error(file, path + "/frame", "expected a frame number (1 or more)");
            else step.frame = s["frame"].get<std::int64_t>();
        }
        if (s.contains("time")) {
            if (!s["time"].is_number() || !std::isfinite(s["time"].get<double>()) || s["time"].get<double>() < 0)
                diag.error(file, path + "/time", "expected a game time in seconds (0 or more)");
            else step.time = s["time"].get<double>();
        }
        if (step.frame && step.time) diag.error(file, path, "a step has \"frame\" or \"time\", not both");
        if (!s.contains("frame") && !s.contains("time")) diag.error(file, path, "a step needs \"frame\" or \"time\"");
        if (!s.contains("do") || !s["do"].is_string()) {
            diag.error(file, path + "/do", "a step needs \"do\": one of " + verb_list());
            continue;
        }
        step.verb = s["do"].get<std::string>();
        const VerbForm* form = find_verb(step.verb);
        if (!form) {
            diag.error(file, path + "/do", "unknown step '" + step.verb + "' (one of " + verb_list() + ")");
            continue;
        }
        for (const char* r : form->required)
            if (!s.contains(r)) diag.error(file, path, "step '" + step.verb + "' needs \"" + r + "\"");
        for (auto it = s.begin(); it != s.end(); ++it) {
            const auto& k = it.key();
            if (k == "frame" || k == "time" || k == "do" || k == "comment") continue;
            bool known = false;
            for (const char* r : form->required) known = known || k == r;
            for (const char* o : form->optional) known = known || k == o;
            if (!known) diag.error(file, path + "/" + k, "step '" + step.verb + "' has no \"" + k + "\"");
        }
        auto want_string = [&](const char* key) {
            if (s.contains(key) && !s[key].is_string()) diag.error(file, path + "/" + key, "expected a string");
        };
        for (const char* k : {"button", "key", "entity", "component", "field", "op", "placement", "setting", "name"}) want_string(k);
        if (s.contains("velocity") && !is_vec3(s["velocity"])) diag.error(file, path + "/velocity", "expected [x, y, z]");
        if (s.contains("position") && !is_vec3(s["position"])) diag.error(file, path + "/position", "expected [x, y, z]");
        if (s.contains("rotation") && !is_vec3(s["rotation"])) diag.error(file, path + "/rotation", "expected [x, y, z] in degrees");
        for (const char* k : {"x", "y"})
            if (s.contains(k) && !s[k].is_number()) diag.error(file, path + "/" + k, "expected a number");
        if (step.verb == "slider" || step.verb == "time_scale" || step.verb == "axis")
            if (s.contains("value") && !s["value"].is_number()) diag.error(file, path + "/value", "expected a number");
        if (step.verb == "ad_finish" && s.contains("result")) {
            const auto& r = s["result"];
            if (!r.is_string() || (r != "failed" && r != "skipped" && r != "finished"))
                diag.error(file, path + "/result", "expected \"failed\", \"skipped\" or \"finished\"");
        }
        if (step.verb == "load_scene" && !(s["scene"].is_string() || s["scene"].is_number_integer()))
            diag.error(file, path + "/scene", "expected a scene name or a build index");
        script.steps.push_back(std::move(step));
    }
    if (!diag.empty()) throw LoadError(std::move(diag));
    return script;
}

Script load_script(const std::filesystem::path& path) {
    Diagnostics diag;
    nlohmann::json doc;
    if (!read_json_file(path, path.string(), diag, doc)) throw LoadError(std::move(diag));
    return parse_script(doc, path.string());
}

// --- Dump ----------------------------------------------------------------------------

nlohmann::json dump_state(Engine& engine) {
    nlohmann::json out;
    out["frame"] = engine.time().frame;
    out["time"] = engine.time().time;
    out["scene"] = engine.scene_name();
    out["time_scale"] = engine.time_scale();
    out["master_volume"] = engine.audio().master_volume();
    nlohmann::json entities = nlohmann::json::array();
    engine.world().for_each_entity([&](Entity& e) {
        nlohmann::json je;
        je["id"] = e.label();
        je["name"] = e.name();
        je["tag"] = e.tag();
        je["layer"] = e.layer();
        je["active_self"] = e.active_self();
        je["active_in_hierarchy"] = e.active_in_hierarchy();
        const Vec3 p = e.position();
        je["position"] = {p.x, p.y, p.z};
        if (e.parent()) je["parent"] = e.parent()->label();
        nlohmann::json comps = nlohmann::json::array();
        for (const auto& c : e.components()) {
            nlohmann::json jc;
            jc["type"] = c->type().name;
            jc["enabled"] = c->enabled();
            nlohmann::json fields = nlohmann::json::object();
            for (const auto& f : c->type().fields) fields[f.name] = f.dump(*c);
            if (c->type().custom_dump) c->type().custom_dump(*c, fields);
            jc["fields"] = std::move(fields);
            comps.push_back(std::move(jc));
        }
        je["components"] = std::move(comps);
        entities.push_back(std::move(je));
    });
    out["entities"] = std::move(entities);
    out["settings"] = engine.settings().snapshot();
    out["class_wide"] = ClassWideRegistry::instance().snapshot();
    return out;
}

// --- Running ----------------------------------------------------------------------------

ScriptRunner::ScriptRunner(Engine& engine, Script script) : engine_(engine), script_(std::move(script)) {
    engine_.set_frame_input([this] { apply_frame_start(); });
    engine_.set_pre_fixed_step([this](double dt) { move_entities(dt); });
}

bool ScriptRunner::is_end_step(const ScriptStep& s) const {
    return s.verb == "dump" || s.verb == "expect" || s.verb == "stop";
}

bool ScriptRunner::due(const ScriptStep& s) const {
    if (s.done) return false;
    if (s.frame) return *s.frame <= engine_.time().frame;
    return *s.time <= engine_.time().time + 1e-9;
}

Entity* ScriptRunner::entity_for(const ScriptStep& s, const char* key) {
    const std::string id = s.args[key].get<std::string>();
    World& w = engine_.world();
    if (auto it = w.scene_ids.find(id); it != w.scene_ids.end())
        if (Entity* e = w.resolve(it->second)) return e;
    if (Entity* e = w.find_by_name(id)) return e;
    fail(s, "no entity '" + id + "' in scene '" + engine_.scene_name() + "'");
    return nullptr;
}

void ScriptRunner::fail(const ScriptStep& s, const std::string& message) {
    std::string m = script_.file + ": " + s.path + ": frame " + std::to_string(engine_.time().frame) + ": " + message;
    failures_.push_back(m);
    if (engine_.trace().enabled()) engine_.trace().emit("script_failure", {{"step", s.path}, {"message", message}});
}

void ScriptRunner::apply_frame_start() {
    for (auto& s : script_.steps) {
        if (is_end_step(s) || !due(s)) continue;
        s.done = true;
        apply(s);
    }
    for (auto& s : live_) apply(s);
    live_.clear();
}

void ScriptRunner::queue_live(const nlohmann::json& step) {
    nlohmann::json j = step;
    j["frame"] = engine_.time().frame + 1;
    Script one = parse_script(nlohmann::json{{"steps", nlohmann::json::array({j})}}, "live input");
    ScriptStep s = std::move(one.steps.front());
    if (is_end_step(s)) {
        s.path = "/live";
        script_.steps.push_back(std::move(s));  // runs after the frame, as in a script
        return;
    }
    s.path = "/live";
    live_.push_back(std::move(s));
}

bool ScriptRunner::run_frame() {
    engine_.frame();
    apply_frame_end();
    return !stopped_ && failures_.empty();
}

void ScriptRunner::detach() {
    engine_.set_frame_input({});
    engine_.set_pre_fixed_step({});
}

void ScriptRunner::apply_frame_end() {
    for (auto& s : script_.steps) {
        if (!is_end_step(s) || !due(s)) continue;
        s.done = true;
        apply(s);
        if (stopped_) return;
    }
}

void ScriptRunner::move_entities(double dt) {
    for (const auto& m : movers_) {
        World& w = engine_.world();
        auto it = w.scene_ids.find(m.id);
        Entity* e = it != w.scene_ids.end() ? w.resolve(it->second) : w.find_by_name(m.id);
        if (e) e->set_position(e->position() + m.velocity * dt);
    }
}

void ScriptRunner::apply(ScriptStep& s) {
    const auto& a = s.args;
    const std::string& v = s.verb;
    Input& in = engine_.input();
    if (v == "hold") return in.set_button(a["button"].get<std::string>(), true);
    if (v == "release") return in.set_button(a["button"].get<std::string>(), false);
    if (v == "press") return in.press_key(a["key"].get<std::string>());
    if (v == "look") return in.set_look(a["x"].get<double>(), a["y"].get<double>());
    if (v == "axis") return in.set_axis(a["name"].get<std::string>(), a["value"].get<double>());
    if (v == "consent_close") return engine_.services().consent.close();
    if (v == "ad_ready") return engine_.services().ads.set_ready(a["placement"].get<std::string>(), a.value("ready", true));
    if (v == "ad_finish")
        return engine_.services().ads.finish(a["placement"].get<std::string>(),
                                             parse_show_result(a["result"].get<std::string>()).value_or(ShowResult::Failed));
    if (v == "time_scale") return engine_.set_time_scale(a["value"].get<double>());
    if (v == "load_scene") {
        if (a["scene"].is_string()) {
            if (engine_.game().scene_index(a["scene"].get<std::string>()) < 0)
                return fail(s, "unknown scene '" + a["scene"].get<std::string>() + "'");
            return engine_.load_scene(a["scene"].get<std::string>());
        }
        const int index = a["scene"].get<int>();
        if (index < 0 || index >= static_cast<int>(engine_.game().scenes.size()))
            return fail(s, "no scene has build index " + std::to_string(index));
        return engine_.load_scene(index);
    }
    if (v == "stop") {
        stopped_ = true;
        return;
    }
    if (v == "dump") {
        if (engine_.trace().enabled()) engine_.trace().emit("dump", {{"state", dump_state(engine_)}});
        return;
    }
    if (v == "move") {
        const std::string id = a["entity"].get<std::string>();
        if (!entity_for(s)) return;
        std::erase_if(movers_, [&](const Mover& m) { return m.id == id; });
        const Vec3 vel = to_vec3(a["velocity"]);
        if (vel != Vec3{0.0}) movers_.push_back({id, vel});
        return;
    }
    if (v == "expect") {
        if (a.contains("scene") && a["scene"] != engine_.scene_name())
            return fail(s, "expected scene " + a["scene"].dump() + ", found '" + engine_.scene_name() + "'");
        if (a.contains("time_scale") && a["time_scale"].get<double>() != engine_.time_scale())
            return fail(s, "expected time scale " + a["time_scale"].dump() + ", found " + std::to_string(engine_.time_scale()));
        if (a.contains("setting")) {
            const auto snap = engine_.settings().snapshot();
            const std::string key = a["setting"].get<std::string>();
            const nlohmann::json found = snap.contains(key) ? snap[key] : nlohmann::json(nullptr);
            const nlohmann::json want = a.contains("value") ? a["value"] : nlohmann::json(nullptr);
            if (found != want) return fail(s, "expected setting '" + key + "' = " + want.dump() + ", found " + found.dump());
            return;
        }
        if (a.contains("entity")) {
            const std::string id = a["entity"].get<std::string>();
            World& w = engine_.world();
            Entity* e = nullptr;
            if (auto it = w.scene_ids.find(id); it != w.scene_ids.end()) e = w.resolve(it->second);
            if (a.contains("exists")) {
                if (a["exists"].get<bool>() != (e != nullptr))
                    return fail(s, "expected entity '" + id + "' to " + (e ? "be gone" : "exist"));
                return;
            }
            if (!e) return fail(s, "no entity '" + id + "' in scene '" + engine_.scene_name() + "'");
            if (a.contains("active") && a["active"].get<bool>() != e->active_self())
                return fail(s, "expected entity '" + id + "' active_self " + a["active"].dump());
            if (a.contains("component")) {
                const ComponentType* t = ComponentRegistry::instance().find(a["component"].get<std::string>());
                Component* c = t ? e->get_component(*t) : nullptr;
                if (!c) return fail(s, "entity '" + id + "' has no " + a["component"].get<std::string>());
                if (a.contains("enabled") && a["enabled"].get<bool>() != c->enabled())
                    return fail(s, "expected " + t->name + " on '" + id + "' enabled " + a["enabled"].dump());
                if (a.contains("field")) {
                    const FieldInfo* f = t->field(a["field"].get<std::string>());
                    if (!f) return fail(s, t->name + " has no field " + a["field"].dump());
                    const nlohmann::json found = f->dump(*c);
                    if (found != a["value"])
                        return fail(s, "expected " + t->name + "." + f->name + " = " + a["value"].dump() + ", found " +
                                           found.dump());
                }
            }
        }
        return;
    }

    // Steps on an entity.
    Entity* e = entity_for(s);
    if (!e) return;
    if (v == "teleport") {
        e->set_position(to_vec3(a["position"]));
        if (a.contains("rotation")) e->set_euler_angles(to_vec3(a["rotation"]));
        return;
    }
    if (v == "activate") return e->set_active(true);
    if (v == "deactivate") return e->set_active(false);
    if (v == "destroy") return e->destroy();

    auto component = [&](const std::string& type_name) -> Component* {
        const ComponentType* t = ComponentRegistry::instance().find(type_name);
        if (!t) {
            fail(s, "unknown component '" + type_name + "'");
            return nullptr;
        }
        Component* c = e->get_component(*t);
        if (!c) fail(s, "entity '" + e->label() + "' has no " + type_name);
        return c;
    };
    auto call_op = [&](Component& c, const std::string& op_name, const nlohmann::json* arg) {
        const OpInfo* op = c.type().op(op_name);
        if (!op) return fail(s, c.type().name + " has no operation '" + op_name + "'");
        OpArg value;
        if (arg) {
            if (arg->is_boolean()) value = arg->get<bool>();
            else if (arg->is_number_integer()) value = arg->get<int>();
            else if (arg->is_number()) value = arg->get<double>();
            else if (arg->is_string()) value = arg->get<std::string>();
        } else if (op->arg != ArgKind::None) {
            return fail(s, "operation '" + op_name + "' needs \"arg\"");
        }
        op->call(c, value);
    };
    if (v == "click") {
        if (Component* c = component("Button")) call_op(*c, "Click", nullptr);
        return;
    }
    if (v == "slider") {
        if (Component* c = component("Slider")) call_op(*c, "SetValue", &a["value"]);
        return;
    }
    if (v == "call") {
        if (Component* c = component(a["component"].get<std::string>()))
            call_op(*c, a["op"].get<std::string>(), a.contains("arg") ? &a["arg"] : nullptr);
        return;
    }
    if (v == "set") {
        Component* c = component(a["component"].get<std::string>());
        if (!c) return;
        const FieldInfo* f = c->type().field(a["field"].get<std::string>());
        if (!f) return fail(s, c->type().name + " has no field " + a["field"].dump());
        Diagnostics diag;
        World& w = engine_.world();
        LoadContext ctx{diag, engine_.game(), w, script_.file, {}, &w.scene_ids, nullptr,
                        &engine_.game().scenes[static_cast<std::size_t>(engine_.scene_build_index())], c, f->name.c_str()};
        f->load(*c, a["value"], ctx);
        if (!diag.empty()) fail(s, diag.items().front().message);
        return;
    }
}

bool ScriptRunner::run(std::int64_t max_frames) {
    std::int64_t last_frame = 0;
    for (const auto& s : script_.steps)
        if (s.frame) last_frame = std::max(last_frame, *s.frame);
    while (engine_.time().frame < max_frames) {
        engine_.frame();
        apply_frame_end();
        if (stopped_ || !failures_.empty()) break;
        bool pending = false;
        for (const auto& s : script_.steps) pending = pending || !s.done;
        if (!pending && engine_.time().frame >= last_frame) break;
    }
    detach();
    return failures_.empty();
}

}  // namespace gs
