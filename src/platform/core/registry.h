#pragma once
// The component registry: every component class declares its fields (with
// their defaults), references, events and operations once, by the names the
// scene files use. Scene loading, the state dump, the input script's "set" and
// "call" steps and editor-wired events all go through it.
//
//   class FoodMission : public Behaviour {
//   public:
//       static void describe(TypeBuilder<FoodMission>& t) {
//           t.field("ObjTrigger", &FoodMission::ObjTrigger);
//           t.op("SaveCivilian", &FoodMission::SaveCivilian);
//       }
//       ...
//   };
//   GS_REGISTER_COMPONENT(FoodMission)          // in the .cpp

#include "platform/core/behaviour.h"
#include "platform/core/component.h"
#include "platform/core/event.h"
#include "platform/core/math.h"
#include "platform/core/refs.h"
#include "platform/core/values.h"
#include "platform/core/setup_rule.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <variant>
#include <vector>

namespace gs {

struct LoadContext;

// The largest length a scene field takes (a collider's size, a sound's
// distance), in metres: far beyond any level, far below where the physics
// loses all precision.
inline constexpr double kMaxSceneSize = 1e6;

struct FieldInfo {
    std::string name;
    std::string kind;  // "int", "float", "bool", "string", "entity", "Animator", "event", ... (docs, schema)
    // Validates `value` and sets the field; problems go to ctx (with the path).
    std::function<void(Component&, const nlohmann::json&, LoadContext&)> load;
    std::function<nlohmann::json(const Component&)> dump;
    nlohmann::json default_value;
    // For a reference field: names the component and field in the reference
    // itself, so that using it unset warns (set when the component is made).
    std::function<void(Component&)> bind;
    // The range of a number field (each part of a vector), when it has one.
    std::optional<double> minimum, maximum;
    // Reference fields only (EntityRef, Ref<T>): point the field at `target`
    // from code (the shooter framework fills a game behaviour's references by
    // name). False when the field is of another kind or `target` does not fit.
    std::function<bool(Component&, Entity*)> set_entity;
    std::function<bool(Component&, Component*)> set_component;
    // EntityRef fields only: the entity the field points at now (null when
    // unset or gone). Readers outside the behaviour (the window's prompts) use
    // it instead of the field's label, which another entity may share.
    std::function<Entity*(const Component&)> get_entity;
};

// A call with several arguments that code (the shooter framework) makes by
// name, as an editor-wired event makes an operation call. The signature is the
// std::tuple of the decayed parameter types; a call whose signature differs
// is not found. Scene files and the script do not reach these.
struct CallInfo {
    std::string name;
    std::type_index signature = typeid(void);
    std::function<void(Component&, const void* args)> call;  // args: the tuple
};

struct ComponentType {
    std::string name;
    std::string source;  // the source file that registers it (its folder is its family)
    bool is_behaviour = false;
    bool ticks = false;  // an engine component that overrides Component::tick
    std::uint32_t hooks = 0;
    std::type_index cpp_type = typeid(void);
    std::function<std::unique_ptr<Component>()> create;
    std::vector<FieldInfo> fields;
    std::vector<OpInfo> ops;
    std::vector<CallInfo> calls;
    // Extra keys this type reads itself (an animator's "states", ...): a loader
    // for the whole component object, run after the plain fields.
    std::vector<std::string> custom_keys;
    std::function<void(Component&, const nlohmann::json&, LoadContext&)> custom_load;
    std::function<void(const Component&, nlohmann::json&)> custom_dump;
    // Rules between fields (a slider's minimum not above its maximum), run
    // once the fields are loaded; problems go to ctx, at the component's path.
    std::function<void(const Component&, LoadContext&)> check;
    // What the behaviour needs from its scene (setup_rule.h), in declaration order.
    std::vector<SetupRule> setup;

