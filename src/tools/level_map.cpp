/*
 * Draws one scene of a game as a picture, seen from above or from the side, with cairo.
 * SceneReader flattens the scene's entity tree into nodes with world transforms, then turns their
 * colliders, tags and ids into a Layout of shapes, markers and labels, in metres along two picture
 * axes. LevelMap::render, run by the constructor, crops and measures that layout, fixes origin and
 * scale, and paints from back to front: grid, shapes, markers, labels, scale bar, legend. The
 * origin, scale and surface it stores are what to_pixel, pixel and write_png work from afterwards.
 */
#include "tools/level_map.h"

#include "platform/core/component.h"
#include "platform/physics/physics.h"
#include "platform/scene/game.h"
#include "platform/core/registry.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <unordered_map>

namespace gs::tools {

namespace {

using nlohmann::json;

// Channels run from 0 to 1, as cairo takes them.
struct Colour {
    double r, g, b;
};

constexpr Colour kBackground{1.0, 1.0, 1.0};
constexpr Colour kGridFine{0.90, 0.90, 0.90};
constexpr Colour kGridBold{0.75, 0.75, 0.75};
constexpr Colour kStatic{0.55, 0.55, 0.55};
constexpr Colour kBody{0.80, 0.65, 0.40};
constexpr Colour kPlayer{0.10, 0.65, 0.20};
constexpr Colour kNpc{0.85, 0.10, 0.10};
constexpr Colour kText{0.10, 0.10, 0.10};

// Trigger volumes are outlined in the colour of the family of the behaviour on
// their entity: the folder of the source file that registers its class.
struct Family {
    const char* folder;
    const char* legend;
    Colour colour;
};
// The index into this array is shared: Shape::family, Layout::families_used and the legend use it,
// and the legend lists families in this order. The last entry must stay the catch-all, since
// family_of and fill use size() - 1 for "no match".
constexpr std::array kFamilies{
    Family{"flow", "trigger: game flow (exits)", {0.13, 0.40, 0.85}},
    Family{"missions", "trigger: missions (items, objectives)", {0.95, 0.55, 0.05}},
    Family{"world", "trigger: world (doors, story, scares)", {0.55, 0.25, 0.75}},
    Family{"combat", "trigger: combat (damage, spawns)", {0.85, 0.10, 0.10}},
    Family{"frontend", "trigger: front end", {0.00, 0.60, 0.60}},
    Family{"camera", "trigger: camera", {0.45, 0.55, 0.10}},
    Family{"", "trigger: engine or no behaviour", {0.35, 0.35, 0.35}},
};

// Takes the folder after the last "src/" of the path, so an outer directory of that name does not
// count: "/home/src/game/src/world/door.cpp" gives "world". A source directly under src, an
// unlisted folder or a path without "src/" falls to the last family.
std::size_t family_of(const ComponentType& type) {
    const std::string& src = type.source;
    const auto at = src.rfind("src/");
    if (at != std::string::npos) {
        const auto start = at + 4;
        const std::string folder = src.substr(start, src.find('/', start) - start);
        // Stops before the last entry, whose empty folder name is not meant to be matched.
        for (std::size_t i = 0; i + 1 < kFamilies.size(); ++i)
            if (folder == kFamilies[i].folder) return i;
    }
    return kFamilies.size() - 1;
}

// Looks in the component's JSON first, then at the default registered for the field, then uses the
// fallback. A key that is present but is not three numbers goes straight to the fallback, without
// a look at the registered default.
Vec3 vec3(const json& c, const char* key, const ComponentType& type, Vec3 fallback) {
    const json* v = c.contains(key) ? &c[key] : nullptr;
    if (!v)
        if (const FieldInfo* f = type.field(key)) v = &f->default_value;
    if (v && v->is_array() && v->size() == 3 && (*v)[0].is_number() && (*v)[1].is_number() && (*v)[2].is_number())
        return {(*v)[0].get<double>(), (*v)[1].get<double>(), (*v)[2].get<double>()};
    return fallback;
}

// The same search for one number, but here a present value of the wrong type still gives way to
// the registered default before the fallback is used.
double number(const json& c, const char* key, const ComponentType& type, double fallback) {
    if (c.contains(key) && c[key].is_number()) return c[key].get<double>();
    if (const FieldInfo* f = type.field(key); f && f->default_value.is_number()) return f->default_value.get<double>();
    return fallback;
}

// A position along the picture's axes. Before the conversion to pixels it is in metres with v
// growing upwards; afterwards it is in pixels with v growing downwards.
struct Point {
    double u, v;
};

// Andrew's monotone chain: the convex hull, counter-clockwise.
std::vector<Point> hull(std::vector<Point> p) {
    // The chain below needs the points ordered by u, then v. The comparison needs real numbers,
    // since a NaN would break the ordering that std::sort relies on; fill therefore passes finite
    // points.
    std::sort(p.begin(), p.end(), [](const Point& a, const Point& b) { return a.u < b.u || (a.u == b.u && a.v < b.v); });
    if (p.size() < 3) return p;
    // Positive when o, a, b turn left. Points are dropped at <= 0, so duplicates and points in the
    // middle of an edge go too: the eight corners of an upright box, seen from above, come in four
    // equal pairs and leave four points.
    auto cross = [](const Point& o, const Point& a, const Point& b) {
        return (a.u - o.u) * (b.v - o.v) - (a.v - o.v) * (b.u - o.u);
    };
    // Room for both chains before duplicates are popped; k is the number of points in use.
    std::vector<Point> h(2 * p.size());
    std::size_t k = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        while (k >= 2 && cross(h[k - 2], h[k - 1], p[i]) <= 0) --k;
        h[k++] = p[i];
    }
    // The way back builds the upper chain. With t = k + 1, the last point of the lower chain is
    // its base and cannot be popped.
    for (std::size_t i = p.size() - 1, t = k + 1; i > 0; --i) {
        while (k >= t && cross(h[k - 2], h[k - 1], p[i - 1]) <= 0) --k;
        h[k++] = p[i - 1];
    }
    // The upper chain ends on the point the lower one began with, so that repeat is cut off.
    h.resize(k - 1);
    return h;
}

// What one entity of the scene contributes, in world space.
struct Node {
    std::string label;  // its scene id ("" for none: not labelled)
    std::string tag = "Untagged";
    Vec3 position{0.0};
    Quat rotation{1.0, 0.0, 0.0, 0.0};
    Vec3 scale{1.0};
    bool active = true;  // in hierarchy, at the start
    bool in_body = false;  // it or an ancestor has a Rigidbody
    const json* j = nullptr;
    // These pointers, like j, point into the scene's JSON, so the SceneDef must outlive the nodes
    // and stay unchanged.
    std::vector<std::pair<const ComponentType*, const json*>> components;
};

enum class ShapeKind { Static, Body, Trigger };

// A collider as it will be painted. The outline is a convex hull in metres; it is empty when the
// shape is unplaceable, and render removes such shapes before it measures the rest.
struct Shape {
    ShapeKind kind;
    std::string label;       // its entity's scene id, for what was left out
    std::size_t family = 0;  // triggers
    bool active = true;
    bool floor = false;      // ground under the player's feet: drawn light, under the rest
    bool unplaceable = false;  // a corner beyond a double's range: left out
    double y_lo = 0.0, y_hi = 0.0;  // world heights
    std::vector<Point> outline;
};

constexpr Colour kFloor{0.90, 0.90, 0.86};

// An entity drawn as a symbol of a fixed kind rather than by its collider. One entity can give
// several, for instance one for its tag and one for a spawning behaviour.
struct Marker {
    enum Kind { Player, Npc, Spawner } kind;
    Point at;
    Point facing;  // unit, in the picture's axes
    bool active = true;
};

struct Rect {
    double x0, y0, x1, y1;
    // The comparisons are strict, so rectangles that merely share an edge do not overlap and label
    // blocks may sit flush against one another.
    [[nodiscard]] bool overlaps(const Rect& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
};

struct Label {
    std::string text;
    Point at;
};

bool finite(const Point& p) { return std::isfinite(p.u) && std::isfinite(p.v); }

// The picture shows at most this many metres on each side, within this
// distance of the origin: beyond, a per-metre grid and the pixel arithmetic
// lose their meaning (and the picture its memory).
constexpr double kMaxExtent = 1000.0;
constexpr double kWorldLimit = 1e7;

// The middle value (the lower middle for an even count); `v` is reordered.
double median(std::vector<double>& v) {
    // The list must not be empty, or size() - 1 wraps round. For {9, 1, 5, 3} the index is (4 - 1)
    // / 2 = 1, which after nth_element holds 3.
    const auto mid = v.begin() + static_cast<std::ptrdiff_t>((v.size() - 1) / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

// Rectangles placed so far, found by the cells of a grid that they cover: a
// test for overlap looks at the neighbours of a rectangle only.
class RectGrid {
public:
    static constexpr double kCell = 64.0;

    // The cells only narrow down the candidates; Rect::overlaps decides. A rectangle listed in
    // several shared cells can come up more than once, which does not change the answer.
    [[nodiscard]] bool overlaps_any(const Rect& r) const {
        bool hit = false;
        visit(r, [&](std::int64_t key) {
            const auto it = cells_.find(key);
            if (it == cells_.end()) return;
            for (std::size_t i : it->second) hit = hit || r.overlaps(rects_[i]);
        });
        return hit;
    }
    void add(const Rect& r) {
        // Stored before the cells are filled in, because the index they record is that of the last
        // element.
        rects_.push_back(r);
        visit(r, [&](std::int64_t key) { cells_[key].push_back(rects_.size() - 1); });
    }

private:
    template <typename F>
    void visit(const Rect& r, F&& f) const {
        // floor, not a plain cast, so that coordinates just below zero fall in cell -1 and do not
        // share cell 0. Both end cells are visited.
        const auto c0 = static_cast<std::int64_t>(std::floor(r.x0 / kCell)), c1 = static_cast<std::int64_t>(std::floor(r.x1 / kCell));
        const auto d0 = static_cast<std::int64_t>(std::floor(r.y0 / kCell)), d1 = static_cast<std::int64_t>(std::floor(r.y1 / kCell));
        // The key folds two cell numbers into one integer. Two cells share a key only if their
        // rows differ by at least 1,000,003, and even then the exact overlap test keeps the result
        // right.
        for (std::int64_t c = c0; c <= c1; ++c)
            for (std::int64_t d = d0; d <= d1; ++d) f(c * 1'000'003 + d);
    }
    std::vector<Rect> rects_;
    std::unordered_map<std::int64_t, std::vector<std::size_t>> cells_;
};

// What fill collects from a scene and render draws. Coordinates stay in metres until render has
// settled origin and scale.
struct Layout {
    std::vector<Shape> shapes;
    std::vector<Marker> markers;
    std::vector<Label> labels;
    std::vector<bool> families_used = std::vector<bool>(kFamilies.size(), false);
    std::optional<double> feet;  // the height of the player's feet
};

// Ground: a static collider whose top is at the player's feet (or at 0 when
// there is no player) or lower, and that is wider and deeper than it is high.
std::string shape_name(const Shape& s) {
    // The wording for the list of things left out, such as "trigger 'exit'"; a shape without an id
    // is named by its kind alone.
    const char* kind = s.kind == ShapeKind::Trigger ? "trigger" : s.kind == ShapeKind::Body ? "rigid body" : "static collider";
    return s.label.empty() ? std::string(kind) : std::string(kind) + " '" + s.label + "'";
}

// Meant for the view from above, where both outline axes lie on the ground. With feet at 0, a 10
// by 8 slab from -0.2 to 0.1 is a floor: its top is within 0.15 and its shorter side, 8, exceeds
// its height, 0.3. A cube is not, because its sides do not exceed its height.
void find_floors(Layout& layout) {
    const double feet = layout.feet.value_or(0.0);
    for (Shape& s : layout.shapes) {
        if (s.kind != ShapeKind::Static || s.outline.empty() || s.y_hi > feet + 0.15) continue;
        // Reversed bounds: the first point replaces both ends.
        double u0 = 1e300, u1 = -1e300, v0 = 1e300, v1 = -1e300;
        for (const Point& p : s.outline) {
            u0 = std::min(u0, p.u);
            u1 = std::max(u1, p.u);
            v0 = std::min(v0, p.v);
            v1 = std::max(v1, p.v);
        }
        s.floor = std::min(u1 - u0, v1 - v0) > s.y_hi - s.y_lo;
    }
}

// Works in two steps: the constructor reads the whole tree into nodes_, then fill turns the nodes
// into a layout. The nodes point into the scene passed in, so fill must run while that scene is
// alive.
class SceneReader {
public:
    // side: -1 for the view from above (x, z); 0 or 2 for a side view along x or z (then y).
    SceneReader(const SceneDef& scene, int side) : side_(side) {
        // A document without an entities array is no error: it leaves no nodes, and render then
        // draws an empty grid.
        if (scene.doc.is_object() && scene.doc.contains("entities") && scene.doc["entities"].is_array())
            for (const json& e : scene.doc["entities"]) read(e, nullptr);
    }

    // Indexing the vector with 0 gives x and with 2 gives z, so side_ doubles as the axis number.
    [[nodiscard]] Point project(const Vec3& w) const {
        return side_ < 0 ? Point{w.x, w.z} : Point{w[side_], w.y};
    }

    void fill(Layout& out) {
        for (const Node& n : nodes_) {
            bool has_behaviour = false;
            std::size_t family = kFamilies.size() - 1;
            // The first behaviour listed on the entity sets the family for its colliders, wherever
            // they stand in the component list.
            for (const auto& [type, c] : n.components)
                if (type->is_behaviour && !has_behaviour) {
                    has_behaviour = true;
                    family = family_of(*type);
                }
            for (const auto& [type, c] : n.components) {
                // The class tests need an object, so they run on a prototype of the type;
                // dynamic_cast then accepts derived classes as well.
                const Component* p = proto(type);
                if (const auto* col = dynamic_cast<const Collider*>(p)) {
                    (void)col;
                    Shape s;
                    const bool walker = dynamic_cast<const CharacterController*>(p) != nullptr;
                    // Read from the scene's JSON alone: a missing or non-boolean isTrigger counts
                    // as solid.
                    const bool trigger = !walker && c->contains("isTrigger") && (*c)["isTrigger"].is_boolean() &&
                                         (*c)["isTrigger"].get<bool>();
                    if (walker) continue;  // the player's walker is drawn as the player
                    // Trigger takes precedence over body, so a trigger volume on a moving entity
                    // is still drawn as a trigger.
                    s.kind = trigger ? ShapeKind::Trigger : (n.in_body ? ShapeKind::Body : ShapeKind::Static);
                    s.family = family;
                    s.active = n.active;
                    s.label = n.label;
                    // Also fills in y_lo and y_hi, which find_floors needs later.
                    std::vector<Point> pts = points(n, *type, *c, s.y_lo, s.y_hi);
                    // A point beyond a double's range has no place in the picture.
                    const bool finite = std::all_of(pts.begin(), pts.end(), [](const Point& q) {
                        return std::isfinite(q.u) && std::isfinite(q.v);
                    });
                    // The hull sorts its points, and a NaN has no place in an order, so a shape
                    // with a non-finite point gets an empty outline and is flagged for render to
                    // report.
                    s.outline = finite ? hull(std::move(pts)) : std::vector<Point>{};
                    s.unplaceable = !finite;
                    if (trigger) out.families_used[family] = true;
                    out.shapes.push_back(std::move(s));
                }
                // Goes by the class name: a behaviour with "Spawn" in it gives one marker per such
                // component.
                if (type->name.find("Spawn") != std::string::npos && type->is_behaviour)
                    out.markers.push_back({Marker::Spawner, project(n.position), facing(n), n.active});
            }
            // The first entity tagged Player sets the height of the feet; later ones still get a
            // marker.
            if (n.tag == "Player" && !out.feet) {
                double height = 2.0;
                for (const auto& [type, c] : n.components)
                    if (dynamic_cast<const CharacterController*>(proto(type))) height = number(*c, "height", *type, 2.0);
                // The entity's position is taken as the middle of the capsule: at y = 0.9 with
                // height 1.8 and scale 1, the feet are at 0. abs keeps a mirrored scale from
                // putting them above the head.
                out.feet = n.position.y - height * std::abs(n.scale.y) * 0.5;
            }
            if (n.tag == "Player") out.markers.push_back({Marker::Player, project(n.position), facing(n), n.active});
            else if (n.tag == "Flesh" || n.tag == "BossZombie")
                out.markers.push_back({Marker::Npc, project(n.position), facing(n), n.active});
            if (!n.label.empty()) out.labels.push_back({n.label, project(n.position)});
        }
    }

private:
    // One object per type, made on first use and owned by protos_, so a type used by hundreds of
    // entities is created once.
    const Component* proto(const ComponentType* type) {
        auto it = protos_.find(type);
        if (it == protos_.end()) it = protos_.emplace(type, type->create()).first;
        return it->second.get();
    }

    // Adds the entity and then, recursively, its children, with parent null at the top level.
    // Fields of the wrong type count as missing; an entry that is not an object is skipped.
    void read(const json& e, const Node* parent) {
        if (!e.is_object()) return;
        Node n;
        n.j = &e;
        if (e.contains("id") && e["id"].is_string()) n.label = e["id"].get<std::string>();
        if (e.contains("tag") && e["tag"].is_string()) n.tag = e["tag"].get<std::string>();
        // An entity counts as active unless the scene holds an explicit false.
        const bool active_self = !(e.contains("active") && e["active"].is_boolean() && !e["active"].get<bool>());
        auto v3 = [&](const char* key, Vec3 fallback) {
            if (e.contains(key) && e[key].is_array() && e[key].size() == 3) {
                const json& a = e[key];
                if (a[0].is_number() && a[1].is_number() && a[2].is_number())
                    return Vec3{a[0].get<double>(), a[1].get<double>(), a[2].get<double>()};
            }
            return fallback;
        };
        const Vec3 local_pos = v3("position", Vec3{0.0});
        const Quat local_rot = euler_to_quat(v3("rotation", Vec3{0.0}));
        const Vec3 local_scale = v3("scale", Vec3{1.0});
        if (parent) {
            // Scale first, then rotate, then move: under an unrotated parent at (10, 0, 0) with
            // scale 2, a child at (1, 0, 0) lands at (12, 0, 0).
            n.position = parent->position + parent->rotation * (parent->scale * local_pos);
            n.rotation = parent->rotation * local_rot;
            // Scales multiply axis by axis, so a rotated child of an unevenly scaled parent is
            // drawn without shear.
            n.scale = parent->scale * local_scale;
            // An inactive ancestor switches off everything below it, whatever the children say
            // themselves.
            n.active = parent->active && active_self;
            n.in_body = parent->in_body;
        } else {
            n.position = local_pos;
            n.rotation = local_rot;
            n.scale = local_scale;
            n.active = active_self;
        }
        if (e.contains("components") && e["components"].is_array())
            for (const json& c : e["components"]) {
                // Entries without a type name, and below them types the registry does not know,
                // are passed over; the rest of the entity is still drawn.
                if (!c.is_object() || !c.contains("type") || !c["type"].is_string()) continue;
                const ComponentType* type = ComponentRegistry::instance().find(c["type"].get<std::string>());
                if (!type) continue;
                n.components.emplace_back(type, &c);
                // Set while reading, before the node is stored and its children are read. So a
                // collider listed before the Rigidbody still counts as part of the body, and
                // descendants inherit the flag.
                if (dynamic_cast<const Rigidbody*>(proto(type))) n.in_body = true;
            }
        nodes_.push_back(n);
        const Node copy = n;  // nodes_ may move while the children are read
        if (e.contains("children") && e["children"].is_array())
            for (const json& child : e["children"]) read(child, &copy);
    }

    // Projects the rotated local +z axis and makes it a unit vector. From above, an unrotated
    // entity faces (0, 1), up the picture. In a side view along x its direction is hidden, the
    // length is 0, and (1, 0) stands in to avoid a division by zero.
    [[nodiscard]] Point facing(const Node& n) const {
        const Vec3 f = n.rotation * Vec3{0.0, 0.0, 1.0};
        Point p = project(f);
        const double len = std::hypot(p.u, p.v);
        return len > 1e-9 ? Point{p.u / len, p.v / len} : Point{1.0, 0.0};
    }

    // Points on the collider's surface whose projected hull is its outline.
    // Also gives the collider's lowest and highest world y.
    [[nodiscard]] std::vector<Point> points(const Node& n, const ComponentType& type, const json& c, double& y_lo,
                                            double& y_hi) const {
        std::vector<Point> out;
        // Reversed bounds again, widened by height(); each branch below calls it, so both values
        // are set on return.
        y_lo = 1e300;
        y_hi = -1e300;
        auto height = [&](double lo, double hi) {
            y_lo = std::min(y_lo, lo);
            y_hi = std::max(y_hi, hi);
        };
        const Vec3 centre = vec3(c, "center", type, Vec3{0.0});
        // The same order of scale, rotation and position as in read(), with the signed scale, so a
        // mirrored entity shifts its collider's centre to the right side.
        auto world = [&](const Vec3& local) { return n.position + n.rotation * (n.scale * local); };
        // A sphere looks the same along each axis, so its outline is a circle around the projected
        // centre, here approximated by 32 points.
        auto circle = [&](const Vec3& w, double r) {
            const Point p = project(w);
            for (int i = 0; i < 32; ++i) {
                const double a = 2.0 * 3.14159265358979323846 * i / 32.0;
                out.push_back({p.u + r * std::cos(a), p.v + r * std::sin(a)});
            }
        };
        // Lengths and radii use the size of the scale without its sign, or a mirrored entity would
        // get a negative radius.
        const Vec3 s = glm::abs(n.scale);
        if (type.name == "BoxCollider") {
            const Vec3 half = vec3(c, "size", type, Vec3{1.0}) * 0.5;
            for (int i = 0; i < 8; ++i) {
                // The three low bits of i choose the signs, which covers the eight corners: i = 5
                // (binary 101) is +x, -y, +z. Each corner goes through the full transform, so a
                // rotated box gets its true outline.
                const Vec3 corner{(i & 1) ? half.x : -half.x, (i & 2) ? half.y : -half.y, (i & 4) ? half.z : -half.z};
                const Vec3 w = world(centre + corner);
                height(w.y, w.y);
                out.push_back(project(w));
            }
        } else if (type.name == "SphereCollider") {
            // A sphere stays a sphere under uneven scale and takes the largest axis: radius 0.5
            // with scale (1, 2, 1) becomes 1.
            const double r = number(c, "radius", type, 0.5) * std::max({s.x, s.y, s.z});
            height(world(centre).y - r, world(centre).y + r);
            circle(world(centre), r);
        } else {
            // A capsule: two end spheres along its axis.
            const int dir = static_cast<int>(number(c, "direction", type, 1));
            // 0, 1 and 2 stand for x, y and z; other values are treated as y. Colliders that are
            // neither box nor sphere end up in this branch.
            const int axis = dir >= 0 && dir <= 2 ? dir : 1;
            // The radius follows the larger scale of the two axes across the capsule; the scale
            // along it affects the height alone.
            double across = 0.0;
            for (int k = 0; k < 3; ++k)
                if (k != axis) across = std::max(across, s[k]);
            const double r = number(c, "radius", type, 0.5) * across;
            // The distance from the middle to the centre of an end sphere, since the height
            // includes both caps: height 2 and radius 0.5 give 2 * 0.5 - 0.5 = 0.5. At 0 the
            // capsule is a plain sphere, which is also what a height below twice the radius gives.
            const double half = std::max(0.0, number(c, "height", type, 2.0) * s[axis] * 0.5 - r);
            Vec3 along{0.0};
            along[axis] = 1.0;
            const Vec3 mid = world(centre);
            // Rotated but not scaled: it must stay a unit vector, because half already includes
            // the scale.
            const Vec3 dir_world = n.rotation * along;
            // The hull of the two circles is the capsule's outline; seen end on, they coincide and
            // give one circle.
            circle(mid + dir_world * half, r);
            circle(mid - dir_world * half, r);
            height(std::min((mid + dir_world * half).y, (mid - dir_world * half).y) - r,
                   std::max((mid + dir_world * half).y, (mid - dir_world * half).y) + r);
        }
        return out;
    }

    int side_;
    std::vector<Node> nodes_;
    std::map<const ComponentType*, std::unique_ptr<Component>> protos_;
};

void set(cairo_t* cr, const Colour& c, double alpha = 1.0) { cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha); }

// A "nice" length for the scale bar: 1, 2 or 5 times a power of ten, 60 to 200 pixels long.
double scale_bar_metres(double ppm) {
    // The start value of 1 is replaced by the first length that reaches 60 pixels, then by shorter
    // ones that also reach it. At 48 pixels a metre, 1 m is too short (48), so the bar is 2 m (96
    // pixels); at 4 pixels a metre it is 20 m (80 pixels).
    double best = 1.0;
    for (double p = 0.01; p <= 10000.0; p *= 10.0)
        for (double m : {1.0, 2.0, 5.0})
            if (m * p * ppm >= 60.0 && (best * ppm < 60.0 || m * p < best)) best = m * p;
    return best;
}

}  // namespace

// Does the whole job: once it returns, the picture is finished and the other methods merely read
// it. An unknown scene name throws before anything is drawn.
LevelMap::LevelMap(const GameDef& game, std::string_view scene, MapOptions options) : options_(options) {
    const int index = game.scene_index(scene);
    if (index < 0) throw MapError("no scene '" + std::string(scene) + "' in " + game.file + "'s scene list");
    render(game.scenes[static_cast<std::size_t>(index)]);
}

LevelMap::~LevelMap() {
    if (surface_) cairo_surface_destroy(surface_);
}

std::pair<int, int> LevelMap::to_pixel(const Vec3& w) const noexcept {
    // The choice of axes must match SceneReader::project, and the arithmetic below must match px
    // in render, or positions reported here drift from what was painted.
    const double u = options_.side ? w[side_axis_] : w.x;
    const double v = options_.side ? w.y : w.z;
    // Far outside the picture (or not a number): a pixel far outside it, never an overflow.
    auto to_int = [](double x) { return std::isnan(x) ? -1 : static_cast<int>(std::clamp(std::floor(x), -1e9, 1e9)); };
    // v is subtracted from its maximum because pixel rows count downwards: the top of the map lies
    // at margin_, and a point one metre lower lies ppm_ rows further down.
    return {to_int(margin_ + (u - u_min_) * ppm_), to_int(margin_ + (v_max_ - v) * ppm_)};
}

// Coordinates outside the picture give a default Rgb instead of reading beyond the buffer.
Rgb LevelMap::pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return {};
    cairo_surface_flush(surface_);
    const unsigned char* data = cairo_image_surface_get_data(surface_);
    // Rows may be padded, so the step from row to row is the stride, not width times four.
    const int stride = cairo_image_surface_get_stride(surface_);
    std::uint32_t argb = 0;
    // Copying bytes avoids assumptions about alignment. ARGB32 is a 32-bit value in the machine's
    // own byte order, so the shifts below work on either kind. Colours are premultiplied by alpha,
    // which changes nothing here because the background is painted opaque.
    std::copy_n(data + static_cast<std::ptrdiff_t>(y) * stride + static_cast<std::ptrdiff_t>(x) * 4, 4,
                reinterpret_cast<unsigned char*>(&argb));
    return {static_cast<std::uint8_t>((argb >> 16) & 0xff), static_cast<std::uint8_t>((argb >> 8) & 0xff),
            static_cast<std::uint8_t>(argb & 0xff)};
}

void LevelMap::write_png(const std::filesystem::path& file) const {
    // A bare file name has an empty parent path, which stands for the current directory.
    const auto folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    std::error_code ec;
    // With the error code this does not throw; a failed query reads as "no folder" and gives the
    // message below. The folder is not created.
    if (!std::filesystem::is_directory(folder, ec))
        throw MapError(file.string() + ": no folder " + folder.string() + " to write the picture in");
    if (cairo_surface_write_to_png(surface_, file.c_str()) != CAIRO_STATUS_SUCCESS)
        throw MapError(file.string() + ": cannot write the picture");
}

// The order matters: the layout is filled, cleared of what cannot be placed, cropped if too large
// and measured; then origin, scale and picture size are fixed, and only after that can px convert
// points for painting. On the way, left_out_ collects what was dropped and drawn_ what was
// painted.
void LevelMap::render(const SceneDef& scene) {
    Layout layout;
    if (options_.side) {
        // The side view runs along the longer of the two ground axes.
        Layout above;
        // A first reading from above, used just to compare the two ground axes; the layout that
        // gets drawn comes from a second reader below.
        SceneReader(scene, -1).fill(above);
        // The ranges start at 0, so they include the origin: content between x = 100 and x = 110
        // counts as 110 m.
        double x0 = 0, x1 = 0, z0 = 0, z1 = 0;
        auto grow = [&](const Point& p) {
            x0 = std::min(x0, p.u);
            x1 = std::max(x1, p.u);
            z0 = std::min(z0, p.v);
            z1 = std::max(z1, p.v);
        };
        for (const Shape& sh : above.shapes)
            for (const Point& p : sh.outline) grow(p);
        for (const Marker& m : above.markers) grow(m.at);
        for (const Label& l : above.labels) grow(l.at);
        // A scene 30 m long in z and 20 m in x is viewed along z; on a tie x is used. to_pixel
        // relies on this member later.
        side_axis_ = z1 - z0 > x1 - x0 ? 2 : 0;
    }
    SceneReader reader(scene, options_.side ? side_axis_ : -1);
    reader.fill(layout);
    // From the side the outlines hold heights, so the comparison in find_floors would not fit; no
    // shape is marked as floor there.
    if (!options_.side) find_floors(layout);

    // Extent: everything drawn, plus a metre around it, in whole metres.
    double u0 = 1e300, u1 = -1e300, v0 = 1e300, v1 = -1e300;
    auto grow = [&](const Point& p) {
        u0 = std::min(u0, p.u);
        u1 = std::max(u1, p.u);
        v0 = std::min(v0, p.v);
        v1 = std::max(v1, p.v);
    };
    // Starts from scratch on each call, because it runs again after cropping. If nothing is found,
    // u0 stays above u1, which the code below uses as the sign of an empty picture.
    auto fit = [&] {
        u0 = v0 = 1e300;
        u1 = v1 = -1e300;
        // The extent fits what stands on the floors; a floor alone fits itself.
        for (const Shape& s : layout.shapes)
            if (!s.floor || options_.side)
                for (const Point& p : s.outline) grow(p);
        for (const Marker& m : layout.markers) grow(m.at);
        for (const Label& l : layout.labels) grow(l.at);
        if (u0 > u1)
            for (const Shape& s : layout.shapes)
                for (const Point& p : s.outline) grow(p);
    };
    // The names are noted before the shapes are erased, while they are still there to be named.
    for (const Shape& s : layout.shapes)
        if (s.unplaceable) left_out_.push_back(shape_name(s));
    std::erase_if(layout.shapes, [](const Shape& s) { return s.unplaceable; });
    std::erase_if(layout.markers, [](const Marker& m) { return !finite(m.at); });
    std::erase_if(layout.labels, [&](const Label& l) {
        if (finite(l.at)) return false;
        left_out_.push_back("label '" + l.text + "'");
        return true;
    });
    fit();
    // The 2.0 leaves room for the metre added on each side below. An empty layout is skipped here
    // and gets its own default extent.
    if (u0 <= u1 && (u1 - u0 > kMaxExtent - 2.0 || v1 - v0 > kMaxExtent - 2.0 || std::max({-u0, u1, -v0, v1}) > kWorldLimit)) {
        // Too large to draw: a square of kMaxExtent metres around the player,
        // else around the middle of what is drawn; the rest is left out.
        Point centre{0.0, 0.0};
        const auto player = std::find_if(layout.markers.begin(), layout.markers.end(),
                                         [](const Marker& m) { return m.kind == Marker::Player; });
        if (player != layout.markers.end()) {
            centre = player->at;
        } else {
            // The middle of the busiest square of that size (ties: the one
            // nearest the origin).
            std::vector<Point> all;
            // A shape counts as one point, the middle of its bounding box, so that an outline with
            // 32 points weighs no more than a box with four.
            for (const Shape& sh : layout.shapes) {
                if (sh.outline.empty()) continue;
                Point lo = sh.outline.front(), hi = lo;
                for (const Point& p : sh.outline) {
                    lo = {std::min(lo.u, p.u), std::min(lo.v, p.v)};
                    hi = {std::max(hi.u, p.u), std::max(hi.v, p.v)};
                }
                // Halving before adding keeps the sum of two huge coordinates from overflowing to
                // infinity.
                all.push_back({lo.u / 2 + hi.u / 2, lo.v / 2 + hi.v / 2});
            }
            for (const Marker& m : layout.markers) all.push_back(m.at);
            for (const Label& l : layout.labels) all.push_back(l.at);
            auto square = [](const Point& p) {
                // Clamped before the cast, since converting a double outside the integer's range
                // is undefined. floor keeps the squares even around zero: 1500 falls in square 1
                // and -0.5 in square -1.
                return std::pair{static_cast<std::int64_t>(std::floor(std::clamp(p.u, -kWorldLimit, kWorldLimit) / kMaxExtent)),
                                 static_cast<std::int64_t>(std::floor(std::clamp(p.v, -kWorldLimit, kWorldLimit) / kMaxExtent))};
            };
            std::map<std::pair<std::int64_t, std::int64_t>, int> counts;
            for (const Point& p : all) ++counts[square(p)];
            // counts has at least one entry: this branch runs only when fit() found a point, and
            // each source of such points feeds the list above.
            auto best = counts.begin();
            for (auto it = counts.begin(); it != counts.end(); ++it) {
                // Distance from the origin in squares, along the farther axis. With equal counts,
                // square (0, 0) beats (5, 2); if that ties as well, the earlier one in map order
                // stays.
                const auto far = [](const auto& k) { return std::max(std::abs(k.first), std::abs(k.second)); };
                if (it->second > best->second || (it->second == best->second && far(it->first) < far(best->first))) best = it;
            }
            // Medians keep a few strays in the square from pulling the centre away: for 1, 2 and
            // 900 the median is 2, the mean 301.
            std::vector<double> us, vs;
            for (const Point& p : all)
                if (square(p) == best->first) {
                    us.push_back(p.u);
                    vs.push_back(p.v);
                }
            centre = {median(us), median(vs)};
        }
        // A whole-metre centre gives whole-metre window edges, so the later rounding outwards adds
        // exactly the one metre of border to a full window.
        centre.u = std::clamp(std::round(centre.u), -kWorldLimit, kWorldLimit);
        centre.v = std::clamp(std::round(centre.v), -kWorldLimit, kWorldLimit);
        // 1000 / 2 - 1 = 499, so the window is 998 m wide and reaches 1000 m with its border.
        const double half = kMaxExtent / 2.0 - 1.0;
        const Rect window{centre.u - half, centre.v - half, centre.u + half, centre.v + half};
        auto inside = [&](const Point& p) {
            return p.u >= window.x0 && p.u <= window.x1 && p.v >= window.y0 && p.v <= window.y1;
        };
        std::erase_if(layout.shapes, [&](const Shape& sh) {
            Rect box{1e300, 1e300, -1e300, -1e300};
            for (const Point& p : sh.outline) box = {std::min(box.x0, p.u), std::min(box.y0, p.v), std::max(box.x1, p.u), std::max(box.y1, p.v)};
            // Compares bounding boxes rather than corners: a huge slab with no corner inside the
            // window still covers it and must stay. What sticks out is clipped when painted.
            const bool touches = box.x0 <= window.x1 && window.x0 <= box.x1 && box.y0 <= window.y1 && window.y0 <= box.y1;
            if (!touches) left_out_.push_back(shape_name(sh));
            return !touches;
        });
        // Markers and labels are single points, so they are either inside or left out.
        std::erase_if(layout.markers, [&](const Marker& m) {
            if (inside(m.at)) return false;
            left_out_.push_back(m.kind == Marker::Player ? "the player" : m.kind == Marker::Npc ? "an NPC" : "a spawner");
            return true;
        });
        std::erase_if(layout.labels, [&](const Label& l) {
            if (inside(l.at)) return false;
            left_out_.push_back("label '" + l.text + "'");
            return true;
        });
        // Measured again on what remains, so a small cluster is not drawn in a mostly empty square
        // of full size.
        fit();
        if (u0 > u1) u0 = u1 = centre.u, v0 = v1 = centre.v;
        // Shapes that were kept may reach far beyond the window, so the extent is cut back to it.
        u0 = std::max(u0, window.x0);
        u1 = std::min(u1, window.x1);
        v0 = std::max(v0, window.y0);
        v1 = std::min(v1, window.y1);
        if (u0 > u1) u0 = u1 = centre.u;
        if (v0 > v1) v0 = v1 = centre.v;
    }
    // Nothing to draw: a square of 10 m around the origin, 12 m with its border.
    if (u0 > u1) {
        u0 = v0 = -5.0;
        u1 = v1 = 5.0;
    }
    // Whole-metre bounds make the number of grid lines exact and put them on whole coordinates. A
    // range from -0.3 to 4.2 becomes -2 to 6.
    u0 = std::floor(u0 - 1.0);
    v0 = std::floor(v0 - 1.0);
    u1 = std::ceil(u1 + 1.0);
    v1 = std::ceil(v1 + 1.0);
    const double extent = std::max(u1 - u0, v1 - v0);
    // Aims at 800 pixels for the longer side: 20 m gives 40 pixels a metre. 10 m would give 80 and
    // is held at 48; 1000 m would give 0.8 and is raised to 4, a map of 4000 pixels.
    ppm_ = std::clamp(800.0 / extent, 4.0, 48.0);
    u_min_ = u0;
    v_max_ = v1;
    const double map_w = (u1 - u0) * ppm_;
    const double map_h = (v1 - v0) * ppm_;
    constexpr double kLegendWidth = 260.0;
    bool has_floor = false;
    bool has_body = false, has_player = false, has_npc = false, has_inactive = false;
    for (const Shape& sh : layout.shapes) {
        has_body = has_body || sh.kind == ShapeKind::Body;
        has_floor = has_floor || (sh.floor && !options_.side);
        has_inactive = has_inactive || !sh.active;
    }
    for (const Marker& m : layout.markers) {
        has_player = has_player || m.kind == Marker::Player;
        has_npc = has_npc || m.kind != Marker::Player;
        has_inactive = has_inactive || !m.active;
    }
    // Room for the six rows that are not trigger families, whether or not they appear, plus one
    // per family used. A new kind of legend entry needs this number raised.
    std::size_t legend_rows = 6;
    for (bool used : layout.families_used) legend_rows += used ? 1 : 0;
    width_ = static_cast<int>(std::ceil(2 * margin_ + map_w + kLegendWidth));
    // Tall enough for the map with the scale bar below it, or for the legend if that is longer.
    // The 22 per row must match the step in entry().
    height_ = static_cast<int>(std::ceil(std::max(2 * margin_ + map_h + 30.0, 2 * margin_ + 22.0 * legend_rows + 40.0)));

    surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width_, height_);
    cairo_t* cr = cairo_create(surface_);
    set(cr, kBackground);
    // Opaque, so later half-transparent colours blend with white and the finished pixels have full
    // alpha.
    cairo_paint(cr);
    // The unrounded twin of to_pixel; painting keeps the fractions.
    auto px = [&](const Point& p) { return Point{margin_ + (p.u - u_min_) * ppm_, margin_ + (v_max_ - p.v) * ppm_}; };

