#include "platform/physics/world_state.h"

#include "platform/core/run.h"
#include "platform/core/entity.h"
#include "platform/core/world.h"

#include <cmath>

namespace gs {
namespace physics_detail {

bool Dispatcher::needsCollision(const btCollisionObject* a, const btCollisionObject* b) {
    const int fa = a->getUserIndex2(), fb = b->getUserIndex2();
    if (!(fa & kPhysical) || !(fb & kPhysical)) return false;
    if (!((fa | fb) & kDynamic)) return false;
    if ((fa & kHasIgnores) && (fb & kHasIgnores) && w_.objects_ignored(a, b)) return false;
    return btCollisionDispatcher::needsCollision(a, b);
}

WorldState::~WorldState() {
    // Constraints go before the bodies they name.
    for (Joint* j : joints) {
        drop_constraint(*j);
        j->state_.reset();
        j->physics_ = nullptr;
    }
    joints.clear();
    // Whatever is still registered lets go of this world.
    for (Collider* c : colliders) {
        if (c->state_) drop_state(*c);
        c->listed_ = false;
        c->physics_ = nullptr;
    }
    colliders.clear();
    for (const IgnorePair& p : ignores) {
        const_cast<Collider*>(p.a)->ignores_ = 0;
        const_cast<Collider*>(p.a)->physics_ = nullptr;
        const_cast<Collider*>(p.b)->ignores_ = 0;
        const_cast<Collider*>(p.b)->physics_ = nullptr;
    }
    ignores.clear();
    for (Rigidbody* rb : bodies) {
        if (rb->state_->in_world) world.removeRigidBody(rb->state_->body.get());
        rb->state_.reset();
        rb->physics_ = nullptr;
    }
    bodies.clear();
}

// --- Structure ---------------------------------------------------------------------------------

Rigidbody* WorldState::find_owner(const Collider& c) const {
    if (c.walker_) return nullptr;
    for (const Entity* e = &c.entity(); e; e = e->parent())
        for (const auto& comp : e->components())
            if (auto* rb = dynamic_cast<Rigidbody*>(comp.get()); rb && rb->state_) return rb;
    return nullptr;
}

// Sets up colliders that are new, or flagged because their place in the
// hierarchy, their trigger flag or the bodies above them changed.
bool WorldState::ensure_structure() {
    if (!structure_dirty) return false;
    structure_dirty = false;
    for (Collider* c : colliders) {
        if (c->state_ && !c->state_->redo) continue;
        if (c->state_) drop_state(*c);
        create_state(*c, find_owner(*c));
    }
    const bool rebuilt = rebuild_compounds();
    ignore_bits_dirty = true;
    return rebuilt;
}

// A body became live: the colliders at or below its entity may now be its own.
void WorldState::redo_subtree(Entity& root) {
    // Only flags change below: one list serves every call.
    thread_local std::vector<Entity*> stack;
    stack.assign(1, &root);
    while (!stack.empty()) {
        Entity* e = stack.back();
        stack.pop_back();
        for (const auto& comp : e->components())
            if (auto* c = dynamic_cast<Collider*>(comp.get()); c && c->state_) c->state_->redo = true;
        for (Entity* ch : e->children()) stack.push_back(ch);
    }
    structure_dirty = true;
}

void WorldState::create_state(Collider& c, Rigidbody* owner) {
    auto st = std::make_unique<ColliderState>();
    c.owner_ = owner;
    dynamic_lists_dirty = true;
    object_list_dirty = true;
    st->trigger = !c.walker_ && c.isTrigger;
    const ChainPose cp = chain_pose(c.entity(), c.center, owner ? &owner->entity() : nullptr);
    st->chain = cp.chain;
    st->dims = dims_of(c.shape(), cp.scale);
    st->shape = make_bullet_shape(st->dims);
    st->rel_pos = cp.rel_pos;
    st->rel_rot = cp.rel_rot;
    if (c.walker_) st->group = kGroupWalker;
    else if (st->trigger) st->group = owner ? kGroupBodyTrigger : kGroupStaticTrigger;
    else st->group = owner ? kGroupInBody : kGroupSolid;

    btCollisionObject& obj = st->object;
    obj.setCollisionShape(st->shape.get());
    obj.setUserPointer(&c);
    obj.setUserIndex(kKindCollider);
    const bool physical = st->group == kGroupSolid || st->group == kGroupWalker;
    obj.setUserIndex2(physical ? kPhysical : 0);
    if (!physical) obj.setCollisionFlags(obj.getCollisionFlags() | btCollisionObject::CF_NO_CONTACT_RESPONSE);
    // Bullet leaves these objects alone: the step moves them when they move.
    obj.forceActivationState(DISABLE_SIMULATION);
    const Quat rot = c.walker_ ? kIdentity : cp.rot;
    st->world = world_shape(st->dims, cp.pos, rot);
    obj.setWorldTransform(to_bt(cp.pos, rot));
    c.state_ = std::move(st);
    if (c.state_->has_object()) {
        world.addCollisionObject(&c.state_->object, c.state_->group, mask_of(c.state_->group));
        if (wakes_bodies(*c.state_)) {
            const btBroadphaseProxy* h = c.state_->object.getBroadphaseHandle();
            wake_near(h->m_aabbMin, h->m_aabbMax);
        }
    } else {
        mark_compound(*owner->state_);
        owner->state_->solids.push_back(&c);  // in creation order at the next rebuild
    }
}

void WorldState::drop_state(Collider& c) {
    ColliderState& st = *c.state_;
    if (!st.has_object()) {
        if (c.owner_ && c.owner_->state_) {
            BodyState& b = *c.owner_->state_;
            b.compound.removeChildShape(st.shape.get());
            mark_compound(b);
            std::erase(b.solids, &c);
        }
    } else {
        const btBroadphaseProxy* h = st.object.getBroadphaseHandle();
        const btVector3 lo = h->m_aabbMin, hi = h->m_aabbMax;
        world.removeCollisionObject(&st.object);
        if (wakes_bodies(st)) wake_near(lo, hi);
    }
    c.state_.reset();
    c.owner_ = nullptr;
    dynamic_lists_dirty = true;
    object_list_dirty = true;
}

bool WorldState::rebuild_compounds() {
    if (!compounds_dirty) {
        retired.clear();
        return false;
    }
    compounds_dirty = false;
    bool any = false;
    for (Rigidbody* rb : bodies)
        if (rb->state_->compound_dirty) {
            rb->state_->solids.clear();
            any = true;
        }
    if (!any) {
        retired.clear();
        return false;
    }
    for (Collider* c : colliders)
        if (c->state_ && !c->state_->has_object() && c->owner_->state_->compound_dirty)
            c->owner_->state_->solids.push_back(c);
    for (Rigidbody* rb : bodies) {
        BodyState& st = *rb->state_;
        if (!st.compound_dirty) continue;
        st.compound_dirty = false;
        while (st.compound.getNumChildShapes() > 0) st.compound.removeChildShapeByIndex(st.compound.getNumChildShapes() - 1);
        for (Collider* c : st.solids)
            st.compound.addChildShape(to_bt(c->state_->rel_pos, c->state_->rel_rot), c->state_->shape.get());
        st.props_dirty = true;
        wake(*rb);
        world.updateSingleAabb(st.body.get());
        if (st.body->getBroadphaseHandle())
            broadphase.getOverlappingPairCache()->cleanProxyFromPairs(st.body->getBroadphaseHandle(), &dispatcher);
    }
    retired.clear();
    return true;
}

// Kinematic or dynamic. Bullet integrates only bodies that were not static
// when they were added, so a change of mode takes the body out and back in.
void WorldState::apply_body_mode(Rigidbody& rb) {
    if (mode_current(rb)) return;
    BodyState& st = *rb.state_;
    btRigidBody& body = *st.body;
    if (st.in_world) world.removeRigidBody(&body);
    dynamic_lists_dirty = true;
    // A body that turns dynamic keeps the velocity it had as a kinematic one.
    if (rb.isKinematic) st.velocity_pending = false;
    else settle_velocity(st);
    st.kinematic = rb.isKinematic;
    st.synced_at = 0;
    st.save_next = true;
    if (st.kinematic) {
        body.setCollisionFlags(body.getCollisionFlags() | btCollisionObject::CF_KINEMATIC_OBJECT);
        body.setMassProps(0.0, btVector3(0, 0, 0));
        body.setLinearVelocity(btVector3(0, 0, 0));
        body.setAngularVelocity(btVector3(0, 0, 0));
        body.setUserIndex2(kPhysical);
        // A kinematic body's velocity comes from its moves: start from rest.
        body.setInterpolationWorldTransform(body.getWorldTransform());
        // It moves whenever its entity does: it never sleeps.
        body.forceActivationState(DISABLE_DEACTIVATION);
    } else {
        body.setCollisionFlags(body.getCollisionFlags() & ~btCollisionObject::CF_KINEMATIC_OBJECT);
        body.setMassProps(btScalar(std::max(rb.mass, kMinMass)), btVector3(0, 0, 0));
        body.setUserIndex2(kPhysical | kDynamic);
        body.forceActivationState(ACTIVE_TAG);
        body.setDeactivationTime(0);
        // It starts where its entity stands now: a kinematic body moved since
        // the last step has not been placed yet.
        Entity& e = rb.entity();
        st.pos = e.position();
        st.rot = glm::normalize(e.rotation());
        const btTransform t = to_bt(st.pos, st.rot);
        body.setWorldTransform(t);
        body.setInterpolationWorldTransform(t);
        st.written_local_pos = e.local_position();
        st.written_local_rot = e.local_rotation();
    }
    body.updateInertiaTensor();
    world.addRigidBody(&body, kGroupBody, mask_of(kGroupBody));
    st.in_world = true;
    joints_dirty = true;
    st.props_dirty = true;
    ignore_bits_dirty = true;
}

void WorldState::apply_body_props(Rigidbody& rb, double dt) {
    BodyState& st = *rb.state_;
    btRigidBody& body = *st.body;
    const double mass = std::max(rb.mass, kMinMass);
    if (!mass_props_applied(rb)) {
        st.props_dirty = false;
        st.applied_mass = mass;
        st.applied_gravity = rb.useGravity;
        st.applied_freeze = rb.freezeRotation;
        if (st.kinematic) {
            body.setMassProps(0.0, btVector3(0, 0, 0));
        } else {
            btVector3 inertia(0, 0, 0);
            if (st.compound.getNumChildShapes() > 0) st.compound.calculateLocalInertia(btScalar(mass), inertia);
            body.setMassProps(btScalar(mass), inertia);
        }
        body.updateInertiaTensor();
        body.setGravity(rb.useGravity && !st.kinematic ? to_bt(gravity) : btVector3(0, 0, 0));
        body.setAngularFactor(rb.freezeRotation ? 0.0 : 1.0);
        wake(rb);
    }
    // Drag as velocity *= 1 - drag * dt per step, in Bullet's (1 - d)^dt form.
    if (!damping_applied(rb, dt)) {
        st.damping_key[0] = rb.drag;
        st.damping_key[1] = rb.angularDrag;
        st.damping_key[2] = dt;
        auto damping = [dt](double drag) {
            const double keep = std::clamp(1.0 - std::max(drag, 0.0) * dt, 0.0, 1.0);
            return keep <= 0.0 ? 1.0 : 1.0 - std::pow(keep, 1.0 / dt);
        };
        body.setDamping(btScalar(damping(rb.drag)), btScalar(damping(rb.angularDrag)));
    }
}

void WorldState::refresh_ignore_bits() {
    if (!ignore_bits_dirty) return;
    ignore_bits_dirty = false;
    for (Collider* c : colliders)
        if (c->state_ && c->state_->has_object())
            c->state_->object.setUserIndex2(c->state_->object.getUserIndex2() & ~kHasIgnores);
    for (Rigidbody* rb : bodies) rb->state_->body->setUserIndex2(rb->state_->body->getUserIndex2() & ~kHasIgnores);
    for (const IgnorePair& p : ignores)
        for (const Collider* c : {p.a, p.b})
            if (const btCollisionObject* o = physical_object(*c))
                const_cast<btCollisionObject*>(o)->setUserIndex2(o->getUserIndex2() | kHasIgnores);
}

namespace {
struct WakeCallback : btBroadphaseAabbCallback {
    bool process(const btBroadphaseProxy* proxy) override {
        auto* obj = static_cast<btCollisionObject*>(proxy->m_clientObject);
        if (obj->getUserIndex() == kKindBody && (obj->getUserIndex2() & kDynamic) && !obj->isActive()) obj->activate(true);
        return true;
    }
};
}  // namespace

// A static collider or walker moved, appeared or went: sleeping bodies
// around it may have lost their support or been pushed into.
void WorldState::wake_near(const btVector3& min, const btVector3& max) {
    WakeCallback cb;
    const btVector3 grow(btScalar(0.05), btScalar(0.05), btScalar(0.05));
    broadphase.aabbTest(min - grow, max + grow, cb);
}

// --- Poses -------------------------------------------------------------------------------------

void WorldState::place(Collider& c, const Vec3& pos, const Quat& rot) {
    ColliderState& st = *c.state_;
    if (pos == st.world.pos && rot == st.world.rot) return;
    set_world_shape(st.world, st.dims, pos, rot);
    if (!st.has_object()) return;
    btBroadphaseProxy* h = st.object.getBroadphaseHandle();
    const btVector3 old_min = h->m_aabbMin, old_max = h->m_aabbMax;
    st.object.setWorldTransform(to_bt(pos, rot));
    world.updateSingleAabb(&st.object);
    if (wakes_bodies(st)) {
        btVector3 lo = old_min, hi = old_max;
        lo.setMin(h->m_aabbMin);
        hi.setMax(h->m_aabbMax);
        wake_near(lo, hi);
    }
}

// Reads a collider's pose and size from its entity; false when its place in
// the hierarchy or its trigger flag changed (the structure must be redone).
bool WorldState::sync_collider(Collider& c, const EntityPose* body_pose) {
    ColliderState& st = *c.state_;
    const LocalShape local_shape = c.shape();
    const bool dynamic = dynamic_owner(c);
    const bool fields_same = fields_unchanged(c, local_shape, dynamic);
    const Entity& e = c.entity();
    if (fields_same && e.chain_pose_stamp() <= st.synced_at) return true;
    const Entity* body_entity = c.owner_ ? &c.owner_->entity() : nullptr;
    // The body's pose serves a collider on the body's own entity while the body is kinematic.
    if (body_pose && (&e != body_entity || dynamic)) body_pose = nullptr;
    // Only an ancestor moved since a full read that changed nothing but the
    // pose: the same entities above, the same local scale of the one above,
    // the same bits at the collider's entity and the same fields make the
    // full read below find the same chain, size and frame in the body again,
    // and its world pose is the body's (see chain_pose).
    if (fields_same && st.pose_only && body_pose) {
        const Entity* up = e.parent();
        if (up == st.parent && (!up || (!up->parent() && same_bits(up->local_scale(), st.parent_scale))) &&
            own_step_holds(st.own, e, c.center, true) && st.own.pos_is_local && st.own.rot_is_local) {
            note_synced(c, local_shape, dynamic);
            place(c, body_pose->pos, c.walker_ ? kIdentity : body_pose->rot);
            return true;
        }
    }
    st.pose_only = false;
    // The kept first step pays only where the body's pose can stand in for the walk.
    const ChainPose cp = body_pose ? chain_pose(e, c.center, body_entity, st.own, body_pose)
                                   : chain_pose(e, c.center, body_entity);
    if ((!c.walker_ && c.isTrigger != st.trigger) || cp.chain != st.chain) {
        st.redo = true;
        return false;
    }
    const Dims dims = dims_of(local_shape, cp.scale);
    bool reshaped = false;
    if (dims != st.dims) {
        retired.push_back(std::move(st.shape));
        st.shape = make_bullet_shape(dims);
        st.dims = dims;
        if (st.has_object()) {
            st.object.setCollisionShape(st.shape.get());
            broadphase.getOverlappingPairCache()->cleanProxyFromPairs(st.object.getBroadphaseHandle(), &dispatcher);
        } else {
            mark_compound(*c.owner_->state_);
        }
        reshaped = true;
    }
    bool moved_in_body = false;
    if (c.owner_ && (cp.rel_pos != st.rel_pos || cp.rel_rot != st.rel_rot)) {
        st.rel_pos = cp.rel_pos;
        st.rel_rot = cp.rel_rot;
        if (!st.has_object()) mark_compound(*c.owner_->state_);
        moved_in_body = true;
    }
    note_synced(c, local_shape, dynamic);
    // The step at the collider's entity just kept is the one this read used.
    if (body_pose && !reshaped && !moved_in_body) {
        const Entity* up = e.parent();
        if (!up || !up->parent()) {
            st.pose_only = true;
            st.parent = up;
            if (up) st.parent_scale = up->local_scale();
        }
    }
    if (dynamic) {
        // Placed after the step, from the body; only the size changes now.
        if (reshaped) {
            st.world = world_shape(st.dims, st.world.pos, st.world.rot);
            if (st.has_object()) world.updateSingleAabb(&st.object);
        }
        return true;
    }
    const Quat rot = c.walker_ ? kIdentity : cp.rot;
    if (reshaped) st.world.pos = Vec3(std::numeric_limits<double>::quiet_NaN());  // forces the update
    place(c, cp.pos, rot);
    return true;
}

void WorldState::note_synced(Collider& c, const LocalShape& shape, bool dynamic) {
    ColliderState& st = *c.state_;
    st.synced_at = Entity::pose_clock();
    st.synced_shape = shape;
    st.center = c.center;
    st.synced_dynamic = dynamic;
}

// A kinematic body takes its entity's pose when an entity on its chain moved.
// True when it read the pose (then in `read`).
bool WorldState::sync_kinematic(Rigidbody& rb, EntityPose& read) {
    BodyState& st = *rb.state_;
    Entity& e = rb.entity();
    if (st.synced_at != 0 && e.chain_pose_stamp() <= st.synced_at) return false;
    st.synced_at = Entity::pose_clock();
    read = world_pose(e);
    if (read.pos != st.pos || read.rot != st.rot) {
        st.pos = read.pos;
        st.rot = read.rot;
        st.body->setWorldTransform(to_bt(read.pos, read.rot));
        st.moved = true;
    }
    return true;
}

// Bullet saves the state of every kinematic body at each step (the velocity
// that contacts see, from its last move); a body that has stood still since
// its last save would get the same values again, so only bodies that moved
// since, or in the step before, are saved. The sync before the step does it
// (WorldState::sync), while the body is at hand.
void DynamicsWorld::saveKinematicState(btScalar) {}

void WorldState::save_kinematic_state(BodyState& st, btScalar timeStep) {
    if (!st.in_world || st.body->getActivationState() == ISLAND_SLEEPING) return;
    if (!st.moved && !st.save_next && timeStep == st.saved_dt) return;
    // What Bullet's save does, but the velocity waits until it is read.
    btRigidBody& body = *st.body;
    st.pending_from = body.getInterpolationWorldTransform();
    st.pending_to = body.getWorldTransform();
    st.pending_dt = timeStep;
    st.velocity_pending = true;
    body.setInterpolationWorldTransform(body.getWorldTransform());
    st.save_next = st.moved;
    st.moved = false;
    st.saved_dt = timeStep;
}

// Bullet's own save, run now between the two poses it would have seen then,
// so that the velocity is the one it would have given.
void WorldState::settle_velocity(BodyState& st) {
    if (!st.velocity_pending) return;
    st.velocity_pending = false;
    btRigidBody& body = *st.body;
    const btTransform now = body.getWorldTransform();
    const btTransform interpolation = body.getInterpolationWorldTransform();
    body.setWorldTransform(st.pending_to);
    body.setInterpolationWorldTransform(st.pending_from);
    body.saveKinematicState(st.pending_dt);
    body.setWorldTransform(now);
    body.setInterpolationWorldTransform(interpolation);
}

// The solver reads the velocity of every body named by a contact manifold or a
// constraint.
void WorldState::settle_solver_velocities() {
    auto settle = [](const btCollisionObject* o) {
        if (Rigidbody* rb = body_of(o); rb && rb->state_) settle_velocity(*rb->state_);
    };
    for (int i = 0, n = dispatcher.getNumManifolds(); i < n; ++i) {
        const btPersistentManifold* m = dispatcher.getManifoldByIndexInternal(i);
        settle(m->getBody0());
        settle(m->getBody1());
    }
    for (int i = 0, n = world.getNumConstraints(); i < n; ++i) {
        const btTypedConstraint* c = world.getConstraint(i);
        settle(&c->getRigidBodyA());
        settle(&c->getRigidBodyB());
    }
}

void DynamicsWorld::solveConstraints(btContactSolverInfo& info) {
    w_.settle_solver_velocities();
    btDiscreteDynamicsWorld::solveConstraints(info);
}

// Entities to Bullet before a step or a query. One pass over the bodies: mode,
// pose, the kinematic save of the step to come, the colliders in the body's
// compound (they touch nothing in Bullet, so their order is free) and the
// body's properties. Then the joints and, in creation order, the colliders
// with objects of their own.
void WorldState::sync(bool stepping, double dt) {
    ensure_structure();
    const double body_dt = stepping ? dt : last_dt;
    // Bullet's step saves kinematic bodies only when it steps at all.
    const btScalar step = btScalar(dt);
    const bool saving = stepping && !btFuzzyZero(step);
    bool restructure = false;
    for (Rigidbody* rb : bodies) {
        BodyState& st = *rb->state_;
        if (!mode_current(*rb)) apply_body_mode(*rb);
        Entity& e = rb->entity();
        EntityPose read;
        bool pose_read = false;
        if (st.kinematic) {
            pose_read = sync_kinematic(*rb, read);
            if (saving) save_kinematic_state(st, step);
        } else if (e.local_position() != st.written_local_pos || e.local_rotation() != st.written_local_rot) {
            // Moved by the game since the last step: the body goes there.
            st.pos = e.position();
            st.rot = glm::normalize(e.rotation());
            const btTransform t = to_bt(st.pos, st.rot);
            st.body->setWorldTransform(t);
            st.body->setInterpolationWorldTransform(t);
            st.written_local_pos = e.local_position();
            st.written_local_rot = e.local_rotation();
            wake(*rb);
            world.updateSingleAabb(st.body.get());
        }
        // Nothing moves an entity between a kinematic body's read and its colliders'.
        for (Collider* c : st.solids)
            if (!sync_collider(*c, pose_read ? &read : nullptr)) restructure = true;
        if (!mass_props_applied(*rb) || !damping_applied(*rb, body_dt)) apply_body_props(*rb, body_dt);
        if (stepping && !st.kinematic && rb->force_ != Vec3(0.0)) {
            st.body->applyCentralForce(to_bt(rb->force_));
            wake(*rb);
        }
        if (stepping) rb->force_ = Vec3(0.0);
        if (!st.kinematic && rb->freezeRotation) st.body->setAngularVelocity(btVector3(0, 0, 0));
    }
    update_joints(body_dt);
    list_object_colliders();
    for (Collider* c : object_colliders)
        if (!sync_collider(*c)) restructure = true;
    bool rebuilt = false;
    if (restructure) {
        structure_dirty = true;
        rebuilt = ensure_structure();
        for (Collider* c : colliders) sync_collider(*c);
    }
    rebuilt = rebuild_compounds() || rebuilt;
    // A rebuilt compound gives its body new mass properties.
    if (rebuilt)
        for (Rigidbody* rb : bodies)
            if (rb->state_->props_dirty) apply_body_props(*rb, body_dt);
    refresh_ignore_bits();
}

void WorldState::list_object_colliders() {
    if (!object_list_dirty) return;
    object_list_dirty = false;
    object_colliders.clear();
    for (Collider* c : colliders)
        if (c->state_ && c->state_->has_object()) object_colliders.push_back(c);
}

void WorldState::list_dynamic() {
    if (!dynamic_lists_dirty) return;
    dynamic_lists_dirty = false;
    dynamic_bodies.clear();
    dynamic_colliders.clear();
    for (Rigidbody* rb : bodies)
        if (!rb->state_->kinematic) dynamic_bodies.push_back(rb);
    for (Collider* c : colliders)
        if (dynamic_owner(*c)) dynamic_colliders.push_back(c);
}

void WorldState::write_back() {
    list_dynamic();
    for (Rigidbody* rb : dynamic_bodies) {
        BodyState& st = *rb->state_;
        if (!st.body->isActive()) continue;  // a sleeping body has not moved
        const btTransform& t = st.body->getWorldTransform();
        st.pos = from_bt(t.getOrigin());
        Entity& e = rb->entity();
        e.set_position(st.pos);
        if (!rb->freezeRotation) {
            st.rot = glm::normalize(from_bt(t.getRotation()));
            e.set_rotation(st.rot);
        } else {
            st.rot = glm::normalize(e.rotation());
        }
        st.written_local_pos = e.local_position();
        st.written_local_rot = e.local_rotation();
        // Bullet's box of the body is from before the move: the trigger pass needs the new one.
        world.updateSingleAabb(st.body.get());
    }
    for (Collider* c : dynamic_colliders) {
        const BodyState& b = *c->owner_->state_;
        const ColliderState& st = *c->state_;
        place(*c, b.pos + b.rot * st.rel_pos, glm::normalize(b.rot * st.rel_rot));
    }
}

// --- Ignoring ----------------------------------------------------------------------------------

bool WorldState::ignored(const Collider& a, const Collider& b) const noexcept {
    if (a.ignores_ == 0 || b.ignores_ == 0) return false;
    const IgnorePair key{std::min(&a, &b, std::less<const Collider*>()), std::max(&a, &b, std::less<const Collider*>())};
    return std::binary_search(ignores.begin(), ignores.end(), key, [](const IgnorePair& x, const IgnorePair& y) {
        std::less<const Collider*> lt;
        return lt(x.a, y.a) || (x.a == y.a && lt(x.b, y.b));
    });
}

const btCollisionObject* WorldState::physical_object(const Collider& c) const {
    if (!c.state_ || c.state_->trigger) return nullptr;
    if (c.owner_) return c.owner_->state_ ? c.owner_->state_->body.get() : nullptr;
    return &c.state_->object;
}

namespace {
using ObjectPair = std::pair<const btCollisionObject*, const btCollisionObject*>;
// Two objects as one key whatever their order: the lower address first.
ObjectPair object_pair(const btCollisionObject* a, const btCollisionObject* b) {
    const std::less<const btCollisionObject*> lt;
    return {std::min(a, b, lt), std::max(a, b, lt)};
}
bool pair_less(const ObjectPair& x, const ObjectPair& y) {
    const std::less<const btCollisionObject*> lt;
    return lt(x.first, y.first) || (x.first == y.first && lt(x.second, y.second));
}
}  // namespace

void WorldState::list_stepping_ignores() {
    stepping_ignores.clear();
    for (const IgnorePair& p : ignores) {
        const btCollisionObject* pa = physical_object(*p.a);
        const btCollisionObject* pb = physical_object(*p.b);
        if (pa && pb) stepping_ignores.push_back(object_pair(pa, pb));
    }
    std::sort(stepping_ignores.begin(), stepping_ignores.end(), pair_less);
}

bool WorldState::objects_ignored(const btCollisionObject* a, const btCollisionObject* b) const {
    if (in_bullet_step) return std::binary_search(stepping_ignores.begin(), stepping_ignores.end(), object_pair(a, b), pair_less);
    for (const IgnorePair& p : ignores) {
        const btCollisionObject* pa = physical_object(*p.a);
        const btCollisionObject* pb = physical_object(*p.b);
        if ((pa == a && pb == b) || (pa == b && pb == a)) return true;
    }
    return false;
}

void WorldState::set_ignored(Collider& a, Collider& b, bool ignore) {
    if (&a == &b) return;
    const IgnorePair key{std::min(&a, &b, std::less<Collider*>()), std::max(&a, &b, std::less<Collider*>())};
    auto less = [](const IgnorePair& x, const IgnorePair& y) {
        std::less<const Collider*> lt;
        return lt(x.a, y.a) || (x.a == y.a && lt(x.b, y.b));
    };
    auto it = std::lower_bound(ignores.begin(), ignores.end(), key, less);
    const bool found = it != ignores.end() && it->a == key.a && it->b == key.b;
    if (ignore == found) return;
    if (ignore) {
        ignores.insert(it, key);
        ++a.ignores_;
        ++b.ignores_;
        a.physics_ = &physics;
        b.physics_ = &physics;
        // Contacts the two already have are dropped now.
        ensure_structure();
        const btCollisionObject* pa = physical_object(a);
        const btCollisionObject* pb = physical_object(b);
        if (pa && pb && pa != pb && pa->getBroadphaseHandle() && pb->getBroadphaseHandle()) {
            btOverlappingPairCache* cache = broadphase.getOverlappingPairCache();
            if (btBroadphasePair* pair = cache->findPair(const_cast<btBroadphaseProxy*>(pa->getBroadphaseHandle()),
                                                         const_cast<btBroadphaseProxy*>(pb->getBroadphaseHandle())))
                cache->cleanOverlappingPair(*pair, &dispatcher);
        }
    } else {
        ignores.erase(it);
        --a.ignores_;
        --b.ignores_;
        release_if_unused(a);
        release_if_unused(b);
    }
    // Either way the two may start moving: support lost, or contact again.
    for (Collider* c : {&a, &b})
        if (c->owner_) wake(*c->owner_);
    ignore_bits_dirty = true;
}

}  // namespace physics_detail

using physics_detail::WorldState;

// --- PhysicsWorld --------------------------------------------------------------------------------

PhysicsWorld::PhysicsWorld(Run& run) : run_(run), s_(std::make_unique<WorldState>(*this, run)) {}

PhysicsWorld::~PhysicsWorld() = default;

void PhysicsWorld::step(double dt) {
    reports_.clear();
    if (!(dt > 0.0)) return;
    s_->last_dt = dt;
    s_->sync(true, dt);
    s_->list_stepping_ignores();
    s_->in_bullet_step = true;
    struct Stepped {
        WorldState& s;
        ~Stepped() { s.in_bullet_step = false; }
    } stepped{*s_};
    s_->world.stepSimulation(btScalar(dt), 0);
    s_->check_breaks();
    s_->write_back();
    s_->find_overlaps();
    s_->report(reports_);
}

void PhysicsWorld::ignore_collision(Collider& a, Collider& b, bool ignore) { s_->set_ignored(a, b, ignore); }

bool PhysicsWorld::collision_ignored(const Collider& a, const Collider& b) const noexcept { return s_->ignored(a, b); }

Vec3 PhysicsWorld::gravity() const noexcept { return s_->gravity; }

void PhysicsWorld::set_gravity(const Vec3& g) { s_->set_gravity(g); }

void PhysicsWorld::sync_transforms() { s_->sync(false, s_->last_dt); }

}  // namespace gs
