/*
 * Carries out the kRules tables, so that a trigger class holds only data. describe reads a class's
 * table to declare its scene fields, while Start, fire and WaitForSec each pass one of its step
 * lists to run, which does the switching. The path from a firing to its closing steps goes fire,
 * run, WaitForSec, then run again.
 */
#include "world/story_triggers.h"

#include "platform/physics/bodies.h"

namespace gs {

template <typename Self>
void StoryTriggerBase<Self>::describe(TypeBuilder<Self>& t) {
    for (const auto& f : Self::kRules.fields) {
        t.field(f.name, f.member);
        // A step that names no field has a null target, so it matches no field here. Crosshair in
        // TextTriggerPauseGame counts as touched through on_firing and after_wait.
        bool touched = false;
        for (const StorySteps<Self>* steps : {&Self::kRules.before_first_frame, &Self::kRules.on_firing, &Self::kRules.after_wait})
            for (const auto& step : *steps) touched = touched || step.target == f.member;
        if (touched) t.uses(f.name, "the story switches it");
    }
    // The hook comes from the StoryTrigger base, so NewMFTextTrigger, whose base overrides
    // neither, declares no volume.
    if constexpr ((overridden_hooks<Self>() & (kHookTriggerEnter | kHookTriggerStay)) != 0) {
        t.trigger_volume("the story moves on when a collider is inside that volume");
        if (Self::kRules.filter == Filter::Player) t.counts_tag("Player", "only an entity tagged \"Player\" sets it off");
    }
    // Whole seconds a text stays; 0 or less ends it in the next frame.
    if (Self::kRules.waitTime.size > 0) t.field("waitTime", *Self::kRules.waitTime.begin());
}

template <typename Self>
void StoryTriggerBase<Self>::fire(Collider& other) {
    if (Self::kRules.filter == Filter::Player && !other.entity().compare_tag("Player")) return;
    run(Self::kRules.on_firing);
}

template <typename Self>
void StoryTriggerBase<Self>::run(const StorySteps<Self>& steps) {
    // Table entries are pointers to members of Self, so they need the derived object to apply to.
    Self& self = static_cast<Self&>(*this);
    using Kind = typename StoryStep<Self>::Kind;
    for (const StoryStep<Self>& step : steps) {
        switch (step.kind) {
            case Kind::Show: (self.*step.target).set_active(true); break;
            case Kind::Hide: (self.*step.target).set_active(false); break;
            case Kind::Destroy: (self.*step.target).destroy(); break;
            case Kind::StartWaitForSec: this->start_routine(WaitForSec(), "WaitForSec"); break;
            case Kind::DestroySelf: this->entity().destroy(); break;
        }
    }
}

template <typename Self>
Routine StoryTriggerBase<Self>::WaitForSec() {
    const Self& self = static_cast<const Self&>(*this);
    int wait = 0;
    // The list holds at most one member: the loop reads it, or leaves 0 if there is none. The
    // value is taken before the wait, so changing waitTime later does not alter a wait under way.
    for (int Self::*field : Self::kRules.waitTime) wait = self.*field;
    co_await seconds(static_cast<float>(wait));
    run(Self::kRules.after_wait);
}

// The member templates are defined only in this source file, so a new trigger class needs its own
// line below to get their code and be registered.
#define GS_STORY_TRIGGER(T)              \
    template class StoryTriggerBase<T>; \
    GS_REGISTER_COMPONENT(T)

GS_STORY_TRIGGER(TextTriggerNew1)
GS_STORY_TRIGGER(TextTriggerNew2)
GS_STORY_TRIGGER(TextTriggerNew3)
GS_STORY_TRIGGER(TextTriggerNew3a)
GS_STORY_TRIGGER(TextTriggerPauseGame)
GS_STORY_TRIGGER(NoTimeTextTrigger)
GS_STORY_TRIGGER(NewMFTextTrigger)
GS_STORY_TRIGGER(NewTrigger)
GS_STORY_TRIGGER(NewTrigger2)
GS_STORY_TRIGGER(NewTrigger2a)
GS_STORY_TRIGGER(NewTrigger3)
GS_STORY_TRIGGER(NewTrigger3a)
GS_STORY_TRIGGER(NewTriggerExp)
GS_STORY_TRIGGER(NewTriggerFinal)
GS_STORY_TRIGGER(NewTriggerKey1)
GS_STORY_TRIGGER(NewTriggerSoldier)
GS_STORY_TRIGGER(New2TriggerSoldier)
GS_STORY_TRIGGER(NewTriggerPhoto)
GS_STORY_TRIGGER(NewTriggerPhotoEnd)

}  // namespace gs
