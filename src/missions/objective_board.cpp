#include "missions/objective_board.h"

#include "platform/core/entity.h"
#include "platform/services/input.h"

namespace gs {

GS_REGISTER_COMPONENT(MissionCanvas)

Routine MissionCanvas::ObjCompleted() {
    co_await seconds(kRevealWait);
    Obj0.set_active(true);
    Obj1.set_active(true);
}

void EndObjectiveTrigger::describe(TypeBuilder<EndObjectiveTrigger>& t) {
    t.field("textObject", &EndObjectiveTrigger::textObject);
    t.field("textObject1", &EndObjectiveTrigger::textObject1);
    t.field("waitTime", &EndObjectiveTrigger::waitTime);
    t.field("DoorLocked", &EndObjectiveTrigger::DoorLocked);
    t.field("DoorUnlocked", &EndObjectiveTrigger::DoorUnlocked);
    t.field("SwitchOff", &EndObjectiveTrigger::SwitchOff);
    t.field("SwitchOn", &EndObjectiveTrigger::SwitchOn);
    t.field("SoundObj", &EndObjectiveTrigger::SoundObj);
}

void EndObjectiveTrigger::Start() { textObject.set_active(false); }

void EndObjectiveTrigger::OnTriggerStay(Collider& other) {
    if (!input().button("Use")) return;
    if (!other.entity().compare_tag("Player")) return;
    textObject.set_active(true);
    textObject1.set_active(false);
    SoundObj.set_active(true);
    if (!routine_running("WaitForSec")) start_routine(WaitForSec(), "WaitForSec");
}

Routine EndObjectiveTrigger::WaitForSec() {
    co_await seconds(waitTime);
    textObject.set_active(false);
    DoorLocked.set_active(false);
    DoorUnlocked.set_active(true);
    SwitchOff.set_active(false);
    SwitchOn.set_active(true);
    entity().destroy();
}

GS_REGISTER_COMPONENT(EndObjectiveTrigger)

}  // namespace gs
