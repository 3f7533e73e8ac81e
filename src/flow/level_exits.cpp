#include "flow/level_exits.h"

#include "platform/core/entity.h"
#include "platform/services/input.h"

namespace gs {

void set_fade_out(const Ref<Animator>& animator) {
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
    t.field("nextLevel", &EndUnlockLevelNew::nextLevel);
    t.field("animator", &EndUnlockLevelNew::animator);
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
