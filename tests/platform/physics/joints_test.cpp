// Joints: what each kind holds and lets go, its limits, the bodies' modes,
// collisions between the joined bodies, breaking, and the scene file's errors.

#include "platform/core/arena.h"
#include "platform/engine/engine.h"
#include "platform/core/entity.h"
#include "platform/core/math.h"
#include "platform/physics/joints.h"
#include "platform/physics/physics.h"
#include "support/test_game.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace gs {
namespace {

using nlohmann::json;

json at(double x, double y, double z) { return json::array({x, y, z}); }

EngineOptions one_step_per_frame() {
    EngineOptions o;
    o.fps = 50.0;
    return o;
}

json box(double x, double y, double z) { return {{"type", "BoxCollider"}, {"size", at(x, y, z)}}; }

// A kinematic support at (0, 2, 0) and a bob hanging from it: the bob's
// centre 1 below the support, the joint's anchor on the bob at the support.
json support() {
    return {{"id", "top"},
            {"position", at(0, 2, 0)},
            {"components", {{{"type", "Rigidbody"}, {"isKinematic", true}}, box(0.2, 0.2, 0.2)}}};
}
json bob(json joint, json body = {{"type", "Rigidbody"}}) {
    json components = {body, box(0.2, 0.2, 0.2)};
    if (!joint.is_null()) {
        joint["connectedBody"] = "top";
        joint["anchor"] = at(0, 1, 0);
        components.push_back(joint);
    }
    return {{"id", "bob"}, {"position", at(0, 1, 0)}, {"components", components}};
}

Joint& joint_of(test::TestRun& run, const char* id) {
    for (const auto& c : run.entity(id).components())
        if (auto* j = dynamic_cast<Joint*>(c.get())) return *j;
    throw std::runtime_error("no joint");
}

double degrees(double radians) { return radians * 180.0 / std::numbers::pi; }

// The bob's tilt from hanging straight down, as seen from the support, in
// degrees, signed about the z axis (positive: swung towards +x).
double swing_about_z(test::TestRun& run) {
    const Vec3 d = run.entity("bob").position() - run.entity("top").position();
    return degrees(std::atan2(d.x, -d.y));
}

TEST(Joints, EachKindHoldsItsBodyAtTheAnchorAndLetsItMoveAsItAllows) {
    struct Case {
        const char* what;
        json joint;
        bool keeps_plane;  // the bob stays in the x-y plane (turns about z only)
        bool keeps_pose;   // the bob does not move at all
    };
    const std::vector<Case> cases = {
        {"no joint: it falls", nullptr, false, false},
        {"hinge about z", {{"type", "HingeJoint"}, {"axis", at(0, 0, 1)}}, true, false},
        {"character joint", {{"type", "CharacterJoint"}, {"axis", at(0, 1, 0)}, {"swing1Limit", 90}, {"swing2Limit", 90}},
         false, false},
        {"fixed joint", {{"type", "FixedJoint"}}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TestRun run({support(), bob(c.joint)}, json::object(), nullptr, one_step_per_frame());
        run.frame();
        // A push along x and z, and a spin.
        auto& rb = run.component<Rigidbody>("bob");
        rb.set_velocity(Vec3(2.0, 0.0, 1.5));
        rb.set_angular_velocity(Vec3(0.0, 3.0, 0.0));
        // While it moves the joint gives a little; once it has calmed down
        // (the second half) the anchors meet.
        double moving_gap = 0.0, calm_gap = 0.0, worst_z = 0.0, widest = 0.0;
        for (int i = 0; i < 200; ++i) {
            run.frame();
            if (c.joint.is_null()) continue;
            const Joint& j = joint_of(run, "bob");
            const double gap = glm::distance(j.world_anchor(), j.connected_world_anchor());
            (i < 100 ? moving_gap : calm_gap) = std::max(i < 100 ? moving_gap : calm_gap, gap);
            worst_z = std::max(worst_z, std::abs(run.entity("bob").position().z));
            widest = std::max(widest, std::abs(swing_about_z(run)));
        }
        if (c.joint.is_null()) {
            EXPECT_LT(run.entity("bob").position().y, -5.0);
            continue;
        }
        EXPECT_TRUE(joint_of(run, "bob").acting());
        EXPECT_LT(moving_gap, 0.05);
        EXPECT_LT(calm_gap, 0.02);
        if (c.keeps_plane) EXPECT_LT(worst_z, 0.05);
        else EXPECT_GT(worst_z, 0.2);
        if (c.keeps_pose) {
            EXPECT_LT(widest, 5.0);
            EXPECT_LT(glm::distance(run.entity("bob").position(), Vec3(0, 1, 0)), 0.01);
        } else {
            EXPECT_GT(widest, 20.0);
        }
        // It hangs from the anchor: 1 below it.
        EXPECT_NEAR(glm::distance(run.entity("bob").position(), run.entity("top").position()), 1.0, 0.02);
    }
}

TEST(Joints, HingeLimitsBoundTheAngleFromTheRestPose) {
    // Pushed hard both ways, the bob swings about z within the limits only.
    struct Case {
        const char* what;
        json hinge;
        double lo, hi;  // the swing seen (degrees about z, + towards +x)
    };
    const json base = {{"type", "HingeJoint"}, {"axis", at(0, 0, 1)}};
    auto with = [&](json extra) {
        json j = base;
        j.update(extra);
        return j;
    };
    const std::vector<Case> cases = {
        {"symmetric 30", with({{"useLimits", true}, {"minLimit", -30}, {"maxLimit", 30}}), -30, 30},
        // The angle is the bob's turn against the support, right-hand about z:
        // positive swings it towards +x.
        {"one way only", with({{"useLimits", true}, {"minLimit", 0}, {"maxLimit", 45}}), 0, 45},
        {"limits given but not used", with({{"useLimits", false}, {"minLimit", -10}, {"maxLimit", 10}}), -90, 90},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        double lo = 0.0, hi = 0.0;
        for (double push : {3.0, -3.0}) {
            test::TestRun run({support(), bob(c.hinge)}, json::object(), nullptr, one_step_per_frame());
            run.frame();
            run.component<Rigidbody>("bob").set_velocity(Vec3(push, 0.0, 0.0));
            for (int i = 0; i < 75; ++i) {
                run.frame();
                lo = std::min(lo, swing_about_z(run));
                hi = std::max(hi, swing_about_z(run));
            }
        }
        if (c.lo <= -90.0) {
            // Free: a push of 3 m/s on a 1 m arm swings it well past the limits above.
            EXPECT_LT(lo, -55.0);
            EXPECT_GT(hi, 55.0);
            continue;
        }
        EXPECT_NEAR(lo, c.lo, 5.0);
        EXPECT_NEAR(hi, c.hi, 5.0);
    }
}

TEST(Joints, CharacterJointSwingLimitsFollowTheirAxesAndTwistIsBounded) {
    // Twist axis down the bob (y), swing axis x: swing1 bounds the turn about
    // x (a push along z), swing2 the turn about z (a push along x).
    const json joint = {{"type", "CharacterJoint"}, {"axis", at(0, 1, 0)},     {"swingAxis", at(1, 0, 0)},
                        {"swing1Limit", 20},        {"swing2Limit", 50},       {"twistLimit", 15}};
    struct Case {
        const char* what;
        Vec3 velocity, spin;
        double limit;
    };
    const std::vector<Case> cases = {
        {"push along z: swing1 about x", {0, 0, 3}, {0, 0, 0}, 20},
        {"push along x: swing2 about z", {3, 0, 0}, {0, 0, 0}, 50},
        {"spin about the twist axis", {0, 0, 0}, {0, 8, 0}, 15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TestRun run({support(), bob(joint)}, json::object(), nullptr, one_step_per_frame());
        run.frame();
        auto& rb = run.component<Rigidbody>("bob");
        rb.set_velocity(c.velocity);
        rb.set_angular_velocity(c.spin);
        double widest = 0.0;
        for (int i = 0; i < 75; ++i) {
            run.frame();
            const Quat q = glm::normalize(run.entity("bob").rotation());
            if (c.spin != Vec3(0.0)) {
                // The twist: how far the bob's x axis turned about y.
                const Vec3 x = q * kRight;
                widest = std::max(widest, std::abs(degrees(std::atan2(-x.z, x.x))));
            } else {
                const Vec3 d = run.entity("bob").position() - run.entity("top").position();
                widest = std::max(widest, degrees(std::acos(std::clamp(-d.y / glm::length(d), -1.0, 1.0))));
            }
        }
        EXPECT_NEAR(widest, c.limit, 8.0);
    }
}

TEST(Joints, BetweenTwoKinematicBodiesAJointRestsUntilOneTurnsDynamic) {
    test::TestRun run({support(), bob({{"type", "FixedJoint"}}, {{"type", "Rigidbody"}, {"isKinematic", true}})},
                      json::object(), nullptr, one_step_per_frame());
    run.frames(2);
    const Joint& j = joint_of(run, "bob");
    EXPECT_FALSE(j.acting());
    // The game moves each kinematic body where it likes.
    run.entity("bob").set_position(Vec3(3, 1, 0));
    run.frames(5);
    EXPECT_EQ(run.entity("bob").position(), Vec3(3, 1, 0));
    // Dynamic, it is held where the joint puts it against the support.
    run.entity("bob").set_position(Vec3(0, 1, 0));
    run.component<Rigidbody>("bob").set_kinematic(false);
    run.frames(50);
    EXPECT_TRUE(j.acting());
    EXPECT_LT(glm::distance(run.entity("bob").position(), Vec3(0, 1, 0)), 0.02);
    // And the support carries it as it moves (2 m in a second), the way the
    // animation carries a living figure's parts.
    for (int i = 1; i <= 50; ++i) {
        run.entity("top").set_position(Vec3(0.04 * i, 2, 0));
        run.frame();
    }
    run.frames(50);
    EXPECT_LT(glm::distance(run.entity("bob").position(), Vec3(2, 1, 0)), 0.02);
    // Kinematic again, it rests once more.
    run.component<Rigidbody>("bob").set_kinematic(true);
    run.frame();
    EXPECT_FALSE(j.acting());
}

TEST(Joints, JoinedBodiesPassThroughEachOtherUnlessTheJointSaysTheyCollide) {
    // A pendulum hinged at (0, 2, 0) starts level at x = -1 and swings down
    // through a plate of its support that lies across the bottom of its arc.
    for (bool collide : {false, true}) {
        SCOPED_TRACE(collide ? "enableCollision" : "no collision");
        const json frame = {{"id", "top"},
                            {"position", at(0, 2, 0)},
                            {"components", {{{"type", "Rigidbody"}, {"isKinematic", true}}}},
                            {"children", {{{"id", "plate"}, {"position", at(0, -1, 0)}, {"components", {box(0.5, 0.1, 2)}}}}}};
        const json pendulum = {{"id", "bob"},
                               {"position", at(-1, 2, 0)},
                               {"components",
                                {{{"type", "Rigidbody"}},
                                 box(0.2, 0.2, 0.2),
                                 {{"type", "HingeJoint"},
                                  {"connectedBody", "top"},
                                  {"anchor", at(1, 0, 0)},
                                  {"axis", at(0, 0, 1)},
                                  {"enableCollision", collide}}}}};
        test::TestRun run({frame, pendulum}, json::object(), nullptr, one_step_per_frame());
        double furthest = -1.0;
        for (int i = 0; i < 60; ++i) {
            run.frame();
            furthest = std::max(furthest, run.entity("bob").position().x);
        }
        if (collide) EXPECT_LT(furthest, -0.2);
        else EXPECT_GT(furthest, 0.5);
    }
}

TEST(Joints, AJointBreaksForGoodWhenPulledHarderThanItsBreakForce) {
    struct Case {
        const char* what;
        json extra;
        double jolt;  // sideways push after a second of hanging
        bool broken;
    };
    const std::vector<Case> cases = {
        {"infinite by default, a hard jolt", json::object(), 50.0, false},
        {"holds its weight (9.81 N) below 20 N", {{"breakForce", 20}}, 0.0, false},
        {"a jolt past 20 N", {{"breakForce", 20}}, 50.0, true},
        {"its weight alone past 5 N", {{"breakForce", 5}}, 0.0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        json joint = {{"type", "FixedJoint"}};
        joint.update(c.extra);
        test::TestRun run({support(), bob(joint)}, json::object(), nullptr, one_step_per_frame());
        run.frames(50);
        run.component<Rigidbody>("bob").set_velocity(Vec3(c.jolt, 0, 0));
        run.frames(50);
        const Joint& j = joint_of(run, "bob");
        EXPECT_EQ(j.broken(), c.broken);
        EXPECT_EQ(j.acting(), !c.broken);
        if (c.broken) EXPECT_LT(run.entity("bob").position().y, 0.0);  // it fell
        else EXPECT_GT(run.entity("bob").position().y, 0.9);
    }
}

TEST(Joints, AJointLetsGoWhenEitherBodyGoesAndHoldsAgainWhenItComesBack) {
    for (const char* gone : {"top", "bob-body"}) {
        SCOPED_TRACE(gone);
        test::TestRun run({support(), bob({{"type", "FixedJoint"}})}, json::object(), nullptr, one_step_per_frame());
        run.frames(5);
        Joint& j = joint_of(run, "bob");
        ASSERT_TRUE(j.acting());
        if (std::string(gone) == "top") {
            run.entity("top").set_active(false);
        } else {
            run.component<Rigidbody>("bob").set_enabled(false);
        }
        run.frames(5);
        EXPECT_FALSE(j.acting());
        if (std::string(gone) == "top") {
            EXPECT_LT(run.entity("bob").position().y, 0.95);  // falling
            run.entity("bob").set_position(Vec3(0, 1, 0));
            run.entity("top").set_active(true);
        } else {
            run.component<Rigidbody>("bob").set_enabled(true);
        }
        run.frames(25);
        EXPECT_TRUE(j.acting());
        EXPECT_LT(glm::distance(run.entity("bob").position(), Vec3(0, 1, 0)), 0.05);
    }
    // Destroyed outright, the connected body takes the joint's hold with it.
    test::TestRun run({support(), bob({{"type", "HingeJoint"}})}, json::object(), nullptr, one_step_per_frame());
    run.frames(5);
    run.entity("top").destroy();
    run.frames(20);
    EXPECT_FALSE(joint_of(run, "bob").acting());
    EXPECT_LT(run.entity("bob").position().y, 0.5);
}

TEST(Joints, SceneFilesRefuseAJointThatCannotHoldAnything) {
    auto entity = [](const char* id, json components) { return json{{"id", id}, {"components", components}}; };
    const json body = {{"type", "Rigidbody"}};
    struct Case {
        const char* what;
        json entities;
        const char* error;  // part of the one error
    };
    const std::vector<Case> cases = {
        {"no body on its entity",
         {entity("a", {body}), entity("b", {{{"type", "HingeJoint"}, {"connectedBody", "a"}}})},
         "/entities/1/components/0: HingeJoint needs a Rigidbody on its own entity"},
        {"connected to an entity without a body",
         {entity("a", {box(1, 1, 1)}), entity("b", {body, {{"type", "FixedJoint"}, {"connectedBody", "a"}}})},
         "/entities/1/components/1/connectedBody: entity 'a' has no Rigidbody"},
        {"connected to itself",
         {entity("b", {body, {{"type", "CharacterJoint"}, {"connectedBody", "b"}}})},
         "/entities/0/components/1/connectedBody: connectedBody is the joint's own body"},
        {"hinge limits the wrong way round",
         {entity("a", {body}),
          entity("b", {body, {{"type", "HingeJoint"}, {"connectedBody", "a"}, {"minLimit", 30}, {"maxLimit", -30}}})},
         "/entities/1/components/1: minLimit must not be above maxLimit"},
        {"a negative break force",
         {entity("a", {body}), entity("b", {body, {{"type", "FixedJoint"}, {"connectedBody", "a"}, {"breakForce", -1}}})},
         "/entities/1/components/1/breakForce"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto errors = test::load_errors(json::object(), {{"main", test::scene_of(c.entities)}});
        ASSERT_EQ(errors.size(), 1u) << (errors.empty() ? "no error" : errors.front());
        EXPECT_NE(errors[0].find(std::string("main.json: ") + c.error), std::string::npos) << errors[0];
    }
}

}  // namespace
}  // namespace gs

namespace gs {
namespace {

// A pendulum made as a template copy: its parts, and the body and joint
// states they make as they go live, share the copy's block (arena.h). The bob
// taken out of the copy alone, the support going with the rest, still swings
// free and falls; the block goes with the last of them.
TEST(Joints, APendulumCopiedFromATemplateComesApartAndItsBlockGoesWithTheLastPart) {
    json pendulum = support();
    pendulum.erase("id");
    json hanging = bob({{"type", "HingeJoint"}, {"axis", at(0, 0, 1)}});
    hanging["components"][2]["connectedBody"] = "t_top";
    hanging["position"] = at(0, -1, 0);  // below the support, in its frame
    pendulum["id"] = "t_top";
    pendulum["children"] = json::array({hanging});
    json scene = test::scene_of({});
    scene["templates"] = {{"Pendulum", pendulum}};
    test::TestRun run(test::kScenes, {{"main", scene}}, json::object(), nullptr, one_step_per_frame());
    const TemplateDef* def = run.engine().find_template("Pendulum");
    // The first copy tells the template how much its going live needs.
    Entity* first = run.engine().instantiate(*def, Vec3(-3, 2, 0), Quat(1, 0, 0, 0));
    Entity* top = run.engine().instantiate(*def, Vec3(3, 2, 0), Quat(1, 0, 0, 0));
    ASSERT_TRUE(first && top);
    ObjectBlock* block = ObjectBlock::of(top);
    ASSERT_NE(block, nullptr);
    block->retain();  // the test's, to read the count to the end
    Entity* hung = top->children().at(0);
    run.engine().run_frames(10);
    EXPECT_NEAR(hung->position().y, 1.0, 0.05);  // held by the joint

    hung->set_parent(nullptr);
    top->destroy();
    run.engine().run_frames(25);
    EXPECT_LT(hung->position().y, 0.5);  // nothing holds it now: it falls
    EXPECT_GT(block->references(), 1u);

    hung->destroy();
    run.engine().run_frames(1);
    EXPECT_EQ(block->references(), 1u);
    block->release();
    EXPECT_NEAR(first->children().at(0)->position().y, 1.0, 0.05);  // the other copy still hangs
}

}  // namespace
}  // namespace gs
