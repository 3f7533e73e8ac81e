#pragma once
// The navigation agent: an entity that the crowd moves on the navigation mesh
// towards its destination, at most `speed` metres per second, writing its
// position back to the entity every physics step.
//
// Set-up: an entity standing on (or within a metre above) walkable static
// geometry of a scene that builds a navigation mesh (see navigation.h). An
// agent off the mesh stands still, with one warning naming its entity.

#include "platform/core/component.h"
#include "platform/core/math.h"

namespace gs {

class Navigation;
template <typename T>
class TypeBuilder;

class NavMeshAgent : public Component {
public:
    double speed = 3.5;             // top speed, metres per second
    double acceleration = 8.0;      // metres per second squared
    double angularSpeed = 360.0;    // degrees per second the entity turns towards its motion
    double stoppingDistance = 0.0;  // stops this far from the destination
    double radius = 0.4;            // kept from other agents and walls
    double height = 1.8;
    bool updateRotation = true;     // turn the entity towards its motion
    bool isStopped = false;         // halts in place; the destination is kept

    static void describe(TypeBuilder<NavMeshAgent>& t);

    // Heads for the nearest point of the mesh to `target`; false when the
    // agent is not on a mesh or no point of the mesh lies near `target`.
    bool SetDestination(const Vec3& target);
    void Stop() { isStopped = true; }
    void Resume() { isStopped = false; }
    // Forgets the destination; the agent slows to a halt.
    void ResetPath();
    // Puts the agent at `position` (snapped to the mesh) without walking.
    bool Warp(const Vec3& position);

    [[nodiscard]] bool hasPath() const noexcept { return has_target_; }
    [[nodiscard]] const Vec3& destination() const noexcept { return target_; }
    // Straight-line distance left to the destination (0 without one).
    [[nodiscard]] double remainingDistance() const noexcept;
    [[nodiscard]] Vec3 velocity() const noexcept;
    [[nodiscard]] bool isOnNavMesh() const noexcept { return index_ >= 0; }

protected:
    void on_live_changed(bool live) override;

private:
    friend class Navigation;
    Navigation* nav_ = nullptr;   // while registered
    int index_ = -1;              // crowd slot, -1 while not on a mesh
    bool has_target_ = false;
    bool target_sent_ = false;    // the crowd has the current target
    bool stopped_sent_ = false;   // the crowd has been told to halt
    bool warned_ = false;
    Vec3 target_{0.0};
    Vec3 written_{0.0};           // the position written back last step
    double sent_speed_ = -1.0;
    double sent_accel_ = -1.0;
};

}  // namespace gs
