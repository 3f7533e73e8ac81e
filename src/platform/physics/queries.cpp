/*
 * Answers ray casts, sphere casts and sphere overlaps in two phases: Bullet's broadphase proposes
 * proxies by bounding box, then the exact shapes kept in ColliderState decide. PhysicsWorld
 * forwards to WorldState, which calls ensure_structure before it hands a callback to the
 * broadphase. The callback unpacks each proxy into colliders, filters them through queryable and
 * keeps the nearest hit or a list of overlaps. Ties and list order go by the colliders' order_,
 * not by the order in which the broadphase finds them.
 */
#include "platform/physics/world_state.h"

#include "platform/core/entity.h"

#include <cmath>
#include <limits>

namespace gs {
namespace physics_detail {

// --- Queries -----------------------------------------------------------------------------------

// The solid colliders behind a broadphase proxy: the collider of its own object,
// or every solid collider of a body's compound.
template <typename F>
void for_each_solid(const btBroadphaseProxy* proxy, F&& test) {
    const auto* obj = static_cast<const btCollisionObject*>(proxy->m_clientObject);
    // A compound's proxy bounds the whole body, so some of its solids may lie far from the query;
    // the callbacks' exact tests drop those.
    if (Collider* c = WorldState::collider_of(obj)) test(c);
    else if (const Rigidbody* rb = WorldState::body_of(obj))
        for (Collider* c : WorldState::solids_of(*rb)) test(c);
}

// The collider's exact state when a query with this layer mask may see it:
// set up, not a trigger, on a layer of the mask.
const ColliderState* queryable(const Collider& c, std::uint32_t mask) {
    const ColliderState* st = WorldState::state_of(c);
    if (!st || st->trigger) return nullptr;
    const int layer = c.entity().layer();
    // The range check must come first: shifting a 32-bit mask by a negative count or by 32 and
    // more is undefined.
    if (layer < 0 || layer > 31 || !((mask >> layer) & 1u)) return nullptr;
    return st;
}

// Candidates from the broadphase along the cast, each tested exactly.
struct CastCallback : btBroadphaseRayCallback {
    Vec3 origin, dir;
    double radius = 0.0, max_t = 0.0;
    std::uint32_t mask = 0;
    Collider* best = nullptr;
    SweepHit best_hit;

    CastCallback(const Vec3& o, const Vec3& d, double r, double max_distance, std::uint32_t m)
        : origin(o), dir(d), radius(r), max_t(max_distance), mask(m) {
        const btVector3 bd = to_bt(d);
        for (int i = 0; i < 3; ++i) {
            // A zero component gets a huge finite inverse instead of a division by zero. Direction
            // (0, 0, -1) gives the signs (0, 0, 1).
            m_rayDirectionInverse[i] = bd[i] == btScalar(0) ? btScalar(BT_LARGE_FLOAT) : btScalar(1) / bd[i];
            m_signs[i] = m_rayDirectionInverse[i] < 0.0 ? 1u : 0u;
        }
        m_lambda_max = btScalar(max_distance);
    }

    bool process(const btBroadphaseProxy* proxy) override {
        for_each_solid(proxy, [this](Collider* c) { test(c); });
        // Candidates need not arrive by distance, so a hit does not end the search.
        return true;
    }

