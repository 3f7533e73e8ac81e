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

#include "platform/core/setup_rule.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gs {

class Component;
struct GameDef;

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

// The checker knows a few component kinds of the layers above it (colliders
// and the walker in physics, the animator in media) only through the tests
// that those layers register here when the program starts.
enum class SetupKind : std::uint8_t { Collider, Walker, Animator };
void register_setup_kind(SetupKind kind, bool (*is)(const Component&)) noexcept;
[[nodiscard]] bool is_setup_kind(SetupKind kind, const Component* c) noexcept;
// The usual test: a component of class C or of one derived from it.
template <typename C>
bool is_component_of(const Component& c) noexcept {
    return dynamic_cast<const C*>(&c) != nullptr;
}

// Checks every set-up rule of every component in every scene and template of
// a loaded (valid) game, in file order. Rules that apply only when an
// operation is called are left out where nothing calls it.
[[nodiscard]] std::vector<SetupFinding> check_setup(const GameDef& game);

// The names that build_setting rules may use.
[[nodiscard]] bool is_build_setting(std::string_view name) noexcept;

// The broken rules only.
[[nodiscard]] std::vector<SetupFinding> setup_warnings(const GameDef& game);

}  // namespace gs
