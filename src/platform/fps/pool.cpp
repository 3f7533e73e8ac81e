/*
 * Reuses a fixed ring of impact-mark holders, made once at Start and then moved from surface to
 * surface. Start enters the pool in a list kept by the world, which is how find_pool reaches it
 * for a weapon or a mark without a link of its own, and OnDestroy takes it out. place_mark hands
 * holders out in ring order; return_to_pool puts one back under the pool and leaves that order
 * alone. Arrows work apart from the pool and hold no link to it.
 */
#include "platform/fps/pool.h"

#include "platform/engine/engine.h"
#include "platform/core/world.h"
#include "platform/physics/bodies.h"
#include "platform/scene/game.h"
#include "platform/scene/loader.h"

#include <glm/gtx/quaternion.hpp>

#include <algorithm>

namespace gs {

GS_REGISTER_COMPONENT(ImpactMark)
GS_REGISTER_COMPONENT(ObjectPool)
GS_REGISTER_COMPONENT(Arrow)

namespace {
constexpr std::string_view kPoolList = "ObjectPool";
}

// --- ImpactMark ----------------------------------------------------------------------

void ImpactMark::describe(TypeBuilder<ImpactMark>& t) { t.field("holder", &ImpactMark::holder); }

Entity* ImpactMark::holder_entity() const {
    // An unset or vanished holder falls back to the mark's own entity, so the result is never null
    // and callers use it unchecked.
    if (Entity* h = holder.get()) return h;
    return &entity();
}

ObjectPool* ImpactMark::pool() const {
    if (ObjectPool* p = pool_.get()) return p;
    // A mark placed in the scene by hand belongs to the scene's pool.
    return find_pool(world());
}

void ImpactMark::return_to_pool() {
    Entity* h = holder_entity();
    if (ObjectPool* p = pool()) h->set_parent(&p->entity(), false);
    else world().warn_once("ImpactMark on '" + entity().label() + "': no object pool to return to");
    // Reached with or without a pool, so the mark is switched off either way.
    h->set_active(false);
    if (h != &entity()) entity().set_active(false);
}

// --- ObjectPool ----------------------------------------------------------------------

void ObjectPool::describe(TypeBuilder<ObjectPool>& t) {
    t.field("markTemplate", &ObjectPool::markTemplate);
    t.uses("markTemplate", "the bullet holes have nothing to be copied from");
    t.field("markCount", &ObjectPool::markCount);
    t.custom({}, [](Component& c, const nlohmann::json&, LoadContext& ctx) {
        if (static_cast<ObjectPool&>(c).markCount < 0) {
            ctx.path.push_back("markCount");
            ctx.error("markCount must be 0 or more");
            ctx.path.pop_back();
        }
    });
}

void ObjectPool::Start() {
    auto& pools = world().live_list(kPoolList);
    // Entered before the early returns below: a pool without marks can still be found, and its
    // place_mark gives null.
    pools.push_back(this);
    if (markCount <= 0) return;
    const TemplateDef* def = engine().find_template(markTemplate.name);
    if (!def) {
        world().warn_once("ObjectPool on '" + entity().label() + "': no markTemplate");
        return;
    }
    marks_.reserve(static_cast<std::size_t>(markCount));
    for (int i = 0; i < markCount; ++i) {
        Entity* holder = engine().instantiate(*def, &entity());
        if (!holder) break;
        std::vector<ImpactMark*> found;
        holder->get_components_in_children(found);
        if (found.empty()) {
            world().warn_once("ObjectPool on '" + entity().label() + "': markTemplate holds no ImpactMark");
            holder->destroy();
            // Later copies would come from the same template, so the loop ends here.
            break;
        }
        ImpactMark* mark = found.front();
        // A holder that the template sets itself is kept.
        if (!mark->holder.get()) mark->holder = EntityRef(holder);
        mark->pool_ = Ref<ObjectPool>(this, RefOrigin{mark, "pool"});
        holder->set_active(false);
        marks_.emplace_back(mark, RefOrigin{this, "marks"});
    }
}

void ObjectPool::OnDestroy() { std::erase(world().live_list(kPoolList), static_cast<Component*>(this)); }

ImpactMark* ObjectPool::place_mark(Entity& surface, const Vec3& point, const Vec3& normal) {
    // At most one turn of the ring: with 3 marks and next_ at 2 the slots tried are 2, 0, 1. An
    // empty ring skips the loop and so the modulo by zero.
    for (std::size_t tries = 0; tries < marks_.size(); ++tries) {
        ImpactMark* mark = marks_[next_].get();
        next_ = (next_ + 1) % marks_.size();
        if (!mark) continue;  // destroyed with what it was stuck to
        Entity* h = mark->holder_entity();
        // A reused holder may still be on at its old surface; it stays off until its new place is
        // set.
        h->set_active(false);
        h->set_parent(&surface, false);
        const Vec3 n = safe_normalize(normal);
        // Lifted 0.01 along the normal so that the mark does not lie in the surface's own plane.
        h->set_position(point + n * 0.01);
        // Turns the forward axis into the surface; a zero normal gives no direction, so the old
        // rotation stays.
        if (n != Vec3{0.0}) h->set_rotation(glm::rotation(kForward, -n));
        h->set_active(true);
        mark->entity().set_active(true);
        return mark;
    }
    return nullptr;
}

ObjectPool* find_pool(World& world) {
    for (Component* c : world.live_list(kPoolList))
        if (c->is_active_and_enabled()) return static_cast<ObjectPool*>(c);
    return nullptr;
}

// --- Arrow ---------------------------------------------------------------------------

void Arrow::describe(TypeBuilder<Arrow>& t) {
    t.field("falling", &Arrow::falling);
    t.call("PickUpItem", &Arrow::PickUpItem);
}

void Arrow::release() {
    entity().set_parent(nullptr, true);
    if (auto* rb = get_component<Rigidbody>()) rb->set_kinematic(false);
    else world().warn_once("Arrow on '" + entity().label() + "': no Rigidbody");
    if (auto* box = get_component<BoxCollider>()) box->isTrigger = false;
    else world().warn_once("Arrow on '" + entity().label() + "': no BoxCollider");
    entity().set_tag("Usable");
    falling = true;
}

void Arrow::PickUpItem(EntityRef) { entity().destroy(); }

}  // namespace gs
