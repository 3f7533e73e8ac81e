/*
 * Runs a scene's rigid bodies, colliders, walkers and triggers on top of Bullet, and answers ray,
 * sphere and overlap queries. Components register with one shared WorldState when they go live; a
 * new collider just marks the structure dirty, and its Bullet object is built by the next
 * ensure_structure, which steps and queries run first. A step copies entity poses into Bullet,
 * simulates once, writes dynamic bodies' poses back to their entities, then compares trigger
 * overlaps with those of the step before. That order counts, because the trigger pass reads the
 * exact double-precision shapes that the write-back has just placed.
 */
#include "platform/physics/physics.h"

#include "platform/core/engine.h"
#include "platform/core/entity.h"
#include "platform/scene/loader.h"
#include "platform/scene/registry.h"
#include "platform/core/world.h"

#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>

// How the world is laid out in Bullet
// -----------------------------------
// A Rigidbody is a Bullet rigid body whose compound shape holds the shapes of
// its solid colliders. Every other live collider (static, walker, trigger,
// including a body's triggers) has a collision object of its own: static
// colliders' objects are the solid geometry that bodies hit, triggers' objects
// touch nothing.
//
// The broadphase's pair cache, with the filter groups below, lists every pair
// of objects whose boxes overlap and that could make a trigger report; after
// each step those pairs get an exact overlap test (in double precision, here,
// collider by collider where a side is a body) and the result is compared
// with the previous step's. Casts gather candidates from the broadphase and
// test them exactly too. Bullet's narrow phase runs only for pairs with a
// dynamic body (see Dispatcher).

