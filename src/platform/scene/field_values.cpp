// Field values as scene files hold them and the dump writes them: reading
// each supported field type with the errors a designer sees, and writing it.

#include "platform/core/registry.h"

#include "platform/core/entity.h"
#include "platform/scene/loader.h"
#include "platform/core/world.h"

#include <cmath>
#include <limits>
#include <sstream>

namespace gs {

void push_path(LoadContext& ctx, std::string_view segment) { ctx.path.emplace_back(segment); }
void pop_path(LoadContext& ctx) { ctx.path.pop_back(); }

namespace detail {

void load_error(LoadContext& ctx, std::string message) { ctx.error(std::move(message)); }

std::string_view json_type_name(const nlohmann::json& v) noexcept {
    switch (v.type()) {
        case nlohmann::json::value_t::null: return "null";
        case nlohmann::json::value_t::boolean: return "a boolean";
        // nlohmann parses 5 as unsigned and -5 as signed; both are "an integer" here, while 5.0 is
        // "a number".
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned: return "an integer";
        case nlohmann::json::value_t::number_float: return "a number";
        case nlohmann::json::value_t::string: return "a string";
        case nlohmann::json::value_t::array: return "a list";
        case nlohmann::json::value_t::object: return "an object";
        default: return "a value";
    }
}

// Checks a number, or the numbers directly inside a list, with both ends allowed. Other values
// pass, as types are not judged here. With 0 to 1, [0.5, 2] fails on the 2 and gives one error
// showing the whole list.
bool check_range(const nlohmann::json& v, double lo, double hi, LoadContext& ctx) {
    // Negating the in-range test makes NaN count as bad, since comparisons with NaN are false.
    auto bad = [&](const nlohmann::json& x) { return x.is_number() && !(x.get<double>() >= lo && x.get<double>() <= hi); };
    bool out = bad(v);
    if (v.is_array())
        for (const auto& x : v) out = out || bad(x);
    if (!out) return true;
    std::ostringstream range;
    range << "expected a number from " << lo << " to " << hi << ", found " << v.dump();
    ctx.error(range.str());
    return false;
}

// Unsigned values are compared as unsigned, because 18446744073709551615 read as int64 would
// become -1 and seem to fit. So 3000000000 fails against 2147483647, -5 is judged as int64, and
// the float 2.0 gives false.
bool fits_int(const nlohmann::json& v) noexcept {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<int>::max());
    if (!v.is_number_integer()) return false;
    const auto n = v.get<std::int64_t>();
    return n >= std::numeric_limits<int>::min() && n <= std::numeric_limits<int>::max();
}

// References keep the owner and field being read, empty references included, so both must be set
// in ctx before a loader runs.
RefOrigin origin_of(LoadContext& ctx) { return RefOrigin{ctx.owner, ctx.field}; }

namespace {
bool expect_string(const nlohmann::json& v, LoadContext& ctx, const char* what) {
    if (v.is_string()) return true;
    ctx.error(std::string("expected ") + what + " (a string), found " + std::string(json_type_name(v)));
    return false;
}

// The entity a reference names by its id, or null with the error said.
Entity* referenced_entity(const nlohmann::json& v, LoadContext& ctx) {
    if (!expect_string(v, ctx, "an entity id")) return nullptr;
    // A miss is an error at once with no second try, so an entity must be findable before fields
    // that refer to it are read.
    Entity* e = ctx.find_entity(v.get<std::string>());
    if (!e) ctx.error("no entity with id '" + v.get<std::string>() + "'");
    return e;
}
}  // namespace

// Null is valid and yields an empty reference that still has its world and origin. On failure, out
// keeps its old value.
bool load_entity_ref(const nlohmann::json& v, LoadContext& ctx, EntityRef& out) {
    if (v.is_null()) {
        out = EntityRef(&ctx.world, EntityId{}, origin_of(ctx));
        return true;
    }
    Entity* e = referenced_entity(v, ctx);
    if (!e) return false;
    out = EntityRef(&ctx.world, e->id(), origin_of(ctx));
    return true;
}

// The file names the entity, and pick chooses the component on it. pick must hold a function:
// calling an empty std::function throws.
bool load_component_ref(const nlohmann::json& v, LoadContext& ctx, ComponentRefBase& out,
                        const std::function<Component*(Entity&)>& pick, std::string_view type_name) {
    if (v.is_null()) {
        out = ComponentRefBase(&ctx.world, ComponentId{}, origin_of(ctx));
        return true;
    }
    Entity* e = referenced_entity(v, ctx);
    if (!e) return false;
    Component* c = pick(*e);
    if (!c) {
        ctx.error("entity '" + v.get<std::string>() + "' has no " + std::string(type_name));
        return false;
    }
    out = ComponentRefBase(&ctx.world, c->id(), origin_of(ctx));
    return true;
}

bool load_scene_name(const nlohmann::json& v, LoadContext& ctx, SceneName& out) {
    if (!expect_string(v, ctx, "a scene name")) return false;
    const auto name = v.get<std::string>();
    // scene_index gives -1 for an unknown name, so the scene list must be filled in before names
    // are checked.
    if (ctx.game.scene_index(name) < 0) {
        ctx.error("unknown scene name '" + name + "' (not in game.json's scene list)");
        return false;
    }
    out.name = name;
    return true;
}

// Null means no clip and clears the name; a refused value leaves out as it was.
bool load_clip(const nlohmann::json& v, LoadContext& ctx, AudioClip& out) {
    if (v.is_null()) {
        out.name.clear();
        return true;
    }
    if (!expect_string(v, ctx, "a clip name")) return false;
    const auto name = v.get<std::string>();
    if (!ctx.game.clips.contains(name)) {
        ctx.error("unknown clip '" + name + "' (not in game.json's clips)");
        return false;
    }
    out.name = name;
    return true;
}

// Searches the scene's own templates before the game-wide ones, so a scene template hides a
// game-wide one of the same name.
bool load_template(const nlohmann::json& v, LoadContext& ctx, TemplateRef& out) {
    if (v.is_null()) {
        out = {};
        return true;
    }
    if (!expect_string(v, ctx, "a template name")) return false;
    const auto name = v.get<std::string>();
    const TemplateDef* def = nullptr;
    if (ctx.scene)
        if (auto it = ctx.scene->templates.find(name); it != ctx.scene->templates.end()) def = &it->second;
    if (!def)
        if (auto it = ctx.game.templates.find(name); it != ctx.game.templates.end()) def = &it->second;
    if (!def) {
        ctx.error("unknown template '" + name + "'");
        return false;
    }
    out.name = name;
    // Points at the map's own element: adding other templates to a std::map leaves it valid, but
    // erasing this one or destroying the map does not.
    out.def = def;
    return true;
}

// A break means the JSON type does not fit the kind and leads to the shared error at the end; the
// cases that return false have already reported their own.
bool load_op_arg(const nlohmann::json& a, ArgKind kind, LoadContext& ctx, OpArg& out) {
    switch (kind) {
        case ArgKind::None:
            ctx.error("this operation takes no argument");
            return false;
        case ArgKind::Bool:
            if (!a.is_boolean()) break;
            out = a.get<bool>();
            return true;
        case ArgKind::Int:
            // 2.0 is a type mismatch, whereas 3000000000 is an integer and gets the range error
            // below.
            if (!a.is_number_integer()) break;
            if (!fits_int(a)) {
                ctx.error("integer " + a.dump() + " is out of range for a 32-bit argument");
                return false;
            }
            out = a.get<int>();
            return true;
        case ArgKind::Float:
            if (!a.is_number()) break;
            out = a.get<double>();
            return true;
        case ArgKind::String:
            if (!a.is_string()) break;
            out = a.get<std::string>();
            return true;
        case ArgKind::SceneName: {
            // The name is checked against the scene list but kept as a plain string, like a String
            // argument.
            SceneName s;
            if (!load_scene_name(a, ctx, s)) return false;
            out = s.name;
            return true;
        }
    }
    ctx.error("expected " + std::string(arg_kind_name(kind)) + " argument, found " + std::string(json_type_name(a)));
    return false;
}

// Goes on past a bad call so that one load reports the errors of the whole list. out changes only
// when every call is good; an empty list gives an event without calls.
bool load_event(const nlohmann::json& v, LoadContext& ctx, Event& out) {
    if (!v.is_array()) {
        ctx.error("expected an event (a list of calls), found " + std::string(json_type_name(v)));
        return false;
    }
    Event result;
    bool ok = true;
    for (std::size_t i = 0; i < v.size(); ++i) {
        push_path(ctx, std::to_string(i));
        const auto& c = v[i];
        bool call_ok = true;
        if (!c.is_object()) {
            ctx.error("expected a call object {target, component, op, arg}");
            ok = false;
            // The continue skips the pop at the loop's end, so it has to happen here.
            pop_path(ctx);
            continue;
        }
        for (auto it = c.begin(); it != c.end(); ++it) {
            const auto& k = it.key();
            if (k != "target" && k != "component" && k != "op" && k != "arg" && k != "pass_value") {
                push_path(ctx, k);
                ctx.error("unknown key '" + k + "' in an event call");
                pop_path(ctx);
                call_ok = false;
            }
        }
        EventCall call;
        // Stays null after a failed lookup, so the component check below does not add a second
        // error for the same mistake.
        Entity* target = nullptr;
        if (!c.contains("target") || !c["target"].is_string()) {
            ctx.error("an event call needs \"target\": an entity id");
            call_ok = false;
        } else {
            push_path(ctx, "target");
            target = ctx.find_entity(c["target"].get<std::string>());
            if (!target) {
                ctx.error("no entity with id '" + c["target"].get<std::string>() + "'");
                call_ok = false;
            }
            pop_path(ctx);
        }
        const ComponentType* type = nullptr;
        if (!c.contains("component") || !c["component"].is_string()) {
            ctx.error("an event call needs \"component\": a component type");
            call_ok = false;
        } else {
            push_path(ctx, "component");
            type = ComponentRegistry::instance().find(c["component"].get<std::string>());
            if (!type) {
                ctx.error("unknown component '" + c["component"].get<std::string>() + "'");
                call_ok = false;
            } else if (target && !target->get_component(*type)) {
                ctx.error("entity '" + c["target"].get<std::string>() + "' has no " + type->name);
                call_ok = false;
            }
            pop_path(ctx);
        }
        // Operations are looked up on the component type. If that is unknown, op stays null
        // without another error, as call_ok is already false.
        const OpInfo* op = nullptr;
        if (!c.contains("op") || !c["op"].is_string()) {
            ctx.error("an event call needs \"op\": an operation name");
            call_ok = false;
        } else if (type) {
            push_path(ctx, "op");
            op = type->op(c["op"].get<std::string>());
            if (!op) {
                ctx.error(type->name + " has no operation '" + c["op"].get<std::string>() + "'");
                call_ok = false;
            }
            pop_path(ctx);
        }
        const bool pass = c.contains("pass_value") && c["pass_value"].is_boolean() && c["pass_value"].get<bool>();
        if (op) {
            // A given arg is checked even when pass_value is true. Without one, an operation that
            // takes an argument is accepted only if pass_value is true.
            if (c.contains("arg")) {
                push_path(ctx, "arg");
                if (!load_op_arg(c["arg"], op->arg, ctx, call.arg)) call_ok = false;
                pop_path(ctx);
            } else if (op->arg != ArgKind::None && !pass) {
                ctx.error("operation '" + op->name + "' needs an argument (" + std::string(arg_kind_name(op->arg)) +
                          ")");
                call_ok = false;
            }
        }
        // Whatever leaves target, type or op null also clears call_ok, so all three can be used
        // here. A new check must keep to this, as target is dereferenced.
        if (call_ok) {
            call.target = EntityRef(&ctx.world, target->id(), origin_of(ctx));
            call.type = type;
            call.op = op;
            call.pass_event_arg = pass;
            result.add(std::move(call));
        } else {
            ok = false;
        }
        pop_path(ctx);
    }
    result.set_origin(origin_of(ctx));
    if (ok) out = std::move(result);
    return ok;
}

// A reference that leads to no entity becomes null, which load_entity_ref reads as an empty
// reference.
nlohmann::json dump_entity(const EntityRef& r) {
    if (Entity* e = r.get()) return e->label();
    return nullptr;
}

// Writes the owning entity's label, not the component's type, since load_component_ref takes an
// entity and picks the component itself.
nlohmann::json dump_component(const ComponentRefBase& r) {
    if (Component* c = r.get_base()) return c->entity().label();
    return nullptr;
}

// pass_value is written only when true, and arg only when the variant holds a value, so a missing
// key means false or no argument.
nlohmann::json dump_event(const Event& e) {
    nlohmann::json a = nlohmann::json::array();
    for (const auto& c : e.calls()) {
        nlohmann::json j;
        j["target"] = dump_entity(c.target);
        j["component"] = c.type ? c.type->name : "";
        j["op"] = c.op ? c.op->name : "";
        if (c.pass_event_arg) j["pass_value"] = true;
        std::visit(
            [&](const auto& v) {
                using V = std::decay_t<decltype(v)>;
                // monostate stands for no argument and has no JSON form, so this assignment must
                // not be compiled for it.
                if constexpr (!std::is_same_v<V, std::monostate>) j["arg"] = v;
            },
            c.arg);
        a.push_back(std::move(j));
    }
    return a;
}

}  // namespace detail

