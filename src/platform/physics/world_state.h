#pragma once
// Inside the physics world (not a public header): the per-object state that
// Bullet holds for colliders and bodies, and the world that the public types
// of bodies.h, walker.h, triggers.h and queries.h forward to. Each concept's
// source defines its own part of WorldState.
//
// How the world is laid out in Bullet
// -----------------------------------
// A Rigidbody is a Bullet rigid body whose compound shape holds the shapes of
// its solid colliders. Every other live collider (static, walker, trigger,
// including a body's triggers) has a collision object of its own: static
// colliders' objects are the solid geometry that bodies hit, triggers' objects
// touch nothing.
//
// The broadphase's pair cache, with the filter groups of shapes.h, lists every
// pair of objects whose boxes overlap and that could make a trigger report;
// after each step those pairs get an exact overlap test (in double precision,
// collider by collider where a side is a body) and the result is compared with
// the previous step's. Casts gather candidates from the broadphase and test
// them exactly too. Bullet's narrow phase runs only for pairs with a dynamic
// body (see Dispatcher).
//
// A Joint is a Bullet constraint between two bodies' Bullet objects, built
// when one of them first turns dynamic and taken out of the world while both
// are kinematic; the bodies' frames in it come from the rest pose the joint
// took when it first went live. Constraints go before the bodies they name.

#include "platform/physics/joints.h"
#include "platform/physics/physics_world.h"
#include "platform/physics/shapes.h"
#include "platform/physics/walker.h"
#include "platform/scene/loader.h"
#include "platform/core/arena.h"
#include "platform/core/registry.h"

