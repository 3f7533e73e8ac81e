#pragma once
// The body remover: takes a dead body out of the level once it has lain
// there long enough.
//
//   { "type": "BodyRemover", "enabled": false, "bodyStayTime": 15 }
//
// While enabled, every physics step it checks whether `bodyStayTime` seconds
// of game time have passed since its first enabled step (the count starts
// once and is not restarted by disabling and enabling again). Then it releases
// the arrows stuck in its entity tree, calls "resetDissolveMaterial" on the
// behaviours of its own entity and destroys its entity.
//
// Set-up: on the root of an NPC (or of a dead replacement). The game's
// damage behaviour disables it while the NPC lives and enables it at death.

#include "platform/core/behaviour.h"
#include "platform/core/registry.h"

namespace gs {

class BodyRemover : public Behaviour {
public:
    float bodyStayTime = 15.f;  // seconds of game time the body stays after the first enabled step

    static void describe(TypeBuilder<BodyRemover>& t);
    void FixedUpdate() override;

    // Game time of the first enabled step, or below 0 before it.
    [[nodiscard]] double started_at() const noexcept { return started_at_; }

private:
    void remove();
    double started_at_ = -1.0;
};

}  // namespace gs
