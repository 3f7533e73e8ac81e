#pragma once
// Breakable objects and timed destruction.
//
// BreakableObjectNew: a scene object with hit points of its own. When a hit
// takes them to 0 or below it bursts its particles, plays its sound (lower in
// slow motion), turns invisible and intangible at once, hands back the impact
// marks and arrows stuck in it, and once its particles have died out removes
// itself and spawns `newObj` at the world origin. It breaks once.
// Set-up: a MeshRenderer and a BoxCollider on the same entity (hidden and
// switched off at the break); a ParticleSystem (without one the broken object
// stays, invisible, for good) and an AudioSource are optional. Hits reach it
// through its operation ApplyDamage(float) (the player's weapons call it).
//
// DestroyByTime: on an NPC's body part (an entity with a HitLocation) on layer
// 13, it deals `NpcDamage` to the NPC through the hit location before its first
// frame; on any other layer it does nothing. `timeToWait` only runs a wait
// that nothing follows.

#include "platform/core/behaviour.h"
#include "platform/core/refs.h"
#include "platform/core/values.h"
#include "platform/core/registry.h"

namespace gs {

class ParticleSystem;

class BreakableObjectNew : public Behaviour {
public:
    float hitPoints = 150.f;            // remaining hit points
    Ref<ParticleSystem> breakParticles;  // the particle system of the same entity, taken before the first frame
    bool broken = false;                // it never breaks twice
    EntityRef myTransform;              // the own entity, taken before the first frame
    TemplateRef newObj;                 // spawned at the origin when the broken object goes

    static void describe(TypeBuilder<BreakableObjectNew>& t);
    void Start() override;
    void ApplyDamage(float damage);

private:
    Routine DetectBroken();
};

class DestroyByTime : public Behaviour {
public:
    static constexpr int kLayer = 13;  // the layer of NPC body parts that it acts on
    float NpcDamage = 0.f;             // damage dealt once before the first frame
    float timeToWait = 0.f;            // seconds of the routine WaitTime

    static void describe(TypeBuilder<DestroyByTime>& t);
    void Start() override;

private:
    void NewDamage();
    Routine WaitTime();
};

}  // namespace gs
