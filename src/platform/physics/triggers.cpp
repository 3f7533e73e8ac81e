#include "platform/physics/world_state.h"

#include "platform/core/run.h"
#include "platform/core/entity.h"
#include "platform/core/world.h"

namespace gs {
namespace physics_detail {

// --- Triggers ----------------------------------------------------------------------------------

void WorldState::consider(const Collider& t, const Collider& o) {
    if (&t.entity() == &o.entity()) return;
    if (t.owner_ && t.owner_ == o.owner_) return;
    const bool t_moves = t.owner_ || t.walker_, o_moves = o.owner_ || o.walker_;
    if (!t_moves && !o_moves) return;  // two static colliders never report
    if (ignored(t, o)) return;
    if (!shapes_overlap(t.state_->world, o.state_->world)) return;
    scratch.push_back({t.order_, t.life_, o.order_, o.life_, t.id(), o.id()});
}

void WorldState::find_overlaps() {
    scratch.clear();
    btBroadphasePairArray& pairs = broadphase.getOverlappingPairCache()->getOverlappingPairArray();
    // A trigger meets another collider's object, or a body: then each of its solid colliders.
    auto meet = [this](const Collider& t, const btCollisionObject* other) {
        if (const Collider* o = collider_of(other)) {
            if (o->state_) consider(t, *o);
        } else if (const Rigidbody* rb = body_of(other)) {
            for (const Collider* o : rb->state_->solids) consider(t, *o);
        }
    };
    for (int i = 0; i < pairs.size(); ++i) {
        const btBroadphasePair& p = pairs[i];
        const auto* oa = static_cast<const btCollisionObject*>(p.m_pProxy0->m_clientObject);
        const auto* ob = static_cast<const btCollisionObject*>(p.m_pProxy1->m_clientObject);
        const Collider* a = collider_of(oa);
        const Collider* b = collider_of(ob);
        if (a && a->state_ && a->state_->trigger) meet(*a, ob);
        if (b && b->state_ && b->state_->trigger) meet(*b, oa);
    }
    std::sort(scratch.begin(), scratch.end(), [](const Overlap& x, const Overlap& y) { return x.before(y); });
}

bool WorldState::still_live(ComponentId id, std::uint64_t life) const {
    const auto* c = dynamic_cast<const Collider*>(run.world().resolve(id));
    return c && c->state_ && c->life_ == life;
}

// Compares this step's overlaps with the last step's.
void WorldState::report(std::vector<TriggerReport>& out) {
    out.clear();
    std::size_t i = 0, j = 0;
    while (i < overlaps.size() || j < scratch.size()) {
        if (j >= scratch.size() || (i < overlaps.size() && overlaps[i].before(scratch[j]))) {
            const Overlap& gone = overlaps[i++];
            // It left the volume, or it (or the trigger) stopped being live: only the first is an exit.
            if (still_live(gone.trigger, gone.t_life) && still_live(gone.other, gone.o_life))
                out.push_back({gone.trigger, gone.other, TriggerPhase::Exit});
        } else if (i >= overlaps.size() || scratch[j].before(overlaps[i])) {
            // A collider that came in is inside from this step on: it enters,
            // and stays in every step it is inside, this one included.
            const Overlap& now = scratch[j++];
            out.push_back({now.trigger, now.other, TriggerPhase::Enter});
            out.push_back({now.trigger, now.other, TriggerPhase::Stay});
        } else {
            const Overlap& now = scratch[j++];
            ++i;
            out.push_back({now.trigger, now.other, TriggerPhase::Stay});
        }
    }
    overlaps.swap(scratch);
}

}  // namespace physics_detail
}  // namespace gs
