#pragma once
// Vectors and rotations in the engine's frame: left-handed, y up, forward +z,
// right +x. Euler angles are in degrees and apply z first, then x, then y.

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

namespace gs {

using Vec3 = glm::dvec3;
using Quat = glm::dquat;

inline constexpr Vec3 kForward{0.0, 0.0, 1.0};
inline constexpr Vec3 kUp{0.0, 1.0, 0.0};
inline constexpr Vec3 kRight{1.0, 0.0, 0.0};

// Rotation from Euler angles in degrees (z, then x, then y).
[[nodiscard]] Quat euler_to_quat(const Vec3& degrees) noexcept;
// Euler angles in degrees, each in [0, 360), that euler_to_quat maps back to q.
[[nodiscard]] Vec3 quat_to_euler(const Quat& q) noexcept;
// The zero vector for a zero or near-zero input, never NaN.
[[nodiscard]] Vec3 safe_normalize(const Vec3& v) noexcept;

}  // namespace gs
