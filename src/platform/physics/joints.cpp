#include "platform/physics/world_state.h"

#include "platform/core/run.h"
#include "platform/core/entity.h"
#include "platform/core/world.h"

#include <cmath>
#include <numbers>

namespace gs {
namespace physics_detail {

namespace {

constexpr double kDegrees = std::numbers::pi / 180.0;
constexpr int kJointSolverIterations = 20;
// How hard a limit pushes back once passed (Bullet's default is 0.3).
constexpr double kLimitBias = 0.6;

// A rotation whose column `primary` is `main` and whose next column lies as
// close to `second` as a right angle to `main` allows.
Quat basis_with(const Vec3& main, const Vec3& second, int primary) {
    Vec3 x = safe_normalize(main);
    if (x == Vec3(0.0)) x = kRight;
    Vec3 y = second - x * glm::dot(second, x);
    if (glm::length(y) < 1e-6) {
        // Any square axis will do.
        const Vec3 pick = std::abs(x.x) < 0.9 ? kRight : kUp;
        y = pick - x * glm::dot(pick, x);
    }
    y = glm::normalize(y);
    const Vec3 z = glm::cross(x, y);
    glm::dmat3 m;
    // Columns (primary, primary + 1, primary + 2) = (x, y, z), cyclically.
    m[primary % 3] = x;
    m[(primary + 1) % 3] = y;
    m[(primary + 2) % 3] = z;
    return glm::normalize(glm::quat_cast(m));
}

// The body frame is its entity's world pose without scale.
struct Pose {
    Vec3 pos{0.0};
    Quat rot{1.0, 0.0, 0.0, 0.0};
};

Pose entity_pose(const Entity& e) { return {e.position(), glm::normalize(e.rotation())}; }

Pose body_pose(const Rigidbody& rb, const BodyState* st) {
    if (st) return {st->pos, st->rot};
    return entity_pose(rb.entity());
}

}  // namespace

void WorldState::add_joint(Joint& j) {
    if (j.state_) return;
    if (j.order_ == 0) j.order_ = next_order++;
    j.state_ = std::make_unique<JointState>();
    j.physics_ = &physics;
    insert_by_order(joints, &j);
    joints_dirty = true;
}

void WorldState::remove_joint(Joint& j) {
    if (!j.state_) return;
    drop_constraint(j);
    j.state_.reset();
    j.physics_ = nullptr;
    std::erase(joints, &j);
}

void WorldState::drop_constraint(Joint& j) {
    JointState& st = *j.state_;
    if (!st.constraint) return;
    if (st.in_world) world.removeConstraint(st.constraint.get());
    for (btRigidBody* b : {st.built_a, st.built_b})
        if (b && !b->isStaticOrKinematicObject()) b->activate(true);
    st.constraint.reset();
    st.in_world = false;
    st.built_a = st.built_b = nullptr;
    st.threshold = -1.0;
}

// Before a body's Bullet object goes: no constraint may name it.
void WorldState::drop_joints_of(Rigidbody& rb) {
    if (!rb.state_) return;
    const btRigidBody* gone = rb.state_->body.get();
    for (Joint* j : joints)
        if (j->state_->built_a == gone || j->state_->built_b == gone) drop_constraint(*j);
    joints_dirty = true;
}

// Builds, adds or takes out each joint's constraint after the bodies' modes
// are applied; a pass over the bodies runs only when something changed.
void WorldState::update_joints(double dt) {
    for (Joint* j : joints) update_joint(*j, dt);
    joints_dirty = false;
}

void WorldState::update_joint(Joint& j, double dt) {
    JointState& st = *j.state_;
    if (j.broken_) return;
    if (st.idle && !joints_dirty && j.connectedBody.id() == st.idle_with) return;
    st.idle = false;
    Rigidbody* a = st.a;
    if (joints_dirty || !a) a = j.body();
    Rigidbody* b = j.connectedBody.get();
    if (a && !a->state_) a = nullptr;
    if (b && !b->state_) b = nullptr;
    if (b == a) b = nullptr;  // a joint to itself holds nothing
    st.a = a;
    st.b = b;
    if (!a || !b) {
        drop_constraint(j);
        return;
    }
    btRigidBody* ba = a->state_->body.get();
    btRigidBody* bb = b->state_->body.get();
    if (st.constraint && (st.built_a != ba || st.built_b != bb)) drop_constraint(j);
    const bool idle = a->state_->kinematic && b->state_->kinematic;
    if (idle) {
        if (st.in_world) {
            world.removeConstraint(st.constraint.get());
            st.in_world = false;
        }
        st.idle = true;
        st.idle_with = j.connectedBody.id();
        return;
    }
    if (!st.constraint) {
        // Frames: the anchor and axes in the own body; in the connected body,
        // where they stood at rest.
        const Pose pa = body_pose(*a, a->state_.get());
        const Vec3 world_anchor = j.entity().transform_point(j.anchor);
        const Vec3 in_a = glm::inverse(pa.rot) * (world_anchor - pa.pos);
        Quat rot_a{1.0, 0.0, 0.0, 0.0};
        switch (j.kind_) {
            case Joint::Kind::Hinge: rot_a = basis_with(j.axis, kUp, 2); break;  // Bullet turns about z
            case Joint::Kind::Character:
                rot_a = basis_with(j.axis, static_cast<const CharacterJoint&>(j).swingAxis, 0);  // twist about x
                break;
            case Joint::Kind::Fixed: break;
        }
        const btTransform frame_a = to_bt(in_a, rot_a);
        const btTransform frame_b = to_bt(j.connected_pos_, glm::normalize(j.connected_rot_ * rot_a));
        switch (j.kind_) {
            case Joint::Kind::Hinge: {
                auto& h = static_cast<const HingeJoint&>(j);
                auto c = std::make_unique<btHingeConstraint>(*ba, *bb, frame_a, frame_b, true);
                // Bullet measures the connected body against this one: the
                // limits turn round so that the angle is this body's.
                if (h.useLimits)
                    c->setLimit(btScalar(-h.maxLimit * kDegrees), btScalar(-h.minLimit * kDegrees), btScalar(0.9),
                                btScalar(kLimitBias));
                st.constraint = std::move(c);
                break;
            }
            case Joint::Kind::Character: {
                auto& cj = static_cast<const CharacterJoint&>(j);
                auto c = std::make_unique<btConeTwistConstraint>(*ba, *bb, frame_a, frame_b);
                // Bullet's first span is the swing about the frame's z, the
                // second the swing about its y (our swing axis).
                c->setLimit(btScalar(std::max(cj.swing2Limit, 0.1) * kDegrees),
                            btScalar(std::max(cj.swing1Limit, 0.1) * kDegrees),
                            btScalar(std::max(cj.twistLimit, 0.1) * kDegrees), btScalar(1.0), btScalar(kLimitBias));
                st.constraint = std::move(c);
                break;
            }
            case Joint::Kind::Fixed: {
                auto c = std::make_unique<btFixedConstraint>(*ba, *bb, frame_a, frame_b);
                st.constraint = std::move(c);
                break;
            }
        }
        // Joints get more solver passes than contacts: a limb hangs at its
        // anchor rather than sagging away from it.
        st.constraint->setOverrideNumSolverIterations(kJointSolverIterations);
        st.built_a = ba;
        st.built_b = bb;
        st.threshold = -1.0;
    }
    // The break force over one step is the impulse that breaks it.
    const double threshold = std::isfinite(j.breakForce) ? std::max(j.breakForce, 0.0) * dt : -1.0;
    if (threshold != st.threshold) {
        st.threshold = threshold;
        st.constraint->setBreakingImpulseThreshold(threshold < 0.0 ? SIMD_INFINITY : btScalar(threshold));
    }
    if (!st.in_world) {
        world.addConstraint(st.constraint.get(), !j.enableCollision);
        st.in_world = true;
        if (!ba->isStaticOrKinematicObject()) ba->activate(true);
        if (!bb->isStaticOrKinematicObject()) bb->activate(true);
        // Contacts the two already have go now.
        if (!j.enableCollision && ba->getBroadphaseHandle() && bb->getBroadphaseHandle()) {
            btOverlappingPairCache* cache = broadphase.getOverlappingPairCache();
            if (btBroadphasePair* pair = cache->findPair(ba->getBroadphaseHandle(), bb->getBroadphaseHandle()))
                cache->cleanOverlappingPair(*pair, &dispatcher);
        }
    }
}

// After a step: Bullet disables a constraint whose impulse went past its
// threshold; such a joint is broken for good.
void WorldState::check_breaks() {
    if (world.getNumConstraints() == 0) return;  // every joint rests
    for (Joint* j : joints) {
        JointState& st = *j->state_;
        if (!st.in_world || st.threshold < 0.0 || st.constraint->isEnabled()) continue;
        drop_constraint(*j);
        j->broken_ = true;
    }
}

}  // namespace physics_detail

using physics_detail::WorldState;

// --- Joint ---------------------------------------------------------------------------------------

Joint::Joint(Kind kind) : kind_(kind) {}

Joint::~Joint() {
    if (physics_) physics_->s_->remove_joint(*this);
}

Rigidbody* Joint::body() const { return entity().get_component<Rigidbody>(); }

bool Joint::acting() const noexcept { return state_ && state_->in_world; }

void Joint::on_live_changed(bool live) {
    WorldState& w = *run().subsystem<PhysicsWorld>().s_;
    if (!live) {
        w.remove_joint(*this);
        return;
    }
    if (!framed_) {
        // The rest pose: where the joint's frame stands in the connected body now.
        if (Rigidbody* other = connectedBody.get(); other && other != body()) {
            const Entity& e = entity();
            const Quat own = glm::normalize(e.rotation());
            const Vec3 at = e.transform_point(anchor);
            const Entity& oe = other->entity();
            const Quat inv = glm::inverse(glm::normalize(oe.rotation()));
            connected_pos_ = inv * (at - oe.position());
            connected_rot_ = glm::normalize(inv * own);
            framed_ = true;
        }
    }
    w.add_joint(*this);
}

void Joint::on_destroyed() {
    if (physics_) physics_->s_->remove_joint(*this);
}

Vec3 Joint::world_anchor() const { return entity().transform_point(anchor); }

Vec3 Joint::connected_world_anchor() const {
    const Rigidbody* other = connectedBody.get();
    if (!other || !framed_) return world_anchor();
    const Entity& oe = other->entity();
    return oe.position() + glm::normalize(oe.rotation()) * connected_pos_;
}

namespace {

void check_joint(const Joint& j, LoadContext& ctx) {
    if (!j.body()) ctx.error(std::string(j.type().name) + " needs a Rigidbody on its own entity");
    // A connectedBody without a Rigidbody is refused where the reference is read.
    if (const Rigidbody* other = j.connectedBody.get(); other && &other->entity() == &j.entity()) {
        push_path(ctx, "connectedBody");
        ctx.error("connectedBody is the joint's own body: a joint connects two bodies");
        pop_path(ctx);
    }
}

}  // namespace

// The dump shows where the joint stands: its anchor as each body carries it.
static void dump_joint(const Component& c, nlohmann::json& out) {
    const auto& j = static_cast<const Joint&>(c);
    const Vec3 a = j.world_anchor(), b = j.connected_world_anchor();
    out["broken"] = j.broken();
    out["worldAnchor"] = {a.x, a.y, a.z};
    out["connectedWorldAnchor"] = {b.x, b.y, b.z};
}

template <typename T>
void Joint::describe_joint(TypeBuilder<T>& t) {
    t.custom({}, [](Component&, const nlohmann::json&, LoadContext&) {}, dump_joint);
    t.field("connectedBody", &Joint::connectedBody);
    t.field("anchor", &Joint::anchor);
    t.field("axis", &Joint::axis);
    t.field("breakForce", &Joint::breakForce).range(0.0, std::numeric_limits<double>::infinity());
    t.field("enableCollision", &Joint::enableCollision);
    t.uses("connectedBody", "the joint holds nothing");
}

void HingeJoint::describe(TypeBuilder<HingeJoint>& t) {
    describe_joint(t);
    t.field("useLimits", &HingeJoint::useLimits);
    t.field("minLimit", &HingeJoint::minLimit).range(-180.0, 180.0);
    t.field("maxLimit", &HingeJoint::maxLimit).range(-180.0, 180.0);
    t.check([](const HingeJoint& j, LoadContext& ctx) {
        check_joint(j, ctx);
        if (j.minLimit > j.maxLimit) ctx.error("minLimit must not be above maxLimit");
    });
}

void CharacterJoint::describe(TypeBuilder<CharacterJoint>& t) {
    describe_joint(t);
    t.field("swingAxis", &CharacterJoint::swingAxis);
    t.field("twistLimit", &CharacterJoint::twistLimit).range(0.0, 180.0);
    t.field("swing1Limit", &CharacterJoint::swing1Limit).range(0.0, 180.0);
    t.field("swing2Limit", &CharacterJoint::swing2Limit).range(0.0, 180.0);
    t.check([](const CharacterJoint& j, LoadContext& ctx) { check_joint(j, ctx); });
}

void FixedJoint::describe(TypeBuilder<FixedJoint>& t) {
    describe_joint(t);
    t.check([](const FixedJoint& j, LoadContext& ctx) { check_joint(j, ctx); });
}

GS_REGISTER_COMPONENT(HingeJoint)
GS_REGISTER_COMPONENT(CharacterJoint)
GS_REGISTER_COMPONENT(FixedJoint)

}  // namespace gs
