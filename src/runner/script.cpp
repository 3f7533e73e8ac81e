/*
 * Turns a JSON test script into checked steps and plays them against a running engine.
 * parse_script() tests every step against the table in verbs() and throws one LoadError with all
 * the faults, so the running half can read step arguments without testing their types again.
 * ScriptRunner then splits the steps in two: input and changes are applied from the engine's
 * frame-input callback, while dump, expect and stop run once the frame is over. Faults that only
 * show against the live world go through fail(), which records them and lets the current frame
 * finish. The file also seeds the settings store and writes the world's state as JSON.
 */
#include "runner/script.h"

#include "platform/media/audio.h"
#include "platform/core/class_wide.h"
#include "platform/engine/engine.h"
#include "platform/core/entity.h"
#include "platform/scene/loader.h"
#include "platform/core/registry.h"
#include "platform/services/services.h"
#include "platform/services/settings_store.h"
#include "platform/core/world.h"
#include "platform/fps/explosion.h"
#include "platform/fps/hit_location.h"
#include "platform/fps/input.h"
#include "platform/fps/npc_controller.h"
#include "platform/physics/bodies.h"
#include "platform/fps/player.h"
#include "platform/fps/weapons.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace gs {

namespace {

// What a step key holds. Every value is checked when the script is read, so
// that a run never starts with a step it cannot carry out.
enum class Value {
    String,     // a string
    Number,     // a finite number
    Bool,       // true or false
    Vec3,       // [x, y, z] of numbers
    Any,        // any JSON value (checked where it is used, like a field value)
    SceneRef,   // a scene name or a build index
    TimeScale,  // a number from 0 to kMaxTimeScale
    AdResult,   // "failed", "skipped" or "finished"
    OpArg,      // a boolean, number or string: checked against the operation it goes to
};

// Based on bool so that a row in verbs() reads as words rather than as a bare true or false.
enum Need : bool { kOptional = false, kRequired = true };

struct Key {
    const char* name;
    Value value;
    Need need;
};

// Holds references only, so it is valid just for the duration of the cross-check call that
// parse_script() makes.
struct StepCheck {
    const std::string& file;
    const std::string& path;
    const nlohmann::json& step;
    Diagnostics& diag;
    void error(const std::string& key, const std::string& message) const {
        // An empty key puts the error on the step itself, as in /steps/3; with a key it lands on
        // that value, as in /steps/3/field.
        diag.error(file, key.empty() ? path : path + "/" + key, message);
    }
    [[nodiscard]] bool has(const char* key) const { return step.contains(key); }
};

// A step's own rules beyond the types of its keys (keys that go together).
using CrossCheck = void (*)(const StepCheck&);

// One row per step: its name, its keys and, where needed, the rules that tie
// its keys together. A new step is one row here and one branch in apply().
struct VerbForm {
    const char* verb;
    std::vector<Key> keys;
    CrossCheck cross = nullptr;
};

// Looks only at which keys are present, since their kinds have been checked by then. It does not
// stop at the first fault, so one step can report several. Whether the component and field exist
// is left to the moment the step runs.
void check_expect(const StepCheck& c) {
    if (!c.has("entity") && !c.has("setting") && !c.has("scene") && !c.has("time_scale"))
        c.error("", "step 'expect' needs \"entity\", \"setting\", \"scene\" or \"time_scale\"");
    for (const char* k : {"active", "exists", "component"})
        if (c.has(k) && !c.has("entity")) c.error(k, std::string("\"") + k + "\" needs \"entity\"");
    for (const char* k : {"enabled", "field"})
        if (c.has(k) && !c.has("component")) c.error(k, std::string("\"") + k + "\" needs \"component\"");
    if (c.has("field") && !c.has("value")) c.error("field", "\"field\" needs \"value\"");
    if (c.has("value") && !c.has("field") && !c.has("setting"))
        c.error("value", "\"value\" goes with \"field\" or \"setting\"");
    if (c.has("setting") && c.has("entity")) c.error("setting", "an expectation is on a setting or an entity, not both");
    if (c.has("exists") && (c.has("active") || c.has("component")))
        c.error("exists", "\"exists\" stands alone: it is not combined with \"active\" or \"component\"");
}

// A component type the registry knows; null after an error.
const ComponentType* check_component(const StepCheck& c) {
    // Returns null without a message here. For "set" and "call" the key is required, and
    // parse_script() skips the cross-check when a key is absent or of the wrong kind, so such a
    // step already has its error.
    if (!c.has("component") || !c.step["component"].is_string()) return nullptr;
    const auto name = c.step["component"].get<std::string>();
    const ComponentType* t = ComponentRegistry::instance().find(name);
    if (!t) c.error("component", "unknown component '" + name + "'");
    return t;
}

// Checks that the field exists but not that the value suits it; the field's own loader does that
// when the step runs, because it needs the live world.
void check_set(const StepCheck& c) {
    const ComponentType* t = check_component(c);
    if (t && c.step["field"].is_string() && !t->field(c.step["field"].get<std::string>()))
        c.error("field", t->name + " has no field " + c.step["field"].dump());
}

// The fixed argument of an operation, by the operation's argument kind (a
// scene name is checked against the game's list when the step runs).
void check_op_arg(const StepCheck& c, const OpInfo& op, const nlohmann::json* arg, const char* key) {
    // A missing argument is an error only for an operation that takes one. The message goes on the
    // step, as there is no key to point at.
    if (!arg) {
        if (op.arg != ArgKind::None) c.error("", "operation '" + op.name + "' needs \"" + key + "\" (" +
                                                     std::string(arg_kind_name(op.arg)) + ")");
        return;
    }
    bool ok = false;
    switch (op.arg) {
        case ArgKind::None: c.error(key, "operation '" + op.name + "' takes no argument"); return;
        case ArgKind::Bool: ok = arg->is_boolean(); break;
        case ArgKind::Int:
            // Range is tested before kind so that an integer too large for an int gets its own
            // message. A number written as 3.0 is not an integer in JSON terms and falls through
            // to the message about kinds, while a Float operation accepts both 3 and 3.0.
            if (arg->is_number_integer() && !detail::fits_int(*arg)) {
                c.error(key, "integer " + arg->dump() + " is out of range for operation '" + op.name + "'");
                return;
            }
            ok = arg->is_number_integer();
            break;
        case ArgKind::Float: ok = arg->is_number(); break;
        case ArgKind::String:
        case ArgKind::SceneName: ok = arg->is_string(); break;
    }
    if (!ok)
        c.error(key, "operation '" + op.name + "' takes " + std::string(arg_kind_name(op.arg)) + ", found " +
                         std::string(detail::json_type_name(*arg)));
}

void check_call(const StepCheck& c) {
    const ComponentType* t = check_component(c);
    if (!t || !c.step["op"].is_string()) return;
    const OpInfo* op = t->op(c.step["op"].get<std::string>());
    // The operation has to be known first, because its argument kind decides what "arg" may hold.
    if (!op) {
        c.error("op", t->name + " has no operation " + c.step["op"].dump());
        return;
    }
    check_op_arg(c, *op, c.has("arg") ? &c.step["arg"] : nullptr, "arg");
}

// The table is built on the first call and then never changes, so find_verb() can hand out
// pointers into it. Its row order is also the order in which error messages list the verbs.
// Defaults of optional keys are not kept here but where the step is applied.
const std::vector<VerbForm>& verbs() {
    static const std::vector<VerbForm> v = {
        {"hold", {{"button", Value::String, kRequired}}},
        {"release", {{"button", Value::String, kRequired}}},
        {"press", {{"key", Value::String, kRequired}}},
        {"look", {{"x", Value::Number, kRequired}, {"y", Value::Number, kRequired}}},
        {"axis", {{"name", Value::String, kRequired}, {"value", Value::Number, kRequired}}},
        {"move", {{"entity", Value::String, kRequired}, {"velocity", Value::Vec3, kRequired}}},
        {"teleport",
         {{"entity", Value::String, kRequired}, {"position", Value::Vec3, kRequired}, {"rotation", Value::Vec3, kOptional}}},
        {"activate", {{"entity", Value::String, kRequired}}},
        {"deactivate", {{"entity", Value::String, kRequired}}},
        {"destroy", {{"entity", Value::String, kRequired}}},
        {"set",
         {{"entity", Value::String, kRequired},
          {"component", Value::String, kRequired},
          {"field", Value::String, kRequired},
          {"value", Value::Any, kRequired}},
         check_set},
        {"click", {{"entity", Value::String, kRequired}}},
        {"hover", {{"entity", Value::String, kRequired}}},
        {"slider", {{"entity", Value::String, kRequired}, {"value", Value::Number, kRequired}}},
        {"consent_close", {}},
        {"ad_ready", {{"placement", Value::String, kRequired}, {"ready", Value::Bool, kOptional}}},
        {"ad_finish", {{"placement", Value::String, kRequired}, {"result", Value::AdResult, kRequired}}},
        {"load_scene", {{"scene", Value::SceneRef, kRequired}}},
        {"call",
         {{"entity", Value::String, kRequired},
          {"component", Value::String, kRequired},
          {"op", Value::String, kRequired},
          {"arg", Value::OpArg, kOptional}},
         check_call},
        {"time_scale", {{"value", Value::TimeScale, kRequired}}},
        {"walk", {{"x", Value::Number, kRequired}, {"y", Value::Number, kRequired}}},
        {"fire", {}},
        {"switch_weapon", {{"slot", Value::Number, kOptional}, {"by", Value::Number, kOptional}}},
        {"reload", {}},
        {"jump", {}},
        {"use", {{"entity", Value::String, kOptional}}},
        {"damage_player", {{"amount", Value::Number, kRequired}}},
        {"kill_player", {}},
        {"restart_map", {}},
        {"hit_npc",
         {{"entity", Value::String, kRequired},
          {"damage", Value::Number, kRequired},
          {"direction", Value::Vec3, kOptional},
          {"attacker_position", Value::Vec3, kOptional},
          {"attacker", Value::String, kOptional},
          {"player", Value::Bool, kOptional},
          {"explosion", Value::Bool, kOptional},
          {"body", Value::String, kOptional},
          {"force", Value::Number, kOptional}}},
        {"explosion",
         {{"position", Value::Vec3, kRequired},
          {"damage", Value::Number, kRequired},
          {"radius", Value::Number, kOptional},
          {"player", Value::Bool, kOptional},
          {"attacker", Value::String, kOptional}}},
        {"dump", {}},
        {"expect",
         {{"entity", Value::String, kOptional},
          {"active", Value::Bool, kOptional},
          {"exists", Value::Bool, kOptional},
          {"component", Value::String, kOptional},
          {"enabled", Value::Bool, kOptional},
          {"field", Value::String, kOptional},
          {"value", Value::Any, kOptional},
          {"setting", Value::String, kOptional},
          {"scene", Value::String, kOptional},
          {"time_scale", Value::Number, kOptional}},
         check_expect},
        {"stop", {}},
    };
    return v;
}

// Null means an unknown verb; otherwise the pointer stays valid, since it refers to the static
// table.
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

// Requires a value that is_vec3() accepts; the indexes and conversions are not checked again.
Vec3 to_vec3(const nlohmann::json& j) { return {j[0].get<double>(), j[1].get<double>(), j[2].get<double>()}; }

std::optional<std::int64_t> frame_number(const nlohmann::json& j) {
    // Parsed JSON keeps non-negative integers as unsigned, while a number assigned from a signed
    // C++ integer stays signed, so both forms are handled. The unsigned one is compared as
    // unsigned, because a value above the signed 64-bit range would turn negative if it were
    // converted first. A float such as 2.0 is not accepted as a frame.
    if (j.is_number_unsigned())
        return j.get<std::uint64_t>() >= 1 && j.get<std::uint64_t>() <= static_cast<std::uint64_t>(kMaxFrames)
                   ? std::optional<std::int64_t>(j.get<std::int64_t>())
                   : std::nullopt;
    if (j.is_number_integer() && j.get<std::int64_t>() >= 1 && j.get<std::int64_t>() <= kMaxFrames)
        return j.get<std::int64_t>();
    return std::nullopt;
}

// The message for a value of the wrong kind, or "" when it fits.
std::string check_value(const nlohmann::json& j, Value kind) {
    switch (kind) {
        case Value::String: return j.is_string() ? "" : "expected a string";
        case Value::Number: return j.is_number() ? "" : "expected a number";
        case Value::Bool: return j.is_boolean() ? "" : "expected true or false";
        case Value::Vec3: return is_vec3(j) ? "" : "expected [x, y, z] (numbers)";
        case Value::Any: return "";
        case Value::SceneRef:
            if (j.is_string()) return "";
            // The order of these tests picks the message: -1 is told that an index is 0 or more, 3
            // passes, 5000000000 does not fit an int and so names no scene, and 1.5 gets the
            // general message. Whether the game has a scene 3 is checked when the step runs.
            if (j.is_number_integer() && !j.is_number_unsigned() && j.get<std::int64_t>() < 0) return "a build index is 0 or more";
            if (j.is_number_integer() && detail::fits_int(j)) return "";
            if (j.is_number_integer()) return "no scene has build index " + j.dump();
            return "expected a scene name or a build index";
        case Value::TimeScale:
            if (!j.is_number()) return "expected a number";
            // Written as a negated range so that a NaN, which fails both comparisons, is rejected
            // too. Both ends of the range are allowed.
            if (!(j.get<double>() >= 0.0 && j.get<double>() <= kMaxTimeScale))
                return "the time scale is 0 to " + std::to_string(static_cast<int>(kMaxTimeScale)) + ", found " + j.dump();
            return "";
        case Value::AdResult:
            return j.is_string() && (j == "failed" || j == "skipped" || j == "finished")
                       ? ""
                       : "expected \"failed\", \"skipped\" or \"finished\"";
        case Value::OpArg:
            return j.is_boolean() || j.is_number() || j.is_string() ? "" : "expected a boolean, a number or a string";
    }
    return "";
}

}  // namespace

