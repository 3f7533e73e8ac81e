#pragma once
// One set-up rule: what a behaviour needs from the scene around it to work at
// all, as its class declares it in its `describe` (registry.h). The scene
// layer checks the rules before play (platform/scene/setup_rules.h).

#include <cstdint>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

namespace gs {

class Component;

struct SetupRule {
    enum class Kind : std::uint8_t {
        OnEntity,              // a component of a type on the behaviour's own entity
        TriggerVolume,         // a trigger collider on its entity
        FirstColliderTrigger,  // the first collider of its entity is a trigger
        Wired,                 // an event field calls at least one operation
        Uses,                  // a reference, clip or scene field is set
        AnimatorCalls,         // the animator a field names leads from a trigger to a state whose event calls an operation
        AnimatorTrigger,       // the animator on its own entity has a trigger parameter
        TagCarried,            // some entity of the scene (or a template it can copy) carries a tag
        SceneListed,           // a fixed scene name is in game.json's scene list
        Called,                // some event of the game calls one of its operations on it
        StartsInactive,        // its entity is inactive when the scene starts
        OneOf,                 // a string field holds one of a set of values
        Tagged,                // its entity, or one below it, carries a tag
        ColliderHere,          // its entity, or one below it, has a collider
        InScene,               // some entity of the scene (or a template it can copy) has a component of a type
        BuildSetting,          // a build setting of game.json is set ("ads.game_id", "consent.terms_url", ...)
        TaggedNeeds,           // on an entity with a tag, a component of a type (by name) is on that entity too
        Labelled,              // a text field is set, or a Text on its entity or below gives the words
    };

    Kind kind = Kind::Uses;
    std::string subject;  // field, event, tag, scene, operation or parameter, by kind
    std::string trigger;  // AnimatorCalls: the trigger parameter that starts the state
    std::string op;       // AnimatorCalls: the operation the state's event must call; TaggedNeeds: the type wanted
    std::vector<std::string> values;  // OneOf: the values allowed
    std::string why;      // what goes wrong in play when the rule is broken
    std::string only_when_called;  // an operation: the rule applies only where it is called
    // OnEntity, InScene: the type wanted, and a test of a component against it.
    std::type_index wanted = typeid(void);
    bool (*is_a)(const Component&) = nullptr;

    SetupRule& when_called(std::string operation) {
        only_when_called = std::move(operation);
        return *this;
    }
    // The rule in a few words ("needs a Text on its entity"), for reports.
    [[nodiscard]] std::string summary() const;
};

}  // namespace gs
