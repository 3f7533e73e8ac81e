/*
 * Runs a state machine on an entity: named states with lengths and timed events, transitions on
 * trigger and bool parameters or elapsed time, and cross-fades between states. Loading turns the
 * names in the scene data into indices into the state and parameter lists, so those lists must
 * keep their order afterwards. Each tick with game time to spend first looks for a due transition,
 * then advances the state time and the fade, then calls the events just passed. Transitions, Play
 * and the cross-fades all change state through enter(), whose entry counter and fresh mark tell
 * the tick and the event loop that a state has begun or restarted.
 */
#include "platform/media/animator.h"

#include "platform/core/run.h"
#include "platform/core/entity.h"
#include "platform/media/materials.h"
#include "platform/scene/game.h"
#include "platform/scene/loader.h"
#include "platform/core/registry.h"
#include "platform/core/world.h"
#include "platform/scene/setup_rules.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace gs {

namespace {

// State times are sums of frame times: an event placed at 1.5 s must fire in
// the frame whose summed time is 1.4999999999999998.
constexpr double kTimeSlack = 1e-9;

// Keeps one segment on the load path for as long as it is in scope, so that an early return or
// continue cannot leave a stale segment behind. Instances must be nested scopes, since the
// destructor pops whatever is on top.
struct Path {
    LoadContext& ctx;
    Path(LoadContext& c, std::string_view seg) : ctx(c) { push_path(ctx, seg); }
    ~Path() { pop_path(ctx); }
    // A copy would pop the same segment a second time.
    Path(const Path&) = delete;
    Path& operator=(const Path&) = delete;
};

// Goes on after the first unknown key, so one load reports all of them; each error carries the
// offending key in its path.
bool only_keys(const nlohmann::json& obj, std::initializer_list<const char*> keys, LoadContext& ctx) {
    bool ok = true;
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        bool known = false;
        for (const char* k : keys) known = known || it.key() == k;
        if (!known) {
            Path p(ctx, it.key());
            std::string list;
            for (const char* k : keys) list += std::string(list.empty() ? "" : ", ") + k;
            ctx.error("unknown key '" + it.key() + "' (expected " + list + ")");
            ok = false;
        }
    }
    return ok;
}

// The key must exist: the const operator[] of the JSON library has no defined result for a missing
// one, so callers test contains() first. `out` is written on success alone. The path segment is
// gone on return, which is why callers push the key again before reporting an error of their own
// about the value.
bool read_string(const nlohmann::json& obj, const char* key, LoadContext& ctx, std::string& out) {
    Path p(ctx, key);
    if (!obj[key].is_string() || obj[key].get<std::string>().empty()) {
        ctx.error(std::string("expected a name (a non-empty string), found ") +
                  std::string(detail::json_type_name(obj[key])));
        return false;
    }
    out = obj[key].get<std::string>();
    return true;
}

bool read_number(const nlohmann::json& obj, const char* key, LoadContext& ctx, double& out) {
    Path p(ctx, key);
    // The finiteness test matters to callers: a NaN would slip through their `< 0` checks, because
    // comparisons with it are false.
    if (!obj[key].is_number() || !std::isfinite(obj[key].get<double>())) {
        ctx.error("expected a number, found " + std::string(detail::json_type_name(obj[key])));
        return false;
    }
    out = obj[key].get<double>();
    return true;
}

// Strict about the type: 0, 1 or "true" are errors, not converted.
bool read_bool(const nlohmann::json& obj, const char* key, LoadContext& ctx, bool& out) {
    Path p(ctx, key);
    if (!obj[key].is_boolean()) {
        ctx.error("expected true or false, found " + std::string(detail::json_type_name(obj[key])));
        return false;
    }
    out = obj[key].get<bool>();
    return true;
}

// The first behaviour operation of that name on the entity (the receivers of an event).
const OpInfo* receiver_op(const Entity& e, std::string_view name) {
    for (const auto& c : e.components())
        if (c->type().is_behaviour)
            if (const OpInfo* op = c->type().op(name)) return op;
    return nullptr;
}

