#pragma once
// The NPC side of the shooter framework: the NPC controller with its simple
// brain, the scene's NPC registry and the framework's NPC spawner.
//
// An NPC, as a level designer builds it (docs/framework.md has the whole tree):
//
//   { "id": "zombie", "tag": "Flesh", "layer": 13, "components": [
//       { "type": "NavMeshAgent", "speed": 3 },
//       { "type": "NpcController", "huntPlayer": false },
//       { "type": "NpcAttack", "damage": 10 },
//       { "type": "CharacterDamage", ... },        the game's damage behaviour
//       { "type": "BodyRemover", "enabled": false } ],
//     "children": [ body parts, each a Rigidbody + collider + HitLocation ] }
//
// The brain, every frame while the controller is enabled:
//   idle    stands; notices the player when the player's eyes are within
//           `sightRange` and a ray from the NPC's eyes reaches the player's
//           walker first (walls hide the player); with `huntPlayer` set it
//           knows where the player is without looking;
//   chase   walks on the navigation mesh towards its target (the player, or
//           the NPC that attacked it);
//   attack  within `attackRange` of the target it stops, faces it and lets its
//           NpcAttack strike at its interval.
// A target that is gone, dead or out of the level ends the chase: the NPC
// stands idle again. Retaliation (turning on an attacker) is the damage
// behaviour's part: it writes `target`, `targetNpc`, `damaged` and the rest.
//
// `playerIsBehind` is kept up to date every frame: the player stands within
// `backstabRange` and behind the plane of the NPC's facing.
//
// Set-up: a NavMeshAgent on the same entity for walking (without one the NPC
// turns and attacks in place); the player is found through the main camera
// (one warning when the lookup breaks, and the NPC then only fights NPCs).

#include "platform/core/behaviour.h"
#include "platform/core/math.h"
#include "platform/core/refs.h"
#include "platform/core/values.h"
#include "platform/core/registry.h"

#include <vector>

namespace gs {

class Animator;
class AudioSource;
class CharacterController;
class Collider;
class NavMeshAgent;
class NpcAttack;
class NpcRegistry;
class NpcSpawner;
class PlayerController;
class PlayerWeapons;

class NpcController : public Behaviour {
public:
    enum class Mode { Idle, Chase, Attack };

    // --- Editor fields ---
    bool huntPlayer = false;          // always hunts the player, seen or not
    bool ignoreFriendlyFire = false;  // never turns on the player when shot by them
    int factionNum = 1;               // NPCs of another faction fight each other when attacked
    float eyeHeight = 1.6f;           // metres above the entity's origin
    float sightRange = 25.f;          // metres within which it can see the player
    float attackRange = 1.6f;         // metres within which it strikes its target
    float chaseSpeed = 3.f;           // metres per second on the mesh while chasing
    float backstabRange = 2.f;        // metres within which the player counts as behind it
    Ref<AudioSource> vocalSource;     // its voice; empty: an AudioSource on its entity
    Ref<Animator> animator;           // empty: an Animator on its entity or below it

    // --- State that the game's damage behaviour reads and writes ---
    bool damaged = false;             // turned on an attacker
    EntityRef target;                 // what it chases (the player's entity, or an NPC)
    float targetEyeHeight = 0.f;      // height of the target's eyes above its origin
    bool attackedByPlayer = false;
    Ref<NpcController> targetNpc;     // the NPC it fights, if its target is one
    bool playerIsBehind = false;
    double lastAttackedTime = -1.0;   // game time of the last hit taken
    bool spawned = false;             // made by an NpcSpawner
    Ref<NpcSpawner> spawner;          // that spawner
    Ref<NpcRegistry> registry;        // the scene's registry it is listed in
    Ref<NavMeshAgent> navAgent;       // its agent (found on its entity)
    Ref<NpcAttack> attack;            // its attack (found on its entity)
    std::vector<Ref<Collider>> hitColliders;  // the colliders of its body parts (gathered when enabled)
    EntityRef playerObj;              // the player's entity (found through the main camera)
    Ref<CharacterController> walker;  // the player's walker
    Ref<PlayerWeapons> weapons;       // the player's weapons

    static void describe(TypeBuilder<NpcController>& t);
    void OnEnable() override;
    void Start() override;
    void Update() override;
    void OnDisable() override;

    [[nodiscard]] Mode mode() const noexcept { return mode_; }
    // "idle", "chase", "attack", or "dead" once out of the registry.
    [[nodiscard]] const char* mode_name() const noexcept;
    [[nodiscard]] Vec3 eye_position() const;
    [[nodiscard]] PlayerController* player_controller() const;
    // In the scene's registry (a dead NPC has been taken out: its brain rests).
    [[nodiscard]] bool listed() const noexcept { return listed_; }
    // The NPC has died: out of its registry, and never signed in afterwards
    // (a death before its first frame keeps it out and its brain at rest).
    void sign_out();

private:
    void find_player();
    void update_behind(const Entity* player);
    bool sees_player(const Entity& player);
    [[nodiscard]] bool target_alive(const Entity& t) const;

    friend class NpcRegistry;
    Mode mode_ = Mode::Idle;
    bool listed_ = false;      // in the registry: alive to the brain
    bool was_listed_ = false;  // signed in once, or signed out before that (out: dead)
    Vec3 last_destination_{1e30};
    bool player_looked_up_ = false;
};

// The scene's list of living NPCs. NPCs sign themselves in before their
// first frame (the first registry of the scene, made on demand when the scene
// has none) and the game's damage behaviour takes a dying NPC out.
class NpcRegistry : public Behaviour {
public:
    static void describe(TypeBuilder<NpcRegistry>& t);
    void add(NpcController& npc);
    void remove(NpcController& npc);
    [[nodiscard]] const std::vector<Ref<NpcController>>& npcs() const noexcept { return npcs_; }
    [[nodiscard]] int count() const noexcept { return static_cast<int>(npcs_.size()); }
    // The scene's registry (made on a new root entity "NpcRegistry" if none exists).
    static NpcRegistry& of(World& world);
    void OnEnable() override;
    void OnDisable() override;

private:
    std::vector<Ref<NpcController>> npcs_;
};

// The framework's NPC spawner: makes NPCs from a template at its position and
// keeps the list of those alive; the damage behaviour takes a dead one out.
// `maxNpcs` caps the list (0: no cap); Spawn() does nothing at the cap.
class NpcSpawner : public Behaviour {
public:
    TemplateRef npcTemplate;  // an entity template with an NpcController
    int maxNpcs = 0;

    static void describe(TypeBuilder<NpcSpawner>& t);
    void Spawn();
    void remove(NpcController& npc);
    [[nodiscard]] const std::vector<Ref<NpcController>>& spawned() const noexcept { return spawned_; }

private:
    std::vector<Ref<NpcController>> spawned_;
};

}  // namespace gs
