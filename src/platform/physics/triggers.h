#pragma once
// Trigger reports: after each step every trigger collider's overlaps are
// compared with those of the previous step. The reports of one step are in a
// fixed order: triggers in creation order, then the colliders inside each in
// creation order, Enter / Stay / Exit of every pair in one list. A pair
// reports only if one side belongs to a rigid body or is a walker. An overlap
// that ends because a side was disabled, deactivated or destroyed ends without
// an Exit; enabled again inside, it enters again.
//
// The reports are transient: they hold until the next step. Do not keep them.

#include "platform/core/handle.h"

namespace gs {

enum class TriggerPhase { Enter, Stay, Exit };

struct TriggerReport {
    ComponentId trigger;  // the trigger collider
    ComponentId other;    // the collider inside it
    TriggerPhase phase;
};

}  // namespace gs
