/*
 * Routes a hit on a body part to the damage behaviour of its NPC. Weapon hits enter through
 * receive_hit and join the direct calls in ApplyDamage, which finds the NPC, scales the damage and
 * passes it to hit_npc. That function searches the NPC's tree by call name, so this code needs no
 * knowledge of the behaviour's type.
 */
#include "platform/fps/hit_location.h"

#include "platform/core/entity.h"
#include "platform/core/world.h"
#include "platform/fps/npc_controller.h"
#include "platform/physics/bodies.h"

#include <vector>

namespace gs {

void HitLocation::describe(TypeBuilder<HitLocation>& t) {
    t.field("damageMultiplier", &HitLocation::damageMultiplier);
    t.field("bodyForce", &HitLocation::bodyForce);
    t.field("npc", &HitLocation::npc);
    t.call("ApplyDamage", &HitLocation::ApplyDamage);
}

Entity* HitLocation::npc_entity() const {
    if (Entity* e = npc.get()) return e;
    // The search upwards is for an unset npc only. A reference that is set but yields no entity
    // loses the hit, rather than sending it to another NPC.
    if (!npc.is_set())
        if (auto* c = entity().get_component_in_parent<NpcController>()) return &c->entity();
    world().warn_once("HitLocation on '" + entity().label() +
                      "': no NPC to hit (no NpcController on its entity or above it, and no npc set); the hit is lost");
    return nullptr;
}

void HitLocation::ApplyDamage(float damage, Vec3 attackDir, Vec3 attackerPos, Entity* attacker, bool isPlayer,
                              bool isExplosion) {
    Entity* target = npc_entity();
    if (!target) return;
    // A player's hit of 25 on a part with multiplier 4 arrives as 100; the same hit from an NPC
    // stays 25.
    if (isPlayer) damage *= damageMultiplier;
    Rigidbody* hitBody = entity().get_component<Rigidbody>();
    if (!hit_npc(*target, damage, attackDir, attackerPos, attacker, isPlayer, isExplosion, hitBody, bodyForce))
        world().warn_once("HitLocation on '" + entity().label() + "': NPC '" + target->label() +
                          "' has no damage behaviour (no ApplyDamage call on it or below it); the hit is lost");
}

bool hit_npc(Entity& npc, float damage, Vec3 attackDir, Vec3 attackerPos, Entity* attacker, bool isPlayer,
             bool isExplosion, Rigidbody* hitBody, float bodyForce) {
    // The game's damage behaviour takes it by name, the way an event call does.
    auto take = [&](Entity& e) {
        for (std::size_t i = 0; i < e.components().size(); ++i)
            if (invoke_call(*e.components()[i], "ApplyDamage", damage, attackDir, attackerPos, attacker, isPlayer,
                            isExplosion, hitBody, bodyForce))
                return true;
        return false;
    };
    if (take(npc)) return true;
    // Goes down one level at a time, so a behaviour on a direct child is found before one on a
    // grandchild. The first component that accepts the call ends the search, which keeps it to one
    // hit.
    std::vector<Entity*> level(npc.children().begin(), npc.children().end()), next;
    while (!level.empty()) {
        for (Entity* e : level)
            if (take(*e)) return true;
        next.clear();
        for (Entity* e : level) next.insert(next.end(), e->children().begin(), e->children().end());
        level.swap(next);
    }
    return false;
}

void HitLocation::receive_hit(const WeaponHit& hit) {
    ApplyDamage(hit.damage, hit.direction, hit.attackerPosition, hit.attacker, hit.byPlayer, hit.explosion);
}

GS_REGISTER_COMPONENT(HitLocation)

}  // namespace gs
