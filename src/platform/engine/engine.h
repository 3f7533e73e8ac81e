#pragma once
// The engine: the program run (one start of the game) composed of every
// subsystem. It owns the settings store, the services, the scene manager, the
// input layer, the physics world, the audio layer, the navigation, the routines
// and the world, and it runs the frame.

#include "platform/core/math.h"
#include "platform/core/run.h"
#include "platform/services/input.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gs {

class AudioSystem;
class Navigation;
class Entity;
class PhysicsWorld;
class SettingsStore;
class World;
struct GameDef;
struct RenderTexture;
struct Services;
struct TemplateDef;

struct EngineOptions {
    double fps = 60.0;          // headless frame rate: unscaled frame time = 1 / fps
    std::uint64_t seed = 0;     // random numbers
    std::int64_t clock_start_ms = 1767225600000;  // fixed UTC clock of headless runs (2026-01-01)
};

class Engine final : public Run {
public:
    // The game must have been validated (load_game). The store belongs to the run.
    Engine(std::shared_ptr<const GameDef> game, std::unique_ptr<SettingsStore> store, EngineOptions options = {});
    ~Engine() override;

    // --- The frame (see frame() for the order) ---
    void frame();
    void run_frames(int n);

    // --- Services of the run ---
    // (the trace, the clocks, random numbers, the routines, the world, the
    // input layer, the settings store and the log come from Run)
    [[nodiscard]] PhysicsWorld& physics() noexcept { return *physics_; }
    [[nodiscard]] Navigation& navigation() noexcept { return *navigation_; }
    [[nodiscard]] AudioSystem& audio() noexcept { return *audio_; }
    [[nodiscard]] Services& services() noexcept { return *services_; }
    [[nodiscard]] const GameDef& game() const noexcept { return *game_; }
    [[nodiscard]] RenderTexture& screen() noexcept { return *screen_; }

    // --- Time ---
    void set_time_scale(double scale);
    [[nodiscard]] double time_scale() const noexcept { return time_.time_scale; }
    void set_fixed_delta_time(double step) noexcept { time_.fixed_delta_time = step; }

    // --- Scene manager ---
    // Requests; the last request of a frame wins and is applied at the start
    // of the next frame, after the requesting handler and the frame end.
    void load_scene(std::string_view name) override;
    void load_scene(int build_index) override;
    [[nodiscard]] bool scene_load_pending() const noexcept { return pending_scene_.has_value(); }
    // Loads the start scene (or the given one) now, outside any frame.
    void start(std::string_view scene = {});
    // Swaps in a game definition read again from its folder (the window's
    // reload key), between frames. Nothing changes in the running scene: the
    // next scene load builds from the new definition. The old one stays alive
    // until that load has replaced the scene built from it.
    void replace_game(std::shared_ptr<const GameDef> game);

    // --- Templates ---
    // Copies a template into the scene: a new root unless a parent is given;
    // creation hooks and OnEnable run at once. Null if the name is unknown.
    // A scene holds at most kMaxLiveEntities live entities: a copy that would
    // go beyond is not made (null), and the first refusal logs one warning and
    // marks the run overgrown (a template that copies itself, say, would
    // otherwise double the scene every physics step until memory runs out).
    Entity* instantiate(const TemplateDef& def, Entity* parent = nullptr);
    Entity* instantiate(const TemplateDef& def, const Vec3& position, const Quat& rotation, Entity* parent = nullptr);
    [[nodiscard]] const TemplateDef* find_template(std::string_view name) const noexcept;
    static constexpr std::size_t kMaxLiveEntities = 100'000;
    // True once a copy was refused for kMaxLiveEntities; the runner ends a
    // scripted run or a play session there.
    [[nodiscard]] bool overgrown() const noexcept { return overgrown_; }

    // A hook to run at the physics step's start, before FixedUpdate (the
    // runner moves scripted entities here).
    void set_pre_fixed_step(std::function<void(double)> fn) { pre_fixed_step_ = std::move(fn); }
    // A hook run at step 3 of each frame just before the input is sampled
    // (the runner applies the script's steps for the frame here).
    void set_frame_input(std::function<void()> fn) { frame_input_ = std::move(fn); }

private:
    // Takes over the start scene that the load built (see PreparedScene).
    void take_prepared_scene();
    // Drops it unborn when the first scene load is another one.
    void drop_prepared_scene();
    int prepared_scene_ = -1;
    std::vector<Entity*> prepared_roots_;
    std::size_t prepared_entities_ = 0;

    // False (with the one warning) when the scene is full.
    bool may_grow(const TemplateDef& def);
    bool overgrown_ = false;
    void apply_scene_load();
    void advance_time();
    void physics_steps();
    void dispatch_trigger_reports();
    void render();

    std::shared_ptr<const GameDef> game_;
    std::shared_ptr<const GameDef> retired_game_;  // what the current scene was built from, after replace_game
    EngineOptions options_;
    Input input_;
    std::unique_ptr<SettingsStore> settings_;
    std::unique_ptr<Services> services_;
    std::unique_ptr<AudioSystem> audio_;
    std::unique_ptr<World> world_;
    std::unique_ptr<PhysicsWorld> physics_;
    std::unique_ptr<Navigation> navigation_;
    std::unique_ptr<RenderTexture> screen_;
    std::unique_ptr<RenderTexture> screen_scratch_;

    std::optional<int> pending_scene_;
    double level_load_time_ = 0.0;
    std::function<void(double)> pre_fixed_step_;
    std::function<void()> frame_input_;
};

}  // namespace gs
