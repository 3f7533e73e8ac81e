#include "platform/fps/weapons.h"

#include "platform/engine/engine.h"
#include "platform/core/world.h"
#include "platform/fps/look.h"
#include "platform/fps/player.h"
#include "platform/fps/pool.h"
#include "platform/fps/sound.h"
#include "platform/physics/physics.h"
#include "platform/scene/loader.h"

#include <cmath>

namespace gs {

GS_REGISTER_COMPONENT(Weapon)
GS_REGISTER_COMPONENT(PlayerWeapons)

namespace {

void error_at(LoadContext& ctx, const char* field, const std::string& message) {
    ctx.path.push_back(field);
    ctx.error(message);
    ctx.path.pop_back();
}

nlohmann::json vec_json(const Vec3& v) { return {v.x, v.y, v.z}; }

}  // namespace

void Weapon::describe(TypeBuilder<Weapon>& t) {
    t.field("damage", &Weapon::damage);
    t.field("range", &Weapon::range);
    t.field("fireRate", &Weapon::fireRate);
    t.field("force", &Weapon::force);
    t.field("recoil", &Weapon::recoil);
    t.field("recoilRecovery", &Weapon::recoilRecovery);
    t.field("melee", &Weapon::melee);
    t.field("swingTime", &Weapon::swingTime);
    t.field("meleeSwingDelay", &Weapon::meleeSwingDelay);
    t.field("meleeActive", &Weapon::meleeActive);
    t.field("fireSound", &Weapon::fireSound);
    t.custom({}, [](Component& c, const nlohmann::json&, LoadContext& ctx) {
        const auto& w = static_cast<Weapon&>(c);
        if (w.range <= 0.f) error_at(ctx, "range", "range must be above 0");
        if (w.fireRate < 0.f) error_at(ctx, "fireRate", "fireRate must be 0 or more");
        if (w.swingTime < 0.f) error_at(ctx, "swingTime", "swingTime must be 0 or more");
        if (w.recoilRecovery < 0.f) error_at(ctx, "recoilRecovery", "recoilRecovery must be 0 or more");
    });
}

void PlayerWeapons::describe(TypeBuilder<PlayerWeapons>& t) {
    t.field("currentWeapon", &PlayerWeapons::currentWeapon);
    t.custom({}, [](Component& c, const nlohmann::json&, LoadContext& ctx) {
        if (!c.entity().get_component<PlayerController>())
            ctx.error("PlayerWeapons needs a PlayerController on its entity");
    });
}

void PlayerWeapons::Start() { player_ = Ref<PlayerController>(get_component<PlayerController>(), RefOrigin{this, "player"}); }

void PlayerWeapons::Update() {
    const bool requested = fire_requested_;
    fire_requested_ = false;
    Weapon* w = currentWeapon.get();
    if (!w) return;
    recover_recoil(*w);
    // A swing in progress comes to its hit.
    if (w->meleeSwingDelay > 0.f) {
        w->meleeSwingDelay -= static_cast<float>(time().delta_time);
        if (w->meleeSwingDelay <= 0.f) {
            w->meleeSwingDelay = 0.f;
            w->meleeActive = true;
            hit_along_view(*w);
            w->meleeActive = false;
        }
    }
    if (!(requested || input().button("Fire"))) return;
    PlayerController* p = player_.get();
    if (!p || p->is_dead() || engine().time_scale() <= 0.0) return;
    if (time().time + 1e-9 < next_shot_time_) return;
    if (w->melee && w->swinging()) return;
    next_shot_time_ = time().time + w->fireRate;
    fire(*w);
}

void PlayerWeapons::fire(Weapon& w) {
    ++shots_;
    PlayerController& p = *player_.get();
    Entity& view = p.view_entity();
    play_sound_at(engine(), w.fireSound, view.position());
    if (w.melee) {
        w.meleeSwingDelay = w.swingTime;
        if (w.swingTime <= 0.f) {
            w.meleeSwingDelay = 0.f;
            w.meleeActive = true;
            hit_along_view(w);
            w.meleeActive = false;
        }
    } else {
        hit_along_view(w);
    }
    if (auto* look = view.get_component_in_parent<LookControl>()) {
        look->add_recoil(w.recoil, 0.0);
        recoil_pending_ += w.recoil;
    }
    last_shot_time_ = time().time;
}

void PlayerWeapons::recover_recoil(const Weapon& w) {
    const double dt = time().delta_time;  // scaled: a paused game recovers nothing
    if (recoil_pending_ == 0.0 || dt <= 0.0 || w.recoilRecovery <= 0.f) return;
    if (time().time < last_shot_time_ + kRecoveryDelay) return;
    PlayerController* p = player_.get();
    if (!p) return;
    LookControl* look = p->view_entity().get_component_in_parent<LookControl>();
    if (!look) return;
    double back = recoil_pending_ * (1.0 - std::exp(-static_cast<double>(w.recoilRecovery) * dt));
    if (std::abs(recoil_pending_ - back) < 1e-4) back = recoil_pending_;  // the last sliver at once
    look->add_recoil(-back, 0.0);
    recoil_pending_ -= back;
}

void PlayerWeapons::hit_along_view(Weapon& w) {
    PlayerController* p = player_.get();
    if (!p) return;
    Entity& view = p->view_entity();
    const Vec3 origin = view.position();
    const Vec3 dir = safe_normalize(view.forward());
    const auto hit = engine().physics().raycast(origin, dir, w.range);
    Trace& tr = engine().trace();
    if (!hit) {
        if (tr.enabled()) tr.emit("shot", {{"weapon", w.entity().label()}, {"hit", nullptr}, {"melee", w.melee}});
        return;
    }
    if (tr.enabled())
        tr.emit("shot", {{"weapon", w.entity().label()},
                         {"hit", hit->entity ? nlohmann::json(hit->entity->label()) : nlohmann::json(nullptr)},
                         {"point", vec_json(hit->point)},
                         {"melee", w.melee}});
    Entity& struck = hit->collider->entity();
    // 1. A hit receiver on the collider's entity.
    for (const auto& c : struck.components())
        if (auto* r = dynamic_cast<HitReceiver*>(c.get())) {
            r->receive_hit(WeaponHit{w.damage, dir, origin, &entity(), true, false, hit->point, hit->collider, w.force});
            return;
        }
    // 2. An impact mark on what was hit, placed before the damage: a shot that
    //    breaks a crate sees its own mark handed back with the others.
    if (ObjectPool* pool = find_pool(world())) pool->place_mark(struck, hit->point, hit->normal);
    // 3. A plain damage operation on the hit entity or an ancestor (crates, doors).
    for (Entity* e = hit->entity ? hit->entity : &struck; e; e = e->parent())
        for (std::size_t i = 0; i < e->components().size(); ++i) {
            Component& c = *e->components()[i];
            const OpInfo* op = c.type().op("ApplyDamage");
            if (op && op->arg == ArgKind::Float) {
                op->call(c, OpArg{static_cast<double>(w.damage)});
                return;
            }
        }
}

}  // namespace gs
