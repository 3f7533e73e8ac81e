/*
 * Lets a brain's per-frame calls through as timed hits: strike() refuses until the interval is
 * over, then starts the effects and deals the damage. The player is hurt through PlayerController,
 * any other target through hit_npc(). The flash runs as a routine, so strike() does not wait for
 * it.
 */
#include "platform/fps/npc_attack.h"

#include "platform/engine/engine.h"
#include "platform/core/time.h"
#include "platform/core/trace.h"
#include "platform/fps/hit_location.h"
#include "platform/fps/npc_controller.h"
#include "platform/fps/player.h"
#include "platform/fps/sound.h"
#include "platform/media/animator.h"
#include "platform/media/materials.h"
#include "platform/physics/bodies.h"

namespace gs {

void NpcAttack::describe(TypeBuilder<NpcAttack>& t) {
    t.field("damage", &NpcAttack::damage);
    t.field("attackInterval", &NpcAttack::attackInterval);
    t.field("flashTime", &NpcAttack::flashTime);
    t.field("attackSound", &NpcAttack::attackSound);
    t.field("muzzleFlash", &NpcAttack::muzzleFlash);
    t.needs(on_entity<NpcController>, "no brain ever makes it strike");
}

void NpcAttack::Start() {
    if (Renderer* r = muzzleFlash.get()) r->set_enabled(false);
}

bool NpcAttack::strike(NpcController& self, Entity& target) {
    const double now = time().time;
    // next_strike_ starts at 0, so the first call strikes at once; the slack absorbs rounding at
    // the due time.
    if (now + 1e-9 < next_strike_) return false;
    // Counted from this strike, not from when it was due: one at 5.05 with 1.2 gives 6.25.
    next_strike_ = now + attackInterval;
    ++strikes_;
    if (Animator* a = self.animator.get())
        for (const auto& p : a->parameters())
            if (p.name == "Attack" && p.kind == Animator::ParamKind::Trigger) a->SetTrigger("Attack");
    if (attackSound.is_set()) play_sound_at(engine(), attackSound, entity().position());
    if (muzzleFlash.get()) {
        // A flash still running would otherwise hide the new one too early.
        stop_routines("Flash");
        start_routine(Flash(), "Flash");
    }
    if (&target == self.playerObj.get()) {
        if (PlayerController* pc = self.player_controller()) pc->ApplyDamage(damage);
        return true;
    }
    const Vec3 from = self.eye_position();
    const Vec3 dir = safe_normalize(target.position() - entity().position());
    Entity* attacker = &self.entity();
    Rigidbody* body = nullptr;
    const float force = 0.f;
    hit_npc(target, damage, dir, from, attacker, false, false, body, force);
    return true;
}

Routine NpcAttack::Flash() {
    if (Renderer* r = muzzleFlash.get()) r->set_enabled(true);
    co_await seconds(flashTime);
    // Resolved again, as the renderer may go during the wait.
    if (Renderer* r = muzzleFlash.get()) r->set_enabled(false);
}

GS_REGISTER_COMPONENT(NpcAttack)

}  // namespace gs