std::vector<std::string> script_vocabulary() {
    // The keys that parse_script() handles itself are not in the verb table, so they are listed by
    // hand. A new key of that sort has to be added here as well.
    std::vector<std::string> words = {"steps", "comment", "frame", "time", "do"};
    for (const auto& v : verbs()) {
        words.emplace_back(v.verb);
        for (const auto& k : v.keys) words.emplace_back(k.name);
    }
    // Sorting comes first because unique() removes only neighbours, and words such as "entity" and
    // "value" come from many rows.
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
    return words;
}

// Collects faults over the whole script and throws them together at the end; only a document
// without a steps array ends the work at once. A script that is returned therefore has steps with
// a known verb, all required keys, values of the right kind and exactly one of frame and time.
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
        if (s.contains("frame")) {
            if (const auto f = frame_number(s["frame"])) step.frame = *f;
            else diag.error(file, path + "/frame", "expected a frame number (1 to " + std::to_string(kMaxFrames) + ")");
        }
        if (s.contains("time")) {
            if (!s["time"].is_number() || !std::isfinite(s["time"].get<double>()) || s["time"].get<double>() < 0)
                diag.error(file, path + "/time", "expected a game time in seconds (0 or more)");
            else step.time = s["time"].get<double>();
        }
        // This test uses the parsed values and the next one the raw keys. A step with a bad frame
        // thus gets the message about that frame alone, and is not also told that it lacks a frame
        // or time.
        if (step.frame && step.time) diag.error(file, path, "a step has \"frame\" or \"time\", not both");
        if (!s.contains("frame") && !s.contains("time")) diag.error(file, path, "a step needs \"frame\" or \"time\"");
        if (!s.contains("do") || !s["do"].is_string()) {
            diag.error(file, path + "/do", "a step needs \"do\": one of " + verb_list());
            // The step is left out of the script, but the recorded error makes the final test
            // throw, so a shortened script is never returned.
            continue;
        }
        step.verb = s["do"].get<std::string>();
        const VerbForm* form = find_verb(step.verb);
        if (!form) {
            diag.error(file, path + "/do", "unknown step '" + step.verb + "' (one of " + verb_list() + ")");
            continue;
        }
        // Taken after the timing checks, so a wrong frame does not keep the cross-check from
        // running. Only an error in the step's own keys does that.
        const std::size_t errors_before = diag.size();
        for (const Key& k : form->keys)
            if (k.need == kRequired && !s.contains(k.name))
                diag.error(file, path, "step '" + step.verb + "' needs \"" + k.name + "\"");
        for (auto it = s.begin(); it != s.end(); ++it) {
            const auto& name = it.key();
            // These keys are allowed on every step and are not in the verb table; any other key
            // must be in the row of the verb, which catches misspelled names.
            if (name == "frame" || name == "time" || name == "do" || name == "comment") continue;
            const Key* key = nullptr;
            for (const Key& k : form->keys)
                if (name == k.name) key = &k;
            if (!key) {
                diag.error(file, path + "/" + name, "step '" + step.verb + "' has no \"" + name + "\"");
                continue;
            }
            if (auto message = check_value(it.value(), key->value); !message.empty())
                diag.error(file, path + "/" + name, message);
        }
        // Keys that go together are looked at once every key has its kind.
        if (form->cross && diag.size() == errors_before) form->cross(StepCheck{file, path, s, diag});
        // Keeps the whole step object, including "do" and the timing keys; apply() picks out what
        // it needs by name.
        step.args = s;
        script.steps.push_back(std::move(step));
    }
    if (!diag.empty()) throw LoadError(std::move(diag));
    return script;
}