    [[nodiscard]] const FieldInfo* field(std::string_view n) const noexcept;
    [[nodiscard]] const OpInfo* op(std::string_view n) const noexcept;
    [[nodiscard]] const CallInfo* call(std::string_view n, std::type_index signature) const noexcept;
};

class ComponentRegistry {
public:
    static ComponentRegistry& instance();
    ComponentType& add(ComponentType t);
    [[nodiscard]] const ComponentType* find(std::string_view name) const noexcept;
    [[nodiscard]] const ComponentType* find(std::type_index t) const noexcept;
    template <typename T>
    [[nodiscard]] const ComponentType* of() const noexcept {
        return find(std::type_index(typeid(T)));
    }
    [[nodiscard]] const std::vector<std::unique_ptr<ComponentType>>& all() const noexcept { return types_; }

private:
    std::vector<std::unique_ptr<ComponentType>> types_;
};

// ---------------------------------------------------------------------------
// Field value conversions. Each supported field type has a FieldTraits
// specialisation: its kind name, how it is read from a scene file (with the
// errors a designer sees) and how it is written to the dump.

namespace detail {
// Tells the run's observer (coverage) that an operation is called by name.
void note_operation(Component& c, const char* name);
void load_error(LoadContext& ctx, std::string message);
bool load_entity_ref(const nlohmann::json& v, LoadContext& ctx, EntityRef& out);
bool load_component_ref(const nlohmann::json& v, LoadContext& ctx, ComponentRefBase& out,
                        const std::function<Component*(Entity&)>& pick, std::string_view type_name);
bool load_scene_name(const nlohmann::json& v, LoadContext& ctx, SceneName& out);
bool load_clip(const nlohmann::json& v, LoadContext& ctx, AudioClip& out);
bool load_template(const nlohmann::json& v, LoadContext& ctx, TemplateRef& out);
bool load_event(const nlohmann::json& v, LoadContext& ctx, Event& out);
// The fixed argument of an operation call, checked against the kind it takes.
bool load_op_arg(const nlohmann::json& a, ArgKind kind, LoadContext& ctx, OpArg& out);
nlohmann::json dump_entity(const EntityRef& r);
nlohmann::json dump_component(const ComponentRefBase& r);
nlohmann::json dump_event(const Event& e);
std::string_view json_type_name(const nlohmann::json& v) noexcept;
// False after an error when `v` (a number, or a list of numbers) has a part outside lo..hi.
bool check_range(const nlohmann::json& v, double lo, double hi, LoadContext& ctx);
// True for a JSON integer that fits a 32-bit int.
bool fits_int(const nlohmann::json& v) noexcept;
void set_ref_origin(LoadContext& ctx, RefOrigin& origin);
RefOrigin origin_of(LoadContext& ctx);
}  // namespace detail

template <typename T, typename = void>
struct FieldTraits;  // unsupported field type: no specialisation

template <>
struct FieldTraits<int> {
    static constexpr const char* kind = "int";
    static bool load(const nlohmann::json& v, LoadContext& ctx, int& out);
    static nlohmann::json dump(const int& v) { return v; }
};
template <>
struct FieldTraits<float> {
    static constexpr const char* kind = "float";
    static bool load(const nlohmann::json& v, LoadContext& ctx, float& out);
    static nlohmann::json dump(const float& v) { return static_cast<double>(v); }
};
template <>
struct FieldTraits<double> {
    static constexpr const char* kind = "float";
    static bool load(const nlohmann::json& v, LoadContext& ctx, double& out);
    static nlohmann::json dump(const double& v) { return v; }
};
template <>
struct FieldTraits<bool> {
    static constexpr const char* kind = "bool";
    static bool load(const nlohmann::json& v, LoadContext& ctx, bool& out);
    static nlohmann::json dump(const bool& v) { return v; }
};
template <>
struct FieldTraits<std::string> {
    static constexpr const char* kind = "string";
    static bool load(const nlohmann::json& v, LoadContext& ctx, std::string& out);
    static nlohmann::json dump(const std::string& v) { return v; }
};
template <>
struct FieldTraits<Vec3> {
    static constexpr const char* kind = "vector3";
    static bool load(const nlohmann::json& v, LoadContext& ctx, Vec3& out);
    static nlohmann::json dump(const Vec3& v) { return {v.x, v.y, v.z}; }
};
template <>
struct FieldTraits<Color> {
    static constexpr const char* kind = "color";
    static bool load(const nlohmann::json& v, LoadContext& ctx, Color& out);
    static nlohmann::json dump(const Color& c) { return {c.r, c.g, c.b, c.a}; }
};
template <>
struct FieldTraits<SceneName> {
    static constexpr const char* kind = "scene";
    static bool load(const nlohmann::json& v, LoadContext& ctx, SceneName& out) {
        return detail::load_scene_name(v, ctx, out);
    }
    static nlohmann::json dump(const SceneName& v) { return v.name; }
};
template <>
struct FieldTraits<AudioClip> {
    static constexpr const char* kind = "clip";
    static bool load(const nlohmann::json& v, LoadContext& ctx, AudioClip& out) { return detail::load_clip(v, ctx, out); }
    static nlohmann::json dump(const AudioClip& v) { return v.name.empty() ? nlohmann::json(nullptr) : nlohmann::json(v.name); }
};
template <>
struct FieldTraits<TemplateRef> {
    static constexpr const char* kind = "template";
    static bool load(const nlohmann::json& v, LoadContext& ctx, TemplateRef& out) {
        return detail::load_template(v, ctx, out);
    }
    static nlohmann::json dump(const TemplateRef& v) { return v.name.empty() ? nlohmann::json(nullptr) : nlohmann::json(v.name); }
};
template <>
struct FieldTraits<EntityRef> {
    static constexpr const char* kind = "entity";
    static bool load(const nlohmann::json& v, LoadContext& ctx, EntityRef& out) {
        return detail::load_entity_ref(v, ctx, out);
    }
    static nlohmann::json dump(const EntityRef& v) { return detail::dump_entity(v); }
};
template <typename C>
struct FieldTraits<Ref<C>> {
    static constexpr const char* kind = "component";
    static bool load(const nlohmann::json& v, LoadContext& ctx, Ref<C>& out) {
        return detail::load_component_ref(
            v, ctx, out, [](Entity& e) -> Component* { return e.get_component<C>(); }, component_name());
    }
    static nlohmann::json dump(const Ref<C>& v) { return detail::dump_component(v); }
    static std::string_view component_name() {
        const ComponentType* t = ComponentRegistry::instance().of<C>();
        return t ? std::string_view(t->name) : std::string_view("component");
    }
};
template <typename E>
struct FieldTraits<std::vector<E>> {
    static constexpr const char* kind = "list";
    static bool load(const nlohmann::json& v, LoadContext& ctx, std::vector<E>& out);
    static nlohmann::json dump(const std::vector<E>& v) {
        nlohmann::json a = nlohmann::json::array();
        for (const auto& e : v) a.push_back(FieldTraits<E>::dump(e));
        return a;
    }
};
template <>
struct FieldTraits<Event> {
    static constexpr const char* kind = "event";
    static bool load(const nlohmann::json& v, LoadContext& ctx, Event& out) { return detail::load_event(v, ctx, out); }
    static nlohmann::json dump(const Event& v) { return detail::dump_event(v); }
};

// Path bookkeeping used by list loading (defined in the loader).
void push_path(LoadContext& ctx, std::string_view segment);
void pop_path(LoadContext& ctx);

template <typename E>
bool FieldTraits<std::vector<E>>::load(const nlohmann::json& v, LoadContext& ctx, std::vector<E>& out) {
    if (!v.is_array()) {
        detail::load_error(ctx, std::string("expected a list, found ") + std::string(detail::json_type_name(v)));
        return false;
    }
    std::vector<E> result;
    bool ok = true;
    for (std::size_t i = 0; i < v.size(); ++i) {
        push_path(ctx, std::to_string(i));
        E e{};
        if (FieldTraits<E>::load(v[i], ctx, e)) result.push_back(std::move(e));
        else ok = false;
        pop_path(ctx);
    }
    if (ok) out = std::move(result);
    return ok;
}

// ---------------------------------------------------------------------------
// Operations: zero or one argument of a supported kind.

template <typename A>
struct ArgTraits;
template <>
struct ArgTraits<void> {
    static constexpr ArgKind kind = ArgKind::None;
};
template <>
struct ArgTraits<bool> {
    static constexpr ArgKind kind = ArgKind::Bool;
    static bool get(const OpArg& a) { return std::holds_alternative<bool>(a) ? std::get<bool>(a) : false; }
};
template <>
struct ArgTraits<int> {
    static constexpr ArgKind kind = ArgKind::Int;
    static int get(const OpArg& a) {
        if (std::holds_alternative<int>(a)) return std::get<int>(a);
        if (std::holds_alternative<double>(a)) {
            // A passed value (a slider's) rounds towards zero and stops at the ends of the range.
            const double d = std::get<double>(a);
            if (!(d == d)) return 0;
            if (d <= -2147483648.0) return std::numeric_limits<int>::min();
            if (d >= 2147483647.0) return std::numeric_limits<int>::max();
            return static_cast<int>(d);
        }
        return 0;
    }
};
template <>
struct ArgTraits<float> {
    static constexpr ArgKind kind = ArgKind::Float;
    static float get(const OpArg& a) {
        if (std::holds_alternative<double>(a)) {
            const double d = std::get<double>(a);
            constexpr double kMax = std::numeric_limits<float>::max();
            return d > kMax ? std::numeric_limits<float>::max() : d < -kMax ? -std::numeric_limits<float>::max() : static_cast<float>(d);
        }
        if (std::holds_alternative<int>(a)) return static_cast<float>(std::get<int>(a));
        return 0.f;
    }
};
template <>
struct ArgTraits<std::string> {
    static constexpr ArgKind kind = ArgKind::String;
    static std::string get(const OpArg& a) { return std::holds_alternative<std::string>(a) ? std::get<std::string>(a) : std::string(); }
};
template <>
struct ArgTraits<SceneName> {
    static constexpr ArgKind kind = ArgKind::SceneName;
    static SceneName get(const OpArg& a) {
        return SceneName{std::holds_alternative<std::string>(a) ? std::get<std::string>(a) : std::string()};
    }
};

// Which hooks a behaviour class overrides: a member pointer taken through the
// derived class names the base only when nothing overrides it.
template <typename T>
constexpr std::uint32_t overridden_hooks() {
    std::uint32_t h = 0;
    if constexpr (std::is_base_of_v<Behaviour, T>) {
        if (!std::is_same_v<decltype(&T::Awake), void (Behaviour::*)()>) h |= kHookAwake;
        if (!std::is_same_v<decltype(&T::OnEnable), void (Behaviour::*)()>) h |= kHookOnEnable;
        if (!std::is_same_v<decltype(&T::OnDisable), void (Behaviour::*)()>) h |= kHookOnDisable;
        if (!std::is_same_v<decltype(&T::Start), void (Behaviour::*)()>) h |= kHookStart;
        if (!std::is_same_v<decltype(&T::Update), void (Behaviour::*)()>) h |= kHookUpdate;
        if (!std::is_same_v<decltype(&T::LateUpdate), void (Behaviour::*)()>) h |= kHookLateUpdate;
        if (!std::is_same_v<decltype(&T::FixedUpdate), void (Behaviour::*)()>) h |= kHookFixedUpdate;
        if (!std::is_same_v<decltype(&T::OnTriggerEnter), void (Behaviour::*)(Collider&)>) h |= kHookTriggerEnter;
        if (!std::is_same_v<decltype(&T::OnTriggerStay), void (Behaviour::*)(Collider&)>) h |= kHookTriggerStay;
        if (!std::is_same_v<decltype(&T::OnTriggerExit), void (Behaviour::*)(Collider&)>) h |= kHookTriggerExit;
        if (!std::is_same_v<decltype(&T::OnRenderImage), void (Behaviour::*)(RenderTexture&, RenderTexture&)>)
            h |= kHookRenderImage;
        if (!std::is_same_v<decltype(&T::OnDestroy), void (Behaviour::*)()>) h |= kHookOnDestroy;
    }
    return h;
}

// Names a component type in a set-up rule: t.needs(on_entity<Text>, "...").
template <typename C>
struct OnEntity {};
template <typename C>
inline constexpr OnEntity<C> on_entity{};

template <typename T>
class TypeBuilder {
public:
    explicit TypeBuilder(ComponentType& t) : t_(t) {}

