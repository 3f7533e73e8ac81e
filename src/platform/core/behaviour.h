#pragma once
// Behaviours: the game's components. The engine calls each hook at a fixed
// moment of the frame (see Engine::frame); a behaviour overrides only the
// hooks it uses, and the engine calls only those (the registry records which
// ones a class overrides).

#include "platform/core/component.h"
#include "platform/core/entity.h"
#include "platform/core/refs.h"
#include "platform/core/routine.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace gs {

class Collider;
class Input;
class SettingsStore;
struct RenderTexture;
struct Time;

enum HookBits : std::uint32_t {
    kHookAwake = 1u << 0,
    kHookOnEnable = 1u << 1,
    kHookOnDisable = 1u << 2,
    kHookStart = 1u << 3,
    kHookUpdate = 1u << 4,
    kHookLateUpdate = 1u << 5,
    kHookFixedUpdate = 1u << 6,
    kHookTriggerEnter = 1u << 7,
    kHookTriggerStay = 1u << 8,
    kHookTriggerExit = 1u << 9,
    kHookRenderImage = 1u << 10,
    kHookOnDestroy = 1u << 11,
};

class Behaviour : public Component {
public:
    // Creation: once, when the entity is first active in hierarchy.
    virtual void Awake() {}
    // Right after Awake, and at every later activation or enabling.
    virtual void OnEnable() {}
    // At deactivation, disabling, and before OnDestroy.
    virtual void OnDisable() {}
    // Once, before the behaviour's first physics step or first Update.
    virtual void Start() {}
    // Every frame, after the physics steps.
    virtual void Update() {}
    // Every frame, after Update and the routine pass.
    virtual void LateUpdate() {}
    // Every physics step, before the world step.
    virtual void FixedUpdate() {}
    // After a physics step, for a trigger collider on this entity.
    virtual void OnTriggerEnter(Collider& other) { (void)other; }
    virtual void OnTriggerStay(Collider& other) { (void)other; }
    virtual void OnTriggerExit(Collider& other) { (void)other; }
    // Render step: post-process `source` into `destination`.
    virtual void OnRenderImage(RenderTexture& source, RenderTexture& destination);
    // At the end of the frame in which the entity is destroyed.
    virtual void OnDestroy() {}

    [[nodiscard]] bool has_started() const noexcept { return started_; }
    [[nodiscard]] bool is_awake() const noexcept { return awake_; }

    // Timed routines owned by this behaviour (runs to the first wait at once).
    RoutineId start_routine(Routine routine, std::string_view name = {});
    void stop_all_routines();
    void stop_routines(std::string_view name);
    void stop_routine(RoutineId id);
    [[nodiscard]] bool routine_running(std::string_view name) const;

    // Shortcuts to the program run's services.
    [[nodiscard]] const Time& time() const noexcept;
    [[nodiscard]] Input& input() const noexcept;
    [[nodiscard]] SettingsStore& settings() const noexcept;
    void log(std::string_view line) const;
    void log_warning(std::string_view line) const;
    // Scene loads: requests applied at the start of the next frame.
    void load_scene(std::string_view name) const;
    void load_scene(int build_index) const;
    [[nodiscard]] int scene_build_index() const noexcept;
    // Active entities with `tag` (exact, case-sensitive).
    [[nodiscard]] int count_active_with_tag(std::string_view tag) const noexcept;

    template <typename T>
    [[nodiscard]] T* get_component() const noexcept {
        return entity().get_component<T>();
    }

private:
    friend class World;
    friend class Engine;
    std::uint32_t hooks_ = 0;  // from the registry
    bool awake_ = false;
    bool started_ = false;
    bool start_queued_ = false;
};

}  // namespace gs
