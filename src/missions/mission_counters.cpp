/*
 * Registers the counter classes and gives FuseMission its timed end, started from the shared
 * Update.
 */
#include "missions/mission_counters.h"

namespace gs {

GS_REGISTER_COMPONENT(AmmoMission)
GS_REGISTER_COMPONENT(BriefcaseMission)
GS_REGISTER_COMPONENT(CivilianSaveMission)
GS_REGISTER_COMPONENT(DefuseBombMission)
GS_REGISTER_COMPONENT(DefuseBombMission2)
GS_REGISTER_COMPONENT(DocumentMission)
GS_REGISTER_COMPONENT(FoodMission)
GS_REGISTER_COMPONENT(GasMission)
GS_REGISTER_COMPONENT(PageMission)
GS_REGISTER_COMPONENT(EnemyKillMission)
GS_REGISTER_COMPONENT(BossKillMission)
GS_REGISTER_COMPONENT(HeartKillMission)
GS_REGISTER_COMPONENT(FuseMission)

void FuseMission::completed_this_frame() {
    // Called in every frame with nothing left; the name check keeps those calls from stacking up
    // waits.
    if (!routine_running("FusesCollected")) start_routine(FusesCollected(), "FusesCollected");
}

Routine FuseMission::FusesCollected() {
    co_await seconds(kEndWait);
    textObj.set_active(false);
    FuseMissionTrueFalseTrigger.set_active(true);
    PowerOnText.set_active(true);
    // Removes the counter, whose Update would otherwise switch textObj back on.
    entity().destroy();
}

}  // namespace gs
