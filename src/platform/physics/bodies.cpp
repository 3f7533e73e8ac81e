/*
 * Puts colliders and rigid bodies into the physics world, takes them out again, and carries
 * velocities and forces between game code and Bullet. Components report going live or not, and
 * WorldState answers by listing or unlisting them and raising dirty flags, so that shared
 * structure is rebuilt later in one pass and not on each change. A component's physics_ pointer
 * marks that the world may still refer to it, and its destructor uses it to unregister. A
 * Rigidbody keeps velocities in its own fields while it has no state_, and in the Bullet body once
 * it has.
 */
#include "platform/physics/world_state.h"

#include "platform/core/run.h"
#include "platform/core/entity.h"
#include "platform/core/world.h"
#include "platform/scene/setup_rules.h"

namespace gs {
namespace physics_detail {

// --- Registration ------------------------------------------------------------------------------

void WorldState::add_collider(Collider& c) {
    if (c.listed_) return;
    // An order_ of 0 means not numbered yet. The number is given once and survives switching off
    // and on, while life_ changes each time, so a collider that comes back keeps its order but can
    // be told from its earlier life.
    if (c.order_ == 0) c.order_ = next_order++;
    c.life_ = next_life++;
    c.physics_ = &physics;
    c.listed_ = true;
    insert_by_order(colliders, &c);
    structure_dirty = true;
}

void WorldState::remove_collider(Collider& c) {
    if (!c.listed_) return;
    if (c.state_) drop_state(c);
    auto it = std::find(colliders.begin(), colliders.end(), &c);
    if (it != colliders.end()) colliders.erase(it);
    c.listed_ = false;
    c.owner_ = nullptr;
    // Ignored pairs outlive the removal, so a collider that comes back is still ignored by its
    // partners; only forget_collider deletes them.
    if (c.ignores_ > 0) ignore_bits_dirty = true;
    release_if_unused(c);
}

void WorldState::forget_collider(Collider& c) {
    remove_collider(c);
    if (c.ignores_ > 0) {
        // The predicate also does bookkeeping: for each pair naming c it lowers the partner's
        // count and may release that partner. It leaves c's own count alone, which is why that is
        // zeroed after the loop.
        std::erase_if(ignores, [&](const IgnorePair& p) {
            if (p.a != &c && p.b != &c) return false;
            auto* other = const_cast<Collider*>(p.a == &c ? p.b : p.a);
            --other->ignores_;
            release_if_unused(*other);
            return true;
        });
        c.ignores_ = 0;
        ignore_bits_dirty = true;
    }
    // With the pointer cleared, a destructor running after on_destroyed finds nothing left to
    // undo.
    c.physics_ = nullptr;
}

void WorldState::add_body(Rigidbody& rb) {
    if (rb.state_) return;
    if (rb.order_ == 0) rb.order_ = next_order++;
    auto st = std::make_unique<BodyState>();
    // Mass 0 makes Bullet treat the body as static at first. Bullet keeps a bare pointer to the
    // compound, so both live in the same BodyState.
    btRigidBody::btRigidBodyConstructionInfo info(0.0, nullptr, &st->compound, btVector3(0, 0, 0));
    st->body = std::make_unique<btRigidBody>(info);
    btRigidBody& body = *st->body;
    Entity& e = rb.entity();
    st->pos = e.position();
    st->rot = glm::normalize(e.rotation());
    const btTransform t = to_bt(st->pos, st->rot);
    body.setWorldTransform(t);
    // Bullet derives a kinematic body's velocity from the step between its interpolation and world
    // transforms. Left at the origin, the first step would look like a huge leap.
    body.setInterpolationWorldTransform(t);
    st->written_local_pos = e.local_position();
    st->written_local_rot = e.local_rotation();
    body.setUserPointer(&rb);
    body.setUserIndex(kKindBody);
    body.setSleepingThresholds(btScalar(kSleepSpeed), btScalar(kSleepSpeed));
    // Without this flag Bullet would set the world's gravity on the body when it is added,
    // whatever useGravity says.
    body.setFlags(body.getFlags() | BT_DISABLE_WORLD_GRAVITY);
    rb.state_ = std::move(st);
    rb.physics_ = &physics;
    apply_body_mode(rb);
    // Hands over velocities that were set before the body went live. A kinematic body takes its
    // motion from its entity instead.
    if (!rb.isKinematic) {
        body.setLinearVelocity(to_bt(rb.velocity_));
        body.setAngularVelocity(to_bt(rb.angular_velocity_));
    }
    insert_by_order(bodies, &rb);
    dynamic_lists_dirty = true;
    compounds_dirty = true;
    joints_dirty = true;
    // The new body can take over colliders on its entity and below that were static or belonged to
    // a body further up.
    redo_subtree(rb.entity());
}

void WorldState::remove_body(Rigidbody& rb) {
    if (!rb.state_) return;
    // Teardown runs from the dependants inwards: constraints, then collider states, then the world
    // entry, and last the Bullet body itself. Resetting state_ any earlier would leave Bullet
    // constraints or the world pointing at a freed body.
    drop_joints_of(rb);
    for (Collider* c : colliders) {
        if (c->owner_ != &rb || !c->state_) continue;
        // Set up again, static or under another body, at the next structure pass.
        drop_state(*c);
    }
    if (rb.state_->in_world) world.removeRigidBody(rb.state_->body.get());
    rb.state_.reset();
    rb.physics_ = nullptr;
    // A body that goes live again starts at rest with no pending force, unless a velocity is set
    // in between. Its order_ is kept.
    rb.velocity_ = Vec3(0.0);
    rb.angular_velocity_ = Vec3(0.0);
    rb.force_ = Vec3(0.0);
    auto it = std::find(bodies.begin(), bodies.end(), &rb);
    if (it != bodies.end()) bodies.erase(it);
    dynamic_lists_dirty = true;
    structure_dirty = true;
    ignore_bits_dirty = true;
}

}  // namespace physics_detail

using physics_detail::check_not_negative;
using physics_detail::describe_collider;
using physics_detail::WorldState;

// --- Collider ------------------------------------------------------------------------------------

Collider::Collider() = default;

Collider::~Collider() {
    if (physics_) physics_->s_->forget_collider(*this);
}

Rigidbody* Collider::attached_rigidbody() const {
    // Ownership is worked out lazily, so owner_ may be stale until the structure pass has run.
    if (physics_) physics_->s_->ensure_structure();
    return owner_;
}

void Collider::on_live_changed(bool live) {
    WorldState& w = *run().subsystem<PhysicsWorld>().s_;
    if (live) w.add_collider(*this);
    else w.remove_collider(*this);
}

// Stronger than going not live: this also deletes the ignored pairs that name the collider.
void Collider::on_destroyed() {
    if (physics_) physics_->s_->forget_collider(*this);
}

void BoxCollider::describe(TypeBuilder<BoxCollider>& t) {
    describe_collider(t);
    t.field("size", &BoxCollider::size);
    t.custom({}, [](Component& c, const nlohmann::json& j, LoadContext& ctx) {
        check_not_negative(ctx, j, "size", static_cast<BoxCollider&>(c).size);
    });
}

// Fields a box does not use keep their defaults, so two box shapes compare equal exactly when
// their sizes do. The sphere and capsule versions work the same way.
LocalShape BoxCollider::shape() const {
    LocalShape s;
    s.kind = LocalShape::Kind::Box;
    s.size = size;
    return s;
}

void SphereCollider::describe(TypeBuilder<SphereCollider>& t) {
    describe_collider(t);
    t.field("radius", &SphereCollider::radius);
    t.custom({}, [](Component& c, const nlohmann::json& j, LoadContext& ctx) {
        check_not_negative(ctx, j, "radius", static_cast<SphereCollider&>(c).radius);
    });
}

LocalShape SphereCollider::shape() const {
    LocalShape s;
    s.kind = LocalShape::Kind::Sphere;
    s.radius = radius;
    return s;
}

void CapsuleCollider::describe(TypeBuilder<CapsuleCollider>& t) {
    describe_collider(t);
    t.field("radius", &CapsuleCollider::radius);
    t.field("height", &CapsuleCollider::height);
    t.field("direction", &CapsuleCollider::direction);
    t.custom({}, [](Component& c, const nlohmann::json& j, LoadContext& ctx) {
        auto& cap = static_cast<CapsuleCollider&>(c);
        check_not_negative(ctx, j, "radius", cap.radius);
        check_not_negative(ctx, j, "height", cap.height);
        // The key is tested first because the message reads j["direction"], which must exist in a
        // const json object.
        if (j.contains("direction") && (cap.direction < 0 || cap.direction > 2)) {
            push_path(ctx, "direction");
            ctx.error("direction must be 0 (x), 1 (y) or 2 (z) (found " + j["direction"].dump() + ")");
            pop_path(ctx);
        }
    });
}

LocalShape CapsuleCollider::shape() const {
    LocalShape s;
    s.kind = LocalShape::Kind::Capsule;
    s.radius = radius;
    s.height = height;
    s.direction = direction;
    return s;
}

// --- Rigidbody -----------------------------------------------------------------------------------

Rigidbody::Rigidbody() = default;

Rigidbody::~Rigidbody() {
    if (physics_) physics_->s_->remove_body(*this);
}

void Rigidbody::describe(TypeBuilder<Rigidbody>& t) {
    t.field("mass", &Rigidbody::mass);
    t.field("drag", &Rigidbody::drag);
    t.field("angularDrag", &Rigidbody::angularDrag);
    t.field("useGravity", &Rigidbody::useGravity);
    t.field("isKinematic", &Rigidbody::isKinematic);
    t.field("freezeRotation", &Rigidbody::freezeRotation);
    t.custom({}, [](Component& c, const nlohmann::json& j, LoadContext& ctx) {
        auto& rb = static_cast<Rigidbody&>(c);
        check_not_negative(ctx, j, "mass", rb.mass);
        check_not_negative(ctx, j, "drag", rb.drag);
        check_not_negative(ctx, j, "angularDrag", rb.angularDrag);
    });
}

void Rigidbody::on_live_changed(bool live) {
    WorldState& w = *run().subsystem<PhysicsWorld>().s_;
    if (live) w.add_body(*this);
    else w.remove_body(*this);
}

Vec3 Rigidbody::velocity() const noexcept {
    if (!state_) return velocity_;
    WorldState::settle_velocity(*state_);
    return physics_detail::from_bt(state_->body->getLinearVelocity());
}

Vec3 Rigidbody::angular_velocity() const noexcept {
    if (!state_) return angular_velocity_;
    WorldState::settle_velocity(*state_);
    return physics_detail::from_bt(state_->body->getAngularVelocity());
}

// isKinematic is a plain field that may have changed since the last step, so the mode is applied
// before Bullet gets the velocity. The wake is needed because Bullet does not move a sleeping
// body. Without state_ the value waits in velocity_ for add_body.
void Rigidbody::set_velocity(const Vec3& v) {
    if (isKinematic) return;
    if (!state_) {
        velocity_ = v;
        return;
    }
    physics_->s_->apply_body_mode(*this);
    state_->body->setLinearVelocity(physics_detail::to_bt(v));
    WorldState::wake(*this);
}

void Rigidbody::set_angular_velocity(const Vec3& w) {
    if (isKinematic) return;
    if (!state_) {
        angular_velocity_ = w;
        return;
    }
    physics_->s_->apply_body_mode(*this);
    state_->body->setAngularVelocity(physics_detail::to_bt(w));
    WorldState::wake(*this);
}

void Rigidbody::AddForce(const Vec3& force, ForceMode mode) {
    if (isKinematic) return;
    // The floor keeps the division below finite for a mass of 0. With mass 2 and a vector of
    // length 10, Impulse changes the velocity by 5 at once, while Acceleration adds 20 to force_
    // for the next step.
    const double m = std::max(mass, physics_detail::kMinMass);
    switch (mode) {
        case ForceMode::Force: force_ += force; break;
        case ForceMode::Acceleration: force_ += force * m; break;
        case ForceMode::Impulse: set_velocity(velocity() + force / m); break;
        case ForceMode::VelocityChange: set_velocity(velocity() + force); break;
    }
}

void Rigidbody::AddExplosionForce(double force, const Vec3& position, double radius, double upwardsModifier) {
    // Distance is measured from the lowered centre, so upwardsModifier shortens the reach as well
    // as lifting the push: a body 3 to the side with modifier 4 is 5 away and gets nothing at
    // radius 4.
    const Vec3 centre = position - kUp * upwardsModifier;
    const Vec3 away = entity().position() - centre;
    const double distance = glm::length(away);
    double scale = 1.0;
    if (radius > 0.0) {
        if (distance > radius) return;
        // With force 10 and radius 4, a body at distance 3 gets a scale of 0.25 and an impulse of
        // 2.5; at exactly the radius the push is 0.
        scale = 1.0 - distance / radius;
    }
    AddForce(safe_normalize(away) * (force * scale), ForceMode::Impulse);
}

namespace {
// The set-up checker sits below this layer and knows the kind only through this test.
[[maybe_unused]] const bool kColliderKind = (register_setup_kind(SetupKind::Collider, &is_component_of<Collider>), true);
}  // namespace

GS_REGISTER_COMPONENT(BoxCollider)
GS_REGISTER_COMPONENT(SphereCollider)
GS_REGISTER_COMPONENT(CapsuleCollider)
GS_REGISTER_COMPONENT(Rigidbody)

}  // namespace gs