namespace gs {

namespace physics_detail {
namespace {

// --- Conversions -------------------------------------------------------------------

btVector3 to_bt(const Vec3& v) { return btVector3(btScalar(v.x), btScalar(v.y), btScalar(v.z)); }
Vec3 from_bt(const btVector3& v) { return Vec3(v.x(), v.y(), v.z()); }
// Bullet's quaternion constructor takes w last, while Quat takes it first, so the components are
// reordered here and in from_bt below.
btQuaternion to_bt(const Quat& q) { return btQuaternion(btScalar(q.x), btScalar(q.y), btScalar(q.z), btScalar(q.w)); }
Quat from_bt(const btQuaternion& q) { return Quat(q.w(), q.x(), q.y(), q.z()); }
btTransform to_bt(const Vec3& p, const Quat& q) { return btTransform(to_bt(q), to_bt(p)); }

const Quat kIdentity{1.0, 0.0, 0.0, 0.0};

// --- Filter groups and object tags ----------------------------------------------------

enum Group : int {
    kGroupBody = 1,            // a rigid body (compound of its solid colliders)
    kGroupSolid = 2,           // a static solid collider
    kGroupWalker = 4,          // a CharacterController
    kGroupStaticTrigger = 8,   // a trigger that belongs to no body
    kGroupBodyTrigger = 16,    // a trigger that belongs to a body
    kGroupInBody = 32,         // a body's solid collider: no object of its own
};

// The groups each group may pair with. Bullet keeps a pair when both sides accept each other, so
// the table is symmetric and an edit must change both rows. Solid and walker do not list each
// other, since a walker finds static geometry through its own sweep. Solid and static trigger do
// not either, because two static colliders never report.
int mask_of(int group) {
    switch (group) {
        case kGroupBody: return kGroupBody | kGroupSolid | kGroupWalker | kGroupStaticTrigger | kGroupBodyTrigger;
        case kGroupSolid: return kGroupBody | kGroupBodyTrigger;
        case kGroupWalker: return kGroupBody | kGroupStaticTrigger | kGroupBodyTrigger;
        case kGroupStaticTrigger: return kGroupBody | kGroupWalker | kGroupBodyTrigger;
        case kGroupBodyTrigger:
            return kGroupBody | kGroupSolid | kGroupWalker | kGroupStaticTrigger | kGroupBodyTrigger;
        // This covers kGroupInBody, whose colliders are in a body's compound and are not added to
        // the broadphase themselves.
        default: return 0;
    }
}

// btCollisionObject user index: what the user pointer is.
enum ObjectKind : int { kKindNone = 0, kKindCollider = 1, kKindBody = 2 };
// btCollisionObject user index 2: bits for the narrow-phase filter.
enum ObjectBits : int { kPhysical = 1, kDynamic = 2, kHasIgnores = 4 };

// Bullet takes a mass of 0 to mean static, so dynamic bodies get at least this much. AddForce
// divides by the mass with the same floor.
constexpr double kMinMass = 1e-7;
constexpr double kMaxCastLength = 1e5;  // "infinite" casts stop here
constexpr double kMinBulletSize = 1e-4;  // Bullet shapes are never thinner (exact tests use the true size)
constexpr double kWalkerSkin = 0.01;    // the walker stops this far short of what it hits
// The number of sweeps in one move. What is left of the motion after the last one is dropped.
constexpr int kWalkerIterations = 4;
// 0.7 is the cosine of about 45.6 degrees, so steeper slopes do not ground the walker.
constexpr double kGroundCos = 0.7;       // a surface whose normal has y above this is ground
constexpr double kSleepSpeed = 0.1;      // bodies slower than this (m/s, rad/s) for two seconds sleep

// --- Exact shapes in world space ------------------------------------------------------

// Scaled sizes of a collider, as its Bullet shape is built from them.
struct Dims {
    ShapeSpec::Kind kind = ShapeSpec::Kind::Box;
    Vec3 half{0.0};            // box half extents
    double radius = 0.0;       // sphere, capsule
    double half_segment = 0.0; // capsule: half the length of the core segment
    int axis = 1;
    // An exact comparison is enough: the sizes are recomputed from the same inputs at each sync,
    // so unchanged fields and scales give equal values and sync_collider keeps the Bullet shape.
    bool operator==(const Dims&) const = default;
};

// Applies the world scale to the component's sizes. Absolute scales and the floor at 0 keep
// mirrored entities and negative sizes from giving negative extents. A box scales per axis; a
// sphere takes the largest axis. Capsule example: radius 0.5, height 2, direction 1, scale (1, 2,
// 3) gives radius 0.5 * 3 = 1.5, full height 4 and half_segment 2 - 1.5 = 0.5.
Dims dims_of(const ShapeSpec& s, const Vec3& scale) {
    const Vec3 a = glm::abs(scale);
    Dims d;
    d.kind = s.kind;
    switch (s.kind) {
        case ShapeSpec::Kind::Box: d.half = 0.5 * glm::max(s.size, Vec3(0.0)) * a; break;
        case ShapeSpec::Kind::Sphere: d.radius = std::max(s.radius, 0.0) * std::max({a.x, a.y, a.z}); break;
        case ShapeSpec::Kind::Capsule: {
            // The direction is a plain field that code can set to anything, and it is used as a
            // vector index below.
            d.axis = std::clamp(s.direction, 0, 2);
            const int j = (d.axis + 1) % 3, k = (d.axis + 2) % 3;
            d.radius = std::max(s.radius, 0.0) * std::max(a[j], a[k]);
            const double h = std::max(s.height, 0.0) * a[d.axis];
            // The height includes both round caps. When it is less than two radii the segment
            // shrinks to a point and the capsule becomes a sphere.
            d.half_segment = std::max(0.0, 0.5 * h - d.radius);
            break;
        }
    }
    return d;
}

// A box, or a "round" shape: every point within `radius` of the segment a-b
// (a sphere when a == b).
struct WorldShape {
    bool box = true;
    // Kept for round shapes too: place compares pos and rot with the new pose to skip colliders
    // that did not move.
    Vec3 pos{0.0};
    Quat rot{1.0, 0.0, 0.0, 0.0};
    Vec3 half{0.0};
    double radius = 0.0;
    Vec3 a{0.0}, b{0.0};
};

WorldShape world_shape(const Dims& d, const Vec3& pos, const Quat& rot) {
    WorldShape s;
    s.pos = pos;
    s.rot = rot;
    if (d.kind == ShapeSpec::Kind::Box) {
        s.box = true;
        s.half = d.half;
        return s;
    }
    s.box = false;
    s.radius = d.radius;
    Vec3 axis(0.0);
    axis[d.axis] = 1.0;
    // A sphere has half_segment 0, so both ends fall on pos and the rest of the code can treat it
    // as a capsule of no length.
    const Vec3 off = rot * axis * d.half_segment;
    s.a = pos - off;
    s.b = pos + off;
    return s;
}

// The conjugate undoes a rotation only when the quaternion has unit length, which is why poses are
// normalized before they reach world_shape.
Vec3 to_local(const WorldShape& s, const Vec3& p) { return glm::conjugate(s.rot) * (p - s.pos); }

Vec3 closest_on_segment(const Vec3& a, const Vec3& b, const Vec3& p) {
    const Vec3 ab = b - a;
    const double l2 = glm::dot(ab, ab);
    // A sphere's segment has no length, and the division below would be 0 / 0.
    if (l2 <= 0.0) return a;
    const double t = std::clamp(glm::dot(p - a, ab) / l2, 0.0, 1.0);
    return a + ab * t;
}

// Squared distance between segments p1-q1 and p2-q2.
double segment_distance2(const Vec3& p1, const Vec3& q1, const Vec3& p2, const Vec3& q2) {
    // s and t are the fractions along the first and second segment where they come closest. The
    // unbounded solution gives s, and t follows from it. If t falls outside 0..1 it is moved to
    // that end and s is solved again for it, otherwise the pair would not be the nearest one.
    const Vec3 d1 = q1 - p1, d2 = q2 - p2, r = p1 - p2;
    const double a = glm::dot(d1, d1), e = glm::dot(d2, d2), f = glm::dot(d2, r);
    double s = 0.0, t = 0.0;
    constexpr double eps = 1e-18;
    // Both segments are points, as with two spheres, so the distance between the starts is the
    // answer.
    if (a <= eps && e <= eps) return glm::dot(r, r);
    if (a <= eps) {
        t = std::clamp(f / e, 0.0, 1.0);
    } else {
        const double c = glm::dot(d1, r);
        if (e <= eps) {
            s = std::clamp(-c / a, 0.0, 1.0);
        } else {
            const double b = glm::dot(d1, d2);
            const double denom = a * e - b * b;
            // For parallel segments denom is about 0 and many values of s are equally good, so 0
            // is taken and the end corrections below do the rest. Example: (0,0,0)-(2,0,0) against
            // (3,1,0)-(5,1,0) starts with s = 0 and t = -1.5; t becomes 0, s becomes 1, and the
            // squared distance is 1 + 1 = 2.
            s = denom > eps ? std::clamp((b * f - c * e) / denom, 0.0, 1.0) : 0.0;
            t = (b * s + f) / e;
            if (t < 0.0) {
                t = 0.0;
                s = std::clamp(-c / a, 0.0, 1.0);
            } else if (t > 1.0) {
                t = 1.0;
                s = std::clamp((b - c) / a, 0.0, 1.0);
            }
        }
    }
    const Vec3 diff = (p1 + d1 * s) - (p2 + d2 * t);
    return glm::dot(diff, diff);
}

// Distance from a point (in the box's local frame) to the box; 0 inside.
double box_local_distance(const Vec3& half, const Vec3& p) {
    // How far the point lies beyond the faces on each axis, 0 where it lies between them. Half
    // extents (1,1,1) and the point (4,5,0) give (3,4,0), a distance of 5.
    const Vec3 q = glm::max(glm::abs(p) - half, Vec3(0.0));
    return glm::length(q);
}

// Whether segment a-b (box-local) crosses the box.
bool segment_crosses_box(const Vec3& half, const Vec3& a, const Vec3& b) {
    // Slab test: t0..t1 is the part of the segment that lies between the face planes of the axes
    // handled so far. Once it is empty the segment misses the box.
    double t0 = 0.0, t1 = 1.0;
    const Vec3 d = b - a;
    for (int i = 0; i < 3; ++i) {
        // The segment runs parallel to these two faces, so it must already lie between them.
        // Leaving the axis here also avoids dividing by zero.
        if (std::abs(d[i]) < 1e-300) {
            if (std::abs(a[i]) > half[i]) return false;
            continue;
        }
        double u = (-half[i] - a[i]) / d[i], v = (half[i] - a[i]) / d[i];
        if (u > v) std::swap(u, v);
        t0 = std::max(t0, u);
        t1 = std::min(t1, v);
        if (t0 > t1) return false;
    }
    return true;
}

// Distance from segment a-b (world) to the box, exact up to `reach`. The
// distance to a convex set is convex along the segment, so a golden-section
// search finds its minimum.
double box_segment_distance(const WorldShape& box, const Vec3& wa, const Vec3& wb, double reach) {
    const Vec3 a = to_local(box, wa), b = to_local(box, wb);
    // A sphere has a single point to test, so no search is needed.
    if (a == b) return box_local_distance(box.half, a);
    // Farther than `reach` even from the segment's nearest possible point: no need to be exact.
    const Vec3 mid = 0.5 * (a + b);
    const double half_length = 0.5 * glm::length(b - a);
    // Moving a point by some length changes its distance to the box by at most that length. No
    // point of the segment can therefore be nearer than the midpoint's distance less half the
    // segment.
    const double coarse = box_local_distance(box.half, mid) - half_length;
    // This is a lower bound already above reach. Callers compare the result with the radius they
    // passed as reach, so their answer is the same as with the exact distance.
    if (coarse > reach) return coarse;
    // Where the segment passes through the box the distance is exactly 0, which the search below
    // would merely approach.
    if (segment_crosses_box(box.half, a, b)) return 0.0;
    auto f = [&](double t) { return box_local_distance(box.half, a + (b - a) * t); };
    // With this ratio one of the two inner samples can be reused after each cut, so a round costs
    // one evaluation. Sixty rounds shrink the interval to about 3e-13 of the segment.
    constexpr double g = 0.6180339887498949;
    double lo = 0.0, hi = 1.0;
    double x1 = hi - g * (hi - lo), x2 = lo + g * (hi - lo);
    double f1 = f(x1), f2 = f(x2);
    for (int i = 0; i < 60; ++i) {
        // The function is convex, so when the left sample is not the higher one, a minimum lies to
        // the left of x2 and the right end can be cut off.
        if (f1 <= f2) {
            hi = x2;
            x2 = x1;
            f2 = f1;
            x1 = hi - g * (hi - lo);
            f1 = f(x1);
        } else {
            lo = x1;
            x1 = x2;
            f1 = f2;
            x2 = lo + g * (hi - lo);
            f2 = f(x2);
        }
    }
    // The ends are tested as well, because the inner samples approach a minimum at t = 0 or t = 1
    // without reaching it.
    return std::min({f1, f2, f(0.0), f(1.0)});
}

// Separating-axis test of two boxes (touching counts as overlapping).
bool boxes_overlap(const WorldShape& A, const WorldShape& B) {
    // The columns of ma and mb are the two boxes' axes in world space. R[i][j] is the cosine
    // between axis i of A and axis j of B, which lets the tests below work in A's frame. One axis
    // on which the projections are apart proves that the boxes do not overlap, so the function
    // returns false at the first.
    const glm::dmat3 ma = glm::mat3_cast(A.rot), mb = glm::mat3_cast(B.rot);
    double R[3][3], AbsR[3][3];
    constexpr double eps = 1e-9;  // keeps parallel edges from giving a null cross axis
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            R[i][j] = glm::dot(ma[i], mb[j]);
            AbsR[i][j] = std::abs(R[i][j]) + eps;
        }
    const Vec3 d = B.pos - A.pos;
    const double t[3] = {glm::dot(d, ma[0]), glm::dot(d, ma[1]), glm::dot(d, ma[2])};
    const Vec3& a = A.half;
    const Vec3& b = B.half;
    // The three face normals of A. Two aligned unit cubes whose centres are 1 apart compare 1 with
    // 0.5 + 0.5 plus a trace from eps, so touching counts as overlap.
    for (int i = 0; i < 3; ++i) {
        const double ra = a[i], rb = b[0] * AbsR[i][0] + b[1] * AbsR[i][1] + b[2] * AbsR[i][2];
        if (std::abs(t[i]) > ra + rb) return false;
    }
    // The three face normals of B, with the centre distance projected on them through R.
    for (int j = 0; j < 3; ++j) {
        const double ra = a[0] * AbsR[0][j] + a[1] * AbsR[1][j] + a[2] * AbsR[2][j], rb = b[j];
        if (std::abs(t[0] * R[0][j] + t[1] * R[1][j] + t[2] * R[2][j]) > ra + rb) return false;
    }
    // The nine cross products of an edge of A with an edge of B. They are needed for boxes that
    // are apart edge to edge, which no face normal can show.
    for (int i = 0; i < 3; ++i) {
        const int i1 = (i + 1) % 3, i2 = (i + 2) % 3;
        for (int j = 0; j < 3; ++j) {
            const int j1 = (j + 1) % 3, j2 = (j + 2) % 3;
            const double ra = a[i1] * AbsR[i2][j] + a[i2] * AbsR[i1][j];
            const double rb = b[j1] * AbsR[i][j2] + b[j2] * AbsR[i][j1];
            if (std::abs(t[i2] * R[i1][j] - t[i1] * R[i2][j]) > ra + rb) return false;
        }
    }
    return true;
}

// A round shape is a segment with a radius, so it overlaps when its segment comes within that
// radius of the other shape. Passing the radius as reach lets distant boxes leave early, and two
// round shapes compare squared distances, which saves a square root.
bool shapes_overlap(const WorldShape& A, const WorldShape& B) {
    if (A.box && B.box) return boxes_overlap(A, B);
    if (A.box) return box_segment_distance(A, B.a, B.b, B.radius) <= B.radius;
    if (B.box) return box_segment_distance(B, A.a, A.b, A.radius) <= A.radius;
    const double r = A.radius + B.radius;
    return segment_distance2(A.a, A.b, B.a, B.b) <= r * r;
}

// Distance from a point to the shape; 0 inside or on its surface.
double distance_to(const WorldShape& s, const Vec3& p) {
    if (s.box) return box_local_distance(s.half, to_local(s, p));
    // Inside the shape the difference is negative and is raised to 0, as the box case also gives 0
    // inside.
    return std::max(0.0, glm::length(p - closest_on_segment(s.a, s.b, p)) - s.radius);
}

// A contact along a unit direction: t is the distance travelled and normal points away from the
// shape. It also serves as the best hit so far, which the ray functions replace only with
// something nearer, so sweep starts it at infinity.
struct SweepHit {
    double t = 0.0;
    Vec3 normal{0.0};
};

// Ray (unit direction) against a sphere; the entry distance (0 if inside).
bool ray_sphere(const Vec3& o, const Vec3& d, const Vec3& c, double r, double& t) {
    const Vec3 m = o - c;
    const double b = glm::dot(m, d), cc = glm::dot(m, m) - r * r;
    // The start is outside the sphere and the ray leads away from it.
    if (cc > 0.0 && b > 0.0) return false;
    const double disc = b * b - cc;
    if (disc < 0.0) return false;
    // From inside, the nearer root is negative and becomes 0. From (-5,0,0) along +x at a unit
    // sphere in the origin: b = -5, cc = 24, disc = 1, so t = 5 - 1 = 4.
    t = std::max(0.0, -b - std::sqrt(disc));
    return true;
}

// Gives a usable normal when the vector has no direction, as when a ray starts on a sphere's
// centre. Callers pass the reversed ray direction as the fallback.
Vec3 normal_or(const Vec3& v, const Vec3& fallback) {
    const Vec3 n = safe_normalize(v);
    return n == Vec3(0.0) ? fallback : n;
}

// Ray against the points within `r` of segment a-b; keeps the hit if nearer than `best`.
void ray_round(const Vec3& o, const Vec3& d, const Vec3& a, const Vec3& b, double r, SweepHit& best) {
    // The surface is a cylinder wall closed by two end spheres, so the wall is tried first and
    // then each end, and the nearest hit stays in best.
    const Vec3 ab = b - a;
    const double l2 = glm::dot(ab, ab);
    if (l2 > 1e-18) {
        const Vec3 ao = o - a;
        // dp and mp are the ray's direction and start with the part along the segment taken out.
        // That turns the cylinder into a circle and leaves a quadratic in t.
        const Vec3 dp = d - ab * (glm::dot(d, ab) / l2);
        const Vec3 mp = ao - ab * (glm::dot(ao, ab) / l2);
        const double A = glm::dot(dp, dp), B = glm::dot(dp, mp), C = glm::dot(mp, mp) - r * r;
        // With A near 0 the ray runs along the axis, and with C at or below 0 it starts within the
        // endless cylinder. In both cases the surface can be entered only through an end sphere.
        if (A > 1e-18 && C > 0.0) {
            const double disc = B * B - A * C;
            if (disc >= 0.0) {
                const double t = (-B - std::sqrt(disc)) / A;
                if (t >= 0.0 && t < best.t) {
                    const Vec3 p = o + d * t;
                    const double s = glm::dot(p - a, ab) / l2;
                    // s tells where along the segment the wall was met. Beyond 0..1 the ray met
                    // the endless cylinder past its end, where the spheres below decide.
                    if (s >= 0.0 && s <= 1.0) {
                        best.t = t;
                        best.normal = normal_or(mp + dp * t, -d);
                    }
                }
            }
        }
    }
    double t = 0.0;
    if (ray_sphere(o, d, a, r, t) && t < best.t) {
        best.t = t;
        best.normal = normal_or(o + d * t - a, -d);
    }
    // For a sphere both ends are the same point, so the second test is skipped.
    if (l2 > 1e-18 && ray_sphere(o, d, b, r, t) && t < best.t) {
        best.t = t;
        best.normal = normal_or(o + d * t - b, -d);
    }
}

// Ray against a box centred at the origin (local frame); keeps the hit if nearer.
void ray_box(const Vec3& o, const Vec3& d, const Vec3& half, SweepHit& best) {
    // The same slab test as in segment_crosses_box, without an upper limit. t0 starts at 0, so a
    // box behind the ray fails with t1 below t0, and a start inside the box leaves t0 at 0 and
    // axis at -1.
    double t0 = 0.0, t1 = std::numeric_limits<double>::infinity();
    int axis = -1;
    for (int i = 0; i < 3; ++i) {
        if (std::abs(d[i]) < 1e-300) {
            if (std::abs(o[i]) > half[i]) return;
            continue;
        }
        double u = (-half[i] - o[i]) / d[i], v = (half[i] - o[i]) / d[i];
        if (u > v) std::swap(u, v);
        if (u > t0) {
            t0 = u;
            // The last axis to raise t0 belongs to the face through which the ray finally enters.
            axis = i;
        }
        t1 = std::min(t1, v);
        if (t0 > t1) return;
    }
    if (t0 >= best.t) return;
    best.t = t0;
    // No face was crossed, because the ray starts in the box or on its surface, so the normal just
    // faces the ray.
    if (axis < 0) {
        best.normal = -d;
    } else {
        best.normal = Vec3(0.0);
        // The entered face looks against the motion: a ray along +x enters through the -x face,
        // whose normal is (-1, 0, 0).
        best.normal[axis] = d[axis] > 0.0 ? -1.0 : 1.0;
    }
}

// A sphere of radius r (0: a ray) from o along unit d, up to max_t, against the
// shape; the sphere must not overlap the shape at the start.
bool sweep(const WorldShape& s, const Vec3& o, const Vec3& d, double r, double max_t, SweepHit& hit) {
    // Sweeping a sphere along a line equals casting a ray from its centre at the shape grown by r.
    // A round shape grows by adding r to its radius; a box has its rounded edges and corners put
    // together from parts.
    SweepHit best;
    best.t = std::numeric_limits<double>::infinity();
    if (!s.box) {
        ray_round(o, d, s.a, s.b, s.radius + r, best);
    } else {
        // The direction is rotated but not moved, and it keeps its unit length, so distances found
        // in the box's frame are also valid in the world.
        const Vec3 lo = to_local(s, o), ld = glm::conjugate(s.rot) * d;
        if (r <= 0.0) {
            ray_box(lo, ld, s.half, best);
        } else {
            // The box grown by r: three boxes each grown along one axis, and
            // the twelve edges grown into capsules (their ends are the corners).
            for (int i = 0; i < 3; ++i) {
                Vec3 h = s.half;
                h[i] += r;
                ray_box(lo, ld, h, best);
            }
            for (int i = 0; i < 3; ++i) {
                const int j = (i + 1) % 3, k = (i + 2) % 3;
                for (int sj = -1; sj <= 1; sj += 2)
                    for (int sk = -1; sk <= 1; sk += 2) {
                        // sj and sk pick one of the four edges that run along axis i. For i = 0
                        // and both signs positive it goes from (-hx, hy, hz) to (hx, hy, hz).
                        // Three axes with four edges each make the twelve.
                        Vec3 ea(0.0);
                        ea[j] = sj * s.half[j];
                        ea[k] = sk * s.half[k];
                        Vec3 eb = ea;
                        ea[i] = -s.half[i];
                        eb[i] = s.half[i];
                        ray_round(lo, ld, ea, eb, r, best);
                    }
            }
        }
        best.normal = s.rot * best.normal;
    }
    // Without a hit best.t is still infinite and fails here. Written as a negation, the test turns
    // away NaN as well. The output is untouched on failure.
    if (!(best.t <= max_t)) return false;
    hit = best;
    return true;
}

// --- The entity chain -------------------------------------------------------------------

// A collider's pose, read from its entity and every ancestor in one walk.
struct ChainPose {
    Vec3 pos{0.0};       // the shape's centre in world space
    Quat rot{1.0, 0.0, 0.0, 0.0};
    Vec3 scale{1.0};     // world scale (the product of the local scales)
    Vec3 rel_pos{0.0};   // the centre in the owner body's frame
    Quat rel_rot{1.0, 0.0, 0.0, 0.0};
    std::uint64_t chain = 0;  // identifies the list of ancestors
};

// Climbs from the collider's entity to the root, carrying the shape's centre through scale,
// rotation and translation at each level. The scale is the plain product of the local scales, so
// rotated parents with uneven scale add no shear to the sizes. With a null body_entity the
// relative pose keeps its defaults.
ChainPose chain_pose(const Entity& e, const Vec3& center, const Entity* body_entity) {
    ChainPose c;
    Vec3 p = center;
    Quat r = kIdentity;
    Vec3 s(1.0);
    std::uint64_t h = 1469598103934665603ull;
    for (const Entity* x = &e; x; x = x->parent()) {
        // The relative pose is taken after the body entity's scale but before its rotation and
        // position, because a Bullet body carries the latter two and no scale. A centre of (0,1,0)
        // on a body entity scaled by 2 gives rel_pos (0,2,0).
        if (x == body_entity) {
            c.rel_pos = p * x->local_scale();
            c.rel_rot = r;
        }
        p = x->local_rotation() * (p * x->local_scale()) + x->local_position();
        r = x->local_rotation() * r;
        s *= x->local_scale();
        // Mixes in the address of this entity, in order, so that a new parent at any level shows
        // up in sync_collider as a different chain.
        h = (h ^ static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(x))) * 1099511628211ull;
    }
    c.pos = p;
    c.rot = glm::normalize(r);
    c.rel_rot = glm::normalize(c.rel_rot);
    c.scale = s;
    c.chain = h;
    return c;
}

// Builds the shape for Bullet, with sizes raised to kMinBulletSize. The exact tests go by the
// Dims, so a flat collider is still flat for casts and triggers.
std::unique_ptr<btCollisionShape> make_bullet_shape(const Dims& d) {
    switch (d.kind) {
        case ShapeSpec::Kind::Box:
            return std::make_unique<btBoxShape>(to_bt(glm::max(d.half, Vec3(kMinBulletSize))));
        case ShapeSpec::Kind::Sphere: return std::make_unique<btSphereShape>(btScalar(std::max(d.radius, kMinBulletSize)));
        case ShapeSpec::Kind::Capsule: {
            const auto r = btScalar(std::max(d.radius, kMinBulletSize));
            // Bullet measures a capsule's height between the centres of its caps, which is the
            // core segment and not the full height.
            const auto h = btScalar(2.0 * d.half_segment);
            if (d.axis == 0) return std::make_unique<btCapsuleShapeX>(r, h);
            if (d.axis == 2) return std::make_unique<btCapsuleShapeZ>(r, h);
            return std::make_unique<btCapsuleShape>(r, h);
        }
    }
    return nullptr;
}

}  // namespace