// The path is also used as the file name in every message about the script. Both an unreadable
// file and a faulty script end in a LoadError.
Script load_script(const std::filesystem::path& path) {
    Diagnostics diag;
    nlohmann::json doc;
    if (!read_json_file(path, path.string(), diag, doc)) throw LoadError(std::move(diag));
    return parse_script(doc, path.string());
}

// Accepts strings, integers and floats that a float can hold; true, null, arrays and a number such
// as 1e300 are reported. The seed is returned only if every entry passed, so a caller never gets
// half of a file.
SettingsSeed load_settings_seed(const std::filesystem::path& path) {
    Diagnostics diag;
    nlohmann::json doc;
    const std::string file = path.string();
    if (!read_json_file(path, file, diag, doc)) throw LoadError(std::move(diag));
    if (!doc.is_object()) {
        diag.error(file, "", "a settings file holds an object {\"key\": value, ...}");
        throw LoadError(std::move(diag));
    }
    SettingsSeed seed;
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        const auto& v = it.value();
        // An integer outside 32 bits is stored as a float, like any other number
        // (every 64-bit integer lies within a float's range).
        const bool ok = v.is_string() || v.is_number_integer() ||
                        (v.is_number_float() && std::fabs(v.get<double>()) <= std::numeric_limits<float>::max());
        if (!ok) diag.error(file, "/" + it.key(), "expected a number within a float's range or a string, found " + v.dump());
        else seed.emplace_back(it.key(), v);
    }
    if (!diag.empty()) throw LoadError(std::move(diag));
    return seed;
}

