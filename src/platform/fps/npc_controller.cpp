/*
 * Runs an NPC from sign-in to death. Start() looks up the player and joins the registry; Update()
 * then checks the target, finds one if there is none, and picks idle, chase or attack by flat
 * distance, driving the agent, the animator and NpcAttack. Other code may write the target too, so
 * it is checked again each frame. listed_ switches the brain on: the registry sets it in add(),
 * and remove() or sign_out() clears it. Registry and spawner hold Refs, and sweep out those that
 * no longer resolve when they remove an NPC.
 */
#include "platform/fps/npc_controller.h"

#include "platform/engine/engine.h"
#include "platform/core/time.h"
#include "platform/core/world.h"
#include "platform/fps/camera.h"
#include "platform/fps/npc_attack.h"
#include "platform/fps/player.h"
#include "platform/fps/weapons.h"
#include "platform/media/animator.h"
#include "platform/media/audio.h"
#include "platform/nav/nav_agent.h"
#include "platform/physics/physics.h"
#include "platform/scene/loader.h"

#include <algorithm>
#include <cmath>

namespace gs {

namespace {
// The destination is sent again once the target has moved this far.
constexpr double kRepathDistance = 0.25;
// Rays that meet the NPC's own body parts go on past them, this many times.
constexpr int kSightPasses = 4;

// Climbs from `e` towards the root. `root` itself counts as inside, and a null `e` gives false.
bool in_tree(const Entity* e, const Entity& root) {
    for (; e; e = e->parent())
        if (e == &root) return true;
    return false;
}

// Null gives false, so callers may use the animator without a null check of their own once this is
// true. The name alone is compared, not the parameter's kind.
bool has_param(const Animator* a, std::string_view name) {
    if (!a) return false;
    for (const auto& p : a->parameters())
        if (p.name == name) return true;
    return false;
}

// Height is left out: a target 3 m straight overhead is at distance 0 and so within any
// attackRange from 0 up.
double flat_distance(const Vec3& a, const Vec3& b) { return glm::length(Vec3(a.x - b.x, 0.0, a.z - b.z)); }
}  // namespace

void NpcController::describe(TypeBuilder<NpcController>& t) {
    t.field("huntPlayer", &NpcController::huntPlayer);
    t.field("ignoreFriendlyFire", &NpcController::ignoreFriendlyFire);
    t.field("factionNum", &NpcController::factionNum);
    t.field("eyeHeight", &NpcController::eyeHeight);
    t.field("sightRange", &NpcController::sightRange);
    t.field("attackRange", &NpcController::attackRange);
    t.field("chaseSpeed", &NpcController::chaseSpeed);
    t.needs(on_entity<NavMeshAgent>, "it cannot walk: it turns and strikes where it stands");
    t.field("backstabRange", &NpcController::backstabRange);
    t.field("vocalSource", &NpcController::vocalSource);
    t.field("animator", &NpcController::animator);
    t.field("damaged", &NpcController::damaged);
    t.field("target", &NpcController::target);
    t.field("targetEyeHeight", &NpcController::targetEyeHeight);
    t.field("attackedByPlayer", &NpcController::attackedByPlayer);
    t.field("targetNpc", &NpcController::targetNpc);
    t.field("playerIsBehind", &NpcController::playerIsBehind);
    t.field("lastAttackedTime", &NpcController::lastAttackedTime);
    t.field("spawned", &NpcController::spawned);
    t.field("spawner", &NpcController::spawner);
    t.field("registry", &NpcController::registry);
    t.field("navAgent", &NpcController::navAgent);
    t.field("attack", &NpcController::attack);
    t.field("hitColliders", &NpcController::hitColliders);
    t.field("playerObj", &NpcController::playerObj);
    t.field("walker", &NpcController::walker);
    t.field("weapons", &NpcController::weapons);
    t.custom({}, [](Component& c, const nlohmann::json& j, LoadContext& ctx) {
        auto& n = static_cast<NpcController&>(c);
        for (const auto& [key, value] : {std::pair{"sightRange", n.sightRange}, std::pair{"attackRange", n.attackRange},
                                         std::pair{"chaseSpeed", n.chaseSpeed}, std::pair{"backstabRange", n.backstabRange}}) {
            // Only keys written in the scene are reported, and 0 is accepted.
            if (!j.contains(key) || value >= 0.f) continue;
            push_path(ctx, key);
            ctx.error(std::string(key) + " must not be negative (found " + j[key].dump() + ")");
            pop_path(ctx);
        }
    }, [](const Component& c, nlohmann::json& out) { out["state"] = static_cast<const NpcController&>(c).mode_name(); });
}

const char* NpcController::mode_name() const noexcept {
    // Before sign-in both flags are false and the mode is reported as it is; dead needs
    // was_listed_ without listed_.
    if (was_listed_ && !listed_) return "dead";
    switch (mode_) {
        case Mode::Idle: return "idle";
        case Mode::Chase: return "chase";
        case Mode::Attack: return "attack";
    }
    return "idle";
}

// Fills the voice and animator only where they are empty, but takes the agent and attack from the
// entity whenever it has them. hitColliders is rebuilt from scratch, so a collider switched on
// later is missed until the next enable.
void NpcController::OnEnable() {
    if (!vocalSource.is_set())
        if (auto* a = get_component<AudioSource>()) vocalSource = Ref<AudioSource>(a, {this, "vocalSource"});
    // The lists of what is found are kept between calls: no hook runs while one is in use.
    if (!animator.is_set()) {
        thread_local std::vector<Animator*> found;
        found.clear();
        entity().get_components_in_children(found);
        if (!found.empty()) animator = Ref<Animator>(found.front(), {this, "animator"});
        // Emptied after use as well, so the kept list holds no pointers to components that may be
        // destroyed; its memory stays for the next NPC.
        found.clear();
    }
    if (auto* a = get_component<NavMeshAgent>()) navAgent = Ref<NavMeshAgent>(a, {this, "navAgent"});
    if (auto* a = get_component<NpcAttack>()) attack = Ref<NpcAttack>(a, {this, "attack"});
    // The body parts: every solid collider of the tree that is switched on.
    hitColliders.clear();
    thread_local std::vector<Collider*> colliders;
    colliders.clear();
    entity().get_components_in_switched_on_children(colliders);
    hitColliders.reserve(colliders.size());
    for (Collider* c : colliders)
        if (!c->isTrigger) hitColliders.emplace_back(c, RefOrigin{this, "hitColliders"});
    colliders.clear();
}

void NpcController::Start() {
    find_player();
    if (!was_listed_) NpcRegistry::of(world()).add(*this);
}

// Sets the flags itself, since an NPC that has not started has no registry to do it. Start() sees
// was_listed_ and does not add it.
void NpcController::sign_out() {
    if (NpcRegistry* r = registry.get()) r->remove(*this);
    listed_ = false;
    was_listed_ = true;
}

// Without this the agent could go on walking to its last destination while the brain is off.
void NpcController::OnDisable() {
    if (auto* a = navAgent.get(); a && a->isOnNavMesh()) a->ResetPath();
}

void NpcController::find_player() {
    if (player_looked_up_) return;
    // Set before the lookup, so a failed one is not repeated.
    player_looked_up_ = true;
    const PlayerLookup p = gs::find_player(world());
    if (!p.player) {
        world().warn_once("NpcController on '" + entity().label() + "': player lookup: " +
                          (p.missing ? p.missing : "no player") + "; it fights NPCs only");
        return;
    }
    playerObj = EntityRef(p.player);
    playerObj.set_origin({this, "playerObj"});
    if (auto* w = p.player->get_component<CharacterController>()) walker = Ref<CharacterController>(w, {this, "walker"});
    if (auto* w = p.player->get_component<PlayerWeapons>()) weapons = Ref<PlayerWeapons>(w, {this, "weapons"});
}

// Looked up on each call; null when the player's entity is gone or carries no controller.
PlayerController* NpcController::player_controller() const {
    Entity* p = playerObj.get();
    return p ? p->get_component<PlayerController>() : nullptr;
}

Vec3 NpcController::eye_position() const { return entity().position() + kUp * static_cast<double>(eyeHeight); }

void NpcController::update_behind(const Entity* player) {
    playerIsBehind = false;
    if (!player || !player->active_in_hierarchy()) return;
    const Vec3 to = player->position() - entity().position();
    const Vec3 flat(to.x, 0.0, to.z);
    if (glm::length(flat) > backstabRange) return;
    // The sign tells the side: facing +z, a player offset by (0.5, 0, -1) gives -1, behind.
    // Exactly beside gives 0, which is not behind.
    playerIsBehind = glm::dot(flat, entity().forward()) < 0.0;
}

// Casts from the eyes to a point on the player. A hit in the player's tree is sight, a hit on the
// NPC itself restarts the ray just beyond it, and any other hit or a miss means unseen.
bool NpcController::sees_player(const Entity& player) {
    const Vec3 eye = eye_position();
    const Vec3 aim = player.position() + kUp * static_cast<double>(targetEyeHeight > 0.f ? targetEyeHeight : 0.5f);
    const double distance = glm::length(aim - eye);
    if (distance > sightRange) return false;
    const Vec3 dir = safe_normalize(aim - eye);
    // The eyes are at the aim point, so there is no direction to cast in; that counts as seen.
    if (dir == Vec3(0.0)) return true;
    Vec3 from = eye;
    // Reaches a little past the aim point, so a collider surface just behind it is still met.
    double left = distance + 0.5;
    for (int pass = 0; pass < kSightPasses; ++pass) {
        const auto hit = engine().physics().raycast(from, dir, left);
        if (!hit) return false;
        if (in_tree(hit->entity, player)) return true;
        if (!in_tree(hit->entity, entity())) return false;  // a wall or someone else
        from = hit->point + dir * 0.01;
        // The far end stays where it was: with 10.5 left and an own part hit at 0.3, the next ray
        // has 10.19.
        left -= hit->distance + 0.01;
    }
    return false;
}

// The player is judged by its controller, and counts as alive without one. For other targets
// targetNpc decides, so whoever writes `target` must keep targetNpc in step with it; if that is
// empty, an active entity is enough.
bool NpcController::target_alive(const Entity& t) const {
    if (!t.active_in_hierarchy() || t.destroy_pending()) return false;
    if (&t == playerObj.get()) {
        const PlayerController* pc = player_controller();
        return !pc || !pc->is_dead();
    }
    if (const NpcController* other = targetNpc.get()) return other->listed_ && other->is_active_and_enabled();
    return true;
}

void NpcController::Update() {
    if (!listed_) return;  // out of the registry: dead, the brain rests
    Entity* player = playerObj.get();
    update_behind(player);
    Entity* t = target.get();
    if (t && !target_alive(*t)) {
        target = EntityRef();
        // Cleared together with the target, or target_alive() would judge a later target by the
        // old NPC.
        targetNpc = Ref<NpcController>();
        damaged = false;
        t = nullptr;
    }
    // Tried only without a target, so the sight of the player does not draw an NPC out of a fight
    // with another. huntPlayer is tested first, which spares the rays.
    if (!t && player && target_alive(*player) && (huntPlayer || sees_player(*player))) {
        target = EntityRef(player);
        target.set_origin({this, "target"});
        // A walker 1.8 high gives 0.45; sees_player() aims at this height from then on.
        if (const auto* w = walker.get()) targetEyeHeight = static_cast<float>(w->height * 0.25);
        t = player;
    }
    NavMeshAgent* agent = navAgent.get();
    Animator* anim = animator.get();
    if (!t) {
        // Only on the change to idle, not in every idle frame.
        if (mode_ != Mode::Idle && agent) agent->ResetPath();
        mode_ = Mode::Idle;
        // Far from any real position, so the next chase sends its destination even if the target
        // has not moved.
        last_destination_ = Vec3(1e30);
        if (has_param(anim, "Walk")) anim->SetBool("Walk", false);
        return;
    }
    const Vec3 here = entity().position();
    const Vec3 there = t->position();
    if (flat_distance(here, there) <= attackRange) {
        mode_ = Mode::Attack;
        // The chase branch undoes this with Resume().
        if (agent) agent->Stop();
        const Vec3 to(there.x - here.x, 0.0, there.z - here.z);
        // Skipped when the target is straight above or below, where there is no heading. The angle
        // runs from +z towards +x: a target due +x gives 90 degrees.
        if (glm::length(to) > 1e-6) entity().set_rotation(glm::angleAxis(std::atan2(to.x, to.z), kUp));
        if (has_param(anim, "Walk")) anim->SetBool("Walk", false);
        // Called every frame, as strike() keeps the interval itself. With the attack disabled the
        // NPC only faces its target.
        if (NpcAttack* a = attack.get(); a && a->enabled()) a->strike(*this, *t);
        return;
    }
    mode_ = Mode::Chase;
    if (has_param(anim, "Walk")) anim->SetBool("Walk", true);
    if (!agent) return;
    agent->Resume();
    agent->speed = chaseSpeed;
    // Measured from the last accepted destination, so slow movement adds up: at 0.1 a frame, the
    // third frame sends again. A refused destination is not stored and is tried again next frame.
    if (glm::length(there - last_destination_) > kRepathDistance && agent->SetDestination(there)) last_destination_ = there;
}

// --- NpcRegistry -----------------------------------------------------------------------------

void NpcRegistry::describe(TypeBuilder<NpcRegistry>&) {}

void NpcRegistry::OnEnable() {
    auto& list = world().live_list("NpcRegistry");
    // The search keeps a registry from being listed twice.
    if (std::find(list.begin(), list.end(), this) == list.end()) list.push_back(this);
}

void NpcRegistry::OnDisable() { std::erase(world().live_list("NpcRegistry"), this); }

// Takes the front of the live list, so with several registries the one enabled first is used. The
// cast relies on NpcRegistry alone joining the list of that name.
NpcRegistry& NpcRegistry::of(World& world) {
    auto& list = world.live_list("NpcRegistry");
    if (!list.empty()) return static_cast<NpcRegistry&>(*list.front());
    Entity& e = world.create_entity("NpcRegistry");
    auto& r = world.add_component<NpcRegistry>(e);
    world.bring_to_life(e);
    return r;
}

// Does nothing for a listed NPC, which prevents duplicates. It does not look at was_listed_;
// keeping the dead out is Start()'s check.
void NpcRegistry::add(NpcController& npc) {
    if (npc.listed_) return;
    npcs_.emplace_back(&npc, RefOrigin{this, "npcs"});
    npc.listed_ = true;
    npc.was_listed_ = true;
    npc.registry = Ref<NpcRegistry>(this, {&npc, "registry"});
}

// was_listed_ stays true, so from here on mode_name() reports the NPC as dead and Start() would
// not add it again.
void NpcRegistry::remove(NpcController& npc) {
    std::erase_if(npcs_, [&](const Ref<NpcController>& r) { return r.get() == &npc || !r.get(); });
    npc.listed_ = false;
}

// --- NpcSpawner ------------------------------------------------------------------------------

void NpcSpawner::describe(TypeBuilder<NpcSpawner>& t) {
    t.field("npcTemplate", &NpcSpawner::npcTemplate);
    t.field("maxNpcs", &NpcSpawner::maxNpcs);
    t.op("Spawn", &NpcSpawner::Spawn);
}

void NpcSpawner::Spawn() {
    // Swept before the cap is tested, so destroyed NPCs take no place: with a cap of 3 and one of
    // three gone, a new one is made.
    std::erase_if(spawned_, [](const Ref<NpcController>& r) { return !r.get(); });
    if (!npcTemplate.is_set() || (maxNpcs > 0 && static_cast<int>(spawned_.size()) >= maxNpcs)) return;
    Entity* e = engine().instantiate(*npcTemplate.def, entity().position(), entity().rotation());
    if (!e) return;
    auto* npc = e->get_component<NpcController>();
    if (!npc) {
        world().warn_once("NpcSpawner on '" + entity().label() + "': template '" + npcTemplate.name +
                          "' has no NpcController on its root");
        return;
    }
    npc->spawned = true;
    npc->spawner = Ref<NpcSpawner>(this, {npc, "spawner"});
    spawned_.emplace_back(npc, RefOrigin{this, "spawned"});
}

// Frees a place under the cap while the NPC's entity still exists; Spawn() on its own frees it
// only once the Ref no longer resolves.
void NpcSpawner::remove(NpcController& npc) {
    std::erase_if(spawned_, [&](const Ref<NpcController>& r) { return r.get() == &npc || !r.get(); });
}

GS_REGISTER_COMPONENT(NpcController)
GS_REGISTER_COMPONENT(NpcRegistry)
GS_REGISTER_COMPONENT(NpcSpawner)

}  // namespace gs