// --- Per-object state ---------------------------------------------------------------------

struct ColliderState {
    btCollisionObject object;     // in the world unless the collider is part of a body's compound
    std::unique_ptr<btCollisionShape> shape;
    // The sizes last applied. sync_collider compares them with the current ones to find a change
    // of field or scale.
    Dims dims;
    WorldShape world;             // the exact shape where the object stands
    Vec3 rel_pos{0.0};            // pose in the owner body's frame
    Quat rel_rot{1.0, 0.0, 0.0, 0.0};
    // ChainPose::chain from when the collider was set up. A different value later means the
    // hierarchy above it changed, and with it perhaps the owner.
    std::uint64_t chain = 0;
    int group = 0;
    // The flag as applied, which may lag behind the component's public isTrigger until the next
    // sync.
    bool trigger = false;
    bool redo = false;            // set up again at the next structure pass
    // An object that was not added to the world has no broadphase handle, so code has to ask this
    // before it touches the handle.
    [[nodiscard]] bool has_object() const noexcept { return group != kGroupInBody; }
};

struct BodyState {
    // Passing false leaves out Bullet's tree over the children, so they are tested one after
    // another.
    btCompoundShape compound{false};
    // Declared after the compound so that it is destroyed first, since the body points at that
    // shape.
    std::unique_ptr<btRigidBody> body;
    std::vector<Collider*> solids;  // the compound's children, in creation order
    bool compound_dirty = true;
    bool props_dirty = true;        // mass, gravity, rotation freeze
    bool kinematic = false;         // as applied
    bool in_world = false;
    double applied_mass = -1.0;
    bool applied_gravity = false;
    bool applied_freeze = false;
    double damping_key[3] = {-1.0, -1.0, -1.0};  // drag, angular drag, dt of the applied damping
    Vec3 written_local_pos{0.0};    // the entity's local pose after the last write-back
    Quat written_local_rot{1.0, 0.0, 0.0, 0.0};
    Vec3 pos{0.0};                  // the body's pose as last set or read
    Quat rot{1.0, 0.0, 0.0, 0.0};
};

// --- The world ------------------------------------------------------------------------------

struct WorldState;

// Bullet's narrow phase runs only between solid objects with a dynamic body
// on one side, and not between objects whose colliders ignore each other.
class Dispatcher : public btCollisionDispatcher {
public:
    // Runs while the WorldState is itself still under construction, so the reference is stored and
    // not used yet.
    Dispatcher(btCollisionConfiguration* config, WorldState& w) : btCollisionDispatcher(config), w_(w) {}
    bool needsCollision(const btCollisionObject* a, const btCollisionObject* b) override;

private:
    WorldState& w_;
};

// A trigger and a collider inside it during one step. The order numbers stay with a component,
// while the life numbers change whenever it goes live, so a collider that was switched off and on
// again is not taken for its earlier self.
struct Overlap {
    std::uint64_t t_order, t_life, o_order, o_life;
    ComponentId trigger, other;
    // Both the sort in find_overlaps and the merge in report depend on this one ordering. If they
    // disagreed, overlaps that go on would be reported as ending and starting.
    [[nodiscard]] bool before(const Overlap& x) const noexcept {
        if (t_order != x.t_order) return t_order < x.t_order;
        if (t_life != x.t_life) return t_life < x.t_life;
        if (o_order != x.o_order) return o_order < x.o_order;
        return o_life < x.o_life;
    }
};

struct IgnorePair {
    const Collider* a;  // a < b (pointer order: only membership is looked up)
    const Collider* b;
};

// The state behind PhysicsWorld. A Rigidbody in bodies has its state_ set, while a Collider in
// colliders may be without one until ensure_structure has run. The lists hold raw pointers that
// the components withdraw when they stop being live or are destroyed.
struct WorldState {
    WorldState(PhysicsWorld& p, Engine& e) : physics(p), engine(e) {
        // Bullet now refreshes the boxes of active objects only. Colliders' own objects have
        // simulation disabled, so whoever moves or reshapes one has to call updateSingleAabb for
        // it.
        world.setForceUpdateAllAabbs(false);
        world.setGravity(to_bt(gravity));
        // Boxes of moving objects are stretched along their motion by half their
        // size, so that a mover rebuilds its broadphase entry every few steps
        // rather than every step.
        broadphase.setVelocityPrediction(btScalar(1));
    }
    ~WorldState();

    PhysicsWorld& physics;
    Engine& engine;
    // The order of declaration matters: the dispatcher is built from config, and world points at
    // the members before it. Destruction runs in reverse, so world goes first.
    btDefaultCollisionConfiguration config;
    Dispatcher dispatcher{&config, *this};
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &config};

    Vec3 gravity{0.0, -9.81, 0.0};
    std::vector<Collider*> colliders;  // live, in creation order
    std::vector<Rigidbody*> bodies;    // live, in creation order
    std::vector<IgnorePair> ignores;   // sorted
    std::vector<Overlap> overlaps;     // trigger overlaps of the last step, sorted
    std::vector<Overlap> scratch;
    std::vector<std::unique_ptr<btCollisionShape>> retired;  // shapes a compound may still name
    std::uint64_t next_order = 1;
    std::uint64_t next_life = 1;
    // The time step that sync_transforms uses for damping between steps; the default serves until
    // the first step.
    double last_dt = 0.02;
    bool structure_dirty = false;
    bool ignore_bits_dirty = false;

    // Registration.
    void add_collider(Collider& c);
    void remove_collider(Collider& c);
    void forget_collider(Collider& c);
    void add_body(Rigidbody& rb);
    void remove_body(Rigidbody& rb);

    // Structure: owners, objects, filter groups, compounds.
    void ensure_structure();
    void redo_subtree(Entity& root);
    Rigidbody* find_owner(const Collider& c) const;
    void create_state(Collider& c, Rigidbody* owner);
    void drop_state(Collider& c);
    void rebuild_compounds();
    void apply_body_mode(Rigidbody& rb);
    void apply_body_props(Rigidbody& rb, double dt);
    void refresh_ignore_bits();

    // Sleeping: Bullet wakes bodies touched by moving bodies; the rest is here.
    static void wake(Rigidbody& rb) {
        // A kinematic body has deactivation disabled and so has no sleep to be woken from.
        if (rb.state_ && !rb.state_->kinematic) rb.state_->body->activate(true);
    }
    void wake_near(const btVector3& min, const btVector3& max);
    // Solid ground and walkers can hold up or push a body. A trigger that comes or goes leaves
    // sleepers alone.
    static bool wakes_bodies(const ColliderState& st) { return st.group == kGroupSolid || st.group == kGroupWalker; }

    // Poses.
    void sync(bool stepping, double dt);
    bool sync_collider(Collider& c);
    void place(Collider& c, const Vec3& pos, const Quat& rot);
    void write_back();

    // Triggers.
    void find_overlaps();
    void consider(const Collider& t, const Collider& o);
    void report(std::vector<TriggerReport>& out);
    [[nodiscard]] bool still_live(ComponentId id, std::uint64_t life) const;

    // Ignoring.
    [[nodiscard]] bool ignored(const Collider& a, const Collider& b) const noexcept;
    [[nodiscard]] bool objects_ignored(const btCollisionObject* a, const btCollisionObject* b) const;
    [[nodiscard]] const btCollisionObject* physical_object(const Collider& c) const;
    void set_ignored(Collider& a, Collider& b, bool ignore);

    // Queries.
    std::optional<RaycastHit> cast(const Vec3& origin, double radius, const Vec3& direction, double max_distance,
                                   std::uint32_t mask);
    void overlap_sphere(const Vec3& centre, double radius, std::vector<Collider*>& out, std::uint32_t mask);
    void move_walker(CharacterController& cc, const Vec3& delta);

    // Helpers.
    static Collider* collider_of(const btCollisionObject* o) {
        // The user pointer is a Collider or a Rigidbody depending on the index, so the index must
        // be checked before the cast.
        return o->getUserIndex() == kKindCollider ? static_cast<Collider*>(o->getUserPointer()) : nullptr;
    }
    template <typename T>
    static void insert_by_order(std::vector<T*>& list, T* item) {
        // Keeps a list in creation order even when a component comes back after being disabled,
        // because its order_ stays the same.
        auto it = std::upper_bound(list.begin(), list.end(), item,
                                   [](const T* x, const T* y) { return x->order_ < y->order_; });
        list.insert(it, item);
    }
    void set_gravity(const Vec3& g) {
        gravity = g;
        world.setGravity(to_bt(g));
        // Bodies have world gravity switched off and carry their own, so each one has to be given
        // the new value by the next apply_body_props.
        for (Rigidbody* rb : bodies) rb->state_->props_dirty = true;
    }
    static ColliderState* state_of(const Collider& c) { return c.state_.get(); }
    static Rigidbody* body_of(const btCollisionObject* o) {
        return o->getUserIndex() == kKindBody ? static_cast<Rigidbody*>(o->getUserPointer()) : nullptr;
    }
    static const std::vector<Collider*>& solids_of(const Rigidbody& rb) { return rb.state_->solids; }
    static std::uint64_t order_of(const Collider& c) { return c.order_; }
    static bool dynamic_owner(const Collider& c) { return c.owner_ && c.owner_->state_ && !c.owner_->state_->kinematic; }
    void release_if_unused(Collider& c) {
        // physics_ must stay set while the collider is listed or named in an ignore pair, as its
        // destructor goes through that pointer to remove both.
        if (!c.listed_ && c.ignores_ == 0) c.physics_ = nullptr;
    }
};

