#pragma once
// The ragdoll switch: the one place where a figure's body parts change mode.
// While the figure is animated its parts are kinematic and follow their
// entities (the animation, the root that walks); their joints rest. Gone limp,
// the parts are dynamic and fall as one body, held together by the joints
// between them (joints.h).

#include "platform/core/refs.h"

#include <span>

namespace gs {

class Rigidbody;

// Every part kinematic: it follows its entity.
void ragdoll_animate(std::span<const Ref<Rigidbody>> parts);
// Every part dynamic: it falls from where it stands, at rest.
void ragdoll_go_limp(std::span<const Ref<Rigidbody>> parts);

}  // namespace gs