    // An editor field, by the name the scene files use.
    template <typename M, typename Owner>
    TypeBuilder& field(const char* name, M Owner::*member) {
        static_assert(std::is_base_of_v<Owner, T>);
        FieldInfo f;
        f.name = name;
        f.kind = FieldTraits<M>::kind;
        f.load = [member](Component& c, const nlohmann::json& v, LoadContext& ctx) {
            M value = static_cast<T&>(c).*member;
            if (FieldTraits<M>::load(v, ctx, value)) static_cast<T&>(c).*member = std::move(value);
        };
        f.dump = [member](const Component& c) { return FieldTraits<M>::dump(static_cast<const T&>(c).*member); };
        if constexpr (std::is_same_v<M, EntityRef> || std::is_base_of_v<ComponentRefBase, M>)
            f.bind = [member, name](Component& c) { (static_cast<T&>(c).*member).set_origin(RefOrigin{&c, name}); };
        if constexpr (std::is_same_v<M, EntityRef>) {
            f.set_entity = [member, name](Component& c, Entity* target) {
                static_cast<T&>(c).*member = EntityRef(target);
                (static_cast<T&>(c).*member).set_origin(RefOrigin{&c, name});
                return true;
            };
            f.get_entity = [member](const Component& c) { return (static_cast<const T&>(c).*member).get(); };
        } else if constexpr (std::is_base_of_v<ComponentRefBase, M>) {
            f.set_component = [member, name](Component& c, Component* target) {
                using Target = std::remove_pointer_t<decltype(std::declval<M&>().get())>;
                auto* typed = dynamic_cast<Target*>(target);
                if (target && !typed) return false;
                static_cast<T&>(c).*member = M(typed, RefOrigin{&c, name});
                return true;
            };
        }
        t_.fields.push_back(std::move(f));
        return *this;
    }

