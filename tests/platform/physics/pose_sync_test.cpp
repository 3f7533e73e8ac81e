// The pose sync's shortcuts must give the bits a full read gives: the pose
// walk that keeps its first step and borrows the body's pose, against the
// plain walk; and what the step leaves in a collider's state after entities
// were moved, turned, rescaled, reparented or reshaped, or a body switched
// mode, against a fresh reading of the entities.

#include "platform/core/math.h"
#include "platform/core/world.h"
#include "platform/engine/engine.h"
#include "platform/physics/physics.h"
#include "platform/physics/world_state.h"
#include "support/test_game.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace gs::physics_detail {
namespace {

using nlohmann::json;

template <typename T>
::testing::AssertionResult same_bits(const char* what, const T& got, const T& want) {
    if (std::memcmp(&got, &want, sizeof(T)) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << what << " differs in its bits";
}

void expect_same(const ChainPose& got, const ChainPose& want) {
    EXPECT_TRUE(same_bits("pos", got.pos, want.pos));
    EXPECT_TRUE(same_bits("rot", got.rot, want.rot));
    EXPECT_TRUE(same_bits("scale", got.scale, want.scale));
    EXPECT_TRUE(same_bits("rel_pos", got.rel_pos, want.rel_pos));
    EXPECT_TRUE(same_bits("rel_rot", got.rel_rot, want.rel_rot));
    EXPECT_EQ(got.chain, want.chain);
}

// A chain root > mid > part > tip of bare entities; each case edits it in
// place (signed zeros and NaNs included: the pose stamps do not see a change
// from 0 to -0) and the walk with its kept step must still give the plain
// walk's bits, for the collider on `part` (its body's entity) and on `tip`.
TEST(PoseSync, TheShortWalkGivesThePlainWalksBits) {
    test::TestRun run(json::array());
    World& w = run.world();
    Entity& root = w.create_entity("root");
    Entity& mid = w.create_entity("mid", &root);
    Entity& part = w.create_entity("part", &mid);
    Entity& tip = w.create_entity("tip", &part);
    Entity& other = w.create_entity("other");
    root.set_local_position({1.0, 2.0, 3.0});
    root.set_local_rotation(euler_to_quat({10.0, 20.0, 30.0}));
    mid.set_local_rotation(euler_to_quat({5.0, -15.0, 25.0}));
    part.set_local_position({0.5, 1.0, -0.25});
    part.set_local_rotation(euler_to_quat({3.0, 7.0, 11.0}));
    tip.set_local_position({0.0, 0.3, 0.0});
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        std::function<void()> edit;
        Vec3 center;
    };
    const std::vector<Case> cases = {
        {"as built, three ancestors", [] {}, Vec3(0.0)},
        {"the root moves and turns", [&] { root.set_local_position({4.0, 2.0, 3.0}); root.set_local_rotation(euler_to_quat({0.0, 95.0, 0.0})); }, Vec3(0.0)},
        {"the part hangs under the root alone", [&] { part.set_parent(&root, false); }, Vec3(0.0)},
        {"the root moves again", [&] { root.set_local_position({4.5, 2.0, 3.0}); }, Vec3(0.0)},
        {"the part is turned", [&] { part.set_local_rotation(euler_to_quat({0.0, 0.0, 40.0})); }, Vec3(0.0)},
        {"a centre off the origin", [] {}, Vec3(0.1, -0.2, 0.3)},
        {"a centre of negative zeros", [] {}, Vec3(-0.0, -0.0, -0.0)},
        {"the part's position gets a zero", [&] { part.set_local_position({0.0, 1.0, -0.25}); }, Vec3(0.0)},
        {"... then a negative zero in its place", [&] { part.set_local_position({-0.0, 1.0, -0.25}); }, Vec3(0.0)},
        {"the part's rotation is the identity", [&] { part.set_local_rotation(Quat(1.0, 0.0, 0.0, 0.0)); }, Vec3(0.0)},
        {"... with negative zeros", [&] { part.set_local_rotation(Quat(1.0, -0.0, -0.0, -0.0)); }, Vec3(0.0)},
        {"... turned by half a turn (w = 0)", [&] { part.set_local_rotation(Quat(0.0, 0.0, 1.0, 0.0)); }, Vec3(-0.0, 0.0, 0.0)},
        {"the part is scaled, one axis negative", [&] { part.set_local_scale({2.0, -1.0, 0.5}); }, Vec3(0.1, 0.0, 0.0)},
        {"the part's scale has a zero", [&] { part.set_local_scale({0.0, 1.0, 1.0}); }, Vec3(0.0)},
        {"the root is scaled", [&] { part.set_local_scale(Vec3(1.0)); root.set_local_scale({3.0, 3.0, -3.0}); }, Vec3(0.0)},
        {"the part is a root", [&] { part.set_parent(nullptr, false); }, Vec3(0.0)},
        {"... at a zero, unturned", [&] { part.set_local_position({0.0, 1.0, 0.0}); part.set_local_rotation(Quat(1.0, 0.0, 0.0, 0.0)); }, Vec3(0.0)},
        {"... then at a negative zero", [&] { part.set_local_position({-0.0, 1.0, 0.0}); }, Vec3(0.0)},
        {"... under another root", [&] { part.set_parent(&other, false); other.set_local_position({-1.0, 0.0, 0.0}); }, Vec3(0.0)},
        {"a NaN in the part's position", [&] { part.set_local_position({nan, 1.0, 0.0}); }, Vec3(0.0)},
        {"a NaN in the other root's rotation", [&] { part.set_local_position({0.5, 1.0, 0.0}); other.set_local_rotation(Quat(nan, 0.0, 0.0, 0.0)); }, Vec3(0.0)},
    };
    OwnStep part_own, tip_own, tip_in_body_own;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.edit();
        const EntityPose part_pose{part.position(), glm::normalize(part.rotation())};
        {
            SCOPED_TRACE("on the body's entity, with its pose");
            expect_same(chain_pose(part, c.center, &part, part_own, &part_pose), chain_pose(part, c.center, &part));
        }
        {
            SCOPED_TRACE("below the body's entity");
            expect_same(chain_pose(tip, c.center, &part, tip_in_body_own, nullptr), chain_pose(tip, c.center, &part));
        }
        {
            SCOPED_TRACE("static, with its own pose");
            const EntityPose tip_pose{tip.position(), glm::normalize(tip.rotation())};
            expect_same(chain_pose(tip, c.center, nullptr, tip_own, &tip_pose), chain_pose(tip, c.center, nullptr));
        }
    }
}

