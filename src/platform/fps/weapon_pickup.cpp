/*
 * Ends a pickup in one of two ways, by the timer routine or by the use action; both destroy the
 * entity.
 */
#include "platform/fps/weapon_pickup.h"

#include "platform/core/entity.h"

namespace gs {

void WeaponPickup::describe(TypeBuilder<WeaponPickup>& t) {
    t.field("weaponName", &WeaponPickup::weaponName);
    t.op("RemoveAfter", &WeaponPickup::RemoveAfter);
    t.call("PickUpItem", &WeaponPickup::PickUpItem);
}

void WeaponPickup::RemoveAfter(float wait) { start_routine(RemoveItem(wait), "RemoveItem"); }

Routine WeaponPickup::RemoveItem(float wait) {
    co_await seconds(wait);
    entity().destroy();
}

void WeaponPickup::PickUpItem(EntityRef user) {
    // Once destruction is pending, a second use gives no second weapon.
    if (entity().destroy_pending()) return;
    if (Entity* u = user.get())
        for (std::size_t i = 0; i < u->components().size(); ++i) {
            Component& c = *u->components()[i];
            // The String check keeps an operation of the same name with another argument kind from
            // being called.
            if (const OpInfo* op = c.type().op("PickUpWeapon"); op && op->arg == ArgKind::String) op->call(c, weaponName);
        }
    entity().destroy();
}

GS_REGISTER_COMPONENT(WeaponPickup)

}  // namespace gs
