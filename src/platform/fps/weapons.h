#pragma once
// The player's weapons.
//
//   player entity: { "type": "PlayerWeapons", "currentWeapon": "pistol" }
//   a weapon:      { "id": "pistol", "components": [ { "type": "Weapon", "damage": 25, "range": 100 } ] }
//
// While "Fire" is held (or in a frame in which the script fires), the current
// weapon fires once its rate allows: one shot per `fireRate` seconds of game
// time, none while the game is paused (time scale 0) or the player is dead.
//
// A gun shot casts a ray from the player's view (PlayerController::view_entity())
// along its forward direction, `range` long, against the default ray layers
// (every layer but 2). What it hits:
//   1. a collider whose entity has a HitReceiver (the NPC side's hit
//      locations): receive_hit() with the WeaponHit below;
//   2. else an impact mark from the object pool is left at the hit point, on
//      the hit collider's entity; then an operation "ApplyDamage" taking a
//      float on a behaviour of the hit entity or an ancestor (a breakable
//      object, a door), if any, is called with `damage`.
// Every shot hands `recoil` degrees (up) to the LookControl on the view, and
// plays `fireSound` at the view through the positional sound helper. The
// recoil recovers: from 0.1 s of game time after the last shot on, every
// frame the weapons take back part of what they handed over and has not come
// back yet, so that the aim returns towards where it was at `recoilRecovery`
// (the share 1 - e^(-rate x seconds)). Between the shots of a held trigger
// the aim settles back; it does not walk away.
//
// A melee weapon (`melee` true) swings instead: the shot starts a swing of
// `swingTime` seconds, during which `meleeSwingDelay` counts down to 0; when it
// reaches 0 the hit is made (a ray of `range`) with `meleeActive` set for the
// duration of that hit. A weapon "is swinging in melee" while
// meleeSwingDelay > 0 or meleeActive.
//
// Several weapons: every Weapon in the player's entity tree belongs to the
// player's weapons, in tree order; those `carried` are its slots (1, 2, ...).
// The keys "1" to "9" take that slot, the keys "WheelUp" and "WheelDown" (the
// mouse wheel) the next and the previous carried weapon, round the end; a
// switch to another weapon ends a reload in progress.
//
// Ammunition: a weapon with a `magazine` above 0 fires only while `rounds`
// are left in it, one per shot; `rounds` -1 fills it before the first frame.
// Reload (the key "R", the script's reload, or a shot with the magazine
// empty) takes `reloadTime` seconds of game time and fills the magazine from
// `spareRounds` (-1: endless). A weapon without a magazine never runs dry.
//
// PickUpWeapon(name), called by a weapon pickup: a weapon of that name not
// carried yet is carried from now on and taken in hand; one already carried
// gets a magazine's worth of spare rounds (none for endless spares). A name
// no weapon of the player has: one warning, nothing else.
//
// Trace: `shot` {weapon, hit (entity or null), point, melee} for every shot;
// `weapon` {weapon, rounds, spare} when the weapon in hand changes, a reload
// ends or a pickup adds rounds; `reload` {weapon} when a reload starts.

#include "platform/core/behaviour.h"
#include "platform/core/component.h"
#include "platform/core/math.h"
#include "platform/core/refs.h"
#include "platform/core/values.h"
#include "platform/core/registry.h"

#include <string>
#include <vector>

