#pragma once
// The physics world on Bullet and its step: colliders and rigid bodies
// (bodies.h), the walker (walker.h), trigger reports (triggers.h), casts
// (queries.h).

#include "platform/physics/bodies.h"
#include "platform/physics/queries.h"
#include "platform/physics/triggers.h"

#include <memory>
#include <optional>
#include <vector>

namespace gs {

class PhysicsWorld {
public:
    explicit PhysicsWorld(Run& run);
    PhysicsWorld(const PhysicsWorld&) = delete;
    PhysicsWorld& operator=(const PhysicsWorld&) = delete;
    ~PhysicsWorld();

    // One physics step of `dt` seconds; afterwards trigger_reports() holds its
    // reports (valid until the next step).
    void step(double dt);
    [[nodiscard]] const std::vector<TriggerReport>& trigger_reports() const noexcept { return reports_; }

    // The first solid collider along the ray within `max_distance` on a layer
    // of `layer_mask`. A zero direction or a negative length hits nothing.
    [[nodiscard]] std::optional<RaycastHit> raycast(const Vec3& origin, const Vec3& direction, double max_distance,
                                                    std::uint32_t layer_mask = kDefaultRaycastMask);
    // The same for a sphere of `radius` swept along the ray; colliders that the
    // sphere overlaps at the start are not hit.
    [[nodiscard]] std::optional<RaycastHit> sphere_cast(const Vec3& origin, double radius, const Vec3& direction,
                                                        double max_distance,
                                                        std::uint32_t layer_mask = kDefaultRaycastMask);
    // Solid colliders that overlap the sphere, in creation order (`out` is cleared first).
    void overlap_sphere(const Vec3& centre, double radius, std::vector<Collider*>& out,
                        std::uint32_t layer_mask = kDefaultRaycastMask);

    // Contacts and trigger reports between the two colliders stop (or resume).
    // Between colliders of two rigid bodies the bodies stop touching as a whole.
    void ignore_collision(Collider& a, Collider& b, bool ignore = true);
    [[nodiscard]] bool collision_ignored(const Collider& a, const Collider& b) const noexcept;

    [[nodiscard]] Vec3 gravity() const noexcept;
    void set_gravity(const Vec3& g);

    // Colliders, kinematic bodies and walkers take their entities' poses now
    // (the step does this itself); queries see moves made since the last step.
    void sync_transforms();

private:
    friend class Collider;
    friend class Rigidbody;
    friend class CharacterController;
    friend class Joint;
    Run& run_;
    std::unique_ptr<physics_detail::WorldState> s_;
    std::vector<TriggerReport> reports_;
};

}  // namespace gs
