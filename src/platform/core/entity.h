#pragma once
// Entities: a node of the scene tree with a name, a tag, a layer, an active
// flag, a transform and attached components. Created, activated and destroyed
// through the World; destruction takes effect at the end of the frame.

#include "platform/core/arena.h"
#include "platform/core/component.h"
#include "platform/core/handle.h"
#include "platform/core/math.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace gs {

class World;
struct TagBucket;

// An entity's lists: made in a template copy's block with the entity (arena.h).
using EntityList = std::vector<Entity*, BlockAllocator<Entity*>>;
using ComponentList = std::vector<std::unique_ptr<Component>, BlockAllocator<std::unique_ptr<Component>>>;

class Entity : public BlockAllocated {
public:
    Entity(const Entity&) = delete;
    Entity& operator=(const Entity&) = delete;
    ~Entity();

    [[nodiscard]] EntityId id() const noexcept { return id_; }
    [[nodiscard]] World& world() const noexcept { return *world_; }

    [[nodiscard]] const std::string& name() const noexcept { return name_; }
    void set_name(std::string name) { name_ = std::move(name); }
    // The id given in the scene file ("" for entities made at run time).
    [[nodiscard]] const std::string& scene_id() const noexcept { return scene_id_; }
    // How the trace and the log name this entity: its scene id, else its name.
    [[nodiscard]] const std::string& label() const noexcept { return scene_id_.empty() ? name_ : scene_id_; }

    [[nodiscard]] const std::string& tag() const noexcept { return tag_; }
    void set_tag(std::string tag);
    [[nodiscard]] bool compare_tag(std::string_view tag) const noexcept { return tag_ == tag; }

    [[nodiscard]] int layer() const noexcept { return layer_; }
    void set_layer(int layer) noexcept { layer_ = layer; }

    [[nodiscard]] bool active_self() const noexcept { return active_self_; }
    [[nodiscard]] bool active_in_hierarchy() const noexcept { return active_in_hierarchy_; }
    void set_active(bool on);
    // Destroy at the end of the frame (with every descendant).
    void destroy();
    [[nodiscard]] bool destroy_pending() const noexcept { return destroy_pending_; }

    // Transform. Local values are relative to the parent; world values are
    // composed through every ancestor.
    [[nodiscard]] const Vec3& local_position() const noexcept { return local_position_; }
    [[nodiscard]] const Quat& local_rotation() const noexcept { return local_rotation_; }
    [[nodiscard]] const Vec3& local_scale() const noexcept { return local_scale_; }
    void set_local_position(const Vec3& p) noexcept {
        if (p != local_position_) touch_pose();
        local_position_ = p;
    }
    void set_local_rotation(const Quat& q) noexcept {
        if (q != local_rotation_) touch_pose();
        local_rotation_ = q;
    }
    void set_local_scale(const Vec3& s) noexcept {
        if (s != local_scale_) touch_pose();
        local_scale_ = s;
    }
    [[nodiscard]] Vec3 position() const noexcept;
    [[nodiscard]] Quat rotation() const noexcept;
    void set_position(const Vec3& world_position) noexcept;
    void set_rotation(const Quat& world_rotation) noexcept;
    [[nodiscard]] Vec3 euler_angles() const noexcept { return quat_to_euler(rotation()); }
    void set_euler_angles(const Vec3& degrees) noexcept { set_rotation(euler_to_quat(degrees)); }
    [[nodiscard]] Vec3 forward() const noexcept { return rotation() * kForward; }
    [[nodiscard]] Vec3 up() const noexcept { return rotation() * kUp; }
    [[nodiscard]] Vec3 right() const noexcept { return rotation() * kRight; }
    // Point / direction from this entity's local space to world space.
    [[nodiscard]] Vec3 transform_point(const Vec3& local) const noexcept;
    [[nodiscard]] Vec3 inverse_transform_point(const Vec3& world_point) const noexcept;

