/*
 * Switches a set of rigid bodies between kinematic and dynamic, one by one in the order given,
 * skipping references that resolve to null.
 */
#include "platform/physics/ragdoll.h"

#include "platform/physics/bodies.h"

namespace gs {

void ragdoll_animate(std::span<const Ref<Rigidbody>> parts) {
    for (const Ref<Rigidbody>& ref : parts)
        if (Rigidbody* rb = ref.get()) rb->set_kinematic(true);
}

void ragdoll_go_limp(std::span<const Ref<Rigidbody>> parts) {
    for (const Ref<Rigidbody>& ref : parts)
        if (Rigidbody* rb = ref.get()) rb->set_kinematic(false);
}

}  // namespace gs
