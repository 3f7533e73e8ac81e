/*
 * Moves the player and handles its use action, health, keys, slow motion and screen fades.
 * Update() reads the buttons each frame, while FixedUpdate() moves the walker in fixed steps;
 * requests pass through flags that the reader clears. Once Die() sets dead_, walking, use and
 * damage stop, and nothing here clears it. Death and restart both end in a fade out, sent by call
 * name to whichever overlay component answers FadeAndLoadLevel, so its class need not be known
 * here.
 */
#include "platform/fps/player.h"

#include "platform/engine/engine.h"
#include "platform/core/world.h"
#include "platform/fps/camera.h"
#include "platform/fps/input.h"
#include "platform/media/ui.h"
#include "platform/physics/physics.h"
#include "platform/scene/loader.h"

#include <algorithm>

namespace gs {

GS_REGISTER_COMPONENT(PlayerController)

namespace {

constexpr Color kOpaqueBlack{0.f, 0.f, 0.f, 1.f};
constexpr float kFadeInLength = 1.5f;
constexpr float kFadeOutLength = 1.2f;
// A grounded walker is pressed down a little so that it keeps touching the ground.
constexpr double kGroundStick = 1.0;

// The push and pop must stay paired, or later errors would be reported under this field.
void error_at(LoadContext& ctx, const char* field, const std::string& message) {
    ctx.path.push_back(field);
    ctx.error(message);
    ctx.path.pop_back();
}

}  // namespace

void PlayerController::describe(TypeBuilder<PlayerController>& t) {
    t.field("walkSpeed", &PlayerController::walkSpeed);
    t.field("gravity", &PlayerController::gravity);
    t.field("hitPoints", &PlayerController::hitPoints);
    t.field("useReach", &PlayerController::useReach);
    t.field("slowMotionScale", &PlayerController::slowMotionScale);
    t.field("fallLimit", &PlayerController::fallLimit);
    t.field("jumpSpeed", &PlayerController::jumpSpeed);
    t.field("view", &PlayerController::view);
    t.field("fadeOverlay", &PlayerController::fadeOverlay);
    t.field("hasHammer", &PlayerController::hasHammer);
    t.field("hasBattery", &PlayerController::hasBattery);
    t.field("hasKey", &PlayerController::hasKey);
    t.field("keys", &PlayerController::keys);
    t.op("ApplyDamage", &PlayerController::ApplyDamage);
    t.op("Die", &PlayerController::Die);
    t.op("RestartMap", &PlayerController::RestartMap);
    t.op("Jump", &PlayerController::Jump);
    t.op("StartSlowMotion", &PlayerController::StartSlowMotion);
    t.op("AddKey", &PlayerController::AddKey);
    t.custom(
        {},
        [](Component& c, const nlohmann::json&, LoadContext& ctx) {
            const auto& p = static_cast<PlayerController&>(c);
            if (p.walkSpeed < 0.f) error_at(ctx, "walkSpeed", "walkSpeed must be 0 or more");
            if (p.jumpSpeed < 0.f) error_at(ctx, "jumpSpeed", "jumpSpeed must be 0 or more");
            if (p.gravity < 0.f) error_at(ctx, "gravity", "gravity must be 0 or more (it pulls down)");
            if (p.useReach <= 0.f) error_at(ctx, "useReach", "useReach must be above 0");
            // Zero is refused because it means paused: SlowMotion() does not count down at scale 0
            // and would hold the game there.
            if (!(p.slowMotionScale > 0.f && p.slowMotionScale <= 1.f))
                error_at(ctx, "slowMotionScale", "slowMotionScale must be above 0 and at most 1");
            if (!c.entity().get_component<CharacterController>())
                ctx.error("PlayerController needs a CharacterController (the walker) on its entity");
            if (!c.entity().compare_tag("Player"))
                ctx.error("PlayerController's entity must be tagged \"Player\" (it is \"" + c.entity().tag() + "\")");
        },
        [](const Component& c, nlohmann::json& out) {
            const auto& p = static_cast<const PlayerController&>(c);
            out["dead"] = p.dead_;
            out["slowMotion"] = p.slow_motion_running();
            const CharacterController* w = p.walker();
            out["grounded"] = w ? w->isGrounded() : false;
        });
}

CharacterController* PlayerController::walker() const { return walker_.get(); }

// Falls back to the body, so callers have a position and a facing even without a camera.
Entity& PlayerController::view_entity() const {
    if (Entity* v = view.get()) return *v;
    return entity();
}

void PlayerController::Start() {
    walker_ = Ref<CharacterController>(get_component<CharacterController>(), RefOrigin{this, "walker"});
    if (!view.get()) {
        // A view set in the scene is kept; the main camera only fills an empty one.
        if (Camera* cam = main_camera(world())) view = EntityRef(&cam->entity());
        view.set_origin(RefOrigin{this, "view"});
    }
    // Before the first frame: the overlay's references, then the fade in.
    if (Component* f = fade_behaviour(false)) {
        // Safe to dereference: fade_behaviour() returns a component only when the overlay
        // resolves.
        Entity& overlay = *fadeOverlay.get();
        set_reference_field(*f, "LevelLoadFadeobj", &overlay);
        set_reference_field(*f, "fadeImage", overlay.get_component<Image>());
    }
    fade(kFadeInLength, true);
}

// --- Walking -------------------------------------------------------------------------

void PlayerController::FixedUpdate() {
    CharacterController* w = walker_.get();
    // Gravity is applied below as well, so a dead player or one with its walker switched off does
    // not fall either.
    if (dead_ || !w || !w->is_active_and_enabled()) return;
    const double dt = time().fixed_delta_time;
    const Input& in = input();
    const double mx = std::clamp(in.axis(PlayerInput::kMoveX), -1.0, 1.0);
    const double my = std::clamp(in.axis(PlayerInput::kMoveY), -1.0, 1.0);
    // Walk where the view looks, flattened: a look control that turns only the view
    // (the eased one) steers the walk as well as one that turns the whole player.
    Vec3 forward = view_entity().forward();
    forward.y = 0.0;
    forward = safe_normalize(forward);
    if (forward == Vec3(0.0)) {
        forward = entity().forward();  // looking straight up or down: the body's facing
        forward.y = 0.0;
        forward = safe_normalize(forward);
    }
    // A quarter turn on the ground plane: forward (0, 0, 1) gives right (1, 0, 0).
    const Vec3 right{forward.z, 0.0, -forward.x};
    Vec3 dir = right * mx + forward * my;
    // Both axes at full give a length of 1.41, cut to 1 so diagonals are no faster. Shorter input
    // is left alone and walks slower.
    if (glm::length(dir) > 1.0) dir = glm::normalize(dir);
    // The speed test prevents a second jump while the walker is already rising but still counts as
    // grounded.
    const bool jump = jump_requested_ && w->isGrounded() && vertical_speed_ <= 0.0;
    // Cleared whether or not it led to a jump, so a request made in the air is not kept for the
    // landing.
    jump_requested_ = false;
    // On the ground the speed is held at -1, so it does not build up while standing. In the air
    // each step takes off gravity times dt: 0.4 for a gravity of 20 and a step of 0.02 s.
    if (jump) vertical_speed_ = static_cast<double>(jumpSpeed);
    else if (w->isGrounded() && vertical_speed_ <= 0.0) vertical_speed_ = -kGroundStick;
    else vertical_speed_ -= static_cast<double>(gravity) * dt;
    w->Move((dir * static_cast<double>(walkSpeed) + kUp * vertical_speed_) * dt);
    // Tested after the move, so the step that crosses the limit is the one that kills.
    if (entity().position().y < static_cast<double>(fallLimit)) Die();
}

// --- Health --------------------------------------------------------------------------

void PlayerController::ApplyDamage(float damage) {
    if (dead_) return;
    hitPoints -= damage;
    Trace& tr = engine().trace();
    if (tr.enabled()) tr.emit("player_damage", {{"damage", damage}, {"hitPoints", hitPoints}});
    // Exactly 0 is death: 10 points less 10 damage ends here.
    if (hitPoints <= 0.f) Die();
}

void PlayerController::Die() {
    if (dead_) return;
    dead_ = true;
    // Brings the points down for deaths that are not from damage: a fall with 60 left gives 0,
    // while a hit that left -5 keeps it.
    hitPoints = std::min(hitPoints, 0.f);
    Trace& tr = engine().trace();
    if (tr.enabled()) tr.emit("player_death", {{"entity", entity().label()}});
    // Called for its effect alone: it stops the overlay's routines, so a fade in still running
    // does not work against the fade out.
    fade_behaviour(true);
    fade(kFadeOutLength, false);
}

void PlayerController::RestartMap() {
    // Ends a pause or slow motion. With a slowMotionScale below 1, a SlowMotion() still running
    // then finds a scale that is not its own and leaves it.
    engine().set_time_scale(1.0);
    fade_behaviour(true);
    fade(kFadeOutLength, false);
}

// --- The fade ------------------------------------------------------------------------

Component* PlayerController::fade_behaviour(bool stop_routines) {
    Entity* overlay = fadeOverlay.get();
    if (!overlay) {
        world().warn_once("PlayerController on '" + entity().label() + "': no fadeOverlay (nothing fades)");
        return nullptr;
    }
    // Must match the argument types that fade() passes, in the same order.
    static const std::type_index kSignature = typeid(std::tuple<Color, float, bool>);
    // The first component that answers the call is used, whether or not it is a Behaviour; only a
    // Behaviour has routines to stop.
    for (const auto& c : overlay->components())
        if (c->type().call("FadeAndLoadLevel", kSignature)) {
            if (stop_routines)
                if (auto* b = dynamic_cast<Behaviour*>(c.get())) b->stop_all_routines();
            return c.get();
        }
    world().warn_once("PlayerController on '" + entity().label() + "': the fade overlay '" + overlay->label() +
                      "' has no behaviour with FadeAndLoadLevel");
    return nullptr;
}

void PlayerController::fade(float length, bool fade_in) {
    if (Component* f = fade_behaviour(false)) invoke_call(*f, "FadeAndLoadLevel", kOpaqueBlack, length, fade_in);
}

// --- The use action ------------------------------------------------------------------

void PlayerController::Update() {
    const bool requested = use_requested_;
    // Cleared before the early return, so a request made while paused or dead is dropped instead
    // of acted on later.
    use_requested_ = false;
    if (dead_ || engine().time_scale() <= 0.0) return;
    if (input().button_down("Jump")) Jump();
    if (requested || input().button_down("Use")) use_action();
}

// Uses only what the ray meets first within useReach, so an untagged object in front blocks a
// usable one. A miss is traced too, with a null entity.
void PlayerController::use_action() {
    Entity& v = view_entity();
    const auto hit = engine().physics().raycast(v.position(), v.forward(), useReach);
    Entity* target = hit ? &hit->collider->entity() : nullptr;
    const bool usable = target && target->compare_tag("Usable");
    Trace& tr = engine().trace();
    if (tr.enabled())
        tr.emit("player_use", {{"entity", target ? nlohmann::json(target->label()) : nlohmann::json(nullptr)},
                               {"usable", usable}});
    if (usable) use_entity(*target);
}

// Offers the pickup to the behaviours of the target and of its ancestors. Only the target needs
// the tag, and true means that it had it, not that anything answered.
bool PlayerController::use_entity(Entity& target) {
    if (!target.compare_tag("Usable")) return false;
    const EntityRef user(&entity());
    // The inner loop goes by index and reads the size again each turn, so it stays valid if a
    // pickup adds components to the entity.
    for (Entity* e = &target; e; e = e->parent())
        for (std::size_t i = 0; i < e->components().size(); ++i) {
            Component& c = *e->components()[i];
            if (!c.type().is_behaviour) continue;
            // The form that takes the user goes first; the one without an argument is tried only
            // if that fails, so a component is not called both ways.
            if (invoke_call(c, "PickUpItem", user)) continue;
            if (const OpInfo* op = c.type().op("PickUpItem"); op && op->arg == ArgKind::None) op->call(c, {});
        }
    return true;
}

// --- Keys ----------------------------------------------------------------------------

void PlayerController::AddKey(const std::string& name) {
    // Adding a held key again changes nothing; names must match exactly, including case.
    if (!HasKey(name)) keys.push_back(name);
}

bool PlayerController::HasKey(std::string_view name) const noexcept {
    return std::find(keys.begin(), keys.end(), name) != keys.end();
}

// --- Slow motion ---------------------------------------------------------------------

void PlayerController::StartSlowMotion(float seconds) {
    // A call during slow motion does not extend it. It also keeps a second routine from saving the
    // slowed scale as the one to restore.
    if (slow_motion_running()) return;
    start_routine(SlowMotion(seconds), "SlowMotion");
}

// Counts down in unscaled time: measured in game time, 3 seconds at scale 0.5 would last 6.
Routine PlayerController::SlowMotion(double seconds) {
    const double replaced = engine().time_scale();
    engine().set_time_scale(slowMotionScale);
    // Read back from the engine, so the test at the end compares with what it really holds.
    const double mine = engine().time_scale();
    Trace& tr = engine().trace();
    if (tr.enabled()) tr.emit("slow_motion", {{"on", true}, {"seconds", seconds}, {"time_scale", mine}});
    double left = seconds;
    while (left > 0.0) {
        co_await next_frame();
        // A pause holds the countdown, so the rest of the slow motion follows after it.
        if (engine().time_scale() > 0.0) left -= time().unscaled_delta_time;
    }
    // Restores only if the scale is still the one set here; a change made meanwhile by other code
    // stands.
    const bool restored = engine().time_scale() == mine;
    if (restored) engine().set_time_scale(replaced);
    if (tr.enabled()) tr.emit("slow_motion", {{"on", false}, {"restored", restored}});
}

}  // namespace gs
