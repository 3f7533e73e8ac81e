#include "platform/fps/weapon_hud.h"

#include "platform/core/entity.h"
#include "platform/core/world.h"
#include "platform/fps/camera.h"
#include "platform/fps/weapons.h"
#include "platform/media/ui.h"

#include <cstdio>

namespace gs {

void WeaponHud::describe(TypeBuilder<WeaponHud>& t) {
    t.field("weapons", &WeaponHud::weapons);
    t.needs(on_entity<Text>, "it writes the weapon's line into it");
}

void WeaponHud::LateUpdate() {
    Text* text = get_component<Text>();
    if (!text) return;
    if (!weapons.get())
        if (PlayerWeapons* found = find_player(world()).get<PlayerWeapons>())
            weapons = Ref<PlayerWeapons>(found, {this, "weapons"});
    const PlayerWeapons* pw = weapons.get();
    const Weapon* w = pw ? pw->currentWeapon.get() : nullptr;
    // The line goes into a fixed buffer: nothing is allocated while it stays the same.
    char line[96] = "";
    if (w) {
        const char* name = w->name().c_str();
        if (pw->reloading()) std::snprintf(line, sizeof line, "%.60s reloading", name);
        else if (w->magazine <= 0) std::snprintf(line, sizeof line, "%.60s", name);
        else if (w->spareRounds < 0) std::snprintf(line, sizeof line, "%.60s %d", name, w->rounds);
        else std::snprintf(line, sizeof line, "%.60s %d / %d", name, w->rounds, w->spareRounds);
    }
    if (written_ && shown_ == line) return;
    written_ = true;
    shown_ = line;
    text->set_text(shown_);
}

GS_REGISTER_COMPONENT(WeaponHud)

}  // namespace gs
