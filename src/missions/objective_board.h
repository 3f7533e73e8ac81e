#pragma once
// Closing an objective.
//
// MissionCanvas, the objective board: a mission counter (mission_counters.h)
// for entities tagged "Objective", on a Text. It shows its tally objCount
// (raised by GetObjItems, reset when the board starts) and, in every frame in
// which no "Objective" entity is active, launches one reveal, ObjCompleted:
// 1.5 seconds of scaled game time later it switches Obj0 on, then Obj1 on.
// Reveals are never cancelled except by switching the board's entity off or
// destroying it, so once the last objective has gone both entities come on
// 1.5 s later and are switched on again every frame for as long as none is
// active (and for 1.5 s after one becomes active again). Reveals that fall due
// in the same frame have one effect. The board never switches them off.
//
// EndObjectiveTrigger: a trigger volume that the player uses by hand. Every
// physics step in which a collider tagged "Player" is inside while "Use" is
// held, it switches textObject on, textObject1 off and SoundObj on, and
// starts its end, WaitForSec, unless that is already waiting. waitTime whole
// seconds of scaled game time after the first use (0 or less: the next frame)
// the end switches textObject off, DoorLocked off, DoorUnlocked on,
// SwitchOff off, SwitchOn on, and destroys the trigger's entity. Holding
// "Use" longer or leaving the volume changes nothing about that moment.

#include "missions/mission_counters.h"
#include "platform/core/behaviour.h"
#include "platform/core/class_wide.h"
#include "platform/physics/physics.h"
#include "platform/core/refs.h"
#include "platform/core/routine.h"
#include "platform/core/registry.h"

namespace gs {

class MissionCanvas final : public MissionCounter<MissionCanvas> {
    int obj = 0;

public:
    EntityRef Obj0;
    EntityRef Obj1;
    static inline ClassWide<int> objCount{"MissionCanvas.objCount", 0};
    void GetObjItems() { ++objCount; }

    static constexpr double kRevealWait = 1.5;  // seconds of scaled game time

private:
    friend MissionCounter<MissionCanvas>;
    static constexpr MissionRules<MissionCanvas, 2> kRules{
        "Objective", "GetObjItems", &MissionCanvas::GetObjItems, "obj", &MissionCanvas::obj, &objCount,
        {{{"Obj0", &MissionCanvas::Obj0, AtCompletion::Untouched},
          {"Obj1", &MissionCanvas::Obj1, AtCompletion::Untouched}}}};

    // Completion step, every frame with no objective: schedule one reveal.
    void completed_this_frame() { start_routine(ObjCompleted(), "ObjCompleted"); }
    Routine ObjCompleted();
};

// Set-up: a trigger collider on its entity; every reference is set.
class EndObjectiveTrigger final : public Behaviour {
public:
    EntityRef textObject;   // the message shown while the objective ends
    EntityRef textObject1;  // hidden at the moment of use
    int waitTime = 0;       // whole seconds of scaled game time from the use to the swap
    EntityRef DoorLocked;
    EntityRef DoorUnlocked;
    EntityRef SwitchOff;
    EntityRef SwitchOn;
    EntityRef SoundObj;     // switched on at the moment of use; it plays the sound

    static void describe(TypeBuilder<EndObjectiveTrigger>& t);

    // Before the first frame: the message is hidden.
    void Start() override;
    // Every physics step while another collider stays inside the volume.
    void OnTriggerStay(Collider& other) override;

private:
    Routine WaitForSec();
};

}  // namespace gs