// The name getters return references, so the answer for "no state" has to be an object that
// outlives the call.
const std::string kNoState;

}  // namespace

// --- Registration and scene data --------------------------------------------------

void Animator::describe(TypeBuilder<Animator>& t) {
    t.op("SetTrigger", &Animator::SetTrigger);
    t.op("ResetTrigger", &Animator::ResetTrigger);
    t.op("Play", &Animator::Play);
    t.custom({"states", "default", "parameters", "transitions"}, &Animator::load, &Animator::dump);
    // Clips named by states exist in the skinned meshes it drives (those that
    // loaded before it; the renderers check the others).
    t.check([](const Animator& a, LoadContext& ctx) {
        // Walks the entity and its descendants with an explicit stack. A renderer below that is
        // driven by a different Animator is passed over, so nested animators do not report each
        // other's clips.
        std::vector<const Entity*> stack{&a.entity()};
        while (!stack.empty()) {
            const Entity* e = stack.back();
            stack.pop_back();
            for (const auto& c : e->components())
                if (const auto* r = dynamic_cast<const SkinnedMeshRenderer*>(c.get()); r && r->model.is_set() && r->driving_animator() == &a)
                    check_animator_clips(a, *r, ctx);
            for (const Entity* child : e->children()) stack.push_back(child);
        }
    });
}

