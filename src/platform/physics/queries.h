#pragma once
// Ray and sphere casts and sphere overlaps. Queries use the poses of the last
// step (or of the last sync_transforms / Move); they never hit trigger
// colliders, nor a collider that contains the cast's origin.

#include "platform/core/math.h"

#include <cstdint>

namespace gs {

class Collider;
class Entity;
class Rigidbody;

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

}  // namespace gs