    // The metre grid, every fifth line darker, with its numbers.
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 10.0);
    cairo_set_line_width(cr, 1.0);
    const auto columns = static_cast<int>(u1 - u0), rows = static_cast<int>(v1 - v0);
    for (int i = 0; i <= columns; ++i) {
        const double u = u0 + i;
        // abs lets the test work left of zero as well: -10 is bold just like 10.
        const bool bold = std::fmod(std::abs(u), 5.0) < 1e-9;
        // Below 8 pixels a metre the fine lines would run together, so just the ones at multiples
        // of five are drawn.
        if (!bold && ppm_ < 8.0) continue;
        set(cr, bold ? kGridBold : kGridFine);
        // The half pixel puts a line of width 1 on the middle of a pixel column; on a whole
        // coordinate it would smear over two.
        const double x = std::round(px({u, 0}).u) + 0.5;
        cairo_move_to(cr, x, margin_);
        cairo_line_to(cr, x, margin_ + map_h);
        cairo_stroke(cr);
        if (bold) {
            set(cr, kText);
            cairo_move_to(cr, x + 2, margin_ - 4);
            cairo_show_text(cr, (std::to_string(static_cast<int>(u)) + " m").c_str());
        }
    }
    for (int i = 0; i <= rows; ++i) {
        const double v = v0 + i;
        const bool bold = std::fmod(std::abs(v), 5.0) < 1e-9;
        if (!bold && ppm_ < 8.0) continue;
        set(cr, bold ? kGridBold : kGridFine);
        const double y = std::round(px({0, v}).v) + 0.5;
        cairo_move_to(cr, margin_, y);
        cairo_line_to(cr, margin_ + map_w, y);
        cairo_stroke(cr);
        if (bold) {
            set(cr, kText);
            cairo_move_to(cr, 4, y - 2);
            cairo_show_text(cr, std::to_string(static_cast<int>(v)).c_str());
        }
    }

    // Leaves the closed outline as cairo's current path for the caller to fill and stroke.
    auto path = [&](const std::vector<Point>& outline) {
        cairo_new_path(cr);
        for (std::size_t i = 0; i < outline.size(); ++i) {
            const Point p = px(outline[i]);
            if (i == 0) cairo_move_to(cr, p.u, p.v);
            else cairo_line_to(cr, p.u, p.v);
        }
        cairo_close_path(cr);
    };
    const double dash[] = {5.0, 3.0};
    // A count of 0 switches back to solid lines. The pattern stays in force on the context, so
    // whoever turns it on must turn it off again.
    auto dashed = [&](bool on) { cairo_set_dash(cr, dash, on ? 2 : 0, 0.0); };

    // Floors, then the other solid colliders, then the volumes over them;
    // all clipped to the map.
    cairo_save(cr);
    // Large floors and cropped shapes can reach past the map, and without the clip they would
    // paint over the margin and the legend. The restore after the loop frees the markers, labels
    // and legend from it.
    cairo_rectangle(cr, margin_, margin_, map_w, map_h);
    cairo_clip(cr);
    const bool top_view = !options_.side;
    for (int pass = 0; pass < 3; ++pass)
        for (const Shape& s : layout.shapes) {
            // Pass 0 paints floors, pass 1 the other solids, pass 2 the triggers, so a wide floor
            // cannot hide what stands on it and a volume stays visible over solids.
            const int shape_pass = s.kind == ShapeKind::Trigger ? 2 : (s.floor && top_view ? 0 : 1);
            if (shape_pass != pass || s.outline.empty()) continue;
            const Colour fill = s.kind == ShapeKind::Trigger
                                    ? kFamilies[s.family].colour
                                    : (s.kind == ShapeKind::Body ? kBody : (pass == 0 ? kFloor : kStatic));
            path(s.outline);
            set(cr, fill, s.kind == ShapeKind::Trigger ? 0.12 : (pass == 0 ? 0.6 : (s.active ? 1.0 : 0.45)));
            // Keeps the path, which the outline below strokes again.
            cairo_fill_preserve(cr);
            set(cr, s.kind == ShapeKind::Trigger ? fill : Colour{fill.r * 0.6, fill.g * 0.6, fill.b * 0.6});
            cairo_set_line_width(cr, s.kind == ShapeKind::Trigger ? 2.0 : 1.0);
            dashed(!s.active);
            cairo_stroke(cr);
            dashed(false);
            // Noted in painting order, one entry per shape.
            drawn_.push_back(s.kind == ShapeKind::Trigger ? "trigger"
                                                          : (s.kind == ShapeKind::Body ? "rigid body" : "static collider"));
        }
    cairo_restore(cr);

    // Markers.
    const double r = std::clamp(ppm_ * 0.35, 4.0, 9.0);
    for (const Marker& m : layout.markers) {
        const Point p = px(m.at);
        // The text drawn before leaves a current point behind, and cairo_arc would draw a line
        // from it to the start of the circle.
        cairo_new_path(cr);
        dashed(!m.active);
        switch (m.kind) {
            case Marker::Player:
                cairo_arc(cr, p.u, p.v, r, 0, 2 * 3.14159265358979323846);
                set(cr, kPlayer, m.active ? 1.0 : 0.5);
                cairo_fill(cr);
                set(cr, kPlayer);
                cairo_set_line_width(cr, 2.0);
                cairo_move_to(cr, p.u, p.v);
                // v is subtracted because facing points up in metres while pixel rows grow
                // downwards. The arrow is 2.2 radii long, so it shows beyond the disc.
                cairo_line_to(cr, p.u + m.facing.u * r * 2.2, p.v - m.facing.v * r * 2.2);
                cairo_stroke(cr);
                drawn_.push_back("player");
                break;
            case Marker::Npc:
                cairo_arc(cr, p.u, p.v, r * 0.8, 0, 2 * 3.14159265358979323846);
                set(cr, kNpc, m.active ? 1.0 : 0.5);
                cairo_fill(cr);
                drawn_.push_back("NPC");
                break;
            case Marker::Spawner:
                cairo_set_line_width(cr, 2.0);
                set(cr, kNpc);
                cairo_arc(cr, p.u, p.v, r * 1.3, 0, 2 * 3.14159265358979323846);
                cairo_stroke(cr);
                // Two separate strokes of a cross inside the ring; the second move_to starts a new
                // line instead of joining them.
                cairo_move_to(cr, p.u - r * 0.7, p.v);
                cairo_line_to(cr, p.u + r * 0.7, p.v);
                cairo_move_to(cr, p.u, p.v - r * 0.7);
                cairo_line_to(cr, p.u, p.v + r * 0.7);
                cairo_stroke(cr);
                drawn_.push_back("spawner");
                break;
        }
        dashed(false);
    }

    // Labels: the ids of the entities at one point (within a pixel) make one
    // block of lines, placed beside the point where it overlaps no earlier
    // block, inside the map.
    cairo_set_font_size(cr, 11.0);
    struct Block {
        Point at;  // in pixels
        std::vector<std::string> lines;
    };
    std::vector<Block> blocks;
    // Blocks by the pixel they start at: the first block within a pixel of a
    // label is among the eight neighbours of the label's own pixel.
    std::unordered_map<std::int64_t, std::vector<std::size_t>> block_cells;
    // As in RectGrid, two pixels that share a key cost an extra comparison at most, because the
    // distance is tested below.
    auto cell_key = [](double cu, double cv) { return static_cast<std::int64_t>(cu) * 1'000'003 + static_cast<std::int64_t>(cv); };
    for (const Label& l : layout.labels) {
        const Point p = px(l.at);
        const double cu = std::floor(p.u), cv = std::floor(p.v);
        // The size of the list means "none found". Taking the smallest matching index makes the
        // earliest block win, whatever order the nine cells are visited in.
        std::size_t found = blocks.size();
        for (double du = -1; du <= 1; ++du)
            for (double dv = -1; dv <= 1; ++dv) {
                const auto cell = block_cells.find(cell_key(cu + du, cv + dv));
                if (cell == block_cells.end()) continue;
                for (std::size_t i : cell->second)
                    if (i < found && std::abs(blocks[i].at.u - p.u) < 1.0 && std::abs(blocks[i].at.v - p.v) < 1.0) found = i;
            }
        if (found == blocks.size()) {
            blocks.push_back(Block{p, {}});
            // Filed under its own pixel alone; the search above covers the neighbours.
            block_cells[cell_key(cu, cv)].push_back(found);
        }
        // Taken after the push_back, which may move the blocks and would leave an older iterator
        // dangling.
        const auto it = blocks.begin() + static_cast<std::ptrdiff_t>(found);
        auto width_of = [&](const std::string& t) {
            cairo_text_extents_t te;
            cairo_text_extents(cr, t.c_str(), &te);
            return te.x_advance;
        };
        // Ids share a line while it stays within 200 pixels; otherwise a new line begins. A single
        // longer id still gets a line to itself, uncut.
        if (!it->lines.empty() && width_of(it->lines.back() + ", " + l.text) <= 200.0) it->lines.back() += ", " + l.text;
        else it->lines.push_back(l.text);
    }
    // Blocks may use the margins left of and above the map and a little room right of and below
    // it, but should stay clear of the legend and the scale bar.
    const Rect area{0.0, 0.0, margin_ + map_w + 12.0, margin_ + map_h + 6.0};
    constexpr double kLine = 13.0;
    RectGrid placed;
    for (const Block& b : blocks) {
        const Point p = b.at;
        double w = 0.0;
        for (const auto& line : b.lines) {
            cairo_text_extents_t te;
            cairo_text_extents(cr, line.c_str(), &te);
            w = std::max(w, te.x_advance);
        }
        // d keeps the block clear of the largest part of a marker's disc, whether or not the point
        // has a marker.
        const double h = kLine * static_cast<double>(b.lines.size()), d = r + 3.0;  // clear of a marker
        // Beside the point first, then further up and down on either side.
        std::vector<Point> offsets{Point{d, -d - h},     Point{d, d},        Point{-w - d, -d - h},
                                   Point{-w - d, d},     Point{-w / 2, -d - h - 4}, Point{-w / 2, d + 4}};
        // 32 more candidates after the first six: for each step of one line height, right side up,
        // right side down, left side up, left side down. Near places are therefore tried before
        // far ones.
        for (int k = 1; k <= 8; ++k)
            for (const double side : {d, -w - d})
                for (const double dir : {-1.0, 1.0}) offsets.push_back({side, (dir < 0 ? -d - h : d) + dir * k * kLine});
        // Used when no candidate is free: above and to the right, even if it overlaps, so that a
        // label is not lost.
        Rect chosen{p.u + d, p.v - d - h, p.u + d + w, p.v - d};
        for (const Point& o : offsets) {
            const Rect rect{p.u + o.u, p.v + o.v, p.u + o.u + w, p.v + o.v + h};
            const bool free = rect.x0 >= area.x0 && rect.y0 >= area.y0 && rect.x1 <= area.x1 && rect.y1 <= area.y1 &&
                              !placed.overlaps_any(rect);
            if (free) {
                chosen = rect;
                break;
            }
        }
        // Recorded in either case, so later blocks also avoid one that had to take the default
        // place.
        placed.add(chosen);
        // A thin leader from the point to its block.
        const double cx = std::clamp(p.u, chosen.x0, chosen.x1), cy = std::clamp(p.v, chosen.y0, chosen.y1);
        // (cx, cy) is the spot of the block nearest to the point: for a point at (100, 100) and a
        // block from (110, 110) to (160, 123) it is (110, 110).
        if (std::hypot(cx - p.u, cy - p.v) > d + 2.0) {
            set(cr, kText, 0.45);
            cairo_set_line_width(cr, 0.8);
            cairo_move_to(cr, p.u, p.v);
            cairo_line_to(cr, cx, cy);
            cairo_stroke(cr);
        }
        set(cr, kText);
        cairo_arc(cr, p.u, p.v, 1.5, 0, 2 * 3.14159265358979323846);
        cairo_fill(cr);
        set(cr, kBackground, 0.75);
        // A mostly opaque white backing keeps the text readable over shapes and grid. It must come
        // before the text.
        cairo_rectangle(cr, chosen.x0 - 1, chosen.y0, chosen.x1 - chosen.x0 + 2, chosen.y1 - chosen.y0);
        cairo_fill(cr);
        set(cr, kText);
        for (std::size_t i = 0; i < b.lines.size(); ++i) {
            // Text is placed by its baseline, 3 pixels above the bottom of its line, which leaves
            // room for descenders.
            cairo_move_to(cr, chosen.x0, chosen.y0 + kLine * static_cast<double>(i + 1) - 3.0);
            cairo_show_text(cr, b.lines[i].c_str());
        }
    }

    // The scale bar under the map.
    const double bar = scale_bar_metres(ppm_);
    const double by = margin_ + map_h + 18.0;
    set(cr, kText);
    cairo_set_line_width(cr, 3.0);
    cairo_move_to(cr, margin_, by);
    cairo_line_to(cr, margin_ + bar * ppm_, by);
    cairo_stroke(cr);
    cairo_move_to(cr, margin_ + bar * ppm_ + 6, by + 4);
    const std::string bar_text = (bar >= 1.0 ? std::to_string(static_cast<int>(bar)) : std::to_string(bar)) + " m";
    cairo_show_text(cr, bar_text.c_str());

    // The legend.
    const double lx = margin_ + map_w + 24.0;
    // ly is the baseline of the next legend line and moves down as entries are written.
    double ly = margin_;
    cairo_set_font_size(cr, 13.0);
    set(cr, kText);
    cairo_move_to(cr, lx, ly);
    const std::string view = !options_.side ? " from above" : (side_axis_ == 2 ? " from the side (z, y)" : " from the side (x, y)");
    cairo_show_text(cr, (scene.name + view).c_str());
    ly += 24.0;
    cairo_set_font_size(cr, 11.0);
    // The swatch gets a top left corner 10 pixels above the baseline, to sit level with the text.
    // It sets its own colour, so the text colour is set again after it.
    auto entry = [&](const char* text, auto&& swatch) {
        swatch(lx, ly - 10.0);
        set(cr, kText);
        cairo_move_to(cr, lx + 24.0, ly);
        cairo_show_text(cr, text);
        ly += 22.0;
    };
    entry("static collider", [&](double x, double y) {
        set(cr, kStatic);
        cairo_rectangle(cr, x, y, 16, 12);
        cairo_fill(cr);
    });
    // This and the later optional entries appear just when the layout holds something of their
    // kind.
    if (has_floor) entry("floor (a flat static collider)", [&](double x, double y) {
        set(cr, kFloor);
        cairo_rectangle(cr, x, y, 16, 12);
        cairo_fill(cr);
        set(cr, kStatic);
        cairo_set_line_width(cr, 1.0);
        cairo_rectangle(cr, x + 0.5, y + 0.5, 15, 11);
        cairo_stroke(cr);
    });
    if (has_body) entry("rigid body", [&](double x, double y) {
        set(cr, kBody);
        cairo_rectangle(cr, x, y, 16, 12);
        cairo_fill(cr);
    });
    for (std::size_t i = 0; i < kFamilies.size(); ++i) {
        if (!layout.families_used[i]) continue;
        entry(kFamilies[i].legend, [&](double x, double y) {
            set(cr, kFamilies[i].colour);
            cairo_set_line_width(cr, 2.0);
            cairo_rectangle(cr, x + 1, y + 1, 14, 10);
            cairo_stroke(cr);
        });
    }
    if (has_player) entry("player (arrow: facing)", [&](double x, double y) {
        set(cr, kPlayer);
        cairo_arc(cr, x + 8, y + 6, 5, 0, 2 * 3.14159265358979323846);
        cairo_fill(cr);
    });
    if (has_npc) entry("NPC / spawner", [&](double x, double y) {
        set(cr, kNpc);
        cairo_arc(cr, x + 4, y + 6, 4, 0, 2 * 3.14159265358979323846);
        cairo_fill(cr);
        cairo_set_line_width(cr, 1.5);
        cairo_arc(cr, x + 13, y + 6, 4, 0, 2 * 3.14159265358979323846);
        cairo_stroke(cr);
    });
    if (has_inactive) entry("dashed: inactive at the start", [&](double x, double y) {
        set(cr, kText);
        cairo_set_line_width(cr, 1.0);
        dashed(true);
        cairo_rectangle(cr, x + 0.5, y + 0.5, 15, 11);
        cairo_stroke(cr);
        dashed(false);
    });
    // The context can go now that painting is done; the surface lives on in surface_ for pixel and
    // write_png, until the destructor.
    cairo_destroy(cr);
    cairo_surface_flush(surface_);
}

void release_font_caches() {
    // Call this when no LevelMap is left, since the reset expects no live cairo objects. cairo
    // comes first because its font cache holds fontconfig objects, which FcFini would otherwise
    // pull away from under it.
    cairo_debug_reset_static_data();
    FcFini();
}

}  // namespace gs::tools