json at(double x, double y, double z) { return json::array({x, y, z}); }

EngineOptions one_step_per_frame() {
    EngineOptions o;
    o.fps = 50.0;
    return o;
}

// What the step left for a collider of a kinematic body or a static one,
// against a fresh reading of its entities (dynamic bodies' colliders are
// placed from the body after the step, and are skipped).
void expect_fresh(const Collider& c) {
    const ColliderState* st = WorldState::state_of(c);
    ASSERT_NE(st, nullptr) << c.entity().label();
    const Rigidbody* rb = c.attached_rigidbody();
    if (rb && !rb->isKinematic) return;
    SCOPED_TRACE(c.entity().label());
    const ChainPose cp = chain_pose(c.entity(), c.center, rb ? &rb->entity() : nullptr);
    const Dims dims = dims_of(c.shape(), cp.scale);
    EXPECT_TRUE(dims == st->dims);
    const WorldShape want = world_shape(dims, cp.pos, cp.rot);
    EXPECT_EQ(st->world.box, want.box);
    EXPECT_TRUE(same_bits("world pos", st->world.pos, want.pos));
    EXPECT_TRUE(same_bits("world rot", st->world.rot, want.rot));
    EXPECT_TRUE(same_bits("half", st->world.half, want.half));
    EXPECT_TRUE(same_bits("segment start", st->world.a, want.a));
    EXPECT_TRUE(same_bits("segment end", st->world.b, want.b));
    if (rb) {
        EXPECT_TRUE(same_bits("rel_pos", st->rel_pos, cp.rel_pos));
        EXPECT_TRUE(same_bits("rel_rot", st->rel_rot, cp.rel_rot));
    }
}

