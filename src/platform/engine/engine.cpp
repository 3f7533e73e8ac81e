#include "platform/engine/engine.h"

#include "platform/media/audio.h"
#include "platform/core/behaviour.h"
#include "platform/core/class_wide.h"
#include "platform/core/image.h"
#include "platform/nav/navigation.h"
#include "platform/physics/physics.h"
#include "platform/scene/game.h"
#include "platform/scene/loader.h"
#include "platform/services/services.h"
#include "platform/services/settings_store.h"
#include "platform/core/world.h"

#include <sstream>
#include <stdexcept>

namespace gs {

namespace {
// Physics steps are compared with a little slack so that frame times summed
// in floating point (three frames of 1/50 s against 0.06) still give the
// step in the frame where it belongs.
constexpr double kStepSlack = 1e-9;
constexpr int kScreenWidth = 64;
constexpr int kScreenHeight = 36;

void routine_error(void* ctx, ComponentId owner, std::string_view name, std::exception_ptr error) {
    auto* engine = static_cast<Engine*>(ctx);
    std::string what = "unknown error";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
    }
    std::string who = "a routine";
    if (Component* c = engine->world().resolve(owner))
        who = std::string(c->type_name()) + " on '" + c->entity().label() + "'";
    engine->log_warning("routine '" + std::string(name) + "' of " + who + " stopped: " + what);
}

// The loader validates a game by building it into a run of its own, where no hook runs.
std::unique_ptr<Run> make_scratch_run(std::shared_ptr<const GameDef> game) {
    return std::make_unique<Engine>(std::move(game), std::make_unique<MemorySettingsStore>());
}
[[maybe_unused]] const bool kScratchRunMaker = (set_scratch_run_maker(&make_scratch_run), true);
}  // namespace

Engine::Engine(std::shared_ptr<const GameDef> game, std::unique_ptr<SettingsStore> store, EngineOptions options)
    : Run(*this, options.seed), game_(std::move(game)), options_(options), settings_(std::move(store)) {
    if (!game_) throw std::invalid_argument("Engine needs a game");
    if (!settings_) settings_ = std::make_unique<MemorySettingsStore>();
    // A new program run: every class-wide value is back at its initial value.
    ClassWideRegistry::instance().reset_all();
    settings_->set_trace(&trace_);
    // A store that cannot save keeps the game going: the value stays in memory and is saved later.
    settings_->set_warning_sink([this](std::string_view line) { log_warning(line); });
    input_.set_trace(&trace_);
    services_ = std::make_unique<Services>(trace_);
    services_->clock.set_fixed(options_.clock_start_ms);
    for (const auto& p : game_->ready_placements) services_->ads.set_ready(p, true);
    audio_ = std::make_unique<AudioSystem>(*this);
    world_ = std::make_unique<World>(*this);
    physics_ = std::make_unique<PhysicsWorld>(*this);
    navigation_ = std::make_unique<Navigation>(*this);
    screen_ = std::make_unique<RenderTexture>(kScreenWidth, kScreenHeight);
    screen_scratch_ = std::make_unique<RenderTexture>(kScreenWidth, kScreenHeight);
    attach(*world_, input_, *settings_);
    provide(*audio_);
    provide(*physics_);
    provide(*navigation_);
    routines_.set_error_handler(&routine_error, this);
    take_prepared_scene();
}

Engine::~Engine() {
    // Tear the scene down while every service still exists. Trees that were
    // built and never born (the scratch run of a load) go without teardown.
    drop_prepared_scene();
    world_->discard_unborn();
    world_->clear();
    routines_.clear();
}

// --- The frame -------------------------------------------------------------------

namespace {
// A frame's settings writes reach the disk together when the frame ends,
// also when it ends with an exception.
class FrameWrites {
public:
    explicit FrameWrites(SettingsStore& store) : store_(store) { store_.begin_batch(); }
    FrameWrites(const FrameWrites&) = delete;
    FrameWrites& operator=(const FrameWrites&) = delete;
    ~FrameWrites() {
        if (open_) {
            try {
                store_.commit_batch();
            } catch (...) {
            }
        }
    }
    void commit() {
        open_ = false;
        store_.commit_batch();
    }

private:
    SettingsStore& store_;
    bool open_ = true;
};
}  // namespace

void Engine::frame() {
    FrameWrites writes(*settings_);
    ++time_.frame;
    trace_.set_clock(time_.frame, time_.time);
    // 1. A scene load requested during the previous frame replaces the scene.
    apply_scene_load();
    // 2. Time.
    advance_time();
    trace_.set_clock(time_.frame, time_.time);
    // 3. Input for this frame (the script feeds it first).
    if (frame_input_) frame_input_();
    input_.sample();
    // 4. Start for behaviours that have not started.
    world_->run_pending_starts();
    // 5. Physics steps on the fixed schedule of game time.
    physics_steps();
    // 6. Update.
    world_->run_pending_starts();
    world_->run_update();
    // 7. Timed routines that are due; then the engine components that advance
    //    with the frame (animators, particles, audio).
    routines_.resume_due(time_.frame, time_.time);
    world_->run_engine_ticks(time_.delta_time, time_.unscaled_delta_time);
    audio_->tick(time_.unscaled_delta_time);
    // 8. LateUpdate.
    world_->run_late_update();
    // 9. Render: image post-processing against the off-screen image.
    render();
    // 10. End of frame: destructions; then the frame's settings writes are
    //     made lasting, in one transaction.
    world_->flush_destructions();
    writes.commit();
}

