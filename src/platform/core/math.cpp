#include "platform/core/math.h"

#include <cmath>

namespace gs {

namespace {
constexpr double kDeg = 3.14159265358979323846 / 180.0;

Quat axis_angle(const Vec3& axis, double degrees) {
    return glm::angleAxis(degrees * kDeg, axis);
}

double wrap360(double deg) {
    double r = std::fmod(deg, 360.0);
    if (r < 0) r += 360.0;
    if (r >= 360.0 - 1e-9) r = 0.0;
    return r;
}
}  // namespace

Quat euler_to_quat(const Vec3& d) noexcept {
    // Applied z first, then x, then y: q = qy * qx * qz.
    return axis_angle(kUp, d.y) * axis_angle(kRight, d.x) * axis_angle(kForward, d.z);
}

Vec3 quat_to_euler(const Quat& qin) noexcept {
    const Quat q = glm::normalize(qin);
    // The rotation matrix of q is Ry * Rx * Rz; read the angles back from it.
    // glm stores columns: r(row, col) = m[col][row].
    const glm::dmat3 m = glm::mat3_cast(q);
    auto r = [&](int i, int j) { return m[j][i]; };
    double sx = -r(1, 2);
    if (sx > 1.0) sx = 1.0;
    if (sx < -1.0) sx = -1.0;
    const double x = std::asin(sx);
    double y, z;
    if (std::abs(sx) < 0.9999999) {
        y = std::atan2(r(0, 2), r(2, 2));
        z = std::atan2(r(1, 0), r(1, 1));
    } else {
        // Gimbal lock: fold z into y.
        y = std::atan2(-r(2, 0), r(0, 0));
        z = 0.0;
    }
    return {wrap360(x / kDeg), wrap360(y / kDeg), wrap360(z / kDeg)};
}

Vec3 safe_normalize(const Vec3& v) noexcept {
    const double len = glm::length(v);
    if (!(len > 1e-5)) return Vec3{0.0};
    return v / len;
}

}  // namespace gs
