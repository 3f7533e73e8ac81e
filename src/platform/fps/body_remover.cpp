/*
 * Counts game time from the first enabled physics step and, once the stay is over, frees the
 * arrows in the tree and destroys the entity.
 */
#include "platform/fps/body_remover.h"

#include "platform/core/time.h"
#include "platform/fps/pool.h"

#include <vector>

namespace gs {

void BodyRemover::describe(TypeBuilder<BodyRemover>& t) { t.field("bodyStayTime", &BodyRemover::bodyStayTime); }

void BodyRemover::FixedUpdate() {
    if (started_at_ < 0.0) started_at_ = time().time;
    // The 1e-9 absorbs rounding in the game time, so a stay of 15 s ends on the step that reaches
    // 15, not one later.
    if (entity().destroy_pending() || time().time - started_at_ < static_cast<double>(bodyStayTime) - 1e-9) return;
    remove();
}

void BodyRemover::remove() {
    std::vector<Arrow*> arrows;
    entity().get_components_in_children(arrows);
    for (Arrow* a : arrows) a->release();
    for (std::size_t i = 0; i < entity().components().size(); ++i) {
        Component& c = *entity().components()[i];
        if (const OpInfo* op = c.type().op("resetDissolveMaterial"); op && op->arg == ArgKind::None) op->call(c, {});
    }
    entity().destroy();
}

GS_REGISTER_COMPONENT(BodyRemover)

}  // namespace gs