namespace gs {

class Collider;
class Entity;
class PlayerController;
class Rigidbody;

// One hit of a weapon (also what NPC attacks, arrows and explosions pass).
struct WeaponHit {
    float damage = 0.f;
    Vec3 direction{0.0};         // of the attack, normalised
    Vec3 attackerPosition{0.0};  // where the attack came from
    Entity* attacker = nullptr;  // may be null
    bool byPlayer = true;
    bool explosion = false;
    Vec3 point{0.0};             // where it hit
    Collider* collider = nullptr;
    float force = 0.f;           // push given to the hit body
};

// A component that takes weapon hits itself (the NPC side's hit locations).
class HitReceiver {
public:
    virtual ~HitReceiver() = default;
    virtual void receive_hit(const WeaponHit& hit) = 0;
};

// Set-up: anywhere (usually a child of the view); named by PlayerWeapons.
class Weapon : public Component {
public:
    float damage = 25.f;          // per hit
    float range = 100.f;          // metres (melee: reach of the swing)
    float fireRate = 0.15f;       // seconds of game time between shots (0 or more)
    float force = 2.f;            // push given to a hit body
    float recoil = 1.5f;          // degrees handed to the look control per shot
    float recoilRecovery = 12.f;  // per second: how fast that recoil comes back (0: never)
    bool melee = false;           // swings instead of shooting
    float swingTime = 0.3f;       // melee: seconds from the swing's start to its hit
    float meleeSwingDelay = 0.f;  // state: the swing's time left, counting down
    bool meleeActive = false;     // state: set while the swing's hit is made
    AudioClip fireSound;          // played at the view for every shot or swing
    std::string weaponName;       // the name pickups give it; empty: its entity's name
    bool carried = true;          // the player has it (one not carried comes with its pickup)
    int magazine = 0;             // rounds a magazine holds; 0: no magazine, never runs dry
    int rounds = -1;              // state: rounds in the magazine (-1: full before the first frame)
    int spareRounds = -1;         // rounds carried besides the magazine; -1: endless
    float reloadTime = 1.5f;      // seconds of game time a reload takes

    static void describe(TypeBuilder<Weapon>& t);
    [[nodiscard]] bool swinging() const noexcept { return meleeSwingDelay > 0.f || meleeActive; }
    [[nodiscard]] const std::string& name() const;
    // Whether the rounds allow a shot now.
    [[nodiscard]] bool loaded() const noexcept { return magazine <= 0 || rounds > 0; }
};

// Set-up: on the player's entity, beside the PlayerController (a load error
// otherwise); `currentWeapon` may be empty (nothing fires).
class PlayerWeapons : public Behaviour {
public:
    Ref<Weapon> currentWeapon;

    static void describe(TypeBuilder<PlayerWeapons>& t);
    void Start() override;
    void Update() override;

    // Operations (pickups, scene events, the script).
    void PickUpWeapon(const std::string& name);
    void SwitchWeapon(int slot);  // 1: the first carried weapon
    void NextWeapon();
    void PreviousWeapon();
    void Reload();

    // The script's "fire": one shot in this frame's Update (rate permitting).
    void request_fire() noexcept { fire_requested_ = true; }
    [[nodiscard]] int shots() const noexcept { return shots_; }
    // Recoil handed to the look control and not yet recovered, in degrees up.
    [[nodiscard]] double recoil_pending() const noexcept { return recoil_pending_; }
    // The carried weapons, in slot order.
    [[nodiscard]] std::vector<Weapon*> carried();
    [[nodiscard]] bool reloading() const noexcept { return reload_end_ >= 0.0; }

private:
    void fire(Weapon& w);
    void hit_along_view(Weapon& w);
    void recover_recoil(const Weapon& w);
    void gather();
    void take(Weapon* w);
    void step_weapon(int by);
    void report(const Weapon& w);
    void finish_reload(Weapon& w);

    Ref<PlayerController> player_;
    std::vector<Ref<Weapon>> all_;  // every weapon of the player's tree, in tree order
    double next_shot_time_ = 0.0;
    double reload_end_ = -1.0;      // game time at which the reload in progress ends; -1: none
    bool fire_requested_ = false;
    bool gathered_ = false;
    int shots_ = 0;
    double recoil_pending_ = 0.0;
    double last_shot_time_ = -1e9;
    static constexpr double kRecoveryDelay = 0.1;  // seconds after a shot before its recoil starts to come back
};

}  // namespace gs
