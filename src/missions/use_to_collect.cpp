/*
 * Registers the use-to-collect components and gives SaveCivilian an animator that it triggers in
 * thank.
 */
#include "missions/use_to_collect.h"

namespace gs {

GS_REGISTER_COMPONENT(AmmoCollect)
GS_REGISTER_COMPONENT(BombDefuse)
GS_REGISTER_COMPONENT(BriefcaseCollect)
GS_REGISTER_COMPONENT(DocumentCollect)
GS_REGISTER_COMPONENT(FoodCollect)
GS_REGISTER_COMPONENT(FuseCollect)
GS_REGISTER_COMPONENT(GasCollect)
GS_REGISTER_COMPONENT(MissionCollect)
GS_REGISTER_COMPONENT(PageCollect)
GS_REGISTER_COMPONENT(TeddyCollect)
GS_REGISTER_COMPONENT(SaveCivilian)

void SaveCivilian::Start() {
    // This override replaces the base Start, so the base set-up runs only because it is called
    // here.
    UseToCollect::Start();
    animator = missions::own_component<Animator>(*this, "animator");
}

void SaveCivilian::thank() {
    if (Animator* a = animator.use("SetTrigger")) a->SetTrigger("IsHappy");
}

}  // namespace gs