void apply_settings_seed(SettingsStore& store, const SettingsSeed& seed) {
    // The store is emptied first, so a run starts from the seed alone and an empty seed leaves no
    // settings behind.
    store.delete_all();
    for (const auto& [key, v] : seed) {
        if (v.is_string()) store.set_string(key, v.get<std::string>());
        else if (v.is_number_integer() && detail::fits_int(v)) store.set_int(key, v.get<std::int32_t>());
        else store.set_float(key, static_cast<float>(v.get<double>()));
    }
}

// --- Dump ----------------------------------------------------------------------------

nlohmann::json dump_state(Engine& engine) {
    // Describes the world in one pass over the entities, then makes a second pass for the NPCs,
    // and adds the settings and class-wide values that belong to no entity. Scripts that compare
    // dumps depend on these key names.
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
        // World rotation: Euler degrees as scene files write them, and the quaternion.
        const Quat q = e.rotation();
        const Vec3 r = quat_to_euler(q);
        je["rotation"] = {r.x, r.y, r.z};
        je["quaternion"] = {{"x", q.x}, {"y", q.y}, {"z", q.z}, {"w", q.w}};
        // An entity at the top of the hierarchy has no "parent" key at all, rather than a null
        // one.
        if (e.parent()) je["parent"] = e.parent()->label();
        nlohmann::json comps = nlohmann::json::array();
        for (const auto& c : e.components()) {
            nlohmann::json jc;
            jc["type"] = c->type().name;
            jc["enabled"] = c->enabled();
            nlohmann::json fields = nlohmann::json::object();
            for (const auto& f : c->type().fields) fields[f.name] = f.dump(*c);
            // Runs after the ordinary fields and gets the same object, so a type can add to what
            // its field list wrote.
            if (c->type().custom_dump) c->type().custom_dump(*c, fields);
            jc["fields"] = std::move(fields);
            comps.push_back(std::move(jc));
        }
        je["components"] = std::move(comps);
        entities.push_back(std::move(je));
    });
    out["entities"] = std::move(entities);
    // Each NPC at a glance: its brain's state, and the hit points and ragdoll
    // flag of the damage behaviour beside it.
    nlohmann::json npcs = nlohmann::json::array();
    engine.world().for_each_entity([&](Entity& e) {
        const auto* npc = e.get_component<NpcController>();
        if (!npc) return;
        nlohmann::json jn = {{"entity", e.label()}, {"state", npc->mode_name()}};
        for (const auto& c : e.components()) {
            // The damage behaviour is recognised by having both fields, not by its type. The first
            // component that has them supplies the values; if there is none, the NPC is still
            // listed, with only its entity and state.
            const FieldInfo* hp = c->type().field("hitPoints");
            const FieldInfo* ragdoll = c->type().field("ragdollActive");
            if (!hp || !ragdoll) continue;
            jn["hitPoints"] = hp->dump(*c);
            jn["ragdoll"] = ragdoll->dump(*c);
            break;
        }
        npcs.push_back(std::move(jn));
    });
    out["npcs"] = std::move(npcs);
    out["settings"] = engine.settings().snapshot();
    out["class_wide"] = ClassWideRegistry::instance().snapshot();
    return out;
}

