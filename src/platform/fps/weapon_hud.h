#pragma once
// The HUD line of the weapon in hand: its name and its rounds.
//
//   { "id": "ammo", "components": [ { "type": "Text", "text": "" }, { "type": "WeaponHud" } ] }
//
// After every frame it writes into the Text on its entity the weapon in the
// player's hand: "pistol 9 / 24" (rounds in the magazine / spare rounds),
// "pistol 9" with endless spares, "pistol" for a weapon without a magazine,
// "pistol reloading" during a reload, and nothing without a weapon. The
// player's weapons are `weapons`, or (empty) those of the player found
// through the main camera.

#include "platform/core/behaviour.h"
#include "platform/core/refs.h"
#include "platform/core/registry.h"

#include <string>

namespace gs {

class PlayerWeapons;
class Text;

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