// Order matters here: states come first, then parameters, then the default and the transitions,
// because the later parts look names up in the lists filled before them. Errors are collected in
// the context and loading goes on, so one run shows as many mistakes as possible.
void Animator::load(Component& c, const nlohmann::json& j, LoadContext& ctx) {
    auto& a = static_cast<Animator&>(c);
    // Starts from empty lists, so that a repeated load replaces the earlier data instead of adding
    // to it.
    a.states_.clear();
    a.params_.clear();
    a.transitions_.clear();
    a.default_state_ = 0;

    if (j.contains("states")) {
        Path ps(ctx, "states");
        const auto& list = j["states"];
        if (!list.is_array()) {
            ctx.error("expected a list of states");
        } else {
            for (std::size_t i = 0; i < list.size(); ++i) {
                Path pi(ctx, std::to_string(i));
                const auto& s = list[i];
                if (!s.is_object()) {
                    ctx.error("expected a state {\"name\", \"length\", \"loop\", \"events\"}");
                    continue;
                }
                only_keys(s, {"name", "length", "loop", "clip", "events"}, ctx);
                State st;
                if (!s.contains("name")) ctx.error("a state needs a \"name\"");
                else if (read_string(s, "name", ctx, st.name) && a.find_state(st.name) >= 0) {
                    Path pn(ctx, "name");
                    ctx.error("state '" + st.name + "' is defined twice");
                }
                // Length is read before the events because their times are checked against it.
                if (s.contains("length") && read_number(s, "length", ctx, st.length) && st.length < 0) {
                    Path pl(ctx, "length");
                    ctx.error("a state's length cannot be negative");
                    st.length = 0;
                }
                if (s.contains("loop")) read_bool(s, "loop", ctx, st.loop);
                if (s.contains("clip")) read_string(s, "clip", ctx, st.clip);
                // The event loop steps by the length, and a step of 0 has no next loop; with the
                // flag cleared the state counts as one that plays once.
                if (st.loop && st.length <= 0) {
                    Path pl(ctx, "length");
                    ctx.error("a looping state needs a length above 0");
                    st.loop = false;
                }
                if (s.contains("events")) {
                    Path pe(ctx, "events");
                    const auto& events = s["events"];
                    if (!events.is_array()) {
                        ctx.error("expected a list of events");
                    } else {
                        for (std::size_t k = 0; k < events.size(); ++k) {
                            Path pk(ctx, std::to_string(k));
                            const auto& e = events[k];
                            if (!e.is_object()) {
                                ctx.error("expected an event {\"time\", \"op\", \"arg\"}");
                                continue;
                            }
                            only_keys(e, {"time", "op", "arg"}, ctx);
                            StateEvent ev;
                            if (!e.contains("time")) ctx.error("an event needs a \"time\" (seconds into the state)");
                            else if (read_number(e, "time", ctx, ev.time) && (ev.time < 0 || ev.time > st.length)) {
                                Path pt(ctx, "time");
                                ctx.error("event time " + e["time"].dump() + " is outside the state (0 to " +
                                          nlohmann::json(st.length).dump() + " s)");
                            }
                            if (!e.contains("op")) {
                                ctx.error("an event needs an \"op\": an operation of a behaviour of this entity");
                                continue;
                            }
                            if (!read_string(e, "op", ctx, ev.op)) continue;
                            // Looks at the behaviours of this Animator's own entity, not at its
                            // children. The operation found also decides which kind of argument
                            // the event must carry.
                            const OpInfo* op = receiver_op(c.entity(), ev.op);
                            if (!op) {
                                Path po(ctx, "op");
                                ctx.error("no behaviour of entity '" + c.entity().label() + "' has an operation '" +
                                          ev.op + "'");
                                continue;
                            }
                            if (e.contains("arg")) {
                                Path pa(ctx, "arg");
                                detail::load_op_arg(e["arg"], op->arg, ctx, ev.arg);
                            } else if (op->arg != ArgKind::None) {
                                ctx.error("operation '" + ev.op + "' needs an \"arg\" (" +
                                          std::string(arg_kind_name(op->arg)) + ")");
                            }
                            st.events.push_back(std::move(ev));
                        }
                        // Gives the event loop its events in time order; the stable sort keeps
                        // events with equal times in the order of the scene data.
                        std::stable_sort(st.events.begin(), st.events.end(),
                                         [](const StateEvent& x, const StateEvent& y) { return x.time < y.time; });
                    }
                }
                a.states_.push_back(std::move(st));
            }
        }
    }

    if (j.contains("parameters")) {
        Path pp(ctx, "parameters");
        const auto& obj = j["parameters"];
        if (!obj.is_object()) {
            ctx.error("expected an object of parameters {\"name\": \"trigger\" | \"bool\"}");
        } else {
            for (auto it = obj.begin(); it != obj.end(); ++it) {
                Path pk(ctx, it.key());
                const auto& v = it.value();
                // A JSON value that is not a string compares unequal to both words and so ends in
                // the error below. Parameters start false.
                if (v == "trigger") a.params_.push_back({it.key(), ParamKind::Trigger, false});
                else if (v == "bool") a.params_.push_back({it.key(), ParamKind::Bool, false});
                else ctx.error("expected \"trigger\" or \"bool\", found " + v.dump());
            }
        }
    }

    // Resolves a state name to its index. Where `allow_any` is set, the word "any" gives -1 and
    // takes precedence over a state of that name; the target of a transition and the default state
    // must be real states.
    auto state_ref = [&](const nlohmann::json& obj, const char* key, bool allow_any, int& out) {
        std::string name;
        if (!read_string(obj, key, ctx, name)) return false;
        if (allow_any && name == "any") {
            out = -1;
            return true;
        }
        out = a.find_state(name);
        if (out < 0) {
            Path p(ctx, key);
            ctx.error("unknown state '" + name + "'");
            return false;
        }
        return true;
    };

    // Without this key the default stays at index 0, the first state listed.
    if (j.contains("default")) state_ref(j, "default", false, a.default_state_);

    if (j.contains("transitions")) {
        Path pt(ctx, "transitions");
        const auto& list = j["transitions"];
        if (!list.is_array()) {
            ctx.error("expected a list of transitions");
        } else {
            for (std::size_t i = 0; i < list.size(); ++i) {
                Path pi(ctx, std::to_string(i));
                const auto& t = list[i];
                if (!t.is_object()) {
                    ctx.error("expected a transition {\"from\", \"to\", \"trigger\" | \"bool\" | \"exit_time\"}");
                    continue;
                }
                only_keys(t, {"from", "to", "trigger", "bool", "value", "exit_time", "duration"}, ctx);
                Transition tr;
                bool ok = true;
                if (!t.contains("from")) {
                    ctx.error("a transition needs \"from\": a state name or \"any\"");
                    ok = false;
                } else {
                    // The call stands before `&& ok` on purpose: the other way round, an earlier
                    // failure would skip it and its error would go unreported. The conditions
                    // below follow the same pattern.
                    ok = state_ref(t, "from", true, tr.from) && ok;
                }
                if (!t.contains("to")) {
                    ctx.error("a transition needs \"to\": a state name");
                    ok = false;
                } else {
                    ok = state_ref(t, "to", false, tr.to) && ok;
                }
                // Resolves a parameter name and insists on its kind, so that a bool cannot be used
                // as a trigger, which would clear it whenever the transition is taken.
                auto param_ref = [&](const char* key, ParamKind kind, int& out) {
                    std::string name;
                    if (!read_string(t, key, ctx, name)) return false;
                    Path p(ctx, key);
                    out = a.find_param(name);
                    if (out < 0) {
                        ctx.error("unknown parameter '" + name + "'");
                        return false;
                    }
                    if (a.params_[static_cast<std::size_t>(out)].kind != kind) {
                        ctx.error("parameter '" + name + "' is not a " + (kind == ParamKind::Trigger ? "trigger" : "bool"));
                        return false;
                    }
                    return true;
                };
                if (t.contains("trigger")) ok = param_ref("trigger", ParamKind::Trigger, tr.trigger) && ok;
                if (t.contains("bool")) ok = param_ref("bool", ParamKind::Bool, tr.boolean) && ok;
                if (t.contains("value")) {
                    if (!t.contains("bool")) {
                        Path p(ctx, "value");
                        ctx.error("\"value\" belongs to a \"bool\" condition");
                        ok = false;
                    } else {
                        ok = read_bool(t, "value", ctx, tr.bool_value) && ok;
                    }
                }
                if (t.contains("exit_time")) {
                    const auto& x = t["exit_time"];
                    if (x.is_boolean()) {
                        // true means the end of one pass (1.0); false gives -1, the same as having
                        // no exit time. A number counts in state lengths: 0.5 in a state of 2 s is
                        // 1 s.
                        tr.exit_time = x.get<bool>() ? 1.0 : -1.0;
                    } else if (x.is_number() && x.get<double>() >= 0) {
                        tr.exit_time = x.get<double>();
                    } else {
                        Path p(ctx, "exit_time");
                        ctx.error("expected true, false or a normalised time (a number, 0 or more)");
                        ok = false;
                    }
                }
                if (t.contains("duration")) {
                    if (read_number(t, "duration", ctx, tr.duration) && tr.duration < 0) {
                        Path p(ctx, "duration");
                        ctx.error("a cross-fade duration cannot be negative");
                        ok = false;
                    }
                }
                // Tested only while everything else was fine, so a condition that was given but
                // faulty does not bring a second, misleading error. An `exit_time` of false does
                // not count as a condition.
                if (tr.trigger < 0 && tr.boolean < 0 && tr.exit_time < 0 && ok) {
                    ctx.error("a transition needs a condition: \"trigger\", \"bool\" or \"exit_time\"");
                    ok = false;
                }
                // Transitions with an error are dropped. Those kept have valid indices, which
                // evaluate_transitions() relies on when it indexes the parameters unchecked.
                if (ok) a.transitions_.push_back(tr);
            }
        }
    }
}

