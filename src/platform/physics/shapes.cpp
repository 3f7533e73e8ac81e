#include "platform/physics/shapes.h"

#include "platform/core/entity.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace gs::physics_detail {

// --- Exact shapes in world space ------------------------------------------------------

Dims dims_of(const LocalShape& s, const Vec3& scale) {
    const Vec3 a = glm::abs(scale);
    Dims d;
    d.kind = s.kind;
    switch (s.kind) {
        case LocalShape::Kind::Box: d.half = 0.5 * glm::max(s.size, Vec3(0.0)) * a; break;
        case LocalShape::Kind::Sphere: d.radius = std::max(s.radius, 0.0) * std::max({a.x, a.y, a.z}); break;
        case LocalShape::Kind::Capsule: {
            d.axis = std::clamp(s.direction, 0, 2);
            const int j = (d.axis + 1) % 3, k = (d.axis + 2) % 3;
            d.radius = std::max(s.radius, 0.0) * std::max(a[j], a[k]);
            const double h = std::max(s.height, 0.0) * a[d.axis];
            d.half_segment = std::max(0.0, 0.5 * h - d.radius);
            break;
        }
    }
    return d;
}

WorldShape world_shape(const Dims& d, const Vec3& pos, const Quat& rot) {
    WorldShape s;
    set_world_shape(s, d, pos, rot);
    return s;
}

void set_world_shape(WorldShape& s, const Dims& d, const Vec3& pos, const Quat& rot) {
    s.pos = pos;
    s.rot = rot;
    if (d.kind == LocalShape::Kind::Box) {
        s.box = true;
        s.half = d.half;
        s.radius = 0.0;
        s.a = Vec3(0.0);
        s.b = Vec3(0.0);
        return;
    }
    s.box = false;
    s.half = Vec3(0.0);
    s.radius = d.radius;
    Vec3 axis(0.0);
    axis[d.axis] = 1.0;
    const Vec3 off = rot * axis * d.half_segment;
    s.a = pos - off;
    s.b = pos + off;
}

static Vec3 to_local(const WorldShape& s, const Vec3& p) { return glm::conjugate(s.rot) * (p - s.pos); }

static Vec3 closest_on_segment(const Vec3& a, const Vec3& b, const Vec3& p) {
    const Vec3 ab = b - a;
    const double l2 = glm::dot(ab, ab);
    if (l2 <= 0.0) return a;
    const double t = std::clamp(glm::dot(p - a, ab) / l2, 0.0, 1.0);
    return a + ab * t;
}