void Engine::run_frames(int n) {
    for (int i = 0; i < n; ++i) frame();
}

void Engine::advance_time() {
    const double dt = 1.0 / options_.fps;
    time_.unscaled_delta_time = dt;
    time_.delta_time = dt * time_.time_scale;
    if (time_.frame <= 1) time_.smooth_delta_time = time_.delta_time;
    else time_.smooth_delta_time += (time_.delta_time - time_.smooth_delta_time) * 0.2;
    time_.time += time_.delta_time;
    time_.realtime_since_startup += dt;
    time_.time_since_level_load = time_.time - level_load_time_;
    services_->clock.advance(dt);
}

void Engine::physics_steps() {
    if (time_.time_scale <= 0.0) return;
    while (time_.fixed_time + time_.fixed_delta_time <= time_.time + kStepSlack) {
        time_.fixed_time += time_.fixed_delta_time;
        time_.in_fixed_step = true;
        world_->run_pending_starts();
        if (pre_fixed_step_) pre_fixed_step_(time_.fixed_delta_time);
        world_->run_fixed_update();
        // The crowd moves the agents before the world step, so that kinematic
        // bodies under them follow in the same step.
        navigation_->step(time_.fixed_delta_time);
        physics_->step(time_.fixed_delta_time);
        dispatch_trigger_reports();
        time_.in_fixed_step = false;
    }
}

void Engine::dispatch_trigger_reports() {
    const auto& reports = physics_->trigger_reports();
    for (std::size_t i = 0; i < reports.size(); ++i) {
        const TriggerReport r = reports[i];
        auto* trigger = static_cast<Collider*>(world_->resolve(r.trigger));
        auto* other = static_cast<Collider*>(world_->resolve(r.other));
        // A report of this step whose trigger or other collider an earlier
        // report switched off is not handed out: the overlap ended with it.
        if (!trigger || !other || !trigger->is_active_and_enabled() || !other->is_active_and_enabled()) continue;
        Entity& e = trigger->entity();
        const std::uint32_t bit = r.phase == TriggerPhase::Enter  ? kHookTriggerEnter
                                  : r.phase == TriggerPhase::Stay ? kHookTriggerStay
                                                                  : kHookTriggerExit;
        for (std::size_t k = 0; k < e.components().size(); ++k) {
            // The type's hooks are read before the cast: most components of a
            // trigger's entity take no trigger hook.
            Component* c = e.components()[k].get();
            if (!(c->type().hooks & bit)) continue;
            auto* b = dynamic_cast<Behaviour*>(c);
            if (!b) continue;  // its hooks are its type's: taken above
            if (!b->is_active_and_enabled()) continue;
            if (!b->started_) world_->run_pending_starts();
            if (!trigger->is_active_and_enabled() || !other->is_active_and_enabled()) break;
            world_->note_hook(*b, bit);
            switch (r.phase) {
                case TriggerPhase::Enter: b->OnTriggerEnter(*other); break;
                case TriggerPhase::Stay: b->OnTriggerStay(*other); break;
                case TriggerPhase::Exit: b->OnTriggerExit(*other); break;
            }
        }
    }
}

void Engine::render() {
    const auto& list = world_->render_image_behaviours();
    if (list.empty()) return;
    RenderTexture* src = screen_.get();
    RenderTexture* dst = screen_scratch_.get();
    for (std::size_t i = 0; i < list.size(); ++i) {
        Behaviour* b = list[i];
        if (!b->started_ || !b->is_active_and_enabled()) continue;
        world_->note_hook(*b, kHookRenderImage);
        b->OnRenderImage(*src, *dst);
        std::swap(src, dst);
    }
    if (src != screen_.get()) std::swap(*screen_, *screen_scratch_);
}

// --- Time ------------------------------------------------------------------------

void Engine::set_time_scale(double scale) {
    if (!(scale == scale)) {
        log_warning("time scale NaN ignored");
        return;
    }
    if (scale < 0.0) scale = 0.0;
    if (scale > kMaxTimeScale) {
        std::ostringstream shown;
        shown << scale;
        log_warning("time scale " + shown.str() + " is above the highest, " +
                    std::to_string(static_cast<int>(kMaxTimeScale)) + " (used instead)");
        scale = kMaxTimeScale;
    }
    if (scale == time_.time_scale) return;
    time_.time_scale = scale;
    if (trace_.enabled()) trace_.emit("time_scale", {{"value", scale}});
}

// --- Scenes ----------------------------------------------------------------------