// --- Plain field types ---------------------------------------------------------------

bool FieldTraits<int>::load(const nlohmann::json& v, LoadContext& ctx, int& out) {
    // Holds for signed and unsigned values; 2.0 is a float and falls to the type error.
    if (v.is_number_integer()) {
        if (!detail::fits_int(v)) {
            ctx.error("integer out of range for a 32-bit field");
            return false;
        }
        out = v.get<int>();
        return true;
    }
    ctx.error("expected an integer, found " + std::string(detail::json_type_name(v)));
    return false;
}

bool FieldTraits<float>::load(const nlohmann::json& v, LoadContext& ctx, float& out) {
    if (v.is_number()) {
        const double d = v.get<double>();
        // Tested before the cast, because converting a double beyond float's range is undefined:
        // 1e39 is refused, the limit being about 3.4e38.
        if (!std::isfinite(d) || std::fabs(d) > std::numeric_limits<float>::max()) {
            ctx.error("number " + v.dump() + " is out of range for a float field");
            return false;
        }
        out = static_cast<float>(d);
        return true;
    }
    ctx.error("expected a number, found " + std::string(detail::json_type_name(v)));
    return false;
}

bool FieldTraits<double>::load(const nlohmann::json& v, LoadContext& ctx, double& out) {
    float f = 0;
    if (v.is_number()) {
        out = v.get<double>();
        return true;
    }
    // v is not a number here, so the float loader goes straight to its type error and leaves f
    // alone; both types share one wording.
    return FieldTraits<float>::load(v, ctx, f);
}

