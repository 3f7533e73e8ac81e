/*
 * Routes the player's entering and leaving of the volume to the defend countdown, and instantiates
 * the shared template for its five classes. Each class's kRules decides which of the two events
 * launches the countdown and which stops it; Update, in the header, then shows timeLeft and tests
 * it for expiry.
 */
#include "missions/defend_missions.h"

#include "platform/core/entity.h"
#include "platform/physics/bodies.h"

namespace gs {

template <typename Self>
void DefendMission<Self>::describe(TypeBuilder<Self>& t) {
    t.trigger_volume("the countdown follows the player in and out of that volume");
    t.counts_tag("Player", "only an entity tagged \"Player\" moves the countdown");
    t.field("timeLeft", &DefendMission::timeLeft);
    t.field("countdownText", &DefendMission::countdownText);
    t.uses("countdownText", "the seconds left are shown on it");
    t.field("ObjTrigger", &DefendMission::ObjTrigger);
    t.uses("ObjTrigger", "it is switched on when the countdown runs out");
    t.field("TextObj", &DefendMission::TextObj);
    t.uses("TextObj", "the countdown's message is shown and hidden with it");
}

template <typename Self>
void DefendMission<Self>::OnTriggerEnter(Collider& other) {
    if (!other.entity().compare_tag("Player")) return;
    if (Self::kRules.counts_while == CountsWhile::PlayerInside) return start_countdown();
    // Away timer: the player is back.
    TextObj.set_active(false);
    // Without this the routine would go on subtracting from the restored 6 while the player is
    // inside.
    stop_all_routines();
    // The bare number lasts only until the next Update, which writes the message in front of it.
    if (Text* t = countdownText.use("set_text")) t->set_text(std::to_string(kDefendResetSeconds));
    timeLeft = kDefendResetSeconds;
}

template <typename Self>
void DefendMission<Self>::OnTriggerExit(Collider& other) {
    if (!other.entity().compare_tag("Player")) return;
    if (Self::kRules.counts_while == CountsWhile::PlayerInside) return stop_countdown();
    start_countdown();
}

// The members above are defined only in this file, so these lines generate them for each class.
template class DefendMission<DefendAmmoMission>;
template class DefendMission<DefendCiviliansMission>;
template class DefendMission<DefendFoodMission>;
template class DefendMission<DefendTruckMission>;
template class DefendMission<DefendTruckTimer>;

GS_REGISTER_COMPONENT(DefendAmmoMission)
GS_REGISTER_COMPONENT(DefendCiviliansMission)
GS_REGISTER_COMPONENT(DefendFoodMission)
GS_REGISTER_COMPONENT(DefendTruckMission)
GS_REGISTER_COMPONENT(DefendTruckTimer)

}  // namespace gs
