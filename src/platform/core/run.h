#pragma once
// A program run as the layers below the engine see it: the trace, the clocks,
// random numbers, the routines, the world, the log, the scene being played and
// its load requests. The engine (platform/engine/engine.h) is a Run: it owns
// the subsystems and runs the frame. The subsystems that sit between the core
// and the engine (physics, audio, navigation) are provided to the run by the
// engine, so that their components find them without knowing the engine.

#include "platform/core/random.h"
#include "platform/core/routine.h"
#include "platform/core/time.h"
#include "platform/core/trace.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace gs {

class Engine;
class Input;
class SettingsStore;
class World;

namespace detail {
std::size_t next_subsystem_slot() noexcept;
}  // namespace detail

class Run {
public:
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;
    virtual ~Run() = default;

    [[nodiscard]] Trace& trace() noexcept { return trace_; }
    [[nodiscard]] const Time& time() const noexcept { return time_; }
    [[nodiscard]] Random& random() noexcept { return random_; }
    [[nodiscard]] RoutineScheduler& routines() noexcept { return routines_; }
    [[nodiscard]] World& world() noexcept { return *world_; }
    [[nodiscard]] Input& input() noexcept { return *input_; }
    [[nodiscard]] SettingsStore& settings() noexcept { return *settings_; }
    // The engine that composes this run (for the layers above it).
    [[nodiscard]] Engine& engine() const noexcept { return *engine_; }

    // --- Scene manager ---
    // Requests; the last request of a frame wins and is applied at the start
    // of the next frame, after the requesting handler and the frame end.
    virtual void load_scene(std::string_view name) = 0;
    virtual void load_scene(int build_index) = 0;
    [[nodiscard]] const std::string& scene_name() const noexcept { return scene_name_; }
    [[nodiscard]] int scene_build_index() const noexcept { return scene_index_; }

    // --- Log ---
    void log(std::string_view line);
    void log_warning(std::string_view line);
    [[nodiscard]] const std::vector<std::string>& log_lines() const noexcept { return log_lines_; }

    // --- Subsystems ---
    // One object per type, provided by the engine when it builds the run.
    template <typename T>
    [[nodiscard]] T& subsystem() const noexcept {
        return *static_cast<T*>(subsystems_[slot<T>()]);
    }

protected:
    Run(Engine& self, std::uint64_t seed) : random_(seed), engine_(&self) {}

    template <typename T>
    void provide(T& s) {
        const std::size_t i = slot<T>();
        if (subsystems_.size() <= i) subsystems_.resize(i + 1, nullptr);
        subsystems_[i] = &s;
    }
    void attach(World& world, Input& input, SettingsStore& settings) noexcept {
        world_ = &world;
        input_ = &input;
        settings_ = &settings;
    }

    Trace trace_;
    Time time_;
    Random random_;
    RoutineScheduler routines_;
    std::string scene_name_;
    int scene_index_ = -1;

private:
    template <typename T>
    static std::size_t slot() noexcept {
        static const std::size_t s = detail::next_subsystem_slot();
        return s;
    }

    Engine* engine_;
    World* world_ = nullptr;
    Input* input_ = nullptr;
    SettingsStore* settings_ = nullptr;
    std::vector<std::string> log_lines_;
    std::vector<void*> subsystems_;
};

}  // namespace gs
