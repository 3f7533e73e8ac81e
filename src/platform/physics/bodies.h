#pragma once
// Colliders (box, sphere, capsule) and rigid bodies.
//
// Ownership: a collider belongs to the live Rigidbody on its own entity, else
// to the nearest ancestor's, else it is static.
//
// Poses: before each step, kinematic bodies and static colliders take their
// pose from their entity; after the step, dynamic bodies write their pose back
// to their entity. Sizes follow the entity's world scale.

#include "platform/core/component.h"
#include "platform/core/handle.h"
#include "platform/core/math.h"

#include <cstdint>
#include <memory>

namespace gs {

class CharacterController;
class Run;
class Entity;
class PhysicsWorld;
class Rigidbody;
template <typename T>
class TypeBuilder;

namespace physics_detail {
struct ColliderState;
struct BodyState;
struct WorldState;
}  // namespace physics_detail

// A collider's shape in its entity's local space, before the entity's scale.
struct LocalShape {
    enum class Kind { Box, Sphere, Capsule };
    Kind kind = Kind::Box;
    Vec3 size{1.0};       // box: full size
    double radius = 0.5;  // sphere, capsule
    double height = 2.0;  // capsule: full height, end caps included
    int direction = 1;    // capsule axis: 0 = x, 1 = y, 2 = z
    friend bool operator==(const LocalShape&, const LocalShape&) = default;
};

class Collider : public Component {
public:
    Vec3 center{0.0};  // the shape's centre in the entity's local space
    bool isTrigger = false;

    Collider();
    ~Collider() override;

    [[nodiscard]] virtual LocalShape shape() const = 0;
    // The rigid body this collider moves with, or null (static, walker, not live).
    [[nodiscard]] Rigidbody* attached_rigidbody() const;

protected:
    void on_live_changed(bool live) override;
    void on_destroyed() override;
    bool walker_ = false;  // set by CharacterController

private:
    friend struct physics_detail::WorldState;
    friend class CharacterController;
    std::unique_ptr<physics_detail::ColliderState> state_;  // while live and set up
    PhysicsWorld* physics_ = nullptr;  // while registered (live, or named in an ignored pair)
    Rigidbody* owner_ = nullptr;
    std::uint64_t order_ = 0;  // creation order (first life), for report order
    std::uint64_t life_ = 0;   // a new value each time the collider becomes live
    int ignores_ = 0;          // ignored pairs naming this collider
    bool listed_ = false;      // in the world's live list
};

class BoxCollider : public Collider {
public:
    Vec3 size{1.0};
    static void describe(TypeBuilder<BoxCollider>& t);
    [[nodiscard]] LocalShape shape() const override;
};

class SphereCollider : public Collider {
public:
    double radius = 0.5;
    static void describe(TypeBuilder<SphereCollider>& t);
    [[nodiscard]] LocalShape shape() const override;
};

class CapsuleCollider : public Collider {
public:
    double radius = 0.5;
    double height = 2.0;
    int direction = 1;  // 0 = x, 1 = y, 2 = z
    static void describe(TypeBuilder<CapsuleCollider>& t);
    [[nodiscard]] LocalShape shape() const override;
};

enum class ForceMode {
    Force,          // newtons over the next step
    Acceleration,   // metres per second squared over the next step, whatever the mass
    Impulse,        // at once: velocity += impulse / mass
    VelocityChange  // at once: velocity += change, whatever the mass
};

class Rigidbody : public Component {
public:
    double mass = 1.0;
    double drag = 0.0;          // linear: velocity *= 1 - drag * dt per step
    double angularDrag = 0.05;  // the same for the angular velocity
    bool useGravity = true;
    bool isKinematic = false;
    bool freezeRotation = false;

    Rigidbody();
    ~Rigidbody() override;
    static void describe(TypeBuilder<Rigidbody>& t);

    [[nodiscard]] Vec3 velocity() const noexcept;
    void set_velocity(const Vec3& v);                 // ignored for kinematic bodies
    [[nodiscard]] Vec3 angular_velocity() const noexcept;  // radians per second
    void set_angular_velocity(const Vec3& w);         // ignored for kinematic bodies
    // At the centre of mass (the entity's origin). Kinematic bodies ignore forces.
    void AddForce(const Vec3& force, ForceMode mode = ForceMode::Force);
    // An impulse pushing the body away from `position` (lowered by
    // `upwardsModifier`, which lifts the push), fading linearly to zero at
    // `radius` (radius 0: no fading); nothing beyond the radius.
    void AddExplosionForce(double force, const Vec3& position, double radius, double upwardsModifier = 0.0);
    void set_kinematic(bool on) noexcept { isKinematic = on; }

protected:
    void on_live_changed(bool live) override;

private:
    friend struct physics_detail::WorldState;
    std::unique_ptr<physics_detail::BodyState> state_;  // while live
    PhysicsWorld* physics_ = nullptr;
    Vec3 velocity_{0.0};  // while not in the world
    Vec3 angular_velocity_{0.0};
    Vec3 force_{0.0};  // continuous force for the next step
    std::uint64_t order_ = 0;
};

}  // namespace gs
