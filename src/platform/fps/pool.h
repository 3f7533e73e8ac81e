#pragma once
// The framework's object pool, impact marks and arrows.
//
// ObjectPool sits on the pool's root entity. Before its first frame it makes
// `markCount` copies of `markTemplate` under the root, switched off: each copy
// is an impact-mark holder, and the holder's tree carries one ImpactMark. A
// shot that hits a surface takes the next holder in turn (the oldest mark is
// reused once all are out), moves it under the hit entity at the hit point and
// switches it on; so marks stick to what they hit and move with it.
//
//   { "id": "pool", "components": [ { "type": "ObjectPool", "markTemplate": "bulletHole", "markCount": 16 } ] }
//   "templates": { "bulletHole": { "active": false, "children": [
//       { "id": "decal", "components": [ { "type": "ImpactMark" } ] } ] } }
//
// Whoever takes away something that marks or arrows may be stuck in (an item
// picked up, an object broken) hands them back first:
//   - ImpactMark::return_to_pool(): the holder goes back under the root of the
//     pool that made it (a mark placed in the scene by hand: the scene's pool)
//     and is switched off;
//   - Arrow::release(): the arrow drops off (no parent), its rigid body moves
//     under physics again, its box collider turns solid, it is tagged "Usable"
//     (the player can pick it up again) and marked falling.
// Both work on inactive marks and arrows too; collect them with
// Entity::get_components_in_children, which includes inactive entities.

#include "platform/core/component.h"
#include "platform/core/math.h"
#include "platform/core/refs.h"
#include "platform/core/values.h"
#include "platform/core/registry.h"

#include <vector>

namespace gs {

class ObjectPool;
class Entity;
class World;

// On an impact mark's entity (inside its holder's tree).
// Set-up: made by an ObjectPool from its template; `holder` defaults to the
// template copy's root (the pool's child).
class ImpactMark : public Component {
public:
    EntityRef holder;  // the entity that the pool moves around; empty: the copy's root

    static void describe(TypeBuilder<ImpactMark>& t);

    // The holder back under the pool's root, switched off (and the mark too).
    void return_to_pool();
    [[nodiscard]] Entity* holder_entity() const;
    [[nodiscard]] ObjectPool* pool() const;

private:
    friend class ObjectPool;
    Ref<ObjectPool> pool_;
};

// On the pool's root entity; a scene has one.
// Set-up: `markTemplate` is a template whose tree holds an ImpactMark.
class ObjectPool : public Behaviour {
public:
    TemplateRef markTemplate;  // one impact-mark holder
    int markCount = 16;        // holders made before the first frame (0 or more)

    static void describe(TypeBuilder<ObjectPool>& t);
    void Start() override;
    void OnDestroy() override;

    // Takes the next holder (the oldest when all are out), puts it under
    // `surface` at `point` facing along `normal`, and switches it on. Null when
    // the pool has no holders.
    ImpactMark* place_mark(Entity& surface, const Vec3& point, const Vec3& normal);
    [[nodiscard]] const std::vector<Ref<ImpactMark>>& marks() const noexcept { return marks_; }

private:
    std::vector<Ref<ImpactMark>> marks_;
    std::size_t next_ = 0;
};

// The pool of the world (the first live one), or null.
[[nodiscard]] ObjectPool* find_pool(World& world);

// An arrow of the framework. Set-up: a Rigidbody and a BoxCollider on the
// same entity. Stuck in something, the body is kinematic, the box a trigger
// and the arrow a child of what it hit.
class Arrow : public Behaviour {
public:
    bool falling = false;  // released and dropping under physics

    static void describe(TypeBuilder<Arrow>& t);
    void release();
    // The use action on a released arrow: the player takes it (it goes).
    void PickUpItem(EntityRef user);
};

}  // namespace gs
