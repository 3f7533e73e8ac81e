/*
 * Turns stored ids back into live pointers by asking the World on each access, so no pointer to a
 * target is kept between uses. get() and get_base() return null quietly, while use() and
 * use_base() also report the missing target.
 */
#include "platform/core/refs.h"

#include "platform/core/component.h"
#include "platform/core/entity.h"
#include "platform/core/world.h"

namespace gs {

EntityRef::EntityRef(Entity* e) : world_(e ? &e->world() : nullptr), id_(e ? e->id() : EntityId{}) {}

Entity* EntityRef::get() const noexcept { return world_ ? world_->resolve(id_) : nullptr; }

Entity* EntityRef::use(std::string_view action) const {
    Entity* e = get();
    // The owner's world comes first because a reference that was never set may have no world of
    // its own.
    if (!e && origin_.owner) origin_.owner->world().warn_missing(origin_, "entity", action, is_set());
    else if (!e && world_) world_->warn_missing(origin_, "entity", action, is_set());
    return e;
}

void EntityRef::set_active(bool on) const {
    if (Entity* e = use(on ? "activate" : "deactivate")) e->set_active(on);
}

void EntityRef::destroy() const {
    if (Entity* e = use("destroy")) e->destroy();
}

// A missing target reads as inactive, with no warning.
bool EntityRef::active_self() const noexcept {
    Entity* e = get();
    return e && e->active_self();
}

bool EntityRef::active_in_hierarchy() const noexcept {
    Entity* e = get();
    return e && e->active_in_hierarchy();
}

ComponentRefBase ComponentRefBase::make(Component* c, RefOrigin origin) {
    // The null id makes is_set() false, while the owner's world and origin are kept for a later
    // warning.
    if (!c) return ComponentRefBase(origin.owner ? &origin.owner->world() : nullptr, ComponentId{}, origin);
    return ComponentRefBase(&c->world(), c->id(), origin);
}

Component* ComponentRefBase::get_base() const noexcept { return world_ ? world_->resolve(id_) : nullptr; }

Component* ComponentRefBase::use_base(std::string_view action) const {
    Component* c = get_base();
    if (!c) {
        World* w = origin_.owner ? &origin_.owner->world() : world_;
        if (w) w->warn_missing(origin_, "component", action, is_set());
    }
    return c;
}

}  // namespace gs