    // A public operation callable from events, animation events and the script.
    template <typename R, typename Owner>
    TypeBuilder& op(const char* name, R (Owner::*fn)()) {
        static_assert(std::is_base_of_v<Owner, T>);
        t_.ops.push_back({name, ArgKind::None, [fn, name](Component& c, const OpArg&) {
                              detail::note_operation(c, name);
                              (static_cast<T&>(c).*fn)();
                          }});
        return *this;
    }
    template <typename R, typename Owner, typename A>
    TypeBuilder& op(const char* name, R (Owner::*fn)(A)) {
        static_assert(std::is_base_of_v<Owner, T>);
        using Arg = std::remove_cvref_t<A>;
        t_.ops.push_back({name, ArgTraits<Arg>::kind,
                          [fn, name](Component& c, const OpArg& a) {
                              detail::note_operation(c, name);
                              (static_cast<T&>(c).*fn)(ArgTraits<Arg>::get(a));
                          }});
        return *this;
    }

    // The range of the number field declared just before: a value outside it
    // is a load error. For a vector field each part is checked.
    //   t.field("volume", &AudioSource::volume).range(0.0, 1.0);
    TypeBuilder& range(double lo, double hi) {
        FieldInfo& f = t_.fields.back();
        f.minimum = lo;
        f.maximum = hi;
        f.load = [inner = std::move(f.load), lo, hi](Component& c, const nlohmann::json& v, LoadContext& ctx) {
            if (!detail::check_range(v, lo, hi, ctx)) return;
            inner(c, v, ctx);
        };
        return *this;
    }

