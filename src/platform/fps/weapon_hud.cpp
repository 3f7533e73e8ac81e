/*
 * Turns the state of the weapon in hand into one short line and keeps the Text on the same entity
 * showing it. LateUpdate builds the line anew on each call, but touches the Text only when the
 * line differs from the last one written.
 */
#include "platform/fps/weapon_hud.h"

#include "platform/core/entity.h"
#include "platform/core/world.h"
#include "platform/fps/camera.h"
#include "platform/fps/weapons.h"
#include "platform/media/ui.h"

#include <cctype>
#include <cstdio>

namespace gs {

void WeaponHud::describe(TypeBuilder<WeaponHud>& t) {
    t.field("weapons", &WeaponHud::weapons);
    t.needs(on_entity<Text>, "it writes the weapon's line into it");
}

std::string weapon_line(const PlayerWeapons& pw) {
    const Weapon* w = pw.currentWeapon.get();
    if (!w) return {};
    std::string name = w->name();
    // toupper is undefined for negative char values, hence the cast.
    if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    // The line goes into a fixed buffer: no growth while it is being built.
    char line[96] = "";
    // A reload hides the counts. The name is cut at 60 bytes to leave room for them in the buffer.
    if (pw.reloading()) std::snprintf(line, sizeof line, "%.60s reloading", name.c_str());
    else if (w->magazine <= 0) std::snprintf(line, sizeof line, "%.60s", name.c_str());
    else if (w->spareRounds < 0) std::snprintf(line, sizeof line, "%.60s %d/%d", name.c_str(), w->rounds, w->magazine);
    else std::snprintf(line, sizeof line, "%.60s %d/%d +%d", name.c_str(), w->rounds, w->magazine, w->spareRounds);
    return line;
}

void WeaponHud::LateUpdate() {
    Text* text = get_component<Text>();
    if (!text) return;
    if (!weapons.get())
        if (PlayerWeapons* found = find_player(world()).get<PlayerWeapons>())
            weapons = Ref<PlayerWeapons>(found, {this, "weapons"});
    const PlayerWeapons* pw = weapons.get();
    const std::string line = pw ? weapon_line(*pw) : std::string();
    // written_ tells "nothing written yet" from an empty line, so the first pass replaces the
    // scene's text even with nothing.
    if (written_ && shown_ == line) return;
    written_ = true;
    shown_ = line;
    text->set_text(shown_);
}

GS_REGISTER_COMPONENT(WeaponHud)

}  // namespace gs