bool Dispatcher::needsCollision(const btCollisionObject* a, const btCollisionObject* b) {
    const int fa = a->getUserIndex2(), fb = b->getUserIndex2();
    // Triggers lack the physical bit. Their pairs stay in the cache for find_overlaps but get no
    // contacts.
    if (!(fa & kPhysical) || !(fb & kPhysical)) return false;
    if (!((fa | fb) & kDynamic)) return false;
    // objects_ignored walks the whole list of pairs, so it is asked only when both objects have
    // some ignored partner.
    if ((fa & kHasIgnores) && (fb & kHasIgnores) && w_.objects_ignored(a, b)) return false;
    return btCollisionDispatcher::needsCollision(a, b);
}

WorldState::~WorldState() {
    // Whatever is still registered lets go of this world.
    for (Collider* c : colliders) {
        // Colliders go before bodies: drop_state still takes shapes out of the owner's compound
        // and wakes nearby bodies, and both need the bodies' states.
        if (c->state_) drop_state(*c);
        c->listed_ = false;
        c->physics_ = nullptr;
    }
    colliders.clear();
    // Ignore pairs can name colliders that are not live and so were missed by the loop above. They
    // too must lose their pointer to this world.
    for (const IgnorePair& p : ignores) {
        const_cast<Collider*>(p.a)->ignores_ = 0;
        const_cast<Collider*>(p.a)->physics_ = nullptr;
        const_cast<Collider*>(p.b)->ignores_ = 0;
        const_cast<Collider*>(p.b)->physics_ = nullptr;
    }
    ignores.clear();
    for (Rigidbody* rb : bodies) {
        if (rb->state_->in_world) world.removeRigidBody(rb->state_->body.get());
        rb->state_.reset();
        rb->physics_ = nullptr;
    }
    bodies.clear();
}

// --- Registration ------------------------------------------------------------------------------

void WorldState::add_collider(Collider& c) {
    if (c.listed_) return;
    // Given once and then kept, so a collider that is disabled and enabled again returns to its
    // old place in the lists and in query results.
    if (c.order_ == 0) c.order_ = next_order++;
    c.life_ = next_life++;
    c.physics_ = &physics;
    c.listed_ = true;
    insert_by_order(colliders, &c);
    // The Bullet object waits for the next structure pass, when owners are looked up. Colliders
    // that go live together are thus set up together.
    structure_dirty = true;
}

// Takes the collider out of the simulation but keeps its ignore pairs, so it still ignores the
// same partners when it goes live again.
void WorldState::remove_collider(Collider& c) {
    if (!c.listed_) return;
    if (c.state_) drop_state(c);
    auto it = std::find(colliders.begin(), colliders.end(), &c);
    if (it != colliders.end()) colliders.erase(it);
    c.listed_ = false;
    c.owner_ = nullptr;
    if (c.ignores_ > 0) ignore_bits_dirty = true;
    release_if_unused(c);
}

// The final removal, which also drops the ignore pairs. The pairs hold raw pointers, so this has
// to happen before the collider's memory goes.
void WorldState::forget_collider(Collider& c) {
    remove_collider(c);
    if (c.ignores_ > 0) {
        std::erase_if(ignores, [&](const IgnorePair& p) {
            if (p.a != &c && p.b != &c) return false;
            auto* other = const_cast<Collider*>(p.a == &c ? p.b : p.a);
            // A pair counts once on either side. The partner may be left with no pair and not
            // live, and then lets go of the world as well.
            --other->ignores_;
            release_if_unused(*other);
            return true;
        });
        c.ignores_ = 0;
        ignore_bits_dirty = true;
    }
    c.physics_ = nullptr;
}

void WorldState::add_body(Rigidbody& rb) {
    if (rb.state_) return;
    if (rb.order_ == 0) rb.order_ = next_order++;
    auto st = std::make_unique<BodyState>();
    // The body starts with mass 0 and an empty compound. apply_body_mode sets the mass and adds
    // the body to the world, and rebuild_compounds fills in the shapes.
    btRigidBody::btRigidBodyConstructionInfo info(0.0, nullptr, &st->compound, btVector3(0, 0, 0));
    st->body = std::make_unique<btRigidBody>(info);
    btRigidBody& body = *st->body;
    Entity& e = rb.entity();
    st->pos = e.position();
    st->rot = glm::normalize(e.rotation());
    const btTransform t = to_bt(st->pos, st->rot);
    body.setWorldTransform(t);
    // Bullet keeps a second pose for interpolation. It has to start in the same place, or the body
    // would seem to have come from the origin.
    body.setInterpolationWorldTransform(t);
    // Recorded so that the next sync does not mistake the starting pose for a move by the game.
    st->written_local_pos = e.local_position();
    st->written_local_rot = e.local_rotation();
    body.setUserPointer(&rb);
    body.setUserIndex(kKindBody);
    body.setSleepingThresholds(btScalar(kSleepSpeed), btScalar(kSleepSpeed));
    // Without this flag Bullet would overwrite the body's own gravity with the world's, and
    // useGravity = false would have no effect.
    body.setFlags(body.getFlags() | BT_DISABLE_WORLD_GRAVITY);
    // The state must be in place before apply_body_mode, which reads it, and before find_owner can
    // accept this body as an owner.
    rb.state_ = std::move(st);
    rb.physics_ = &physics;
    apply_body_mode(rb);
    if (!rb.isKinematic) {
        // Velocities set while the body had no state were kept in the component and take effect
        // now.
        body.setLinearVelocity(to_bt(rb.velocity_));
        body.setAngularVelocity(to_bt(rb.angular_velocity_));
    }
    insert_by_order(bodies, &rb);
    redo_subtree(rb.entity());
}

void WorldState::remove_body(Rigidbody& rb) {
    if (!rb.state_) return;
    // The colliders leave while the body's state still exists, because drop_state removes their
    // shapes from its compound.
    for (Collider* c : colliders) {
        if (c->owner_ != &rb || !c->state_) continue;
        // Set up again, static or under another body, at the next structure pass.
        drop_state(*c);
    }
    if (rb.state_->in_world) world.removeRigidBody(rb.state_->body.get());
    rb.state_.reset();
    rb.physics_ = nullptr;
    // A body that goes live again starts from rest, unless new velocities are set in the meantime.
    rb.velocity_ = Vec3(0.0);
    rb.angular_velocity_ = Vec3(0.0);
    rb.force_ = Vec3(0.0);
    auto it = std::find(bodies.begin(), bodies.end(), &rb);
    if (it != bodies.end()) bodies.erase(it);
    structure_dirty = true;
    ignore_bits_dirty = true;
}

// --- Structure ---------------------------------------------------------------------------------

Rigidbody* WorldState::find_owner(const Collider& c) const {
    // A walker stands alone, even below an entity with a body.
    if (c.walker_) return nullptr;
    // The nearest body wins. Bodies that are not live have no state and are passed over, so their
    // colliders go to a body further up or become static.
    for (const Entity* e = &c.entity(); e; e = e->parent())
        for (const auto& comp : e->components())
            if (auto* rb = dynamic_cast<Rigidbody*>(comp.get()); rb && rb->state_) return rb;
    return nullptr;
}

// Sets up colliders that are new, or flagged because their place in the
// hierarchy, their trigger flag or the bodies above them changed.
void WorldState::ensure_structure() {
    if (!structure_dirty) return;
    structure_dirty = false;
    for (Collider* c : colliders) {
        if (c->state_ && !c->state_->redo) continue;
        if (c->state_) drop_state(*c);
        create_state(*c, find_owner(*c));
    }
    rebuild_compounds();
    // New objects come without the ignore bit, so the bits have to be worked out again.
    ignore_bits_dirty = true;
}

// A body became live: the colliders at or below its entity may now be its own.
void WorldState::redo_subtree(Entity& root) {
    std::vector<Entity*> stack{&root};
    while (!stack.empty()) {
        Entity* e = stack.back();
        stack.pop_back();
        // Colliders without a state need no flag, because ensure_structure sets those up in any
        // case.
        for (const auto& comp : e->components())
            if (auto* c = dynamic_cast<Collider*>(comp.get()); c && c->state_) c->state_->redo = true;
        for (Entity* ch : e->children()) stack.push_back(ch);
    }
    structure_dirty = true;
}

// Expects a collider without a state. Pose, sizes and owner are read in one go, and the group then
// decides whether the shape gets an object of its own or joins the owner's compound.
void WorldState::create_state(Collider& c, Rigidbody* owner) {
    auto st = std::make_unique<ColliderState>();
    c.owner_ = owner;
    // A walker counts as solid whatever its isTrigger holds.
    st->trigger = !c.walker_ && c.isTrigger;
    const ChainPose cp = chain_pose(c.entity(), c.center, owner ? &owner->entity() : nullptr);
    st->chain = cp.chain;
    st->dims = dims_of(c.shape(), cp.scale);
    st->shape = make_bullet_shape(st->dims);
    st->rel_pos = cp.rel_pos;
    st->rel_rot = cp.rel_rot;
    // A solid collider under a body is the one case without an object. Triggers keep their own
    // even there, so that the broadphase lists pairs for them.
    if (c.walker_) st->group = kGroupWalker;
    else if (st->trigger) st->group = owner ? kGroupBodyTrigger : kGroupStaticTrigger;
    else st->group = owner ? kGroupInBody : kGroupSolid;

    btCollisionObject& obj = st->object;
    obj.setCollisionShape(st->shape.get());
    obj.setUserPointer(&c);
    obj.setUserIndex(kKindCollider);
    const bool physical = st->group == kGroupSolid || st->group == kGroupWalker;
    obj.setUserIndex2(physical ? kPhysical : 0);
    if (!physical) obj.setCollisionFlags(obj.getCollisionFlags() | btCollisionObject::CF_NO_CONTACT_RESPONSE);
    // Bullet leaves these objects alone: the step moves them when they move.
    obj.forceActivationState(DISABLE_SIMULATION);
    // Walkers stay upright: the entity's rotation turns their centre offset but not the capsule.
    const Quat rot = c.walker_ ? kIdentity : cp.rot;
    st->world = world_shape(st->dims, cp.pos, rot);
    obj.setWorldTransform(to_bt(cp.pos, rot));
    c.state_ = std::move(st);
    if (c.state_->has_object()) {
        world.addCollisionObject(&c.state_->object, c.state_->group, mask_of(c.state_->group));
        if (wakes_bodies(*c.state_)) {
            // The handle and its box exist only once the object has been added to the world.
            const btBroadphaseProxy* h = c.state_->object.getBroadphaseHandle();
            wake_near(h->m_aabbMin, h->m_aabbMax);
        }
    } else {
        // owner cannot be null here, since kGroupInBody is chosen only when there is one.
        owner->state_->compound_dirty = true;
        owner->state_->solids.push_back(&c);  // in creation order at the next rebuild
    }
}

