/*
 * Turns a set-up rule into a short phrase for reports. The rule's kind picks the wording, and
 * which of its fields are filled in depends on that kind. Where a component type is wanted, its
 * name comes from the registry. A condition on a called operation is added at the end, whatever
 * the kind.
 */
#include "platform/core/setup_rule.h"

#include "platform/core/registry.h"

namespace gs {

namespace {
std::string in_quotes(std::string_view s) {
    std::string q;
    // Room for the text and its two quotes; s itself is copied unchanged.
    q.reserve(s.size() + 2);
    q += '"';
    q += s;
    q += '"';
    return q;
}
}  // namespace

std::string SetupRule::summary() const {
    std::string s;
    switch (kind) {
        case Kind::OnEntity: {
            // A type that the registry does not find is called "component", so the phrase still
            // reads as a sentence.
            const ComponentType* t = ComponentRegistry::instance().find(wanted);
            s = "needs a " + (t ? t->name : std::string("component")) + " on its entity";
            break;
        }
        case Kind::TriggerVolume: s = "needs a trigger collider on its entity"; break;
        case Kind::FirstColliderTrigger: s = "its entity's first collider is a trigger"; break;
        case Kind::Wired: s = "its event " + in_quotes(subject) + " is wired"; break;
        case Kind::Uses: s = in_quotes(subject) + " is set"; break;
        case Kind::AnimatorCalls:
            s = "the animator in " + in_quotes(subject) + " calls " + op + " after " + in_quotes(trigger);
            break;
        case Kind::AnimatorTrigger: s = "its Animator has the trigger " + in_quotes(subject); break;
        case Kind::TagCarried: s = "an entity is tagged " + in_quotes(subject); break;
        case Kind::SceneListed: s = in_quotes(subject) + " is in the scene list"; break;
        case Kind::Called: s = "an event calls " + subject; break;
        case Kind::StartsInactive: s = "its entity starts inactive"; break;
        case Kind::OneOf: {
            s = in_quotes(subject) + " is one of ";
            // The separator goes before every value but the first: subject mode with values a and
            // b gives "mode" is one of "a", "b".
            for (std::size_t i = 0; i < values.size(); ++i) s += (i ? ", " : "") + in_quotes(values[i]);
            break;
        }
        case Kind::Tagged: s = "its entity is tagged " + in_quotes(subject); break;
        case Kind::ColliderHere: s = "its entity has a collider"; break;
        case Kind::InScene: {
            const ComponentType* t = ComponentRegistry::instance().find(wanted);
            s = "the scene has a " + (t ? t->name : std::string("component"));
            break;
        }
        case Kind::BuildSetting: s = "game.json sets " + in_quotes(subject); break;
        case Kind::TaggedNeeds:
            s = "where its entity is tagged ";
            s += in_quotes(subject);
            s += ", it has a ";
            s += op;
            break;
        case Kind::Labelled: s = in_quotes(subject) + " is set or a Text gives its words"; break;
    }
    // A Wired rule on done that applies only when Open is called reads: its event "done" is wired
    // (where Open is called).
    if (!only_when_called.empty()) s += " (where " + only_when_called + " is called)";
    return s;
}

}  // namespace gs