    // A rule between fields, checked after loading (see ComponentType::check).
    TypeBuilder& check(std::function<void(const T&, LoadContext&)> rule) {
        t_.check = [rule = std::move(rule)](const Component& c, LoadContext& ctx) { rule(static_cast<const T&>(c), ctx); };
        return *this;
    }

    // A call with several arguments that the framework makes by name (see
    // CallInfo and invoke_call).
    template <typename R, typename Owner, typename... A>
    TypeBuilder& call(const char* name, R (Owner::*fn)(A...)) {
        static_assert(std::is_base_of_v<Owner, T>);
        using Tuple = std::tuple<std::remove_cvref_t<A>...>;
        t_.calls.push_back({name, std::type_index(typeid(Tuple)), [fn, name](Component& c, const void* args) {
                                detail::note_operation(c, name);
                                std::apply([&](const auto&... a) { (static_cast<T&>(c).*fn)(a...); },
                                           *static_cast<const Tuple*>(args));
                            }});
        return *this;
    }

    // Keys read by a custom loader (complex engine-component data).
    TypeBuilder& custom(std::vector<std::string> keys,
                        std::function<void(Component&, const nlohmann::json&, LoadContext&)> load,
                        std::function<void(const Component&, nlohmann::json&)> dump = {}) {
        t_.custom_keys = std::move(keys);
        t_.custom_load = std::move(load);
        t_.custom_dump = std::move(dump);
        return *this;
    }