#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace gs {
namespace physics_detail {

// --- Per-object state ---------------------------------------------------------------------

// The fields a step reads and writes for every collider and body come first,
// next to each other; Bullet's objects and the rarely read fields follow.
struct ColliderState {
    // What the last full read of the entities saw: while the entities' pose
    // stamps are not newer and these fields are the same, nothing changed.
    std::uint64_t synced_at = 0;  // Entity::pose_clock() then (0: never read)
    std::uint64_t chain = 0;
    int group = 0;
    bool trigger = false;
    bool redo = false;            // set up again at the next structure pass
    bool synced_dynamic = false;  // the owner was dynamic
    Vec3 center{0.0};
    LocalShape synced_shape;       // the collider's shape then
    Dims dims;
    OwnStep own;                  // the pose walk's step at the collider's own entity
    // The last full read changed nothing but the pose, for a collider on its
    // body's entity with at most a root above (`parent`, of that local scale):
    // see WorldState::sync_collider.
    bool pose_only = false;
    const Entity* parent = nullptr;
    Vec3 parent_scale{1.0};
    Vec3 rel_pos{0.0};            // pose in the owner body's frame
    Quat rel_rot{1.0, 0.0, 0.0, 0.0};
    WorldShape world;             // the exact shape where the object stands
    std::unique_ptr<btCollisionShape> shape;
    btCollisionObject object;     // in the world unless the collider is part of a body's compound
    [[nodiscard]] bool has_object() const noexcept { return group != kGroupInBody; }
};

// Made when a body goes live: a template copy's go into the copy's block (arena.h).
struct BodyState : BlockAllocated {
    bool kinematic = false;         // as applied
    bool in_world = false;
    bool compound_dirty = true;
    bool props_dirty = true;        // mass, gravity, rotation freeze
    bool applied_gravity = false;
    bool applied_freeze = false;
    // Kinematic bodies: the pose clock when pos and rot were last read from the
    // entity (0: read it at the next sync); whether the body moved since its
    // state was last saved, whether the next step saves it anyway (the step
    // after a move gives it its resting velocity), and the step it was saved with.
    bool moved = false;
    bool save_next = true;
    btScalar saved_dt = 0;
    std::uint64_t synced_at = 0;
    double applied_mass = -1.0;
    double damping_key[3] = {-1.0, -1.0, -1.0};  // drag, angular drag, dt of the applied damping
    Vec3 pos{0.0};                  // the body's pose as last set or read
    Quat rot{1.0, 0.0, 0.0, 0.0};
    Vec3 written_local_pos{0.0};    // the entity's local pose after the last write-back
    Quat written_local_rot{1.0, 0.0, 0.0, 0.0};
    std::unique_ptr<btRigidBody> body;
    std::vector<Collider*> solids;  // the compound's children, in creation order
    // A kinematic body's velocity is worked out from the two poses of its last
    // save only when something reads it (a contact or a joint in the solver,
    // velocity(), a switch to dynamic): most parts never touch a dynamic body.
    bool velocity_pending = false;
    btScalar pending_dt = 0;
    btTransform pending_from;  // the pose saved before, and the one saved then
    btTransform pending_to;
    btCompoundShape compound{false};
    ~BodyState() { body.reset(); }  // the body names the compound: it goes first
};

// A joint's Bullet constraint, built between the two bodies it was made for.
struct JointState : BlockAllocated {
    std::unique_ptr<btTypedConstraint> constraint;
    Rigidbody* a = nullptr;        // the bodies it holds, as last resolved
    Rigidbody* b = nullptr;
    btRigidBody* built_a = nullptr;  // the Bullet bodies the constraint names
    btRigidBody* built_b = nullptr;
    bool in_world = false;
    // Resting (both bodies kinematic, out of the world) as last seen, with the
    // connected body it was seen with: until a body comes, goes or changes
    // mode, or the connected body is another, it stays so.
    bool idle = false;
    ComponentId idle_with{};
    double threshold = -1.0;       // the breaking impulse as applied
};

// --- The world ------------------------------------------------------------------------------

struct WorldState;

// Bullet's narrow phase runs only between solid objects with a dynamic body
// on one side, and not between objects whose colliders ignore each other.
class Dispatcher : public btCollisionDispatcher {
public:
    Dispatcher(btCollisionConfiguration* config, WorldState& w) : btCollisionDispatcher(config), w_(w) {}
    bool needsCollision(const btCollisionObject* a, const btCollisionObject* b) override;

private:
    WorldState& w_;
};

// Saves the kinematic state only of bodies whose pose changed, and works out
// their velocities only for the solver's contacts and joints (see BodyState);
// the rest of the step is Bullet's own.
class DynamicsWorld : public btDiscreteDynamicsWorld {
public:
    DynamicsWorld(btDispatcher* d, btBroadphaseInterface* b, btConstraintSolver* s, btCollisionConfiguration* c,
                  WorldState& w)
        : btDiscreteDynamicsWorld(d, b, s, c), w_(w) {}

protected:
    void saveKinematicState(btScalar timeStep) override;
    void solveConstraints(btContactSolverInfo& info) override;

private:
    WorldState& w_;
};

struct Overlap {
    std::uint64_t t_order, t_life, o_order, o_life;
    ComponentId trigger, other;
    [[nodiscard]] bool before(const Overlap& x) const noexcept {
        if (t_order != x.t_order) return t_order < x.t_order;
        if (t_life != x.t_life) return t_life < x.t_life;
        if (o_order != x.o_order) return o_order < x.o_order;
        return o_life < x.o_life;
    }
};

struct IgnorePair {
    const Collider* a;  // a < b (pointer order: only membership is looked up)
    const Collider* b;
};

struct WorldState {
    WorldState(PhysicsWorld& p, Run& r) : physics(p), run(r) {
        world.setForceUpdateAllAabbs(false);
        world.setGravity(to_bt(gravity));
        // Boxes of moving objects are stretched along their motion by half their
        // size, so that a mover rebuilds its broadphase entry every few steps
        // rather than every step.
        broadphase.setVelocityPrediction(btScalar(1));
        // Joints correct their error faster than Bullet's default (0.2);
        // contacts have their own factor and are not touched.
        world.getSolverInfo().m_erp = btScalar(kJointErp);
    }
    ~WorldState();

    PhysicsWorld& physics;
    Run& run;
    btDefaultCollisionConfiguration config;
    Dispatcher dispatcher{&config, *this};
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    DynamicsWorld world{&dispatcher, &broadphase, &solver, &config, *this};

