#pragma once
// What the window sees of the running scene, read from the engine between
// frames: the viewpoint and the primitives to draw. No drawing here.

#include "platform/core/math.h"
#include "platform/core/values.h"

#include <glm/glm.hpp>

#include <string>
#include <vector>

namespace gs {
class Engine;
class Entity;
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

struct Primitive {
    enum class Kind { Box, Sphere, Capsule, Cylinder, Plane } kind = Kind::Box;
    // Unit shape to world: box 1 x 1 x 1, sphere of diameter 1, cylinder of
    // diameter 1 and height 1 along y, plane 1 x 1 in x and z facing up.
    glm::mat4 model{1.f};
    // Capsule: the cylinder part's half length and the radius in world units
    // along the model's y axis (model holds position and rotation only).
    float capsule_radius = 0.5f, capsule_half = 0.5f;
    Color color;
    bool translucent = false;
    bool unlit = false;  // shown in its own colour, not shaded by the sun (a muzzle flash)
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
    std::string prompt;      // what the use action would act on: "Use: cellar key", or empty
};

struct SceneView {
    Viewpoint view;
    std::vector<Primitive> primitives;
    // Drawn after the world over a cleared depth range, so that nothing of the
    // world covers it and it never sinks into a wall (the weapon in hand).
    std::vector<Primitive> view_model;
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