// Writes the running condition under keys of its own, not the set-up that load() reads; the state
// is null before the first one is entered.
void Animator::dump(const Component& c, nlohmann::json& out) {
    const auto& a = static_cast<const Animator&>(c);
    out["state"] = a.current_ >= 0 ? nlohmann::json(a.current_state()) : nlohmann::json(nullptr);
    out["state_time"] = a.state_time_;
    nlohmann::json params = nlohmann::json::object();
    for (const auto& p : a.params_) params[p.name] = p.value;
    out["parameter_values"] = std::move(params);
}

// --- Lookup -----------------------------------------------------------------------

int Animator::find_state(std::string_view name) const noexcept {
    for (std::size_t i = 0; i < states_.size(); ++i)
        if (states_[i].name == name) return static_cast<int>(i);
    return -1;
}

int Animator::find_param(std::string_view name) const noexcept {
    for (std::size_t i = 0; i < params_.size(); ++i)
        if (params_[i].name == name) return static_cast<int>(i);
    return -1;
}

const std::string& Animator::current_state() const noexcept {
    return current_ >= 0 ? states_[static_cast<std::size_t>(current_)].name : kNoState;
}

// Gives a name only while a fade is running; an immediate change leaves no previous state.
const std::string& Animator::fading_from() const noexcept {
    return previous_ >= 0 && fade_left_ > 0 ? states_[static_cast<std::size_t>(previous_)].name : kNoState;
}

