#pragma once
// The enemy spawner and the NPC damage zone: the two behaviours that feed
// and wear down a level's enemies.
//
// EnemySpawner copies `enemy` at random times (a wait drawn from
// [minTime, maxTime], counted in whole physics steps, rounded up) at one of
// its spawn points, picked at random: the direct children of its entity, in
// child order. The copy is a new root at the point's world pose. No limit; it
// stands still while the game is paused (no physics steps).
// Set-up: `enemy` names a template; the spawn points are child entities (a
// spawner without children spawns nothing).
//
// DamageZoneNPC is a trigger volume that hurts the body part of an NPC
// staying in it by `NpcDamage` through the part's HitLocation, at most once
// per `delay` seconds for the whole zone (not per NPC). Not the player's
// damage: it never fires onKilledByPlayer and never makes an NPC retaliate.
// Set-up: a trigger collider on the same entity.

#include "platform/core/behaviour.h"
#include "platform/core/refs.h"
#include "platform/core/values.h"
#include "platform/core/registry.h"

#include <cstdint>
#include <vector>

namespace gs {

class Collider;

class EnemySpawner : public Behaviour {
public:
    TemplateRef enemy;                // the enemy to copy
    std::vector<EntityRef> spawnPoints;  // replaced at creation by the direct children
    float maxTime = 50.f;             // seconds, upper bound of the random wait
    float minTime = 10.f;             // seconds, lower bound
    float time = 0.f;                 // physics time since the last spawn
    float spawnTime = 0.f;            // the current wait

    static void describe(TypeBuilder<EnemySpawner>& t);
    void Awake() override;
    void Start() override;
    void FixedUpdate() override;

    // The physics steps counted since the last spawn, and the count that
    // spawns (the wait rounded up to whole steps).
    [[nodiscard]] std::int64_t steps() const noexcept { return steps_; }
    [[nodiscard]] std::int64_t spawn_steps() const noexcept { return spawn_steps_; }

private:
    void SetRandomTime();
    void Spawn();
    std::int64_t steps_ = 0;
    std::int64_t spawn_steps_ = 0;
};

class DamageZoneNPC : public Behaviour {
public:
    float NpcDamage = 0.f;    // damage per hit
    float delay = 1.75f;      // seconds after each hit before the zone hurts again
    double damageTime = 0.0;  // game time (since the level began) of the earliest next hit

    static void describe(TypeBuilder<DamageZoneNPC>& t);
    void OnTriggerStay(Collider& other) override;
};

}  // namespace gs
