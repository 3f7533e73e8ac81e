#pragma once
// The player's walker, a kinematic capsule moved by Move().

#include "platform/physics/bodies.h"

namespace gs {

// The player's walker: an upright kinematic capsule that moves only through
// Move(). Dynamic bodies collide with it; it reports to trigger volumes. It
// never belongs to a rigid body and is never a trigger (isTrigger is ignored).
class CharacterController : public Collider {
public:
    double radius = 0.5;
    double height = 2.0;

    CharacterController() { walker_ = true; }
    static void describe(TypeBuilder<CharacterController>& t);
    [[nodiscard]] LocalShape shape() const override;

    // Moves the entity by `delta` (world space). The capsule is swept against
    // solid colliders: it stops a little short of what it hits and slides on
    // along the surface (a few times per call). Does nothing while not live.
    void Move(const Vec3& delta);
    // Whether the last Move touched ground (a surface facing up).
    [[nodiscard]] bool isGrounded() const noexcept { return grounded_; }
    // The last Move's displacement over the step it was made in.
    [[nodiscard]] const Vec3& velocity() const noexcept { return velocity_; }

private:
    friend struct physics_detail::WorldState;
    bool grounded_ = false;
    Vec3 velocity_{0.0};
};

}  // namespace gs