bool FieldTraits<bool>::load(const nlohmann::json& v, LoadContext& ctx, bool& out) {
    if (v.is_boolean()) {
        out = v.get<bool>();
        return true;
    }
    ctx.error("expected true or false, found " + std::string(detail::json_type_name(v)));
    return false;
}

bool FieldTraits<std::string>::load(const nlohmann::json& v, LoadContext& ctx, std::string& out) {
    if (v.is_string()) {
        out = v.get<std::string>();
        return true;
    }
    ctx.error("expected a string, found " + std::string(detail::json_type_name(v)));
    return false;
}

bool FieldTraits<Vec3>::load(const nlohmann::json& v, LoadContext& ctx, Vec3& out) {
    // A list of the wrong length gets the general error, so [1, 2] is reported as "found a list".
    if (v.is_array() && v.size() == 3 && v[0].is_number() && v[1].is_number() && v[2].is_number()) {
        out = Vec3{v[0].get<double>(), v[1].get<double>(), v[2].get<double>()};
        return true;
    }
    ctx.error("expected [x, y, z], found " + std::string(detail::json_type_name(v)));
    return false;
}

bool FieldTraits<Color>::load(const nlohmann::json& v, LoadContext& ctx, Color& out) {
    if (v.is_array() && (v.size() == 3 || v.size() == 4)) {
        bool numbers = true;
        // Types are settled before values are read, because get<double> throws on a non-number. A
        // list holding a string goes to the last error.
        for (const auto& x : v) numbers = numbers && x.is_number();
        if (numbers) {
            for (const auto& x : v)
                if (!(x.get<double>() >= 0.0 && x.get<double>() <= 1.0)) {
                    // [255, 0, 0] stops here, and the error names 255, not the whole list.
                    ctx.error("each part of a colour is 0 to 1, found " + x.dump());
                    return false;
                }
            // Three parts mean alpha 1, so [1, 0, 0] equals [1, 0, 0, 1].
            out = Color{v[0].get<float>(), v[1].get<float>(), v[2].get<float>(), v.size() == 4 ? v[3].get<float>() : 1.f};
            return true;
        }
    }
    ctx.error("expected a colour [r, g, b] or [r, g, b, a], found " + std::string(detail::json_type_name(v)));
    return false;
}

}  // namespace gs
