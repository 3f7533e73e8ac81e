#pragma once
// NPC damage, death and ragdoll; the death impulses and the body dissolve.
//
// CharacterDamage sits on the NPC's entity beside the framework's
// NpcController. Every hit on the NPC ends in its ApplyDamage call (the hit
// locations of the body parts forward theirs with the part's rigid body). At 0
// hit points it fires onDie (and onKilledByPlayer for the player's kills) and
// kills the NPC one of two ways:
//   - several rigid bodies in its tree: it falls as a ragdoll, drops its
//     weapon as a pickup and stays until its body remover takes it away;
//   - one rigid body or none: the dead replacement template takes its place in
//     the same pose and the NPC's entity is destroyed at the end of the frame.
// The dead body (ragdoll or frozen NPC) then dissolves.
//
// Set-up (see docs/framework.md for a whole zombie):
//   - an NpcController on the same entity (a load error otherwise; with
//     notParent, on the parent entity instead);
//   - hitPoints 0 or more (a load error otherwise);
//   - body parts: Rigidbody + collider + HitLocation on the entity's children;
//     the ragdoll switch makes them kinematic at the NPC's first frame and
//     dynamic at its death;
//   - a BodyRemover on the same entity when removeBody is set;
//   - the dead replacement's bone names match the NPC's for the pose to carry
//     over; its body named "Chest" takes the push of a hit without a cast hit;
//   - dissolveShader for the dissolve (one warning without it).

#include "platform/core/behaviour.h"
#include "platform/core/event.h"
#include "platform/core/math.h"
#include "platform/core/refs.h"
#include "platform/core/values.h"
#include "platform/media/materials.h"
#include "platform/core/registry.h"

#include <vector>

namespace gs {

class BodyRemover;
class NpcController;
class Rigidbody;

class CharacterDamage : public Behaviour {
public:
    Event onDie;                          // fired once, at the moment the NPC dies
    Event onKilledByPlayer;               // fired right after onDie for the player's kills
    Ref<NpcController> AIComponent;       // the NPC controller; unset: the one on this entity
    Ref<BodyRemover> RemoveBodyComponent; // this entity's body remover (the replacement's after Die)
    float hitPoints = 100.f;              // 0 or less: dead
    float initialHitPoints = 0.f;         // hitPoints when last enabled
    float attackForce = 2.75f;            // impulse factor for the body hit at a ragdoll death
    TemplateRef gunItem;                  // the weapon pickup dropped at a ragdoll death
    EntityRef gunObj;                     // the weapon mesh the NPC holds; hidden while a ragdoll
    EntityRef gunInst;                    // the pickup made from gunItem
    Vec3 gunItemRotation{0.0, 180.0, 180.0};  // Euler degrees applied to the pickup in its own frame
    std::vector<Ref<Rigidbody>> bodies;   // rigid bodies of the tree (active ones), gathered when enabled
    bool ragdollActive = false;           // died as a ragdoll
    bool ragdollState = false;            // set up as animated (bodies kinematic)
    TemplateRef deadReplacement;          // replaces an NPC with a single hit body
    EntityRef dead;                       // the spawned replacement
    AudioClip dieSound;                   // played at the NPC on death
    bool notParent = false;               // a replacement death destroys the parent entity instead
    bool removeBody = false;              // have the body removed bodyStayTime after death
    float bodyStayTime = 15.f;            // seconds the body stays before removal
    float gunStayTime = -1.f;             // seconds the dropped weapon stays; 0 or less: for good
    float sloMoDeathChance = 0.f;         // chance (0..1) that the player's kill starts slow motion
    bool sloMoBackstab = true;            // a backstab starts slow motion
    float sloMoDeathTime = 0.9f;          // slow-motion seconds for a kill
    float sloMoBackstabTime = 0.9f;       // slow-motion seconds for a backstab
    Vec3 attackerPos2{0.0};               // attacker position of the last hit
    Vec3 attackDir2{0.0};                 // attack direction of the last hit
    EntityRef myTransform;                // this entity, cached when enabled
    bool explosionCheck = false;          // the last hit was an explosion
    int raymask = 1 << 13;                // layers of the replacement impulse cast (layer 13)
    std::vector<Ref<SkinnedMeshRenderer>> meshes;  // the visible meshes that receive the dissolve material
    MaterialPtr dissolveMaterial;         // made when the dissolve begins; owned
    Shader dissolveShader;                // shader of the dissolve material
    Texture normalMap;
    Texture dissolveMap;                  // noise that drives the dissolve
    Color dissolveColor{0.f, 0.f, 0.f, 0.f};  // edge colour of the dissolve
    float dissolveDelay = 0.f;            // seconds before the dissolve material is applied

    static void describe(TypeBuilder<CharacterDamage>& t);
    void OnEnable() override;
    void Update() override;

    void ApplyDamage(float damage, Vec3 attackDir, Vec3 attackerPos, Entity* attacker, bool isPlayer,
                     bool isExplosion, Rigidbody* hitBody, float bodyForce);
    void resetDissolveMaterial();

    // Timed routines (public, as the game's other behaviours may start them).
    Routine ApplyForce(Rigidbody* body, float force);
    Routine dissolve();

private:
    void Die();
    void RagDollDie(Rigidbody* hitBody, float bodyForce);
    static void CopyTransformsRecurse(Entity& src, Entity& dst);
    void dissolve_ramp();
    void ragdoll_switch();
    void replacement_impulse();
    void unregister();
    void play_die_sound();
    void start_slow_motion(float seconds);
    [[nodiscard]] bool player_swinging_melee() const;
    [[nodiscard]] Entity* walker_entity() const;

    ComponentId force_body_;      // the body ApplyForce pushes (checked when it wakes)
    bool dissolve_launched_ = false;
};

}  // namespace gs
