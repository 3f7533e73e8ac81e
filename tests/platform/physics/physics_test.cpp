// Physics: trigger reports, ray and sphere casts, rigid bodies, the walker,
// collision ignoring, size checks of scene files, and the rotation helpers of
// math.h that the physics poses rely on.

#include "platform/core/behaviour.h"
#include "platform/engine/engine.h"
#include "platform/core/math.h"
#include "platform/physics/physics.h"
#include "platform/core/registry.h"
#include "support/test_game.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace gs {
namespace {

using nlohmann::json;

// The log components are built by the engine from scene files, so a test cannot hand them a list
// to write to. They share this one instead, made at the first call and kept for the life of the
// process. Lines from one run therefore stay until something clears them.
std::vector<std::string>& journal() {
    static std::vector<std::string> j;
    return j;
}

// Records the trigger reports of its entity as "<step> <phase> <trigger><-<other>".
class PhysicsTriggerLog : public Behaviour {
public:
    // The component has no fields for a scene file to set, so its JSON needs just the type name,
    // as log_component() gives it.
    static void describe(TypeBuilder<PhysicsTriggerLog>&) {}
    void OnTriggerEnter(Collider& other) override { note("enter", other); }
    void OnTriggerStay(Collider& other) override { note("stay", other); }
    void OnTriggerExit(Collider& other) override { note("exit", other); }

private:
    void note(const char* phase, const Collider& other) {
        // The step number comes from the physics clock and not from a frame count, so it stands
        // still while no step runs. With a step of 0.02 s, a fixed time of 0.24 gives 12. The
        // quotient of two doubles can fall a hair below the whole number, which a plain cast would
        // turn into 11, hence the rounding.
        const long step = std::lround(time().fixed_time / time().fixed_delta_time);
        // The trigger comes first and the entity holding the other collider second, as in "12
        // enter gate<-mover". The tests compare whole strings, so this layout must stay in step
        // with passage() and with the lists they write out.
        journal().push_back(std::to_string(step) + " " + phase + " " + entity().label() + "<-" + other.entity().label());
    }
};
// Registration ties the class to the type name that scene files use. Without it the JSON of
// log_component() would name a component the engine does not know.
GS_REGISTER_COMPONENT(PhysicsTriggerLog)

// Moves its entity by `step` every physics step (through the walker when it
// has one); gives its rigid body `velocity` at Start.
class PhysicsMover : public Behaviour {
public:
    // Displacement per physics step in world units. Zero, the default, means that FixedUpdate
    // leaves the entity alone.
    Vec3 step{0.0};
    // Given to the rigid body once, at Start. An entity without a rigid body ignores it.
    Vec3 velocity{0.0};
    static void describe(TypeBuilder<PhysicsMover>& t) {
        t.field("step", &PhysicsMover::step);
        t.field("velocity", &PhysicsMover::velocity);
    }
    void Start() override {
        // Set before the first step, so a body with velocity 15 has already gone 0.3 when step 1
        // ends and keeps pace with the movers that go by `step`.
        if (auto* rb = get_component<Rigidbody>()) rb->set_velocity(velocity);
    }
    void FixedUpdate() override {
        // An entity driven by `velocity` has no step. Returning here keeps this component from
        // writing its position, so the simulation alone moves it.
        if (step == Vec3(0.0)) return;
        // Move() lets solid colliders stop the walker, while set_position() puts the entity at the
        // new place whatever is in the way. In free space the two give the same path.
        if (auto* cc = get_component<CharacterController>()) cc->Move(step);
        else entity().set_position(entity().position() + step);
    }
};
GS_REGISTER_COMPONENT(PhysicsMover)

// One physics step per frame, so that frame n runs step n.
EngineOptions one_step_per_frame() {
    EngineOptions o;
    // 50 frames a second make a frame of 0.02 s, the length of one physics step. At another rate a
    // frame could hold no step or several, and the step numbers expected in these tests would no
    // longer match the frames run.
    o.fps = 50.0;
    return o;
}

json at(double x, double y, double z) { return json::array({x, y, z}); }

// The size is the full edge length: box(1.0) reaches 0.5 to each side of its entity. The overlap
// steps and hit distances below are worked out from such halves.
json box(double size, bool trigger = false) {
    return {{"type", "BoxCollider"}, {"size", at(size, size, size)}, {"isTrigger", trigger}};
}
json kinematic() { return {{"type", "Rigidbody"}, {"isKinematic", true}}; }
json log_component() { return {{"type", "PhysicsTriggerLog"}}; }
// Moves along x only. The other two parts of the step are zero.
json mover(double dx) { return {{"type", "PhysicsMover"}, {"step", at(dx, 0, 0)}}; }

// A trigger volume 2 units wide at the origin.
json gate() { return {{"id", "gate"}, {"components", {box(2.0, true), log_component()}}}; }

// Enter at `first`, stay every step from `first` to `last` (the step it came
// in included), exit at `last + 1`.
std::vector<std::string> passage(const std::string& who, int first, int last) {
    // For steps 12 to 21 the list holds one enter, ten stays and one exit at 22. The enter and the
    // first stay share step 12, and the enter stands first.
    std::vector<std::string> out{std::to_string(first) + " enter " + who};
    for (int s = first; s <= last; ++s) out.push_back(std::to_string(s) + " stay " + who);
    out.push_back(std::to_string(last + 1) + " exit " + who);
    return out;
}

class Physics : public ::testing::Test {
protected:
    // The journal outlives a test, so lines of the one before would show up in the next. Tests
    // that loop over cases clear it again for each case, since SetUp runs once per test.
    void SetUp() override { journal().clear(); }
};

// --- Trigger reports --------------------------------------------------------------

TEST_F(Physics, AMoverCrossingATriggerEntersOnceStaysEveryStepInsideAndExitsOnce) {
    // Starting at x = -5 and moving 0.3 per step, a mover half a unit wide
    // overlaps the 2-unit gate from step 12 (x = -1.4) to step 21 (x = 1.3).
    struct Case {
        const char* what;
        json entities;
        // Names the entity that holds the collider, which need not be the one with the body: a
        // sphere on a child is reported as "ball", although its parent "mover" carries the
        // Rigidbody.
        const char* pair;  // trigger<-other as reported
    };
    const json start = at(-5, 0, 0);
    // One expected list serves these cases because they share a half width of 0.5 and a pace of
    // 0.3 per step; the coasting body gets it from 15 m/s times 0.02 s. After n steps x is -5 +
    // 0.3 n, and an overlap needs |x| below 1.5: step 11 (-1.7) is still outside and step 22 (1.6)
    // is out again. In the last case the mover carries the trigger and the log, so the names swap
    // sides.
    const std::vector<Case> cases = {
        {"kinematic body with a box",
         {gate(), {{"id", "mover"}, {"position", start}, {"components", {kinematic(), box(1.0), mover(0.3)}}}},
         "gate<-mover"},
        {"walker",
         {gate(),
          {{"id", "mover"},
           {"position", start},
           {"components", {{{"type", "CharacterController"}, {"radius", 0.5}, {"height", 2.0}}, mover(0.3)}}}},
         "gate<-mover"},
        {"kinematic body whose sphere is on a child entity",
         {gate(),
          {{"id", "mover"},
           {"position", start},
           {"components", {kinematic(), mover(0.3)}},
           {"children", {{{"id", "ball"}, {"components", {{{"type", "SphereCollider"}, {"radius", 0.5}}}}}}}}},
         "gate<-ball"},
        {"dynamic body coasting without gravity",
         {gate(),
          {{"id", "mover"},
           {"position", start},
           {"components",
            {{{"type", "Rigidbody"}, {"useGravity", false}},
             box(1.0),
             {{"type", "PhysicsMover"}, {"velocity", at(15, 0, 0)}}}}}},
         "gate<-mover"},
        {"trigger carried by a kinematic body through a static box",
         {{{"id", "wall"}, {"components", {box(2.0)}}},
          {{"id", "mover"}, {"position", start}, {"components", {kinematic(), box(1.0, true), log_component(), mover(0.3)}}}},
         "mover<-wall"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        journal().clear();
        test::TestRun run(c.entities, json::object(), nullptr, one_step_per_frame());
        // The exit comes at step 22. The eight steps after it would show a second enter or exit,
        // as the whole journal is compared.
        run.frames(30);
        EXPECT_EQ(journal(), passage(c.pair, 12, 21));
    }
}

TEST_F(Physics, AtTimeScaleZeroNoStepRunsAndNothingIsReported) {
    // The mover has no position of its own, so it stands at the origin inside the gate from the
    // first step and stays there.
    test::TestRun run({gate(), {{"id", "mover"}, {"components", {kinematic(), box(1.0)}}}}, json::object(), nullptr,
                      one_step_per_frame());
    run.frames(2);
    run.engine().set_time_scale(0.0);
    // Five frames pass with time standing still. The exact list below fails if one of them runs a
    // step or repeats a stay.
    run.frames(5);
    EXPECT_EQ(journal(), (std::vector<std::string>{"1 enter gate<-mover", "1 stay gate<-mover", "2 stay gate<-mover"}));
    run.engine().set_time_scale(1.0);
    run.frame();
    // The number is 3 and not 8: the paused frames did not count as steps. The overlap is also
    // remembered through the pause.
    EXPECT_EQ(journal().back(), "3 stay gate<-mover");  // still inside: no second enter
}

TEST_F(Physics, OnlyPairsWithABodyOrAWalkerReport) {
    struct Case {
        const char* what;
        json other;           // an entity overlapping the gate
        std::size_t reports;  // over five steps: an enter and five stays per reporting side
    };
    // The gate is static and logs its own reports. One reporting side gives 1 enter and 5 stays,
    // so 6. When the other entity is a trigger with a log as well, both sides report the same
    // overlap and the count is 12. Two static colliders overlapping give none, even when both are
    // triggers.
    const std::vector<Case> cases = {
        {"static box", {{"id", "other"}, {"components", {box(1.0)}}}, 0},
        {"static trigger", {{"id", "other"}, {"components", {box(1.0, true)}}}, 0},
        {"static capsule", {{"id", "other"}, {"components", {{{"type", "CapsuleCollider"}}}}}, 0},
        {"kinematic body", {{"id", "other"}, {"components", {kinematic(), box(1.0)}}}, 6},
        {"trigger of a kinematic body (both report)", {{"id", "other"}, {"components", {kinematic(), box(1.0, true), log_component()}}}, 12},
        {"walker", {{"id", "other"}, {"components", {{{"type", "CharacterController"}}}}}, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        journal().clear();
        test::TestRun run({gate(), c.other}, json::object(), nullptr, one_step_per_frame());
        run.frames(5);
        EXPECT_EQ(journal().size(), c.reports);
    }
}

TEST_F(Physics, CollidersOfOneBodyDoNotReportEachOther) {
    // The trigger is on the body's own entity and the solid box on a child without a body, so both
    // colliders belong to the one rigid body. They overlap from the start, and still nothing may
    // be reported.
    test::TestRun run({{{"id", "body"},
                        {"components", {kinematic(), box(2.0, true), log_component()}},
                        {"children", {{{"id", "part"}, {"components", {box(1.0)}}}}}}},
                      json::object(), nullptr, one_step_per_frame());
    run.frames(5);
    EXPECT_TRUE(journal().empty());
}

TEST_F(Physics, AnOverlapEndedByDisablingDeactivatingOrDestroyingEndsWithoutExit) {
    // The mover sits inside the gate: steps 1-3 report, then the action, then
    // (where there is one) the undo before step 6.
    using Action = std::function<void(test::TestRun&)>;
    // Looks the collider up again on each use, so the same helper serves the action and the undo
    // on whichever run it is given.
    auto collider_of = [](test::TestRun& r, const char* id) { return r.entity(id).get_component<BoxCollider>(); };
    struct Case {
        const char* what;
        Action action;
        Action undo;  // may be empty
        std::vector<std::string> after;  // reports from step 4 on
    };
    // An undone overlap counts as new: step 6 brings an enter again, not a further stay.
    // Destruction waits for the end of the frame, so step 4 still sees the mover and reports one
    // more stay, while the disabled or deactivated ones are gone from step 4 at once.
    const std::vector<Case> cases = {
        {"mover's collider disabled", [&](auto& r) { collider_of(r, "mover")->set_enabled(false); },
         [&](auto& r) { collider_of(r, "mover")->set_enabled(true); },
         {"6 enter gate<-mover", "6 stay gate<-mover", "7 stay gate<-mover"}},
        {"mover deactivated", [](auto& r) { r.entity("mover").set_active(false); },
         [](auto& r) { r.entity("mover").set_active(true); }, {"6 enter gate<-mover", "6 stay gate<-mover", "7 stay gate<-mover"}},
        {"mover destroyed (at the end of the frame)", [](auto& r) { r.entity("mover").destroy(); }, {},
         {"4 stay gate<-mover"}},
        {"gate's collider disabled", [&](auto& r) { collider_of(r, "gate")->set_enabled(false); },
         [&](auto& r) { collider_of(r, "gate")->set_enabled(true); },
         {"6 enter gate<-mover", "6 stay gate<-mover", "7 stay gate<-mover"}},
        {"gate deactivated", [](auto& r) { r.entity("gate").set_active(false); },
         [](auto& r) { r.entity("gate").set_active(true); }, {"6 enter gate<-mover", "6 stay gate<-mover", "7 stay gate<-mover"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        journal().clear();
        test::TestRun run({gate(), {{"id", "mover"}, {"components", {kinematic(), box(1.0)}}}}, json::object(), nullptr,
                          one_step_per_frame());
        run.frames(3);
        c.action(run);
        // Steps 4 and 5 run with the overlap ended. An exit in either of them would add a line to
        // the journal and fail the comparison.
        run.frames(2);
        // The destroyed mover has no undo. Calling an empty std::function throws, so it has to be
        // tested first.
        if (c.undo) c.undo(run);
        run.frames(2);
        std::vector<std::string> expected{"1 enter gate<-mover", "1 stay gate<-mover", "2 stay gate<-mover",
                                          "3 stay gate<-mover"};
        // The first three steps are the same for each case; what differs from step 4 on is
        // appended to them.
        expected.insert(expected.end(), c.after.begin(), c.after.end());
        EXPECT_EQ(journal(), expected);
    }
}

TEST_F(Physics, ReportsOfAStepComeInTriggerThenOtherCreationOrder) {
    // Two gates and two movers all overlapping; the second mover leaves at step 2.
    test::TestRun run({{{"id", "gate"}, {"components", {box(4.0, true), log_component()}}},
                       {{"id", "a"}, {"components", {kinematic(), box(1.0)}}},
                       {{"id", "gate2"}, {"components", {box(4.0, true), log_component()}}},
                       {{"id", "b"}, {"components", {kinematic(), box(1.0)}}}},
                      json::object(), nullptr, one_step_per_frame());
    // In step 1 both movers stand inside both gates, which gives four pairs with an enter and a
    // stay each.
    run.frame();
    // The gates reach from -2 to 2, so at x = 10 the mover is out of both when step 2 looks.
    run.entity("b").set_position(Vec3(10, 0, 0));
    run.frame();
    // The order goes by pair and not by kind of report. In step 2 the exit of b from the first
    // gate comes before the stay of a in the second one, so exits are not saved up for the end of
    // the step. The entities were made in the order gate, a, gate2, b.
    EXPECT_EQ(journal(), (std::vector<std::string>{"1 enter gate<-a", "1 stay gate<-a", "1 enter gate<-b",
                                                   "1 stay gate<-b", "1 enter gate2<-a", "1 stay gate2<-a",
                                                   "1 enter gate2<-b", "1 stay gate2<-b", "2 stay gate<-a",
                                                   "2 exit gate<-b", "2 stay gate2<-a", "2 exit gate2<-b"}));
}

// --- Ray and sphere casts ---------------------------------------------------------------

// Objects in lanes 10 units apart along x; most have their near face at z = 5.
json cast_scene() {
    // A 2-unit box has its near face 1 in front of its centre, so z = 6 puts it at 5 and z = 3 at
    // 2. Keys in `extra` are set on the entity itself and would replace one of the same name.
    auto solid = [](const char* id, double x, double z, json extra = json::object()) {
        json e = {{"id", id}, {"position", at(x, 0, z)}, {"components", {box(2.0)}}};
        for (auto it = extra.begin(); it != extra.end(); ++it) e[it.key()] = it.value();
        return e;
    };
    // Each shape is placed so that its nearest point comes to z = 5. A capsule's height includes
    // its round ends: 7 - 4 / 2 = 5. The box turned by 45 degrees points an edge forward, √2 from
    // its centre. The box scaled by 4 is 2 deep on each side of z = 7. The ball under the parent
    // scaled by 2 sits at 3 * 2 = 6 with its radius doubled to 1. The lanes are far enough apart
    // that a cast along z meets its own lane only.
    return {
        solid("wall", 0, 6),
        solid("blocker", 10, 3), solid("wall10", 10, 6),
        solid("ignored", 20, 3, {{"layer", 2}}), solid("wall20", 20, 6),
        {{"id", "volume"}, {"position", at(30, 0, 3)}, {"components", {box(2.0, true)}}}, solid("wall30", 30, 6),
        solid("around", 40, 0), solid("wall40", 40, 6),
        {{"id", "body"},
         {"position", at(50, 0, 6)},
         {"components", {kinematic()}},
         {"children", {{{"id", "part"}, {"components", {box(2.0)}}}}}},
        {{"id", "ball"}, {"position", at(60, 0, 6)}, {"components", {{{"type", "SphereCollider"}, {"radius", 1.0}}}}},
        {{"id", "pill"},
         {"position", at(70, 0, 7)},
         {"components", {{{"type", "CapsuleCollider"}, {"radius", 0.5}, {"height", 4.0}, {"direction", 2}}}}},
        {{"id", "upright"},
         {"position", at(80, 0, 6)},
         {"components", {{{"type", "CapsuleCollider"}, {"radius", 1.0}, {"height", 4.0}}}}},
        {{"id", "turned"}, {"position", at(90, 0, 5 + std::sqrt(2.0))}, {"rotation", at(0, 45, 0)}, {"components", {box(2.0)}}},
        {{"id", "scaled"}, {"position", at(100, 0, 7)}, {"scale", at(4, 4, 4)}, {"components", {box(1.0)}}},
        {{"id", "big"},
         {"position", at(110, 0, 0)},
         {"scale", at(2, 2, 2)},
         {"children", {{{"id", "ballchild"}, {"position", at(0, 0, 3)}, {"components", {{{"type", "SphereCollider"}}}}}}}},
    };
}

struct CastCase {
    const char* what;
    Vec3 origin;
    Vec3 direction;
    double length;
    // Zero picks raycast(), and other values, negative ones included, go to sphere_cast().
    double radius;            // 0: a ray
    std::uint32_t mask;
    const char* collider;     // the hit collider's entity, "" for no hit
    double distance;
    // Filled in where a hit is on a child's collider but counts for the body above it. The test
    // also reads it to tell whether the hit must name a rigid body.
    const char* entity = "";  // the hit's entity where it differs from the collider's
};

TEST_F(Physics, CastsHitTheFirstSolidColliderWithinTheLengthOnTheMaskedLayers) {
    const Vec3 fwd{0, 0, 1};
    const std::uint32_t all = kAllLayers, def = kDefaultRaycastMask;
    // The cast runs at x = 1.2 and the wall ends at x = 1. The sphere touches when its centre is
    // 0.5 from that edge, so √(0.25 - 0.04) = 0.458 before z = 5, which gives a distance of about
    // 4.542. Against the flat face it would stop at 4.5.
    const double edge = 5.0 - std::sqrt(0.25 - 0.2 * 0.2);  // a 0.5 sphere meeting a face's edge 0.2 off its centre line
    // A sphere cast's distance is how far the centre travels: against a face at 5 with radius 0.5
    // it is 4.5, so a length of 4.4 finds nothing. The cast that starts in a collider begins at z
    // = 1.3, where it still overlaps the box ending at z = 1; it leaves that out and goes on to
    // 4.5, a distance of 3.2. From the far side the wall's face is at z = 7, 3 away from z = 10.
    const std::vector<CastCase> cases = {
        {"surface within the length", {0, 0, 0}, fwd, 5.1, 0, def, "wall", 5.0},
        {"surface beyond the length", {0, 0, 0}, fwd, 4.9, 0, def, "", 0},
        {"negative length", {0, 0, 0}, fwd, -1.0, 0, def, "", 0},
        {"zero direction", {0, 0, 0}, {0, 0, 0}, 10.0, 0, def, "", 0},
        {"direction is normalised", {0, 0, 0}, {0, 0, 3}, 5.1, 0, def, "wall", 5.0},
        {"from the far side", {0, 0, 10}, {0, 0, -1}, 10.0, 0, def, "wall", 3.0},
        {"a nearer collider blocks", {10, 0, 0}, fwd, 10.0, 0, def, "blocker", 2.0},
        {"layer 2 is left out by the default mask", {20, 0, 0}, fwd, 10.0, 0, def, "wall20", 5.0},
        {"layer 2 is hit when the mask has it", {20, 0, 0}, fwd, 10.0, 0, all, "ignored", 2.0},
        {"a mask without layer 0", {0, 0, 0}, fwd, 10.0, 0, ~1u, "", 0},
        {"triggers are not hit", {30, 0, 0}, fwd, 10.0, 0, def, "wall30", 5.0},
        {"a collider around the origin is not hit", {40, 0, 0}, fwd, 10.0, 0, def, "wall40", 5.0},
        {"a body's child collider names the body", {50, 0, 0}, fwd, 10.0, 0, def, "part", 5.0, "body"},
        {"sphere", {60, 0, 0}, fwd, 10.0, 0, def, "ball", 5.0},
        {"capsule along z", {70, 0, 0}, fwd, 10.0, 0, def, "pill", 5.0},
        {"capsule along y", {80, 0, 0}, fwd, 10.0, 0, def, "upright", 5.0},
        {"box turned 45 degrees", {90, 0, 0}, fwd, 10.0, 0, def, "turned", 5.0},
        {"box scaled by its entity", {100, 0, 0}, fwd, 10.0, 0, def, "scaled", 5.0},
        {"sphere scaled by its parent", {110, 0, 0}, fwd, 10.0, 0, def, "ballchild", 5.0},
        {"sphere cast against a face", {0, 0, 0}, fwd, 10.0, 0.5, def, "wall", 4.5},
        {"sphere cast against a face's edge", {1.2, 0, 0}, fwd, 10.0, 0.5, def, "wall", edge},
        {"sphere cast against a sphere", {60, 0, 0}, fwd, 10.0, 0.5, def, "ball", 4.5},
        {"sphere cast too short", {0, 0, 0}, fwd, 4.4, 0.5, def, "", 0},
        {"sphere cast starting in a collider passes it", {40, 0, 1.3}, fwd, 10.0, 0.5, def, "wall40", 3.2},
        {"sphere cast with a negative radius", {0, 0, 0}, fwd, 10.0, -1.0, def, "", 0},
    };
    test::TestRun run(cast_scene());
    run.frame();
    PhysicsWorld& physics = run.engine().physics();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto hit = c.radius == 0.0 ? physics.raycast(c.origin, c.direction, c.length, c.mask)
                                         : physics.sphere_cast(c.origin, c.radius, c.direction, c.length, c.mask);
        if (std::string(c.collider).empty()) {
            // The message is built only when the expectation fails, and then there is a hit to
            // read the label from.
            EXPECT_FALSE(hit.has_value()) << hit->collider->entity().label();
            continue;
        }
        ASSERT_TRUE(hit.has_value());
        EXPECT_EQ(hit->collider->entity().label(), c.collider);
        EXPECT_EQ(hit->entity->label(), std::string(c.entity).empty() ? c.collider : c.entity);
        // The single case that names an entity is the one whose collider belongs to a rigid body.
        // The other targets are static and must give a null body.
        EXPECT_EQ(hit->rigidbody != nullptr, std::string(c.entity) == "body");
        EXPECT_NEAR(hit->distance, c.distance, 1e-9);
        // One case gives a direction of length 3. The distance is in world units along the unit
        // direction, so the expected point needs the normalised one too.
        const Vec3 dir = safe_normalize(c.direction);
        // The normal points back against the cast, out of the surface that was struck.
        EXPECT_LT(glm::dot(hit->normal, dir), 0.0);
        EXPECT_NEAR(glm::length(hit->normal), 1.0, 1e-9);
        // The point is on the surface: the sphere's centre less one radius along the normal.
        const Vec3 expected_point = c.origin + dir * c.distance - hit->normal * c.radius;
        EXPECT_NEAR(glm::distance(hit->point, expected_point), 0.0, 1e-9);
    }
}

TEST_F(Physics, AFaceHitHasTheFaceNormalAndPoint) {
    test::TestRun run(cast_scene());
    // The start is off the box's centre on both axes but still within 1 of it, so the ray meets
    // the flat front. The point must keep x = 0.5 and y = 0.25, and a point taken from the box's
    // centre would show.
    const auto hit = run.engine().physics().raycast({0.5, 0.25, 0}, {0, 0, 1}, 10.0);
    ASSERT_TRUE(hit);
    EXPECT_NEAR(glm::distance(hit->point, Vec3(0.5, 0.25, 5.0)), 0.0, 1e-12);
    EXPECT_NEAR(glm::distance(hit->normal, Vec3(0, 0, -1)), 0.0, 1e-12);
    const auto edge = run.engine().physics().sphere_cast({1.2, 0, 0}, 0.5, {0, 0, 1}, 10.0);
    ASSERT_TRUE(edge);
    EXPECT_NEAR(glm::distance(edge->point, Vec3(1.0, 0.0, 5.0)), 0.0, 1e-9);  // on the edge itself
}

TEST_F(Physics, OverlapSphereListsSolidCollidersOnly) {
    test::TestRun run(cast_scene());
    std::vector<Collider*> found;
    // The sphere reaches from z = 3.9 to 5.1. The trigger ends at z = 4 and the wall starts at z =
    // 5, so it cuts into both, and the trigger must be missing from the list.
    run.engine().physics().overlap_sphere({30, 0, 4.5}, 0.6, found);  // touches the volume and wall30
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->entity().label(), "wall30");
}

TEST_F(Physics, QueriesFollowAKinematicBodyAfterTheStep) {
    test::TestRun run({{{"id", "door"}, {"position", at(0, 0, 6)}, {"components", {kinematic(), box(2.0)}}}},
                      json::object(), nullptr, one_step_per_frame());
    run.frame();
    ASSERT_TRUE(run.engine().physics().raycast({0, 0, 0}, {0, 0, 1}, 10.0));
    // The door spans 1 to each side of its centre. At x = 5 it covers 4 to 6, clear of the ray at
    // x = 0 and across the one at x = 5.
    run.entity("door").set_position(Vec3(5, 0, 6));
    run.frame();
    EXPECT_FALSE(run.engine().physics().raycast({0, 0, 0}, {0, 0, 1}, 10.0));
    EXPECT_TRUE(run.engine().physics().raycast({5, 0, 0}, {0, 0, 1}, 10.0));
}

// The step reads a collider's or kinematic body's pose again only when an
// entity on its chain moved: a move of an ancestor alone must reach it, and a
// kinematic body that stops must come to rest for what it pushes.
TEST_F(Physics, AKinematicBodyFollowsItsAncestorsAndRestsWhenTheyStop) {
    // The paddle's own local position is never touched in this test. Each change is made to the
    // rig or the arm above it and has to reach the body through the chain of parents.
    test::TestRun run({{{"id", "rig"},
                        {"position", at(0, 0, 6)},
                        {"children", {{{"id", "arm"}, {"children", {{{"id", "paddle"}, {"components", {kinematic(), box(2.0)}}}}}}}}}},
                      json::object(), nullptr, one_step_per_frame());
    auto& paddle = run.component<Rigidbody>("paddle");
    run.frames(3);
    EXPECT_EQ(paddle.velocity(), Vec3(0.0));
    // The paddle now covers x from -0.5 to 1.5, so the ray at x = -0.8, which it blocked before,
    // goes past it.
    run.entity("rig").set_position(Vec3(0.5, 0, 6));
    run.frame();
    EXPECT_NEAR(paddle.velocity().x, 25.0, 1e-3);  // 0.5 in a step of 0.02 s
    EXPECT_FALSE(run.engine().physics().raycast({-0.8, 0, 0}, {0, 0, 1}, 10.0));
    // Nothing moved before this step, so the velocity has to drop back to zero. If the 25 m/s
    // stayed, bodies touching the paddle would go on being pushed by something that stands still.
    run.frame();
    EXPECT_NEAR(glm::length(paddle.velocity()), 0.0, 1e-6);
    // The arm's shift puts the paddle at x = 0.5 - 1 = -0.5, covering -1.5 to 0.5, so the ray at
    // -0.8 meets it again. A quarter turn leaves a cube's outline as it was, and the near face
    // stays at z = 5.
    run.entity("arm").set_local_rotation(euler_to_quat(Vec3(0, 90, 0)));
    run.entity("arm").set_local_position(Vec3(-1, 0, 0));
    // The first step carries out the move and the turn and gives the body a velocity for them. The
    // second finds nothing changed and brings both velocities back to zero.
    run.frames(2);
    const auto hit = run.engine().physics().raycast({-0.8, 0, 0}, {0, 0, 1}, 10.0);
    ASSERT_TRUE(hit);
    EXPECT_NEAR(hit->distance, 5.0, 1e-6);
    EXPECT_NEAR(glm::length(paddle.velocity()), 0.0, 1e-6);
    EXPECT_NEAR(glm::length(paddle.angular_velocity()), 0.0, 1e-6);
}

// A kinematic body's velocity is the one its last step gave it, however late
// it is read: after a move that only a query has seen since, or once the body
// has turned dynamic (it goes on at that velocity).
TEST_F(Physics, AKinematicBodysVelocityIsThatOfItsLastStepWheneverItIsRead) {
    struct Case {
        const char* what;
        std::function<void(test::TestRun&, Rigidbody&)> then;
        double x;  // where the paddle stands after `then`
    };
    const std::vector<Case> cases = {
        {"read at once", [](test::TestRun&, Rigidbody&) {}, 0.5},
        {"moved again and seen by a query",
         [](test::TestRun& run, Rigidbody&) {
             run.entity("paddle").set_position(Vec3(3, 0, 0));
             // This brings the new pose to the physics without running a step. A velocity worked
             // out from that move would be 2.5 / 0.02 = 125; the expected value stays 25.
             run.engine().physics().sync_transforms();
         },
         3.0},
        {"turned dynamic and stepped",
         [](test::TestRun& run, Rigidbody& rb) {
             // The body keeps its 25 m/s and covers another 0.5 in the next step, from x = 0.5 to
             // 1.0. Gravity is off for it, as one step of it would add a fall of about 0.2 m/s,
             // far above the tolerance.
             rb.set_kinematic(false);
             run.frame();
         },
         1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TestRun run({{{"id", "paddle"},
                            {"components", {{{"type", "Rigidbody"}, {"isKinematic", true}, {"useGravity", false}}, box(1.0)}}}},
                          json::object(), nullptr, one_step_per_frame());
        auto& paddle = run.component<Rigidbody>("paddle");
        run.frames(3);
        // Made between two steps, so the next one turns the 0.5 into a velocity of 25 m/s. The
        // cases then differ in what happens after that step.
        run.entity("paddle").set_position(Vec3(0.5, 0, 0));
        run.frame();
        c.then(run, paddle);
        EXPECT_NEAR(run.entity("paddle").position().x, c.x, 1e-5);
        EXPECT_NEAR(glm::distance(paddle.velocity(), Vec3(25, 0, 0)), 0.0, 1e-3);  // 0.5 in a step of 0.02 s
        EXPECT_NEAR(glm::length(paddle.angular_velocity()), 0.0, 1e-6);
    }
}

// A collider that joins a falling body later falls with it, and one that
// leaves it is gone from casts; the step keeps its own lists of what moves.
TEST_F(Physics, ACollidersJoiningAndLeavingAFallingBodyAreFollowed) {
    test::TestRun run({{{"id", "rock"},
                        {"position", at(0, 10, 0)},
                        {"components", {{{"type", "Rigidbody"}}, box(1.0)}},
                        {"children", {{{"id", "wing"}, {"active", false}, {"position", at(3, 0, 0)}, {"components", {box(1.0)}}}}}}},
                      json::object(), nullptr, one_step_per_frame());
    auto& physics = run.engine().physics();
    // Aims at the rock's present height, 3 to its side. The ray finds the wing only if the wing's
    // collider has come down with the rock, and comparing entities rules out a hit on something
    // else.
    auto wing_hit = [&] {
        const double y = run.entity("rock").position().y;
        const auto hit = physics.raycast({3, y, -5}, {0, 0, 1}, 10.0);
        return hit && &hit->collider->entity() == &run.entity("wing");
    };
    run.frames(5);
    EXPECT_FALSE(wing_hit());
    // The wing starts inactive and joins a body that is already falling, so its collider has to be
    // attached in the middle of the motion.
    run.entity("wing").set_active(true);
    // From step 5 to step 35 the rock drops about 2.4. The wing reaches 0.5 above and below its
    // centre, so a collider left at the height where it joined would be missed by the ray.
    run.frames(30);  // the rock has fallen more than the wing's size since
    EXPECT_LT(run.entity("rock").position().y, 8.5);
    EXPECT_TRUE(wing_hit());
    run.entity("wing").set_active(false);
    run.frames(3);
    EXPECT_FALSE(wing_hit());
}

TEST_F(Physics, ChangesToACollidersEntityOrFieldsTakeEffectAtTheNextStep) {
    // A 2-unit box at z = 6 (near face at 5) with a disabled body of its own,
    // and a kinematic body elsewhere.
    using Action = std::function<void(test::TestRun&)>;
    // A negative distance marks the changes after which the ray must find nothing. An empty `body`
    // means that the collider counts as static.
    struct Case {
        const char* what;
        Action action;
        double distance;  // of the ray from the origin along +z; < 0: no hit
        const char* body = "";
    };
    auto target = [](test::TestRun& r) -> BoxCollider& { return r.component<BoxCollider>("target"); };
    // The near face is the centre's z less half the depth: 6 - 2 = 4 with the size or the scale
    // doubled, 5 - 1 = 4 with the centre moved, 8 - 1 = 7 with the entity moved. Changing the
    // parent keeps the world pose, so the distance is still 5 although the new parent stands at y
    // = 30.
    const std::vector<Case> cases = {
        {"size grown", [&](auto& r) { target(r).size = Vec3(4.0); }, 4.0},
        {"centre moved", [&](auto& r) { target(r).center = Vec3(0, 0, -1); }, 4.0},
        {"entity scaled", [](auto& r) { r.entity("target").set_local_scale(Vec3(2.0)); }, 4.0},
        {"entity moved", [](auto& r) { r.entity("target").set_position(Vec3(0, 0, 8)); }, 7.0},
        {"made a trigger", [&](auto& r) { target(r).isTrigger = true; }, -1.0},
        {"disabled", [&](auto& r) { target(r).set_enabled(false); }, -1.0},
        {"moved under a body", [](auto& r) { r.entity("target").set_parent(&r.entity("body")); }, 5.0, "body"},
        {"its own body enabled", [](auto& r) { r.template component<Rigidbody>("target").set_enabled(true); }, 5.0,
         "target"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Disabled, so at first the box counts as static. Enabling it has to attach the collider
        // that is already there.
        const json own_body = {{"type", "Rigidbody"}, {"isKinematic", true}, {"enabled", false}};
        test::TestRun run({{{"id", "target"}, {"position", at(0, 0, 6)}, {"components", {box(2.0), own_body}}},
                           {{"id", "body"}, {"position", at(0, 30, 0)}, {"components", {kinematic()}}}},
                          json::object(), nullptr, one_step_per_frame());
        run.frame();
        c.action(run);
        // The changes are made to plain fields as well as through setters, and one step must be
        // enough to pick up either kind.
        run.frame();
        const auto hit = run.engine().physics().raycast({0, 0, 0}, {0, 0, 1}, 20.0);
        if (c.distance < 0) {
            EXPECT_FALSE(hit);
            continue;
        }
        ASSERT_TRUE(hit);
        EXPECT_NEAR(hit->distance, c.distance, 1e-9);
        EXPECT_EQ(hit->rigidbody ? hit->rigidbody->entity().label() : "", c.body);
        // The collider's own link to a body must agree with what the cast reports. It is checked
        // apart, as the two are read in different ways.
        EXPECT_EQ(run.component<BoxCollider>("target").attached_rigidbody() != nullptr, std::string(c.body) != "");
    }
}

// --- Rigid bodies -----------------------------------------------------------------------

json crate(json body = json::object(), Vec3 p = Vec3(0.0)) {
    // Fields in `body` are laid over a plain Rigidbody, so a test names only what it changes. The
    // box is centred on the entity, which puts the centre of mass at the entity's position.
    json rb = {{"type", "Rigidbody"}};
    for (auto it = body.begin(); it != body.end(); ++it) rb[it.key()] = it.value();
    return {{"id", "crate"}, {"position", at(p.x, p.y, p.z)}, {"components", {rb, box(1.0)}}};
}

TEST_F(Physics, ForcesChangeVelocityByTheirModeAtTheCentreOfMass) {
    struct Case {
        const char* what;
        ForceMode mode;
        Vec3 force;
        int steps;  // run before reading the velocity
        Vec3 velocity;
    };
    // With mass 2 an impulse of 4 gives 4 / 2 = 2 m/s, while a velocity change of 4 gives 4. A
    // force of 100 over one step gives 100 / 2 * 0.02 = 1, and an acceleration of 50 gives 50 *
    // 0.02 = 1. Three steps after a single call still give 1, as the force is used up by the first
    // of them.
    const std::vector<Case> cases = {
        {"impulse / mass, at once", ForceMode::Impulse, {4, 0, -2}, 0, {2, 0, -1}},
        {"velocity change, at once", ForceMode::VelocityChange, {4, 0, 0}, 0, {4, 0, 0}},
        {"force / mass over one step", ForceMode::Force, {100, 0, 0}, 1, {1, 0, 0}},
        {"acceleration over one step", ForceMode::Acceleration, {50, 0, 0}, 1, {1, 0, 0}},
        {"force applies to one step only", ForceMode::Force, {100, 0, 0}, 3, {1, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TestRun run({crate({{"mass", 2.0}, {"useGravity", false}})}, json::object(), nullptr,
                          one_step_per_frame());
        auto& rb = run.component<Rigidbody>("crate");
        rb.AddForce(c.force, c.mode);
        // Zero steps leave the velocity as the call itself made it, which is how the two modes
        // that act at once are told from the two that need a step.
        run.frames(c.steps);
        EXPECT_NEAR(glm::distance(rb.velocity(), c.velocity), 0.0, 1e-5);
        EXPECT_NEAR(glm::length(rb.angular_velocity()), 0.0, 1e-9);  // no torque at the centre of mass
    }
}

TEST_F(Physics, AnImpulseMovesTheEntityAtTheNewVelocity) {
    test::TestRun run({crate({{"mass", 2.0}, {"useGravity", false}})}, json::object(), nullptr, one_step_per_frame());
    run.component<Rigidbody>("crate").AddForce({4, 0, 0}, ForceMode::Impulse);
    run.frames(10);
    // An impulse of 4 on mass 2 gives 2 m/s, so ten steps cover 0.4. Nothing slows the body down
    // on the way.
    EXPECT_NEAR(run.entity("crate").position().x, 2.0 * 0.02 * 10, 1e-5);
}

TEST_F(Physics, AnExplosionPushesAwayFadingToItsRadius) {
    struct Case {
        const char* what;
        Vec3 centre;
        double radius, upwards;
        Vec3 velocity;  // mass 2, force 10
    };
    // The push fades in a straight line: 1 away with a radius of 2 leaves half of 10, and divided
    // by mass 2 that is 2.5. With radius 0 the full 10 / 2 = 5 arrives even from 30 away. In the
    // last case the centre lies on the body itself, so the direction comes from the upwards
    // modifier alone.
    const std::vector<Case> cases = {
        {"half way to the radius", {-1, 0, 0}, 2.0, 0.0, {2.5, 0, 0}},
        {"beyond the radius", {-3, 0, 0}, 2.0, 0.0, {0, 0, 0}},
        {"radius 0: no fading", {-30, 0, 0}, 0.0, 0.0, {5, 0, 0}},
        {"the upwards modifier lifts the push", {0, 0, 0}, 0.0, 1.0, {0, 5, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TestRun run(json::array({crate({{"mass", 2.0}, {"useGravity", false}})}));
        auto& rb = run.component<Rigidbody>("crate");
        rb.AddExplosionForce(10.0, c.centre, c.radius, c.upwards);
        // Read without a step in between: the explosion changes the velocity in the call itself,
        // as an impulse does.
        EXPECT_NEAR(glm::distance(rb.velocity(), c.velocity), 0.0, 1e-5);
    }
}

TEST_F(Physics, KinematicBodiesIgnoreForces) {
    test::TestRun run({crate({{"isKinematic", true}})}, json::object(), nullptr, one_step_per_frame());
    auto& rb = run.component<Rigidbody>("crate");
    rb.AddForce({4, 0, 0}, ForceMode::Impulse);
    rb.set_velocity({1, 0, 0});
    run.frames(5);
    // Exact equality, as no step may write this position. It covers gravity too, which the body's
    // fields do not switch off.
    EXPECT_EQ(run.entity("crate").position(), Vec3(0.0));
}

TEST_F(Physics, ADynamicBodyFallsUnderGravityAndItsEntityFollows) {
    json falling = crate({}, {0, 10, 0});
    // The child has no body of its own and sits 1 above the crate. It shows that the pose the
    // physics writes to the entity carries its children along.
    falling["children"] = {{{"id", "marker"}, {"position", at(0, 1, 0)}}};
    json floating = crate({{"useGravity", false}}, {5, 10, 0});
    floating["id"] = "floating";
    test::TestRun run({falling, floating}, json::object(), nullptr, one_step_per_frame());
    run.frames(50);
    // Semi-implicit Euler: after n steps the fall is g dt^2 n (n + 1) / 2.
    const double fall = 9.81 * 0.02 * 0.02 * 50 * 51 / 2;
    // The fall comes to 9.81 * 0.0004 * 1275 = 5.003, so the crate ends near 4.997. The exact
    // parabola would give 4.905 for one second, a difference well above the tolerance.
    EXPECT_NEAR(run.entity("crate").position().y, 10.0 - fall, 1e-3);
    EXPECT_NEAR(run.entity("marker").position().y, 11.0 - fall, 1e-3);
    EXPECT_NEAR(run.component<Rigidbody>("crate").velocity().y, -9.81, 1e-3);
    EXPECT_NEAR(run.entity("floating").position().y, 10.0, 1e-9);
}

TEST_F(Physics, ABodyRestsOnAStaticFloorUnlessTheirCollisionIsIgnored) {
    for (const bool ignore : {false, true}) {
        SCOPED_TRACE(ignore ? "ignored" : "colliding");
        test::TestRun run({{{"id", "floor"}, {"components", {{{"type", "BoxCollider"}, {"size", at(10, 1, 10)}}}}},
                           crate({}, {0, 3, 0})},
                          json::object(), nullptr, one_step_per_frame());
        // Set before the first step, so the crate meets no floor at all. In two seconds it falls
        // about 19.8, far past the -5 asked for below.
        if (ignore)
            run.engine().physics().ignore_collision(run.component<BoxCollider>("floor"), run.component<BoxCollider>("crate"));
        run.frames(100);
        const double y = run.entity("crate").position().y;
        if (ignore) {
            EXPECT_LT(y, -5.0);
        } else {
            EXPECT_NEAR(y, 1.0, 0.05);  // the floor's top is at 0.5, the crate's half size 0.5
        }
    }
}

// Ignoring switched on and off between steps, between two bodies and between a
// body and the floor: each step honours the pairs as they are when it starts.
TEST_F(Physics, IgnoringChangedBetweenStepsHoldsFromTheNextStep) {
    json upper_crate = crate({}, {0, 2.4, 0});
    upper_crate["id"] = "upper";
    test::TestRun run({{{"id", "floor"}, {"components", {{{"type", "BoxCollider"}, {"size", at(10, 1, 10)}}}}},
                       crate({}, {0, 1.2, 0}), upper_crate},
                      json::object(), nullptr, one_step_per_frame());
    PhysicsWorld& physics = run.engine().physics();
    auto& floor = run.component<BoxCollider>("floor");
    auto& lower = run.component<BoxCollider>("crate");
    auto& upper = run.component<BoxCollider>("upper");
    run.frames(100);
    ASSERT_NEAR(run.entity("upper").position().y, 2.0, 0.05);  // stacked on the lower crate
    // The upper crate now drops from 2.0 to the floor and ends at the same height as the lower
    // one, standing in the same space.
    physics.ignore_collision(upper, lower);
    run.frames(50);
    EXPECT_NEAR(run.entity("upper").position().y, 1.0, 0.05);  // through the lower one, onto the floor
    physics.ignore_collision(upper, floor);
    run.frames(40);
    EXPECT_LT(run.entity("upper").position().y, 0.0);  // ... and through the floor
    // Ignoring works on pairs: the lower crate keeps its own contact with the floor although the
    // upper one has lost it.
    EXPECT_NEAR(run.entity("crate").position().y, 1.0, 0.05);
    physics.ignore_collision(upper, lower, false);
    physics.ignore_collision(upper, floor, false);
    // The upper crate's two pairs have been restored just before, so this one is the only pair
    // still ignored when the lower crate starts to fall.
    physics.ignore_collision(lower, floor);
    run.frames(40);
    EXPECT_LT(run.entity("crate").position().y, 0.0);  // the lower crate falls through the floor now
}

TEST_F(Physics, ARestingBodyWakesWhenItsSupportOrItsStateChanges) {
    // After four seconds on the floor the crate sleeps; each change below must
    // set it moving again.
    using Action = std::function<void(test::TestRun&)>;
    // Each action runs once on a crate at rest. None of them goes on acting, so a crate that
    // stayed asleep would not move at all.
    struct Case {
        const char* what;
        Action action;
    };
    // Waking the crate is not left to a touch from another body. A vanished or shrunken floor
    // leaves nothing to collide with, and with the shrunken one the crate has about 0.45 to drop,
    // enough for the 0.1 asked for below.
    const std::vector<Case> cases = {
        {"floor disabled", [](auto& r) { r.template component<BoxCollider>("floor").set_enabled(false); }},
        {"floor moved away", [](auto& r) { r.entity("floor").set_position(Vec3(50, 0, 0)); }},
        {"floor shrunk", [](auto& r) { r.template component<BoxCollider>("floor").size = Vec3(0.1); }},
        {"collision with the floor ignored",
         [](auto& r) {
             r.engine().physics().ignore_collision(r.template component<BoxCollider>("floor"),
                                                   r.template component<BoxCollider>("crate"));
         }},
        {"velocity set", [](auto& r) { r.template component<Rigidbody>("crate").set_velocity({5, 0, 0}); }},
        {"pushed up", [](auto& r) { r.template component<Rigidbody>("crate").AddForce({0, 5000, 0}); }},
        {"gravity turned sideways", [](auto& r) { r.engine().physics().set_gravity({-20, 0, 0}); }},
        {"moved off the floor by the game", [](auto& r) { r.entity("crate").set_position(Vec3(20, 1, 0)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TestRun run({{{"id", "floor"}, {"components", {{{"type", "BoxCollider"}, {"size", at(10, 1, 10)}}}}},
                           crate({}, {0, 1.2, 0})},
                          json::object(), nullptr, one_step_per_frame());
        run.frames(200);
        ASSERT_NEAR(run.entity("crate").position().y, 1.0, 0.05);
        c.action(run);
        // Taken after the action: one of them moves the crate itself by 20, and that jump must not
        // pass for motion.
        const Vec3 before = run.entity("crate").position();
        run.frames(25);
        EXPECT_GT(glm::distance(run.entity("crate").position(), before), 0.1);
    }
}

TEST_F(Physics, AMovingKinematicBodyPushesDynamicBodies) {
    test::TestRun run({{{"id", "floor"}, {"components", {{{"type", "BoxCollider"}, {"size", at(40, 1, 40)}}}}},
                       crate({}, {0, 1, 0}),
                       {{"id", "paddle"},
                        {"position", at(-2, 1, 0)},
                        {"components", {kinematic(), {{"type", "BoxCollider"}, {"size", at(1, 1, 3)}}, mover(0.05)}}}},
                      json::object(), nullptr, one_step_per_frame());
    // The paddle's front starts at -1.5 and the crate's back at -0.5, a gap of 1 at 0.05 per step.
    // After 60 steps the paddle stands at x = 1 with its front at 1.5, so the crate's centre must
    // be near 2 or beyond.
    run.frames(60);  // the paddle reaches the crate after about 20 steps and moves 2 units more
    EXPECT_GT(run.entity("crate").position().x, 1.5);
    // Centres in contact are 1 apart. This bound tells a crate that is pushed along from one that
    // is flung ahead.
    EXPECT_LT(run.entity("crate").position().x - run.entity("paddle").position().x, 1.5);
}

TEST_F(Physics, IgnoringCanBeUndoneAndAppliesToTriggers) {
    test::TestRun run({gate(), {{"id", "mover"}, {"components", {kinematic(), box(1.0)}}}}, json::object(), nullptr,
                      one_step_per_frame());
    PhysicsWorld& physics = run.engine().physics();
    auto& a = run.component<BoxCollider>("gate");
    auto& b = run.component<BoxCollider>("mover");
    physics.ignore_collision(a, b);
    // Asked with the two colliders swapped: the pair has no order, for setting, for clearing or
    // for reading.
    EXPECT_TRUE(physics.collision_ignored(b, a));
    run.frames(2);
    EXPECT_TRUE(journal().empty());
    physics.ignore_collision(b, a, false);
    EXPECT_FALSE(physics.collision_ignored(a, b));
    run.frame();
    // The two have overlapped since step 1, but the enter comes at step 3, the first step in which
    // the pair counts. An ignored overlap is not remembered as one already reported.
    EXPECT_EQ(journal(), (std::vector<std::string>{"3 enter gate<-mover", "3 stay gate<-mover"}));
}

TEST_F(Physics, TheSameSceneGivesTheSameMotion) {
    const json scene = {
        {{"id", "floor"}, {"components", {{{"type", "BoxCollider"}, {"size", at(20, 1, 20)}}}}},
        {{"id", "a"}, {"position", at(0, 2, 0)}, {"rotation", at(10, 20, 30)}, {"components", {{{"type", "Rigidbody"}}, box(1.0)}}},
        {{"id", "b"}, {"position", at(0.3, 3.2, 0.1)}, {"rotation", at(40, 0, 5)}, {"components", {{{"type", "Rigidbody"}}, box(1.0)}}},
        {{"id", "c"}, {"position", at(-0.2, 4.5, 0.2)}, {"components", {{{"type", "Rigidbody"}}, {{"type", "SphereCollider"}}}}},
    };
    // Each call builds an engine and a scene of its own, so nothing carries over from the first
    // run to the second.
    auto run_once = [&] {
        test::TestRun run(scene, json::object(), nullptr, one_step_per_frame());
        run.frames(120);
        std::vector<double> out;
        for (const char* id : {"a", "b", "c"}) {
            const Vec3 p = run.entity(id).position();
            const Quat q = run.entity(id).rotation();
            out.insert(out.end(), {p.x, p.y, p.z, q.w, q.x, q.y, q.z});
        }
        return out;
    };
    const auto first = run_once();
    // Compared without a tolerance: the same steps must give the same bits. The tilted, off-centre
    // bodies touch at corners and edges, where a change in the order of contacts would soon show.
    EXPECT_EQ(first, run_once());
    // Seven numbers are stored for each body, so index 1 is the y of "a", which starts at 2.
    // Without this check two runs in which nothing moved would also be equal.
    EXPECT_LT(first[1], 2.0);  // they did fall
}

// --- The walker -------------------------------------------------------------------------

json walker(Vec3 p) {
    return {{"id", "player"}, {"position", at(p.x, p.y, p.z)}, {"components", {{{"type", "CharacterController"}}}}};
}

TEST_F(Physics, TheWalkerStopsShortOfSolidCollidersAndSlidesAlongThem) {
    struct Case {
        const char* what;
        Vec3 move;
        Vec3 expected;
        double tolerance;
    };
    // The wall's face is at z = 5. The walker's radius of 0.5 and a skin of 0.01 hold its centre
    // at 4.49. In the slide the blocked part of the move is lost, but the whole 3 along x is still
    // made.
    const std::vector<Case> cases = {
        {"free move", {2, 0, 1}, {2, 0, 1}, 1e-9},
        {"stops at the wall, less its skin", {0, 0, 10}, {0, 0, 4.49}, 1e-3},
        {"slides along the wall", {3, 0, 10}, {3, 0, 4.49}, 1e-3},
        {"passes through a trigger", {0, 0, -6}, {0, 0, -6}, 1e-9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TestRun run({walker({0, 0, 0}),
                           {{"id", "wall"}, {"position", at(0, 0, 6)}, {"components", {{{"type", "BoxCollider"}, {"size", at(20, 4, 2)}}}}},
                           {{"id", "volume"}, {"position", at(0, 0, -3)}, {"components", {box(2.0, true)}}}});
        // Move() acts at once, so the position is read with no frame run in between.
        run.component<CharacterController>("player").Move(c.move);
        EXPECT_NEAR(glm::distance(run.entity("player").position(), c.expected), 0.0, c.tolerance);
    }
}

TEST_F(Physics, TheWalkerIsGroundedWhenAMoveEndsOnTheFloor) {
    test::TestRun run(json::array({walker({0, 1.6, 0}),
                                   {{"id", "floor"}, {"components", {{{"type", "BoxCollider"}, {"size", at(10, 1, 10)}}}}}}));
    auto& cc = run.component<CharacterController>("player");
    // The capsule's bottom starts at 0.6, a tenth above the floor. The move down is cut short
    // there, while the half unit sideways goes through in the same call.
    cc.Move({0.5, -1.0, 0});
    EXPECT_TRUE(cc.isGrounded());
    EXPECT_NEAR(run.entity("player").position().y, 1.51, 1e-3);  // the capsule's bottom stops a skin above y = 0.5
    EXPECT_NEAR(run.entity("player").position().x, 0.5, 1e-3);
    // The state belongs to the last move: one that ends in the air clears it. The walker rises to
    // 2.51, the height the disabled walker must keep below.
    cc.Move({0, 1.0, 0});
    EXPECT_FALSE(cc.isGrounded());
    cc.set_enabled(false);
    cc.Move({0, 5.0, 0});
    EXPECT_NEAR(run.entity("player").position().y, 2.51, 1e-3);  // a disabled walker does not move
}

TEST_F(Physics, DynamicBodiesAreStoppedByTheWalker) {
    // The crate comes down straight over the middle of the capsule's round top, so nothing tips it
    // to one side and it can come to rest there.
    test::TestRun run({walker({0, 0, 0}), crate({}, {0, 3, 0})}, json::object(), nullptr, one_step_per_frame());
    run.frames(100);
    EXPECT_NEAR(run.entity("crate").position().y, 1.5, 0.05);  // on the capsule's top at y = 1
}

// --- Scene files --------------------------------------------------------------------------

TEST_F(Physics, NegativeSizesAndMassesAreLoadErrorsAtTheirPath) {
    struct Case {
        json component;
        const char* key;
    };
    const std::vector<Case> cases = {
        {{{"type", "BoxCollider"}, {"size", at(1, -1, 1)}}, "size"},
        {{{"type", "SphereCollider"}, {"radius", -0.5}}, "radius"},
        {{{"type", "CapsuleCollider"}, {"radius", -1}}, "radius"},
        {{{"type", "CapsuleCollider"}, {"height", -2}}, "height"},
        {{{"type", "CapsuleCollider"}, {"direction", 3}}, "direction"},
        {{{"type", "CharacterController"}, {"radius", -1}}, "radius"},
        {{{"type", "CharacterController"}, {"height", -1}}, "height"},
        {{{"type", "Rigidbody"}, {"mass", -1}}, "mass"},
        {{{"type", "Rigidbody"}, {"drag", -0.5}}, "drag"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.component.dump());
        const auto errors = test::load_errors(json::object(), {{"main", test::scene_of({{{"id", "x"}, {"components", {c.component}}}})}});
        // Exactly one error, so a bad value may not be reported twice or bring others after it.
        // When the count is wrong, the first error goes into the failure text.
        ASSERT_EQ(errors.size(), 1u) << (errors.empty() ? "" : errors.front());
        // The message repeats the key after the path, as in "/entities/0/components/0/size: size".
        // The search covers both, so an error that names another field at the right place fails.
        const std::string where = std::string("main.json: /entities/0/components/0/") + c.key + ": " + c.key;
        EXPECT_NE(errors[0].find(where), std::string::npos) << errors[0];
    }
    // Zero is a size.
    EXPECT_TRUE(test::load_errors(json::object(),
                                  {{"main", test::scene_of({{{"id", "x"},
                                                             {"components",
                                                              {{{"type", "BoxCollider"}, {"size", at(0, 0, 0)}},
                                                               {{"type", "Rigidbody"}, {"mass", 0}}}}}})}})
                    .empty());
}

// --- Rotations and vectors (math.h) -------------------------------------------------------

void expect_vec(const Vec3& got, const Vec3& want, double tol = 1e-9) {
    // The distance covers the three parts in one check. As it does not tell which one is off, the
    // vector found is printed with it.
    EXPECT_NEAR(glm::distance(got, want), 0.0, tol) << got.x << " " << got.y << " " << got.z;
}

TEST(PhysicsMath, EulerAnglesTurnTheEngineAxes) {
    EXPECT_EQ(kForward, Vec3(0, 0, 1));
    EXPECT_EQ(kRight, Vec3(1, 0, 0));
    EXPECT_EQ(kUp, Vec3(0, 1, 0));
    struct Case {
        Vec3 euler;
        Vec3 in, out;
    };
    const std::vector<Case> cases = {
        {{0, 90, 0}, kForward, kRight},    // a yaw of 90 turns forward to +x
        {{0, -90, 0}, kForward, -kRight},
        {{90, 0, 0}, kForward, -kUp},      // a pitch of 90 looks down
        {{0, 0, 90}, kRight, kUp},         // a roll of 90 turns right to up
        {{0, 0, 0}, kForward, kForward},
    };
    for (const auto& c : cases) expect_vec(euler_to_quat(c.euler) * c.in, c.out);
    // z first, then x, then y.
    const Vec3 e{30, 60, 45};
    const Vec3 v{0.3, -0.5, 0.8};
    // The rightmost rotation acts first, so this turns about z, then x, then y. The three angles
    // differ and the vector lies on no axis, so another order would give another result.
    const Vec3 stepwise = euler_to_quat({0, e.y, 0}) * (euler_to_quat({e.x, 0, 0}) * (euler_to_quat({0, 0, e.z}) * v));
    expect_vec(euler_to_quat(e) * v, stepwise);
}

TEST(PhysicsMath, EulerAnglesComeBackInZeroTo360) {
    struct Case {
        Vec3 in;
        Vec3 out;  // expected angles; NaN: only the rotation must match (gimbal lock, pitch past 90)
    };
    const double any = std::nan("");
    // An angle comes back shifted by whole turns: 400 becomes 40 and -10 becomes 350. A pitch of
    // -80 comes back as 280, with the yaw of 190 kept as it was. At a pitch of 90 yaw and roll
    // turn about the same axis, so many sets of angles fit the one rotation.
    const std::vector<Case> cases = {
        {{10, 20, 30}, {10, 20, 30}},
        {{-30, 0, 0}, {330, 0, 0}},
        {{0, -90, 0}, {0, 270, 0}},
        {{0, 360, 0}, {0, 0, 0}},
        {{45, 400, -10}, {45, 40, 350}},
        {{-80, 190, 5}, {280, 190, 5}},
        {{90, 30, 20}, {any, any, any}},
        {{120, 10, 0}, {any, any, any}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in.x << " " << c.in.y << " " << c.in.z);
        const Quat q = euler_to_quat(c.in);
        const Vec3 back = quat_to_euler(q);
        for (int i = 0; i < 3; ++i) {
            // The range is half open: 0 is a valid answer and 360 is not. It holds for the cases
            // with free angles too.
            EXPECT_GE(back[i], 0.0);
            EXPECT_LT(back[i], 360.0);
            // NaN is not equal to itself, so the marker has to be found with isnan and not by
            // comparing it with `any`.
            if (!std::isnan(c.out[i])) {
                EXPECT_NEAR(back[i], c.out[i], 1e-6);
            }
        }
        const Quat again = euler_to_quat(back);
        // The turned axes are compared and not the quaternions, since q and -q are the same
        // rotation and the way back may give either.
        for (const Vec3& axis : {kForward, kRight, kUp}) expect_vec(again * axis, q * axis, 1e-6);
    }
}

TEST(PhysicsMath, SafeNormalizeOfZeroIsZero) {
    EXPECT_EQ(safe_normalize(Vec3(0.0)), Vec3(0.0));
    // A vector this short counts as zero. Dividing by its length would turn what may be rounding
    // noise into a full direction.
    EXPECT_EQ(safe_normalize(Vec3(1e-9, 0, 0)), Vec3(0.0));
    expect_vec(safe_normalize(Vec3(3, 0, 4)), Vec3(0.6, 0, 0.8));
}

}  // namespace
}  // namespace gs
