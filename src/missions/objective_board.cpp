/*
 * Runs two delayed changes as routines: one switches on a pair of entities, the other swaps a door
 * and a switch after the player's use. Each routine waits first and touches its entities only
 * afterwards. The trigger's physics callback makes the immediate changes itself and leaves the
 * rest to its routine, whose name tells later steps that a countdown is pending.
 */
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
    t.trigger_volume("the player uses it by standing inside that volume");
    t.counts_tag("Player", "only an entity tagged \"Player\" can use it");
    t.field("textObject", &EndObjectiveTrigger::textObject);
    t.uses("textObject", "the message is hidden at the start and shown at the use");
    t.field("textObject1", &EndObjectiveTrigger::textObject1);
    t.uses("textObject1", "it is hidden at the use");
    t.field("waitTime", &EndObjectiveTrigger::waitTime);
    t.field("DoorLocked", &EndObjectiveTrigger::DoorLocked);
    t.uses("DoorLocked", "the locked door is taken away at the end");
    t.field("DoorUnlocked", &EndObjectiveTrigger::DoorUnlocked);
    t.uses("DoorUnlocked", "the open door is put in its place at the end");
    t.field("SwitchOff", &EndObjectiveTrigger::SwitchOff);
    t.uses("SwitchOff", "the switch's off pose is taken away at the end");
    t.field("SwitchOn", &EndObjectiveTrigger::SwitchOn);
    t.uses("SwitchOn", "the switch's on pose is shown at the end");
    t.field("SoundObj", &EndObjectiveTrigger::SoundObj);
    t.uses("SoundObj", "it plays the sound at the use");
}

void EndObjectiveTrigger::Start() { textObject.set_active(false); }

void EndObjectiveTrigger::OnTriggerStay(Collider& other) {
    if (!input().button("Use")) return;
    if (!other.entity().compare_tag("Player")) return;
    textObject.set_active(true);
    textObject1.set_active(false);
    SoundObj.set_active(true);
    // Both strings must match: with different names the check would miss the waiting routine, and
    // every step with "Use" held would start another. With waitTime 3, a use at 10 s ends at 13 s,
    // even if the button is held until 12 s.
    if (!routine_running("WaitForSec")) start_routine(WaitForSec(), "WaitForSec");
}

Routine EndObjectiveTrigger::WaitForSec() {
    co_await seconds(waitTime);
    textObject.set_active(false);
    DoorLocked.set_active(false);
    DoorUnlocked.set_active(true);
    SwitchOff.set_active(false);
    SwitchOn.set_active(true);
    // Comes last because the routine runs on this entity; once it is gone, no further use can show
    // the message again.
    entity().destroy();
}

GS_REGISTER_COMPONENT(EndObjectiveTrigger)

}  // namespace gs
