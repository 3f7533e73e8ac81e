/*
 * Checks the setup rules that component types declare against the JSON of a loaded game, without
 * building any scene. For each scene, Checker flattens the entity trees into scopes, collects the
 * tags, component types and event calls found there, and only then tests the rules, since a rule
 * may depend on a call made elsewhere in the scene. It also records which scenes each scene can
 * load, and at the end walks that graph from the start scene. The result is a list of findings,
 * both held and broken; setup_warnings keeps the broken ones.
 */
#include "platform/scene/setup_rules.h"

#include "platform/core/component.h"
#include "platform/scene/diagnostics.h"
#include "platform/scene/game.h"
#include "platform/core/registry.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <deque>
#include <map>
#include <memory>
#include <set>

namespace gs {

namespace {

using nlohmann::json;

std::string in_quotes(std::string_view s) { return "\"" + std::string(s) + "\""; }

// A value a designer left out: absent, null, "" or [].
bool unset(const json& component, const std::string& key) {
    // The const operator[] below must not be used with a missing key, so absence is tested first.
    if (!component.contains(key)) return true;
    const json& v = component[key];
    return v.is_null() || (v.is_string() && v.get<std::string>().empty()) || (v.is_array() && v.empty());
}

std::string lower(std::string s) {
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold for bytes above 127.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

struct EntityRec;

// One component as written in the file. The pointers are borrowed: j points into the GameDef's
// JSON and proto into the Checker's cache, so both must outlive the record.
struct ComponentRec {
    const ComponentType* type = nullptr;
    const json* j = nullptr;
    std::string path;
    const Component* proto = nullptr;  // a default instance, for type tests
};

// One entity as written in the file, linked upwards only. Code that needs the entities below one
// goes through subtree(), which follows these parent links.
struct EntityRec {
    const json* j = nullptr;
    std::string path;
    std::string id;
    std::string label;
    // Stays in place when the file gives no string tag, so such entities add "Untagged" to the
    // collected tags.
    std::string tag = "Untagged";
    bool active_self = true;
    const EntityRec* parent = nullptr;
    std::vector<ComponentRec> components;

    // Walks up to the root: one inactive ancestor makes the entity inactive, whatever its own flag
    // says.
    [[nodiscard]] bool active_in_hierarchy() const {
        for (const EntityRec* e = this; e; e = e->parent)
            if (!e->active_self) return false;
        return true;
    }
};

// Entities that see one another's ids: a scene's, or a template's (which also
// sees its scene's).
struct Scope {
    std::string file;
    bool is_template = false;
    // A deque and not a vector: emplace_back leaves references to existing elements valid, and
    // parent, ids and Call::target all hold addresses of these records.
    std::deque<EntityRec> entities;  // file order, depth first
    // The transparent comparator lets find() look up a string_view without building a std::string.
    std::map<std::string, const EntityRec*, std::less<>> ids;
    const Scope* outer = nullptr;

    // The scope's own ids come first, then the outer scope's, so an id in a template hides the
    // same id in its scene.
    [[nodiscard]] const EntityRec* find(std::string_view id) const {
        if (auto it = ids.find(id); it != ids.end()) return it->second;
        return outer ? outer->find(id) : nullptr;
    }
};

// An operation some event calls: a click, an item's event, an animation
// event (which calls every behaviour of its entity that has the operation:
// component "").
struct Call {
    // Compared by address in is_called, so it must point to the record inside its scope and never
    // to a copy.
    const EntityRec* target;
    std::string component;
    std::string op;
};

// Holds the state of one check. tags_, calls_ and seen_ describe the scene being read and are
// cleared for the next, while scene_loads_ and findings_ build up over the whole run.
class Checker {
public:
    explicit Checker(const GameDef& game) : game_(game) {}

    // Meant to be called once per Checker: it appends to game_templates_ and moves findings_ out
    // at the end.
    std::vector<SetupFinding> run() {
        // Game-wide templates: one scope each, seen from every scene.
        for (const auto& [name, t] : game_.templates) game_templates_.push_back(template_scope(t, nullptr));
        for (const auto& scene : game_.scenes) {
            if (!scene.doc.is_object()) continue;
            // Lives for one pass of the loop. Its templates point to it as their outer scope and
            // calls_ points to its entities, so it must stay in place until the checks and
            // collect_loads below are done.
            Scope scope;
            scope.file = scene.file;
            if (scene.doc.contains("entities") && scene.doc["entities"].is_array()) {
                const json& list = scene.doc["entities"];
                for (std::size_t i = 0; i < list.size(); ++i)
                    add_entity(scope, list[i], "/entities/" + std::to_string(i), nullptr);
            }
            std::vector<std::unique_ptr<Scope>> templates;
            for (const auto& [name, t] : scene.templates) templates.push_back(template_scope(t, &scope));

            // What the scene can see: its tags and the calls its events make.
            tags_.clear();
            calls_.clear();
            seen_.clear();
            // The scene, its templates and the game-wide templates are all collected before the
            // first check. An event in a template can call an entity of the scene, and a Called
            // rule there would otherwise be reported as broken.
            collect(scope);
            for (const auto& t : templates) collect(*t);
            for (const auto& t : game_templates_) collect(*t);

            check_scope(scene.name, scope);
            for (const auto& t : templates) check_scope(scene.name, *t);

            // A map entry keeps its address when others are added, so the reference stays good. An
            // entry is made even for a scene that loads nothing, which lets check_scene_loads
            // still see whether it is a level.
            SceneLoads& loads = scene_loads_[scene.name];
            collect_loads(scope, loads);
            for (const auto& t : templates) collect_loads(*t, loads);
            for (const auto& t : game_templates_) collect_loads(*t, loads);
            // Only the scene's own entities decide whether it is a level; a "Player" tag inside a
            // template does not count.
            for (const EntityRec& e : scope.entities) loads.level = loads.level || e.tag == "Player";
        }
        check_scene_loads();
        // Game-wide templates on their own.
        tags_.clear();
        calls_.clear();
        seen_.clear();
        for (const auto& t : game_templates_) collect(*t);
        for (const auto& t : game_templates_) check_scope("", *t);
        // A member is not moved implicitly on return, so std::move is what avoids copying the
        // list.
        return std::move(findings_);
    }

private:
    // Returned through a unique_ptr so that the scope keeps its address while the vector that
    // holds it grows. A game-wide template passes null for outer and so resolves only its own ids.
    std::unique_ptr<Scope> template_scope(const TemplateDef& t, const Scope* outer) {
        auto s = std::make_unique<Scope>();
        s->file = t.file;
        s->is_template = true;
        s->outer = outer;
        add_entity(*s, t.entity, t.path, nullptr);
        return s;
    }

    // Makes one default instance per type and reuses it. The rules' type tests take a Component,
    // and the JSON alone offers none. The unique_ptr keeps the instance's address fixed, as
    // records and seen_ store it.
    const Component* proto(const ComponentType* type) {
        auto it = protos_.find(type);
        if (it == protos_.end()) it = protos_.emplace(type, type->create()).first;
        return it->second.get();
    }

    // Adds the entity before its children, which gives the depth-first file order that Scope
    // promises. JSON of the wrong type is skipped and not reported, so the record simply keeps its
    // defaults.
    void add_entity(Scope& scope, const json& e, const std::string& path, const EntityRec* parent) {
        if (!e.is_object()) return;
        EntityRec& rec = scope.entities.emplace_back();
        rec.j = &e;
        rec.path = path;
        rec.parent = parent;
        if (e.contains("id") && e["id"].is_string()) rec.id = e["id"].get<std::string>();
        rec.label = rec.id.empty() ? "Entity" : rec.id;
        // The label prefers the id, then the name, then "Entity". Messages use it to point the
        // designer to the right object.
        if (e.contains("name") && e["name"].is_string()) rec.label = rec.id.empty() ? e["name"].get<std::string>() : rec.id;
        if (e.contains("tag") && e["tag"].is_string()) rec.tag = e["tag"].get<std::string>();
        if (e.contains("active") && e["active"].is_boolean()) rec.active_self = e["active"].get<bool>();
        // emplace does not overwrite, so with duplicate ids the first entity in file order keeps
        // the id.
        if (!rec.id.empty()) scope.ids.emplace(rec.id, &rec);
        if (e.contains("components") && e["components"].is_array()) {
            const json& list = e["components"];
            for (std::size_t i = 0; i < list.size(); ++i) {
                const json& c = list[i];
                if (!c.is_object() || !c.contains("type") || !c["type"].is_string()) continue;
                const ComponentType* type = ComponentRegistry::instance().find(c["type"].get<std::string>());
                if (!type) continue;
                // The path uses the index in the file's list and not in rec.components. If the
                // second of three entries is skipped, the third is still "/components/2".
                rec.components.push_back({type, &c, path + "/components/" + std::to_string(i), proto(type)});
            }
        }
        if (e.contains("children") && e["children"].is_array()) {
            const json& list = e["children"];
            for (std::size_t i = 0; i < list.size(); ++i)
                add_entity(scope, list[i], path + "/children/" + std::to_string(i), &rec);
        }
    }

    // Adds what one scope contributes to tags_, seen_ and calls_. It must have run for each scope
    // in view before is_called gives a full answer.
    void collect(const Scope& scope) {
        for (const EntityRec& e : scope.entities) {
            tags_.insert(e.tag);
            for (const ComponentRec& c : e.components) {
                seen_.push_back(c.proto);
                for (const FieldInfo& f : c.type->fields) {
                    // Only fields of kind "event" can hold calls. Targets are resolved from the
                    // scope that holds the event, so a template's event finds the template's own
                    // ids before the scene's.
                    if (f.kind != "event" || !c.j->contains(f.name) || !(*c.j)[f.name].is_array()) continue;
                    for (const json& call : (*c.j)[f.name]) {
                        if (!call.is_object() || !call.contains("target") || !call["target"].is_string()) continue;
                        const EntityRec* target = scope.find(call["target"].get<std::string>());
                        if (!target) continue;
                        calls_.push_back({target, call.value("component", ""), call.value("op", "")});
                    }
                }
                // An animation event names no target, so the call goes to the animator's own
                // entity with no component named, and is_called then matches any component there.
                if (is_setup_kind(SetupKind::Animator, c.proto) && c.j->contains("states") && (*c.j)["states"].is_array())
                    for (const json& state : (*c.j)["states"])
                        if (state.is_object() && state.contains("events") && state["events"].is_array())
                            for (const json& ev : state["events"])
                                if (ev.is_object() && ev.contains("op") && ev["op"].is_string())
                                    calls_.push_back({&e, "", ev["op"].get<std::string>()});
            }
        }
    }

    // The entity and the operation must match, and the component name only when the call gives
    // one. A call of "Open" on "Door" does not count for another component of the same entity,
    // while an animation event "Open" counts for each of them.
    [[nodiscard]] bool is_called(const EntityRec& e, const ComponentRec& c, const std::string& op) const {
        for (const Call& call : calls_)
            if (call.target == &e && call.op == op && (call.component.empty() || call.component == c.type->name))
                return true;
        return false;
    }

    // Produces one finding for each rule that applies, held or not, so the caller can also list
    // what was checked. A rule that does not apply leaves no finding at all.
    void check_scope(const std::string& scene, const Scope& scope) {
        for (const EntityRec& e : scope.entities)
            for (const ComponentRec& c : e.components)
                for (const SetupRule& r : c.type->setup) {
                    // Such a rule matters only if some event calls the named operation on this
                    // very component.
                    if (!r.only_when_called.empty() && !is_called(e, c, r.only_when_called)) continue;
                    // The rule is about the state when the scene starts, and a template is only
                    // copied into the world when it is instantiated.
                    if (r.kind == SetupRule::Kind::StartsInactive && scope.is_template) continue;
                    SetupFinding f;
                    f.scene = scene;
                    f.component = c.type->name;
                    f.entity = e.label;
                    f.rule = r.summary();
                    f.file = scope.file;
                    // The component's own path is the default; a broken rule may replace it with a
                    // more exact one.
                    f.path = c.path;
                    check(r, scope, e, c, f);
                    findings_.push_back(std::move(f));
                }
    }

    // Sets f.held, and where the rule is broken f.path and f.message.
    void check(const SetupRule& r, const Scope& scope, const EntityRec& e, const ComponentRec& c, SetupFinding& f) {
        const std::string who = c.type->name + " on '" + e.label + "'";
        // Marks the finding as broken. A case below that returns without calling it leaves the
        // finding as it came in.
        auto broken = [&](std::string path, const std::string& what, const std::string& fix) {
            mark_broken(f, r, who, std::move(path), what, fix);
        };
        const std::string field_path = c.path + "/" + escape_pointer(r.subject);
        using K = SetupRule::Kind;
        switch (r.kind) {
            case K::OnEntity: {
                // The test runs on the prototype through is_a, not on the type's name; the
                // registry lookup that follows only supplies a name for the message.
                for (const ComponentRec& other : e.components)
                    if (r.is_a(*other.proto)) return;
                const ComponentType* wanted = ComponentRegistry::instance().find(r.wanted);
                const std::string name = wanted ? wanted->name : "component";
                broken(c.path, "its entity has no " + name, "add a " + name + " to '" + e.label + "'");
                return;
            }
            case K::TriggerVolume:
            // TriggerVolume is content with a trigger collider anywhere on the entity, while
            // FirstColliderTrigger wants the first collider to be the trigger. With a solid box
            // first and a trigger sphere second, the former holds and the latter breaks at the
            // box's path.
            case K::FirstColliderTrigger: {
                const ComponentRec* first = nullptr;
                bool any_trigger = false;
                for (const ComponentRec& other : e.components) {
                    if (!is_setup_kind(SetupKind::Collider, other.proto)) continue;
                    const bool trigger = is_trigger(other);
                    if (!first) first = &other;
                    any_trigger = any_trigger || trigger;
                }
                // With a solid collider and no trigger, FirstColliderTrigger goes on to the next
                // test, which can name that collider and suggest changing it in place of adding
                // another.
                if (!any_trigger && (!first || r.kind == K::TriggerVolume)) {
                    broken(c.path, "its entity has no trigger collider",
                           "add a collider with \"isTrigger\": true to '" + e.label + "'");
                    return;
                }
                // first cannot be null here: either a trigger was found, which also set first, or
                // the test above returned when there was no collider.
                if (r.kind == K::FirstColliderTrigger && !is_trigger(*first)) {
                    broken(first->path, "the first collider on its entity (" + first->type->name + ") is solid",
                           any_trigger ? "put the trigger collider first" : "set \"isTrigger\": true on it");
                }
                return;
            }
            case K::Wired:
                if (unset(*c.j, r.subject))
                    broken(field_path, "its event " + in_quotes(r.subject) + " calls nothing",
                           "add a call to " + in_quotes(r.subject));
                return;
            case K::Uses:
                if (unset(*c.j, r.subject))
                    broken(field_path, in_quotes(r.subject) + " is not set", "set " + in_quotes(r.subject));
                return;
            case K::AnimatorCalls:
                check_animator_calls(r, scope, c, f, who);
                return;
            case K::AnimatorTrigger: {
                for (const ComponentRec& other : e.components) {
                    if (!is_setup_kind(SetupKind::Animator, other.proto)) continue;
                    if (!has_trigger(*other.j, r.subject))
                        broken(other.path + "/parameters",
                               "the Animator on '" + e.label + "' has no trigger parameter " + in_quotes(r.subject),
                               "add " + in_quotes(r.subject) + ": \"trigger\" to its \"parameters\"");
                    // Leaves after the first Animator, so any later one on the same entity is not
                    // looked at.
                    return;
                }
                return;  // no animator at all: a needs<Animator> rule says so
            }
            case K::TagCarried: {
                if (tags_.contains(r.subject)) return;
                std::string what = "no entity in the scene is tagged " + in_quotes(r.subject);
                // The lookup above is case-sensitive. If the rule wants "Enemy" and the scene only
                // has "enemy", the message adds that spelling as a hint.
                for (const auto& t : tags_)
                    if (lower(t) == lower(r.subject)) what += " (" + in_quotes(t) + " differs in letter case)";
                broken(c.path, what, "tag its entities " + in_quotes(r.subject));
                return;
            }
            case K::SceneListed:
                if (game_.scene_index(r.subject) < 0)
                    broken(c.path, "game.json's scene list has no " + in_quotes(r.subject),
                           "add " + in_quotes(r.subject) + " to \"scenes\" in game.json");
                return;
            case K::Called:
                if (!is_called(e, c, r.subject))
                    broken(c.path, "no event calls its " + r.subject,
                           "wire an event to " + r.subject + " on '" + e.label + "'");
                return;
            case K::OneOf: {
                // Only a non-empty string counts as set. Without the type test, get<std::string>()
                // would throw on a number.
                const bool is_set = !unset(*c.j, r.subject) && (*c.j)[r.subject].is_string();
                const std::string value = is_set ? (*c.j)[r.subject].get<std::string>() : "";
                if (std::find(r.values.begin(), r.values.end(), value) != r.values.end()) return;
                std::string allowed;
                for (const auto& v : r.values) allowed += (allowed.empty() ? "" : ", ") + in_quotes(v);
                std::string what = is_set ? in_quotes(r.subject) + " is " + in_quotes(value) + ", not one of " + allowed
                                          : in_quotes(r.subject) + " is not set";
                // Runs only after the exact match failed, so an equal lower-case form means that
                // just the letter case is wrong, as with "jump" for "Jump".
                for (const auto& v : r.values)
                    if (is_set && lower(v) == lower(value)) what += " (names are case-sensitive)";
                broken(field_path, what, "set " + in_quotes(r.subject) + " to one of " + allowed);
                return;
            }
            case K::Tagged:
                for (const EntityRec* x : subtree(scope, e))
                    if (x->tag == r.subject) return;
                broken(e.path + "/tag", "'" + e.label + "' (and nothing below it) is not tagged " + in_quotes(r.subject),
                       "tag '" + e.label + "' " + in_quotes(r.subject));
                return;
            case K::ColliderHere:
                for (const EntityRec* x : subtree(scope, e))
                    for (const ComponentRec& other : x->components)
                        if (is_setup_kind(SetupKind::Collider, other.proto)) return;
                broken(c.path, "'" + e.label + "' (and nothing below it) has no collider",
                       "add a collider to '" + e.label + "'");
                return;
            case K::InScene: {
                // seen_ also covers the scene's templates and the game-wide ones, so a component
                // that exists only in a template satisfies the rule.
                for (const Component* p : seen_)
                    if (r.is_a(*p)) return;
                const ComponentType* wanted = ComponentRegistry::instance().find(r.wanted);
                const std::string name = wanted ? wanted->name : "component";
                broken(c.path, "no entity of the scene has a " + name, "add a " + name + " to the scene");
                return;
            }
            case K::BuildSetting: {
                // Null means a name that build_setting does not know, and that is reported in the
                // same way as an empty setting.
                const std::string* value = build_setting(r.subject);
                if (value && !value->empty()) return;
                // Splits the name into section and key: in "ads.game_id" the dot is at 3, so the
                // message says to set "game_id" under "ads".
                const auto dot = r.subject.find('.');
                broken(c.path, "game.json does not set " + in_quotes(r.subject),
                       "set " + in_quotes(r.subject.substr(dot + 1)) + " under " + in_quotes(r.subject.substr(0, dot)) +
                           " in game.json");
                return;
            }
            case K::TaggedNeeds: {
                // The rule concerns only entities with this tag; on others it holds at once.
                if (e.tag != r.subject) return;
                for (const ComponentRec& other : e.components)
                    if (other.type->name == r.op) return;
                broken(c.path, "'" + e.label + "' is tagged " + in_quotes(r.subject) + " but has no " + r.op,
                       "add a " + r.op + " to '" + e.label + "'");
                return;
            }
            case K::Labelled: {
                if (!unset(*c.j, r.subject)) return;
                // Without its own label, the component can still be labelled by a Text on its
                // entity or anywhere below it.
                for (const EntityRec* x : subtree(scope, e))
                    for (const ComponentRec& other : x->components)
                        if (other.type->name == "Text") return;
                broken(c.path, "it has no " + in_quotes(r.subject) + " and no Text on '" + e.label + "' or below it",
                       "set " + in_quotes(r.subject) + " or add a Text to '" + e.label + "'");
                return;
            }
            case K::StartsInactive:
                // Looks at the whole parent chain, so an inactive parent satisfies the rule even
                // when the entity's own flag is true.
                if (e.active_in_hierarchy())
                    broken(e.path + "/active", "'" + e.label + "' is active when the scene starts",
                           "set \"active\": false on '" + e.label + "'");
                return;
        }
    }

    // Returns the address of a string inside game_, or null for an unknown name. Its names must
    // match those in is_build_setting.
    [[nodiscard]] const std::string* build_setting(std::string_view name) const {
        if (name == "ads.game_id") return &game_.ad_game_id;
        if (name == "consent.terms_url") return &game_.terms_url;
        if (name == "consent.privacy_url") return &game_.privacy_url;
        return nullptr;
    }

    // "<Class> on '<entity>': what: why; fix: fix".
    static void mark_broken(SetupFinding& f, const SetupRule& r, const std::string& who, std::string path,
                            const std::string& what, const std::string& fix) {
        f.held = false;
        f.path = std::move(path);
        f.message = who + ": " + what + ": " + r.why + "; fix: " + fix;
    }

    // The entity and every entity below it, in file order.
    static std::vector<const EntityRec*> subtree(const Scope& scope, const EntityRec& e) {
        // Records have no child links, so each entity of the scope is followed upwards until it
        // meets e or runs out of parents. The walk starts at the entity itself, which is why e is
        // included, and the scope's order is kept.
        std::vector<const EntityRec*> out;
        for (const EntityRec& x : scope.entities)
            for (const EntityRec* a = &x; a; a = a->parent)
                if (a == &e) {
                    out.push_back(&x);
                    break;
                }
        return out;
    }

    static bool is_trigger(const ComponentRec& c) {
        if (is_setup_kind(SetupKind::Walker, c.proto)) return false;  // a walker is never a trigger
        // Reads what the file says and not the prototype's value, so a collider without
        // "isTrigger" counts as solid.
        return c.j->contains("isTrigger") && (*c.j)["isTrigger"].is_boolean() && (*c.j)["isTrigger"].get<bool>();
    }

    // The parameter must be declared with exactly the type "trigger"; the same name with another
    // type does not count.
    static bool has_trigger(const json& animator, const std::string& name) {
        return animator.contains("parameters") && animator["parameters"].is_object() &&
               animator["parameters"].contains(name) && animator["parameters"][name] == "trigger";
    }

    // Follows a field to the entity it names, takes that entity's Animator, and checks that firing
    // the trigger can lead to a state whose events call the operation. It stops at the first
    // missing link, so the message names the step to repair first.
    void check_animator_calls(const SetupRule& r, const Scope& scope, const ComponentRec& c, SetupFinding& f,
                              const std::string& who) {
        auto broken = [&](std::string path, const std::string& what, const std::string& fix) {
            mark_broken(f, r, who, std::move(path), what, fix);
        };
        if (unset(*c.j, r.subject) || !(*c.j)[r.subject].is_string()) return;  // a uses() rule says so
        const EntityRec* holder = scope.find((*c.j)[r.subject].get<std::string>());
        // An id that resolves to nothing breaks no rule here; references are validated by the
        // load.
        if (!holder) return;
        const ComponentRec* anim = nullptr;
        // Takes the first Animator on the entity, as the AnimatorTrigger rule does.
        for (const ComponentRec& other : holder->components)
            if (!anim && is_setup_kind(SetupKind::Animator, other.proto)) anim = &other;
        const std::string field_path = c.path + "/" + escape_pointer(r.subject);
        if (!anim) {
            broken(field_path, "'" + holder->label + "' has no Animator", "add an Animator to '" + holder->label + "'");
            return;
        }
        const json& a = *anim->j;
        if (!has_trigger(a, r.trigger)) {
            broken(anim->path + "/parameters",
                   "its animator on '" + holder->label + "' has no trigger parameter " + in_quotes(r.trigger),
                   "add " + in_quotes(r.trigger) + ": \"trigger\" to \"parameters\" and a transition on it");
            return;
        }
        // States the trigger leads to, and every state reachable from them.
        std::vector<std::string> names;
        // A state that is not an object still gets an entry, which keeps positions in names equal
        // to positions in "states"; the lookups below depend on that.
        if (a.contains("states") && a["states"].is_array())
            for (const json& s : a["states"]) names.push_back(s.is_object() ? s.value("name", "") : "");
        // A named array, so that both arms of the conditional are const lvalues and transitions
        // refers to the JSON without copying it.
        const json empty = json::array();
        const json& transitions = a.contains("transitions") && a["transitions"].is_array() ? a["transitions"] : empty;
        std::vector<std::string> reach;
        // Each transition on the trigger counts, whatever state it starts from.
        for (const json& t : transitions)
            if (t.is_object() && t.value("trigger", "") == r.trigger) reach.push_back(t.value("to", ""));
        if (reach.empty()) {
            broken(anim->path + "/transitions",
                   "its animator on '" + holder->label + "' has no transition on " + in_quotes(r.trigger),
                   "add a transition with \"trigger\": " + in_quotes(r.trigger));
            return;
        }
        // A copy and not a reference, because push_back in the loop below may move the elements of
        // reach.
        const std::string first_target = reach.front();
        // reach is both work list and result, so the loop uses an index and reads the size again
        // each time. With Hit as the trigger's target and transitions Hit to Idle and Idle to
        // Walk, i = 0 adds Idle and i = 1 adds Walk. The std::find test keeps cycles from running
        // forever.
        for (std::size_t i = 0; i < reach.size(); ++i)
            for (const json& t : transitions) {
                if (!t.is_object()) continue;
                const std::string from = t.value("from", "");
                const std::string to = t.value("to", "");
                if ((from == reach[i] || from == "any") && std::find(reach.begin(), reach.end(), to) == reach.end())
                    reach.push_back(to);
            }
        bool calls = false;
        for (const std::string& state : reach) {
            const auto at = std::find(names.begin(), names.end(), state);
            // A transition may name a state that the list does not have; it has no events to look
            // at.
            if (at == names.end()) continue;
            const json& s = a["states"][static_cast<std::size_t>(at - names.begin())];
            if (s.contains("events") && s["events"].is_array())
                for (const json& ev : s["events"])
                    calls = calls || (ev.is_object() && ev.value("op", "") == r.op);
        }
        if (!calls) {
            const auto at = std::find(names.begin(), names.end(), first_target);
            // Points at the "events" of the trigger's first target, for example "/states/2/events"
            // when that state is third in the list, or at "/states" when there is no such state.
            const std::string state_path =
                at == names.end() ? anim->path + "/states"
                                  : anim->path + "/states/" + std::to_string(at - names.begin()) + "/events";
            broken(state_path,
                   "no state that " + in_quotes(r.trigger) + " leads to has an event calling " + r.op,
                   "add {\"time\": <the state's length>, \"op\": " + in_quotes(r.op) + "} to state " +
                       in_quotes(first_target));
            return;
        }
        // That the operation is on the animator's own entity is a load error.
    }

    // The other scenes a scene can load, and whether it is a level (it has a
    // player). A load is a scene-name field that is set, a scene name that an
    // event passes as its argument (a level-select button), or a fixed scene
    // that a class loads (its lists_scene rules, where their operation is
    // called). Reloads by build index stay in the scene.
    struct SceneLoads {
        // A set, so several buttons that load the same scene count once.
        std::set<std::string, std::less<>> to;
        bool level = false;
    };

    // Adds one scope's loads to its scene's record. It relies on calls_ still describing that
    // scene, so it has to run after the collect() calls and before the next scene clears them.
    void collect_loads(const Scope& scope, SceneLoads& loads) const {
        for (const EntityRec& e : scope.entities)
            for (const ComponentRec& c : e.components) {
                for (const FieldInfo& f : c.type->fields) {
                    if (!c.j->contains(f.name)) continue;
                    const json& v = (*c.j)[f.name];
                    // Scene fields are added without asking whether the name is listed; the walk
                    // in check_scene_loads skips names that are not in the game's list.
                    if (f.kind == "scene" && v.is_string()) loads.to.insert(v.get<std::string>());
                    if (f.kind != "event" || !v.is_array()) continue;
                    // An event's argument can be any text, so it counts as a scene load only when
                    // it equals a listed scene name.
                    for (const json& call : v)
                        if (call.is_object() && call.contains("arg") && call["arg"].is_string() &&
                            game_.scene_index(call["arg"].get<std::string>()) >= 0)
                            loads.to.insert(call["arg"].get<std::string>());
                }
                for (const SetupRule& r : c.type->setup)
                    if (r.kind == SetupRule::Kind::SceneListed &&
                        (r.only_when_called.empty() || is_called_anywhere(e, c, r.only_when_called)))
                        loads.to.insert(r.subject);
            }
    }

    // collect() has gathered the calls of the scene being read.
    [[nodiscard]] bool is_called_anywhere(const EntityRec& e, const ComponentRec& c, const std::string& op) const {
        return is_called(e, c, op);
    }

    // Every scene is reached from the start scene through scene loads, and
    // every level can load another scene (an exit, a level-complete screen,
    // a menu): either fault leaves a player with a level they cannot get to
    // or cannot leave.
    void check_scene_loads() {
        if (game_.scenes.size() < 2) return;  // one scene: nothing else to reach or to go to
        std::set<std::string, std::less<>> reached;
        std::vector<std::string> todo;
        // A start scene that is not in the list leaves the work list empty, and each scene is then
        // reported as unreached.
        if (game_.scene_index(game_.start_scene) >= 0) todo.push_back(game_.start_scene);
        while (!todo.empty()) {
            const std::string name = todo.back();
            todo.pop_back();
            // A name can be waiting twice. If the menu loads A and B, and B also loads A, then A
            // is pushed again before its first visit, and the second visit stops here.
            if (!reached.insert(name).second) continue;
            if (auto it = scene_loads_.find(name); it != scene_loads_.end())
                for (const std::string& next : it->second.to)
                    if (game_.scene_index(next) >= 0 && !reached.contains(next)) todo.push_back(next);
        }
        for (std::size_t i = 0; i < game_.scenes.size(); ++i) {
            const SceneDef& scene = game_.scenes[i];
            SetupFinding f;
            f.scene = scene.name;
            f.entity = scene.name;
            f.rule = "a scene load reaches it from the start scene";
            f.file = game_.file;
            f.path = "/scenes/" + std::to_string(i);
            if (!reached.contains(scene.name)) {
                f.held = false;
                f.message = "scene " + in_quotes(scene.name) + ": no scene load reaches it from the start scene " +
                            in_quotes(game_.start_scene) +
                            ": a player can never get there; fix: load it from a button, an exit or a level-complete "
                            "screen of a scene that is reached";
            }
            // Added whether or not the rule held, as in check_scope; setup_warnings does the
            // filtering.
            findings_.push_back(f);
            const auto it = scene_loads_.find(scene.name);
            // A scene whose document was not an object has no entry here, and a scene without a
            // player is not asked for a way out.
            if (it == scene_loads_.end() || !it->second.level) continue;
            SetupFinding out;
            out.scene = scene.name;
            out.entity = scene.name;
            out.rule = "a level can load another scene";
            out.file = scene.file;
            out.path = "";
            bool leaves = false;
            // Loading itself again does not count as leaving, so a level whose only load is a
            // restart is reported.
            for (const std::string& next : it->second.to) leaves = leaves || next != scene.name;
            if (!leaves) {
                out.held = false;
                out.message = "level " + in_quotes(scene.name) +
                              ": nothing in it loads another scene: the player can never leave it; fix: add an exit, "
                              "a level-complete screen or a menu with a button that loads a scene";
            }
            findings_.push_back(out);
        }
    }

    // Held by reference, and the records point into its JSON, so the game must outlive the Checker
    // and stay unchanged during run().
    const GameDef& game_;
    std::map<std::string, SceneLoads, std::less<>> scene_loads_;
    // Owns the prototypes that ComponentRec::proto and seen_ point to.
    std::map<const ComponentType*, std::unique_ptr<Component>> protos_;
    std::vector<std::unique_ptr<Scope>> game_templates_;
    std::set<std::string, std::less<>> tags_;
    std::vector<Call> calls_;
    std::vector<const Component*> seen_;  // every component the scene can have
    std::vector<SetupFinding> findings_;
};

}  // namespace

namespace {
// One test per SetupKind, indexed by the enumerator's value, so the array must grow with the enum.
// An entry stays null until its kind is registered.
bool (*setup_kinds[3])(const Component&) = {nullptr, nullptr, nullptr};
}  // namespace

// Registering a kind again replaces the earlier test. Registration has to come before check_setup:
// until then nothing counts as, say, a collider, and the collider rules report entities that do
// have one.
void register_setup_kind(SetupKind kind, bool (*is)(const Component&)) noexcept {
    setup_kinds[static_cast<std::size_t>(kind)] = is;
}

// False for a null component and for a kind without a registered test, so callers need not check
// either.
bool is_setup_kind(SetupKind kind, const Component* c) noexcept {
    bool (*is)(const Component&) = setup_kinds[static_cast<std::size_t>(kind)];
    return c && is && is(*c);
}

// Gives "file: path: message", or "file: message" when the finding concerns a whole file, as the
// rule about leaving a level does.
std::string SetupFinding::text() const {
    std::string s = file;
    if (!path.empty()) s += ": " + path;
    return s + ": " + message;
}

std::vector<SetupFinding> check_setup(const GameDef& game) { return Checker(game).run(); }

// The same three names that Checker::build_setting resolves. A name added here alone would be
// accepted and then always be reported as not set.
bool is_build_setting(std::string_view name) noexcept {
    return name == "ads.game_id" || name == "consent.terms_url" || name == "consent.privacy_url";
}

std::vector<SetupFinding> setup_warnings(const GameDef& game) {
    std::vector<SetupFinding> out;
    // The temporary vector lives until the loop ends, so its elements can be moved out one by one.
    for (auto& f : check_setup(game))
        if (!f.held) out.push_back(std::move(f));
    return out;
}

}  // namespace gs
