#pragma once
// Explosions of the framework (explosive objects, mines, the script's
// "explosion" step): everything within `radius` of `point` takes `damage`.
//
// Each NPC takes one hit, on the first of its body parts (hit locations) that
// the blast reaches, as an explosion (its ragdoll or replacement is thrown
// away from 2.5 m below `point`), dealt by the player when `byPlayer` is set.
// Other entities in reach with an operation "ApplyDamage" taking a float (a
// breakable crate) get `damage` through it. Hits follow the physics world's
// collider order, so they are deterministic.

#include "platform/core/math.h"

namespace gs {

class Engine;
class Entity;

struct Explosion {
    Vec3 point{0.0};
    double radius = 5.0;
    float damage = 100.f;
    bool byPlayer = false;
    Entity* attacker = nullptr;
};

// The number of NPCs and objects hit.
int explode(Engine& engine, const Explosion& e);

}  // namespace gs
