/*
 * Registers the level-select buttons and defines the one that is always open, which reads no
 * track.
 */
#include "flow/level_select.h"

namespace gs {

GS_REGISTER_COMPONENT(LevelManagerUnlocked)
GS_REGISTER_COMPONENT(LevelManagerUnlocked1)
GS_REGISTER_COMPONENT(LevelManagerUnlocked2)

void DuzuVizaRuvOduduvo::describe(TypeBuilder<DuzuVizaRuvOduduvo>& t) {
    t.needs(on_entity<Button>, "unlocking makes the Button of its entity interactable");
    t.op("LevelSelect", &DuzuVizaRuvOduduvo::LevelSelect);
}

// Without a Button this only logs a warning; LevelSelect still loads its scene, as it does not use
// the Button.
void DuzuVizaRuvOduduvo::Levelunlocked() {
    if (Button* button = get_component<Button>()) button->set_interactable(true);
    else log_warning("DuzuVizaRuvOduduvo on '" + entity().label() + "' has no Button on its entity");
}

GS_REGISTER_COMPONENT(DuzuVizaRuvOduduvo)

}  // namespace gs
