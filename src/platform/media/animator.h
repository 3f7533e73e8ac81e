#pragma once
// The animator: a state machine of named states, driven by trigger and bool
// parameters, with events placed in the states that call operations on the
// entity's behaviours. Nothing is posed or drawn; what the game sees is the
// current state, its time and the events.
//
// Scene data (every name is checked when the scene loads):
//
//   { "type": "Animator",
//     "states": [ { "name": "Idle", "length": 1.0, "loop": true },
//                 { "name": "FadeOut", "length": 1.5,
//                   "events": [ { "time": 1.5, "op": "OnFadeComplete" } ] },
//                 { "name": "Done" },
//                 { "name": "Walk", "length": 1.0667, "loop": true, "clip": "walk" } ],
//     "default": "Idle",                               (the first state if left out)
//     "parameters": { "FadeOut": "trigger", "Open": "bool" },
//     "transitions": [ { "from": "Idle", "to": "FadeOut", "trigger": "FadeOut" },
//                      { "from": "any", "to": "Idle", "bool": "Open", "value": false },
//                      { "from": "FadeOut", "to": "Done", "exit_time": true, "duration": 0.25 } ] }
//
// A state has a length in seconds (default 1) and loops or not (default not).
// A state may name a clip of the model that a skinned mesh renderer at or
// below the animator's entity shows: the renderer plays it while the state
// runs (sampled at the state's time; a looping state loops the clip, another
// holds its last pose). A clip the model lacks is a load error.
// A transition fires when all its conditions hold: its trigger is set (the
// transition consumes it), its bool has the given value (default true), and
// with exit_time the state has played to its end (true = normalised time 1,
// or a number: that normalised time). "from": "any" matches every state but
// the target itself. Transitions are tried in file order, one per frame;
// "duration" is the cross-fade in seconds.
//
// Timing, each frame after the routine pass (in scaled game time, so time
// scale 0 freezes the animator: no transition, no progress, no event):
//   1. the first transition that holds moves to its target (state time 0);
//   2. the current state's time advances by the frame's scaled time;
//   3. every event whose time was passed fires: once per pass, and in a
//      looping state once per loop. An event calls its operation, with its
//      fixed argument if it has one, on every behaviour of the animator's
//      entity that has an operation of that name.
// Play and CrossFade change the state at once. The state is kept while the
// entity is inactive; the default state is entered when the animator first
// becomes live.
//
// Trace: `animator` {entity, parameter, value} when a parameter changes,
// `animator_state` {entity, state} at every state entry.

#include "platform/core/component.h"
#include "platform/core/event.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gs {

template <typename T>
class TypeBuilder;
struct LoadContext;

class Animator : public Component {
public:
    enum class ParamKind : std::uint8_t { Trigger, Bool };

    struct StateEvent {
        double time = 0.0;
        std::string op;
        OpArg arg;
    };
    struct State {
        std::string name;
        double length = 1.0;
        bool loop = false;
        std::string clip;                // a clip of the skinned mesh's model ("": none)
        std::vector<StateEvent> events;  // sorted by time
    };
    struct Parameter {
        std::string name;
        ParamKind kind = ParamKind::Trigger;
        bool value = false;
    };
    struct Transition {
        int from = -1;           // state index; -1: any state
        int to = 0;
        int trigger = -1;        // parameter index or -1
        int boolean = -1;        // parameter index or -1
        bool bool_value = true;
        double exit_time = -1;   // normalised time; below 0: none
        double duration = 0.0;   // cross-fade, seconds
    };

    static void describe(TypeBuilder<Animator>& t);

    // --- Parameters (unknown names: a no-op with one warning) ---
    void SetTrigger(const std::string& name);
    void ResetTrigger(const std::string& name);
    void SetBool(const std::string& name, bool value);
    [[nodiscard]] bool GetBool(const std::string& name) const;
    // A trigger that is set and not yet consumed.
    [[nodiscard]] bool is_trigger_set(std::string_view name) const;

    // --- States (unknown names: a no-op with one warning) ---
    // Jumps to `state` at time 0.
    void Play(const std::string& state);
    // Moves to `state` at time 0, cross-fading over `normalized_duration` × the
    // target state's length. The animator has one layer: 0 (or -1, "any").
    void CrossFade(const std::string& state, double normalized_duration, int layer = 0);
    void CrossFadeInFixedTime(const std::string& state, double seconds, int layer = 0);

    [[nodiscard]] const std::string& current_state() const noexcept;
    [[nodiscard]] bool is_in_state(std::string_view name) const noexcept { return current_state() == name; }
    // Seconds in the current state (not wrapped for looping states).
    [[nodiscard]] double state_time() const noexcept { return state_time_; }
    // Loops played: state time / length (0 for a zero-length state at its start).
    [[nodiscard]] double normalized_time() const noexcept;
    [[nodiscard]] bool IsInTransition() const noexcept { return fade_left_ > 0.0; }
    // The state being faded out during a cross-fade ("" when none).
    [[nodiscard]] const std::string& fading_from() const noexcept;
    [[nodiscard]] bool has_state(std::string_view name) const noexcept { return find_state(name) >= 0; }
    // The current state (null before the animator first becomes live).
    [[nodiscard]] const State* current() const noexcept;
    // During a cross-fade: the state being faded out and its own time; and
    // the weight of the current state, rising from 0 to 1 over the fade.
    [[nodiscard]] const State* fading() const noexcept;
    [[nodiscard]] double fading_time() const noexcept { return fading_time_; }
    [[nodiscard]] double fade_weight() const noexcept;

    [[nodiscard]] const std::vector<State>& states() const noexcept { return states_; }
    [[nodiscard]] const std::vector<Parameter>& parameters() const noexcept { return params_; }
    [[nodiscard]] const std::vector<Transition>& transitions() const noexcept { return transitions_; }

    void tick(double scaled_dt, double unscaled_dt) override;

protected:
    void on_live_changed(bool live) override;

private:
    static void load(Component& c, const nlohmann::json& j, LoadContext& ctx);
    static void dump(const Component& c, nlohmann::json& out);

    [[nodiscard]] int find_state(std::string_view name) const noexcept;
    [[nodiscard]] int find_param(std::string_view name) const noexcept;
    Parameter* param_for(const std::string& name, ParamKind kind, const char* action);
    void set_param(Parameter& p, bool value);
    void enter(int state, double fade_seconds);
    bool evaluate_transitions();
    void fire_events(double from, double to);
    void call_event(const StateEvent& e);

    std::vector<State> states_;
    std::vector<Parameter> params_;
    std::vector<Transition> transitions_;
    int default_state_ = 0;

    int current_ = -1;
    int previous_ = -1;
    double state_time_ = 0.0;
    double fade_left_ = 0.0;
    double fade_length_ = 0.0;
    double fading_time_ = 0.0;
    bool fresh_ = false;         // entered since the last advance: events at time 0 are still due
    std::uint64_t entries_ = 0;  // counts state entries: an event that changes the state ends the pass
};

}  // namespace gs