void Engine::load_scene(std::string_view name) {
    const int index = game_->scene_index(name);
    if (index < 0) {
        log_warning("scene '" + std::string(name) + "' is not in the game's scene list (load ignored)");
        return;
    }
    load_scene(index);
}

void Engine::load_scene(int build_index) {
    if (build_index < 0 || build_index >= static_cast<int>(game_->scenes.size())) {
        log_warning("no scene has build index " + std::to_string(build_index) + " (load ignored)");
        return;
    }
    pending_scene_ = build_index;
    if (trace_.enabled())
        trace_.emit("scene_request", {{"scene", game_->scenes[static_cast<std::size_t>(build_index)].name},
                                      {"index", build_index}});
}

void Engine::start(std::string_view scene) {
    const std::string name = scene.empty() ? game_->start_scene : std::string(scene);
    const int index = game_->scene_index(name);
    if (index < 0) throw std::invalid_argument("unknown scene '" + name + "'");
    pending_scene_ = index;
    apply_scene_load();
}

void Engine::take_prepared_scene() {
    int index = -1;
    std::unique_ptr<Run> built = game_->prepared.take(index);
    auto* scratch = dynamic_cast<Engine*>(built.get());
    if (!scratch || index < 0) return;
    // The built world comes over whole (its references point at it); the
    // scratch run leaves with this engine's empty one.
    world_.swap(scratch->world_);
    world_->rebind(*this);
    scratch->world_->rebind(*scratch);
    attach(*world_, input_, *settings_);
    scratch->attach(*scratch->world_, scratch->input_, *scratch->settings_);
    prepared_scene_ = index;
    prepared_roots_ = world_->roots();
    prepared_entities_ = world_->entity_count();
}

void Engine::drop_prepared_scene() {
    if (prepared_scene_ < 0) return;
    prepared_scene_ = -1;
    prepared_roots_.clear();
    world_->forget_unborn_scene();
}

void Engine::replace_game(std::shared_ptr<const GameDef> game) {
    if (!game) throw std::invalid_argument("Engine needs a game");
    // The scene kept by the new game's load is not played from here: the
    // next scene load builds from the definition.
    int unused = -1;
    (void)game->prepared.take(unused);
    drop_prepared_scene();
    if (!retired_game_) retired_game_ = game_;
    game_ = std::move(game);
}

void Engine::apply_scene_load() {
    if (!pending_scene_) return;
    const int index = *pending_scene_;
    pending_scene_.reset();
    // The start scene built by the load is played as it is when it is the
    // one asked for and nothing touched the world since.
    std::vector<Entity*> prepared;
    if (prepared_scene_ == index && world_->roots() == prepared_roots_ && world_->entity_count() == prepared_entities_) {
        prepared.swap(prepared_roots_);
        prepared_scene_ = -1;
    }
    drop_prepared_scene();
    if (prepared.empty()) world_->clear();
    navigation_->clear();
    retired_game_.reset();
    const SceneDef& def = game_->scenes[static_cast<std::size_t>(index)];
    scene_name_ = def.name;
    scene_index_ = index;
    level_load_time_ = time_.time;
    time_.time_since_level_load = 0.0;
    if (trace_.enabled()) trace_.emit("scene_loaded", {{"scene", def.name}, {"index", index}});
    if (!prepared.empty()) {
        bring_built_scene_to_life(*world_, prepared);
    } else {
        build_scene(*this, *game_, def);
    }
    // The navigation mesh is part of the load (when the scene has agents).
    navigation_->set_cache_folder(game_->nav_cache);
    navigation_->scene_loaded(def);
}

// --- Templates ----------------------------------------------------------------------

const TemplateDef* Engine::find_template(std::string_view name) const noexcept {
    if (scene_index_ >= 0) {
        const SceneDef& s = game_->scenes[static_cast<std::size_t>(scene_index_)];
        if (auto it = s.templates.find(name); it != s.templates.end()) return &it->second;
    }
    if (auto it = game_->templates.find(name); it != game_->templates.end()) return &it->second;
    return nullptr;
}

bool Engine::may_grow(const TemplateDef& def) {
    if (world().entity_count() < kMaxLiveEntities) return true;
    if (!overgrown_) {
        overgrown_ = true;
        std::string line = "the scene holds ";
        line += std::to_string(kMaxLiveEntities);
        line += " live entities, the most it may: template '";
        line += def.name;
        line += "' and every later copy are not made (does a template copy itself?)";
        log_warning(line);
    }
    return false;
}

Entity* Engine::instantiate(const TemplateDef& def, Entity* parent) {
    if (!may_grow(def)) return nullptr;
    return build_template(*this, *game_, def, parent, nullptr, nullptr);
}

Entity* Engine::instantiate(const TemplateDef& def, const Vec3& position, const Quat& rotation, Entity* parent) {
    if (!may_grow(def)) return nullptr;
    return build_template(*this, *game_, def, parent, &position, &rotation);
}

}  // namespace gs