    Vec3 gravity{0.0, -9.81, 0.0};
    std::vector<Collider*> colliders;  // live, in creation order
    std::vector<Rigidbody*> bodies;    // live, in creation order
    std::vector<Joint*> joints;        // live, in creation order
    std::vector<IgnorePair> ignores;   // sorted
    std::vector<Overlap> overlaps;     // trigger overlaps of the last step, sorted
    std::vector<Overlap> scratch;
    std::vector<std::unique_ptr<btCollisionShape>> retired;  // shapes a compound may still name
    std::uint64_t next_order = 1;
    std::uint64_t next_life = 1;
    double last_dt = 0.02;
    bool structure_dirty = false;
    bool ignore_bits_dirty = false;
    bool joints_dirty = false;         // a body came, went or changed mode: joints resolve their bodies again
    bool compounds_dirty = false;      // some body's compound_dirty is set
    // What the write-back after a step moves, in creation order: the dynamic
    // bodies and the colliders they own. Listed again when a body changes
    // mode, comes or goes, or a collider is set up or dropped.
    std::vector<Rigidbody*> dynamic_bodies;
    std::vector<Collider*> dynamic_colliders;
    bool dynamic_lists_dirty = true;
    // The colliders with objects of their own, in creation order (listed again
    // when a collider is set up or dropped).
    std::vector<Collider*> object_colliders;
    bool object_list_dirty = true;
    // While Bullet steps (nothing is set up, dropped or ignored then), the
    // ignored pairs as the objects that collide for them, sorted, so that the
    // dispatcher's question costs a search; listed afresh for every step.
    std::vector<std::pair<const btCollisionObject*, const btCollisionObject*>> stepping_ignores;
    bool in_bullet_step = false;

    // Registration.
    void add_collider(Collider& c);
    void remove_collider(Collider& c);
    void forget_collider(Collider& c);
    void add_body(Rigidbody& rb);
    void remove_body(Rigidbody& rb);

    // Joints (joints.cpp).
    void add_joint(Joint& j);
    void remove_joint(Joint& j);
    void drop_constraint(Joint& j);
    void drop_joints_of(Rigidbody& rb);
    void update_joints(double dt);
    void update_joint(Joint& j, double dt);
    void check_breaks();

    // Structure: owners, objects, filter groups, compounds.
    bool ensure_structure();  // true when some compound was rebuilt
    void redo_subtree(Entity& root);
    Rigidbody* find_owner(const Collider& c) const;
    void create_state(Collider& c, Rigidbody* owner);
    void drop_state(Collider& c);
    bool rebuild_compounds();  // true when some compound was rebuilt
    void apply_body_mode(Rigidbody& rb);
    void apply_body_props(Rigidbody& rb, double dt);
    // What apply_body_mode and apply_body_props would leave as it is; the
    // sync asks first, as every body is passed every step.
    [[nodiscard]] static bool mode_current(const Rigidbody& rb) {
        const BodyState& st = *rb.state_;
        return st.in_world && st.kinematic == rb.isKinematic;
    }
    [[nodiscard]] static bool mass_props_applied(const Rigidbody& rb) {
        const BodyState& st = *rb.state_;
        return !st.props_dirty && std::max(rb.mass, kMinMass) == st.applied_mass &&
               rb.useGravity == st.applied_gravity && rb.freezeRotation == st.applied_freeze;
    }
    [[nodiscard]] static bool damping_applied(const Rigidbody& rb, double dt) {
        const BodyState& st = *rb.state_;
        return rb.drag == st.damping_key[0] && rb.angularDrag == st.damping_key[1] && dt == st.damping_key[2];
    }
    void refresh_ignore_bits();

    // Sleeping: Bullet wakes bodies touched by moving bodies; the rest is here.
    static void wake(Rigidbody& rb) {
        if (rb.state_ && !rb.state_->kinematic) rb.state_->body->activate(true);
    }
    void wake_near(const btVector3& min, const btVector3& max);
    static bool wakes_bodies(const ColliderState& st) { return st.group == kGroupSolid || st.group == kGroupWalker; }