    // --- Set-up rules (setup_rule.h): one line each, next to the fields. ---
    // `why` says what goes wrong in play when the rule is broken.

    // A component of type C on the behaviour's own entity: t.needs(on_entity<Text>, "...").
    template <typename C>
    SetupRule& needs(OnEntity<C>, std::string why) {
        SetupRule& r = rule(SetupRule::Kind::OnEntity, "", std::move(why));
        r.wanted = std::type_index(typeid(C));
        r.is_a = [](const Component& c) { return dynamic_cast<const C*>(&c) != nullptr; };
        return r;
    }
    // A trigger collider on its entity (its trigger hooks come from it).
    SetupRule& trigger_volume(std::string why) { return rule(SetupRule::Kind::TriggerVolume, "", std::move(why)); }
    // The first collider on its entity is a trigger (the behaviour takes the first one).
    SetupRule& first_collider_trigger(std::string why) {
        return rule(SetupRule::Kind::FirstColliderTrigger, "", std::move(why));
    }
    // The event field calls at least one operation.
    SetupRule& wired(const char* event, std::string why) { return rule(SetupRule::Kind::Wired, event, std::move(why)); }
    // The reference, clip or scene field is set: a hook always uses it.
    SetupRule& uses(const char* field, std::string why) { return rule(SetupRule::Kind::Uses, field, std::move(why)); }
    // The animator named by `field` goes, on `trigger`, to a state with an
    // event that calls `op` (on the animator's own entity).
    SetupRule& animator_calls(const char* field, const char* trigger, const char* op, std::string why) {
        SetupRule& r = rule(SetupRule::Kind::AnimatorCalls, field, std::move(why));
        r.trigger = trigger;
        r.op = op;
        return r;
    }
    // The animator on its own entity has the trigger parameter.
    SetupRule& animator_trigger(const char* parameter, std::string why) {
        return rule(SetupRule::Kind::AnimatorTrigger, parameter, std::move(why));
    }
    // Some entity of the scene, or a template it can copy, carries the tag.
    SetupRule& counts_tag(const char* tag, std::string why) {
        return rule(SetupRule::Kind::TagCarried, tag, std::move(why));
    }
    // The fixed scene is in game.json's scene list.
    SetupRule& lists_scene(const char* scene, std::string why) {
        return rule(SetupRule::Kind::SceneListed, scene, std::move(why));
    }
    // Some event of the game calls the operation on this behaviour.
    SetupRule& called(const char* op, std::string why) { return rule(SetupRule::Kind::Called, op, std::move(why)); }
    // The string field holds one of these values (exact, case-sensitive).
    SetupRule& one_of(const char* field, std::vector<std::string> values, std::string why) {
        SetupRule& r = rule(SetupRule::Kind::OneOf, field, std::move(why));
        r.values = std::move(values);
        return r;
    }
    // Its entity, or one below it, carries the tag.
    SetupRule& tagged(const char* tag, std::string why) { return rule(SetupRule::Kind::Tagged, tag, std::move(why)); }
    // Its entity, or one below it, has a collider (what a ray or the use action hits).
    SetupRule& collider(std::string why) { return rule(SetupRule::Kind::ColliderHere, "", std::move(why)); }
    // Some entity of the scene, or a template it can copy, has a C: t.in_scene(on_entity<Camera>, "...").
    template <typename C>
    SetupRule& in_scene(OnEntity<C>, std::string why) {
        SetupRule& r = rule(SetupRule::Kind::InScene, "", std::move(why));
        r.wanted = std::type_index(typeid(C));
        r.is_a = [](const Component& c) { return dynamic_cast<const C*>(&c) != nullptr; };
        return r;
    }
    // A build setting of game.json is set: "ads.game_id", "consent.terms_url", "consent.privacy_url".
    SetupRule& build_setting(const char* setting, std::string why) {
        return rule(SetupRule::Kind::BuildSetting, setting, std::move(why));
    }
    // Where its entity carries `tag`, the entity also has a component of the
    // type named `type` (named, so that a lower layer can ask for a higher one's).
    SetupRule& tagged_needs(const char* tag, const char* type, std::string why) {
        SetupRule& r = rule(SetupRule::Kind::TaggedNeeds, tag, std::move(why));
        r.op = type;
        return r;
    }
    // The string field is set, or a Text on its entity or one below gives the words (a button's label).
    SetupRule& labelled(const char* field, std::string why) { return rule(SetupRule::Kind::Labelled, field, std::move(why)); }
    // Its entity is inactive when the scene starts (something switches it on).
    SetupRule& starts_inactive(std::string why) { return rule(SetupRule::Kind::StartsInactive, "", std::move(why)); }

