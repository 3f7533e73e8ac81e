// The exact overlap test of a box and a round shape (sphere, capsule) that
// trigger reports rest on: near the surface, at rotated corners, at tiny and
// huge sizes, and against the full search it cuts short.

#include "platform/core/math.h"
#include "platform/physics/shapes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

namespace gs::physics_detail {
namespace {

WorldShape box_at(const Vec3& half, const Vec3& pos, const Vec3& degrees = Vec3(0.0)) {
    Dims d;
    d.kind = LocalShape::Kind::Box;
    d.half = half;
    return world_shape(d, pos, euler_to_quat(degrees));
}

WorldShape capsule_at(double radius, double half_segment, const Vec3& pos, const Vec3& degrees = Vec3(0.0)) {
    Dims d;
    d.kind = LocalShape::Kind::Capsule;
    d.radius = radius;
    d.half_segment = half_segment;
    d.axis = 1;
    return world_shape(d, pos, euler_to_quat(degrees));
}

// The distance from segment a-b to the box by a golden-section search over the
// whole segment, with no shortcut: what the overlap test must agree with.
double full_search_distance(const WorldShape& box, const Vec3& wa, const Vec3& wb) {
    const Quat inv = glm::conjugate(box.rot);
    const Vec3 a = inv * (wa - box.pos), b = inv * (wb - box.pos);
    auto f = [&](double t) { return glm::length(glm::max(glm::abs(a + (b - a) * t) - box.half, Vec3(0.0))); };
    if (a == b) return f(0.0);
    constexpr double g = 0.6180339887498949;
    double lo = 0.0, hi = 1.0;
    double x1 = hi - g * (hi - lo), x2 = lo + g * (hi - lo);
    double f1 = f(x1), f2 = f(x2);
    for (int i = 0; i < 60; ++i) {
        if (f1 <= f2) {
            hi = x2, x2 = x1, f2 = f1, x1 = hi - g * (hi - lo), f1 = f(x1);
        } else {
            lo = x1, x1 = x2, f1 = f2, x2 = lo + g * (hi - lo), f2 = f(x2);
        }
    }
    return std::min({f1, f2, f(0.0), f(1.0)});
}

TEST(ShapeOverlap, BoxAgainstRoundShapesNearTheSurface) {
    const double s2 = std::sqrt(2.0), s3 = std::sqrt(3.0);
    struct Case {
        std::string name;
        WorldShape box, round;
        bool overlap;
    };
    const Case cases[] = {
        // A unit box turned 45 degrees about y: its vertical edge reaches x = sqrt(2)/2.
        {"sphere just off a turned box's edge", box_at(Vec3(0.5), Vec3(0.0), Vec3(0, 45, 0)),
         capsule_at(0.1, 0.0, Vec3(s2 / 2 + 0.1 + 1e-6, 0, 0)), false},
        {"sphere just on a turned box's edge", box_at(Vec3(0.5), Vec3(0.0), Vec3(0, 45, 0)),
         capsule_at(0.1, 0.0, Vec3(s2 / 2 + 0.1 - 1e-6, 0, 0)), true},
        // A box turned about all three axes, a sphere out along the diagonal of one corner.
        {"sphere off a rotated box's corner", box_at(Vec3(0.5), Vec3(0.0), Vec3(20, 30, 40)),
         capsule_at(0.2, 0.0, euler_to_quat(Vec3(20, 30, 40)) * (glm::normalize(Vec3(1.0)) * (s3 / 2 + 0.2 + 1e-5))),
         false},
        {"sphere touching a rotated box's corner", box_at(Vec3(0.5), Vec3(0.0), Vec3(20, 30, 40)),
         capsule_at(0.2, 0.0, euler_to_quat(Vec3(20, 30, 40)) * (glm::normalize(Vec3(1.0)) * (s3 / 2 + 0.2 - 1e-5))),
         true},
        // An upright capsule whose lower end reaches toward a tilted box's upper corner.
        {"capsule end just off a tilted corner", box_at(Vec3(0.5), Vec3(0.0), Vec3(45, 0, 0)),
         capsule_at(0.2, 1.0, Vec3(0, s2 / 2 + 1.2 + 1e-5, 0)), false},
        {"capsule end touching a tilted corner", box_at(Vec3(0.5), Vec3(0.0), Vec3(45, 0, 0)),
         capsule_at(0.2, 1.0, Vec3(0, s2 / 2 + 1.2 - 1e-5, 0)), true},
        // A lying capsule whose segment passes beside a box's edge: the nearest point is mid-segment.
        {"lying capsule beside a box's edge", box_at(Vec3(1.0), Vec3(0.0)),
         capsule_at(0.25, 3.0, Vec3(1.0 + 0.25 / s2 + 1e-4, 1.0 + 0.25 / s2 + 1e-4, 0), Vec3(90, 0, 0)), false},
        {"lying capsule grazing a box's edge", box_at(Vec3(1.0), Vec3(0.0)),
         capsule_at(0.25, 3.0, Vec3(1.0 + 0.25 / s2 - 1e-4, 1.0 + 0.25 / s2 - 1e-4, 0), Vec3(90, 0, 0)), true},
        {"capsule crossing a box with both ends outside", box_at(Vec3(0.5), Vec3(0.0)),
         capsule_at(0.01, 5.0, Vec3(0.0)), true},
        {"capsule touching exactly at its end", box_at(Vec3(0.5), Vec3(0.0)), capsule_at(0.5, 1.0, Vec3(0, 2, 0)),
         true},
        {"tiny box, tiny sphere apart", box_at(Vec3(1e-4), Vec3(0.0)), capsule_at(1e-4, 0.0, Vec3(2.1e-4, 0, 0)),
         false},
        {"tiny box, tiny sphere touching", box_at(Vec3(1e-4), Vec3(0.0)), capsule_at(1e-4, 0.0, Vec3(1.9e-4, 0, 0)),
         true},
        {"huge box, capsule just outside", box_at(Vec3(5e4), Vec3(0.0), Vec3(0, 30, 0)),
         capsule_at(0.5, 0.4, euler_to_quat(Vec3(0, 30, 0)) * Vec3(5e4 + 0.51, 0, 0)), false},
        {"huge box, capsule just inside", box_at(Vec3(5e4), Vec3(0.0), Vec3(0, 30, 0)),
         capsule_at(0.5, 0.4, euler_to_quat(Vec3(0, 30, 0)) * Vec3(5e4 + 0.49, 0, 0)), true},
        {"huge capsule over a small box", box_at(Vec3(0.5), Vec3(0.0)), capsule_at(1e3, 1e4, Vec3(1e3 + 0.4, 0, 0)),
         true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shapes_overlap(c.box, c.round), c.overlap) << c.name;
        EXPECT_EQ(shapes_overlap(c.round, c.box), c.overlap) << c.name << " (round shape first)";
    }
}

// Capsules placed at random around turned boxes, each with a radius a hair above
// or below its distance to the box as the full search finds it: the test must
// give the search's answer every time, not an approximation of it.
TEST(ShapeOverlap, BoxAgainstCapsuleAgreesWithTheFullSearch) {
    std::mt19937_64 rng(20261225);
    std::uniform_real_distribution<double> u(-1.0, 1.0), size(0.01, 2.0), angle(0.0, 360.0);
    int inside = 0, outside = 0;
    for (int i = 0; i < 4000; ++i) {
        const double scale = i % 4 == 0 ? 1e-3 : (i % 4 == 1 ? 1e3 : 1.0);
        const WorldShape box = box_at(scale * Vec3(size(rng), size(rng), size(rng)),
                                      scale * Vec3(u(rng), u(rng), u(rng)), Vec3(angle(rng), angle(rng), angle(rng)));
        WorldShape round = capsule_at(1.0, scale * size(rng), scale * 3.0 * Vec3(u(rng), u(rng), u(rng)),
                                      Vec3(angle(rng), angle(rng), angle(rng)));
        const double d = full_search_distance(box, round.a, round.b);
        if (d <= 0.0) continue;
        // Just above, exactly at, and just below the distance the search finds, and a little
        // and well below it.
        for (const double r : {std::nextafter(d, 0.0), d, std::nextafter(d, 1e300), d * (1 - 1e-12), d * (1 + 1e-12),
                               d * (1 - 1e-7), d * (1 - 1e-3), d * 0.5}) {
            round.radius = r;
            const bool expected = d <= r;
            ASSERT_EQ(shapes_overlap(box, round), expected) << "case " << i << " radius " << r << " distance " << d;
            ++(expected ? inside : outside);
        }
    }
    EXPECT_GT(inside, 0);
    EXPECT_GT(outside, 0);
}

}  // namespace
}  // namespace gs::physics_detail
