#pragma once
// Defend missions: a behaviour on the trigger volume around something the
// player must protect (a supply, civilians, a truck). It keeps a countdown of
// whole seconds and switches on ObjTrigger (the consequence the scene wires:
// a mission-failed screen, an exit, ...) once the countdown reaches 0. It
// never switches ObjTrigger off again.
//
// Two kinds share the code:
//  - Away timers (DefendAmmoMission, DefendCiviliansMission, DefendFoodMission,
//    DefendTruckMission): the countdown runs while the player is OUTSIDE.
//      player enters: hide TextObj; stop every routine (the countdown);
//                     countdownText "6"; timeLeft = 6 (always 6, not the
//                     editor's value, which only holds until this first reset)
//      player leaves: show TextObj; launch LoseTime
//  - The stay timer (DefendTruckTimer): the countdown runs while the player is
//    INSIDE and pauses outside; it never resets, so it adds up every visit.
//      player enters: show TextObj; launch LoseTime
//      player leaves: hide TextObj; stop every routine; timeLeft is kept
//
// LoseTime, without end: wait 1 second of scaled game time, timeLeft -= 1.
// Each launch starts a fresh one-second wait, so the part second of a visit
// is lost. Every frame: countdownText := the class's message followed by
// timeLeft ("Get back to the Ammo Supply = 4"); then, while timeLeft is 0 or
// less, LoseTime is stopped (the count stays at 0) and ObjTrigger is switched
// on, again in every such frame.
//
// Only colliders whose entity is tagged "Player" count. TextObj is hidden
// before the first frame, so that the warning shows only while a countdown
// runs. The countdown stands still at time scale 0.
//
// Set-up: the behaviour's entity needs a trigger collider (the volume around
// the protected place); the player's walker must be able to reach it.

#include "platform/core/behaviour.h"
#include "platform/core/refs.h"
#include "platform/core/routine.h"
#include "platform/media/ui.h"
#include "platform/core/registry.h"

#include <string>

namespace gs {

class Collider;

// Where the countdown runs.
enum class CountsWhile {
    PlayerOutside,  // away timer: entering resets it to 6
    PlayerInside,   // stay timer: leaving pauses it, nothing resets it
};

// The table of one defend class.
struct DefendRules {
    CountsWhile counts_while;
    const char* message;  // shown before the number of seconds left
};

// Seconds an away timer gives the player on every return.
inline constexpr int kDefendResetSeconds = 6;

namespace missions {
// Fields shared by the five classes; declared once, in this order.
struct DefendFields {
    // Seconds left on the countdown. The scene's value counts until the first
    // reset (away timers) or for the whole level (stay timer). Not negative.
    int timeLeft = kDefendResetSeconds;
    // The on-screen Text that shows the message and the seconds left.
    Ref<Text> countdownText;
    // Switched on when the countdown reaches 0; never switched off here.
    EntityRef ObjTrigger;
    // The warning display: shown while the countdown runs, hidden otherwise.
    EntityRef TextObj;
};
}  // namespace missions

template <typename Self>
class DefendMission : public Behaviour, public missions::DefendFields {
public:
    static void describe(TypeBuilder<Self>& t);

    // Before the first frame: the warning is hidden until a countdown runs.
    void Start() override { TextObj.set_active(false); }

    void OnTriggerEnter(Collider& other) override;
    void OnTriggerExit(Collider& other) override;

    // Every frame: refresh the text, then test for expiry.
    void Update() override {
        if (Text* t = countdownText.use("set_text")) t->set_text(Self::kRules.message + std::to_string(timeLeft));
        if (timeLeft <= 0) {
            stop_routines("LoseTime");
            ObjTrigger.set_active(true);
        }
    }

protected:
    // The countdown routine.
    Routine LoseTime() {
        for (;;) {
            co_await seconds(1.0);
            timeLeft -= 1;
        }
    }

private:
    void start_countdown() {
        TextObj.set_active(true);
        // One countdown at a time: a second entry without a leave between
        // (a walker switched off and on inside the volume) must not make the
        // seconds run twice as fast.
        if (!routine_running("LoseTime")) start_routine(LoseTime(), "LoseTime");
    }
    void stop_countdown() {
        TextObj.set_active(false);
        stop_all_routines();
    }
};

// --- The family ------------------------------------------------------------

class DefendAmmoMission final : public DefendMission<DefendAmmoMission> {
    friend DefendMission<DefendAmmoMission>;
    static constexpr DefendRules kRules{CountsWhile::PlayerOutside, "Get back to the Ammo Supply = "};
};

class DefendCiviliansMission final : public DefendMission<DefendCiviliansMission> {
    friend DefendMission<DefendCiviliansMission>;
    static constexpr DefendRules kRules{CountsWhile::PlayerOutside, "Get back to the Civilians = "};
};

class DefendFoodMission final : public DefendMission<DefendFoodMission> {
    friend DefendMission<DefendFoodMission>;
    static constexpr DefendRules kRules{CountsWhile::PlayerOutside, "Get back to the Food Supply = "};
};

class DefendTruckMission final : public DefendMission<DefendTruckMission> {
    friend DefendMission<DefendTruckMission>;
    static constexpr DefendRules kRules{CountsWhile::PlayerOutside, "Get back to the truck = "};
};

// The stay timer: 120 seconds inside the volume, over all visits.
class DefendTruckTimer final : public DefendMission<DefendTruckTimer> {
public:
    DefendTruckTimer() { timeLeft = 120; }

private:
    friend DefendMission<DefendTruckTimer>;
    static constexpr DefendRules kRules{CountsWhile::PlayerInside, "Time Left = "};
};

}  // namespace gs
