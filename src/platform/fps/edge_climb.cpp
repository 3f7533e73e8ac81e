/*
 * Raises the player's walker through its own Move while it stays in the trigger.
 */
#include "platform/fps/edge_climb.h"

#include "platform/core/entity.h"
#include "platform/core/time.h"
#include "platform/physics/walker.h"

namespace gs {

GS_REGISTER_COMPONENT(EdgeClimb)

void EdgeClimb::OnTriggerStay(Collider& other) {
    if (!other.entity().compare_tag("Player")) return;
    auto* walker = dynamic_cast<CharacterController*>(&other);
    if (!walker) return;
    // With climbSpeed 2 and a 0.02 s step, the walker rises 0.04 m.
    walker->Move(kUp * (static_cast<double>(climbSpeed) * time().delta()));
}

}  // namespace gs