    // Poses.
    void sync(bool stepping, double dt);
    // `body_pose`: the pose of the owner body's entity read in this pass, if it was.
    bool sync_collider(Collider& c, const EntityPose* body_pose = nullptr);
    // True when the collider's own fields are as at its last full read; with no
    // newer pose stamp on its chain, the read would change nothing.
    [[nodiscard]] static bool fields_unchanged(const Collider& c, const LocalShape& shape, bool dynamic) {
        const ColliderState& st = *c.state_;
        return st.synced_at != 0 && dynamic == st.synced_dynamic && (c.walker_ || c.isTrigger == st.trigger) &&
               c.center == st.center && shape == st.synced_shape;
    }
    void note_synced(Collider& c, const LocalShape& shape, bool dynamic);
    void mark_compound(BodyState& b) {
        b.compound_dirty = true;
        compounds_dirty = true;
    }
    bool sync_kinematic(Rigidbody& rb, EntityPose& read);
    void save_kinematic_state(BodyState& st, btScalar timeStep);
    static void settle_velocity(BodyState& st);
    void settle_solver_velocities();
    void place(Collider& c, const Vec3& pos, const Quat& rot);
    void write_back();
    void list_dynamic();
    void list_object_colliders();

    // Triggers.
    void find_overlaps();
    void consider(const Collider& t, const Collider& o);
    void report(std::vector<TriggerReport>& out);
    [[nodiscard]] bool still_live(ComponentId id, std::uint64_t life) const;

    // Ignoring.
    [[nodiscard]] bool ignored(const Collider& a, const Collider& b) const noexcept;
    [[nodiscard]] bool objects_ignored(const btCollisionObject* a, const btCollisionObject* b) const;
    void list_stepping_ignores();
    [[nodiscard]] const btCollisionObject* physical_object(const Collider& c) const;
    void set_ignored(Collider& a, Collider& b, bool ignore);

    // Queries.
    std::optional<RaycastHit> cast(const Vec3& origin, double radius, const Vec3& direction, double max_distance,
                                   std::uint32_t mask);
    void overlap_sphere(const Vec3& centre, double radius, std::vector<Collider*>& out, std::uint32_t mask);
    void move_walker(CharacterController& cc, const Vec3& delta);

    // Helpers.
    static Collider* collider_of(const btCollisionObject* o) {
        return o->getUserIndex() == kKindCollider ? static_cast<Collider*>(o->getUserPointer()) : nullptr;
    }
    template <typename T>
    static void insert_by_order(std::vector<T*>& list, T* item) {
        auto it = std::upper_bound(list.begin(), list.end(), item,
                                   [](const T* x, const T* y) { return x->order_ < y->order_; });
        list.insert(it, item);
    }
    void set_gravity(const Vec3& g) {
        gravity = g;
        world.setGravity(to_bt(g));
        for (Rigidbody* rb : bodies) rb->state_->props_dirty = true;
    }
    static ColliderState* state_of(const Collider& c) { return c.state_.get(); }
    static Rigidbody* body_of(const btCollisionObject* o) {
        return o->getUserIndex() == kKindBody ? static_cast<Rigidbody*>(o->getUserPointer()) : nullptr;
    }
    static const std::vector<Collider*>& solids_of(const Rigidbody& rb) { return rb.state_->solids; }
    static std::uint64_t order_of(const Collider& c) { return c.order_; }
    static bool dynamic_owner(const Collider& c) { return c.owner_ && c.owner_->state_ && !c.owner_->state_->kinematic; }
    void release_if_unused(Collider& c) {
        if (!c.listed_ && c.ignores_ == 0) c.physics_ = nullptr;
    }
};

// Sizes in scene files: a negative value is a load error at its path.
// Sizes, masses and drags are 0 to kMaxSceneSize.
inline void check_not_negative(LoadContext& ctx, const nlohmann::json& j, const char* key, double value) {
    if (!j.contains(key) || (value >= 0.0 && value <= kMaxSceneSize)) return;
    push_path(ctx, key);
    ctx.error(std::string(key) + (value > kMaxSceneSize ? " must be at most 1000000" : " must not be negative") +
              " (found " + j[key].dump() + ")");
    pop_path(ctx);
}

inline void check_not_negative(LoadContext& ctx, const nlohmann::json& j, const char* key, const Vec3& value) {
    if (!j.contains(key)) return;
    for (double part : {value.x, value.y, value.z})
        if (!(part >= 0.0 && part <= kMaxSceneSize)) return check_not_negative(ctx, j, key, part);
}

template <typename T>
void describe_collider(TypeBuilder<T>& t, bool trigger_flag = true) {
    t.field("center", &Collider::center);
    if (trigger_flag) t.field("isTrigger", &Collider::isTrigger);
}


}  // namespace physics_detail
}  // namespace gs
