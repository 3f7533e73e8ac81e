#include "platform/fps/hit_location.h"

#include "platform/core/entity.h"
#include "platform/core/world.h"
#include "platform/fps/npc_controller.h"
#include "platform/physics/bodies.h"

namespace gs {

void HitLocation::describe(TypeBuilder<HitLocation>& t) {
    t.field("damageMultiplier", &HitLocation::damageMultiplier);
    t.field("bodyForce", &HitLocation::bodyForce);
    t.field("npc", &HitLocation::npc);
    t.call("ApplyDamage", &HitLocation::ApplyDamage);
}

Entity* HitLocation::npc_entity() const {
    if (Entity* e = npc.get()) return e;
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
    if (isPlayer) damage *= damageMultiplier;
    Rigidbody* hitBody = entity().get_component<Rigidbody>();
    // The game's damage behaviour takes it by name, the way an event call does.
    for (std::size_t i = 0; i < target->components().size(); ++i)
        if (invoke_call(*target->components()[i], "ApplyDamage", damage, attackDir, attackerPos, attacker, isPlayer,
                        isExplosion, hitBody, bodyForce))
            return;
}

void HitLocation::receive_hit(const WeaponHit& hit) {
    ApplyDamage(hit.damage, hit.direction, hit.attackerPosition, hit.attacker, hit.byPlayer, hit.explosion);
}

GS_REGISTER_COMPONENT(HitLocation)

}  // namespace gs