// Undoes create_state, either in the owner's compound or in the world. The collider may stay
// listed, and then the next structure pass sets it up again if structure_dirty is set.
void WorldState::drop_state(Collider& c) {
    ColliderState& st = *c.state_;
    if (!st.has_object()) {
        if (c.owner_ && c.owner_->state_) {
            BodyState& b = *c.owner_->state_;
            // The compound holds a plain pointer to the shape, which is freed with the state
            // below.
            b.compound.removeChildShape(st.shape.get());
            b.compound_dirty = true;
            std::erase(b.solids, &c);
        }
    } else {
        // The box is copied first, because removing the object destroys its handle. It is needed
        // afterwards to wake bodies that rested there.
        const btBroadphaseProxy* h = st.object.getBroadphaseHandle();
        const btVector3 lo = h->m_aabbMin, hi = h->m_aabbMax;
        world.removeCollisionObject(&st.object);
        if (wakes_bodies(st)) wake_near(lo, hi);
    }
    c.state_.reset();
    c.owner_ = nullptr;
}

// Refills the compounds marked dirty. The children are gathered by one pass over colliders, which
// is in creation order, so a compound's child order does not depend on the order in which things
// changed.
void WorldState::rebuild_compounds() {
    bool any = false;
    for (Rigidbody* rb : bodies)
        if (rb->state_->compound_dirty) {
            rb->state_->solids.clear();
            any = true;
        }
    if (!any) {
        // With no compound waiting for a rebuild, none still points at a retired shape, and they
        // can be freed.
        retired.clear();
        return;
    }
    for (Collider* c : colliders)
        if (c->state_ && !c->state_->has_object() && c->owner_->state_->compound_dirty)
            c->owner_->state_->solids.push_back(c);
    for (Rigidbody* rb : bodies) {
        BodyState& st = *rb->state_;
        if (!st.compound_dirty) continue;
        st.compound_dirty = false;
        while (st.compound.getNumChildShapes() > 0) st.compound.removeChildShapeByIndex(st.compound.getNumChildShapes() - 1);
        for (Collider* c : st.solids)
            st.compound.addChildShape(to_bt(c->state_->rel_pos, c->state_->rel_rot), c->state_->shape.get());
        // Different shapes mean a different inertia, which apply_body_props derives from the
        // compound.
        st.props_dirty = true;
        wake(*rb);
        world.updateSingleAabb(st.body.get());
        // The cached collision data of the body's pairs was made for the old children. It is
        // cleaned so that contacts are found afresh.
        if (st.body->getBroadphaseHandle())
            broadphase.getOverlappingPairCache()->cleanProxyFromPairs(st.body->getBroadphaseHandle(), &dispatcher);
    }
    retired.clear();
}

// Kinematic or dynamic. Bullet integrates only bodies that were not static
// when they were added, so a change of mode takes the body out and back in.
void WorldState::apply_body_mode(Rigidbody& rb) {
    BodyState& st = *rb.state_;
    // Runs at each sync and before velocity changes, so the usual case of an unchanged mode must
    // cost nothing.
    if (st.in_world && st.kinematic == rb.isKinematic) return;
    btRigidBody& body = *st.body;
    if (st.in_world) world.removeRigidBody(&body);
    st.kinematic = rb.isKinematic;
    if (st.kinematic) {
        body.setCollisionFlags(body.getCollisionFlags() | btCollisionObject::CF_KINEMATIC_OBJECT);
        body.setMassProps(0.0, btVector3(0, 0, 0));
        body.setLinearVelocity(btVector3(0, 0, 0));
        body.setAngularVelocity(btVector3(0, 0, 0));
        // Without the dynamic bit, the dispatcher skips this body against static geometry, walkers
        // and other kinematic bodies.
        body.setUserIndex2(kPhysical);
        // A kinematic body's velocity comes from its moves: start from rest.
        body.setInterpolationWorldTransform(body.getWorldTransform());
        // It moves whenever its entity does: it never sleeps.
        body.forceActivationState(DISABLE_DEACTIVATION);
    } else {
        body.setCollisionFlags(body.getCollisionFlags() & ~btCollisionObject::CF_KINEMATIC_OBJECT);
        // The inertia is left at zero for now. props_dirty below makes apply_body_props work out
        // the real one.
        body.setMassProps(btScalar(std::max(rb.mass, kMinMass)), btVector3(0, 0, 0));
        body.setUserIndex2(kPhysical | kDynamic);
        // A plain setActivationState would not take the body out of DISABLE_DEACTIVATION, which it
        // has if it was kinematic until now.
        body.forceActivationState(ACTIVE_TAG);
        body.setDeactivationTime(0);
        st.written_local_pos = rb.entity().local_position();
        st.written_local_rot = rb.entity().local_rotation();
    }
    body.updateInertiaTensor();
    world.addRigidBody(&body, kGroupBody, mask_of(kGroupBody));
    st.in_world = true;
    st.props_dirty = true;
    ignore_bits_dirty = true;
}

void WorldState::apply_body_props(Rigidbody& rb, double dt) {
    BodyState& st = *rb.state_;
    btRigidBody& body = *st.body;
    // The settings are plain public fields without setters, so changes are found by comparing them
    // with the values applied last.
    const double mass = std::max(rb.mass, kMinMass);
    if (st.props_dirty || mass != st.applied_mass || rb.useGravity != st.applied_gravity ||
        rb.freezeRotation != st.applied_freeze) {
        st.props_dirty = false;
        st.applied_mass = mass;
        st.applied_gravity = rb.useGravity;
        st.applied_freeze = rb.freezeRotation;
        if (st.kinematic) {
            body.setMassProps(0.0, btVector3(0, 0, 0));
        } else {
            btVector3 inertia(0, 0, 0);
            // A body without solid colliders keeps zero inertia, which Bullet treats as resistance
            // to all turning.
            if (st.compound.getNumChildShapes() > 0) st.compound.calculateLocalInertia(btScalar(mass), inertia);
            body.setMassProps(btScalar(mass), inertia);
        }
        body.updateInertiaTensor();
        // Set after the mass, since Bullet stores gravity as a force worked out from the mass.
        body.setGravity(rb.useGravity && !st.kinematic ? to_bt(gravity) : btVector3(0, 0, 0));
        body.setAngularFactor(rb.freezeRotation ? 0.0 : 1.0);
        wake(rb);
    }
    // Drag as velocity *= 1 - drag * dt per step, in Bullet's (1 - d)^dt form.
    if (rb.drag != st.damping_key[0] || rb.angularDrag != st.damping_key[1] || dt != st.damping_key[2]) {
        st.damping_key[0] = rb.drag;
        st.damping_key[1] = rb.angularDrag;
        st.damping_key[2] = dt;
        auto damping = [dt](double drag) {
            // keep is the share of velocity left after one step. Drag 1 at dt 0.02 keeps 0.98; the
            // damping is 1 - 0.98^50, about 0.636, and Bullet's (1 - 0.636)^0.02 gives 0.98 again.
            // Drag 50 at that dt keeps nothing, so the damping is 1 and the body stops.
            const double keep = std::clamp(1.0 - std::max(drag, 0.0) * dt, 0.0, 1.0);
            return keep <= 0.0 ? 1.0 : 1.0 - std::pow(keep, 1.0 / dt);
        };
        body.setDamping(btScalar(damping(rb.drag)), btScalar(damping(rb.angularDrag)));
    }
}

void WorldState::refresh_ignore_bits() {
    if (!ignore_bits_dirty) return;
    ignore_bits_dirty = false;
    // The bits are cleared everywhere and then set from the pairs, so objects whose last pair went
    // away lose theirs. For a collider in a compound it is the body that carries the bit.
    for (Collider* c : colliders)
        if (c->state_ && c->state_->has_object())
            c->state_->object.setUserIndex2(c->state_->object.getUserIndex2() & ~kHasIgnores);
    for (Rigidbody* rb : bodies) rb->state_->body->setUserIndex2(rb->state_->body->getUserIndex2() & ~kHasIgnores);
    for (const IgnorePair& p : ignores)
        for (const Collider* c : {p.a, p.b})
            if (const btCollisionObject* o = physical_object(*c))
                const_cast<btCollisionObject*>(o)->setUserIndex2(o->getUserIndex2() | kHasIgnores);
}

namespace {
struct WakeCallback : btBroadphaseAabbCallback {
    bool process(const btBroadphaseProxy* proxy) override {
        auto* obj = static_cast<btCollisionObject*>(proxy->m_clientObject);
        // Kinematic bodies are left out, and bodies already awake keep their timers.
        if (obj->getUserIndex() == kKindBody && (obj->getUserIndex2() & kDynamic) && !obj->isActive()) obj->activate(true);
        return true;
    }
};
}  // namespace

// A static collider or walker moved, appeared or went: sleeping bodies
// around it may have lost their support or been pushed into.
void WorldState::wake_near(const btVector3& min, const btVector3& max) {
    WakeCallback cb;
    // The margin reaches bodies that rest against the object with a small gap between the boxes.
    const btVector3 grow(btScalar(0.05), btScalar(0.05), btScalar(0.05));
    broadphase.aabbTest(min - grow, max + grow, cb);
}

// --- Poses -------------------------------------------------------------------------------------

void WorldState::place(Collider& c, const Vec3& pos, const Quat& rot) {
    ColliderState& st = *c.state_;
    // The usual case for colliders that stand still, which then cost no Bullet work. A NaN in
    // world.pos is unequal to everything, and sync_collider uses that to force an update.
    if (pos == st.world.pos && rot == st.world.rot) return;
    st.world = world_shape(st.dims, pos, rot);
    // A collider in a compound only needs its exact shape moved here; Bullet has its pose through
    // the body.
    if (!st.has_object()) return;
    btBroadphaseProxy* h = st.object.getBroadphaseHandle();
    // Copied by value, because updateSingleAabb changes the handle's box in place.
    const btVector3 old_min = h->m_aabbMin, old_max = h->m_aabbMax;
    st.object.setWorldTransform(to_bt(pos, rot));
    world.updateSingleAabb(&st.object);
    if (wakes_bodies(st)) {
        btVector3 lo = old_min, hi = old_max;
        // The union of the old and new boxes covers bodies that lost their support as well as
        // bodies that are now pushed into.
        lo.setMin(h->m_aabbMin);
        hi.setMax(h->m_aabbMax);
        wake_near(lo, hi);
    }
}