// Squared distance between segments p1-q1 and p2-q2.
static double segment_distance2(const Vec3& p1, const Vec3& q1, const Vec3& p2, const Vec3& q2) {
    const Vec3 d1 = q1 - p1, d2 = q2 - p2, r = p1 - p2;
    const double a = glm::dot(d1, d1), e = glm::dot(d2, d2), f = glm::dot(d2, r);
    double s = 0.0, t = 0.0;
    constexpr double eps = 1e-18;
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
static double box_local_distance(const Vec3& half, const Vec3& p) {
    const Vec3 q = glm::max(glm::abs(p) - half, Vec3(0.0));
    return glm::length(q);
}

// Whether segment a-b (box-local) crosses the box.
static bool segment_crosses_box(const Vec3& half, const Vec3& a, const Vec3& b) {
    double t0 = 0.0, t1 = 1.0;
    const Vec3 d = b - a;
    for (int i = 0; i < 3; ++i) {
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

// Whether segment a-b (world) comes within `reach` of the box. The distance to
// a convex set is convex along the segment, so a golden-section search finds
// its minimum; the answer is whether any point the search looks at (the ends
// included) is within reach, so the search stops at the first such point, and
// segments plainly out of reach are refused before it starts. It also stops
// once no point it would still look at can be within reach: those all lie in
// the current bracket, and along the segment the distance changes by at most
// the segment's length times the change of t.
static bool box_segment_within(const WorldShape& box, const Vec3& wa, const Vec3& wb, double reach) {
    const Vec3 a = to_local(box, wa), b = to_local(box, wb);
    if (a == b) return box_local_distance(box.half, a) <= reach;
    // Out of reach even from the segment's nearest possible point.
    const Vec3 mid = 0.5 * (a + b);
    const double half_length = 0.5 * glm::length(b - a);
    if (box_local_distance(box.half, mid) - half_length > reach) return false;
    // The segment lies in its bounding box: farther than reach from that box, it is too. The
    // margin covers the rounding of the points the search would look at (all within a few
    // units in the last place of the bounding box).
    const Vec3 lo = glm::min(a, b), hi = glm::max(a, b);
    const Vec3 gap = glm::max(glm::max(lo - box.half, -box.half - hi), Vec3(0.0));
    const double size = std::max({glm::length(glm::abs(a) + glm::abs(b)), glm::length(box.half), std::abs(reach)});
    const double beyond = reach + 1e-9 * (1.0 + size);
    if (glm::length(gap) > beyond) return false;
    if (segment_crosses_box(box.half, a, b)) return 0.0 <= reach;
    auto within = [&](double t) { return box_local_distance(box.half, a + (b - a) * t) <= reach; };
    if (within(0.0) || within(1.0)) return true;
    auto f = [&](double t) { return box_local_distance(box.half, a + (b - a) * t); };
    constexpr double g = 0.6180339887498949;
    double lo_t = 0.0, hi_t = 1.0;
    double x1 = hi_t - g * (hi_t - lo_t), x2 = lo_t + g * (hi_t - lo_t);
    double f1 = f(x1);
    if (f1 <= reach) return true;
    double f2 = f(x2);
    if (f2 <= reach) return true;
    const double length = glm::length(b - a);
    for (int i = 0; i < 60; ++i) {
        if (std::min(f1, f2) - length * (hi_t - lo_t) > beyond) return false;
        if (f1 <= f2) {
            hi_t = x2;
            x2 = x1;
            f2 = f1;
            x1 = hi_t - g * (hi_t - lo_t);
            f1 = f(x1);
            if (f1 <= reach) return true;
        } else {
            lo_t = x1;
            x1 = x2;
            f1 = f2;
            x2 = lo_t + g * (hi_t - lo_t);
            f2 = f(x2);
            if (f2 <= reach) return true;
        }
    }
    return false;
}

// Separating-axis test of two boxes (touching counts as overlapping).
static bool boxes_overlap(const WorldShape& A, const WorldShape& B) {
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
    for (int i = 0; i < 3; ++i) {
        const double ra = a[i], rb = b[0] * AbsR[i][0] + b[1] * AbsR[i][1] + b[2] * AbsR[i][2];
        if (std::abs(t[i]) > ra + rb) return false;
    }
    for (int j = 0; j < 3; ++j) {
        const double ra = a[0] * AbsR[0][j] + a[1] * AbsR[1][j] + a[2] * AbsR[2][j], rb = b[j];
        if (std::abs(t[0] * R[0][j] + t[1] * R[1][j] + t[2] * R[2][j]) > ra + rb) return false;
    }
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

bool shapes_overlap(const WorldShape& A, const WorldShape& B) {
    if (A.box && B.box) return boxes_overlap(A, B);
    if (A.box) return box_segment_within(A, B.a, B.b, B.radius);
    if (B.box) return box_segment_within(B, A.a, A.b, A.radius);
    const double r = A.radius + B.radius;
    return segment_distance2(A.a, A.b, B.a, B.b) <= r * r;
}

// Distance from a point to the shape; 0 inside or on its surface.
double distance_to(const WorldShape& s, const Vec3& p) {
    if (s.box) return box_local_distance(s.half, to_local(s, p));
    return std::max(0.0, glm::length(p - closest_on_segment(s.a, s.b, p)) - s.radius);
}

// Ray (unit direction) against a sphere; the entry distance (0 if inside).
static bool ray_sphere(const Vec3& o, const Vec3& d, const Vec3& c, double r, double& t) {
    const Vec3 m = o - c;
    const double b = glm::dot(m, d), cc = glm::dot(m, m) - r * r;
    if (cc > 0.0 && b > 0.0) return false;
    const double disc = b * b - cc;
    if (disc < 0.0) return false;
    t = std::max(0.0, -b - std::sqrt(disc));
    return true;
}

static Vec3 normal_or(const Vec3& v, const Vec3& fallback) {
    const Vec3 n = safe_normalize(v);
    return n == Vec3(0.0) ? fallback : n;
}

// Ray against the points within `r` of segment a-b; keeps the hit if nearer than `best`.
static void ray_round(const Vec3& o, const Vec3& d, const Vec3& a, const Vec3& b, double r, SweepHit& best) {
    const Vec3 ab = b - a;
    const double l2 = glm::dot(ab, ab);
    if (l2 > 1e-18) {
        const Vec3 ao = o - a;
        const Vec3 dp = d - ab * (glm::dot(d, ab) / l2);
        const Vec3 mp = ao - ab * (glm::dot(ao, ab) / l2);
        const double A = glm::dot(dp, dp), B = glm::dot(dp, mp), C = glm::dot(mp, mp) - r * r;
        if (A > 1e-18 && C > 0.0) {
            const double disc = B * B - A * C;
            if (disc >= 0.0) {
                const double t = (-B - std::sqrt(disc)) / A;
                if (t >= 0.0 && t < best.t) {
                    const Vec3 p = o + d * t;
                    const double s = glm::dot(p - a, ab) / l2;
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
    if (l2 > 1e-18 && ray_sphere(o, d, b, r, t) && t < best.t) {
        best.t = t;
        best.normal = normal_or(o + d * t - b, -d);
    }
}

// Ray against a box centred at the origin (local frame); keeps the hit if nearer.
static void ray_box(const Vec3& o, const Vec3& d, const Vec3& half, SweepHit& best) {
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
            axis = i;
        }
        t1 = std::min(t1, v);
        if (t0 > t1) return;
    }
    if (t0 >= best.t) return;
    best.t = t0;
    if (axis < 0) {
        best.normal = -d;
    } else {
        best.normal = Vec3(0.0);
        best.normal[axis] = d[axis] > 0.0 ? -1.0 : 1.0;
    }
}

// A sphere of radius r (0: a ray) from o along unit d, up to max_t, against the
// shape; the sphere must not overlap the shape at the start.
bool sweep(const WorldShape& s, const Vec3& o, const Vec3& d, double r, double max_t, SweepHit& hit) {
    SweepHit best;
    best.t = std::numeric_limits<double>::infinity();
    if (!s.box) {
        ray_round(o, d, s.a, s.b, s.radius + r, best);
    } else {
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
    if (!(best.t <= max_t)) return false;
    hit = best;
    return true;
}

// --- The entity chain -------------------------------------------------------------------

namespace {
constexpr std::uint64_t kChainSeed = 1469598103934665603ull;
std::uint64_t chain_step(std::uint64_t h, const Entity* x) {
    return (h ^ static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(x))) * 1099511628211ull;
}
}  // namespace

ChainPose chain_pose(const Entity& e, const Vec3& center, const Entity* body_entity, OwnStep& own,
                     const EntityPose* entity_pose) {
    const bool at_body = &e == body_entity;
    if (!own_step_holds(own, e, center, at_body)) {
        own.valid = true;
        own.at_body = at_body;
        own.center = center;
        own.local_pos = e.local_position();
        own.local_rot = e.local_rotation();
        own.local_scale = e.local_scale();
        // chain_pose's first step, as it takes it.
        own.rel_pos = center * e.local_scale();
        own.pos = e.local_rotation() * (center * e.local_scale()) + e.local_position();
        own.rot = e.local_rotation() * kIdentity;
        own.pos_is_local = same_bits(own.pos, own.local_pos);
        own.rot_is_local = same_bits(own.rot, own.local_rot);
    }
    ChainPose c;
    if (at_body) {
        c.rel_pos = own.rel_pos;
        c.rel_rot = kIdentity;
    }
    Vec3 p = own.pos;
    Quat r = own.rot;
    Vec3 s(1.0);
    s *= e.local_scale();
    std::uint64_t h = chain_step(kChainSeed, &e);
    const Entity* up = e.parent();
    // The body's frame is found at the first step or not at all: nothing above needs the point.
    const bool may_share = entity_pose && (at_body || !body_entity);
    const bool share_pos = may_share && own.pos_is_local;
    const bool share_rot = may_share && own.rot_is_local && (!up || !up->parent());
    for (const Entity* x = up; x; x = x->parent()) {
        if (x == body_entity) {
            c.rel_pos = p * x->local_scale();
            c.rel_rot = r;
        }
        if (!share_pos) p = x->local_rotation() * (p * x->local_scale()) + x->local_position();
        if (!share_rot) r = x->local_rotation() * r;
        s *= x->local_scale();
        h = chain_step(h, x);
    }
    c.pos = share_pos ? entity_pose->pos : p;
    c.rot = share_rot ? entity_pose->rot : glm::normalize(r);
    c.rel_rot = glm::normalize(c.rel_rot);
    c.scale = s;
    c.chain = h;
    return c;
}

ChainPose chain_pose(const Entity& e, const Vec3& center, const Entity* body_entity) {
    OwnStep first;  // nothing kept: the whole walk
    return chain_pose(e, center, body_entity, first, nullptr);
}

std::unique_ptr<btCollisionShape> make_bullet_shape(const Dims& d) {
    switch (d.kind) {
        case LocalShape::Kind::Box:
            return std::make_unique<btBoxShape>(to_bt(glm::max(d.half, Vec3(kMinBulletSize))));
        case LocalShape::Kind::Sphere: return std::make_unique<btSphereShape>(btScalar(std::max(d.radius, kMinBulletSize)));
        case LocalShape::Kind::Capsule: {
            const auto r = btScalar(std::max(d.radius, kMinBulletSize));
            const auto h = btScalar(2.0 * d.half_segment);
            if (d.axis == 0) return std::make_unique<btCapsuleShapeX>(r, h);
            if (d.axis == 2) return std::make_unique<btCapsuleShapeZ>(r, h);
            return std::make_unique<btCapsuleShape>(r, h);
        }
    }
    return nullptr;
}

}  // namespace gs::physics_detail
