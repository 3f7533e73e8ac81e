#include "missions/look_to_use.h"

#include "platform/engine/engine.h"
#include "platform/media/audio.h"
#include "platform/physics/physics.h"

namespace gs {

GS_REGISTER_COMPONENT(FuseRaycast)
GS_REGISTER_COMPONENT(MissionRaycast)
GS_REGISTER_COMPONENT(FuseMissionTrueFalse)

template <typename Self>
void LookToUse<Self>::Update() {
    Self& self = static_cast<Self&>(*this);
    // 1. The ray from the view.
    const auto hit = engine().physics().raycast(entity().position(), entity().forward(), kRayLength);
    // 2. Nothing of ours in sight.
    if (!hit || !hit->entity || !hit->entity->compare_tag(Self::kRules.tag)) {
        handIconObject.set_active(false);
        looking = false;
        return;
    }
    // 3. The prompt.
    handIconObject.set_active(true);
    looking = true;
    // 4. Taken only while "Use" is held.
    if (!input().button("Use")) return;
    // 5. Sound, removal, prompt off, the event.
    engine().audio().play_clip_at_point(self.*Self::kRules.sound, entity().position(), 1.0);
    hit->entity->destroy();
    handIconObject.set_active(false);
    onDie.fire();
}

template class LookToUse<FuseRaycast>;
template class LookToUse<MissionRaycast>;

void FuseMissionTrueFalse::describe(TypeBuilder<FuseMissionTrueFalse>& t) {
    t.starts_inactive("the power switch waits until FuseMission switches it on");
    t.trigger_volume("the player uses it from inside its volume");
    t.field("DoorTrue", &FuseMissionTrueFalse::DoorTrue);
    t.field("DoorFalse", &FuseMissionTrueFalse::DoorFalse);
    t.field("LightTrue", &FuseMissionTrueFalse::LightTrue);
    t.field("FleshLightFalse", &FuseMissionTrueFalse::FleshLightFalse);
    t.field("SwitchTrue", &FuseMissionTrueFalse::SwitchTrue);
    t.field("SwitchFalse", &FuseMissionTrueFalse::SwitchFalse);
    t.field("powerOnSound", &FuseMissionTrueFalse::powerOnSound);
}

void FuseMissionTrueFalse::OnTriggerStay(Collider& other) {
    if (entity().destroy_pending()) return;  // already used in this frame
    // 1-2. "Use" held by the player.
    if (!input().button("Use")) return;
    if (!other.entity().compare_tag("Player")) return;
    // 3. The sound at the switch.
    engine().audio().play_clip_at_point(powerOnSound, entity().position(), 1.0);
    // 4. The powered forms.
    DoorTrue.set_active(true);
    DoorFalse.set_active(false);
    LightTrue.set_active(true);
    FleshLightFalse.set_active(false);
    SwitchTrue.set_active(true);
    SwitchFalse.set_active(false);
    // 5. Gone.
    entity().destroy();
}

}  // namespace gs
