#pragma once
// What the window sees of the running scene, read from the engine between
// frames: the viewpoint and the primitives to draw. No drawing here.

#include "platform/core/math.h"
#include "platform/core/values.h"

#include <glm/glm.hpp>

#include <memory>
#include <string>
#include <vector>

namespace gs {
class Engine;
class Entity;
class Model;
struct ModelMesh;
}  // namespace gs

namespace gs::window {

struct Viewpoint {
    Vec3 position{0.0, 1.6, -6.0};
    Quat rotation{1.0, 0.0, 0.0, 0.0};
    double fov_degrees = 60.0;     // vertical
    const Entity* entity = nullptr;  // the camera's entity, if any
    const Entity* player = nullptr;  // the entity tagged "Player", if any
    bool from_camera = false;       // false: a default viewpoint (no camera in the scene)
};

// A material's burn-away: fragments whose noise is under `amount` are gone,
// those within `width` above it glow in `color`.
struct Dissolve {
    bool on = false;
    float amount = 0.f, width = 0.03f;
    Color color{1.f, 0.4f, 0.f, 1.f};
};

struct Primitive {
    enum class Kind { Box, Sphere, Capsule, Cylinder, Plane, Model } kind = Kind::Box;
    // Unit shape to world: box 1 x 1 x 1, sphere of diameter 1, cylinder of
    // diameter 1 and height 1 along y, plane 1 x 1 in x and z facing up.
    glm::mat4 model{1.f};
    // Capsule: the cylinder part's half length and the radius in world units
    // along the model's y axis (model holds position and rotation only).
    float capsule_radius = 0.5f, capsule_half = 0.5f;
    Color color;  // a model: the tint of its own colours
    bool translucent = false;
    bool unlit = false;  // shown in its own colour, not shaded by the sun (a muzzle flash)
    glm::vec3 emissive{0.f};  // light of its own (a lamp whose light is on)
    // Kind::Model: the mesh of a model file, drawn at `model`. A mesh
    // stretched to a renderer's size repeats its texture by `uv_stretch`
    // instead of stretching it.
    std::shared_ptr<const Model> source;
    const ModelMesh* mesh = nullptr;
    glm::vec3 uv_stretch{1.f};
    // A skinned mesh: its joints' matrices (mesh at rest to the entity's
    // space, `model` then places it), joint_count of them from joint_first
    // in SceneView::joints.
    int joint_first = 0, joint_count = 0;
    Dissolve dissolve;
};

// The scene's lights. Without a directional Light the scene keeps the
// window's neutral day look (no shadows); with one, its ambient, fog and
// moonlight, and the moon's shadows.
struct PointLight {
    glm::vec3 position{0.f};
    glm::vec3 color{1.f};  // times intensity
    float range = 10.f;
};
struct SceneLights {
    bool directional = false;  // false: the default look below
    glm::vec3 to_sun = glm::normalize(glm::vec3(0.35f, 0.85f, -0.4f));  // towards the light
    glm::vec3 sun{0.62f};       // colour times intensity
    glm::vec3 ambient{0.38f};
    glm::vec3 fog{0.42f, 0.45f, 0.50f};
    float fog_start = 40.f, fog_end = 200.f, fog_max = 0.85f;
    std::vector<PointLight> points;
};

// The parameters of the live image effects' materials, summed, that the
// post-processing shader reads (by the shader property names the glitch
// effects use). Effects without these properties leave the picture as it is.
struct PostParams {
    bool active = false;
    float intensity = 0.f;    // "_Intensity"
    float filter = 0.f;       // "filterRadius": colour fringes, in pixels of a 720-line picture
    float flip_up = 0.f;      // "flip_up": the picture below this height (0..1 from the bottom) tears sideways
    float flip_down = 1.f;    // "flip_down": the picture above this height tears the other way
    float displace = 0.f;     // "displace": rows jump sideways by up to this share of the width
    float scale = 1.f;        // "scale": the picture is squeezed towards its middle row
};

// What the HUD shows of the player, read with the scene.
struct PlayerHud {
    bool present = false;    // a PlayerController on the entity tagged "Player"
    float health = 0.f;      // its hitPoints
    bool dead = false;
    int shots = 0;           // shots fired so far (a new one shows the muzzle flash)
    std::string weapon;      // the current weapon's entity name, empty without one
    // The current weapon's model, where its entity has a renderer naming one
    // (drawn as the view model in place of the plain shapes).
    std::shared_ptr<const Model> weapon_model;
    const ModelMesh* weapon_mesh = nullptr;
    Color weapon_tint{1.f, 1.f, 1.f, 1.f};
    std::string prompt;      // what the use action would act on: "Use: cellar key", or empty
};

struct SceneView {
    Viewpoint view;
    std::vector<Primitive> primitives;
    // Drawn after the world over a cleared depth range, so that nothing of the
    // world covers it and it never sinks into a wall (the weapon in hand).
    std::vector<Primitive> view_model;
    std::vector<glm::mat4> joints;  // the skinned meshes' joint matrices
    SceneLights lights;
    PlayerHud hud;
    std::vector<glm::vec3> points;  // particles
    PostParams post;
};

// Reads the scene. The camera is the entity with a component named "Camera"
// whose "main" field (if it has one) is true, else the first such entity,
// else the entity tagged "MainCamera"; without one, the view stands at the
// player's eyes, or back from the scene looking at its middle.
//
// What an entity looks like: each live renderer draws its primitive, at the
// renderer's size and the entity's world pose and scale; an entity drawn by a
// renderer shows none of its colliders. An entity without one shows its
// colliders (their colour from what it is for); a renderer without a
// primitive draws nothing. A live impact mark is a small dark patch on the
// surface it is stuck to. The view model and the HUD are left to the caller.
void read_scene(Engine& engine, bool show_triggers, SceneView& out);

// "cellarKey" -> "cellar key", "fuse2" -> "fuse": an entity name as the use
// prompt says it.
[[nodiscard]] std::string spoken_name(const std::string& name);

// World matrix helpers (the engine's frame is left-handed, y up, +z forward).
[[nodiscard]] glm::mat4 view_matrix(const Viewpoint& v);
[[nodiscard]] Vec3 world_scale(const Entity& e);

}  // namespace gs::window
