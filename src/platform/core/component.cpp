/*
 * Answers a component's type and live-state queries, and hands enabled changes to the world.
 */
#include "platform/core/component.h"

#include "platform/core/entity.h"
#include "platform/core/registry.h"
#include "platform/core/world.h"

namespace gs {

std::string_view Component::type_name() const noexcept { return type_ ? std::string_view(type_->name) : "component"; }

void Component::set_enabled(bool on) { world_->set_enabled(*this, on); }

bool Component::is_active_and_enabled() const noexcept {
    // The entity's flag already covers its ancestors; dying_ excludes components in teardown.
    return enabled_ && !dying_ && entity_ && entity_->active_in_hierarchy();
}

}  // namespace gs
