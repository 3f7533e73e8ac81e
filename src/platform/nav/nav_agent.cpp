/*
 * Holds what the game wants of an agent and leaves the moving to Navigation, which keeps a pointer
 * to the component while it is live. SetDestination and ResetPath only change the wish and clear
 * target_sent_; Navigation::step passes it to the crowd the next time it runs. Whatever needs the
 * mesh depends on nav_ and on a crowd slot of 0 or more.
 */
#include "platform/nav/nav_agent.h"

#include "platform/core/run.h"
#include "platform/core/entity.h"
#include "platform/nav/navigation.h"
#include "platform/scene/loader.h"
#include "platform/core/registry.h"

#include <DetourCrowd.h>

#include <utility>

namespace gs {

void NavMeshAgent::describe(TypeBuilder<NavMeshAgent>& t) {
    t.field("speed", &NavMeshAgent::speed);
    t.field("acceleration", &NavMeshAgent::acceleration);
    t.field("angularSpeed", &NavMeshAgent::angularSpeed);
    t.field("stoppingDistance", &NavMeshAgent::stoppingDistance);
    t.field("radius", &NavMeshAgent::radius);
    t.field("height", &NavMeshAgent::height);
    t.field("updateRotation", &NavMeshAgent::updateRotation);
    t.field("isStopped", &NavMeshAgent::isStopped);
    t.op("Stop", &NavMeshAgent::Stop);
    t.op("Resume", &NavMeshAgent::Resume);
    t.op("ResetPath", &NavMeshAgent::ResetPath);
    t.custom({}, [](Component& c, const nlohmann::json& j, LoadContext& ctx) {
        // A size is reported only if its key is present in the JSON, so the message can quote the
        // value found there; zero passes.
        static constexpr std::pair<const char*, double NavMeshAgent::*> kSizes[] = {
            {"speed", &NavMeshAgent::speed},         {"acceleration", &NavMeshAgent::acceleration},
            {"angularSpeed", &NavMeshAgent::angularSpeed}, {"stoppingDistance", &NavMeshAgent::stoppingDistance},
            {"radius", &NavMeshAgent::radius},       {"height", &NavMeshAgent::height}};
        const auto& a = static_cast<const NavMeshAgent&>(c);
        for (const auto& [key, member] : kSizes) {
            if (!j.contains(key) || a.*member >= 0.0) continue;
            push_path(ctx, key);
            ctx.error(std::string(key) + " must not be negative (found " + j[key].dump() + ")");
            pop_path(ctx);
        }
    });
}

void NavMeshAgent::on_live_changed(bool live) {
    Navigation& nav = run().subsystem<Navigation>();
    if (live) nav.add_agent(*this);
    else nav.remove_agent(*this);
}

bool NavMeshAgent::SetDestination(const Vec3& target) {
    if (!nav_ || index_ < 0) return false;
    Vec3 snapped;
    if (!nav_->nearest_point(target, 2.0, snapped)) return false;
    // Asking again for the same spot leaves target_sent_ alone, so a call in every frame does not
    // make the crowd plan anew.
    if (has_target_ && snapped == target_) return true;
    target_ = snapped;
    has_target_ = true;
    target_sent_ = false;
    return true;
}

void NavMeshAgent::ResetPath() {
    has_target_ = false;
    target_sent_ = false;
}

bool NavMeshAgent::Warp(const Vec3& position) {
    entity().set_position(position);
    if (!nav_) return false;
    nav_->place_agent(*this);
    // Comes after the placing, so that the agent does not walk back towards its old destination.
    ResetPath();
    return index_ >= 0;
}

double NavMeshAgent::remainingDistance() const noexcept {
    if (!has_target_) return 0.0;
    // Height is left out: 3 m along x and 4 m along z give 5, whatever the difference in y.
    const Vec3 d = target_ - entity().position();
    return glm::length(Vec3(d.x, 0.0, d.z));
}

Vec3 NavMeshAgent::velocity() const noexcept {
    if (!nav_ || !nav_->crowd_ || index_ < 0) return Vec3(0.0);
    const dtCrowdAgent* a = nav_->crowd_->getAgent(index_);
    return Vec3(a->vel[0], a->vel[1], a->vel[2]);
}

GS_REGISTER_COMPONENT(NavMeshAgent)

}  // namespace gs