// Not wrapped for looping states: 3 s into a loop of 2 s gives 1.5, so an exit time of 2 waits for
// two full loops.
double Animator::normalized_time() const noexcept {
    if (current_ < 0) return 0.0;
    const double length = states_[static_cast<std::size_t>(current_)].length;
    if (length <= 0.0) return 1.0;  // a zero-length state is at its end at once
    return state_time_ / length;
}

// --- Parameters ---------------------------------------------------------------------

Animator::Parameter* Animator::param_for(const std::string& name, ParamKind kind, const char* action) {
    const int i = find_param(name);
    const char* kind_name = kind == ParamKind::Trigger ? "trigger" : "bool";
    if (i < 0 || params_[static_cast<std::size_t>(i)].kind != kind) {
        world().warn_once("Animator on '" + entity().label() + "' has no " + kind_name + " parameter '" + name + "' (" +
                          action + " ignored)");
        return nullptr;
    }
    return &params_[static_cast<std::size_t>(i)];
}

void Animator::set_param(Parameter& p, bool value) {
    // Setting a value it already has leaves no trace entry, so scripts may call this every frame.
    if (p.value == value) return;
    p.value = value;
    Trace& t = run().trace();
    if (t.enabled()) t.emit("animator", {{"entity", entity().label()}, {"parameter", p.name}, {"value", value}});
}

void Animator::SetTrigger(const std::string& name) {
    if (Parameter* p = param_for(name, ParamKind::Trigger, "SetTrigger")) set_param(*p, true);
}

void Animator::ResetTrigger(const std::string& name) {
    if (Parameter* p = param_for(name, ParamKind::Trigger, "ResetTrigger")) set_param(*p, false);
}

void Animator::SetBool(const std::string& name, bool value) {
    if (Parameter* p = param_for(name, ParamKind::Bool, "SetBool")) set_param(*p, value);
}

// An unknown name or a trigger reads as false, without the warning that setting it would give.
bool Animator::GetBool(const std::string& name) const {
    const int i = find_param(name);
    return i >= 0 && params_[static_cast<std::size_t>(i)].kind == ParamKind::Bool &&
           params_[static_cast<std::size_t>(i)].value;
}

bool Animator::is_trigger_set(std::string_view name) const {
    const int i = find_param(name);
    return i >= 0 && params_[static_cast<std::size_t>(i)].kind == ParamKind::Trigger &&
           params_[static_cast<std::size_t>(i)].value;
}

// --- States -------------------------------------------------------------------------

