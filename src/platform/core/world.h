#pragma once
// The world: the entities of the current scene, their components, the tag
// index and the per-hook lists of behaviours. It applies activation and the
// end-of-frame destruction, and runs the hook passes that Engine::frame
// orders.

#include "platform/core/behaviour.h"
#include "platform/core/entity.h"
#include "platform/core/handle.h"
#include "platform/core/run_observer.h"
#include "platform/core/registry.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace gs {

class Engine;
class Run;
struct ComponentType;

// The entities carrying one tag, with their active-in-hierarchy flags kept
// beside them, so that counting the active ones reads one small array.
struct TagBucket {
    std::vector<Entity*> entities;
    std::vector<std::uint8_t> active;
    void reindex(std::size_t from);
};

class World {
public:
    explicit World(Run& run);
    World(const World&) = delete;
    World& operator=(const World&) = delete;
    ~World();

    [[nodiscard]] Run& run() const noexcept { return *run_; }
    [[nodiscard]] Engine& engine() const noexcept { return run_->engine(); }
    // Hands the world and every component in it to another run (a scene built
    // by the load's check, taken over by the engine that plays it).
    void rebind(Run& run) noexcept;

    // The ids of the current scene file's entities (set by the scene builder).
    std::unordered_map<std::string, EntityId> scene_ids;

    // --- Building -----------------------------------------------------------
    // A new entity, not yet born: no hook runs until bring_to_life (or, for a
    // child of a live entity, until it is attached and activated).
    Entity& create_entity(std::string name, Entity* parent = nullptr, std::string scene_id = {},
                          std::string tag = "Untagged");
    Component& add_component(Entity& e, const ComponentType& type);
    // Room for what a builder is about to add to `e`, so that the lists grow once.
    void reserve(Entity& e, std::size_t components, std::size_t children);
    template <typename T>
    T& add_component(Entity& e);
    // Births a built tree: creation hooks and OnEnable, depth first in order,
    // for every entity active in hierarchy.
    void bring_to_life(Entity& root);

    // --- Lookup -------------------------------------------------------------
    [[nodiscard]] Entity* resolve(EntityId id) const noexcept;
    [[nodiscard]] Component* resolve(ComponentId id) const noexcept;
    [[nodiscard]] const std::vector<Entity*>& roots() const noexcept { return roots_; }
    [[nodiscard]] std::size_t entity_count() const noexcept { return live_entities_; }
    // Every entity, depth first in order (dump, scene queries).
    void for_each_entity(const std::function<void(Entity&)>& fn) const;
    [[nodiscard]] Entity* find_by_scene_id(std::string_view id) const;
    [[nodiscard]] Entity* find_by_name(std::string_view name) const;

    // Tag searches cost in proportion to the entities carrying the tag.
    [[nodiscard]] int count_active_with_tag(std::string_view tag) const noexcept;
    [[nodiscard]] Entity* find_active_with_tag(std::string_view tag) const noexcept;
    void find_active_with_tag(std::string_view tag, std::vector<Entity*>& out) const;

    // Live components of a few kinds that are looked up scene-wide (the
    // framework's cameras): the component adds itself when it goes live and
    // removes itself when it stops, so the list is in the order they went live.
    [[nodiscard]] std::vector<Component*>& live_list(std::string_view kind);

    // --- Changes ------------------------------------------------------------
    void set_active(Entity& e, bool on);
    void set_enabled(Component& c, bool on);
    void set_tag(Entity& e, std::string tag);
    void set_parent(Entity& e, Entity* parent);
    void destroy(Entity& e);
    // End of frame: tears down every entity whose destruction was asked for.
    void flush_destructions();
    // Scene unload: tears everything down now.
    void clear();
    // Drops entities that were built but never born (scene validation).
    void discard_unborn();
    // Drops a scene that was built but never born; when nothing else was in
    // the world, it is as new again (nothing of that scene ran, so no id of it
    // can be held anywhere).
    void forget_unborn_scene();

    // --- Hook passes (Engine::frame) ----------------------------------------
    void run_pending_starts();
    void run_fixed_update();
    void run_update();
    void run_late_update();
    // Engine components that advance with the frame (animators, particles, audio).
    void run_engine_ticks(double scaled_dt, double unscaled_dt);
    [[nodiscard]] const std::vector<Behaviour*>& render_image_behaviours() const noexcept { return render_list_; }

    // Coverage: what runs is reported to the observer (null: nothing is).
    void set_observer(RunObserver* observer) noexcept { observer_ = observer; }
    [[nodiscard]] RunObserver* observer() const noexcept { return observer_; }
    void note_hook(const Behaviour& b, std::uint32_t hook) const {
        if (observer_) observer_->on_hook(b, hook);
    }
    [[nodiscard]] bool has_pending_starts() const noexcept { return !start_queue_.empty(); }

    // One warning per distinct message per scene (a missing reference used
    // every frame would otherwise flood the log).
    void warn_once(const std::string& message);
    // `was_set` false: the field was never set in the editor.
    void warn_missing(const RefOrigin& origin, std::string_view what, std::string_view action, bool was_set = true);

private:
    RunObserver* observer_ = nullptr;
    struct EntitySlot {
        std::unique_ptr<Entity> entity;
        std::uint32_t generation = 1;
    };
    struct ComponentSlot {
        Component* component = nullptr;
        std::uint32_t generation = 1;
    };
    struct TagHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    struct TagEq {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
    };

    void register_component(Entity& e, std::unique_ptr<Component> c, const ComponentType& type);
    void activate_subtree(Entity& e);
    void deactivate_subtree(Entity& e);
    void enable_behaviour(Behaviour& b);
    void update_live(Component& c);
    void teardown(Entity& e);
    void free_entity(Entity& e);
    // Frees a batch of torn-down entities (children after parents in `order`):
    // one pass per affected list instead of one search per entity.
    void free_batch(std::vector<Entity*>& order);
    void compact_lists();
    void tag_add(Entity& e);
    void tag_remove(Entity& e);
    static void set_in_hierarchy(Entity& e, bool on) noexcept;
    void trace_active(const Entity& e);

    Run* run_;
    std::vector<EntitySlot> entity_slots_;
    std::vector<std::uint32_t> free_entity_slots_;
    std::vector<ComponentSlot> component_slots_;
    std::vector<std::uint32_t> free_component_slots_;
    std::vector<Entity*> roots_;
    std::size_t live_entities_ = 0;

    std::unordered_map<std::string, TagBucket, TagHash, TagEq> tags_;

    std::vector<Behaviour*> update_list_;
    std::vector<Behaviour*> late_update_list_;
    std::vector<Behaviour*> fixed_update_list_;
    std::vector<Behaviour*> render_list_;
    std::vector<Component*> tick_list_;
    std::vector<Behaviour*> start_queue_;
    std::vector<Behaviour*> start_batch_;
    bool clearing_ = false;

    std::vector<Entity*> pending_destroy_;
    std::vector<Entity*> teardown_order_;
    std::unordered_map<std::string, bool> warned_;
    std::vector<std::pair<std::string, std::vector<Component*>>> live_lists_;
};

template <typename T>
T& World::add_component(Entity& e) {
    return static_cast<T&>(add_component(e, *ComponentRegistry::instance().of<T>()));
}

}  // namespace gs
