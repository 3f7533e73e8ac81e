/*
 * Plays scares on trigger entry and times their end with routines. In Jumpscare and TriggerSound
 * an entry only sets a flag that Update acts on, while a second flag blocks repeats until
 * ResetOverTime clears both. JumpTrigger keeps no flags and ends by destroying itself.
 */
#include "world/jumpscares.h"

#include "platform/engine/engine.h"
#include "platform/core/entity.h"
#include "platform/physics/bodies.h"

namespace gs {

GS_REGISTER_COMPONENT(Jumpscare)
GS_REGISTER_COMPONENT(TriggerSound)
GS_REGISTER_COMPONENT(JumpTrigger)

// --- Jumpscare ---------------------------------------------------------------

void Jumpscare::Start() {
    const AudioSource* own = get_component<AudioSource>();
    sound = Ref<AudioSource>(&world(), own ? own->id() : ComponentId{}, RefOrigin{this, "AudioSource"});
    triggerHit = false;
    ScaryEmpty.set_active(false);
}

void Jumpscare::OnTriggerEnter(Collider& other) {
    if (other.entity().compare_tag("Player")) triggerHit = true;
}

void Jumpscare::Update() {
    if (!triggerHit || hasPlayed) return;
    if (AudioSource* s = sound.use("Play")) s->Play();
    ScaryEmpty.set_active(true);
    hasPlayed = true;
    // Both waits run side by side from this frame: with DisplayTime 3 the object goes at 3 s and
    // the scare re-arms at 15 s.
    start_routine(RemoveOverTime(), "RemoveOverTime");
    start_routine(ResetOverTime(), "ResetOverTime");
}

Routine Jumpscare::RemoveOverTime() {
    co_await seconds(DisplayTime);
    ScaryEmpty.set_active(false);
}

Routine Jumpscare::ResetOverTime() {
    co_await seconds(kScareRearmSeconds);
    hasPlayed = false;
    // An entry during the wait sets this again; left set, it would replay the scare as soon as
    // hasPlayed clears.
    triggerHit = false;
}

// --- TriggerSound ------------------------------------------------------------

void TriggerSound::OnTriggerEnter(Collider& other) {
    if (other.entity().compare_tag("Player")) entertrigger = true;
}

void TriggerSound::makehimscream() {
    // The guard sits here rather than in Update, so a direct call also respects the re-arm time.
    if (hasplayed) return;
    hasplayed = true;
    engine().audio().play_clip_at_point(screaminground, entity().position(), 1.0);
    start_routine(ResetOverTime(), "ResetOverTime");
}

Routine TriggerSound::ResetOverTime() {
    co_await seconds(kScareRearmSeconds);
    hasplayed = false;
    entertrigger = false;
}

// --- JumpTrigger -------------------------------------------------------------

void JumpTrigger::OnTriggerEnter(Collider& other) {
    if (!other.entity().compare_tag("Player")) return;
    JumpscareOBJ.set_active(true);
    start_routine(EndJump(), "EndJump");
}

Routine JumpTrigger::EndJump() {
    co_await seconds(jumpScareTime);
    JumpscareOBJ.destroy();
    entity().destroy();
}

}  // namespace gs