void Animator::enter(int state, double fade_seconds) {
    // With no current state there is nothing to fade from: previous_ becomes -1 and the fade
    // length 0, whatever was asked for.
    previous_ = fade_seconds > 0.0 ? current_ : -1;
    fade_left_ = previous_ >= 0 ? fade_seconds : 0.0;
    fade_length_ = fade_left_;
    // Must be taken before state_time_ is reset; the outgoing state runs on from here during the
    // fade.
    fading_time_ = state_time_;
    current_ = state;
    state_time_ = 0.0;
    fresh_ = true;
    // Counts restarts as well, which lets fire_events() notice a change even when the index is the
    // same as before.
    ++entries_;
    Trace& t = run().trace();
    if (t.enabled()) t.emit("animator_state", {{"entity", entity().label()}, {"state", current_state()}});
}

const Animator::State* Animator::current() const noexcept {
    return current_ >= 0 ? &states_[static_cast<std::size_t>(current_)] : nullptr;
}

const Animator::State* Animator::fading() const noexcept {
    return previous_ >= 0 && fade_left_ > 0.0 ? &states_[static_cast<std::size_t>(previous_)] : nullptr;
}

// The share of the current state, rising from 0 to 1: with 0.15 s left of a fade of 0.2 s it is
// 0.25. Without a fade it is 1.
double Animator::fade_weight() const noexcept {
    if (fade_left_ <= 0.0 || fade_length_ <= 0.0) return 1.0;
    return std::clamp(1.0 - fade_left_ / fade_length_, 0.0, 1.0);
}

void Animator::Play(const std::string& state) { CrossFadeInFixedTime(state, 0.0, 0); }

// The duration is a share of the target state's length, not of the one being left: 0.25 into a
// state of 2 s fades for 0.5 s. An unknown name gets length 0 here and its warning from the call
// below.
void Animator::CrossFade(const std::string& state, double normalized_duration, int layer) {
    const int s = find_state(state);
    const double length = s >= 0 ? states_[static_cast<std::size_t>(s)].length : 0.0;
    CrossFadeInFixedTime(state, std::max(0.0, normalized_duration) * length, layer);
}

void Animator::CrossFadeInFixedTime(const std::string& state, double seconds, int layer) {
    // There is a single layer; 0 and -1 both mean it.
    if (layer != 0 && layer != -1) {
        world().warn_once("Animator on '" + entity().label() + "' has no layer " + std::to_string(layer) +
                          " (change to '" + state + "' ignored)");
        return;
    }
    const int s = find_state(state);
    if (s < 0) {
        world().warn_once("Animator on '" + entity().label() + "' has no state '" + state + "' (change ignored)");
        return;
    }
    enter(s, std::max(0.0, seconds));
}

// Takes the first transition whose conditions all hold, in the order of the scene data, and at
// most one per call. A chain of due transitions therefore needs one tick for each step.
bool Animator::evaluate_transitions() {
    for (const Transition& t : transitions_) {
        // A transition from "any" is skipped when its target is already the current state;
        // otherwise one on a bool that stays set would restart that state on each tick.
        if (t.from >= 0 ? t.from != current_ : t.to == current_) continue;
        if (t.trigger >= 0 && !params_[static_cast<std::size_t>(t.trigger)].value) continue;
        if (t.boolean >= 0 && params_[static_cast<std::size_t>(t.boolean)].value != t.bool_value) continue;
        // The slack lets a state of 1.5 s whose summed time is 1.4999999999999998 count as
        // finished.
        if (t.exit_time >= 0 && normalized_time() < t.exit_time - kTimeSlack) continue;
        // Cleared only once the other conditions hold too, so a trigger set early stays set until
        // a transition uses it.
        if (t.trigger >= 0) params_[static_cast<std::size_t>(t.trigger)].value = false;  // consumed
        enter(t.to, t.duration);
        return true;
    }
    return false;
}

// --- The frame ------------------------------------------------------------------------

