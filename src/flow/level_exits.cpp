/*
 * Decides when a level exit is set off and starts its fade. The trigger callbacks filter the
 * collider, then set_off starts the fade and raises the track; the scene loads later, when the
 * animation calls OnFadeComplete. EndUnlockLevelNew calls FadeToLevel directly and so leaves the
 * progress as it is.
 */
#include "flow/level_exits.h"

#include "platform/core/entity.h"
#include "platform/services/input.h"

namespace gs {

void set_fade_out(const Ref<Animator>& animator) {
    // An unset animator skips the trigger without stopping the caller: set_off still raises the
    // track.
    if (Animator* a = animator.use("FadeToLevel")) a->SetTrigger("FadeOut");
}

void EndUnlockLevel::OnTriggerStay(Collider& other) {
    if (!input().button("Use")) return;
    if (!other.entity().compare_tag("Player")) return;
    set_off();
}

void EnterUnlockLevel::OnTriggerEnter(Collider& other) {
    if (!other.entity().compare_tag("Player")) return;
    set_off();
}

void EndUnlockLevelNew::describe(TypeBuilder<EndUnlockLevelNew>& t) {
    t.trigger_volume("anything entering that volume sets the exit off");
    t.field("nextLevel", &EndUnlockLevelNew::nextLevel);
    t.uses("nextLevel", "the end of the fade loads it");
    t.field("animator", &EndUnlockLevelNew::animator);
    t.uses("animator", "the exit fades out on it");
    t.animator_calls("animator", "FadeOut", "OnFadeComplete", "the fade ends and the next level never loads");
    t.op("FadeToLevel", &EndUnlockLevelNew::FadeToLevel);
    t.op("OnFadeComplete", &EndUnlockLevelNew::OnFadeComplete);
}

void EndUnlockLevelNew::OnTriggerEnter(Collider& other) {
    (void)other;  // any collider, whatever its tag
    FadeToLevel();
}

GS_REGISTER_COMPONENT(EndUnlockLevel)
GS_REGISTER_COMPONENT(EnterUnlockLevel)
GS_REGISTER_COMPONENT(EndAutoUnlockLevel)
GS_REGISTER_COMPONENT(EndUnlockLevelNew)

}  // namespace gs
