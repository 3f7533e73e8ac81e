#pragma once
// Joints between two rigid bodies: a hinge, a character joint (cone and
// twist) and a fixed joint. A joint sits on an entity with a Rigidbody and
// names the body it is connected to; its anchor and axes are in its own
// entity's frame. Where the anchor lies in the connected body, and how the
// two bodies stand to each other at rest, is taken from their poses when the
// joint first goes live (the pose the scene or the template gives them).
//
// A joint follows the two bodies' modes: between two kinematic bodies it
// does nothing (the animation moves both); with one side dynamic it holds
// that side to the other; with both dynamic it holds them to each other.
// The two bodies do not touch each other unless `enableCollision` is set.
// A joint whose reaction exceeds its break force breaks for good.

#include "platform/core/component.h"
#include "platform/core/math.h"
#include "platform/core/refs.h"

#include <cstdint>
#include <limits>
#include <memory>

namespace gs {

class PhysicsWorld;
class Rigidbody;
template <typename T>
class TypeBuilder;

namespace physics_detail {
struct JointState;
struct WorldState;
}  // namespace physics_detail

class Joint : public Component {
public:
    enum class Kind { Hinge, Character, Fixed };

    Ref<Rigidbody> connectedBody;
    Vec3 anchor{0.0};            // in the entity's frame
    Vec3 axis{1.0, 0.0, 0.0};    // in the entity's frame: the hinge axis, the character joint's twist axis
    double breakForce = std::numeric_limits<double>::infinity();  // newtons; infinite: never breaks
    bool enableCollision = false;

    explicit Joint(Kind kind);
    ~Joint() override;

    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    // The Rigidbody on the joint's own entity, or null.
    [[nodiscard]] Rigidbody* body() const;
    // True once the joint has broken; it then holds nothing for good.
    [[nodiscard]] bool broken() const noexcept { return broken_; }
    // True while the joint acts (in the world, one side dynamic, not broken).
    [[nodiscard]] bool acting() const noexcept;
    // The anchor in world space as the own body carries it, and as the
    // connected body carries it; apart only as far as the joint gives way.
    [[nodiscard]] Vec3 world_anchor() const;
    [[nodiscard]] Vec3 connected_world_anchor() const;

protected:
    void on_live_changed(bool live) override;
    void on_destroyed() override;
    template <typename T>
    static void describe_joint(TypeBuilder<T>& t);

private:
    friend struct physics_detail::WorldState;
    Kind kind_;
    std::unique_ptr<physics_detail::JointState> state_;  // while listed in a world
    PhysicsWorld* physics_ = nullptr;                     // the same
    bool framed_ = false;  // the connected body's frame has been taken
    bool broken_ = false;
    // The joint's frame in the connected body's frame (origin: the anchor).
    Vec3 connected_pos_{0.0};
    Quat connected_rot_{1.0, 0.0, 0.0, 0.0};
    std::uint64_t order_ = 0;
};

// Turns about `axis`, optionally between `minLimit` and `maxLimit` degrees:
// the angle by which this body has turned about `axis` (right-hand rule)
// against the connected body since the rest pose.
class HingeJoint : public Joint {
public:
    bool useLimits = false;
    double minLimit = 0.0;  // degrees
    double maxLimit = 0.0;  // degrees

    HingeJoint() : Joint(Kind::Hinge) {}
    static void describe(TypeBuilder<HingeJoint>& t);
};

// Swings in a cone around `axis` and twists about it: `swing1Limit` is the
// swing about `swingAxis`, `swing2Limit` the swing about the axis square to
// both, `twistLimit` the twist either way about `axis`, all in degrees from
// the rest pose.
class CharacterJoint : public Joint {
public:
    Vec3 swingAxis{0.0, 1.0, 0.0};
    double twistLimit = 20.0;
    double swing1Limit = 40.0;
    double swing2Limit = 40.0;

    CharacterJoint() : Joint(Kind::Character) {}
    static void describe(TypeBuilder<CharacterJoint>& t);
};

// Holds the two bodies in their rest pose to each other.
class FixedJoint : public Joint {
public:
    FixedJoint() : Joint(Kind::Fixed) {}
    static void describe(TypeBuilder<FixedJoint>& t);
};

}  // namespace gs