// Reads a collider's pose and size from its entity; false when its place in
// the hierarchy or its trigger flag changed (the structure must be redone).
bool WorldState::sync_collider(Collider& c) {
    ColliderState& st = *c.state_;
    const ChainPose cp = chain_pose(c.entity(), c.center, c.owner_ ? &c.owner_->entity() : nullptr);
    if ((!c.walker_ && c.isTrigger != st.trigger) || cp.chain != st.chain) {
        st.redo = true;
        return false;
    }
    const Dims dims = dims_of(c.shape(), cp.scale);
    bool reshaped = false;
    if (dims != st.dims) {
        retired.push_back(std::move(st.shape));
        st.shape = make_bullet_shape(dims);
        st.dims = dims;
        if (st.has_object()) {
            st.object.setCollisionShape(st.shape.get());
            broadphase.getOverlappingPairCache()->cleanProxyFromPairs(st.object.getBroadphaseHandle(), &dispatcher);
        } else {
            c.owner_->state_->compound_dirty = true;
        }
        reshaped = true;
    }
    if (c.owner_ && (cp.rel_pos != st.rel_pos || cp.rel_rot != st.rel_rot)) {
        st.rel_pos = cp.rel_pos;
        st.rel_rot = cp.rel_rot;
        // Only a compound has the offset built in. A trigger's new offset is simply used the next
        // time it is placed.
        if (!st.has_object()) c.owner_->state_->compound_dirty = true;
    }
    if (dynamic_owner(c)) {
        // Placed after the step, from the body; only the size changes now.
        if (reshaped) {
            st.world = world_shape(st.dims, st.world.pos, st.world.rot);
            if (st.has_object()) world.updateSingleAabb(&st.object);
        }
        return true;
    }
    const Quat rot = c.walker_ ? kIdentity : cp.rot;
    if (reshaped) st.world.pos = Vec3(std::numeric_limits<double>::quiet_NaN());  // forces the update
    place(c, cp.pos, rot);
    return true;
}

// Brings Bullet in line with the entities and fields. The order matters: owners are settled first,
// modes come before the colliders because dynamic_owner reads them, and compounds are rebuilt
// before apply_body_props because the inertia comes from their shapes.
void WorldState::sync(bool stepping, double dt) {
    ensure_structure();
    // Bodies: mode, then the poses that come from the entities.
    for (Rigidbody* rb : bodies) {
        apply_body_mode(*rb);
        BodyState& st = *rb->state_;
        Entity& e = rb->entity();
        if (st.kinematic) {
            const Vec3 p = e.position();
            const Quat q = glm::normalize(e.rotation());
            if (p != st.pos || q != st.rot) {
                st.pos = p;
                st.rot = q;
                // Just the world transform is set. Bullet derives a kinematic body's velocity from
                // the gap to the interpolation pose, which has to stay where the body was for it
                // to push what it meets.
                st.body->setWorldTransform(to_bt(p, q));
            }
        } else if (e.local_position() != st.written_local_pos || e.local_rotation() != st.written_local_rot) {
            // Moved by the game since the last step: the body goes there.
            st.pos = e.position();
            st.rot = glm::normalize(e.rotation());
            const btTransform t = to_bt(st.pos, st.rot);
            st.body->setWorldTransform(t);
            st.body->setInterpolationWorldTransform(t);
            st.written_local_pos = e.local_position();
            st.written_local_rot = e.local_rotation();
            wake(*rb);
            world.updateSingleAabb(st.body.get());
        }
    }
    bool restructure = false;
    for (Collider* c : colliders)
        if (!sync_collider(*c)) restructure = true;
    if (restructure) {
        // Flagged colliders get a new state, possibly under another owner, and then all are synced
        // again. The results are not needed this time, because the new states were read from the
        // same entities.
        structure_dirty = true;
        ensure_structure();
        for (Collider* c : colliders) sync_collider(*c);
    }
    rebuild_compounds();
    for (Rigidbody* rb : bodies) {
        // Between steps the last step's dt is used, so the damping key matches and nothing is
        // recomputed.
        apply_body_props(*rb, stepping ? dt : last_dt);
        BodyState& st = *rb->state_;
        if (stepping && !st.kinematic && rb->force_ != Vec3(0.0)) {
            // Adding a force does not wake a sleeping body in Bullet, hence the wake after it.
            st.body->applyCentralForce(to_bt(rb->force_));
            wake(*rb);
        }
        // A force acts in one step and is then dropped, for kinematic bodies without being used.
        // sync_transforms leaves it in place for the next step.
        if (stepping) rb->force_ = Vec3(0.0);
        // The angular factor keeps contacts from adding spin, but spin the body already has must
        // be cleared.
        if (!st.kinematic && rb->freezeRotation) st.body->setAngularVelocity(btVector3(0, 0, 0));
    }
    refresh_ignore_bits();
}

void WorldState::write_back() {
    for (Rigidbody* rb : bodies) {
        BodyState& st = *rb->state_;
        if (st.kinematic || !st.body->isActive()) continue;  // a sleeping body has not moved
        const btTransform& t = st.body->getWorldTransform();
        st.pos = from_bt(t.getOrigin());
        Entity& e = rb->entity();
        // The position goes in before the local pose is recorded below, so that the next sync sees
        // a difference only if something else moved the entity.
        e.set_position(st.pos);
        if (!rb->freezeRotation) {
            st.rot = glm::normalize(from_bt(t.getRotation()));
            e.set_rotation(st.rot);
        } else {
            // With rotation frozen the entity keeps its own value, which is not replaced by one
            // converted back from btScalar.
            st.rot = glm::normalize(e.rotation());
        }
        st.written_local_pos = e.local_position();
        st.written_local_rot = e.local_rotation();
        // Bullet's box of the body is from before the move: the trigger pass needs the new one.
        world.updateSingleAabb(st.body.get());
    }
    for (Collider* c : colliders) {
        if (!dynamic_owner(*c)) continue;
        const BodyState& b = *c->owner_->state_;
        const ColliderState& st = *c->state_;
        // The stored offset is carried by the body's new pose. With the body at (0,5,0) turned 90
        // degrees about z, rel_pos (1,0,0) lands at (0,6,0). For solid colliders this moves the
        // exact shape, for triggers the Bullet object too.
        place(*c, b.pos + b.rot * st.rel_pos, glm::normalize(b.rot * st.rel_rot));
    }
}

// --- Triggers ----------------------------------------------------------------------------------

void WorldState::consider(const Collider& t, const Collider& o) {
    // Colliders on the same entity, and below those of the same body, do not report each other.
    if (&t.entity() == &o.entity()) return;
    if (t.owner_ && t.owner_ == o.owner_) return;
    const bool t_moves = t.owner_ || t.walker_, o_moves = o.owner_ || o.walker_;
    if (!t_moves && !o_moves) return;  // two static colliders never report
    if (ignored(t, o)) return;
    if (!shapes_overlap(t.state_->world, o.state_->world)) return;
    scratch.push_back({t.order_, t.life_, o.order_, o.life_, t.id(), o.id()});
}

void WorldState::find_overlaps() {
    scratch.clear();
    // A pair here says that two boxes overlap, or did not long ago. The exact test in consider
    // decides.
    btBroadphasePairArray& pairs = broadphase.getOverlappingPairCache()->getOverlappingPairArray();
    // A trigger meets another collider's object, or a body: then each of its solid colliders.
    auto meet = [this](const Collider& t, const btCollisionObject* other) {
        if (const Collider* o = collider_of(other)) {
            if (o->state_) consider(t, *o);
        } else if (const Rigidbody* rb = body_of(other)) {
            for (const Collider* o : rb->state_->solids) consider(t, *o);
        }
    };
    for (int i = 0; i < pairs.size(); ++i) {
        const btBroadphasePair& p = pairs[i];
        const auto* oa = static_cast<const btCollisionObject*>(p.m_pProxy0->m_clientObject);
        const auto* ob = static_cast<const btCollisionObject*>(p.m_pProxy1->m_clientObject);
        const Collider* a = collider_of(oa);
        const Collider* b = collider_of(ob);
        // When two triggers meet, both lines apply and the overlap is recorded twice, once with
        // each as the trigger.
        if (a && a->state_ && a->state_->trigger) meet(*a, ob);
        if (b && b->state_ && b->state_->trigger) meet(*b, oa);
    }
    // report merges this list with the last step's and needs both sorted the same way. Sorting
    // also makes the order of reports independent of the pair cache.
    std::sort(scratch.begin(), scratch.end(), [](const Overlap& x, const Overlap& y) { return x.before(y); });
}

bool WorldState::still_live(ComponentId id, std::uint64_t life) const {
    // The id may lead to a component that left and came back in between, so the life number has to
    // match too.
    const auto* c = dynamic_cast<const Collider*>(engine.world().resolve(id));
    return c && c->state_ && c->life_ == life;
}

// Compares this step's overlaps with the last step's.
void WorldState::report(std::vector<TriggerReport>& out) {
    out.clear();
    std::size_t i = 0, j = 0;
    // Walks two sorted lists side by side. If the last step held A and B and this one holds B and
    // C, then A gets Exit, B gets Stay, and C gets Enter followed by Stay.
    while (i < overlaps.size() || j < scratch.size()) {
        if (j >= scratch.size() || (i < overlaps.size() && overlaps[i].before(scratch[j]))) {
            const Overlap& gone = overlaps[i++];
            // It left the volume, or it (or the trigger) stopped being live: only the first is an exit.
            if (still_live(gone.trigger, gone.t_life) && still_live(gone.other, gone.o_life))
                out.push_back({gone.trigger, gone.other, TriggerPhase::Exit});
        } else if (i >= overlaps.size() || scratch[j].before(overlaps[i])) {
            // A collider that came in is inside from this step on: it enters,
            // and stays in every step it is inside, this one included.
            const Overlap& now = scratch[j++];
            out.push_back({now.trigger, now.other, TriggerPhase::Enter});
            out.push_back({now.trigger, now.other, TriggerPhase::Stay});
        } else {
            const Overlap& now = scratch[j++];
            ++i;
            out.push_back({now.trigger, now.other, TriggerPhase::Stay});
        }
    }
    // This step's list becomes the one to compare with next time. The old one ends up in scratch,
    // which find_overlaps clears before use.
    overlaps.swap(scratch);
}

// --- Ignoring ----------------------------------------------------------------------------------

bool WorldState::ignored(const Collider& a, const Collider& b) const noexcept {
    // The counters spare colliders without ignored partners, the common case, the search below.
    if (a.ignores_ == 0 || b.ignores_ == 0) return false;
    // The key has the lower pointer first, as stored pairs do, so the order of the arguments does
    // not matter. std::less gives a total order even for pointers to unrelated objects, which the
    // plain operator does not promise.
    const IgnorePair key{std::min(&a, &b, std::less<const Collider*>()), std::max(&a, &b, std::less<const Collider*>())};
    return std::binary_search(ignores.begin(), ignores.end(), key, [](const IgnorePair& x, const IgnorePair& y) {
        std::less<const Collider*> lt;
        return lt(x.a, y.a) || (x.a == y.a && lt(x.b, y.b));
    });
}

// The Bullet object that makes contacts for a collider: the owner's body if it has one, otherwise
// its own object. Triggers and colliders not set up yet give null.
const btCollisionObject* WorldState::physical_object(const Collider& c) const {
    if (!c.state_ || c.state_->trigger) return nullptr;
    if (c.owner_) return c.owner_->state_ ? c.owner_->state_->body.get() : nullptr;
    return &c.state_->object;
}

bool WorldState::objects_ignored(const btCollisionObject* a, const btCollisionObject* b) const {
    // The dispatcher decides object by object, so one ignored pair of colliders is enough to stop
    // contacts between the two whole bodies.
    for (const IgnorePair& p : ignores) {
        const btCollisionObject* pa = physical_object(*p.a);
        const btCollisionObject* pb = physical_object(*p.b);
        if ((pa == a && pb == b) || (pa == b && pb == a)) return true;
    }
    return false;
}

