// The engine contract: hook order, activation, destruction, routines, scene
// loads, class-wide values, tags and missing references.

#include "platform/core/behaviour.h"
#include "platform/core/class_wide.h"
#include "platform/engine/engine.h"
#include "platform/core/registry.h"
#include "platform/services/settings_store.h"
#include "support/test_game.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gs {
namespace {

// Drives the engine one frame at a time and compares what behaviours were told with the exact
// order expected. Recorder appends "label:Hook" strings to the one shared journal, and its
// coroutine frames are counted in g_frames_alive, so cancellation can be told from mere silence. A
// typical test builds a scene with rec(), empties the journal to drop the creation hooks, runs
// frames, then takes the journal again and filters it by label. Both globals outlive a test, so
// the fixture resets them first. The last part swaps in a settings store that records how writes
// are grouped.
std::vector<std::string>& journal() {
    static std::vector<std::string> j;
    return j;
}

int g_frames_alive = 0;  // coroutine frames of Recorder routines not yet destroyed

// Records every hook as "label:Hook".
class Recorder : public Behaviour {
public:
    // Prefix of this behaviour's journal entries. rec() sets it to the entity's id, so filter(j,
    // "a") finds the hooks of entity "a".
    std::string label;
    EntityRef activateInUpdate;     // switched on during this behaviour's first Update
    EntityRef activateInFixed;      // switched on during its first FixedUpdate
    bool loadInUpdate = false;      // request scene "second" then "third" in the first Update

    // Shared by the Recorders of a program run and starting at 5. Add(3) therefore leaves 8, and a
    // new run must read 5 again.
    static inline ClassWide<int> counter{"Recorder.counter", 5};

    // The names given here are the keys that scene JSON uses for fields and the names that events
    // use to look up operations, so renaming one breaks rec() callers or type->op("Ping").
    static void describe(TypeBuilder<Recorder>& t) {
        t.field("label", &Recorder::label);
        t.field("activateInUpdate", &Recorder::activateInUpdate);
        t.field("activateInFixed", &Recorder::activateInFixed);
        t.field("loadInUpdate", &Recorder::loadInUpdate);
        t.op("Ping", &Recorder::Ping);
        t.op("Add", &Recorder::Add);
    }

    void note(const std::string& hook) { journal().push_back(label + ":" + hook); }
    void Awake() override { note("Awake"); }
    void OnEnable() override { note("OnEnable"); }
    void OnDisable() override { note("OnDisable"); }
    void Start() override { note("Start"); }
    void Update() override {
        note("Update");
        // The flag is set before the requests are made, so they happen once per behaviour however
        // many frames run.
        if (!updated_) {
            updated_ = true;
            // Runs even when the scene names no target. Many tests leave the field out, so an
            // empty reference has to be harmless here.
            activateInUpdate.set_active(true);
            if (loadInUpdate) {
                load_scene("second");
                load_scene("third");
                // Reaching this entry shows that load_scene only files a request: the handler goes
                // on in the old scene after two of them.
                note("after-load-request");
            }
        }
    }
    void LateUpdate() override { note("LateUpdate"); }
    void FixedUpdate() override {
        note("FixedUpdate");
        if (!fixed_) {
            fixed_ = true;
            activateInFixed.set_active(true);
        }
    }
    void OnDestroy() override { note("OnDestroy"); }
    void Ping() { note("Ping"); }
    void Add(int n) { counter = counter + n; }

