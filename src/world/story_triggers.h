#pragma once
// Story triggers: behaviours on trigger volumes that move a level's story
// along by switching entities on and off. Two groups share one pattern:
//  - text triggers show a text entity and hide it again waitTime seconds later;
//  - switch triggers show and hide the entities wired into their fields.
//
// The pattern (every member is a row of it):
//   before the first frame: the class's opening steps (usually: hide the text);
//   fires on: the player walking in (on enter), or every physics step while a
//     collider stays inside and the named button "Use" is held (on stay with
//     Use: the held state, so a hold fires again on every step);
//   filter: the other collider's entity must be tagged "Player", or (any) no test;
//   on firing: the class's steps, in order: show / hide / destroy an entity
//     field, begin one more WaitForSec, destroy the own entity;
//   WaitForSec: waits waitTime whole seconds of scaled game time once, then
//     runs the class's closing steps. Every firing begins one more instance;
//     waiting instances are not stopped, and they end in the order begun.
//     Destroying the own entity (end of frame) cancels the ones still waiting,
//     so a destroying member acts once.
//
// Switching only sets active flags. A target that is gone (destroyed by
// another trigger, say) is skipped with one warning naming the trigger, its
// entity and the field.
//
// Each class declares its own fields under its own names and a table, kRules,
// that reads like a row of the designer's table in docs/world.md; the hook is
// chosen by the class's base, StoryTrigger<Self, FiresOn::...>.
//
// Set-up: every member but NewMFTextTrigger needs a trigger collider on its
// own entity; every entity field it touches must be set in the scene.

#include "platform/core/behaviour.h"
#include "platform/core/entity.h"
#include "platform/core/refs.h"
#include "platform/core/routine.h"
#include "platform/core/registry.h"
#include "platform/services/input.h"

#include <array>
#include <cstddef>
#include <initializer_list>

namespace gs {

class Collider;

enum class FiresOn {
    Enter,        // the player walking in; "Use" not needed
    StayWithUse,  // every physics step inside while "Use" is held
    Nothing,      // no hook acts
};

enum class Filter {
    Player,  // the other collider's entity is tagged "Player"
    Any,     // any collider sets it off
};

// Steps that name no field.
enum class Then {
    StartWaitForSec,  // begin one more WaitForSec
    DestroySelf,      // destroy the trigger's own entity (end of frame)
};

template <typename Self>
struct StoryStep {
    enum class Kind { Show, Hide, Destroy, StartWaitForSec, DestroySelf };
    Kind kind = Kind::Show;
    EntityRef Self::*target = nullptr;

    constexpr StoryStep() = default;
    constexpr StoryStep(Kind k, EntityRef Self::*t) : kind(k), target(t) {}
    constexpr StoryStep(Then t)  // NOLINT: a bare Then reads as a step in a table
        : kind(t == Then::StartWaitForSec ? Kind::StartWaitForSec : Kind::DestroySelf) {}
};

template <typename Self>
constexpr StoryStep<Self> show(EntityRef Self::*t) { return {StoryStep<Self>::Kind::Show, t}; }
template <typename Self>
constexpr StoryStep<Self> hide(EntityRef Self::*t) { return {StoryStep<Self>::Kind::Hide, t}; }
template <typename Self>
constexpr StoryStep<Self> destroy(EntityRef Self::*t) { return {StoryStep<Self>::Kind::Destroy, t}; }

// A short fixed-capacity list, written as a braced list in a table.
template <typename T, std::size_t Capacity>
struct ShortList {
    std::array<T, Capacity> items{};
    std::size_t size = 0;

    constexpr ShortList() = default;
    constexpr ShortList(std::initializer_list<T> list) {
        for (const T& x : list) items[size++] = x;
    }
    [[nodiscard]] constexpr const T* begin() const { return items.data(); }
    [[nodiscard]] constexpr const T* end() const { return items.data() + size; }
};

template <typename Self>
struct StoryField {
    const char* name = nullptr;
    EntityRef Self::*member = nullptr;
};

template <typename Self>
using StorySteps = ShortList<StoryStep<Self>, 6>;

// The table of one class.
template <typename Self>
struct StoryRules {
    ShortList<StoryField<Self>, 5> fields;  // the entity fields, in declaration order
    ShortList<int Self::*, 1> waitTime;     // the members with a wait: waitTime, declared last
    StorySteps<Self> before_first_frame;
    Filter filter = Filter::Player;
    StorySteps<Self> on_firing;
    StorySteps<Self> after_wait;            // WaitForSec's closing steps
};

template <typename Self>
class StoryTriggerBase : public Behaviour {
public:
    static void describe(TypeBuilder<Self>& t);

