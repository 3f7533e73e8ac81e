#pragma once
// References that behaviours hold to entities and components. They are
// generation-checked: once the target is destroyed they resolve to null.
// Using a missing target through the helpers below is a no-op that writes
// one warning to the log naming the behaviour and the field.

#include "platform/core/handle.h"

#include <string_view>

namespace gs {

class Component;
class Entity;
class World;

// Where a reference came from, so that a warning can name it.
struct RefOrigin {
    const Component* owner = nullptr;
    const char* field = nullptr;
};

class EntityRef {
public:
    EntityRef() = default;
    EntityRef(World* world, EntityId id, RefOrigin origin = {}) : world_(world), id_(id), origin_(origin) {}
    explicit EntityRef(Entity* e);

    // The target, or null when unset or destroyed.
    [[nodiscard]] Entity* get() const noexcept;
    [[nodiscard]] explicit operator bool() const noexcept { return get() != nullptr; }
    // The target, or null after a warning that names `action`.
    [[nodiscard]] Entity* use(std::string_view action) const;

    // Entity operations that warn when the target is missing.
    void set_active(bool on) const;
    void destroy() const;
    [[nodiscard]] bool active_self() const noexcept;
    [[nodiscard]] bool active_in_hierarchy() const noexcept;

    [[nodiscard]] EntityId id() const noexcept { return id_; }
    [[nodiscard]] bool is_set() const noexcept { return !id_.is_null(); }
    void set_origin(RefOrigin o) noexcept { origin_ = o; }
    [[nodiscard]] const RefOrigin& origin() const noexcept { return origin_; }

private:
    World* world_ = nullptr;
    EntityId id_{};
    RefOrigin origin_{};
};

// Untyped component reference; Ref<T> adds the type.
class ComponentRefBase {
public:
    ComponentRefBase() = default;
    static ComponentRefBase make(Component* c, RefOrigin origin);
    ComponentRefBase(World* world, ComponentId id, RefOrigin origin = {}) : world_(world), id_(id), origin_(origin) {}

    [[nodiscard]] Component* get_base() const noexcept;
    [[nodiscard]] Component* use_base(std::string_view action) const;
    [[nodiscard]] ComponentId id() const noexcept { return id_; }
    [[nodiscard]] bool is_set() const noexcept { return !id_.is_null(); }
    void set_origin(RefOrigin o) noexcept { origin_ = o; }

private:
    World* world_ = nullptr;
    ComponentId id_{};
    RefOrigin origin_{};
};

template <typename T>
class Ref : public ComponentRefBase {
public:
    using ComponentRefBase::ComponentRefBase;
    // A reference to `c` (null: unset); `origin` names it in warnings.
    explicit Ref(T* c, RefOrigin origin = {}) : ComponentRefBase(make(c, origin)) {}
    // The target, or null when unset or destroyed.
    [[nodiscard]] T* get() const noexcept { return static_cast<T*>(get_base()); }
    [[nodiscard]] explicit operator bool() const noexcept { return get() != nullptr; }
    // The target, or null after a warning that names `action`:
    //   if (auto* a = animator.use("SetTrigger")) a->SetTrigger("FadeOut");
    [[nodiscard]] T* use(std::string_view action) const { return static_cast<T*>(use_base(action)); }
};

}  // namespace gs