// --- Running ----------------------------------------------------------------------------

ScriptRunner::ScriptRunner(Engine& engine, Script script) : engine_(engine), script_(std::move(script)) {
    // The pending lists hold indexes, not pointers, because queue_live() may append to the steps
    // and move them in memory. They are filled in script order, so steps that fall due together
    // run in the order in which they were written.
    for (std::size_t i = 0; i < script_.steps.size(); ++i) {
        if (script_.steps[i].done) continue;
        (is_end_step(script_.steps[i]) ? end_pending_ : start_pending_).push_back(i);
    }
    // Both callbacks capture this, so the engine must not call them once the runner is gone or has
    // been moved; detach() takes them out again.
    engine_.set_frame_input([this] { apply_frame_start(); });
    engine_.set_pre_fixed_step([this](double dt) { move_entities(dt); });
}

// These steps look at the result of a frame or end the run, so they wait until the frame is over.
// Every other verb acts before it, as input does. A new verb counts as a start step unless it is
// added here.
bool ScriptRunner::is_end_step(const ScriptStep& s) {
    return s.verb == "dump" || s.verb == "expect" || s.verb == "stop";
}

bool ScriptRunner::due(const ScriptStep& s) const {
    if (s.done) return false;
    // Compared with <= rather than ==, so a step whose frame has already passed still runs at the
    // next chance instead of waiting for ever.
    if (s.frame) return *s.frame <= engine_.time().frame;
    // The small tolerance absorbs rounding in a time that is summed up frame by frame: ten steps
    // of 0.1 add up to 0.9999999999999999, and a step at time 1 should still run then. It relies
    // on parse_script() having set either frame or time.
    return *s.time <= engine_.time().time + 1e-9;
}

Entity* ScriptRunner::entity_for(const ScriptStep& s, const char* key) {
    const std::string id = s.args[key].get<std::string>();
    World& w = engine_.world();
    // A scene id wins over an entity name. An id whose entity no longer resolves falls through to
    // the search by name. When neither finds anything the failure is recorded here, so callers
    // just return on null.
    if (auto it = w.scene_ids.find(id); it != w.scene_ids.end())
        if (Entity* e = w.resolve(it->second)) return e;
    if (Entity* e = w.find_by_name(id)) return e;
    fail(s, "no entity '" + id + "' in scene '" + engine_.scene_name() + "'");
    return nullptr;
}

// Records the failure and returns; it does not stop the step loop. run() and run_frame() look at
// failures_ after the frame, so several failures of one frame are all kept. The trace event
// carries the bare message, without the file and frame.
void ScriptRunner::fail(const ScriptStep& s, const std::string& message) {
    std::string m = script_.file + ": " + s.path + ": frame " + std::to_string(engine_.time().frame) + ": " + message;
    failures_.push_back(m);
    if (engine_.trace().enabled()) engine_.trace().emit("script_failure", {{"step", s.path}, {"message", message}});
}

void ScriptRunner::apply_due(std::vector<std::size_t>& pending, bool halt_on_stop) {
    // Removes the steps that ran by moving the others forward in the same vector. With {4, 7, 9}
    // and only step 7 due, 4 is written to slot 0 and 9 to slot 1, and the list is cut to two. The
    // write position never passes the read position, so no unread index is lost.
    std::size_t kept = 0;
    std::size_t i = 0;
    while (i < pending.size()) {
        const std::size_t index = pending[i++];
        ScriptStep& s = script_.steps[index];
        if (!due(s)) {
            pending[kept++] = index;
            continue;
        }
        s.done = true;
        apply(s);
        // After a stop, the steps behind it are not run even if they are due; the loop below
        // carries them over so that the list stays complete.
        if (halt_on_stop && stopped_) break;
    }
    while (i < pending.size()) pending[kept++] = pending[i++];
    pending.resize(kept);
}

void ScriptRunner::apply_frame_start() {
    // Scripted steps go first, so live input for the same frame is applied on top of them. Live
    // steps run without a test of due(), since they are meant for the next frame that starts.
    apply_due(start_pending_, false);
    for (auto& s : live_) apply(s);
    live_.clear();
}

void ScriptRunner::queue_live(const nlohmann::json& step) {
    nlohmann::json j = step;
    // Overwrites any frame the caller gave. A step that has "time" as well is then rejected by
    // parse_script(), which throws before either queue has been touched.
    j["frame"] = engine_.time().frame + 1;
    Script one = parse_script(nlohmann::json{{"steps", nlohmann::json::array({j})}}, "live input");
    ScriptStep s = std::move(one.steps.front());
    if (is_end_step(s)) {
        s.path = "/live";
        // The index is taken before the push below, so it is the position the new step will have.
        end_pending_.push_back(script_.steps.size());
        script_.steps.push_back(std::move(s));  // runs after the frame, as in a script
        return;
    }
    s.path = "/live";
    live_.push_back(std::move(s));
}

// Advances by a single frame for a caller that keeps its own loop. False means a stop or any
// failure so far. Unlike run(), it looks neither at pending steps nor at a request to quit, and it
// leaves the callbacks in place.
bool ScriptRunner::run_frame() {
    engine_.frame();
    apply_frame_end();
    check_growth();
    return !stopped_ && failures_.empty();
}