void WorldState::set_ignored(Collider& a, Collider& b, bool ignore) {
    if (&a == &b) return;
    const IgnorePair key{std::min(&a, &b, std::less<Collider*>()), std::max(&a, &b, std::less<Collider*>())};
    auto less = [](const IgnorePair& x, const IgnorePair& y) {
        std::less<const Collider*> lt;
        return lt(x.a, y.a) || (x.a == y.a && lt(x.b, y.b));
    };
    auto it = std::lower_bound(ignores.begin(), ignores.end(), key, less);
    const bool found = it != ignores.end() && it->a == key.a && it->b == key.b;
    // The pair is already as wanted. Leaving here keeps the list free of duplicates and the
    // counters in step with it.
    if (ignore == found) return;
    if (ignore) {
        ignores.insert(it, key);
        ++a.ignores_;
        ++b.ignores_;
        // Set even for a collider that is not live, so that its destructor finds the way to
        // forget_collider and removes the pair.
        a.physics_ = &physics;
        b.physics_ = &physics;
        // Contacts the two already have are dropped now.
        ensure_structure();
        const btCollisionObject* pa = physical_object(a);
        const btCollisionObject* pb = physical_object(b);
        // Two colliders of the same body share one object and have no contacts to drop.
        if (pa && pb && pa != pb && pa->getBroadphaseHandle() && pb->getBroadphaseHandle()) {
            btOverlappingPairCache* cache = broadphase.getOverlappingPairCache();
            if (btBroadphasePair* pair = cache->findPair(const_cast<btBroadphaseProxy*>(pa->getBroadphaseHandle()),
                                                         const_cast<btBroadphaseProxy*>(pb->getBroadphaseHandle())))
                cache->cleanOverlappingPair(*pair, &dispatcher);
        }
    } else {
        ignores.erase(it);
        --a.ignores_;
        --b.ignores_;
        release_if_unused(a);
        release_if_unused(b);
    }
    // Either way the two may start moving: support lost, or contact again.
    for (Collider* c : {&a, &b})
        if (c->owner_) wake(*c->owner_);
    ignore_bits_dirty = true;
}

// --- Queries -----------------------------------------------------------------------------------

// Candidates from the broadphase along the cast, each tested exactly.
struct CastCallback : btBroadphaseRayCallback {
    Vec3 origin, dir;
    double radius = 0.0, max_t = 0.0;
    std::uint32_t mask = 0;
    Collider* best = nullptr;
    SweepHit best_hit;

    CastCallback(const Vec3& o, const Vec3& d, double r, double max_distance, std::uint32_t m)
        : origin(o), dir(d), radius(r), max_t(max_distance), mask(m) {
        // Bullet's walk through the broadphase reads these inherited fields, so they must be
        // filled in before rayTest. A large number stands in for the inverse of a zero component,
        // and the signs tell which side of a box the ray meets first.
        const btVector3 bd = to_bt(d);
        for (int i = 0; i < 3; ++i) {
            m_rayDirectionInverse[i] = bd[i] == btScalar(0) ? btScalar(BT_LARGE_FLOAT) : btScalar(1) / bd[i];
            m_signs[i] = m_rayDirectionInverse[i] < 0.0 ? 1u : 0u;
        }
        m_lambda_max = btScalar(max_distance);
    }

    bool process(const btBroadphaseProxy* proxy) override {
        const auto* obj = static_cast<const btCollisionObject*>(proxy->m_clientObject);
        if (Collider* c = WorldState::collider_of(obj)) test(c);
        else if (const Rigidbody* rb = WorldState::body_of(obj))
            for (Collider* c : WorldState::solids_of(*rb)) test(c);
        return true;
    }

    void test(Collider* c) {
        const ColliderState* st = WorldState::state_of(*c);
        if (!st || st->trigger) return;
        const int layer = c->entity().layer();
        // The mask has one bit per layer, so mask 5 admits layers 0 and 2. Layers outside 0..31
        // have no bit, and shifting by them would be undefined.
        if (layer < 0 || layer > 31 || !((mask >> layer) & 1u)) return;
        if (distance_to(st->world, origin) <= radius) return;  // starts inside: not hit
        SweepHit h;
        if (!sweep(st->world, origin, dir, radius, max_t, h)) return;
        // At equal distance the collider created first wins, so the result does not depend on the
        // order in which the broadphase visits objects.
        if (!best || h.t < best_hit.t ||
            (h.t == best_hit.t && WorldState::order_of(*c) < WorldState::order_of(*best))) {
            best = c;
            best_hit = h;
        }
    }
};

std::optional<RaycastHit> WorldState::cast(const Vec3& origin, double radius, const Vec3& direction,
                                           double max_distance, std::uint32_t mask) {
    const Vec3 dir = safe_normalize(direction);
    // Written as negations, these tests turn away NaN along with zero or negative distances and
    // negative radii.
    if (dir == Vec3(0.0) || !(max_distance > 0.0) || !(radius >= 0.0)) return std::nullopt;
    // This sets up new colliders but does not read the poses of the others again. An entity that
    // was moved counts at its new place after a step or sync_transforms.
    ensure_structure();
    // An infinite distance would give an end point that is not finite.
    const double length = std::min(max_distance, kMaxCastLength);
    CastCallback cb(origin, dir, radius, length, mask);
    const btVector3 from = to_bt(origin), to = to_bt(origin + dir * length);
    const btVector3 grow{btScalar(radius), btScalar(radius), btScalar(radius)};
    // The boxes in the broadphase are widened by the radius during the walk, so a swept sphere
    // also gets candidates its centre line passes by.
    broadphase.rayTest(from, to, cb, -grow, grow);
    if (!cb.best) return std::nullopt;
    RaycastHit hit;
    hit.collider = cb.best;
    hit.rigidbody = cb.best->owner_;
    // A hit on a part of a body is reported under the body's entity; the collider field still
    // names the part.
    hit.entity = hit.rigidbody ? &hit.rigidbody->entity() : &cb.best->entity();
    hit.distance = cb.best_hit.t;
    hit.normal = cb.best_hit.normal;
    // At the hit the sphere's centre is at distance t, and the contact lies one radius back along
    // the normal. Radius 0.5 dropped from (0,5,0) onto ground at y = 0 has t = 4.5, a centre at
    // (0,0.5,0) and the point (0,0,0).
    hit.point = origin + dir * cb.best_hit.t - hit.normal * radius;
    return hit;
}

struct OverlapCallback : btBroadphaseAabbCallback {
    Vec3 centre;
    double radius = 0.0;
    std::uint32_t mask = 0;
    std::vector<Collider*>* out = nullptr;
    bool process(const btBroadphaseProxy* proxy) override {
        const auto* obj = static_cast<const btCollisionObject*>(proxy->m_clientObject);
        if (Collider* c = WorldState::collider_of(obj)) test(c);
        else if (const Rigidbody* rb = WorldState::body_of(obj))
            for (Collider* c : WorldState::solids_of(*rb)) test(c);
        return true;
    }

    void test(Collider* c) {
        const ColliderState* st = WorldState::state_of(*c);
        if (!st || st->trigger) return;
        const int layer = c->entity().layer();
        if (layer < 0 || layer > 31 || !((mask >> layer) & 1u)) return;
        // The distance is 0 inside a shape, so a radius of 0 still finds the colliders that
        // contain the point.
        if (distance_to(st->world, centre) <= radius) out->push_back(c);
    }
};

void WorldState::overlap_sphere(const Vec3& centre, double radius, std::vector<Collider*>& out, std::uint32_t mask) {
    // Cleared before the radius is checked, so a rejected call does not leave old results behind.
    out.clear();
    if (!(radius >= 0.0)) return;
    ensure_structure();
    OverlapCallback cb;
    cb.centre = centre;
    cb.radius = radius;
    cb.mask = mask;
    cb.out = &out;
    const btVector3 r{btScalar(radius), btScalar(radius), btScalar(radius)};
    broadphase.aabbTest(to_bt(centre) - r, to_bt(centre) + r, cb);
    // Creation order makes the result independent of how the broadphase is laid out.
    std::sort(out.begin(), out.end(), [](const Collider* a, const Collider* b) { return a->order_ < b->order_; });
}

// The walker's sweep: solid colliders other than itself and those it ignores;
// surfaces it moves away from do not stop it.
struct WalkerSweep : btCollisionWorld::ConvexResultCallback {
    const WorldState& w;
    const Collider& self;
    btVector3 dir;
    bool hit = false;
    Vec3 normal{0.0};
    WalkerSweep(const WorldState& ws, const Collider& c, const btVector3& d) : w(ws), self(c), dir(d) {}

    // Replaces Bullet's group test, which is how the walker gets to hit static solids although
    // their groups do not accept each other. Other walkers block it as well.
    bool needsCollision(btBroadphaseProxy* proxy) const override {
        const auto* obj = static_cast<const btCollisionObject*>(proxy->m_clientObject);
        if (const Rigidbody* rb = WorldState::body_of(obj)) {
            const auto& solids = WorldState::solids_of(*rb);
            // A body without solid colliders is passed through, and so is one with a collider the
            // walker ignores, which matches how objects_ignored treats bodies.
            return !solids.empty() && std::none_of(solids.begin(), solids.end(),
                                                   [&](const Collider* c) { return w.ignored(self, *c); });
        }
        const Collider* c = WorldState::collider_of(obj);
        const ColliderState* st = c ? WorldState::state_of(*c) : nullptr;
        if (!st || c == &self || st->trigger) return false;
        return !w.ignored(self, *c);
    }
    btScalar addSingleResult(btCollisionWorld::LocalConvexResult& r, bool normal_in_world) override {
        // Bullet reports the normal in the frame of the object that was hit, or in world space, as
        // the flag tells.
        const btVector3 n = normal_in_world ? r.m_hitNormalLocal
                                            : r.m_hitCollisionObject->getWorldTransform().getBasis() * r.m_hitNormalLocal;
        // Returning the unchanged fraction discards the hit. A walker on flat ground with normal
        // (0,1,0) that moves along (1,0,0) has a dot product of 0, so the floor under it does not
        // stop it.
        if (n.dot(dir) >= 0) return m_closestHitFraction;
        if (r.m_hitFraction < m_closestHitFraction) {
            m_closestHitFraction = r.m_hitFraction;
            normal = from_bt(n);
            hit = true;
        }
        return m_closestHitFraction;
    }
};

void WorldState::move_walker(CharacterController& cc, const Vec3& delta) {
    ensure_structure();
    if (!cc.state_) return;
    ColliderState& st = *cc.state_;
    // Read from the entity at each call, so several moves between two steps add up.
    const ChainPose cp = chain_pose(cc.entity(), cc.center, nullptr);
    const Dims dims = dims_of(cc.shape(), cp.scale);
    btCapsuleShape capsule(btScalar(std::max(dims.radius, kMinBulletSize)), btScalar(2.0 * dims.half_segment));
    const Vec3 start = cp.pos;
    Vec3 pos = start;
    Vec3 remaining = delta;
    bool grounded = false;
    // Each round goes as far as the way is free, then turns what remains along the surface for the
    // next round.
    for (int i = 0; i < kWalkerIterations; ++i) {
        const double len = glm::length(remaining);
        if (!(len > 1e-9)) break;
        const Vec3 dir = remaining / len;
        WalkerSweep cb(*this, cc, to_bt(dir));
        world.convexSweepTest(&capsule, to_bt(pos, kIdentity), to_bt(pos + remaining, kIdentity), cb);
        if (!cb.hit) {
            pos += remaining;
            break;
        }
        // Stop the skin's width away from the surface, measured along its normal.
        const Vec3 n = safe_normalize(cb.normal);
        // 1 for a head-on hit, smaller for a glancing one. The floor of 0.1 limits the pull-back
        // in the next line to 0.01 / 0.1 = 0.1.
        const double approach = std::max(-glm::dot(dir, n), 0.1);
        // Pulling back along the path by skin / approach leaves the skin's width along the normal:
        // at approach 0.5 that is 0.02 of path. The walker does not go backwards if it is already
        // closer than that.
        const double travel = std::max(0.0, double(cb.m_closestHitFraction) * len - kWalkerSkin / approach);
        pos += dir * travel;
        if (n.y > kGroundCos) grounded = true;
        remaining -= dir * travel;
        // Removes the part that points into the surface: (1,-1,0) against a floor with normal
        // (0,1,0) becomes (1,0,0).
        remaining -= n * glm::dot(remaining, n);  // slide along the surface
    }
    const Vec3 moved = pos - start;
    // pos is the capsule's centre, which may be offset from the entity, so the entity is shifted
    // by the difference and not set to pos.
    cc.entity().set_position(cc.entity().position() + moved);
    const double dt = engine.time().delta();
    // The motion that really took place, so a walker pressed against a wall shows no speed into
    // it.
    cc.velocity_ = dt > 0.0 ? moved / dt : Vec3(0.0);
    // Depends on this move alone: a move that does not run into ground leaves it false.
    cc.grounded_ = grounded;
    // Updates the exact shape and the Bullet object at once, so queries before the next step see
    // the walker here. After a change of size this is left to sync_collider, which also rebuilds
    // the shape.
    if (st.dims == dims) place(cc, pos, kIdentity);
}

}  // namespace physics_detail

