/*
 * Composes an entity's world pose from its local values by recursing up the parents, and converts
 * world poses back to local ones. Changes of tag, activity, parent and life go to the world
 * instead. World poses are not cached, so each read walks the whole chain.
 */
#include "platform/core/entity.h"

#include "platform/core/registry.h"
#include "platform/core/world.h"

namespace gs {

Entity::~Entity() = default;

void Entity::set_tag(std::string tag) { world_->set_tag(*this, std::move(tag)); }
void Entity::set_active(bool on) { world_->set_active(*this, on); }
void Entity::destroy() { world_->destroy(*this); }
void Entity::set_parent(Entity* parent, bool keep_world_pose) {
    // Read before the parent changes, since both are composed through the old parent. Scale is not
    // carried over, so the world size may change.
    const Vec3 p = position();
    const Quat r = rotation();
    world_->set_parent(*this, parent);
    if (keep_world_pose) {
        set_position(p);
        set_rotation(r);
    }
}

Vec3 Entity::position() const noexcept {
    if (!parent_) return local_position_;
    return parent_->transform_point(local_position_);
}

Quat Entity::rotation() const noexcept {
    if (!parent_) return local_rotation_;
    return parent_->rotation() * local_rotation_;
}

void Entity::set_position(const Vec3& world_position) noexcept {
    set_local_position(parent_ ? parent_->inverse_transform_point(world_position) : world_position);
}

void Entity::set_rotation(const Quat& world_rotation) noexcept {
    set_local_rotation(parent_ ? glm::inverse(parent_->rotation()) * world_rotation : world_rotation);
}

Vec3 Entity::transform_point(const Vec3& local) const noexcept {
    // Scale, then rotation, then offset: unrotated, with scale 2 and position 5, local x 1 gives
    // 7.
    Vec3 p = local_rotation_ * (local * local_scale_) + local_position_;
    return parent_ ? parent_->transform_point(p) : p;
}

Vec3 Entity::inverse_transform_point(const Vec3& world_point) const noexcept {
    const Vec3 in_parent = parent_ ? parent_->inverse_transform_point(world_point) : world_point;
    // Undoes those steps in reverse: (7 - 5) / 2 = 1. An axis of zero scale yields 0 rather than a
    // division by zero.
    Vec3 v = glm::inverse(local_rotation_) * (in_parent - local_position_);
    auto safe_div = [](double a, double b) { return b == 0.0 ? 0.0 : a / b; };
    return {safe_div(v.x, local_scale_.x), safe_div(v.y, local_scale_.y), safe_div(v.z, local_scale_.z)};
}

Entity* Entity::find_child(std::string_view name) const noexcept {
    for (Entity* c : children_)
        if (c->name_ == name) return c;
    return nullptr;
}

Component* Entity::get_component(const ComponentType& type) const noexcept {
    for (const auto& c : components_)
        if (&c->type() == &type) return c.get();
    return nullptr;
}

}  // namespace gs
