#pragma once
// Hit locations: the body parts of an NPC that take hits.
//
//   { "id": "head", "components": [
//       { "type": "Rigidbody", "isKinematic": true },
//       { "type": "SphereCollider", "radius": 0.15 },
//       { "type": "HitLocation", "damageMultiplier": 4 } ] }
//
// A hit location sits on a body-part collider. A hit on it goes to the NPC's
// "ApplyDamage" call (the game's damage behaviour: on the entity that carries
// the NpcController, else on the nearest entity below it that has the call),
// with this part's rigid body and `bodyForce`; the player's damage is
// multiplied by `damageMultiplier` on the way. The player's weapons reach it
// as a HitReceiver.
//
// Set-up: an NpcController on `npc`, or (when `npc` is empty) on this entity or
// an ancestor, and a damage behaviour in that NPC's tree. Without either, a
// hit does nothing but one warning naming the hit location's entity.

#include "platform/core/component.h"
#include "platform/core/math.h"
#include "platform/core/refs.h"
#include "platform/fps/weapons.h"
#include "platform/core/registry.h"

namespace gs {

class NpcController;
class Rigidbody;

class HitLocation : public Component, public HitReceiver {
public:
    float damageMultiplier = 1.f;  // scales the player's hits on this part (a head takes more)
    float bodyForce = 1.f;         // passed along as the hit's body force
    EntityRef npc;                 // the NPC's entity; empty: the nearest NpcController at or above this entity

    static void describe(TypeBuilder<HitLocation>& t);

    // A hit on this part: damage, attack direction, attacker position, the
    // attacker (null for none), dealt by the player, an explosion.
    void ApplyDamage(float damage, Vec3 attackDir, Vec3 attackerPos, Entity* attacker, bool isPlayer, bool isExplosion);

    // A weapon's hit (HitReceiver): forwarded as above, with its direction,
    // origin and attacker.
    void receive_hit(const WeaponHit& hit) override;

    // The NPC's entity, or null (with one warning) when there is none.
    [[nodiscard]] Entity* npc_entity() const;
};

// Hands a hit to an NPC's damage behaviour: the "ApplyDamage" call on the
// NPC's entity, else on the nearest entity below it that has one (breadth
// first: a damage behaviour on a child of the root, with notParent). False
// when the NPC's tree has none.
bool hit_npc(Entity& npc, float damage, Vec3 attackDir, Vec3 attackerPos, Entity* attacker, bool isPlayer,
             bool isExplosion, Rigidbody* hitBody, float bodyForce);

}  // namespace gs