// An NPC-like rig: a root walking about with kinematic parts under it (a box
// on the part's own entity, a capsule off centre, a sphere on a child of a
// part), edited one way after another while the root keeps walking, so that
// each edit comes after steps in which only the root moved.
TEST(PoseSync, TheStepLeavesWhatAFreshReadGives) {
    auto part = [](const char* id, json pos, json collider, json children = json::array()) {
        return json{{"id", id},
                    {"position", std::move(pos)},
                    {"components", {{{"type", "Rigidbody"}, {"isKinematic", true}}, std::move(collider)}},
                    {"children", std::move(children)}};
    };
    const json box = {{"type", "BoxCollider"}, {"size", at(0.4, 0.4, 0.25)}};
    const json capsule = {{"type", "CapsuleCollider"}, {"radius", 0.1}, {"height", 0.5}, {"center", at(0.0, -0.1, 0.0)}};
    const json hand = {{"id", "hand"}, {"position", at(0, -0.2, 0)}, {"components", {{{"type", "SphereCollider"}, {"radius", 0.05}}}}};
    test::TestRun run({{{"id", "base"}, {"position", at(0, 0.5, 0)}, {"rotation", at(10.3, 44.1, 5.7)}},
                       {{"id", "other"}, {"position", at(5, 0, 0)}},
                       {{"id", "rig"},
                        {"position", at(0, 0, 0)},
                        {"children", {part("chest", at(0, 1.35, 0), box), part("arm", at(-0.3, 1.4, 0), capsule, json::array({hand}))}}}},
                      json::object(), nullptr, one_step_per_frame());
    Entity& rig = run.entity("rig");
    Entity& chest = run.entity("chest");
    auto& chest_box = run.component<BoxCollider>("chest");
    auto& chest_body = run.component<Rigidbody>("chest");
    std::vector<const Collider*> colliders = {&chest_box, &run.component<CapsuleCollider>("arm"),
                                              &run.component<SphereCollider>("hand")};
    struct Case {
        const char* what;
        std::function<void()> edit;
    };
    const std::vector<Case> cases = {
        {"only the root moves", [] {}},
        {"the root turns", [&] { rig.set_local_rotation(euler_to_quat({3.7, 31.3, -2.9})); }},
        {"the part moves against the root", [&] { chest.set_local_position({0.1, 1.35, 0.0}); }},
        {"the part's position gets a zero", [&] { chest.set_local_position({0.0, 1.35, 0.0}); }},
        {"... then a negative zero in its place", [&] { chest.set_local_position({-0.0, 1.35, 0.0}); }},
        {"the part is turned", [&] {
             chest.set_local_position({0.1, 1.35, 0.02});
             chest.set_local_rotation(euler_to_quat({1.3, -4.1, 15.7}));
         }},
        {"the part is rescaled", [&] { chest.set_local_scale({1.5, 1.0, 1.0}); }},
        {"the root is rescaled", [&] { rig.set_local_scale({2.0, 2.0, 2.0}); }},
        {"the root gets a negative scale", [&] { rig.set_local_scale({-1.0, 1.0, 1.0}); }},
        {"the box grows", [&] { chest_box.size = {0.5, 0.4, 0.25}; }},
        {"the box's centre moves", [&] { chest_box.center = {0.0, 0.05, 0.0}; }},
        {"... and back", [&] { chest_box.center = Vec3(0.0); }},
        {"the part hangs under another root", [&] { chest.set_parent(&run.entity("other"), false); }},
        {"... and back", [&] { chest.set_parent(&rig, false); }},
        {"the root gets a parent", [&] { rig.set_parent(&run.entity("base"), false); }},
        {"the root stands on its own again", [&] { rig.set_parent(nullptr, false); }},
        {"the part turns dynamic", [&] { chest_body.set_kinematic(false); }},
        {"... and kinematic again", [&] { chest_body.set_kinematic(true); }},
    };
    double x = 0.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.edit();
        // The edit's step, then steps in which only the root walks on.
        for (int i = 0; i < 3; ++i) {
            x += 0.05;
            rig.set_local_position({x, 0.0, 0.25 * x});
            run.frame();
            for (const Collider* col : colliders) expect_fresh(*col);
        }
    }
}

}  // namespace
}  // namespace gs::physics_detail
