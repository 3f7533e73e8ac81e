#include "window/scene_view.h"

#include "platform/engine/engine.h"
#include "platform/core/entity.h"
#include "platform/core/world.h"
#include "platform/media/materials.h"
#include "platform/media/particles.h"
#include "platform/physics/bodies.h"
#include "platform/physics/walker.h"
#include "platform/core/registry.h"

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <cmath>

namespace gs::window {

namespace {

bool is_under(const Entity* e, const Entity* root) {
    for (; e; e = e->parent())
        if (e == root) return true;
    return false;
}

// A camera component is recognised by its type's name, so that the window
// reads whichever camera the framework provides.
const Component* camera_component(const Entity& e) {
    for (const auto& c : e.components())
        if (c->type().name == "Camera" && c->is_active_and_enabled()) return c.get();
    return nullptr;
}

double field_number(const Component& c, const char* name, double fallback) {
    if (const FieldInfo* f = c.type().field(name)) {
        const nlohmann::json v = f->dump(c);
        if (v.is_number()) return v.get<double>();
    }
    return fallback;
}

bool field_true(const Component& c, const char* name) {
    if (const FieldInfo* f = c.type().field(name)) {
        const nlohmann::json v = f->dump(c);
        return v.is_boolean() && v.get<bool>();
    }
    return false;
}

glm::mat4 pose_matrix(const Vec3& p, const Quat& q) {
    glm::mat4 m = glm::mat4_cast(glm::quat(q));
    m[3] = glm::vec4(glm::vec3(p), 1.f);
    return m;
}

// Without a renderer, a collider's colour says what its entity is for.
Color collider_colour(const Collider& c, const Renderer* r) {
    if (r && r->is_active_and_enabled())
        if (const Material* m = r->shared_material()) return m->color();
    if (c.isTrigger) return {1.f, 0.85f, 0.2f, 0.25f};
    const std::string& tag = c.entity().tag();
    if (tag == "Usable" || tag == "Fuse") return {0.92f, 0.68f, 0.18f, 1.f};
    if (tag == "Door" || tag == "DoorUp" || tag == "Drawer") return {0.52f, 0.36f, 0.22f, 1.f};
    for (const Entity* e = &c.entity(); e; e = e->parent())
        if (e->tag() == "Flesh" || e->tag() == "BossZombie") return {0.45f, 0.58f, 0.36f, 1.f};
    if (c.attached_rigidbody()) return {0.8f, 0.55f, 0.3f, 1.f};
    return {0.62f, 0.64f, 0.66f, 1.f};
}

}  // namespace

Vec3 world_scale(const Entity& e) {
    Vec3 s = e.local_scale();
    for (const Entity* p = e.parent(); p; p = p->parent()) s *= p->local_scale();
    return glm::abs(s);
}

glm::mat4 view_matrix(const Viewpoint& v) {
    // GL looks down -z with x right: view x = right, y = up, z = -forward.
    const Vec3 r = v.rotation * kRight, u = v.rotation * kUp, f = v.rotation * kForward;
    glm::mat4 m(1.f);
    for (int i = 0; i < 3; ++i) {
        m[i][0] = static_cast<float>(r[i]);
        m[i][1] = static_cast<float>(u[i]);
        m[i][2] = static_cast<float>(-f[i]);
    }
    m[3][0] = static_cast<float>(-glm::dot(r, v.position));
    m[3][1] = static_cast<float>(-glm::dot(u, v.position));
    m[3][2] = static_cast<float>(glm::dot(f, v.position));
    return m;
}

namespace {

// The camera the scene is seen through (the main one first), else the
// player's eyes; the overview is chosen once the shapes are known.
Viewpoint find_viewpoint(World& world) {
    Viewpoint v;
    v.player = world.find_active_with_tag("Player");
    const Component* camera = nullptr;
    world.for_each_entity([&](Entity& e) {
        if (!e.active_in_hierarchy()) return;
        const Component* c = camera_component(e);
        if (!c) return;
        if (!camera || (field_true(*c, "main") && !field_true(*camera, "main"))) camera = c;
    });
    const Entity* cam_entity = camera ? &camera->entity() : world.find_active_with_tag("MainCamera");
    if (cam_entity) {
        v.position = cam_entity->position();
        v.rotation = cam_entity->rotation();
        v.entity = cam_entity;
        v.from_camera = true;
        if (camera) v.fov_degrees = std::clamp(field_number(*camera, "fieldOfView", 60.0), 10.0, 150.0);
    } else if (v.player) {
        const auto* walker = v.player->get_component<CharacterController>();
        const double eye = walker ? walker->height * 0.4 : 0.6;
        v.position = v.player->position() + Vec3(0.0, eye, 0.0);
        v.rotation = v.player->rotation();
    }
    return v;
}

// The box around the solid shapes, for the overview.
struct SolidBounds {
    Vec3 lo{1e30}, hi{-1e30};
    int solid = 0;
    void add(const Vec3& p) {
        lo = glm::min(lo, p);
        hi = glm::max(hi, p);
        ++solid;
    }
};

// A collider's shape, posed at `centre`, scaled by its entity's world scale.
glm::mat4 shape_matrix(const ShapeSpec& s, const Vec3& centre, const Quat& rot, const Vec3& scale, Primitive& p) {
    glm::mat4 m = pose_matrix(centre, rot);
    switch (s.kind) {
        case ShapeSpec::Kind::Box:
            p.kind = Primitive::Kind::Box;
            m = glm::scale(m, glm::vec3(s.size * scale));
            break;
        case ShapeSpec::Kind::Sphere: {
            p.kind = Primitive::Kind::Sphere;
            const double r = s.radius * std::max({scale.x, scale.y, scale.z});
            m = glm::scale(m, glm::vec3(static_cast<float>(2.0 * r)));
            break;
        }
        case ShapeSpec::Kind::Capsule: {
            p.kind = Primitive::Kind::Capsule;
            const int axis = std::clamp(s.direction, 0, 2);
            const double along = scale[axis];
            const double across = axis == 1 ? std::max(scale.x, scale.z)
                                  : axis == 0 ? std::max(scale.y, scale.z)
                                              : std::max(scale.x, scale.y);
            const double r = s.radius * across;
            p.capsule_radius = static_cast<float>(r);
            p.capsule_half = static_cast<float>(std::max(0.0, s.height * along * 0.5 - r));
            if (axis == 0) m = glm::rotate(m, glm::radians(90.f), glm::vec3(0, 0, 1));
            if (axis == 2) m = glm::rotate(m, glm::radians(90.f), glm::vec3(1, 0, 0));
            break;
        }
    }
    return m;
}

// The entity's colliders as shapes; true when one was drawn.
bool read_colliders(const Entity& e, const Renderer* renderer, bool show_triggers, SceneView& out, SolidBounds& bounds) {
    const Vec3 scale = world_scale(e);
    const Vec3 pos = e.position();
    const Quat rot = e.rotation();
    bool drawn = false;
    for (const auto& comp : e.components()) {
        const auto* c = dynamic_cast<const Collider*>(comp.get());
        if (!c || !c->is_active_and_enabled()) continue;
        if (c->isTrigger && !show_triggers) continue;
        Primitive p;
        p.color = collider_colour(*c, renderer);
        p.translucent = c->isTrigger || p.color.a < 0.99f;
        const Vec3 centre = pos + rot * (c->center * scale);
        p.model = shape_matrix(c->shape(), centre, rot, scale, p);
        out.primitives.push_back(p);
        drawn = true;
        if (!c->isTrigger) bounds.add(centre);
    }
    return drawn;
}

void read_entity(Entity& e, const Viewpoint& v, bool show_triggers, SceneView& out, SolidBounds& bounds) {
    if (!e.active_in_hierarchy()) return;
    const Renderer* renderer = e.get_component<Renderer>();
    // The player's own body and what it carries stay out of its view.
    const bool own_body = v.player && (is_under(&e, v.player) || (v.entity && is_under(v.entity, &e)));
    const Vec3 pos = e.position();
    const bool drawn = !own_body && read_colliders(e, renderer, show_triggers, out, bounds);
    // A renderer without a collider shows as a box of its entity's size.
    if (!drawn && renderer && renderer->is_active_and_enabled() && !own_body) {
        Primitive p;
        const Material* m = renderer->shared_material();
        p.color = m ? m->color() : Color{0.8f, 0.8f, 0.8f, 1.f};
        p.translucent = p.color.a < 0.99f;
        p.model = glm::scale(pose_matrix(pos, e.rotation()), glm::vec3(world_scale(e)));
        out.primitives.push_back(p);
        bounds.add(pos);
    }
    if (const auto* ps = e.get_component<ParticleSystem>(); ps && ps->is_active_and_enabled()) {
        // Particles have no positions of their own: they are shown as a
        // fixed spiral around their system, one point each.
        const int n = std::min(ps->particle_count(), 2000);
        for (int i = 0; i < n; ++i) {
            const double a = i * 2.39996;
            const double r = 0.08 * std::sqrt(static_cast<double>(i) + 1.0);
            out.points.emplace_back(glm::vec3(pos + Vec3(std::cos(a) * r, 0.05 * (i % 20), std::sin(a) * r)));
        }
    }
}

// Back from the scene's middle, looking at it from above and behind.
void overview(const SolidBounds& b, Viewpoint& v) {
    const Vec3 mid = (b.lo + b.hi) * 0.5;
    const double extent = std::max(4.0, glm::length(b.hi - b.lo));
    v.position = mid + Vec3(0.0, extent * 0.45, -extent * 1.1);
    const Vec3 dir = safe_normalize(mid - v.position);
    const double yaw = std::atan2(dir.x, dir.z);
    const double pitch = -std::asin(std::clamp(dir.y, -1.0, 1.0));
    v.rotation = euler_to_quat(Vec3(glm::degrees(pitch), glm::degrees(yaw), 0.0));
}

// Image effects that are running and have made their material.
PostParams read_post(World& world) {
    PostParams p{};
    for (Behaviour* b : world.render_image_behaviours()) {
        auto* effect = dynamic_cast<ImageEffectBase*>(b);
        if (!effect || !effect->is_active_and_enabled() || !effect->has_material()) continue;
        const Material& m = effect->material();
        auto get = [&](const char* name, float fallback) {
            return m.HasProperty(name) ? static_cast<float>(m.GetFloat(name)) : fallback;
        };
        p.active = true;
        p.intensity += get("_Intensity", 0.f);
        p.filter += get("filterRadius", 0.f);
        p.flip_up = std::max(p.flip_up, get("flip_up", 0.f));
        p.flip_down = std::min(p.flip_down, get("flip_down", 1.f));
        p.displace += get("displace", 0.f);
        p.scale *= get("scale", 1.f);
    }
    return p;
}

}  // namespace

void read_scene(Engine& engine, bool show_triggers, SceneView& out) {
    out.primitives.clear();
    out.points.clear();
    World& world = engine.world();
    Viewpoint v = find_viewpoint(world);
    SolidBounds bounds;
    world.for_each_entity([&](Entity& e) { read_entity(e, v, show_triggers, out, bounds); });
    if (!v.from_camera && !v.player && bounds.solid > 0) overview(bounds, v);
    out.view = v;
    out.post = read_post(world);
}

}  // namespace gs::window
