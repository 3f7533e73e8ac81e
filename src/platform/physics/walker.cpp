/*
 * Moves a character's capsule through the Bullet world by repeated convex sweeps, and describes
 * the component's fields for loading. Move() hands over to move_walker, which gives each sweep a
 * new WalkerSweep to choose what blocks and keep the nearest hit. The capsule advances to that
 * hit, slides the rest of the motion along the surface and sweeps again. The total goes to the
 * entity's position, velocity_ and grounded_, and each call overwrites the last one's results.
 */
#include "platform/physics/world_state.h"

#include "platform/core/run.h"
#include "platform/core/entity.h"
#include "platform/core/world.h"
#include "platform/scene/setup_rules.h"

#include <cmath>

namespace gs {
namespace physics_detail {

// --- The walker ----------------------------------------------------------------------------------

struct WalkerSweep : btCollisionWorld::ConvexResultCallback {
    const WorldState& w;
    const Collider& self;
    btVector3 dir;
    bool hit = false;
    Vec3 normal{0.0};
    WalkerSweep(const WorldState& ws, const Collider& c, const btVector3& d) : w(ws), self(c), dir(d) {}

    // Replaces Bullet's own group and mask test. A body is swept as one compound, so it is skipped
    // only if it has no solids or every one of them is ignored; a single solid that is not ignored
    // makes the whole body block.
    bool needsCollision(btBroadphaseProxy* proxy) const override {
        const auto* obj = static_cast<const btCollisionObject*>(proxy->m_clientObject);
        if (const Rigidbody* rb = WorldState::body_of(obj)) {
            const auto& solids = WorldState::solids_of(*rb);
            return !solids.empty() && std::none_of(solids.begin(), solids.end(),
                                                   [&](const Collider* c) { return w.ignored(self, *c); });
        }
        const Collider* c = WorldState::collider_of(obj);
        const ColliderState* st = c ? WorldState::state_of(*c) : nullptr;
        if (!st || c == &self || st->trigger) return false;
        return !w.ignored(self, *c);
    }
    btScalar addSingleResult(btCollisionWorld::LocalConvexResult& r, bool normal_in_world) override {
        const btVector3 n = normal_in_world ? r.m_hitNormalLocal
                                            : r.m_hitCollisionObject->getWorldTransform().getBasis() * r.m_hitNormalLocal;
        // A surface the capsule moves along or away from does not block it; returning the fraction
        // unchanged lets the sweep go on to farther hits.
        if (n.dot(dir) >= 0) return m_closestHitFraction;
        if (r.m_hitFraction < m_closestHitFraction) {
            m_closestHitFraction = r.m_hitFraction;
            normal = from_bt(n);
            hit = true;
        }
        return m_closestHitFraction;
    }
};

void WorldState::move_walker(CharacterController& cc, const Vec3& delta) {
    // Runs before state_ is tested and referenced, since pending structure work can set the
    // collider up again.
    ensure_structure();
    if (!cc.state_) return;
    ColliderState& st = *cc.state_;
    const ChainPose cp = chain_pose(cc.entity(), cc.center, nullptr);
    const Dims dims = dims_of(cc.shape(), cp.scale);
    btCapsuleShape capsule(btScalar(std::max(dims.radius, kMinBulletSize)), btScalar(2.0 * dims.half_segment));
    const Vec3 start = cp.pos;
    Vec3 pos = start;
    Vec3 remaining = delta;
    bool grounded = false;
    for (int i = 0; i < kWalkerIterations; ++i) {
        const double len = glm::length(remaining);
        // Written as a negation so that a NaN length also stops here, before the division.
        if (!(len > 1e-9)) break;
        const Vec3 dir = remaining / len;
        WalkerSweep cb(*this, cc, to_bt(dir));
        world.convexSweepTest(&capsule, to_bt(pos, kIdentity), to_bt(pos + remaining, kIdentity), cb);
        if (!cb.hit) {
            pos += remaining;
            break;
        }
        // Stop the skin's width away from the surface, measured along its normal.
        const Vec3 n = safe_normalize(cb.normal);
        // Head on, approach is 1 and the stop is 0.01 short; at approach 0.5 it is 0.02. The floor
        // of 0.1 limits it to 0.1 for grazing hits.
        const double approach = std::max(-glm::dot(dir, n), 0.1);
        const double travel = std::max(0.0, double(cb.m_closestHitFraction) * len - kWalkerSkin / approach);
        pos += dir * travel;
        if (n.y > kGroundCos) grounded = true;
        remaining -= dir * travel;
        // With n = (0, 1, 0), a remainder of (1, -1, 0) becomes (1, 0, 0).
        remaining -= n * glm::dot(remaining, n);  // slide along the surface
    }
    const Vec3 moved = pos - start;
    // Adds the displacement, because pos is the capsule's centre and not the entity's origin.
    cc.entity().set_position(cc.entity().position() + moved);
    const double dt = run.time().delta();
    cc.velocity_ = dt > 0.0 ? moved / dt : Vec3(0.0);
    cc.grounded_ = grounded;
    if (st.dims == dims) place(cc, pos, kIdentity);
}

}  // namespace physics_detail

using physics_detail::check_not_negative;
using physics_detail::describe_collider;

void CharacterController::describe(TypeBuilder<CharacterController>& t) {
    describe_collider(t, false);
    t.field("radius", &CharacterController::radius);
    t.field("height", &CharacterController::height);
    t.tagged_needs("Player", "PlayerController",
                   "nothing moves the player's walker: the player cannot walk, look round or use anything");
    t.custom({}, [](Component& c, const nlohmann::json& j, LoadContext& ctx) {
        auto& cc = static_cast<CharacterController&>(c);
        check_not_negative(ctx, j, "radius", cc.radius);
        check_not_negative(ctx, j, "height", cc.height);
    });
}

LocalShape CharacterController::shape() const {
    LocalShape s;
    s.kind = LocalShape::Kind::Capsule;
    s.radius = radius;
    s.height = height;
    s.direction = 1;
    return s;
}

void CharacterController::Move(const Vec3& delta) {
    // physics_ can stay set while ignores_ is nonzero, so the pointer alone does not show that the
    // collider is live.
    if (!physics_ || !is_active_and_enabled()) return;
    physics_->s_->move_walker(*this, delta);
}

namespace {
// The set-up checker sits below this layer and knows the kind only through this test.
[[maybe_unused]] const bool kWalkerKind = (register_setup_kind(SetupKind::Walker, &is_component_of<CharacterController>), true);
}  // namespace

GS_REGISTER_COMPONENT(CharacterController)

}  // namespace gs