    void test(Collider* c) {
        const ColliderState* st = queryable(*c, mask);
        if (!st) return;
        // Touching counts as inside: a sphere of radius 0.5 whose centre is 0.5 from a wall passes
        // it by. sweep also relies on a start without overlap.
        if (distance_to(st->world, origin) <= radius) return;  // starts inside: not hit
        SweepHit h;
        if (!sweep(st->world, origin, dir, radius, max_t, h)) return;
        if (!best || h.t < best_hit.t ||
            (h.t == best_hit.t && WorldState::order_of(*c) < WorldState::order_of(*best))) {
            best = c;
            best_hit = h;
        }
    }
};

std::optional<RaycastHit> WorldState::cast(const Vec3& origin, double radius, const Vec3& direction,
                                           double max_distance, std::uint32_t mask) {
    const Vec3 dir = safe_normalize(direction);
    // The negated comparisons also refuse NaN, which `<= 0.0` would let through.
    if (dir == Vec3(0.0) || !(max_distance > 0.0) || !(radius >= 0.0)) return std::nullopt;
    ensure_structure();
    // The cap binds both the broadphase ray and the exact sweep.
    const double length = std::min(max_distance, kMaxCastLength);
    CastCallback cb(origin, dir, radius, length, mask);
    const btVector3 from = to_bt(origin), to = to_bt(origin + dir * length);
    const btVector3 grow{btScalar(radius), btScalar(radius), btScalar(radius)};
    // The broadphase follows only the centre line, so the bounds are widened by the radius to
    // catch what the sphere's side would touch.
    broadphase.rayTest(from, to, cb, -grow, grow);
    if (!cb.best) return std::nullopt;
    RaycastHit hit;
    hit.collider = cb.best;
    hit.rigidbody = cb.best->owner_;
    hit.entity = hit.rigidbody ? &hit.rigidbody->entity() : &cb.best->entity();
    hit.distance = cb.best_hit.t;
    hit.normal = cb.best_hit.normal;
    // The sphere's centre stops one radius off the surface. With radius 0.5 moving along +x from 0
    // to a wall at x = 3, the distance is 2.5 and the point 2.5 + 0.5 = 3.
    hit.point = origin + dir * cb.best_hit.t - hit.normal * radius;
    return hit;
}

struct OverlapCallback : btBroadphaseAabbCallback {
    Vec3 centre;
    double radius = 0.0;
    std::uint32_t mask = 0;
    std::vector<Collider*>* out = nullptr;
    bool process(const btBroadphaseProxy* proxy) override {
        for_each_solid(proxy, [this](Collider* c) { test(c); });
        return true;
    }

    void test(Collider* c) {
        const ColliderState* st = queryable(*c, mask);
        if (!st) return;
        if (distance_to(st->world, centre) <= radius) out->push_back(c);
    }
};

void WorldState::overlap_sphere(const Vec3& centre, double radius, std::vector<Collider*>& out, std::uint32_t mask) {
    // Cleared before the radius check, so a refused radius yields an empty list, not the previous
    // results.
    out.clear();
    if (!(radius >= 0.0)) return;
    ensure_structure();
    OverlapCallback cb;
    cb.centre = centre;
    cb.radius = radius;
    cb.mask = mask;
    cb.out = &out;
    const btVector3 r{btScalar(radius), btScalar(radius), btScalar(radius)};
    broadphase.aabbTest(to_bt(centre) - r, to_bt(centre) + r, cb);
    std::sort(out.begin(), out.end(), [](const Collider* a, const Collider* b) { return a->order_ < b->order_; });
}

// The walker's sweep: solid colliders other than itself and those it ignores;
// surfaces it moves away from do not stop it.

}  // namespace physics_detail

using physics_detail::WorldState;

// --- PhysicsWorld queries ------------------------------------------------------------------------

std::optional<RaycastHit> PhysicsWorld::raycast(const Vec3& origin, const Vec3& direction, double max_distance,
                                                std::uint32_t layer_mask) {
    // With radius 0 the bounds do not grow and sweep takes its plain ray path for boxes.
    return s_->cast(origin, 0.0, direction, max_distance, layer_mask);
}

std::optional<RaycastHit> PhysicsWorld::sphere_cast(const Vec3& origin, double radius, const Vec3& direction,
                                                    double max_distance, std::uint32_t layer_mask) {
    return s_->cast(origin, radius, direction, max_distance, layer_mask);
}

void PhysicsWorld::overlap_sphere(const Vec3& centre, double radius, std::vector<Collider*>& out,
                                  std::uint32_t layer_mask) {
    s_->overlap_sphere(centre, radius, out, layer_mask);
}

}  // namespace gs
