/*
 * Gathers the colliders within the radius and deals the damage in one pass over them. A body part
 * leads to its NPC; from other entities the search climbs the parents to a float ApplyDamage. Both
 * ways share one list of targets already hit, so several colliders of one target cost it a single
 * hit.
 */
#include "platform/fps/explosion.h"

#include "platform/engine/engine.h"
#include "platform/core/entity.h"
#include "platform/fps/hit_location.h"
#include "platform/physics/physics.h"
#include "platform/core/registry.h"

#include <algorithm>
#include <vector>

namespace gs {

int explode(Engine& engine, const Explosion& e) {
    PhysicsWorld& physics = engine.physics();
    // Without this, entities moved since the last sync would be tested at their old positions.
    physics.sync_transforms();
    std::vector<Collider*> reached;
    physics.overlap_sphere(e.point, e.radius, reached, kAllLayers);
    std::vector<const Entity*> done;  // NPCs and objects already hit
    int hits = 0;
    for (Collider* c : reached) {
        Entity& owner = c->attached_rigidbody() ? c->attached_rigidbody()->entity() : c->entity();
        if (HitLocation* part = owner.get_component<HitLocation>()) {
            Entity* npc = part->npc_entity();
            if (!npc || std::find(done.begin(), done.end(), npc) != done.end()) continue;
            done.push_back(npc);
            part->ApplyDamage(e.damage, safe_normalize(owner.position() - e.point), e.point, e.attacker, e.byPlayer, true);
            ++hits;
            continue;
        }
        for (Entity* x = &owner; x; x = x->parent()) {
            bool hit = false;
            for (std::size_t i = 0; i < x->components().size() && !hit; ++i) {
                Component& comp = *x->components()[i];
                const OpInfo* op = comp.type().op("ApplyDamage");
                if (!op || op->arg != ArgKind::Float) continue;
                // A second collider of a crate stops at the crate, instead of climbing on and
                // damaging something above it.
                if (std::find(done.begin(), done.end(), x) != done.end()) break;
                done.push_back(x);
                op->call(comp, static_cast<double>(e.damage));
                ++hits;
                hit = true;
            }
            if (hit) break;
        }
    }
    return hits;
}

}  // namespace gs
