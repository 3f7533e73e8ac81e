#include "missions/defend_missions.h"

#include "platform/core/entity.h"
#include "platform/physics/bodies.h"

namespace gs {

template <typename Self>
void DefendMission<Self>::describe(TypeBuilder<Self>& t) {
    t.field("timeLeft", &DefendMission::timeLeft);
    t.field("countdownText", &DefendMission::countdownText);
    t.field("ObjTrigger", &DefendMission::ObjTrigger);
    t.field("TextObj", &DefendMission::TextObj);
    // A negative countdown is a scene error, not an instant failure.
    t.custom({}, [](Component& c, const nlohmann::json& j, LoadContext& ctx) {
        if (j.contains("timeLeft") && static_cast<const Self&>(c).timeLeft < 0) {
            push_path(ctx, "timeLeft");
            detail::load_error(ctx, "a countdown cannot be negative (seconds, 0 or more)");
            pop_path(ctx);
        }
    });
}

template <typename Self>
void DefendMission<Self>::OnTriggerEnter(Collider& other) {
    if (!other.entity().compare_tag("Player")) return;
    if (Self::kRules.counts_while == CountsWhile::PlayerInside) return start_countdown();
    // Away timer: the player is back.
    TextObj.set_active(false);
    stop_all_routines();
    if (Text* t = countdownText.use("set_text")) t->set_text(std::to_string(kDefendResetSeconds));
    timeLeft = kDefendResetSeconds;
}

template <typename Self>
void DefendMission<Self>::OnTriggerExit(Collider& other) {
    if (!other.entity().compare_tag("Player")) return;
    if (Self::kRules.counts_while == CountsWhile::PlayerInside) return stop_countdown();
    start_countdown();
}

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