void ScriptRunner::check_growth() {
    // Called after the end-of-frame steps, so the dumps and expectations of that frame have
    // already run. If the script has stopped by then, the growth is not counted as a failure.
    // Setting stopped_ below also keeps the message from being added twice.
    if (!engine_.overgrown() || stopped_) return;
    std::string message = "the scene grew to ";
    message += std::to_string(Engine::kMaxLiveEntities);
    message += " live entities, the most it may hold: the run stops at frame ";
    message += std::to_string(engine_.time().frame);
    failures_.push_back(std::move(message));
    stopped_ = true;
}

// Empty functions replace the callbacks. From then on, engine frames apply no start steps or live
// input and the movers stand still.
void ScriptRunner::detach() {
    engine_.set_frame_input({});
    engine_.set_pre_fixed_step({});
}

void ScriptRunner::apply_frame_end() { apply_due(end_pending_, true); }

void ScriptRunner::move_entities(double dt) {
    for (const auto& m : movers_) {
        // The entity is looked up anew at each fixed step, since it may have been destroyed or the
        // scene may have changed since the last one. A mover without an entity is passed over
        // without a failure and stays in the list. A velocity of 2 along x with a dt of 0.02
        // shifts the entity by 0.04.
        World& w = engine_.world();
        auto it = w.scene_ids.find(m.id);
        Entity* e = it != w.scene_ids.end() ? w.resolve(it->second) : w.find_by_name(m.id);
        if (e) e->set_position(e->position() + m.velocity * dt);
    }
}