    // A local of this type lives in the coroutine frame. Its destructor runs when the routine
    // finishes and also when a suspended frame is destroyed, so the count shows cancelled routines
    // being freed too.
    struct FrameGuard {
        FrameGuard() { ++g_frames_alive; }
        ~FrameGuard() { --g_frames_alive; }
    };
    // Journals one begin, one entry per wait and one end. The last wait's entry and the end fall
    // in the same resumption, because nothing suspends between them; with times = 0 the routine
    // never waits.
    Routine Waits(double s, int times) {
        FrameGuard guard;
        note("routine-begin");
        for (int i = 0; i < times; ++i) {
            co_await seconds(s);
            note("routine-" + std::to_string(i));
        }
        note("routine-end");
    }

private:
    bool updated_ = false;
    bool fixed_ = false;
};
GS_REGISTER_COMPONENT(Recorder)

nlohmann::json rec(const std::string& id, nlohmann::json extra = nlohmann::json::object()) {
    // The label repeats the id so that journal entries can be traced back to the scene entity.
    nlohmann::json c = {{"type", "Recorder"}, {"label", id}};
    // Extra keys are written last and replace defaults of the same name, so a caller could even
    // override the label.
    for (auto it = extra.begin(); it != extra.end(); ++it) c[it.key()] = it.value();
    return {{"id", id}, {"components", {c}}};
}

// Returns the entries since the previous call and leaves the journal empty. Calls that ignore the
// result are there to discard hooks from the setup.
std::vector<std::string> take_journal() {
    auto j = journal();
    journal().clear();
    return j;
}

// Keeps the entries of one label and strips the prefix, so "a:Start" becomes "Start". The colon is
// part of the match; without it label "a" would also pick up "a1:Start".
std::vector<std::string> filter(const std::vector<std::string>& j, const std::string& label) {
    std::vector<std::string> out;
    for (const auto& s : j)
        if (s.rfind(label + ":", 0) == 0) out.push_back(s.substr(label.size() + 1));
    return out;
}

class EngineContract : public ::testing::Test {
protected:
    // The journal and the frame count are process-wide, so without this reset an earlier test's
    // leftovers would show up in the next one's expectations.
    void SetUp() override {
        journal().clear();
        g_frames_alive = 0;
    }
};

TEST_F(EngineContract, CreationHooksOfTheSceneComeBeforeAnyStartInFileOrderDepthFirst) {
    nlohmann::json parent = rec("a");
    parent["children"] = {rec("a1"), rec("a2")};
    test::TestRun run(nlohmann::json{parent, rec("b")});
    // No frame has run yet: loading alone wakes and enables the scene. Each entity gets both hooks
    // before the next one, and a's children come before its sibling b.
    EXPECT_EQ(take_journal(), (std::vector<std::string>{"a:Awake", "a:OnEnable", "a1:Awake", "a1:OnEnable", "a2:Awake",
                                                          "a2:OnEnable", "b:Awake", "b:OnEnable"}));
    run.frame();
    auto j = take_journal();
    // Starts in the same order, then Updates (frame 1 at 60 fps has no physics step).
    EXPECT_EQ(j, (std::vector<std::string>{"a:Start", "a1:Start", "a2:Start", "b:Start", "a:Update", "a1:Update",
                                           "a2:Update", "b:Update", "a:LateUpdate", "a1:LateUpdate", "a2:LateUpdate",
                                           "b:LateUpdate"}));
}

TEST_F(EngineContract, PhysicsStepsRunOnTheFixedScheduleBeforeUpdate) {
    test::TestRun run(nlohmann::json{rec("a")});
    take_journal();
    // 60 fps, step 0.02: game times 1/60, 2/60, 3/60 -> steps due at 0.02 and 0.04 in frames 2 and 3.
    run.frames(3);
    EXPECT_EQ(filter(take_journal(), "a"),
              (std::vector<std::string>{"Start", "Update", "LateUpdate", "FixedUpdate", "Update", "LateUpdate",
                                        "FixedUpdate", "Update", "LateUpdate"}));
    // One second of frames gives exactly 50 steps.
    run.frames(57);
    const auto j = filter(take_journal(), "a");
    // Sixty frames make one second, which holds 50 steps of 0.02 s. Two of them ran in the first
    // three frames, leaving 48.
    EXPECT_EQ(std::count(j.begin(), j.end(), "FixedUpdate"), 48);
    EXPECT_NEAR(run.engine().time().time, 1.0, 1e-9);
}

TEST_F(EngineContract, TimeScaleZeroStopsPhysicsStepsAndWaitsButNotFrameHooks) {
    test::TestRun run(nlohmann::json{rec("a")});
    run.frames(3);
    auto& r = run.component<Recorder>("a");
    // Started at game time 0.05, so the wait falls due at 0.15. With the scale at zero that moment
    // is not reached in 120 frames.
    r.start_routine(r.Waits(0.1, 1));
    take_journal();
    run.engine().set_time_scale(0.0);
    run.frames(120);
    const auto j = filter(take_journal(), "a");
    EXPECT_EQ(std::count(j.begin(), j.end(), "FixedUpdate"), 0);
    EXPECT_EQ(std::count(j.begin(), j.end(), "Update"), 120);
    EXPECT_EQ(std::count(j.begin(), j.end(), "routine-0"), 0);
    EXPECT_EQ(run.engine().time().delta_time, 0.0);
    run.engine().set_time_scale(1.0);
    run.frames(7);  // 7/60 > 0.1
    EXPECT_EQ(filter(take_journal(), "a").back(), "LateUpdate");
    // The routine ended within the seven frames, since 7/60 is about 0.117 s. A frame still
    // waiting would leave the count at 1.
    EXPECT_EQ(g_frames_alive, 0);
}

TEST_F(EngineContract, TimeScaleFromGameCodeStaysInItsRange) {
    test::TestRun run(nlohmann::json{rec("a")});
    run.engine().set_time_scale(1e308);
    EXPECT_EQ(run.engine().time_scale(), kMaxTimeScale);
    run.engine().set_time_scale(std::numeric_limits<double>::quiet_NaN());
    // NaN is dropped rather than clamped, so the highest scale set just before is still in force.
    EXPECT_EQ(run.engine().time_scale(), kMaxTimeScale);
    run.engine().set_time_scale(-3.0);
    // Negative scales become zero silently: the log below holds only the two earlier warnings.
    EXPECT_EQ(run.engine().time_scale(), 0.0);
    ASSERT_EQ(run.log().size(), 2u);
    EXPECT_EQ(run.log()[0], "warning: time scale 1e+308 is above the highest, 100 (used instead)");
    EXPECT_EQ(run.log()[1], "warning: time scale NaN ignored");
    // The catch-up loop stays bounded: one frame at the highest scale.
    run.engine().set_time_scale(kMaxTimeScale);
    take_journal();
    run.frame();
    const auto j = filter(take_journal(), "a");
    // One frame at scale 100 covers 100/60 = 1.667 s of game time, and 1.667 / 0.02 gives 83 whole
    // steps.
    EXPECT_EQ(std::count(j.begin(), j.end(), "FixedUpdate"), 83);
}

TEST_F(EngineContract, StartComesBeforeTheFirstPhysicsStepOrUpdate) {
    // "late" is switched on by "a" during Update of frame 1: its Start and first Update come in frame 2.
    // "fixed" is switched on during a's first FixedUpdate (frame 2): Start and Update in that same frame.
    nlohmann::json late = rec("late");
    late["active"] = false;
    nlohmann::json fixed = rec("fixed");
    fixed["active"] = false;
    test::TestRun run(nlohmann::json{rec("a", {{"activateInUpdate", "late"}, {"activateInFixed", "fixed"}}), late, fixed});
    take_journal();
    run.frame();
    auto j = take_journal();
    // The creation hooks were discarded above, so finding Awake here shows that an entity loaded
    // inactive is not woken until its first activation.
    EXPECT_EQ(filter(j, "late"), (std::vector<std::string>{"Awake", "OnEnable"}));
    run.frame();
    j = take_journal();
    // Frame 2 contains a physics step, and the pending Start is run before it rather than just
    // before Update.
    EXPECT_EQ(filter(j, "late"), (std::vector<std::string>{"Start", "FixedUpdate", "Update", "LateUpdate"}));
    // Switched on in the middle of the step, it gets no FixedUpdate from that step, but it is
    // started in time for the same frame's Update.
    EXPECT_EQ(filter(j, "fixed"), (std::vector<std::string>{"Awake", "OnEnable", "Start", "Update", "LateUpdate"}));
}

TEST_F(EngineContract, DestructionWaitsForTheEndOfTheFrame) {
    nlohmann::json a = rec("a");
    a["tag"] = "Food";
    a["children"] = {rec("child")};
    test::TestRun run(nlohmann::json{a, rec("b")});
    run.frame();
    take_journal();
    Entity& e = run.entity("a");
    // The id is copied now because the entity is gone after the next frame; from then on only the
    // id is used, and resolve() answers null for it.
    const EntityId id = e.id();
    e.destroy();
    // Still there, still tagged, still running hooks until the frame ends.
    EXPECT_EQ(run.world().count_active_with_tag("Food"), 1);
    EXPECT_NE(run.world().resolve(id), nullptr);
    run.frame();
    auto j = take_journal();
    const std::vector<std::string> last{"FixedUpdate", "Update", "LateUpdate", "OnDisable", "OnDestroy"};
    // The parent and its child go through the same full frame and only then are disabled and
    // destroyed, although destroy() was called on the parent alone.
    EXPECT_EQ(filter(j, "a"), last);
    EXPECT_EQ(filter(j, "child"), last);
    EXPECT_EQ(run.world().resolve(id), nullptr);
    EXPECT_EQ(run.world().count_active_with_tag("Food"), 0);
    run.frame();
    EXPECT_TRUE(filter(take_journal(), "a").empty());
}

TEST_F(EngineContract, RoutineRunsToItsFirstWaitAtStartAndResumesInScaledTime) {
    test::TestRun run(nlohmann::json{rec("a")});
    run.frame();
    take_journal();
    auto& r = run.component<Recorder>("a");
    r.start_routine(r.Waits(0.05, 2));
    EXPECT_EQ(take_journal(), (std::vector<std::string>{"a:routine-begin"}));
    // Started at t=1/60; due at 1/60+0.05 = 0.0667 -> frame 4 (t=4/60); then 0.1167 -> frame 7.
    std::vector<std::int64_t> frames;
    // The journal is emptied after every single frame, so an entry found in it belongs to the
    // frame number read at that moment.
    for (int i = 0; i < 8; ++i) {
        run.frame();
        for (const auto& s : filter(take_journal(), "a"))
            if (s.rfind("routine-", 0) == 0) frames.push_back(run.engine().time().frame);
    }
    EXPECT_EQ(frames, (std::vector<std::int64_t>{4, 7, 7}));
    EXPECT_EQ(g_frames_alive, 0);
}

TEST_F(EngineContract, ZeroWaitResumesInTheNextFrameAndTheRoutinePassFollowsUpdate) {
    test::TestRun run(nlohmann::json{rec("a")});
    run.frame();
    auto& r = run.component<Recorder>("a");
    r.start_routine(r.Waits(0.0, 1));
    // Drops "routine-begin", which was journalled inside start_routine and not in the frame under
    // test.
    take_journal();
    run.frame();
    EXPECT_EQ(filter(take_journal(), "a"),
              (std::vector<std::string>{"FixedUpdate", "Update", "routine-0", "routine-end", "LateUpdate"}));
}

TEST_F(EngineContract, DeactivationCancelsRoutinesAndDisablingDoesNot) {
    test::TestRun run(nlohmann::json{rec("a"), rec("b")});
    run.frame();
    auto& a = run.component<Recorder>("a");
    auto& b = run.component<Recorder>("b");
    a.start_routine(a.Waits(0.05, 1));
    b.start_routine(b.Waits(0.05, 1));
    EXPECT_EQ(g_frames_alive, 2);
    run.entity("a").set_active(false);
    // Disabling stops the hooks but leaves the routine alone, unlike deactivating the entity one
    // line above.
    b.set_enabled(false);
    EXPECT_EQ(g_frames_alive, 1);  // a's frame is freed at once
    take_journal();
    run.frames(10);
    auto j = take_journal();
    EXPECT_TRUE(filter(j, "a").empty());
    // Ten frames brought no Update or LateUpdate for b, only the routine's own entries.
    EXPECT_EQ(filter(j, "b"), (std::vector<std::string>{"routine-0", "routine-end"}));
    // Reactivated, a's routine does not come back.
    run.entity("a").set_active(true);
    run.frames(10);
    j = filter(take_journal(), "a");
    EXPECT_EQ(std::count(j.begin(), j.end(), "routine-0"), 0);
    EXPECT_EQ(g_frames_alive, 0);
}

TEST_F(EngineContract, DestroyingTheEntityCancelsAWaitingRoutineAndFreesItsFrame) {
    nlohmann::json p = rec("p");
    p["children"] = {rec("c")};
    test::TestRun run(nlohmann::json{p});
    run.frame();
    auto& c = run.component<Recorder>("c");
    // Three waits are asked for so that the routine is suspended again after its first resumption.
    // The destruction at the end of the frame then meets a waiting frame, not a finished one.
    c.start_routine(c.Waits(0.01, 3));
    run.entity("p").destroy();
    run.frame();  // the wait falls due in this frame, before the end-of-frame destruction
    take_journal();
    EXPECT_EQ(g_frames_alive, 0);
    run.frames(5);
    EXPECT_TRUE(filter(take_journal(), "c").empty());
}

TEST_F(EngineContract, SceneLoadWaitsForTheHandlerAndTheFrameAndTheLastRequestWins) {
    // Scenes are listed in build order, so "third" has build index 2. The first frame's Update
    // requests "second" and then "third".
    test::TestRun run(test::kScenes, {{"first", test::scene_of({rec("a", {{"loadInUpdate", true}})})},
                       {"second", test::scene_of({rec("s")})},
                       {"third", test::scene_of({rec("t")})}});
    take_journal();
    run.frame();
    auto j = take_journal();
    EXPECT_EQ(filter(j, "a"), (std::vector<std::string>{"Start", "Update", "after-load-request", "LateUpdate"}));
    EXPECT_EQ(run.engine().scene_name(), "first");
    run.frame();
    j = take_journal();
    // The old scene gets no Update in this frame, so the switch comes before the frame's own
    // hooks.
    EXPECT_EQ(filter(j, "a"), (std::vector<std::string>{"OnDisable", "OnDestroy"}));
    EXPECT_TRUE(filter(j, "s").empty());
    EXPECT_EQ(filter(j, "t").front(), "Awake");
    EXPECT_EQ(run.engine().scene_name(), "third");
    EXPECT_EQ(run.engine().scene_build_index(), 2);
    // The level clock restarted at the switch and has counted just this one frame.
    EXPECT_EQ(run.engine().time().time_since_level_load, run.engine().time().delta_time);
}

TEST_F(EngineContract, ClassWideValuesLiveForAProgramRunAndStartOverInTheNext) {
    {
        test::TestRun run(test::kScenes, {{"first", test::scene_of({rec("a")})}, {"second", test::scene_of({rec("b")})}});
        EXPECT_EQ(Recorder::counter.get(), 5);
        run.component<Recorder>("a").Add(3);
        run.engine().load_scene("second");
        run.frames(2);
        EXPECT_EQ(Recorder::counter.get(), 8);  // kept across the scene load
    }
    // The first run ended with its block, so this one begins a new program run and the counter is
    // back at its initial value.
    test::TestRun again(nlohmann::json{rec("a")});
    EXPECT_EQ(Recorder::counter.get(), 5);
}

TEST_F(EngineContract, TagIndexFollowsTagChangesActivationAndDestruction) {
    // The parent has no tag itself, which shows that activation reaches the tagged child through
    // an untagged entity.
    nlohmann::json p = {{"id", "p"}, {"children", {{{"id", "c"}, {"tag", "Food"}}}}};
    test::TestRun run(nlohmann::json{p, {{"id", "d"}, {"tag", "Food"}}, {{"id", "x"}, {"tag", "food"}}});
    auto& w = run.world();
    EXPECT_EQ(w.count_active_with_tag("Food"), 2);  // case-sensitive: "food" is another tag
    run.entity("p").set_active(false);               // the child goes with its parent
    EXPECT_EQ(w.count_active_with_tag("Food"), 1);
    run.entity("p").set_active(true);
    // Retagging takes effect at once: c, d and now x make three.
    run.entity("x").set_tag("Food");
    EXPECT_EQ(w.count_active_with_tag("Food"), 3);
    run.entity("d").set_tag("Other");
    EXPECT_EQ(w.count_active_with_tag("Food"), 2);
    EXPECT_EQ(w.count_active_with_tag("Other"), 1);
    run.entity("c").destroy();
    // A destroyed entity keeps counting until the frame ends, so c and x remain here; after the
    // frame only x is left.
    EXPECT_EQ(w.count_active_with_tag("Food"), 2);
    run.frame();
    EXPECT_EQ(w.count_active_with_tag("Food"), 1);
}

TEST_F(EngineContract, TagIndexStaysRightWhenEntitiesLeaveTheMiddleOfATag) {
    nlohmann::json list = nlohmann::json::array();
    for (int i = 0; i < 6; ++i) list.push_back({{"id", "e" + std::to_string(i)}, {"tag", "Bomb"}});
    test::TestRun run(list);
    auto& w = run.world();
    // Two ways out of the middle of the list e0 to e5: destruction, which waits for the end of the
    // frame, and a tag change, which does not.
    run.entity("e1").destroy();
    run.entity("e2").set_tag("Other");
    run.frame();
    EXPECT_EQ(w.count_active_with_tag("Bomb"), 4);
    // Entities after the removed ones still have their own activation followed.
    run.entity("e5").set_active(false);
    run.entity("e3").set_active(false);
    EXPECT_EQ(w.count_active_with_tag("Bomb"), 2);
    std::vector<Entity*> found;
    w.find_active_with_tag("Bomb", found);
    ASSERT_EQ(found.size(), 2u);
    // The survivors come back in scene order, without gaps from the removed ones.
    EXPECT_EQ(found[0], &run.entity("e0"));
    EXPECT_EQ(found[1], &run.entity("e4"));
    run.entity("e2").set_tag("Bomb");
    EXPECT_EQ(w.count_active_with_tag("Bomb"), 3);
}

TEST_F(EngineContract, UsingADestroyedEntityIsANoOpWithOneWarning) {
    nlohmann::json holder = rec("h", {{"activateInUpdate", "gone"}});
    test::TestRun run(nlohmann::json{holder, {{"id", "gone"}, {"active", false}}});
    // The entity still exists during frame 1, so h's own activation in that frame finds it and
    // logs nothing. The two calls after frame 2 are the ones that find it missing.
    run.entity("gone").destroy();
    run.frame();  // end of frame 1: destroyed before h's first Update? No: h updates in frame 1 too.
    run.frame();
    auto& h = run.component<Recorder>("h");
    h.activateInUpdate.set_active(true);
    h.activateInUpdate.set_active(false);
    int warnings = 0;
    for (const auto& l : run.log())
        if (l.find("field 'activateInUpdate' refers to no entity") != std::string::npos) ++warnings;
    EXPECT_EQ(warnings, 2);  // one per distinct action: activate, deactivate
    EXPECT_EQ(h.activateInUpdate.get(), nullptr);
}

TEST_F(EngineContract, EventsCallOperationsInOrderAndSkipGoneTargets) {
    nlohmann::json src = {{"id", "src"},
                          {"components",
                           {{{"type", "Recorder"},
                             {"label", "src"},
                             {"activateInUpdate", nullptr}}}}};
    test::TestRun run(nlohmann::json{src, rec("t1"), rec("t2")});
    take_journal();
    const ComponentType* type = ComponentRegistry::instance().find("Recorder");
    ASSERT_NE(type, nullptr);
    Event ev;
    // t2 is added before t1, the reverse of their scene order, so the journal can only match if
    // the order of adding decides.
    ev.add({EntityRef(&run.entity("t2")), type, type->op("Ping"), {}, false});
    ev.add({EntityRef(&run.entity("t1")), type, type->op("Ping"), {}, false});
    ev.fire();
    EXPECT_EQ(take_journal(), (std::vector<std::string>{"t2:Ping", "t1:Ping"}));
    run.entity("t2").destroy();
    run.frame();
    take_journal();
    // The entry for t2 is still in the event. Its target no longer resolves, and the call after it
    // must still be made.
    ev.fire();
    EXPECT_EQ(take_journal(), (std::vector<std::string>{"t1:Ping"}));
}

// --- Settings writes of a frame ----------------------------------------------------------

// Writes "Awake" when it wakes (outside any frame), then three keys in each
// Update, one of them twice.
class FrameWriter : public Behaviour {
public:
    static void describe(TypeBuilder<FrameWriter>& t) { (void)t; }
    void Awake() override { settings().set_int("Awake", 1); }
    void Update() override {
        ++n_;
        // Written twice so that the test can check that one frame saves the key once, with the
        // later value: 1, then 101 in the first frame.
        settings().set_int("Level", n_);
        settings().set_int("Level", n_ + 100);
        settings().set_string("Name", "frame " + std::to_string(n_));
        settings().set_float("Volume", 0.5f);  // the same every frame after the first
    }

private:
    int n_ = 0;
};
GS_REGISTER_COMPONENT(FrameWriter)

// A store that records what reaches its "disk": each transaction's writes
// together, and each write made outside one on its own.
class GroupRecorder final : public CachedSettingsStore {
public:
    // One inner list per transaction or lone write, holding keys only. The values are checked
    // through the engine's settings instead.
    std::vector<std::vector<std::string>> saved;

private:
    void persist(std::string_view key, const detail::SettingsTable::Incoming&) override {
        // Inside a transaction back() is the group that persist_begin added, so it exists whenever
        // open_ is true.
        if (open_) saved.back().emplace_back(key);
        else saved.push_back({std::string(key)});
    }
    void persist_delete_all() override {}
    void persist_begin() override {
        open_ = true;
        // The group is added before any write arrives, so a transaction that saved nothing would
        // still show up as an empty group and change the size.
        saved.emplace_back();
    }
    void persist_commit() override { open_ = false; }
    void persist_rollback() noexcept override { open_ = false; }
    bool open_ = false;
};

// Each frame's changed values reach the store in one transaction when the
// frame ends; a write outside a frame goes at once; a frame that changes
// nothing saves nothing.
TEST_F(EngineContract, AFramesSettingsWritesAreSavedTogetherWhenTheFrameEnds) {
    auto store = std::make_unique<GroupRecorder>();
    // Taken before the pointer is moved into the run. The object itself stays where it is, so the
    // reference holds for as long as the run owns the store.
    GroupRecorder& disk = *store;
    test::TestRun run(nlohmann::json::array({{{"id", "w"}, {"components", {{{"type", "FrameWriter"}}}}}}),
                      nlohmann::json::object(), std::move(store));
    using Groups = std::vector<std::vector<std::string>>;
    EXPECT_EQ(disk.saved, (Groups{{"Awake"}}));
    run.engine().frame();
    EXPECT_EQ(disk.saved, (Groups{{"Awake"}, {"Level", "Name", "Volume"}}));
    EXPECT_EQ(run.engine().settings().get_int("Level", 0), 101);
    run.engine().frame();
    // Level is now 102 and Name is "frame 2". Volume was set to the same 0.5 and is left out.
    EXPECT_EQ(disk.saved, (Groups{{"Awake"}, {"Level", "Name", "Volume"}, {"Level", "Name"}}));

    // With its entity inactive the writer gets no Update, so the next two frames change no setting
    // and must not open a transaction.
    run.world().find_by_scene_id("w")->set_active(false);
    run.engine().frame();
    run.engine().frame();
    EXPECT_EQ(disk.saved.size(), 3u);
}

}  // namespace
}  // namespace gs
