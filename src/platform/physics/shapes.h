#pragma once
// Inside the physics world (not a public header): conversions to Bullet, the
// filter groups, and the exact shapes in world space that trigger overlaps and
// casts are tested against, in double precision.

#include "platform/physics/bodies.h"
#include "platform/core/entity.h"

#include <btBulletDynamicsCommon.h>

#include <cstdint>
#include <cstring>
#include <memory>

namespace gs {

class Entity;

namespace physics_detail {

// --- Conversions -------------------------------------------------------------------

inline btVector3 to_bt(const Vec3& v) { return btVector3(btScalar(v.x), btScalar(v.y), btScalar(v.z)); }
inline Vec3 from_bt(const btVector3& v) { return Vec3(v.x(), v.y(), v.z()); }
inline btQuaternion to_bt(const Quat& q) { return btQuaternion(btScalar(q.x), btScalar(q.y), btScalar(q.z), btScalar(q.w)); }
inline Quat from_bt(const btQuaternion& q) { return Quat(q.w(), q.x(), q.y(), q.z()); }
inline btTransform to_bt(const Vec3& p, const Quat& q) { return btTransform(to_bt(q), to_bt(p)); }

inline const Quat kIdentity{1.0, 0.0, 0.0, 0.0};

// --- Filter groups and object tags ----------------------------------------------------

enum Group : int {
    kGroupBody = 1,            // a rigid body (compound of its solid colliders)
    kGroupSolid = 2,           // a static solid collider
    kGroupWalker = 4,          // a CharacterController
    kGroupStaticTrigger = 8,   // a trigger that belongs to no body
    kGroupBodyTrigger = 16,    // a trigger that belongs to a body
    kGroupInBody = 32,         // a body's solid collider: no object of its own
};

inline int mask_of(int group) {
    switch (group) {
        case kGroupBody: return kGroupBody | kGroupSolid | kGroupWalker | kGroupStaticTrigger | kGroupBodyTrigger;
        case kGroupSolid: return kGroupBody | kGroupBodyTrigger;
        case kGroupWalker: return kGroupBody | kGroupStaticTrigger | kGroupBodyTrigger;
        case kGroupStaticTrigger: return kGroupBody | kGroupWalker | kGroupBodyTrigger;
        case kGroupBodyTrigger:
            return kGroupBody | kGroupSolid | kGroupWalker | kGroupStaticTrigger | kGroupBodyTrigger;
        default: return 0;
    }
}

// btCollisionObject user index: what the user pointer is.
enum ObjectKind : int { kKindNone = 0, kKindCollider = 1, kKindBody = 2 };
// btCollisionObject user index 2: bits for the narrow-phase filter.
enum ObjectBits : int { kPhysical = 1, kDynamic = 2, kHasIgnores = 4 };

inline constexpr double kMinMass = 1e-7;
inline constexpr double kMaxCastLength = 1e5;  // "infinite" casts stop here
inline constexpr double kMinBulletSize = 1e-4;  // Bullet shapes are never thinner (exact tests use the true size)
inline constexpr double kWalkerSkin = 0.01;    // the walker stops this far short of what it hits
inline constexpr int kWalkerIterations = 4;
inline constexpr double kGroundCos = 0.7;       // a surface whose normal has y above this is ground
inline constexpr double kSleepSpeed = 0.1;
inline constexpr double kJointErp = 0.5;        // share of a joint's error corrected per step      // bodies slower than this (m/s, rad/s) for two seconds sleep

// Scaled sizes of a collider, as its Bullet shape is built from them.
struct Dims {
    LocalShape::Kind kind = LocalShape::Kind::Box;
    Vec3 half{0.0};            // box half extents
    double radius = 0.0;       // sphere, capsule
    double half_segment = 0.0; // capsule: half the length of the core segment
    int axis = 1;
    bool operator==(const Dims&) const = default;
};

Dims dims_of(const LocalShape& s, const Vec3& scale);

// A box, or a "round" shape: every point within `radius` of the segment a-b
// (a sphere when a == b).
struct WorldShape {
    bool box = true;
    Vec3 pos{0.0};
    Quat rot{1.0, 0.0, 0.0, 0.0};
    Vec3 half{0.0};
    double radius = 0.0;
    Vec3 a{0.0}, b{0.0};
};

WorldShape world_shape(const Dims& d, const Vec3& pos, const Quat& rot);
// The same, written over `s` (every field).
void set_world_shape(WorldShape& s, const Dims& d, const Vec3& pos, const Quat& rot);

bool shapes_overlap(const WorldShape& A, const WorldShape& B);

// Distance from a point to the shape; 0 inside or on its surface.
double distance_to(const WorldShape& s, const Vec3& p);

struct SweepHit {
    double t = 0.0;
    Vec3 normal{0.0};
};

// A sphere of radius r (0: a ray) from o along unit d, up to max_t, against the
// shape; the sphere must not overlap the shape at the start.
bool sweep(const WorldShape& s, const Vec3& o, const Vec3& d, double r, double max_t, SweepHit& hit);

// A collider's pose, read from its entity and every ancestor in one walk.
struct ChainPose {
    Vec3 pos{0.0};       // the shape's centre in world space
    Quat rot{1.0, 0.0, 0.0, 0.0};
    Vec3 scale{1.0};     // world scale (the product of the local scales)
    Vec3 rel_pos{0.0};   // the centre in the owner body's frame
    Quat rel_rot{1.0, 0.0, 0.0, 0.0};
    std::uint64_t chain = 0;  // identifies the list of ancestors
};

ChainPose chain_pose(const Entity& e, const Vec3& center, const Entity* body_entity);

// The first step of that walk, at the collider's own entity, kept with the
// inputs it was taken from: while they are the same bits, so are its results.
struct OwnStep {
    bool valid = false;
    bool at_body = false;      // the entity is the owner body's
    Vec3 center{0.0};          // inputs
    Vec3 local_pos{0.0};
    Quat local_rot{1.0, 0.0, 0.0, 0.0};
    Vec3 local_scale{1.0};
    Vec3 pos{0.0};             // the centre in the entity's parent's space
    Quat rot{1.0, 0.0, 0.0, 0.0};
    Vec3 rel_pos{0.0};         // at_body: the centre in the body's frame
    bool pos_is_local = false; // pos has the bits of local_pos
    bool rot_is_local = false; // rot has the bits of local_rot
};

// Two vectors or quaternions of doubles, word by word.
template <typename T>
bool same_bits(const T& a, const T& b) {
    static_assert(sizeof(T) % sizeof(std::uint64_t) == 0);
    const auto* pa = reinterpret_cast<const unsigned char*>(&a);
    const auto* pb = reinterpret_cast<const unsigned char*>(&b);
    for (std::size_t i = 0; i < sizeof(T); i += sizeof(std::uint64_t)) {
        std::uint64_t x, y;
        std::memcpy(&x, pa + i, sizeof x);
        std::memcpy(&y, pb + i, sizeof y);
        if (x != y) return false;
    }
    return true;
}

// Whether `own` was taken from these inputs, to the bit.
inline bool own_step_holds(const OwnStep& own, const Entity& e, const Vec3& center, bool at_body) {
    return own.valid && own.at_body == at_body && same_bits(own.center, center) &&
           same_bits(own.local_pos, e.local_position()) && same_bits(own.local_rot, e.local_rotation()) &&
           same_bits(own.local_scale, e.local_scale());
}

// An entity's world pose as Entity::position() and the normalized
// Entity::rotation() give it now.
struct EntityPose {
    Vec3 pos;
    Quat rot;
};

// The same arithmetic as those two, spelled out for a root and for an entity
// with one root above (the parts of an NPC), without their recursion.
inline EntityPose world_pose(const Entity& e) {
    const Entity* up = e.parent();
    if (!up) return {e.local_position(), glm::normalize(e.local_rotation())};
    if (!up->parent())
        return {up->local_rotation() * (e.local_position() * up->local_scale()) + up->local_position(),
                glm::normalize(up->local_rotation() * e.local_rotation())};
    return {e.position(), glm::normalize(e.rotation())};
}

// The same walk, to the same bits, doing less: the first step comes from
// `own` while its inputs are unchanged (it is taken again and kept
// otherwise), and when `entity_pose` is the pose of `e` itself read in the
// same unchanged scene, the world position and rotation come from it where
// they are the same arithmetic. A point goes up the chain the same way in
// both, so the position is shared whenever the first step leaves the entity's
// local position as it is; Entity::rotation() composes from the root down,
// so the rotation only when at most one ancestor lies above (one product,
// the same either way) and the first step leaves the local rotation as it is.
ChainPose chain_pose(const Entity& e, const Vec3& center, const Entity* body_entity, OwnStep& own,
                     const EntityPose* entity_pose);

std::unique_ptr<btCollisionShape> make_bullet_shape(const Dims& d);

}  // namespace physics_detail
}  // namespace gs
