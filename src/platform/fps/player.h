#pragma once
// The player controller of the shooter framework.
//
//   { "id": "player", "tag": "Player", "position": [0, 1, 0], "components": [
//       { "type": "CharacterController", "radius": 0.4, "height": 1.8 },
//       { "type": "PlayerController", "fadeOverlay": "fade", "walkSpeed": 4 },
//       { "type": "PlayerInput" },
//       { "type": "PlayerWeapons", "currentWeapon": "pistol" } ],
//     "children": [ { "id": "view", "position": [0, 0.7, 0], "components": [
//       { "type": "Camera", "main": true }, { "type": "CameraControl", "playerObj": "player" },
//       { "type": "PlayerLook" } ] } ] }
//
// Set-up (load errors otherwise): the entity is tagged "Player" and carries a
// CharacterController (the walker); walkSpeed and gravity are 0 or more,
// useReach is above 0, slowMotionScale is above 0 and at most 1.
//
// Walking, every physics step: the input layer's move axes ("Horizontal",
// "Vertical", each -1..1, a diagonal no faster than straight) give a
// horizontal velocity of walkSpeed along the view's facing (flattened); gravity pulls
// the walker down while it is off the ground; the walker's sweep stops at
// static colliders and bodies and slides along them, and trigger volumes
// report it. A dead player stands still.
//
// Health: hitPoints (100) fall by each ApplyDamage; at 0 or below the player
// dies once (Die). A player that falls out of the level, below the height
// fallLimit (-25 m), dies there rather than falling for ever. A jump (Jump, the
// button "Jump" at its press edge) leaves the ground at jumpSpeed upward; in the
// air, or dead, it does nothing. Death and a map restart fade the screen out.
//
// The fade: the controller drives the fade overlay entity `fadeOverlay`. It
// finds there the behaviour with the call "FadeAndLoadLevel" (Color, float,
// bool) and makes, by name:
//   before the first frame  fills its "LevelLoadFadeobj" (the overlay) and
//                           "fadeImage" (the overlay's Image), then
//                           FadeAndLoadLevel(opaque black, 1.5, fade in)
//   at death                stops its routines, FadeAndLoadLevel(black, 1.2, out)
//   RestartMap              time scale 1, stops its routines, the same fade out
// No overlay: a warning, and nothing fades.
//
// The use action, every frame at the press edge of "Use" (or the script's
// "use"), not while the game is paused or the player is dead: a ray from the
// view along its forward direction, useReach long, on the default ray layers.
// If its first hit is a collider whose entity is tagged "Usable", every
// behaviour of that entity and of its ancestors (nearest first) that has
// "PickUpItem" gets it: the call PickUpItem(EntityRef user) with the player's
// entity, else the operation PickUpItem with no argument.
//
// The game's extension: hasHammer, hasBattery, hasKey (set by objective
// items) and the key list (AddKey adds a name unless an equal string is in
// it; HasKey compares exactly, case-sensitive).
//
// Slow motion: StartSlowMotion(seconds) runs the routine "SlowMotion": the time
// scale goes to slowMotionScale for that many seconds of real time counted
// only while the game is not paused; then, if the time scale is still the one
// it set, the scale it replaced comes back (else whoever changed it keeps
// theirs). A request while it runs is ignored. Traced as `slow_motion`.
//
// Trace: `player_damage` {damage, hitPoints}, `player_death`, `player_use`
// {entity, usable}, `slow_motion` {on, ...}.

#include "platform/core/behaviour.h"
#include "platform/core/math.h"
#include "platform/core/refs.h"
#include "platform/core/registry.h"

#include <string>
#include <string_view>
#include <vector>

namespace gs {

class CharacterController;

class PlayerController : public Behaviour {
public:
    float walkSpeed = 4.f;          // metres per second at full move input
    float gravity = 20.f;           // metres per second squared, downward
    float hitPoints = 100.f;
    float useReach = 2.5f;          // metres of the use ray
    float slowMotionScale = 0.3f;   // the time scale during slow motion
    float fallLimit = -25.f;        // world height: a player below it has fallen out of the level and dies
    float jumpSpeed = 5.f;          // metres per second upward that a jump starts with
    EntityRef view;                 // the view entity; empty: the main camera's entity
    EntityRef fadeOverlay;          // the fade overlay (its behaviour with FadeAndLoadLevel, its Image)
    // The game's extension.
    bool hasHammer = false;
    bool hasBattery = false;
    bool hasKey = false;
    std::vector<std::string> keys;  // key names picked up, each once

    static void describe(TypeBuilder<PlayerController>& t);
    void Start() override;
    void FixedUpdate() override;
    void Update() override;

    // Operations (scene events, the script).
    void ApplyDamage(float damage);
    void Die();
    void RestartMap();
    void StartSlowMotion(float seconds);
    void AddKey(const std::string& name);
    [[nodiscard]] bool HasKey(std::string_view name) const noexcept;

    // The script's "use": the use action in this frame's Update.
    void request_use() noexcept { use_requested_ = true; }
    // A jump at the next physics step, if the walker stands on ground then
    // (the button "Jump" at its press edge, the script's "jump", the operation).
    void Jump() { jump_requested_ = true; }
    // The use action on a given entity, without the ray: PickUpItem on it and
    // its ancestors (the script's "use" with an entity). False if not "Usable".
    bool use_entity(Entity& target);

    [[nodiscard]] bool is_dead() const noexcept { return dead_; }
    [[nodiscard]] bool slow_motion_running() const { return routine_running("SlowMotion"); }
    // The entity rays are cast from (the view; the player's own entity when there is none).
    [[nodiscard]] Entity& view_entity() const;
    [[nodiscard]] CharacterController* walker() const;

private:
    Routine SlowMotion(double seconds);
    void use_action();
    // The fade behaviour on the overlay (stopping its routines when asked).
    Component* fade_behaviour(bool stop_routines);
    void fade(float length, bool fade_in);

    bool dead_ = false;
    bool use_requested_ = false;
    bool jump_requested_ = false;
    double vertical_speed_ = 0.0;
    Ref<CharacterController> walker_;
};

}  // namespace gs