    // Pose stamps: every change of an entity's local position, rotation, scale
    // or parent takes the next value of one clock that only grows. A reader that
    // noted pose_clock() when it last read a pose knows that the world pose is
    // unchanged while chain_pose_stamp() is not above that value.
    [[nodiscard]] static std::uint64_t pose_clock() noexcept { return pose_clock_; }
    [[nodiscard]] std::uint64_t pose_stamp() const noexcept { return pose_stamp_; }
    // The newest stamp of this entity and its ancestors; `stop` (an ancestor,
    // or null for the root) and those above it are left out.
    [[nodiscard]] std::uint64_t chain_pose_stamp(const Entity* stop = nullptr) const noexcept {
        std::uint64_t s = 0;
        for (const Entity* e = this; e && e != stop; e = e->parent_) s = e->pose_stamp_ > s ? e->pose_stamp_ : s;
        return s;
    }

    // Part of the live scene (false while a scene file is being built).
    [[nodiscard]] bool in_world() const noexcept { return in_world_; }
    [[nodiscard]] Entity* parent() const noexcept { return parent_; }
    [[nodiscard]] const EntityList& children() const noexcept { return children_; }
    // Re-parents (null: a root); keeps the world pose when asked.
    void set_parent(Entity* parent, bool keep_world_pose = true);
    [[nodiscard]] Entity* find_child(std::string_view name) const noexcept;

    [[nodiscard]] const ComponentList& components() const noexcept { return components_; }
    // The first component of type T (or derived from it), or null.
    template <typename T>
    [[nodiscard]] T* get_component() const noexcept {
        for (const auto& c : components_)
            if (auto* t = dynamic_cast<T*>(c.get())) return t;
        return nullptr;
    }
    template <typename T>
    [[nodiscard]] T* get_component_in_parent() const noexcept {
        for (const Entity* e = this; e; e = e->parent_)
            if (auto* t = e->get_component<T>()) return t;
        return nullptr;
    }
    template <typename T>
    void get_components_in_children(std::vector<T*>& out) const {
        for (const auto& c : components_)
            if (auto* t = dynamic_cast<T*>(c.get())) out.push_back(t);
        for (const Entity* ch : children_) ch->get_components_in_children(out);
    }
    // The same, leaving out each child switched off by its own flag, and all
    // below it: what is on now even while the world is still switching the
    // tree on (a root's hooks run before its children are switched on).
    template <class T>
    void get_components_in_switched_on_children(std::vector<T*>& out) const {
        for (const auto& c : components_)
            if (auto* t = dynamic_cast<T*>(c.get())) out.push_back(t);
        for (const Entity* ch : children_)
            if (ch->active_self()) ch->get_components_in_switched_on_children(out);
    }
    [[nodiscard]] Component* get_component(const ComponentType& type) const noexcept;

private:
    friend class World;
    friend struct TagBucket;
    explicit Entity(World& world) : world_(&world) {}
    void touch_pose() noexcept { pose_stamp_ = ++pose_clock_; }
    static inline std::uint64_t pose_clock_ = 0;  // one clock for every world: stamps only compare

    World* world_;
    EntityId id_{};
    std::string name_;
    std::string scene_id_;
    std::string tag_ = "Untagged";
    int layer_ = 0;
    bool active_self_ = true;
    bool active_in_hierarchy_ = false;
    bool in_world_ = false;         // part of the live scene (hooks may run); false while being built
    bool destroy_pending_ = false;
    bool dying_ = false;
    Vec3 local_position_{0.0};
    Quat local_rotation_{1.0, 0.0, 0.0, 0.0};
    Vec3 local_scale_{1.0};
    std::uint64_t pose_stamp_ = 0;
    TagBucket* tag_bucket_ = nullptr;  // the tag index's list that holds it
    std::uint32_t tag_index_ = 0;      // ... and its place there
    Entity* parent_ = nullptr;
    EntityList children_;
    ComponentList components_;
};

}  // namespace gs
