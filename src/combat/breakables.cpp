/*
 * Breaks a scene object after enough damage, and separately deals one blow to an NPC body part at
 * start-up. ApplyDamage counts the hits and does the visible part of the break in a single call.
 * It then leaves the clean-up to the routine DetectBroken, which polls until the burst has ended.
 * Both read breakParticles, which Start takes from the entity, and the flag broken keeps later
 * hits from starting a second routine.
 */
#include "combat/breakables.h"

#include "platform/engine/engine.h"
#include "platform/core/time.h"
#include "platform/fps/hit_location.h"
#include "platform/fps/pool.h"
#include "platform/media/audio.h"
#include "platform/media/materials.h"
#include "platform/media/particles.h"
#include "platform/physics/bodies.h"

#include <cmath>
#include <vector>

namespace gs {

namespace {
constexpr double kPollSeconds = 0.1;
constexpr double kLowestPitch = 0.95;
}  // namespace

void BreakableObjectNew::describe(TypeBuilder<BreakableObjectNew>& t) {
    t.field("hitPoints", &BreakableObjectNew::hitPoints);
    t.field("breakParticles", &BreakableObjectNew::breakParticles);
    t.field("broken", &BreakableObjectNew::broken);
    t.field("myTransform", &BreakableObjectNew::myTransform);
    t.field("newObj", &BreakableObjectNew::newObj);
    t.needs(on_entity<MeshRenderer>, "it cannot turn invisible when it breaks");
    t.needs(on_entity<BoxCollider>, "it stays solid when it breaks");
    t.op("ApplyDamage", &BreakableObjectNew::ApplyDamage);
}

void BreakableObjectNew::Start() {
    myTransform = EntityRef(&entity());
    myTransform.set_origin({this, "myTransform"});
    breakParticles = Ref<ParticleSystem>(get_component<ParticleSystem>(), {this, "breakParticles"});
}

void BreakableObjectNew::ApplyDamage(float damage) {
    // 1. Every hit counts, also after the break.
    hitPoints -= damage;
    // 2. Not yet, or once only.
    if (hitPoints > 0.f || broken) return;
    // 3. The burst: the emission rate, rounded to the nearest integer (halves to even).
    if (ParticleSystem* ps = breakParticles.get()) ps->Emit(static_cast<int>(std::nearbyint(ps->emissionRate)));
    // 4. The sound, lower in slow motion.
    if (AudioSource* a = get_component<AudioSource>()) {
        // Both ends of the pitch range are multiplied by the time scale: 0.95 to 1 at normal
        // speed, 0.475 to 0.5 at half speed.
        const double scale = time().time_scale;
        a->pitch = engine().random().range(static_cast<float>(kLowestPitch * scale), static_cast<float>(scale));
        a->Play();
    }
    // 5. Invisible and intangible at once.
    if (MeshRenderer* r = get_component<MeshRenderer>()) r->set_enabled(false);
    if (BoxCollider* c = get_component<BoxCollider>()) c->set_enabled(false);
    // 6. Broken.
    broken = true;
    start_routine(DetectBroken(), "DetectBroken");
}

// Marks and arrows are collected afresh on each pass and before the particle test, so one that
// attaches during the burst is still detached before the entity is destroyed.
Routine BreakableObjectNew::DetectBroken() {
    for (;;) {
        // 1. The impact marks go back to the pool.
        std::vector<ImpactMark*> marks;
        entity().get_components_in_children(marks);
        for (ImpactMark* m : marks) m->return_to_pool();
        // 2. The arrows drop.
        std::vector<Arrow*> arrows;
        entity().get_components_in_children(arrows);
        for (Arrow* a : arrows) a->release();
        // 3. Gone once the particles are.
        if (ParticleSystem* ps = breakParticles.get(); ps && ps->particle_count() == 0) {
            // The co_return below ends the polling here, so newObj is spawned at most once for
            // each break.
            entity().destroy();
            if (newObj.is_set()) engine().instantiate(*newObj.def, Vec3(0.0), Quat(1.0, 0.0, 0.0, 0.0));
            co_return;
        }
        // 4. Again in a tenth of a second.
        co_await seconds(kPollSeconds);
    }
}

void DestroyByTime::describe(TypeBuilder<DestroyByTime>& t) {
    t.field("NpcDamage", &DestroyByTime::NpcDamage);
    t.field("timeToWait", &DestroyByTime::timeToWait);
    t.needs(on_entity<HitLocation>, "its damage reaches no NPC");
}

void DestroyByTime::Start() {
    start_routine(WaitTime(), "WaitTime");
    NewDamage();
}

// Nothing follows the wait, so timeToWait has no effect on when the damage is dealt: Start calls
// NewDamage without waiting for this routine.
Routine DestroyByTime::WaitTime() { co_await seconds(timeToWait); }

void DestroyByTime::NewDamage() {
    // The layer is tested before the component lookup; a wrong layer or an absent HitLocation ends
    // the call without damage.
    if (entity().layer() != kLayer) return;
    HitLocation* part = get_component<HitLocation>();
    if (!part) return;
    part->ApplyDamage(NpcDamage, Vec3(0.0), entity().position(), nullptr, false, false);
}

GS_REGISTER_COMPONENT(BreakableObjectNew)
GS_REGISTER_COMPONENT(DestroyByTime)

}  // namespace gs
