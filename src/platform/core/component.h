#pragma once
// Components: everything attached to an entity. Engine components (colliders,
// audio sources, UI elements, ...) derive from Component directly; the game's
// behaviours derive from Behaviour (behaviour.h), which adds the hooks.

#include "platform/core/arena.h"
#include "platform/core/handle.h"
#include "platform/core/run.h"

#include <string_view>

namespace gs {

class Entity;
class World;
struct ComponentType;

// Allocated through BlockAllocated: a template copy's components share one block.
class Component : public BlockAllocated {
public:
    Component() = default;
    Component(const Component&) = delete;
    Component& operator=(const Component&) = delete;
    virtual ~Component() = default;

    [[nodiscard]] Entity& entity() const noexcept { return *entity_; }
    // The run this component lives in; engine() is the same run as the engine
    // that composes it (for the layers above the engine).
    [[nodiscard]] Run& run() const noexcept { return *run_; }
    [[nodiscard]] Engine& engine() const noexcept { return run_->engine(); }
    [[nodiscard]] World& world() const noexcept { return *world_; }
    [[nodiscard]] ComponentId id() const noexcept { return id_; }
    [[nodiscard]] const ComponentType& type() const noexcept { return *type_; }
    [[nodiscard]] std::string_view type_name() const noexcept;

    [[nodiscard]] bool enabled() const noexcept { return enabled_; }
    // Behaviours get OnEnable / OnDisable; engine components get on_live_changed.
    void set_enabled(bool on);
    // Enabled, on an entity that is active in hierarchy, and not yet torn down.
    [[nodiscard]] bool is_active_and_enabled() const noexcept;
    // True from the entity's first activation (its birth) until its destruction.
    [[nodiscard]] bool is_born() const noexcept { return born_; }

protected:
    // Engine components: called when is_active_and_enabled() changes, after
    // the entity's birth (first activation) and before its destruction.
    virtual void on_live_changed(bool live) { (void)live; }
    // Engine components: the entity is being destroyed (after on_live_changed(false)).
    virtual void on_destroyed() {}
    // Engine components: the enabled flag changed on an entity of the live
    // scene (not while a scene file is being built).
    virtual void on_enabled_changed() {}

public:
    // Engine components that advance with the frame (animators, particles,
    // audio) override this; it runs after the routine pass, before LateUpdate,
    // while the component is live.
    virtual void tick(double scaled_dt, double unscaled_dt) {
        (void)scaled_dt;
        (void)unscaled_dt;
    }

private:
    friend class World;
    friend class Behaviour;
    Entity* entity_ = nullptr;
    Run* run_ = nullptr;
    World* world_ = nullptr;
    const ComponentType* type_ = nullptr;
    ComponentId id_{};
    bool enabled_ = true;
    bool born_ = false;
    bool live_ = false;    // last value passed to on_live_changed
    bool dying_ = false;   // in the end-of-frame teardown
};

}  // namespace gs
