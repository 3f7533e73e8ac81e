#include "window/scene_view.h"

#include "platform/engine/engine.h"
#include "platform/core/entity.h"
#include "platform/core/world.h"
#include "platform/media/light.h"
#include "platform/media/materials.h"
#include "platform/media/particles.h"
#include "platform/physics/bodies.h"
#include "platform/physics/walker.h"
#include "platform/core/registry.h"
#include "platform/fps/player.h"
#include "platform/fps/pool.h"
#include "platform/fps/weapons.h"
#include "platform/physics/physics_world.h"
#include "platform/physics/queries.h"

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <unordered_set>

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
glm::mat4 shape_matrix(const LocalShape& s, const Vec3& centre, const Quat& rot, const Vec3& scale, Primitive& p) {
    glm::mat4 m = pose_matrix(centre, rot);
    switch (s.kind) {
        case LocalShape::Kind::Box:
            p.kind = Primitive::Kind::Box;
            m = glm::scale(m, glm::vec3(s.size * scale));
            break;
        case LocalShape::Kind::Sphere: {
            p.kind = Primitive::Kind::Sphere;
            const double r = s.radius * std::max({scale.x, scale.y, scale.z});
            m = glm::scale(m, glm::vec3(static_cast<float>(2.0 * r)));
            break;
        }
        case LocalShape::Kind::Capsule: {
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
bool read_colliders(const Entity& e, const Renderer* renderer, bool show_triggers, SceneView& out, SolidBounds& bounds,
                    bool triggers_only = false) {
    const Vec3 scale = world_scale(e);
    const Vec3 pos = e.position();
    const Quat rot = e.rotation();
    bool drawn = false;
    for (const auto& comp : e.components()) {
        const auto* c = dynamic_cast<const Collider*>(comp.get());
        if (!c || !c->is_active_and_enabled()) continue;
        if (c->isTrigger && !show_triggers) continue;
        if (triggers_only && !c->isTrigger) continue;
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

glm::vec3 colour3(const Color& c) { return {c.r, c.g, c.b}; }

// What a material burns away with: the dissolve's properties where it has them.
Dissolve read_dissolve(const Material* m) {
    Dissolve d;
    if (!m || !m->HasProperty("_DissolveAmount")) return d;
    d.on = true;
    d.amount = static_cast<float>(m->GetFloat("_DissolveAmount"));
    if (m->HasProperty("_DissolveWidth")) d.width = static_cast<float>(m->GetFloat("_DissolveWidth"));
    if (m->HasProperty("_DissolveColor")) d.color = m->GetColor("_DissolveColor");
    return d;
}

// A renderer's model mesh, posed with its entity: a skinned one by its
// joints, a static one stretched to the renderer's size where it gives one.
bool model_shape(Renderer& r, const ModelMesh& mesh, const Vec3& pos, const Quat& rot, const Vec3& scale, SceneView& out,
                 Primitive& p) {
    p.kind = Primitive::Kind::Model;
    p.source = r.model.model;
    p.mesh = &mesh;
    glm::mat4 m = pose_matrix(pos, rot);
    if (auto* skinned = dynamic_cast<SkinnedMeshRenderer*>(&r); skinned && mesh.skin >= 0) {
        static thread_local std::vector<glm::mat4> joints;
        skinned->skin_matrices(joints);
        p.joint_first = static_cast<int>(out.joints.size());
        p.joint_count = static_cast<int>(joints.size());
        out.joints.insert(out.joints.end(), joints.begin(), joints.end());
    } else {
        const Vec3 stretch = r.mesh_scale();
        m = glm::scale(m, glm::vec3(stretch * scale));
        p.uv_stretch = glm::vec3(stretch);
    }
    p.model = m;
    const Material* mat = r.shared_material();
    p.color = mat ? mat->color() : Color{1.f, 1.f, 1.f, 1.f};
    p.dissolve = read_dissolve(mat);
    p.translucent = p.color.a < 0.99f;
    return !(p.dissolve.on && p.dissolve.amount >= 1.f);  // burnt away
}

// A renderer's primitive at its size, posed and scaled with its entity.
bool renderer_shape(const Renderer& r, const Vec3& pos, const Quat& rot, const Vec3& scale, Primitive& p) {
    const Vec3 size = glm::abs(r.size) * scale;
    glm::mat4 m = pose_matrix(pos, rot);
    switch (r.primitive) {
        case gs::Primitive::None:
            return false;
        case gs::Primitive::Box:
            p.kind = Primitive::Kind::Box;
            m = glm::scale(m, glm::vec3(size));
            break;
        case gs::Primitive::Sphere:
            p.kind = Primitive::Kind::Sphere;
            m = glm::scale(m, glm::vec3(static_cast<float>(std::max({size.x, size.y, size.z}))));
            break;
        case gs::Primitive::Capsule: {
            p.kind = Primitive::Kind::Capsule;
            const double radius = std::max(size.x, size.z) * 0.5;
            p.capsule_radius = static_cast<float>(radius);
            p.capsule_half = static_cast<float>(std::max(0.0, size.y * 0.5 - radius));
            break;
        }
        case gs::Primitive::Cylinder:
            p.kind = Primitive::Kind::Cylinder;
            m = glm::scale(m, glm::vec3(size));
            break;
        case gs::Primitive::Plane:
            p.kind = Primitive::Kind::Plane;
            m = glm::scale(m, glm::vec3(static_cast<float>(size.x), 1.f, static_cast<float>(size.z)));
            break;
    }
    p.model = m;
    const Material* mat = r.shared_material();
    p.color = mat ? mat->color() : Color{0.8f, 0.8f, 0.8f, 1.f};
    p.translucent = p.color.a < 0.99f;
    return true;
}

// The entity's renderers as shapes (a model's mesh where one names it, else
// the primitive); true when one was drawn. An entity whose point light is on
// glows in its light's colour.
bool read_renderers(Entity& e, SceneView& out, SolidBounds& bounds) {
    bool drawn = false;
    const Vec3 pos = e.position(), scale = world_scale(e);
    const Quat rot = e.rotation();
    glm::vec3 glow(0.f);
    if (const auto* light = e.get_component<Light>(); light && light->is_active_and_enabled() && !light->is_directional())
        glow = colour3(light->color) * std::min(light->intensity, 1.f);
    for (const auto& comp : e.components()) {
        auto* r = dynamic_cast<Renderer*>(comp.get());
        if (!r || !r->is_active_and_enabled()) continue;
        Primitive p;
        if (const ModelMesh* mesh = r->model_mesh()) {
            drawn = true;  // a burnt-away body is still what draws its entity
            if (!model_shape(*r, *mesh, pos, rot, scale, out, p)) continue;
        } else if (!renderer_shape(*r, pos, rot, scale, p)) {
            continue;
        }
        p.emissive = glow;
        out.primitives.push_back(p);
        drawn = true;
    }
    if (drawn) bounds.add(pos);
    return drawn;
}

// The entities that a live skinned mesh's joints are bound to: the skin shows
// them, so their colliders are not drawn.
void skinned_bones(World& world, std::unordered_set<const Entity*>& bones) {
    bones.clear();
    world.for_each_entity([&](Entity& e) {
        if (!e.active_in_hierarchy()) return;
        for (const auto& comp : e.components()) {
            auto* r = dynamic_cast<SkinnedMeshRenderer*>(comp.get());
            if (!r || !r->is_active_and_enabled() || !r->model_mesh()) continue;
            for (std::size_t i = 0; i < r->joint_count(); ++i)
                if (const Entity* b = r->joint_entity(i)) bones.insert(b);
        }
    });
}

// The scene's lights: the first live directional one sets the moon, the
// ambient and the fog; every live point light shines.
SceneLights read_lights(World& world) {
    SceneLights l;
    world.for_each_entity([&](Entity& e) {
        if (!e.active_in_hierarchy()) return;
        for (const auto& comp : e.components()) {
            const auto* light = dynamic_cast<const Light*>(comp.get());
            if (!light || !light->is_active_and_enabled()) continue;
            const glm::vec3 colour = colour3(light->color) * light->intensity;
            if (light->is_directional()) {
                if (l.directional) continue;
                l.directional = true;
                l.to_sun = -glm::normalize(glm::vec3(safe_normalize(e.forward())));
                l.sun = colour;
                l.ambient = colour3(light->ambient);
                l.fog = colour3(light->fogColor);
                l.fog_start = light->fogStart;
                l.fog_end = std::max(light->fogEnd, light->fogStart + 0.01f);
                l.fog_max = 1.f;
            } else if (light->range > 0.f && light->intensity > 0.f) {
                l.points.push_back({glm::vec3(e.position()), colour, light->range});
            }
        }
    });
    return l;
}

// A shot's mark: a dark patch, 20 cm across, flat on the surface (the mark's
// holder faces into it).
void read_mark(const Entity& e, SceneView& out) {
    Primitive p;
    p.kind = Primitive::Kind::Cylinder;
    const Entity& holder = e.parent() ? *e.parent() : e;
    glm::mat4 m = pose_matrix(holder.position(), holder.rotation());
    m = glm::rotate(m, glm::radians(90.f), glm::vec3(1, 0, 0));  // the disc's axis along the holder's forward
    p.model = glm::scale(m, glm::vec3(0.2f, 0.012f, 0.2f));
    p.color = {0.05f, 0.045f, 0.04f, 1.f};
    out.primitives.push_back(p);
}

void read_entity(Entity& e, const Viewpoint& v, bool show_triggers, const std::unordered_set<const Entity*>& bones,
                 SceneView& out, SolidBounds& bounds) {
    if (!e.active_in_hierarchy()) return;
    const Renderer* renderer = e.get_component<Renderer>();
    // The player's own body and what it carries stay out of its view.
    const bool own_body = v.player && (is_under(&e, v.player) || (v.entity && is_under(v.entity, &e)));
    const Vec3 pos = e.position();
    if (!own_body) {
        // What draws the entity is its renderers' shapes, else its colliders
        // (trigger volumes too, on request).
        const bool drawn = read_renderers(e, out, bounds) || bones.count(&e) > 0;
        if (!drawn) read_colliders(e, renderer, show_triggers, out, bounds);
        else if (show_triggers) read_colliders(e, nullptr, true, out, bounds, true);
    }
    if (const auto* mark = e.get_component<ImpactMark>(); mark && mark->is_active_and_enabled()) read_mark(e, out);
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

bool has_component_named(const Entity& e, const char* type) {
    for (const auto& c : e.components())
        if (c->type().name == type && c->is_active_and_enabled()) return true;
    return false;
}

// What the use action (or the game's own use rays on the view) would act on
// where the view points: the framework's "Usable" items within the
// controller's reach, the doors and drawers of an InteractionScript within
// its 3 m, the fuses of a FuseRaycast within its 5 m.
std::string use_prompt(Engine& engine, const PlayerController& pc) {
    Entity& view = pc.view_entity();
    const auto hit = engine.physics().raycast(view.position(), safe_normalize(view.forward()), 5.0);
    if (!hit || !hit->collider) return {};
    const Entity& struck = hit->collider->entity();
    const std::string& tag = struck.tag();
    const std::string name = spoken_name(struck.name());
    if (tag == "Usable" && hit->distance <= pc.useReach) return "Use: " + name;
    if ((tag == "Door" || tag == "DoorUp" || tag == "Drawer") && hit->distance <= 3.0 &&
        has_component_named(view, "InteractionScript"))
        return "Use: " + name;
    if (tag == "Fuse" && has_component_named(view, "FuseRaycast")) return "Hold Use: take the " + name;
    return {};
}

// Use triggers: volumes the player stands in while holding Use (the power
// switch, the switch that swaps a closed door for an open one). Their prompt
// shows while the last physics step has the player inside one and holding
// Use would still change something.
std::string use_trigger_prompt(Engine& engine, const Entity& player) {
    World& world = engine.world();
    for (const TriggerReport& r : engine.physics().trigger_reports()) {
        if (r.phase == TriggerPhase::Exit) continue;
        const Component* other = world.resolve(r.other);
        const Component* trigger = world.resolve(r.trigger);
        if (!other || !trigger || &other->entity() != &player) continue;
        const Entity& volume = trigger->entity();
        if (!volume.active_in_hierarchy() || volume.destroy_pending()) continue;
        const std::string name = spoken_name(volume.name());
        for (const auto& c : volume.components()) {
            if (!c->is_active_and_enabled()) continue;
            const std::string& type = c->type().name;
            // The switch acts once and then goes; it needs a "Player" tag.
            if (type == "FuseMissionTrueFalse" && player.compare_tag("Player")) return "Hold Use: throw the " + name;
            if (type == "NewTrigger2a") {
                const Entity* shown = reference_field_entity(*c, "ObjTrigger");
                const Entity* hidden = reference_field_entity(*c, "ObjTrigger2");
                if ((shown && !shown->active_self()) || (hidden && hidden->active_self()))
                    return "Hold Use: " + name;
            }
        }
    }
    return {};
}

PlayerHud read_hud(Engine& engine, const Viewpoint& v) {
    PlayerHud h;
    if (!v.player) return h;
    const auto* pc = v.player->get_component<PlayerController>();
    if (!pc || !pc->is_active_and_enabled()) return h;
    h.present = true;
    h.health = pc->hitPoints;
    h.dead = pc->is_dead();
    if (const auto* w = v.player->get_component<PlayerWeapons>(); w && w->is_active_and_enabled()) {
        h.shots = w->shots();
        if (const Weapon* gun = w->currentWeapon.get()) {
            h.weapon = gun->entity().name();
            if (const auto* r = gun->entity().get_component<Renderer>(); r && r->is_active_and_enabled())
                if (const ModelMesh* mesh = r->model_mesh()) {
                    h.weapon_model = r->model.model;
                    h.weapon_mesh = mesh;
                    if (const Material* m = r->shared_material()) h.weapon_tint = m->color();
                }
        }
    }
    if (!h.dead && engine.time_scale() > 0.0) {
        h.prompt = use_prompt(engine, *pc);
        if (h.prompt.empty()) h.prompt = use_trigger_prompt(engine, *v.player);
    }
    return h;
}

}  // namespace

void read_scene(Engine& engine, bool show_triggers, SceneView& out) {
    out.primitives.clear();
    out.points.clear();
    out.joints.clear();
    World& world = engine.world();
    Viewpoint v = find_viewpoint(world);
    SolidBounds bounds;
    static thread_local std::unordered_set<const Entity*> bones;
    skinned_bones(world, bones);
    world.for_each_entity([&](Entity& e) { read_entity(e, v, show_triggers, bones, out, bounds); });
    out.lights = read_lights(world);
    if (!v.from_camera && !v.player && bounds.solid > 0) overview(bounds, v);
    out.view = v;
    out.post = read_post(world);
    out.view_model.clear();
    out.hud = read_hud(engine, v);
}

std::string spoken_name(const std::string& name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (std::isupper(static_cast<unsigned char>(c)) && i > 0) {
            out += ' ';
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else if (c == '_' || c == '-') {
            out += ' ';
        } else {
            out += c;
        }
    }
    while (!out.empty() && (std::isdigit(static_cast<unsigned char>(out.back())) || out.back() == ' ')) out.pop_back();
    return out;
}

}  // namespace gs::window
