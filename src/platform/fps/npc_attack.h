#pragma once
// The NPC's attack: a strike at its target every `attackInterval` seconds of
// game time while the brain holds the target within reach.
//
//   { "type": "NpcAttack", "damage": 10, "attackInterval": 1.2, "muzzleFlash": "flash" }
//
// A strike on the player lowers the player controller's hit points by
// `damage` (the player can die of it); a strike on an NPC goes to that NPC's
// "ApplyDamage" call as a hit by this NPC (not the player's, no explosion).
// Each strike sets the animator trigger "Attack" when the animator has one,
// plays `attackSound` at the NPC, and shows `muzzleFlash` (a renderer) for
// `flashTime` seconds.
//
// Set-up: beside an NpcController; `muzzleFlash` is optional.

#include "platform/core/behaviour.h"
#include "platform/core/refs.h"
#include "platform/core/values.h"
#include "platform/core/registry.h"

namespace gs {

class NpcController;
class Renderer;

class NpcAttack : public Behaviour {
public:
    float damage = 10.f;          // per strike
    float attackInterval = 1.2f;  // seconds of game time between strikes
    float flashTime = 0.05f;      // seconds the muzzle flash shows
    AudioClip attackSound;        // played at the NPC for every strike
    Ref<Renderer> muzzleFlash;    // shown at each strike; hidden otherwise

    static void describe(TypeBuilder<NpcAttack>& t);
    void Start() override;

    // A strike on `target` when the interval allows (the brain calls it every
    // frame in reach). True when a strike was made.
    bool strike(NpcController& self, Entity& target);
    [[nodiscard]] int strikes() const noexcept { return strikes_; }

private:
    Routine Flash();
    double next_strike_ = 0.0;
    int strikes_ = 0;
};

}  // namespace gs