// Carries out one step, whatever its timing; the caller has decided that it is due. Steps that
// need no entity are handled first and return, and the rest share the entity lookup further down.
// The arguments are read without checks because parse_script() has tested them.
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
    // Without "ready" the placement becomes ready; the key is only needed to say false.
    if (v == "ad_ready") return engine_.services().ads.set_ready(a["placement"].get<std::string>(), a.value("ready", true));
    if (v == "ad_finish")
        return engine_.services().ads.finish(a["placement"].get<std::string>(),
                                             parse_show_result(a["result"].get<std::string>()).value_or(ShowResult::Failed));
    if (v == "time_scale") return engine_.set_time_scale(a["value"].get<double>());
    if (v == "load_scene") {
        if (a["scene"].is_string()) {
            // Scene names and indexes are tested here because the parser does not know the game.
            // An unknown one is a failure of the script and the current scene stays loaded.
            if (engine_.game().scene_index(a["scene"].get<std::string>()) < 0)
                return fail(s, "unknown scene '" + a["scene"].get<std::string>() + "'");
            return engine_.load_scene(a["scene"].get<std::string>());
        }
        const int index = a["scene"].get<int>();
        if (index < 0 || index >= static_cast<int>(engine_.game().scenes.size()))
            return fail(s, "no scene has build index " + std::to_string(index));
        return engine_.load_scene(index);
    }
    if (v == "walk" || v == "fire" || v == "use" || v == "damage_player" || v == "kill_player" || v == "restart_map" ||
        v == "switch_weapon" || v == "reload" || v == "jump")
        return apply_framework_step(s);
    if (v == "hit_npc" || v == "explosion") return apply_npc_step(s);
    if (v == "stop") {
        // Only sets the flag. apply_due() then skips the rest of the frame's end steps, and the
        // run loop ends after the frame.
        stopped_ = true;
        return;
    }
    if (v == "dump") {
        // The state is built only when a trace takes it, as it means walking every entity and all
        // its fields.
        if (engine_.trace().enabled()) engine_.trace().emit("dump", {{"state", dump_state(engine_)}});
        return;
    }
    if (v == "move") {
        const std::string id = a["entity"].get<std::string>();
        // Looked up only to report a wrong name at once, since move_entities() would ignore it
        // silently.
        if (!entity_for(s)) return;
        // An entity id has at most one mover, so a new velocity replaces the old one. A velocity
        // of zero adds none, which is how a script stops a movement.
        std::erase_if(movers_, [&](const Mover& m) { return m.id == id; });
        const Vec3 vel = to_vec3(a["velocity"]);
        if (vel != Vec3{0.0}) movers_.push_back({id, vel});
        return;
    }
    if (v == "expect") {
        // Scene and time scale are tested first and do not end the step, so they can be combined
        // with a setting or an entity. The first mismatch does end it, and one step records at
        // most one failure.
        if (a.contains("scene") && a["scene"] != engine_.scene_name())
            return fail(s, "expected scene " + a["scene"].dump() + ", found '" + engine_.scene_name() + "'");
        if (a.contains("time_scale") && a["time_scale"].get<double>() != engine_.time_scale())
            return fail(s, "expected time scale " + a["time_scale"].dump() + ", found " + std::to_string(engine_.time_scale()));
        if (a.contains("setting")) {
            const auto snap = engine_.settings().snapshot();
            const std::string key = a["setting"].get<std::string>();
            // A setting that is not stored counts as null, and so does a missing "value". An
            // expectation that names only the setting therefore passes when the setting is absent.
            // Numbers compare by value, so 3 matches a stored 3.0.
            const nlohmann::json found = snap.contains(key) ? snap[key] : nlohmann::json(nullptr);
            const nlohmann::json want = a.contains("value") ? a["value"] : nlohmann::json(nullptr);
            if (found != want) return fail(s, "expected setting '" + key + "' = " + want.dump() + ", found " + found.dump());
            return;
        }
        if (a.contains("entity")) {
            const std::string id = a["entity"].get<std::string>();
            World& w = engine_.world();
            Entity* e = nullptr;
            // Looks up the scene id alone, without the search by name that entity_for() makes, and
            // records no failure yet: an id that leads to no entity is just what "exists": false
            // asks for.
            if (auto it = w.scene_ids.find(id); it != w.scene_ids.end()) e = w.resolve(it->second);
            if (a.contains("exists")) {
                if (a["exists"].get<bool>() != (e != nullptr))
                    return fail(s, "expected entity '" + id + "' to " + (e ? "be gone" : "exist"));
                return;
            }
            if (!e) return fail(s, "no entity '" + id + "' in scene '" + engine_.scene_name() + "'");
            // Tests the entity's own flag. An entity under an inactive parent can still pass with
            // "active": true.
            if (a.contains("active") && a["active"].get<bool>() != e->active_self())
                return fail(s, "expected entity '" + id + "' active_self " + a["active"].dump());
            if (a.contains("component")) {
                const ComponentType* t = ComponentRegistry::instance().find(a["component"].get<std::string>());
                // An unknown component type and a type that the entity lacks give the same
                // failure, because check_expect() does not look the name up in the registry.
                Component* c = t ? e->get_component(*t) : nullptr;
                if (!c) return fail(s, "entity '" + id + "' has no " + a["component"].get<std::string>());
                if (a.contains("enabled") && a["enabled"].get<bool>() != c->enabled())
                    return fail(s, "expected " + t->name + " on '" + id + "' enabled " + a["enabled"].dump());
                if (a.contains("field")) {
                    const FieldInfo* f = t->field(a["field"].get<std::string>());
                    if (!f) return fail(s, t->name + " has no field " + a["field"].dump());
                    const nlohmann::json found = f->dump(*c);
                    // The value must equal the field's dump exactly, with no tolerance for floats,
                    // so a script should hold the number as the dump writes it.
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
        // Without "rotation" the entity keeps the one it has.
        if (a.contains("rotation")) e->set_euler_angles(to_vec3(a["rotation"]));
        return;
    }
    if (v == "activate") return e->set_active(true);
    if (v == "deactivate") return e->set_active(false);
    if (v == "destroy") return e->destroy();

    // Finds a component of the step's entity by type name and records the failure itself, so its
    // callers only test for null.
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
    // The single way to an operation for click, hover, slider and call, so all four get the same
    // checks. For the first three the parser has not looked at the component or the operation,
    // which is why both are tested here.
    auto call_op = [&](Component& c, const std::string& op_name, const nlohmann::json* arg) {
        const OpInfo* op = c.type().op(op_name);
        if (!op) return fail(s, c.type().name + " has no operation '" + op_name + "'");
        OpArg value;
        if (arg) {
            // The argument is checked as an event call's is in a scene file.
            Diagnostics diag;
            World& w = engine_.world();
            // The context refers to the local diag, and the loader writes its complaints there.
            // Only the first one is passed on to fail().
            LoadContext ctx{diag, engine_.game(), w, script_.file, {}, &w.scene_ids, nullptr, nullptr, &c, nullptr};
            if (!detail::load_op_arg(*arg, op->arg, ctx, value)) return fail(s, diag.items().front().message);
        } else if (op->arg != ArgKind::None) {
            return fail(s, "operation '" + op_name + "' needs \"arg\"");
        }
        op->call(c, value);
    };
    if (v == "click") {
        if (Component* c = component("Button")) call_op(*c, "Click", nullptr);
        return;
    }
    if (v == "hover") {
        if (Component* c = component("Button")) call_op(*c, "PointerEnter", nullptr);
        return;
    }
    if (v == "slider") {
        // The number goes in as JSON, so it passes the same argument check as a "call" step.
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
        // Loads the value as a scene file's field is loaded, so a script takes the same notation.
        // The context names the component and field. The type's own check follows only if loading
        // gave no error, so one bad value is not reported twice.
        f->load(*c, a["value"], ctx);
        if (diag.empty() && c->type().check) c->type().check(*c, ctx);
        if (!diag.empty()) fail(s, diag.items().front().message);
        return;
    }
}

PlayerController* ScriptRunner::player_for(const ScriptStep& s) {
    // The entity must be active, carry the tag and have the controller. Null means that the
    // failure has been recorded.
    Entity* e = engine_.world().find_active_with_tag("Player");
    PlayerController* p = e ? e->get_component<PlayerController>() : nullptr;
    if (!p)
        fail(s, "step '" + s.verb + "' needs a player: no active entity tagged \"Player\" with a PlayerController in scene '" +
                    engine_.scene_name() + "'");
    return p;
}

void ScriptRunner::apply_framework_step(const ScriptStep& s) {
    const auto& a = s.args;
    const std::string& v = s.verb;
    // Every verb handled here needs a player, even walk, which then only sets input axes. Without
    // one the step ends here with a single failure.
    PlayerController* p = player_for(s);
    if (!p) return;
    if (v == "walk") {
        engine_.input().set_axis(PlayerInput::kMoveX, a["x"].get<double>());
        engine_.input().set_axis(PlayerInput::kMoveY, a["y"].get<double>());
        return;
    }
    if (v == "fire" || v == "switch_weapon" || v == "reload") {
        auto* w = p->get_component<PlayerWeapons>();
        if (!w) return fail(s, "the player '" + p->entity().label() + "' has no PlayerWeapons");
        if (v == "reload") return w->Reload();
        if (v == "fire") return w->request_fire();
        // The two sides are equal when both keys are present or both are missing, and each of
        // these is an error. The parser lists both as optional, so the choice is enforced here.
        if (a.contains("slot") == a.contains("by")) return fail(s, "switch_weapon takes either slot or by");
        if (a.contains("by")) {
            const double by = a["by"].get<double>();
            if (by != 1.0 && by != -1.0) return fail(s, "by must be 1 (the next weapon) or -1 (the previous one)");
            return by > 0 ? w->NextWeapon() : w->PreviousWeapon();
        }
        const double slot = a["slot"].get<double>();
        const auto carried = w->carried();
        // Slots count from 1. With three weapons, 1 to 3 are valid, also when written as 2.0,
        // while 0, 4 and 2.5 fail; with none carried, every slot fails. The cast below comes after
        // this test, so it only sees a small whole number.
        if (slot != std::floor(slot) || slot < 1 || slot > static_cast<double>(carried.size()))
            return fail(s, "the player carries no weapon in slot " + a["slot"].dump());
        return w->SwitchWeapon(static_cast<int>(slot));
    }
    if (v == "jump") return p->Jump();
    if (v == "use") {
        // Without an entity the player controller gets a plain request to use; with one, that
        // entity is used directly and must be tagged for it.
        if (!a.contains("entity")) return p->request_use();
        Entity* target = entity_for(s);
        if (!target) return;
        if (!p->use_entity(*target)) fail(s, "entity '" + target->label() + "' is not tagged \"Usable\"");
        return;
    }
    if (v == "damage_player") return p->ApplyDamage(a["amount"].get<float>());
    if (v == "kill_player") return p->Die();
    if (v == "restart_map") return p->RestartMap();
}

// Hits on NPCs: "hit_npc" on an NPC's damage behaviour with every argument of
// its ApplyDamage, or on a body part through its hit location; "explosion" at
// a point.
void ScriptRunner::apply_npc_step(const ScriptStep& s) {
    const auto& a = s.args;
    Entity* attacker = nullptr;
    // An attacker that is named but not found ends the step, as entity_for() has already recorded
    // it. Without the key the pointer stays null and the hit has no attacker.
    if (a.contains("attacker") && !(attacker = entity_for(s, "attacker"))) return;
    const bool by_player = a.value("player", false);
    const float damage = a["damage"].get<float>();
    if (s.verb == "explosion") {
        Explosion e;
        e.point = to_vec3(a["position"]);
        e.radius = a.value("radius", 5.0);
        // The parser accepts any number as a radius, so the sign is tested here; 0 is allowed.
        if (e.radius < 0.0) return fail(s, "radius must not be negative");
        e.damage = damage;
        e.byPlayer = by_player;
        e.attacker = attacker;
        explode(engine_, e);
        return;
    }
    Entity* target = entity_for(s);
    if (!target) return;
    const Vec3 dir = a.contains("direction") ? to_vec3(a["direction"]) : Vec3(0.0);
    // A position in the step wins over the attacker's own. With neither, the hit comes from the
    // world origin.
    const Vec3 from = a.contains("attacker_position") ? to_vec3(a["attacker_position"])
                      : attacker                      ? attacker->position()
                                                      : Vec3(0.0);
    const bool explosion = a.value("explosion", false);
    // A hit location takes precedence over a damage behaviour on the same entity. Its ApplyDamage
    // has no parameters for body and force, so a step that gives them is refused rather than
    // having them dropped.
    if (auto* part = target->get_component<HitLocation>()) {
        if (a.contains("body") || a.contains("force"))
            return fail(s, "a hit through the hit location on '" + target->label() +
                               "' passes its own body and force: leave out \"body\" and \"force\"");
        return part->ApplyDamage(damage, dir, from, attacker, by_player, explosion);
    }
    Rigidbody* body = nullptr;
    if (a.contains("body")) {
        Entity* b = entity_for(s, "body");
        if (!b) return;
        if (!(body = b->get_component<Rigidbody>())) return fail(s, "entity '" + b->label() + "' has no Rigidbody");
    }
    const float force = a.value("force", 1.0f);
    // Components are tried in order and the first that accepts the call ends the step, so a hit
    // lands once. The eight arguments have to keep the order and types that the damage behaviour's
    // ApplyDamage takes; if no component matches, the step fails.
    for (const auto& c : target->components())
        if (invoke_call(*c, "ApplyDamage", damage, dir, from, attacker, by_player, explosion, body, force)) return;
    fail(s, "entity '" + target->label() + "' takes no NPC hits (no CharacterDamage, no HitLocation)");
}

// Plays the script until it stops, fails, the game quits, nothing is left to do or max_frames is
// reached. Only recorded failures make the result false: reaching max_frames with steps still
// pending returns true. An empty script runs one frame, provided the limit allows it.
bool ScriptRunner::run(std::int64_t max_frames) {
    std::int64_t last_frame = 0;
    for (const auto& s : script_.steps)
        if (s.frame) last_frame = std::max(last_frame, *s.frame);
    while (engine_.time().frame < max_frames) {
        engine_.frame();
        apply_frame_end();
        check_growth();
        // Tested after all the work of the frame, so every failure of that frame has been
        // collected.
        if (stopped_ || !failures_.empty()) break;
        // The game quit (a quit button): the run ends with the frame that asked.
        if (engine_.services().app.quit_requested()) break;
        // Steps given by time have no part in last_frame; they keep the run going by staying in a
        // pending list until they are due.
        const bool pending = !start_pending_.empty() || !end_pending_.empty();
        if (!pending && engine_.time().frame >= last_frame) break;
    }
    // Reached by every way out of the loop, so the engine can go on without this runner. Another
    // run() on it would apply no start steps.
    detach();
    return failures_.empty();
}

}  // namespace gs
