#pragma once
// Weapon pickups: a weapon lying in the level (an NPC's dropped gun).
//
//   "templates": { "pistolPickup": { "tag": "Usable", "components": [
//       { "type": "Rigidbody" }, { "type": "BoxCollider", "size": [0.1, 0.2, 0.3] },
//       { "type": "WeaponPickup", "weaponName": "pistol" } ] } }
//
// The player's use action on it calls "PickUpWeapon" with `weaponName` on the
// behaviours of the user's entity (the player's weapons take it by name) and
// the pickup goes. RemoveAfter(seconds) destroys the pickup after that many
// seconds of game time, unless it was taken before.

#include "platform/core/behaviour.h"
#include "platform/core/refs.h"
#include "platform/core/registry.h"

#include <string>

namespace gs {

class WeaponPickup : public Behaviour {
public:
    std::string weaponName;  // the weapon the player gets

    static void describe(TypeBuilder<WeaponPickup>& t);

    // Destroys the pickup `wait` seconds of game time from now.
    void RemoveAfter(float wait);
    // The use action: the user's entity takes the weapon, the pickup goes.
    void PickUpItem(EntityRef user);

private:
    Routine RemoveItem(float wait);
};

}  // namespace gs