void Animator::on_live_changed(bool live) {
    // Enters the default state the first time only. Switched off and on again, the Animator goes
    // on with the state and time it had.
    if (live && current_ < 0 && !states_.empty()) enter(default_state_, 0.0);
}

void Animator::tick(double scaled_dt, double unscaled_dt) {
    (void)unscaled_dt;
    // While game time stands still nothing moves, transitions included; a trigger set during a
    // pause waits for the first tick after it.
    if (scaled_dt <= 0.0 || current_ < 0) return;
    // Runs before the time advances, so a state entered here already receives this frame's time.
    evaluate_transitions();
    // A state just entered starts from -1 instead of 0, because the lower bound of the event
    // window is exclusive and events at time 0 would be missed.
    const double from = fresh_ ? -1.0 : state_time_;
    // Must be cleared before the events are called: one of them may enter a state, and the mark
    // set by that has to last until the next tick.
    fresh_ = false;
    state_time_ += scaled_dt;
    if (fade_left_ > 0.0) {
        fade_left_ -= scaled_dt;
        fading_time_ += scaled_dt;
        if (fade_left_ <= 0.0) {
            fade_left_ = 0.0;
            previous_ = -1;
        }
    }
    fire_events(from, state_time_);
}

// Calls the events of the current state in the window after `from` up to and including `to`.
// Consecutive frames share a bound with the same slack, so an event at 1.5 s fires in the frame
// ending at 1.4999999999999998 and is excluded from the next.
void Animator::fire_events(double from, double to) {
    const State& s = states_[static_cast<std::size_t>(current_)];
    if (s.events.empty()) return;
    // Remembered so that a change of state made by an event can be told after the call.
    const std::uint64_t entries = entries_;
    const double lo = from + kTimeSlack;  // exclusive: an event fires in one frame only
    const double hi = to + kTimeSlack;
    // Non-looping states play once (one pass, k = 0); looping ones pass each
    // event once per loop.
    const double length = s.loop ? s.length : 0.0;
    // Starts at the loop that contains `from` instead of going through all past ones. With a
    // length of 1 s and a frame from 2.9 to 3.1, k is 2 and then 3: an event at 0.95 fires for
    // 2.95, one at 0 for 3.0, and k = 4 ends the search. A frame longer than the state fires its
    // events once for each loop passed.
    const double first_loop = length > 0.0 && from > 0.0 ? std::floor(from / length) : 0.0;
    for (double k = first_loop;; k += 1.0) {
        const double base = k * length;
        if (base > hi) break;
        for (const StateEvent& e : s.events) {
            const double at = base + e.time;
            if (at <= lo || at > hi) continue;
            call_event(e);
            // The call changed the state or switched the animator off: the
            // rest of this state's events are not due any more.
            if (entries_ != entries || !is_active_and_enabled()) return;
        }
        // With a step of 0 the base would never pass `hi`, so a state that plays once has to leave
        // after its single pass.
        if (length <= 0.0) break;
    }
}

// Calls the operation on each behaviour of the entity that has it, while the lookup at load stops
// at the first. The size is read anew on each round, so a behaviour appended by one of the calls
// is reached as well.
void Animator::call_event(const StateEvent& e) {
    Entity& ent = entity();
    bool received = false;
    // By index: an operation may add components.
    for (std::size_t i = 0; i < ent.components().size(); ++i) {
        Component* c = ent.components()[i].get();
        if (!c->type().is_behaviour) continue;
        if (const OpInfo* op = c->type().op(e.op)) {
            received = true;
            op->call(*c, e.arg);
        }
    }
    if (!received)
        world().warn_once("Animator on '" + ent.label() + "': no behaviour receives the event '" + e.op + "'");
}

namespace {
// The set-up checker sits below this layer and knows the kind only through this test.
[[maybe_unused]] const bool kAnimatorKind = (register_setup_kind(SetupKind::Animator, &is_component_of<Animator>), true);
}  // namespace

GS_REGISTER_COMPONENT(Animator)

}  // namespace gs