using physics_detail::WorldState;

// --- Collider ------------------------------------------------------------------------------------

Collider::Collider() = default;

Collider::~Collider() {
    // physics_ is null for a collider that never registered or whose world has already gone.
    if (physics_) physics_->s_->forget_collider(*this);
}

Rigidbody* Collider::attached_rigidbody() const {
    // owner_ is filled in by the structure pass, so a pending one has to run before it is read.
    if (physics_) physics_->s_->ensure_structure();
    return owner_;
}

void Collider::on_live_changed(bool live) {
    WorldState& w = *engine().physics().s_;
    if (live) w.add_collider(*this);
    else w.remove_collider(*this);
}

void Collider::on_destroyed() {
    // This clears physics_, so the destructor later has nothing left to do.
    if (physics_) physics_->s_->forget_collider(*this);
}

namespace {

// Sizes in scene files: a negative value is a load error at its path.
void check_not_negative(LoadContext& ctx, const nlohmann::json& j, const char* key, double value) {
    // A value is checked only when the scene file names it, so the error always has a path and
    // text to point at.
    if (!j.contains(key) || value >= 0.0) return;
    push_path(ctx, key);
    ctx.error(std::string(key) + " must not be negative (found " + j[key].dump() + ")");
    pop_path(ctx);
}

void check_not_negative(LoadContext& ctx, const nlohmann::json& j, const char* key, const Vec3& value) {
    if (!j.contains(key) || (value.x >= 0.0 && value.y >= 0.0 && value.z >= 0.0)) return;
    push_path(ctx, key);
    ctx.error(std::string(key) + " must not be negative (found " + j[key].dump() + ")");
    pop_path(ctx);
}

// Registers the fields the collider types share. Walkers pass false, because create_state
// disregards isTrigger for them.
template <typename T>
void describe_collider(TypeBuilder<T>& t, bool trigger_flag = true) {
    t.field("center", &Collider::center);
    if (trigger_flag) t.field("isTrigger", &Collider::isTrigger);
}

}  // namespace

void BoxCollider::describe(TypeBuilder<BoxCollider>& t) {
    describe_collider(t);
    t.field("size", &BoxCollider::size);
    t.custom({}, [](Component& c, const nlohmann::json& j, LoadContext& ctx) {
        check_not_negative(ctx, j, "size", static_cast<BoxCollider&>(c).size);
    });
}

// Sizes as the fields hold them, without scale. dims_of applies the entity's scale, and each sync
// reads them again, so changes at run time are picked up.
ShapeSpec BoxCollider::shape() const {
    ShapeSpec s;
    s.kind = ShapeSpec::Kind::Box;
    s.size = size;
    return s;
}

void SphereCollider::describe(TypeBuilder<SphereCollider>& t) {
    describe_collider(t);
    t.field("radius", &SphereCollider::radius);
    t.custom({}, [](Component& c, const nlohmann::json& j, LoadContext& ctx) {
        check_not_negative(ctx, j, "radius", static_cast<SphereCollider&>(c).radius);
    });
}

ShapeSpec SphereCollider::shape() const {
    ShapeSpec s;
    s.kind = ShapeSpec::Kind::Sphere;
    s.radius = radius;
    return s;
}

void CapsuleCollider::describe(TypeBuilder<CapsuleCollider>& t) {
    describe_collider(t);
    t.field("radius", &CapsuleCollider::radius);
    t.field("height", &CapsuleCollider::height);
    t.field("direction", &CapsuleCollider::direction);
    t.custom({}, [](Component& c, const nlohmann::json& j, LoadContext& ctx) {
        auto& cap = static_cast<CapsuleCollider&>(c);
        check_not_negative(ctx, j, "radius", cap.radius);
        check_not_negative(ctx, j, "height", cap.height);
        // A bad direction in a scene file is reported here; one set from code is clamped in
        // dims_of.
        if (j.contains("direction") && (cap.direction < 0 || cap.direction > 2)) {
            push_path(ctx, "direction");
            ctx.error("direction must be 0 (x), 1 (y) or 2 (z) (found " + j["direction"].dump() + ")");
            pop_path(ctx);
        }
    });
}

ShapeSpec CapsuleCollider::shape() const {
    ShapeSpec s;
    s.kind = ShapeSpec::Kind::Capsule;
    s.radius = radius;
    s.height = height;
    s.direction = direction;
    return s;
}

void CharacterController::describe(TypeBuilder<CharacterController>& t) {
    describe_collider(t, false);
    t.field("radius", &CharacterController::radius);
    t.field("height", &CharacterController::height);
    t.custom({}, [](Component& c, const nlohmann::json& j, LoadContext& ctx) {
        auto& cc = static_cast<CharacterController&>(c);
        check_not_negative(ctx, j, "radius", cc.radius);
        check_not_negative(ctx, j, "height", cc.height);
    });
}

ShapeSpec CharacterController::shape() const {
    ShapeSpec s;
    s.kind = ShapeSpec::Kind::Capsule;
    s.radius = radius;
    s.height = height;
    // A walker's capsule stands along y, the same axis that move_walker uses for its sweep shape.
    s.direction = 1;
    return s;
}

void CharacterController::Move(const Vec3& delta) {
    if (!physics_ || !is_active_and_enabled()) return;
    physics_->s_->move_walker(*this, delta);
}

// --- Rigidbody -----------------------------------------------------------------------------------

Rigidbody::Rigidbody() = default;

Rigidbody::~Rigidbody() {
    // Colliders' owner_ and the Bullet body's user pointer refer to this object, so both must be
    // released before it goes.
    if (physics_) physics_->s_->remove_body(*this);
}

void Rigidbody::describe(TypeBuilder<Rigidbody>& t) {
    t.field("mass", &Rigidbody::mass);
    t.field("drag", &Rigidbody::drag);
    t.field("angularDrag", &Rigidbody::angularDrag);
    t.field("useGravity", &Rigidbody::useGravity);
    t.field("isKinematic", &Rigidbody::isKinematic);
    t.field("freezeRotation", &Rigidbody::freezeRotation);
    t.custom({}, [](Component& c, const nlohmann::json& j, LoadContext& ctx) {
        auto& rb = static_cast<Rigidbody&>(c);
        check_not_negative(ctx, j, "mass", rb.mass);
        check_not_negative(ctx, j, "drag", rb.drag);
        check_not_negative(ctx, j, "angularDrag", rb.angularDrag);
    });
}

void Rigidbody::on_live_changed(bool live) {
    WorldState& w = *engine().physics().s_;
    if (live) w.add_body(*this);
    else w.remove_body(*this);
}

Vec3 Rigidbody::velocity() const noexcept {
    // While the body is live, Bullet holds the real velocity. velocity_ only keeps a value set
    // beforehand, for add_body to use.
    return state_ ? physics_detail::from_bt(state_->body->getLinearVelocity()) : velocity_;
}

Vec3 Rigidbody::angular_velocity() const noexcept {
    return state_ ? physics_detail::from_bt(state_->body->getAngularVelocity()) : angular_velocity_;
}

void Rigidbody::set_velocity(const Vec3& v) {
    if (isKinematic) return;
    if (!state_) {
        velocity_ = v;
        return;
    }
    // isKinematic may have been switched off since the last sync. The Bullet body must be made
    // dynamic first, because wake passes over kinematic ones.
    physics_->s_->apply_body_mode(*this);
    state_->body->setLinearVelocity(physics_detail::to_bt(v));
    WorldState::wake(*this);
}

void Rigidbody::set_angular_velocity(const Vec3& w) {
    if (isKinematic) return;
    if (!state_) {
        angular_velocity_ = w;
        return;
    }
    physics_->s_->apply_body_mode(*this);
    state_->body->setAngularVelocity(physics_detail::to_bt(w));
    WorldState::wake(*this);
}

void Rigidbody::AddForce(const Vec3& force, ForceMode mode) {
    if (isKinematic) return;
    const double m = std::max(mass, physics_detail::kMinMass);
    // The first two modes collect in force_ until the next step, and the other two change the
    // velocity at once. With mass 2, an acceleration of 10 adds a force of 20, and an impulse of
    // 10 adds 5 to the velocity.
    switch (mode) {
        case ForceMode::Force: force_ += force; break;
        case ForceMode::Acceleration: force_ += force * m; break;
        case ForceMode::Impulse: set_velocity(velocity() + force / m); break;
        case ForceMode::VelocityChange: set_velocity(velocity() + force); break;
    }
}

void Rigidbody::AddExplosionForce(double force, const Vec3& position, double radius, double upwardsModifier) {
    // Lowering the centre tilts the push upwards; the distance for the falloff is measured from
    // the lowered point as well.
    const Vec3 centre = position - kUp * upwardsModifier;
    const Vec3 away = entity().position() - centre;
    const double distance = glm::length(away);
    double scale = 1.0;
    // A radius of 0 or less means the full force at any distance.
    if (radius > 0.0) {
        if (distance > radius) return;
        // Falls off evenly to 0 at the radius: force 100, radius 5 and distance 2 give a scale of
        // 0.6 and an impulse of 60.
        scale = 1.0 - distance / radius;
    }
    AddForce(safe_normalize(away) * (force * scale), ForceMode::Impulse);
}

// --- PhysicsWorld --------------------------------------------------------------------------------

PhysicsWorld::PhysicsWorld(Engine& engine) : engine_(engine), s_(std::make_unique<WorldState>(*this, engine)) {}

// Defined here because the unique_ptr needs the complete WorldState to destroy it.
PhysicsWorld::~PhysicsWorld() = default;

void PhysicsWorld::step(double dt) {
    // Cleared before dt is checked, so a step of no length leaves no reports from the step before.
    reports_.clear();
    if (!(dt > 0.0)) return;
    s_->last_dt = dt;
    s_->sync(true, dt);
    // With 0 substeps Bullet advances by exactly dt in one go, without its own fixed-step clock.
    s_->world.stepSimulation(btScalar(dt), 0);
    s_->write_back();
    s_->find_overlaps();
    s_->report(reports_);
}

std::optional<RaycastHit> PhysicsWorld::raycast(const Vec3& origin, const Vec3& direction, double max_distance,
                                                std::uint32_t layer_mask) {
    // A ray is a sphere cast of radius 0, so both share the same filtering and tie-breaking.
    return s_->cast(origin, 0.0, direction, max_distance, layer_mask);
}

std::optional<RaycastHit> PhysicsWorld::sphere_cast(const Vec3& origin, double radius, const Vec3& direction,
                                                    double max_distance, std::uint32_t layer_mask) {
    return s_->cast(origin, radius, direction, max_distance, layer_mask);
}

void PhysicsWorld::overlap_sphere(const Vec3& centre, double radius, std::vector<Collider*>& out,
                                  std::uint32_t layer_mask) {
    s_->overlap_sphere(centre, radius, out, layer_mask);
}

void PhysicsWorld::ignore_collision(Collider& a, Collider& b, bool ignore) { s_->set_ignored(a, b, ignore); }

bool PhysicsWorld::collision_ignored(const Collider& a, const Collider& b) const noexcept { return s_->ignored(a, b); }

Vec3 PhysicsWorld::gravity() const noexcept { return s_->gravity; }

void PhysicsWorld::set_gravity(const Vec3& g) { s_->set_gravity(g); }

// Brings queries up to date with entities moved since the last step. Nothing is simulated,
// collected forces stay for the next step, and no trigger reports are made.
void PhysicsWorld::sync_transforms() { s_->sync(false, s_->last_dt); }

GS_REGISTER_COMPONENT(BoxCollider)
GS_REGISTER_COMPONENT(SphereCollider)
GS_REGISTER_COMPONENT(CapsuleCollider)
GS_REGISTER_COMPONENT(CharacterController)
GS_REGISTER_COMPONENT(Rigidbody)

}  // namespace gs
