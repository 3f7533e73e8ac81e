/*
 * Takes an NPC from its first hit to its removal. OnEnable gathers the controller and the rigid
 * bodies; ApplyDamage lowers the hit points and, at zero, picks one of two deaths by the number of
 * bodies. With at most one body, Die swaps the NPC for a replacement within the same call; with
 * more, RagDollDie only requests the limp mode, and ragdoll_switch carries it out from Update.
 * Both deaths read the hit recorded in explosionCheck, attackerPos2 and attackDir2 for their push.
 * Update also drives the dissolve once the hit points are gone.
 */
#include "combat/character_damage.h"

#include "platform/engine/engine.h"
#include "platform/core/time.h"
#include "platform/core/world.h"
#include "platform/fps/body_remover.h"
#include "platform/fps/npc_attack.h"
#include "platform/fps/npc_controller.h"
#include "platform/fps/player.h"
#include "platform/fps/pool.h"
#include "platform/fps/sound.h"
#include "platform/fps/weapon_pickup.h"
#include "platform/fps/weapons.h"
#include "platform/media/animator.h"
#include "platform/media/audio.h"
#include "platform/nav/nav_agent.h"
#include "platform/physics/physics.h"
#include "platform/scene/loader.h"

namespace gs {

namespace {

// The death impulses.
constexpr double kCastRadius = 0.2;
constexpr double kCastLength = 750.0;
constexpr double kReplacementHitFactor = 10.0;
constexpr double kChestFactor = 10.0;
// Subtracted from the height of the blast point, so the push also points upward. With the attacker
// 3 units away at the same height, the direction is (3, 2.5), or about (0.77, 0.64) once
// normalized.
constexpr double kExplosionLift = 2.5;
constexpr float kReplacementExplosionMin = 4.5f, kReplacementExplosionMax = 7.5f;
constexpr float kRagdollExplosionMin = 2.5f, kRagdollExplosionMax = 4.5f;
constexpr double kRagdollImpulseDelay = 0.02;
// Multiplies a melee hit from behind: 10 damage takes 320 hit points.
constexpr double kBackstabFactor = 32.0;
// Compared with hitPoints / initialHitPoints as it was before the hit. With 100 hit points and
// hits of 20, the first two see 1.0 and 0.8 and the third sees 0.6, so the third one provokes the
// NPC.
constexpr double kRetaliationRatio = 0.65;
// The dissolve.
constexpr double kDissolveSeconds = 5.0;
constexpr double kDissolveWidth = 0.03;
// The dropped weapon goes this far along the NPC's facing.
constexpr double kGunForwardOffset = 0.45;

// Walks up the parents from e. The root itself counts as inside its tree, and a null e gives
// false.
bool in_tree(const Entity* e, const Entity& root) {
    for (; e; e = e->parent())
        if (e == &root) return true;
    return false;
}

}  // namespace

void CharacterDamage::describe(TypeBuilder<CharacterDamage>& t) {
    t.field("onDie", &CharacterDamage::onDie);
    t.field("onKilledByPlayer", &CharacterDamage::onKilledByPlayer);
    t.field("AIComponent", &CharacterDamage::AIComponent);
    t.field("RemoveBodyComponent", &CharacterDamage::RemoveBodyComponent);
    t.field("hitPoints", &CharacterDamage::hitPoints);
    t.field("initialHitPoints", &CharacterDamage::initialHitPoints);
    t.field("attackForce", &CharacterDamage::attackForce);
    t.field("gunItem", &CharacterDamage::gunItem);
    t.field("gunObj", &CharacterDamage::gunObj);
    t.field("gunInst", &CharacterDamage::gunInst);
    t.field("gunItemRotation", &CharacterDamage::gunItemRotation);
    t.field("bodies", &CharacterDamage::bodies);
    t.field("ragdollActive", &CharacterDamage::ragdollActive);
    t.field("ragdollState", &CharacterDamage::ragdollState);
    t.field("deadReplacement", &CharacterDamage::deadReplacement);
    t.field("dead", &CharacterDamage::dead);
    t.field("dieSound", &CharacterDamage::dieSound);
    t.field("notParent", &CharacterDamage::notParent);
    t.field("removeBody", &CharacterDamage::removeBody);
    t.field("bodyStayTime", &CharacterDamage::bodyStayTime);
    t.field("gunStayTime", &CharacterDamage::gunStayTime);
    t.field("sloMoDeathChance", &CharacterDamage::sloMoDeathChance);
    t.field("sloMoBackstab", &CharacterDamage::sloMoBackstab);
    t.field("sloMoDeathTime", &CharacterDamage::sloMoDeathTime);
    t.field("sloMoBackstabTime", &CharacterDamage::sloMoBackstabTime);
    t.field("attackerPos2", &CharacterDamage::attackerPos2);
    t.field("attackDir2", &CharacterDamage::attackDir2);
    t.field("myTransform", &CharacterDamage::myTransform);
    t.field("explosionCheck", &CharacterDamage::explosionCheck);
    t.field("raymask", &CharacterDamage::raymask);
    t.field("meshes", &CharacterDamage::meshes);
    t.field("dissolveMaterial", &CharacterDamage::dissolveMaterial);
    t.field("dissolveShader", &CharacterDamage::dissolveShader);
    t.field("normalMap", &CharacterDamage::normalMap);
    t.field("dissolveMap", &CharacterDamage::dissolveMap);
    t.field("dissolveColor", &CharacterDamage::dissolveColor);
    t.field("dissolveDelay", &CharacterDamage::dissolveDelay);
    t.call("ApplyDamage", &CharacterDamage::ApplyDamage);
    t.op("resetDissolveMaterial", &CharacterDamage::resetDissolveMaterial);
    t.custom({}, [](Component& c, const nlohmann::json& j, LoadContext& ctx) {
        auto& d = static_cast<CharacterDamage&>(c);
        // Zero passes this check, but ApplyDamage then treats the NPC as already dead and ignores
        // its hits.
        if (j.contains("hitPoints") && d.hitPoints < 0.f) {
            push_path(ctx, "hitPoints");
            ctx.error("hitPoints must not be negative (found " + j["hitPoints"].dump() + ")");
            pop_path(ctx);
        }
        // These are the two places where OnEnable looks for the controller, so the rule here and
        // the search there must change together. Scene data that names AIComponent itself is
        // exempt.
        const Entity& e = c.entity();
        const bool beside = e.get_component<NpcController>() != nullptr;
        const bool above = d.notParent && e.parent() && e.parent()->get_component<NpcController>();
        if (!beside && !above && !j.contains("AIComponent"))
            ctx.error("CharacterDamage needs an NpcController on the same entity (or, with notParent, on its parent)");
    });
}

// --- Set-up ------------------------------------------------------------------------------------

void CharacterDamage::OnEnable() {
    // 1. The own transform and body remover.
    myTransform = EntityRef(&entity());
    myTransform.set_origin({this, "myTransform"});
    RemoveBodyComponent = Ref<BodyRemover>(get_component<BodyRemover>(), {this, "RemoveBodyComponent"});
    // 2. The remover waits for the death.
    if (removeBody)
        if (BodyRemover* r = RemoveBodyComponent.get()) r->set_enabled(false);
    // 3. The NPC controller.
    if (!AIComponent.get()) {
        // A controller that is already linked is kept; the search runs only without one. It may
        // still find nothing, which is why the other methods test the controller for null before
        // using it.
        NpcController* npc = get_component<NpcController>();
        if (!npc && notParent && entity().parent()) npc = entity().parent()->get_component<NpcController>();
        AIComponent = Ref<NpcController>(npc, {this, "AIComponent"});
    }
    // 4. The hit points to compare with.
    initialHitPoints = hitPoints;
    // 5. The rigid bodies of the tree.
    // (Gathered into a list kept between calls: no hook runs while it is in use.)
    thread_local std::vector<Rigidbody*> found;
    found.clear();
    // Bodies on switched-off children are left out, so they count neither for the choice of death
    // in ApplyDamage nor for the explosion push in ApplyForce.
    entity().get_components_in_switched_on_children(found);
    bodies.clear();
    bodies.reserve(found.size());
    for (Rigidbody* rb : found) bodies.emplace_back(rb, RefOrigin{this, "bodies"});
    // Emptied again so that no raw body pointers outlive this call in the thread's list; the
    // capacity stays for the next NPC.
    found.clear();
    // 6. The animated mode now rather than at the first frame: parts left
    // dynamic until then fall, or are pushed aside where the NPC appears among
    // others, for a physics step and keep that offset for good; and an NPC
    // killed before its first frame then still goes limp at the next switch.
    ragdoll_switch();
}

// --- Helpers of the framework's state ------------------------------------------------------------

Entity* CharacterDamage::walker_entity() const {
    // Any missing link in the chain gives null, which ragdoll_switch takes as no capsule to
    // ignore.
    const NpcController* npc = AIComponent.get();
    const CharacterController* w = npc ? npc->walker.get() : nullptr;
    return w ? &w->entity() : nullptr;
}

// True while the swing delay is above 0 or the melee flag is set. Without a controller, weapons or
// a current weapon the answer is false, so the hit counts as an ordinary one.
bool CharacterDamage::player_swinging_melee() const {
    const NpcController* npc = AIComponent.get();
    const PlayerWeapons* weapons = npc ? npc->weapons.get() : nullptr;
    const Weapon* w = weapons ? weapons->currentWeapon.get() : nullptr;
    return w && (w->meleeSwingDelay > 0.f || w->meleeActive);
}

void CharacterDamage::start_slow_motion(float seconds) {
    NpcController* npc = AIComponent.get();
    if (PlayerController* pc = npc ? npc->player_controller() : nullptr) pc->StartSlowMotion(seconds);
}

void CharacterDamage::play_die_sound() {
    if (!dieSound.is_set()) return;
    SoundSpread s;
    s.volume = 1.0;
    s.spatialBlend = 1.0;
    s.pitch = 1.0;
    s.minDistance = 1.0;
    s.maxDistance = 500.0;
    play_sound_at(engine(), dieSound, entity().position(), s);
}

// Both deaths call this before they stop the controller's routines. The spawner is told only about
// an NPC marked as spawned; one placed in the scene just signs out.
void CharacterDamage::unregister() {
    NpcController* npc = AIComponent.get();
    if (!npc) return;
    npc->sign_out();
    if (npc->spawned)
        if (NpcSpawner* s = npc->spawner.get()) s->remove(*npc);
}

// --- ApplyDamage ---------------------------------------------------------------------------------

void CharacterDamage::ApplyDamage(float damage, Vec3 attackDir, Vec3 attackerPos, Entity* attacker, bool isPlayer,
                                  bool isExplosion, Rigidbody* hitBody, float bodyForce) {
    // 1. The dead take no hits.
    if (hitPoints <= 0.f) return;
    NpcController* npc = AIComponent.get();
    // 2. Retaliation, judged by the hit points from before this hit.
    if (npc && !npc->damaged && !npc->huntPlayer && initialHitPoints > 0.f &&
        hitPoints / initialHitPoints < kRetaliationRatio && attacker && !isExplosion) {
        // Once damaged is set, later hits skip this block for as long as it stays set, so a second
        // attacker does not take over the target. If neither branch below applies, damaged stays
        // false and a later hit can still provoke the NPC.
        if (isPlayer) {
            if (!npc->ignoreFriendlyFire) {
                npc->target = npc->playerObj;
                npc->target.set_origin({npc, "target"});
                // A quarter of the capsule height, so a capsule 2 units high gives 0.5. Without a
                // walker the previous eye height stays.
                if (const CharacterController* w = npc->walker.get()) npc->targetEyeHeight = static_cast<float>(w->height * 0.25);
                npc->attackedByPlayer = true;
                // Cleared so that an NPC targeted earlier does not remain linked beside the new
                // target, the player.
                npc->targetNpc = Ref<NpcController>();
                npc->damaged = true;
            }
        } else if (NpcController* other = attacker->get_component<NpcController>();
                   other && other->factionNum != npc->factionNum) {
            // Reached only for an attacker with an NpcController of another faction; hits from the
            // same faction do not change the target.
            npc->target = EntityRef(attacker);
            npc->target.set_origin({npc, "target"});
            npc->targetNpc = Ref<NpcController>(other, {npc, "targetNpc"});
            npc->targetEyeHeight = other->eyeHeight;
            npc->damaged = true;
        }
    }
    // 3. The new hit points.
    if (hitPoints - damage > 0.f) {
        // The factor is applied only when the plain damage would leave the NPC alive. With 100 hit
        // points and 10 damage, a backstab leaves -220, and the test in step 5 then treats the NPC
        // as dead. The result is not raised to 0, so code that asks whether the NPC is dead must
        // test for 0 or below.
        if (npc && npc->playerIsBehind && player_swinging_melee()) {
            hitPoints -= static_cast<float>(kBackstabFactor) * damage;
            if (sloMoBackstab) start_slow_motion(sloMoBackstabTime);
        } else {
            hitPoints -= damage;
        }
    } else {
        hitPoints = 0.f;
    }
    // 4. The hit is recorded.
    explosionCheck = isExplosion;
    // Kept in members because the pushes come later: replacement_impulse reads them further down
    // this call, ApplyForce after a wait. Step 1 turns away hits on the dead, so a further hit in
    // between does not overwrite those of the killing one.
    attackerPos2 = attackerPos;
    attackDir2 = attackDir;
    if (npc) npc->lastAttackedTime = time().time;
    // 5. Still alive.
    if (hitPoints > 0.f) return;
    // 6. Death.
    onDie.fire();
    // Fires after onDie, so a kill by the player raises both events, in this order.
    if (isPlayer) onKilledByPlayer.fire();
    if (npc)
        if (AudioSource* voice = npc->vocalSource.get()) voice->Stop();
    // Drawn on each death, whoever caused it; the result matters only for a kill by the player. A
    // chance of 0.25 starts slow motion for draws up to 0.25.
    const double r = engine().random().value();
    if (static_cast<double>(sloMoDeathChance) >= r && isPlayer) start_slow_motion(sloMoDeathTime);
    // The size of the list from OnEnable decides, and ragdoll_switch uses the same boundary: it
    // ignores fewer than two bodies. The two tests must agree, or a dying NPC could request a limp
    // mode that is not carried out.
    if (bodies.size() <= 1) Die();
    else if (!ragdollActive) RagDollDie(hitBody, bodyForce);
}

// --- The ragdoll death -------------------------------------------------------------------------

void CharacterDamage::RagDollDie(Rigidbody* hitBody, float bodyForce) {
    play_die_sound();
    unregister();
    NpcController* npc = AIComponent.get();
    if (npc)
        if (Animator* a = npc->animator.get()) a->set_enabled(false);
    // Only a request: ragdollState is still true from the animated mode, and that pair of values
    // makes the next ragdoll_switch let the bodies go limp. This component therefore has to stay
    // enabled after the death, while the controller is switched off below.
    ragdollActive = true;
    if (npc)
        if (NpcAttack* attack = npc->attack.get()) {
            // Hidden separately, because switching off the attack component is a different step
            // from switching off the flash's renderer.
            if (Renderer* flash = attack->muzzleFlash.get()) flash->set_enabled(false);
            attack->set_enabled(false);
        }
    if (npc) {
        npc->stop_all_routines();
        if (NavMeshAgent* agent = npc->navAgent.get()) agent->set_enabled(false);
        npc->set_enabled(false);
    }
    // Started on this component, not on the controller, whose routines have just been stopped.
    start_routine(ApplyForce(hitBody, bodyForce), "ApplyForce");
    // OnEnable switched the remover off if removeBody is set; here it is released and given its
    // time. Without removeBody it is switched off, and the body stays.
    if (BodyRemover* remover = RemoveBodyComponent.get()) {
        if (removeBody) {
            remover->set_enabled(true);
            remover->bodyStayTime = bodyStayTime;
        } else {
            remover->set_enabled(false);
        }
    }
}

// --- The replacement death ---------------------------------------------------------------------

void CharacterDamage::Die() {
    // 1. Sound and registry.
    play_die_sound();
    unregister();
    // 2. The NPC stops where it stands.
    NpcController* npc = AIComponent.get();
    if (npc) {
        if (NavMeshAgent* agent = npc->navAgent.get()) agent->Stop();
        npc->stop_all_routines();
    }
    // 3. Without a replacement the NPC stays, frozen.
    if (!deadReplacement.is_set()) return;
    // 4. The arrows stuck in it drop.
    std::vector<Arrow*> arrows;
    // The arrows hang below this entity and would be destroyed with it in step 10.
    entity().get_components_in_children(arrows);
    for (Arrow* a : arrows) a->release();
    // 5. The replacement in the NPC's place.
    Entity* replacement = engine().instantiate(*deadReplacement.def, entity().position(), entity().rotation());
    // Also read by dissolve, which leaves out its warning when a replacement exists. If nothing
    // was instantiated, the method ends below and the NPC is not destroyed.
    dead = EntityRef(replacement);
    dead.set_origin({this, "dead"});
    if (!replacement) return;
    // From here on the link names the replacement's remover instead of the NPC's own, so step 9
    // sets the stay time on the body that remains. It is null if the replacement has none.
    RemoveBodyComponent = Ref<BodyRemover>(replacement->get_component<BodyRemover>(), {this, "RemoveBodyComponent"});
    // 6. The pose.
    CopyTransformsRecurse(entity(), *replacement);
    // 7. The player walks through the body.
    if (npc)
        if (CharacterController* w = npc->walker.get()) {
            // Collisions are switched off pair by pair against this one capsule, so the body still
            // collides with the ground and other objects.
            std::vector<Collider*> colliders;
            replacement->get_components_in_children(colliders);
            for (Collider* c : colliders)
                if (c != w) engine().physics().ignore_collision(*c, *w);
        }
    // 8. The push.
    replacement_impulse();
    // 9. Its body remover.
    if (BodyRemover* remover = RemoveBodyComponent.get()) {
        if (removeBody) {
            remover->set_enabled(true);
            remover->bodyStayTime = bodyStayTime;
        } else {
            remover->set_enabled(false);
        }
    }
    // 10. The NPC leaves at the end of the frame.
    if (notParent && entity().parent()) entity().parent()->destroy();
    else entity().destroy();
}

// Sets the parent before its children, because moving a parent carries the children along and
// would spoil poses already copied. The recursion follows the replacement's tree: a child without
// a namesake in the source keeps its place relative to its parent, and nothing below it is
// visited.
void CharacterDamage::CopyTransformsRecurse(Entity& src, Entity& dst) {
    dst.set_position(src.position());
    dst.set_rotation(src.rotation());
    for (Entity* child : dst.children())
        if (Entity* namesake = src.find_child(child->name())) CopyTransformsRecurse(*namesake, *child);
}

// Has to run after the pose is copied, so that the cast meets the bones where the NPC stood, and
// before the NPC is destroyed, since it still reads this entity's position.
void CharacterDamage::replacement_impulse() {
    Entity* replacement = dead.get();
    if (!replacement) return;
    PhysicsWorld& physics = engine().physics();
    // The dying NPC's colliders stand exactly where the replacement's bones
    // are and leave with it at the end of the frame: they are switched off now,
    // so that the cast finds the replacement.
    Entity& leaving = notParent && entity().parent() ? *entity().parent() : entity();
    // The list covers the parent's whole tree when notParent is set, because that is what Die
    // destroys. The in_tree test spares the replacement's colliders in case it hangs below the
    // same tree.
    std::vector<Collider*> own;
    leaving.get_components_in_children(own);
    for (Collider* c : own)
        if (!in_tree(&c->entity(), *replacement)) c->set_enabled(false);
    // The replacement's bodies take part in the cast.
    physics.sync_transforms();
    // 1-2. A hit body on the cast's layers takes the push, unless the hit
    // comes straight along z or from above (the x test).
    const auto hit = physics.sphere_cast(attackerPos2, kCastRadius, attackDir2, kCastLength, static_cast<std::uint32_t>(raymask));
    // The cast comes before the explosion test: when it finds a body and the x test passes, that
    // body alone is pushed, and the loop below is skipped even for an explosion.
    if (hit && hit->rigidbody && attackDir2.x != 0.0) {
        hit->rigidbody->AddForce(attackDir2 * kReplacementHitFactor, ForceMode::Impulse);
        return;
    }
    // 3. Every body of the replacement: an explosion throws them all, else the
    // chest is pushed away from the attacker.
    std::vector<Rigidbody*> parts;
    replacement->get_components_in_switched_on_children(parts);
    const Vec3 here = entity().position();
    for (Rigidbody* rb : parts) {
        if (!rb->entity().active_in_hierarchy()) continue;
        if (explosionCheck) {
            // The direction is the same for all bodies, as it starts from the entity's position
            // and not from theirs. Only the strength, drawn anew for each body, makes the parts
            // fly apart.
            const Vec3 p = here - (attackerPos2 - kUp * kExplosionLift);
            const float m = engine().random().range(kReplacementExplosionMin, kReplacementExplosionMax);
            rb->AddForce(safe_normalize(p) * static_cast<double>(m), ForceMode::Impulse);
        } else if (rb->entity().name() == "Chest") {
            // The strength does not depend on distance: an attacker 4 or 40 units away gives an
            // impulse of 10. A replacement without an active body of exactly this name gets no
            // push here.
            rb->AddForce(safe_normalize(here - attackerPos2) * kChestFactor, ForceMode::Impulse);
        }
    }
}

Routine CharacterDamage::ApplyForce(Rigidbody* body, float force) {
    (void)force;  // the push uses attackForce
    // Holds the body as a Ref across the wait and looks it up again afterwards, instead of using
    // the raw pointer from before.
    const Ref<Rigidbody> hit(body, {this, "ApplyForce"});
    // At the moment of death the bodies are still in the animated mode. The short wait leaves room
    // for an Update to run ragdoll_switch, so that the push meets limp bodies.
    co_await seconds(kRagdollImpulseDelay);
    if (explosionCheck) {
        const Vec3 here = entity().position();
        for (const Ref<Rigidbody>& ref : bodies) {
            Rigidbody* rb = ref.get();
            if (!rb) continue;
            const Vec3 p = here - (attackerPos2 - kUp * kExplosionLift);
            const float m = engine().random().range(kRagdollExplosionMin, kRagdollExplosionMax);
            rb->AddForce(safe_normalize(p) * static_cast<double>(m), ForceMode::Impulse);
        }
    } else if (Rigidbody* rb = hit.get()) {
        // The direction is used at the length it was passed with, so (0, 0, 1) and an attackForce
        // of 8 give (0, 0, 8). Without a hit body there is no push, and the NPC simply collapses.
        rb->AddForce(attackDir2 * static_cast<double>(attackForce), ForceMode::Impulse);
    }
}

// --- Every frame: the dissolve ramp, then the ragdoll switch -------------------------------------

void CharacterDamage::Update() {
    dissolve_ramp();
    ragdoll_switch();
}

void CharacterDamage::dissolve_ramp() {
    if (hitPoints > 0.f) return;
    // A material assigned beforehand is only ramped: the method returns before it can start
    // dissolve, so the textures, the colour and the meshes are left as they are.
    if (dissolveMaterial) {
        const double amount = dissolveMaterial->GetFloat("_DissolveAmount");
        // Adds a fifth per second of game time: a frame of 0.02 s adds 0.004, and the amount goes
        // from 0 to 1 in 5 s. It is not capped and goes on rising while the NPC exists.
        dissolveMaterial->SetFloat("_DissolveAmount", amount + time().delta_time / kDissolveSeconds);
        return;
    }
    if (dissolve_launched_) return;  // no shader: nothing to make, launched once
    // Set before the start, because Update comes back here each frame for as long as there is no
    // material.
    dissolve_launched_ = true;
    start_routine(dissolve(), "dissolve");
}

Routine CharacterDamage::dissolve() {
    if (!dissolveShader.is_set()) {
        // A replaced NPC leaves at the end of its frame of death: its dissolve
        // would never show, so there is nothing to warn about.
        if (!dead.is_set())
            log_warning("CharacterDamage on '" + entity().label() + "': no dissolveShader; the body does not dissolve");
        co_return;
    }
    // Made before the wait, so dissolve_ramp already raises its amount during dissolveDelay. The
    // meshes do not show it yet, and the amount is put back to 0 after the wait.
    dissolveMaterial = std::make_shared<Material>(dissolveShader, entity().label() + " dissolve");
    co_await seconds(dissolveDelay);
    // No mesh to show it: the material keeps its shader's defaults (the ramp
    // still raises its amount).
    if (meshes.empty()) co_return;
    Material& m = *dissolveMaterial;
    const SkinnedMeshRenderer* first = meshes.empty() ? nullptr : meshes.front().get();
    const Material* own = first ? first->shared_material() : nullptr;
    // Read before the loop below replaces the meshes' materials. All meshes share the new
    // material, so they all show the first mesh's texture; a first mesh that is gone or has no
    // material gives an empty one.
    m.set_main_texture(own ? own->mainTexture() : Texture{});
    m.SetTexture("_NormalMap", normalMap);
    m.SetTexture("_DissolveMap", dissolveMap);
    m.SetColor("_DissolveColor", dissolveColor);
    // Discards what the ramp added during the wait, so the visible dissolve starts from an intact
    // body.
    m.SetFloat("_DissolveAmount", 0.0);
    m.SetFloat("_DissolveWidth", kDissolveWidth);
    m.set_color(Color{1.f, 1.f, 1.f, 1.f});
    for (const Ref<SkinnedMeshRenderer>& ref : meshes)
        if (SkinnedMeshRenderer* r = ref.get()) r->set_material(dissolveMaterial);
}

// While the hit points are at 0 or below, the ramp starts again from 0 on the next Update; to keep
// the body whole, they must be raised as well.
void CharacterDamage::resetDissolveMaterial() {
    if (dissolveMaterial) dissolveMaterial->SetFloat("_DissolveAmount", 0.0);
}

// ragdollActive is the mode asked for, and ragdollState is true once the animated mode has been
// applied. Both false applies the animated mode, both true the limp one, and each branch then
// flips ragdollState so that it runs once per change. The remaining two pairs mean nothing is due.
// Clearing ragdollActive after a limp phase brings the animated mode back.
void CharacterDamage::ragdoll_switch() {
    if (bodies.size() < 2) return;
    NpcController* npc = AIComponent.get();
    Animator* anim = npc ? npc->animator.get() : nullptr;
    if (!ragdollActive && !ragdollState) {
        // The animated mode.
        ragdoll_animate(bodies);
        if (anim) anim->set_enabled(true);
        if (Entity* gun = gunObj.get()) {
            // Coming back from the limp mode, the held gun reappears and the copy dropped at the
            // last death is removed, so the two are not there together.
            gun->set_active(true);
            if (Entity* inst = gunInst.get()) inst->destroy();
        }
        ragdollState = true;
    } else if (ragdollActive && ragdollState) {
        // The ragdoll mode.
        if (anim) anim->set_enabled(false);
        // Collisions are ignored only against a capsule whose entity is active. The player can
        // then walk through the limp parts.
        Entity* walker = walker_entity();
        CharacterController* capsule = npc ? npc->walker.get() : nullptr;
        if (walker && walker->active_in_hierarchy() && capsule)
            for (const Ref<Collider>& c : npc->hitColliders)
                if (Collider* hc = c.get()) engine().physics().ignore_collision(*hc, *capsule);
        // Comes after the animator is switched off, so that the animation no longer sets the pose
        // of bodies that physics now moves.
        ragdoll_go_limp(bodies);
        if (Entity* gun = gunObj.get()) {
            gun->set_active(false);
            // The dropped gun starts at the place of the held one, which is hidden but still
            // supplies position and rotation. Without a gunItem the held gun just disappears.
            Entity* inst = gunItem.is_set() ? engine().instantiate(*gunItem.def, gun->position(), gun->rotation()) : nullptr;
            gunInst = EntityRef(inst);
            gunInst.set_origin({this, "gunInst"});
            if (inst) {
                // The new gun appears right among the body parts; without this their colliders
                // could push each other apart.
                if (Collider* gc = inst->get_component<Collider>(); gc && npc)
                    for (const Ref<Collider>& c : npc->hitColliders)
                        if (Collider* hc = c.get()) engine().physics().ignore_collision(*hc, *gc);
                // Multiplied on the right, so the correction turns the gun about its own axes, not
                // the world's.
                inst->set_rotation(inst->rotation() * euler_to_quat(gunItemRotation));
                // Uses this entity's facing, not the gun's: facing +z, a gun at (1, 1, 2) moves to
                // (1, 1, 2.45).
                inst->set_position(inst->position() + entity().forward() * kGunForwardOffset);
                // A gunStayTime of 0 or less sets no removal time for the pickup.
                if (gunStayTime > 0.f)
                    if (WeaponPickup* pickup = inst->get_component<WeaponPickup>()) pickup->RemoveAfter(gunStayTime);
            }
        }
        ragdollState = false;
    }
}

GS_REGISTER_COMPONENT(CharacterDamage)

}  // namespace gs
