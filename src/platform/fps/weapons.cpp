/*
 * Runs the weapon in hand: switching, reloading, firing, melee swings and recoil.
 * PlayerWeapons::Update handles the keys first, then a reload that is due, recoil recovery, a
 * swing in progress and last the trigger. A shot goes through fire to hit_along_view, which casts
 * the ray and passes the damage on; a melee swing with a swing time gets there from a later
 * Update. Rounds and swing state belong to the Weapon, while the reload, the wait between shots
 * and the pending recoil are kept once in PlayerWeapons, whichever weapon is in hand.
 */
#include "platform/fps/weapons.h"

#include "platform/engine/engine.h"
#include "platform/core/world.h"
#include "platform/fps/look.h"
#include "platform/fps/player.h"
#include "platform/fps/pool.h"
#include "platform/fps/sound.h"
#include "platform/physics/physics.h"
#include "platform/scene/loader.h"
#include "platform/services/input.h"

#include <algorithm>

#include <cmath>

namespace gs {

GS_REGISTER_COMPONENT(Weapon)
GS_REGISTER_COMPONENT(PlayerWeapons)

namespace {

// The field name is on the path just while the error is raised, so the error points at the field
// and the next check starts from the unchanged path.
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
    t.field("weaponName", &Weapon::weaponName);
    t.field("carried", &Weapon::carried);
    t.field("magazine", &Weapon::magazine);
    t.field("rounds", &Weapon::rounds);
    t.field("spareRounds", &Weapon::spareRounds);
    t.field("reloadTime", &Weapon::reloadTime);
    t.custom({}, [](Component& c, const nlohmann::json&, LoadContext& ctx) {
        const auto& w = static_cast<Weapon&>(c);
        if (w.magazine < 0) error_at(ctx, "magazine", "magazine must be 0 or more");
        // With a magazine of 8, rounds may be -1 to 8 and 9 is an error. Without a magazine the
        // upper limit does not apply.
        if (w.rounds < -1 || (w.magazine > 0 && w.rounds > w.magazine))
            error_at(ctx, "rounds", "rounds must be -1 (a full magazine) or 0 to magazine");
        if (w.spareRounds < -1) error_at(ctx, "spareRounds", "spareRounds must be -1 (endless) or 0 or more");
        if (w.reloadTime < 0.f) error_at(ctx, "reloadTime", "reloadTime must be 0 or more");
        if (w.range <= 0.f) error_at(ctx, "range", "range must be above 0");
        if (w.fireRate < 0.f) error_at(ctx, "fireRate", "fireRate must be 0 or more");
        if (w.swingTime < 0.f) error_at(ctx, "swingTime", "swingTime must be 0 or more");
        if (w.recoilRecovery < 0.f) error_at(ctx, "recoilRecovery", "recoilRecovery must be 0 or more");
    });
}

// PickUpWeapon matches this name exactly, so a weapon without a weaponName is picked up by its
// entity's name.
const std::string& Weapon::name() const { return weaponName.empty() ? entity().name() : weaponName; }

void PlayerWeapons::describe(TypeBuilder<PlayerWeapons>& t) {
    t.field("currentWeapon", &PlayerWeapons::currentWeapon);
    t.op("PickUpWeapon", &PlayerWeapons::PickUpWeapon);
    t.op("SwitchWeapon", &PlayerWeapons::SwitchWeapon);
    t.op("NextWeapon", &PlayerWeapons::NextWeapon);
    t.op("PreviousWeapon", &PlayerWeapons::PreviousWeapon);
    t.op("Reload", &PlayerWeapons::Reload);
    t.custom({}, [](Component& c, const nlohmann::json&, LoadContext& ctx) {
        if (!c.entity().get_component<PlayerController>())
            ctx.error("PlayerWeapons needs a PlayerController on its entity");
    });
}

void PlayerWeapons::Start() {
    player_ = Ref<PlayerController>(get_component<PlayerController>(), RefOrigin{this, "player"});
    gather();
}

// Every weapon of the player's tree (and the one in hand, wherever it is);
// magazines marked -1 start full.
void PlayerWeapons::gather() {
    if (gathered_) return;
    // The list is built once, by whichever of Start, carried or PickUpWeapon comes first, so an
    // operation that arrives before Start still finds it. Weapons added to the tree afterwards are
    // not in it.
    gathered_ = true;
    std::vector<Weapon*> found;
    entity().get_components_in_children(found);
    // A weapon in hand from outside the tree goes to the front and so takes slot 1.
    if (Weapon* held = currentWeapon.get(); held && std::find(found.begin(), found.end(), held) == found.end())
        found.insert(found.begin(), held);
    all_.clear();
    for (Weapon* w : found) {
        all_.emplace_back(w, RefOrigin{this, "weapons"});
        // The -1 must be replaced before the first shot, because firing and reloading count from
        // it. A weapon without a magazine keeps its value.
        if (w->magazine > 0 && w->rounds < 0) w->rounds = w->magazine;
    }
}

std::vector<Weapon*> PlayerWeapons::carried() {
    gather();
    std::vector<Weapon*> out;
    // Slots number the carried weapons, not the whole list: with pistol, rifle and knife listed
    // and the rifle not carried, slot 2 is the knife, and it becomes the rifle once that is picked
    // up. The weapon in hand counts even if it is not marked carried.
    for (const Ref<Weapon>& r : all_)
        if (Weapon* w = r.get(); w && (w->carried || w == currentWeapon.get())) out.push_back(w);
    return out;
}

void PlayerWeapons::report(const Weapon& w) {
    Trace& tr = engine().trace();
    if (tr.enabled())
        tr.emit("weapon", {{"weapon", w.name()}, {"rounds", w.magazine > 0 ? nlohmann::json(w.rounds) : nlohmann::json(nullptr)},
                           {"spare", w.magazine > 0 && w.spareRounds >= 0 ? nlohmann::json(w.spareRounds) : nlohmann::json(nullptr)}});
}

// Puts w in hand. Choosing the weapon already held changes nothing, so its reload goes on.
// next_shot_time_ is left alone, so a switch does not shorten the wait after the last shot.
void PlayerWeapons::take(Weapon* w) {
    if (!w || w == currentWeapon.get()) return;
    reload_end_ = -1.0;  // a reload ends with the switch
    if (Weapon* old = currentWeapon.get()) {
        // A swing that has not landed is dropped with the switch; otherwise it would go on when
        // the weapon is taken up again.
        old->meleeSwingDelay = 0.f;
        old->meleeActive = false;
    }
    currentWeapon = Ref<Weapon>(w, RefOrigin{this, "currentWeapon"});
    report(*w);
}

void PlayerWeapons::SwitchWeapon(int slot) {
    const std::vector<Weapon*> list = carried();
    if (slot < 1 || slot > static_cast<int>(list.size())) return;
    take(list[static_cast<std::size_t>(slot - 1)]);
}

void PlayerWeapons::step_weapon(int by) {
    const std::vector<Weapon*> list = carried();
    if (list.empty()) return;
    const int n = static_cast<int>(list.size());
    const auto it = std::find(list.begin(), list.end(), currentWeapon.get());
    // With no listed weapon in hand, the start is chosen so that a step forward lands on the first
    // weapon and a step back on the last.
    const int at = it == list.end() ? (by > 0 ? -1 : 0) : static_cast<int>(it - list.begin());
    // The % operator keeps the sign in C++, so n is added before the second one: with 3 weapons,
    // from 0 by -1 gives -1, then 2, the last weapon.
    take(list[static_cast<std::size_t>(((at + by) % n + n) % n)]);
}

void PlayerWeapons::NextWeapon() { step_weapon(1); }

void PlayerWeapons::PreviousWeapon() { step_weapon(-1); }

void PlayerWeapons::Reload() {
    Weapon* w = currentWeapon.get();
    // Spare rounds of 0 refuse the reload, while -1 (endless) passes.
    if (!w || reloading() || w->magazine <= 0 || w->rounds >= w->magazine || w->spareRounds == 0) return;
    const PlayerController* p = player_.get();
    if (p && p->is_dead()) return;
    // Only the end time is set here. The rounds move in finish_reload, so a reload cut short by a
    // switch costs nothing.
    reload_end_ = time().time + w->reloadTime;
    Trace& tr = engine().trace();
    if (tr.enabled()) tr.emit("reload", {{"weapon", w->name()}});
}

// Fills the magazine as far as the spares reach: magazine 8, rounds 3 and 4 spares want 5, get 4,
// and leave rounds 7 and no spares. Endless spares give all that is wanted and stay at -1.
void PlayerWeapons::finish_reload(Weapon& w) {
    reload_end_ = -1.0;
    const int want = w.magazine - std::max(w.rounds, 0);
    const int got = w.spareRounds < 0 ? want : std::min(want, w.spareRounds);
    w.rounds = std::max(w.rounds, 0) + got;
    if (w.spareRounds >= 0) w.spareRounds -= got;
    report(w);
}

void PlayerWeapons::PickUpWeapon(const std::string& name) {
    gather();
    for (const Ref<Weapon>& r : all_) {
        Weapon* w = r.get();
        if (!w || w->name() != name) continue;
        // The first pickup of a weapon puts it in hand. A further one adds a magazine's worth of
        // spares, so 4 spares with a magazine of 8 become 12; with endless spares or no magazine
        // nothing changes.
        if (!w->carried) {
            w->carried = true;
            take(w);
        } else if (w->magazine > 0 && w->spareRounds >= 0) {
            w->spareRounds += w->magazine;
            report(*w);
        }
        return;
    }
    world().warn_once("PlayerWeapons on '" + entity().label() + "': no weapon named '" + name +
                      "' in the player's tree; the pickup gives nothing");
}

void PlayerWeapons::Update() {
    // Read and cleared before any return, so a request counts for this Update alone, even when a
    // reload or the wait between shots refuses it.
    const bool requested = fire_requested_;
    fire_requested_ = false;
    // The keys: a slot, the wheel, reload.
    static constexpr const char* kSlotKeys[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9"};
    const Input& in = input();
    for (int i = 0; i < 9; ++i)
        if (in.key_down(kSlotKeys[i])) SwitchWeapon(i + 1);
    if (in.key_down("WheelUp")) NextWeapon();
    if (in.key_down("WheelDown")) PreviousWeapon();
    if (in.key_down("R")) Reload();
    // Fetched after the keys, so the rest of the frame works on a weapon switched to just now.
    Weapon* w = currentWeapon.get();
    if (!w) return;
    // The small tolerance keeps rounding in the clock from pushing a due reload into the next
    // frame. Finishing here, before the trigger, lets the new rounds be fired in the same Update.
    if (reloading() && time().time + 1e-9 >= reload_end_) finish_reload(*w);
    recover_recoil(*w);
    // A swing in progress comes to its hit.
    if (w->meleeSwingDelay > 0.f) {
        w->meleeSwingDelay -= static_cast<float>(time().delta_time);
        // A swing of 0.25 s at 0.1 s a frame leaves 0.15, then 0.05, then falls below zero, so it
        // hits on the third Update.
        if (w->meleeSwingDelay <= 0.f) {
            w->meleeSwingDelay = 0.f;
            w->meleeActive = true;
            hit_along_view(*w);
            w->meleeActive = false;
        }
    }
    if (!(requested || input().button("Fire"))) return;
    PlayerController* p = player_.get();
    // These checks come before the round is taken, so a refused shot costs nothing. A time scale
    // of 0 or less means that the game is stopped.
    if (!p || p->is_dead() || engine().time_scale() <= 0.0) return;
    if (time().time + 1e-9 < next_shot_time_) return;
    if (w->melee && w->swinging()) return;
    if (reloading()) return;
    if (!w->loaded()) {
        Reload();  // an empty magazine: the trigger reloads
        return;
    }
    // Counted from this shot: with fireRate 0.25, a shot at 10.0 allows the next at 10.25.
    next_shot_time_ = time().time + w->fireRate;
    if (w->magazine > 0) --w->rounds;
    fire(*w);
}

// Needs a live player_, which it uses unchecked; Update tests it before calling.
void PlayerWeapons::fire(Weapon& w) {
    ++shots_;
    PlayerController& p = *player_.get();
    Entity& view = p.view_entity();
    play_sound_at(engine(), w.fireSound, view.position());
    if (w.melee) {
        w.meleeSwingDelay = w.swingTime;
        // Update lands only swings with a delay above 0, so a swing without a duration must hit
        // here.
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
        // Booked only when a look control took the kick, so recovery does not pull the view down
        // for recoil it never had.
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
    // An exponential share makes the recovery independent of the frame rate: at rate 10 and dt 0.1
    // about 63% goes, so 2.0 leaves about 0.74, and two steps of 0.05 leave the same.
    double back = recoil_pending_ * (1.0 - std::exp(-static_cast<double>(w.recoilRecovery) * dt));
    // The decay alone would only creep towards zero; taking the rest brings it to exactly 0, which
    // the first test above looks for.
    if (std::abs(recoil_pending_ - back) < 1e-4) back = recoil_pending_;  // the last sliver at once
    look->add_recoil(-back, 0.0);
    recoil_pending_ -= back;
}

// Casts one ray and delivers the hit to a single taker: a HitReceiver if the struck entity has
// one, else the nearest ApplyDamage up the tree. A miss is traced and does nothing more.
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
            // The receiver takes over the whole hit: no mark is placed and no ApplyDamage is
            // called after it.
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
            // An ApplyDamage with another argument kind is passed over and the search goes on
            // upward. The first match ends it, so a crate inside a damageable parent does not pass
            // the same shot on to that parent.
            if (op && op->arg == ArgKind::Float) {
                op->call(c, OpArg{static_cast<double>(w.damage)});
                return;
            }
        }
}

}  // namespace gs