    ComponentType& type() noexcept { return t_; }

private:
    SetupRule& rule(SetupRule::Kind kind, std::string subject, std::string why) {
        SetupRule r;
        r.kind = kind;
        r.subject = std::move(subject);
        r.why = std::move(why);
        t_.setup.push_back(std::move(r));
        return t_.setup.back();
    }

    ComponentType& t_;
};

// Makes the call `name` on `c` with these arguments when c's type registered
// a call of that name and of exactly these argument types; false otherwise.
// Nothing is allocated.
template <typename... A>
bool invoke_call(Component& c, std::string_view name, const A&... args) {
    using Tuple = std::tuple<std::remove_cvref_t<A>...>;
    const CallInfo* info = c.type().call(name, std::type_index(typeid(Tuple)));
    if (!info) return false;
    const Tuple packed{args...};
    info->call(c, &packed);
    return true;
}

// Points the reference field `field` of `c` at an entity or a component; false
// when c's type has no such reference field or the target does not fit it.
bool set_reference_field(Component& c, std::string_view field, Entity* target);
bool set_reference_field(Component& c, std::string_view field, Component* target);
// The entity an EntityRef field of `c` points at; null when the field is
// unset, gone, missing or of another kind.
[[nodiscard]] Entity* reference_field_entity(const Component& c, std::string_view field);

template <typename T>
bool register_component(const char* name, const char* source = "") {
    ComponentType t;
    t.name = name;
    t.source = source;
    t.is_behaviour = std::is_base_of_v<Behaviour, T>;
    t.hooks = overridden_hooks<T>();
    t.ticks = !std::is_same_v<decltype(&T::tick), void (Component::*)(double, double)>;
    t.cpp_type = std::type_index(typeid(T));
    t.create = [] { return std::unique_ptr<Component>(std::make_unique<T>()); };
    ComponentType& added = ComponentRegistry::instance().add(std::move(t));
    TypeBuilder<T> b(added);
    T::describe(b);
    // Defaults as a freshly made instance holds them.
    auto proto = std::make_unique<T>();
    for (auto& f : added.fields) f.default_value = f.dump(*proto);
    return true;
}

}  // namespace gs

#define GS_REGISTER_COMPONENT_AS(T, NAME) \
    [[maybe_unused]] static const bool gs_registered_##T = ::gs::register_component<T>(NAME, __FILE__);
#define GS_REGISTER_COMPONENT(T) GS_REGISTER_COMPONENT_AS(T, #T)
