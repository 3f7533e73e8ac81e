#pragma once
// Set-up rules: what a behaviour needs from the scene around it to work at
// all. A fault of this kind never stops the game (a counter without its text
// simply shows nothing, an item whose first collider is solid is taken in
// every physics step), so the engine checks the rules before play instead:
// `graveshift check` prints each broken rule as a warning with the file, the
// JSON path and the fix, `run` and `play` write the same warnings to the log
// when they start, and `check --strict` treats them as errors.
//
// Each class declares its rules in its `describe`, one line per rule, next
// to the fields they are about:
//
//   t.field("ObjTrigger", &FoodMission::ObjTrigger);
//   t.uses("ObjTrigger", "it is switched on when the last item has gone");
//   t.needs(on_entity<Text>, "it shows the tally on it");
//   t.counts_tag("Food", "the mission would be complete in its first frame");
//   t.called("SaveCivilian", "the tally would stay at 0");
//
// A rule with `.when_called("Op")` only applies to a behaviour whose
// operation Op some event of the game calls (a button's click, an item's
// event, an animation event): a ButtonSettings that only loads its track in
// the level-select scene needs no nextLevel.

#include <cstdint>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

namespace gs {

class Component;
struct GameDef;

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
    };

    Kind kind = Kind::Uses;
    std::string subject;  // field, event, tag, scene, operation or parameter, by kind
    std::string trigger;  // AnimatorCalls: the trigger parameter that starts the state
    std::string op;       // AnimatorCalls: the operation the state's event must call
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

// One rule of one behaviour instance (or of a component in a template),
// checked against the scene it sits in.
struct SetupFinding {
    std::string scene;      // scene name ("" for a game-wide template)
    std::string component;  // the behaviour's class
    std::string entity;     // its entity's label
    std::string rule;       // SetupRule::summary()
    std::string file;
    std::string path;       // JSON pointer of what to fix
    bool held = true;
    std::string message;    // when broken: "<Class> on '<entity>': what, why; fix: ..."
    [[nodiscard]] std::string text() const;  // "FILE: PATH: message"
};

// Checks every set-up rule of every component in every scene and template of
// a loaded (valid) game, in file order. Rules that apply only when an
// operation is called are left out where nothing calls it.
[[nodiscard]] std::vector<SetupFinding> check_setup(const GameDef& game);

// The names that build_setting rules may use.
[[nodiscard]] bool is_build_setting(std::string_view name) noexcept;

// The broken rules only.
[[nodiscard]] std::vector<SetupFinding> setup_warnings(const GameDef& game);

}  // namespace gs
