#pragma once
// The HUD line of the weapon in hand: its name and its rounds.
//
//   { "id": "ammo", "components": [ { "type": "Text", "text": "" }, { "type": "WeaponHud" } ] }
//
// After every frame it writes into the Text on its entity the weapon in the
// player's hand as weapon_line() says it. The player's weapons are `weapons`,
// or (empty) those of the player found through the main camera. The window's
// HUD draws the same line by itself in every level with weapons; this is for
// a level that wants the line somewhere of its own.

#include "platform/core/behaviour.h"
#include "platform/core/refs.h"
#include "platform/core/registry.h"

#include <string>

namespace gs {

class PlayerWeapons;
class Text;

// The weapon in hand, as the HUD says it: "Pistol 9/15" (rounds in the
// magazine / what it holds) with endless spare rounds, "Rifle 4/5 +10" with 10
// spares left, "Knife" for a weapon without a magazine, "Rifle reloading"
// during a reload, and nothing without a weapon in hand. The name is the
// weapon's name with its first letter raised.
[[nodiscard]] std::string weapon_line(const PlayerWeapons& weapons);

class WeaponHud : public Behaviour {
public:
    Ref<PlayerWeapons> weapons;

    static void describe(TypeBuilder<WeaponHud>& t);
    void LateUpdate() override;

private:
    std::string shown_;
    bool written_ = false;
};

}  // namespace gs
