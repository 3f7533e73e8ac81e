// The animator: state events in game time, trigger consumption, bool and
// exit-time transitions, cross-fades, warnings, the trace and load errors.

#include "platform/media/animator.h"
#include "platform/core/behaviour.h"
#include "platform/engine/engine.h"
#include "platform/core/registry.h"
#include "support/test_game.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gs {
namespace {

// Receives animation events.
class AnimProbe : public Behaviour {
public:
    // Both fields work as a pair: the count shows whether the fade event fired at all and how
    // often, while the time below keeps just the latest call. The starting value of -1 can't be
    // mistaken for a game time, so an event that never came fails the 1.5 s check instead of
    // passing by chance.
    int fades = 0;
    double fade_time = -1;  // game time of the last OnFadeComplete
    std::vector<std::string> notes;

    // The names registered here are the strings that the "op" keys of animation events must match.
    // Between them the three operations take no argument, a string and an int, and the load error
    // cases at the end of this file depend on those signatures: "Count" with "x" is the wrong
    // kind, and "Note" without an "arg" is incomplete.
    static void describe(TypeBuilder<AnimProbe>& t) {
        t.op("OnFadeComplete", &AnimProbe::OnFadeComplete);
        t.op("Note", &AnimProbe::Note);
        t.op("Count", &AnimProbe::Count);
    }
    void OnFadeComplete() {
        ++fades;
        fade_time = time().time;
    }
    void Note(const std::string& s) { notes.push_back(s); }
    // Stored as text in the same list as the string notes, so one vector shows the order in which
    // the two kinds of event arrived.
    void Count(int n) { notes.push_back(std::to_string(n)); }
};
GS_REGISTER_COMPONENT(AnimProbe)

// A second receiver of the same operation name.
class AnimProbeTwin : public Behaviour {
public:
    // Kept apart from the list in AnimProbe, and filled with a "twin:" prefix, so a test can tell
    // which of the two receivers was called.
    std::vector<std::string> notes;
    static void describe(TypeBuilder<AnimProbeTwin>& t) { t.op("Note", &AnimProbeTwin::Note); }
    void Note(const std::string& s) { notes.push_back("twin:" + s); }
};
GS_REGISTER_COMPONENT(AnimProbeTwin)

// The level exit's fade: Idle until "FadeOut", then a 1.5 s fade that calls
// OnFadeComplete at its end, then Done.
nlohmann::json exit_animator() {
    // The order of the states matters: the load error test patches them by index, with Idle at 0,
    // FadeOut at 1 and Done at 2. The event sits at 1.5, exactly the length of FadeOut, so it
    // falls due at the same moment as the exit-time transition and must still fire before the
    // state is left. In these initializers a list of key and value pairs becomes an object, and
    // the extra pair of braces around it makes an array with one element.
    return {{"type", "Animator"},
            {"states",
             {{{"name", "Idle"}, {"length", 1.0}, {"loop", true}},
              {{"name", "FadeOut"}, {"length", 1.5}, {"events", {{{"time", 1.5}, {"op", "OnFadeComplete"}}}}},
              {{"name", "Done"}}}},
            {"default", "Idle"},
            {"parameters", {{"FadeOut", "trigger"}}},
            {"transitions",
             {{{"from", "Idle"}, {"to", "FadeOut"}, {"trigger", "FadeOut"}},
              {{"from", "FadeOut"}, {"to", "Done"}, {"exit_time", true}}}}};
}

// The probe comes first and the animator second, which is why the load errors below are expected
// under /entities/0/components/1. The default id also appears in one expected message, "no
// behaviour of entity 'exit'", so changing it breaks that case.
nlohmann::json entity_with(const nlohmann::json& animator, const std::string& id = "exit") {
    return {{"id", id}, {"components", {{{"type", "AnimProbe"}}, animator}}};
}

// Reads the trace instead of polling current_state(), so a state that is entered and left between
// two checks still shows up. The list starts with the default state, since entering it is traced
// as well.
std::vector<std::string> states_entered(test::TestRun& run) {
    std::vector<std::string> out;
    for (const auto& e : run.trace().events("animator_state")) out.push_back(e["state"].get<std::string>());
    return out;
}

TEST(Animator, TheFadeEventCallsItsOperationOnceAfterTheStateLengthInGameTime) {
    for (double scale : {1.0, 0.5, 2.0}) {
        SCOPED_TRACE("time scale " + std::to_string(scale));
        test::TestRun run(nlohmann::json::array({entity_with(exit_animator())}));
        run.engine().set_time_scale(scale);
        auto& anim = run.component<Animator>("exit");
        auto& probe = run.component<AnimProbe>("exit");
        EXPECT_EQ(anim.current_state(), "Idle");

        // Set before the first frame, at game time 0. The event time can therefore be compared
        // with 1.5 directly, which also shows that taking the transition costs no extra frame. The
        // loop that follows gives up at 5 s of game time, so a missing event fails the test
        // instead of hanging it.
        anim.SetTrigger("FadeOut");
        while (probe.fades == 0 && run.engine().time().time < 5.0) run.frame();
        EXPECT_EQ(probe.fades, 1);
        EXPECT_NEAR(probe.fade_time, 1.5, 1e-9);  // 1.5 s of game time in the fade state
        // Long enough at every scale to show a repeat: even at 0.5 these frames add 2.5 s of game
        // time, more than another whole fade.
        run.frames(300);
        EXPECT_EQ(probe.fades, 1);  // once per pass through the event
        EXPECT_EQ(anim.current_state(), "Done");
    }
}

TEST(Animator, TimeScaleZeroFreezesTransitionsStateTimeAndEvents) {
    test::TestRun run(nlohmann::json::array({entity_with(exit_animator())}));
    auto& anim = run.component<Animator>("exit");
    auto& probe = run.component<AnimProbe>("exit");
    anim.SetTrigger("FadeOut");
    run.frames(30);  // half a second into the fade
    run.engine().set_time_scale(0.0);
    // Ten seconds of unscaled time. If the animator used the unscaled clock, the fade would be
    // long over and the count below would be 1.
    run.frames(600);
    EXPECT_EQ(probe.fades, 0);
    EXPECT_NEAR(anim.state_time(), 0.5, 1e-9);

    run.engine().set_time_scale(1.0);
    // The fade resumes where it stopped: 1.5 - 0.5 leaves 1.0 s, which is 60 frames at full speed.
    run.frames(60);
    EXPECT_EQ(probe.fades, 1);
}

TEST(Animator, LoopingStatesFireTheirEventsOncePerLoop) {
    // The animator names no default and has a single state, so it starts in Walk. The event at 0.0
    // must fire on that first entry as well as on each wrap.
    nlohmann::json walk = {{"type", "Animator"},
                           {"states",
                            {{{"name", "Walk"},
                              {"length", 0.5},
                              {"loop", true},
                              {"events", {{{"time", 0.0}, {"op", "Note"}, {"arg", "start"}},
                                          {{"time", 0.25}, {"op", "Count"}, {"arg", 7}}}}}}}};
    test::TestRun run(nlohmann::json::array({entity_with(walk)}));
    // "start" is due at 0, 0.5 and 1.0, and "7" at 0.25 and 0.75, which makes five notes. Frame 60
    // lands on the loop boundary itself, so the last "start" depends on the wrap happening in that
    // frame and not in the next one.
    run.frames(60);  // 1 s: two loops; the third begins at 1.0
    EXPECT_EQ(run.component<AnimProbe>("exit").notes,
              (std::vector<std::string>{"start", "7", "start", "7", "start"}));
}

TEST(Animator, EventsReachEveryBehaviourOfTheEntityWithThatOperation) {
    nlohmann::json anim = {{"type", "Animator"},
                           {"states", {{{"name", "Wave"}, {"events", {{{"time", 0.5}, {"op", "Note"}, {"arg", "hi"}}}}}}}};
    // Built by hand because entity_with has room for one probe only. One receiver stands before
    // the animator and the other after it, so the test also shows that component order doesn't
    // decide who gets the event.
    test::TestRun run(nlohmann::json::array(
        {{{"id", "npc"}, {"components", {{{"type", "AnimProbe"}}, anim, {{"type", "AnimProbeTwin"}}}}}}));
    // The event is due at 0.5 s, which is 30 frames; one more keeps the result clear of rounding
    // at the boundary.
    run.frames(31);
    EXPECT_EQ(run.component<AnimProbe>("npc").notes, std::vector<std::string>{"hi"});
    EXPECT_EQ(run.component<AnimProbeTwin>("npc").notes, std::vector<std::string>{"twin:hi"});
}

TEST(Animator, ATriggerIsConsumedByTheTransitionItFiresAndWaitsUntilOneCan) {
    nlohmann::json jump = {{"type", "Animator"},
                           {"states", {{{"name", "Idle"}}, {{"name", "Jump"}, {"length", 0.5}}}},
                           {"parameters", {{"Jump", "trigger"}}},
                           {"transitions",
                            {{{"from", "Idle"}, {"to", "Jump"}, {"trigger", "Jump"}},
                             {{"from", "Jump"}, {"to", "Idle"}, {"exit_time", true}}}}};
    test::TestRun run(nlohmann::json::array({entity_with(jump)}));
    auto& anim = run.component<Animator>("exit");

    anim.SetTrigger("Jump");
    anim.SetTrigger("Jump");  // already set: one trigger, one transition
    run.frame();
    EXPECT_EQ(anim.current_state(), "Jump");
    EXPECT_FALSE(anim.is_trigger_set("Jump"));

    anim.SetTrigger("Jump");  // no transition from Jump on the trigger: it stays set
    // With the frame above, Jump has run for 11 of its 30 frames, so it can't have reached its
    // exit time and the trigger has had no transition to fire.
    run.frames(10);
    EXPECT_TRUE(anim.is_trigger_set("Jump"));
    // This makes 32 frames in all, two past the end of Jump at 0.5 s. That leaves room for the
    // step back to Idle and the second jump, yet is far too short for the second jump to end.
    run.frames(21);  // Jump ends (exit time), back to Idle, and the waiting trigger fires again
    EXPECT_EQ(anim.current_state(), "Jump");
    EXPECT_FALSE(anim.is_trigger_set("Jump"));
    EXPECT_EQ(states_entered(run), (std::vector<std::string>{"Idle", "Jump", "Idle", "Jump"}));

    // Three calls to SetTrigger leave two entries, because the repeated call found the trigger
    // already set. Consumption adds no entry of its own, otherwise a false would appear between
    // them.
    std::vector<bool> traced;
    for (const auto& e : run.trace().events("animator")) {
        EXPECT_EQ(e["parameter"], "Jump");
        traced.push_back(e["value"].get<bool>());
    }
    EXPECT_EQ(traced, (std::vector<bool>{true, true}));  // each set of an unset trigger
}

TEST(Animator, BoolTransitionsFollowTheParameterAndTraceOnlyChanges) {
    nlohmann::json drawer = {{"type", "Animator"},
                             {"states", {{{"name", "Closed"}}, {{"name", "Open"}}}},
                             {"parameters", {{"isOpen", "bool"}}},
                             {"transitions",
                              {{{"from", "Closed"}, {"to", "Open"}, {"bool", "isOpen"}, {"value", true}},
                               {{"from", "any"}, {"to", "Closed"}, {"bool", "isOpen"}, {"value", false}}}}};
    test::TestRun run(nlohmann::json::array({entity_with(drawer)}));
    auto& anim = run.component<Animator>("exit");

    for (int i = 0; i < 5; ++i) {  // set every frame, as the drawer does
        anim.SetBool("isOpen", true);
        run.frame();
    }
    EXPECT_TRUE(anim.GetBool("isOpen"));
    EXPECT_EQ(anim.current_state(), "Open");
    // Five frames come to about 0.083 s. A state entered again on every frame would never get
    // beyond one frame, about 0.017 s, so 0.06 separates the two cases.
    EXPECT_GT(anim.state_time(), 0.06);  // entered once, not again every frame
    anim.SetBool("isOpen", false);
    run.frame();
    EXPECT_EQ(anim.current_state(), "Closed");
    EXPECT_EQ(states_entered(run), (std::vector<std::string>{"Closed", "Open", "Closed"}));
    // Five calls with true count as one change and the single false as the other.
    EXPECT_EQ(run.trace().events("animator").size(), 2u);
}

TEST(Animator, CrossFadeEntersTheStateAtOnceAndBlendsForAFractionOfItsLength) {
    nlohmann::json anim = {{"type", "Animator"}, {"states", {{{"name", "Idle"}}, {{"name", "Open"}, {"length", 2.0}}}}};
    test::TestRun run(nlohmann::json::array({entity_with(anim)}));
    auto& a = run.component<Animator>("exit");

    // The duration is a fraction of the length of the target state, so 0.25 x 2.0 s gives 0.5 s,
    // or 30 frames. The checks right after the call run no frame, which proves that the state
    // changes inside the call while the old one remains as the source of the blend.
    a.CrossFade("Open", 0.25);  // 0.5 s of a 2 s state
    EXPECT_EQ(a.current_state(), "Open");
    EXPECT_TRUE(a.IsInTransition());
    EXPECT_EQ(a.fading_from(), "Idle");
    // The checks fall at 29 and 31 frames, one on either side of the end at 30, so they don't hang
    // on how the summed frame times round.
    run.frames(29);
    EXPECT_TRUE(a.IsInTransition());
    run.frames(2);
    EXPECT_FALSE(a.IsInTransition());
    EXPECT_EQ(a.fading_from(), "");

    // Play enters its state without a blend. The time is compared exactly because it is a fresh
    // zero, with no frame run since.
    a.Play("Idle");
    EXPECT_FALSE(a.IsInTransition());
    EXPECT_EQ(a.state_time(), 0.0);
    EXPECT_EQ(states_entered(run), (std::vector<std::string>{"Idle", "Open", "Idle"}));
}

TEST(Animator, UnknownNamesAndLayersAreNoOpsWithOneWarningEach) {
    test::TestRun run(nlohmann::json::array({entity_with(exit_animator())}));
    auto& a = run.component<Animator>("exit");
    for (int i = 0; i < 3; ++i) {
        a.SetTrigger("Nope");
        a.SetBool("FadeOut", true);  // a trigger, not a bool
        a.CrossFade("Nowhere", 0.1);
        // Done exists, so it is the layer number that makes this call a no-op.
        a.CrossFade("Done", 0.1, 2);
    }
    EXPECT_EQ(a.current_state(), "Idle");
    EXPECT_FALSE(a.is_trigger_set("FadeOut"));
    EXPECT_TRUE(run.trace().events("animator").empty());
    // Twelve calls and four warnings: each kind of mistake is reported in the first round and
    // stays quiet in the other two.
    EXPECT_EQ(run.log().size(), 4u);
}

TEST(Animator, ScriptsAndEventsReachItsOperationsAndTheDumpShowsItsState) {
    test::TestRun run(nlohmann::json::array({entity_with(exit_animator())}));
    auto& a = run.component<Animator>("exit");
    const ComponentType& type = a.type();
    // Looks the operation up by name through the component type, as a script or an event would,
    // instead of calling the method directly.
    type.op("SetTrigger")->call(a, std::string("FadeOut"));
    run.frames(3);
    nlohmann::json dumped = nlohmann::json::object();
    type.custom_dump(a, dumped);
    EXPECT_EQ(dumped["state"], "FadeOut");
    // Three frames of 1/60 s. The trigger reads false below because the transition into FadeOut
    // has already consumed it.
    EXPECT_NEAR(dumped["state_time"].get<double>(), 0.05, 1e-9);
    EXPECT_EQ(dumped["parameter_values"], nlohmann::json({{"FadeOut", false}}));
}

TEST(Animator, BadAnimatorDataIsALoadErrorAtItsPath) {
    struct Case {
        const char* what;
        nlohmann::json patch;  // merged into the exit animator
        const char* path;      // under /entities/0/components/1
        const char* message;
    };
    const nlohmann::json states = exit_animator()["states"];
    // A merge patch replaces arrays whole, so changing one state means sending all of them. Each
    // call works on its own copy of the list. An index of 3 is one past the end: the JSON library
    // appends an element there, which is how the duplicate "Idle" becomes a fourth state.
    auto with_state = [&](std::size_t i, const char* key, nlohmann::json v) {
        nlohmann::json s = states;
        s[i][key] = std::move(v);
        return nlohmann::json{{"states", s}};
    };
    // Each patch breaks one rule and leaves the rest of the animator valid, since the loop below
    // expects exactly one error. For example, the event at 2.0 lies beyond the 1.5 s of FadeOut
    // but names an operation that exists. A new case should keep to this.
    const Case cases[] = {
        {"negative length", with_state(2, "length", -1.5), "/states/2/length", "cannot be negative"},
        {"duplicate state", with_state(3, "name", "Idle"), "/states/3/name", "defined twice"},
        {"zero-length loop", with_state(0, "length", 0), "/states/0/length", "looping state"},
        {"unknown state key", with_state(2, "speed", 2), "/states/2/speed", "unknown key"},
        {"event past the end", with_state(1, "events", {{{"time", 2.0}, {"op", "OnFadeComplete"}}}),
         "/states/1/events/0/time", "outside the state"},
        {"event without a receiver", with_state(1, "events", {{{"time", 1.0}, {"op", "Explode"}}}),
         "/states/1/events/0/op", "no behaviour of entity 'exit' has an operation 'Explode'"},
        {"event argument of the wrong kind", with_state(1, "events", {{{"time", 1.0}, {"op", "Count"}, {"arg", "x"}}}),
         "/states/1/events/0/arg", "expected int argument"},
        {"event without its argument", with_state(1, "events", {{{"time", 1.0}, {"op", "Note"}}}),
         "/states/1/events/0", "needs an \"arg\""},
        {"unknown default", {{"default", "Open"}}, "/default", "unknown state 'Open'"},
        {"unknown parameter kind", {{"parameters", {{"Speed", "float"}}}}, "/parameters/Speed",
         "expected \"trigger\" or \"bool\""},
        {"transition to an unknown state",
         {{"transitions", {{{"from", "Idle"}, {"to", "Gone"}, {"trigger", "FadeOut"}}}}}, "/transitions/0/to",
         "unknown state 'Gone'"},
        {"transition from an unknown state",
         {{"transitions", {{{"from", "Closed"}, {"to", "Done"}, {"trigger", "FadeOut"}}}}}, "/transitions/0/from",
         "unknown state 'Closed'"},
        {"unknown trigger", {{"transitions", {{{"from", "any"}, {"to", "Done"}, {"trigger", "Fade"}}}}},
         "/transitions/0/trigger", "unknown parameter 'Fade'"},
        {"trigger used as a bool", {{"transitions", {{{"from", "any"}, {"to", "Done"}, {"bool", "FadeOut"}}}}},
         "/transitions/0/bool", "is not a bool"},
        {"transition without a condition", {{"transitions", {{{"from", "Idle"}, {"to", "Done"}}}}}, "/transitions/0",
         "needs a condition"},
        {"negative cross-fade",
         {{"transitions", {{{"from", "Idle"}, {"to", "Done"}, {"exit_time", true}, {"duration", -1}}}}},
         "/transitions/0/duration", "cannot be negative"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        nlohmann::json anim = exit_animator();
        // Objects merge key by key, so the "Speed" parameter joins "FadeOut" instead of replacing
        // it, and the transitions that use "FadeOut" remain valid. A "transitions" patch replaces
        // the whole list, so its one entry is at index 0.
        anim.merge_patch(c.patch);
        const auto errors = test::load_errors(nlohmann::json::object(), {{"main", test::scene_of({entity_with(anim)})}});
        // Has to be an ASSERT, because the lines below read errors[0]. On a failure it leaves the
        // whole test, so later cases don't run.
        ASSERT_EQ(errors.size(), 1u) << (errors.empty() ? "" : errors.front());
        // The closing ": " pins the end of the path. Without it, an error at /states/1/events/0/op
        // would also satisfy a case that expects /states/1/events/0.
        const std::string where = std::string("/entities/0/components/1") + c.path + ": ";
        EXPECT_NE(errors[0].find(where), std::string::npos) << errors[0];
        EXPECT_NE(errors[0].find(c.message), std::string::npos) << errors[0];
    }
}

}  // namespace
}  // namespace gs
