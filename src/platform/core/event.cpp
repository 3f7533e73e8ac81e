/*
 * Runs the calls wired to an Event. Both fire() overloads end in invoke(), which looks up each
 * target entity and component at that moment and runs the operation on it. The firing_ flag stays
 * set for the whole loop, so a listener that fires the same Event again returns early.
 */
#include "platform/core/event.h"

#include "platform/core/component.h"
#include "platform/core/entity.h"
#include "platform/core/world.h"
#include "platform/core/registry.h"

namespace gs {

std::string_view arg_kind_name(ArgKind k) noexcept {
    switch (k) {
        case ArgKind::None: return "none";
        case ArgKind::Bool: return "bool";
        case ArgKind::Int: return "int";
        case ArgKind::Float: return "float";
        case ArgKind::String: return "string";
        case ArgKind::SceneName: return "scene";
    }
    return "none";
}

void Event::fire() const { invoke(nullptr); }

void Event::fire(double value) const {
    // Held as the double alternative; an int operation converts it through ArgTraits, so 2.7
    // arrives as 2.
    const OpArg a = value;
    invoke(&a);
}

void Event::invoke(const OpArg* event_arg) const {
    if (firing_) {
        if (origin_.owner) {
            std::string msg = std::string(origin_.owner->type_name()) + " on '" + origin_.owner->entity().label() +
                              "': event '" + (origin_.field ? origin_.field : "?") +
                              "' fired again while it was firing (a cycle of calls; the nested firing is skipped)";
            origin_.owner->world().warn_once(msg);
        }
        return;
    }
    // The destructor clears the flag even when a listener throws, so the event can fire again
    // later.
    struct Firing {
        bool& flag;
        explicit Firing(bool& f) : flag(f) { flag = true; }
        ~Firing() { flag = false; }
    } firing(firing_);
    // Index loop: a listener may not add calls, but copying costs an allocation.
    for (std::size_t i = 0; i < calls_.size(); ++i) {
        const EventCall& call = calls_[i];
        Entity* target = call.target.get();
        if (!target || !call.op) continue;  // target gone: skipped
        Component* c = target->get_component(*call.type);
        if (!c) continue;
        // Plain fire() passes null, so a call with pass_event_arg set then falls back to its fixed
        // argument.
        call.op->call(*c, call.pass_event_arg && event_arg ? *event_arg : call.arg);
    }
}

}  // namespace gs
