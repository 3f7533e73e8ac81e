#pragma once
// Physics on Bullet: colliders (box, sphere, capsule), rigid bodies, the
// player's walker (CharacterController), trigger reports and ray / sphere
// casts.
//
// Ownership: a collider belongs to the live Rigidbody on its own entity, else
// to the nearest ancestor's, else it is static. A CharacterController never
// belongs to a body: it is a kinematic capsule moved by Move().
//
// Poses: before each step, kinematic bodies, static colliders and walkers take
// their pose from their entity; after the step, dynamic bodies write their pose
// back to their entity. Sizes follow the entity's world scale.
//
// Trigger reports: after each step every trigger collider's overlaps are
// compared with those of the previous step. The reports of one step are in a
// fixed order: triggers in creation order, then the colliders inside each in
// creation order, Enter / Stay / Exit of every pair in one list. A pair
// reports only if one side belongs to a rigid body or is a walker. An overlap
// that ends because a side was disabled, deactivated or destroyed ends without
// an Exit; enabled again inside, it enters again.
//
// Queries (casts, overlap_sphere) use the poses of the last step (or of the
// last sync_transforms / Move); they never hit trigger colliders, nor a
// collider that contains the cast's origin.

#include "platform/core/component.h"
#include "platform/core/handle.h"
#include "platform/core/math.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace gs {

class CharacterController;
class Engine;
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
struct ShapeSpec {
    enum class Kind { Box, Sphere, Capsule };
    Kind kind = Kind::Box;
    Vec3 size{1.0};       // box: full size
    double radius = 0.5;  // sphere, capsule
    double height = 2.0;  // capsule: full height, end caps included
    int direction = 1;    // capsule axis: 0 = x, 1 = y, 2 = z
};

class Collider : public Component {
public:
    Vec3 center{0.0};  // the shape's centre in the entity's local space
    bool isTrigger = false;

    Collider();
    ~Collider() override;

    [[nodiscard]] virtual ShapeSpec shape() const = 0;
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
    [[nodiscard]] ShapeSpec shape() const override;
};

class SphereCollider : public Collider {
public:
    double radius = 0.5;
    static void describe(TypeBuilder<SphereCollider>& t);
    [[nodiscard]] ShapeSpec shape() const override;
};

class CapsuleCollider : public Collider {
public:
    double radius = 0.5;
    double height = 2.0;
    int direction = 1;  // 0 = x, 1 = y, 2 = z
    static void describe(TypeBuilder<CapsuleCollider>& t);
    [[nodiscard]] ShapeSpec shape() const override;
};

// The player's walker: an upright kinematic capsule that moves only through
// Move(). Dynamic bodies collide with it; it reports to trigger volumes. It
// never belongs to a rigid body and is never a trigger (isTrigger is ignored).
class CharacterController : public Collider {
public:
    double radius = 0.5;
    double height = 2.0;

    CharacterController() { walker_ = true; }
    static void describe(TypeBuilder<CharacterController>& t);
    [[nodiscard]] ShapeSpec shape() const override;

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

enum class TriggerPhase { Enter, Stay, Exit };

struct TriggerReport {
    ComponentId trigger;  // the trigger collider
    ComponentId other;    // the collider inside it
    TriggerPhase phase;
};

struct RaycastHit {
    Collider* collider = nullptr;
    Rigidbody* rigidbody = nullptr;  // the collider's body, or null
    Entity* entity = nullptr;        // the body's entity where there is a body, else the collider's
    Vec3 point{0.0};                 // on the collider's surface
    Vec3 normal{0.0};                // the surface normal there
    double distance = 0.0;           // how far the cast travelled
};

inline constexpr int kIgnoreRaycastLayer = 2;
inline constexpr std::uint32_t kAllLayers = 0xFFFFFFFFu;
inline constexpr std::uint32_t kDefaultRaycastMask = ~(1u << kIgnoreRaycastLayer);

class PhysicsWorld {
public:
    explicit PhysicsWorld(Engine& engine);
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
    Engine& engine_;
    std::unique_ptr<physics_detail::WorldState> s_;
    std::vector<TriggerReport> reports_;
};

}  // namespace gs