    // Before the first frame: the class's opening steps.
    void Start() override { run(Self::kRules.before_first_frame); }

protected:
    // The hook fired (enter, or stay with "Use" held): filter, then the steps.
    void fire(Collider& other);

private:
    void run(const StorySteps<Self>& steps);
    Routine WaitForSec();
};

template <typename Self, FiresOn>
class StoryTrigger;

template <typename Self>
class StoryTrigger<Self, FiresOn::Enter> : public StoryTriggerBase<Self> {
public:
    // When another collider enters the volume.
    void OnTriggerEnter(Collider& other) override { this->fire(other); }
};

template <typename Self>
class StoryTrigger<Self, FiresOn::StayWithUse> : public StoryTriggerBase<Self> {
public:
    // Every physics step while another collider stays inside the volume.
    void OnTriggerStay(Collider& other) override {
        if (!this->input().button("Use")) return;
        this->fire(other);
    }
};

template <typename Self>
class StoryTrigger<Self, FiresOn::Nothing> : public StoryTriggerBase<Self> {};

// --- Text triggers -----------------------------------------------------------

// A text shown once on walking in; when its time is up the text entity and the
// trigger are destroyed.
class TextTriggerNew1 final : public StoryTrigger<TextTriggerNew1, FiresOn::Enter> {
public:
    EntityRef textObject;  // the text entity (hidden at start, destroyed at the end)
    int waitTime = 0;      // whole seconds the text stays

private:
    using T = TextTriggerNew1;
    friend StoryTriggerBase<T>;
    static constexpr StoryRules<T> kRules{
        .fields = {{"textObject", &T::textObject}},
        .waitTime = {&T::waitTime},
        .before_first_frame = {hide(&T::textObject)},
        .filter = Filter::Player,
        .on_firing = {show(&T::textObject), Then::StartWaitForSec},
        .after_wait = {destroy(&T::textObject), Then::DestroySelf},
    };
};

// A text shown while the player uses the place; usable again and again.
class TextTriggerNew2 final : public StoryTrigger<TextTriggerNew2, FiresOn::StayWithUse> {
public:
    EntityRef textObject;  // the text entity (hidden at start)
    int waitTime = 0;      // whole seconds the text stays after each firing

private:
    using T = TextTriggerNew2;
    friend StoryTriggerBase<T>;
    static constexpr StoryRules<T> kRules{
        .fields = {{"textObject", &T::textObject}},
        .waitTime = {&T::waitTime},
        .before_first_frame = {hide(&T::textObject)},
        .filter = Filter::Player,
        .on_firing = {show(&T::textObject), Then::StartWaitForSec},
        .after_wait = {hide(&T::textObject)},
    };
};

// A text that keeps the active flag the scene gave it until the player uses
// the place; waitTime later it hides and the trigger goes.
class TextTriggerNew3 final : public StoryTrigger<TextTriggerNew3, FiresOn::StayWithUse> {
public:
    EntityRef textObject;  // the text entity (left as the scene has it at start)
    int waitTime = 0;      // whole seconds the text stays after the first use

private:
    using T = TextTriggerNew3;
    friend StoryTriggerBase<T>;
    static constexpr StoryRules<T> kRules{
        .fields = {{"textObject", &T::textObject}},
        .waitTime = {&T::waitTime},
        .before_first_frame = {},
        .filter = Filter::Player,
        .on_firing = {show(&T::textObject), Then::StartWaitForSec},
        .after_wait = {hide(&T::textObject), Then::DestroySelf},
    };
};

// As TextTriggerNew2.
class TextTriggerNew3a final : public StoryTrigger<TextTriggerNew3a, FiresOn::StayWithUse> {
public:
    EntityRef textObject;  // the text entity (hidden at start)
    int waitTime = 0;      // whole seconds the text stays after each firing

private:
    using T = TextTriggerNew3a;
    friend StoryTriggerBase<T>;
    static constexpr StoryRules<T> kRules{
        .fields = {{"textObject", &T::textObject}},
        .waitTime = {&T::waitTime},
        .before_first_frame = {hide(&T::textObject)},
        .filter = Filter::Player,
        .on_firing = {show(&T::textObject), Then::StartWaitForSec},
        .after_wait = {hide(&T::textObject)},
    };
};

// A text that hides the crosshair while it shows. The game keeps running: the
// time scale is left alone.
class TextTriggerPauseGame final : public StoryTrigger<TextTriggerPauseGame, FiresOn::StayWithUse> {
public:
    EntityRef textObject;  // the text entity (hidden at start)
    EntityRef Crosshair;   // the level's crosshair, hidden while the text shows
    int waitTime = 0;      // whole seconds the text stays after each firing

private:
    using T = TextTriggerPauseGame;
    friend StoryTriggerBase<T>;
    static constexpr StoryRules<T> kRules{
        .fields = {{"textObject", &T::textObject}, {"Crosshair", &T::Crosshair}},
        .waitTime = {&T::waitTime},
        .before_first_frame = {hide(&T::textObject)},
        .filter = Filter::Player,
        .on_firing = {hide(&T::Crosshair), show(&T::textObject), Then::StartWaitForSec},
        .after_wait = {show(&T::Crosshair), hide(&T::textObject)},
    };
};

// A text shown on walking in that stays until the level ends.
class NoTimeTextTrigger final : public StoryTrigger<NoTimeTextTrigger, FiresOn::Enter> {
public:
    EntityRef textObject;  // the text entity (hidden at start)

private:
    using T = NoTimeTextTrigger;
    friend StoryTriggerBase<T>;
    static constexpr StoryRules<T> kRules{
        .fields = {{"textObject", &T::textObject}},
        .waitTime = {},
        .before_first_frame = {hide(&T::textObject)},
        .filter = Filter::Player,
        .on_firing = {show(&T::textObject)},
        .after_wait = {},
    };
};

// Carries no data and does nothing (scenes keep it as a marker).
class NewMFTextTrigger final : public StoryTrigger<NewMFTextTrigger, FiresOn::Nothing> {
    using T = NewMFTextTrigger;
    friend StoryTriggerBase<T>;
    static constexpr StoryRules<T> kRules{
        .fields = {},
        .waitTime = {},
        .before_first_frame = {},
        .filter = Filter::Any,
        .on_firing = {},
        .after_wait = {},
    };
};

// --- Switch triggers ---------------------------------------------------------
// Fields ending in T or F name an object's true form (done, powered, open) and
// its false form: one is shown while the other is hidden.

class NewTrigger final : public StoryTrigger<NewTrigger, FiresOn::StayWithUse> {
public:
    EntityRef ObjTrigger;   // shown
    EntityRef ObjTrigger2;  // shown

private:
    using T = NewTrigger;
    friend StoryTriggerBase<T>;
    static constexpr StoryRules<T> kRules{
        .fields = {{"ObjTrigger", &T::ObjTrigger}, {"ObjTrigger2", &T::ObjTrigger2}},
        .waitTime = {},
        .before_first_frame = {},
        .filter = Filter::Player,
        .on_firing = {show(&T::ObjTrigger), show(&T::ObjTrigger2), Then::DestroySelf},
        .after_wait = {},
    };
};

class NewTrigger2 final : public StoryTrigger<NewTrigger2, FiresOn::StayWithUse> {
public:
    EntityRef ObjTrigger;  // hidden

private:
    using T = NewTrigger2;
    friend StoryTriggerBase<T>;
    static constexpr StoryRules<T> kRules{
        .fields = {{"ObjTrigger", &T::ObjTrigger}},
        .waitTime = {},
        .before_first_frame = {},
        .filter = Filter::Player,
        .on_firing = {hide(&T::ObjTrigger)},
        .after_wait = {},
    };
};

class NewTrigger2a final : public StoryTrigger<NewTrigger2a, FiresOn::StayWithUse> {
public:
    EntityRef ObjTrigger;   // shown
    EntityRef ObjTrigger2;  // hidden

private:
    using T = NewTrigger2a;
    friend StoryTriggerBase<T>;
    static constexpr StoryRules<T> kRules{
        .fields = {{"ObjTrigger", &T::ObjTrigger}, {"ObjTrigger2", &T::ObjTrigger2}},
        .waitTime = {},
        .before_first_frame = {},
        .filter = Filter::Any,
        .on_firing = {show(&T::ObjTrigger), hide(&T::ObjTrigger2)},
        .after_wait = {},
    };
};

class NewTrigger3 final : public StoryTrigger<NewTrigger3, FiresOn::StayWithUse> {
public:
    EntityRef ObjTrigger;   // shown
    EntityRef ObjTrigger2;  // hidden
    EntityRef ObjTrigger3;  // hidden

private:
    using T = NewTrigger3;
    friend StoryTriggerBase<T>;
    static constexpr StoryRules<T> kRules{
        .fields = {{"ObjTrigger", &T::ObjTrigger}, {"ObjTrigger2", &T::ObjTrigger2}, {"ObjTrigger3", &T::ObjTrigger3}},
        .waitTime = {},
        .before_first_frame = {},
        .filter = Filter::Player,
        .on_firing = {show(&T::ObjTrigger), hide(&T::ObjTrigger2), hide(&T::ObjTrigger3), Then::DestroySelf},
        .after_wait = {},
    };
};

// The one switch trigger that fires on walking in, without "Use".
class NewTrigger3a final : public StoryTrigger<NewTrigger3a, FiresOn::Enter> {
public:
    EntityRef ObjTrigger;  // shown

private:
    using T = NewTrigger3a;
    friend StoryTriggerBase<T>;
    static constexpr StoryRules<T> kRules{
        .fields = {{"ObjTrigger", &T::ObjTrigger}},
        .waitTime = {},
        .before_first_frame = {},
        .filter = Filter::Player,
        .on_firing = {show(&T::ObjTrigger), Then::DestroySelf},
        .after_wait = {},
    };
};

class NewTriggerExp final : public StoryTrigger<NewTriggerExp, FiresOn::StayWithUse> {
public:
    EntityRef ObjTrigger;   // hidden
    EntityRef ObjTrigger1;  // shown
    EntityRef ObjTrigger2;  // shown
    EntityRef ObjTrigger3;  // shown
    EntityRef ObjTrigger4;  // shown

private:
    using T = NewTriggerExp;
    friend StoryTriggerBase<T>;
    static constexpr StoryRules<T> kRules{
        .fields = {{"ObjTrigger", &T::ObjTrigger}, {"ObjTrigger1", &T::ObjTrigger1}, {"ObjTrigger2", &T::ObjTrigger2},
                   {"ObjTrigger3", &T::ObjTrigger3}, {"ObjTrigger4", &T::ObjTrigger4}},
        .waitTime = {},
        .before_first_frame = {},
        .filter = Filter::Any,
        .on_firing = {hide(&T::ObjTrigger), show(&T::ObjTrigger1), show(&T::ObjTrigger2), show(&T::ObjTrigger3),
                      show(&T::ObjTrigger4)},
        .after_wait = {},
    };
};

class NewTriggerFinal final : public StoryTrigger<NewTriggerFinal, FiresOn::StayWithUse> {
public:
    EntityRef ObjTrigger;   // shown
    EntityRef ObjTrigger1;  // shown
    EntityRef ObjTrigger2;  // shown

private:
    using T = NewTriggerFinal;
    friend StoryTriggerBase<T>;
    static constexpr StoryRules<T> kRules{
        .fields = {{"ObjTrigger", &T::ObjTrigger}, {"ObjTrigger1", &T::ObjTrigger1}, {"ObjTrigger2", &T::ObjTrigger2}},
        .waitTime = {},
        .before_first_frame = {},
        .filter = Filter::Player,
        .on_firing = {show(&T::ObjTrigger), show(&T::ObjTrigger1), show(&T::ObjTrigger2)},
        .after_wait = {},
    };
};

class NewTriggerKey1 final : public StoryTrigger<NewTriggerKey1, FiresOn::StayWithUse> {
public:
    EntityRef ObjTrigger;   // shown
    EntityRef ObjTrigger1;  // shown

private:
    using T = NewTriggerKey1;
    friend StoryTriggerBase<T>;
    static constexpr StoryRules<T> kRules{
        .fields = {{"ObjTrigger", &T::ObjTrigger}, {"ObjTrigger1", &T::ObjTrigger1}},
        .waitTime = {},
        .before_first_frame = {},
        .filter = Filter::Any,
        .on_firing = {show(&T::ObjTrigger), show(&T::ObjTrigger1)},
        .after_wait = {},
    };
};

class NewTriggerSoldier final : public StoryTrigger<NewTriggerSoldier, FiresOn::StayWithUse> {
public:
    EntityRef ObjTrigger;   // hidden
    EntityRef ObjTrigger2;  // shown

private:
    using T = NewTriggerSoldier;
    friend StoryTriggerBase<T>;
    static constexpr StoryRules<T> kRules{
        .fields = {{"ObjTrigger", &T::ObjTrigger}, {"ObjTrigger2", &T::ObjTrigger2}},
        .waitTime = {},
        .before_first_frame = {},
        .filter = Filter::Any,
        .on_firing = {hide(&T::ObjTrigger), show(&T::ObjTrigger2)},
        .after_wait = {},
    };
};

class New2TriggerSoldier final : public StoryTrigger<New2TriggerSoldier, FiresOn::StayWithUse> {
public:
    EntityRef ObjTriggerT;   // shown: the done form
    EntityRef FuseTriggerT;  // shown: the powered form
    EntityRef FuseTriggerF;  // hidden: the unpowered form

private:
    using T = New2TriggerSoldier;
    friend StoryTriggerBase<T>;
    static constexpr StoryRules<T> kRules{
        .fields = {{"ObjTriggerT", &T::ObjTriggerT}, {"FuseTriggerT", &T::FuseTriggerT}, {"FuseTriggerF", &T::FuseTriggerF}},
        .waitTime = {},
        .before_first_frame = {},
        .filter = Filter::Player,
        .on_firing = {show(&T::ObjTriggerT), show(&T::FuseTriggerT), hide(&T::FuseTriggerF), Then::DestroySelf},
        .after_wait = {},
    };
};

class NewTriggerPhoto final : public StoryTrigger<NewTriggerPhoto, FiresOn::StayWithUse> {
public:
    EntityRef ObjTrigger1;  // hidden
    EntityRef ObjTrigger2;  // shown
    EntityRef ObjTrigger3;  // shown
    EntityRef ObjTrigger4;  // shown
    int waitTime = 0;       // whole seconds from the first firing to the trigger's removal

private:
    using T = NewTriggerPhoto;
    friend StoryTriggerBase<T>;
    static constexpr StoryRules<T> kRules{
        .fields = {{"ObjTrigger1", &T::ObjTrigger1}, {"ObjTrigger2", &T::ObjTrigger2}, {"ObjTrigger3", &T::ObjTrigger3},
                   {"ObjTrigger4", &T::ObjTrigger4}},
        .waitTime = {&T::waitTime},
        .before_first_frame = {},
        .filter = Filter::Player,
        .on_firing = {hide(&T::ObjTrigger1), show(&T::ObjTrigger2), show(&T::ObjTrigger3), show(&T::ObjTrigger4),
                      Then::StartWaitForSec},
        .after_wait = {Then::DestroySelf},
    };
};

// The use-point that closes a photo task.
class NewTriggerPhotoEnd final : public StoryTrigger<NewTriggerPhotoEnd, FiresOn::StayWithUse> {
public:
    EntityRef PhotoTrigger;  // hidden: the photo task's trigger
    EntityRef EndTrigger;    // shown: what comes next
    EntityRef TextObj;       // shown, and hidden again waitTime seconds later
    int waitTime = 0;        // whole seconds the text stays

private:
    using T = NewTriggerPhotoEnd;
    friend StoryTriggerBase<T>;
    static constexpr StoryRules<T> kRules{
        .fields = {{"PhotoTrigger", &T::PhotoTrigger}, {"EndTrigger", &T::EndTrigger}, {"TextObj", &T::TextObj}},
        .waitTime = {&T::waitTime},
        .before_first_frame = {},
        .filter = Filter::Player,
        .on_firing = {hide(&T::PhotoTrigger), show(&T::EndTrigger), show(&T::TextObj), Then::StartWaitForSec},
        .after_wait = {hide(&T::TextObj), Then::DestroySelf},
    };
};

}  // namespace gs
