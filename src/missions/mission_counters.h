#pragma once
// Mission counters: a behaviour on the tally text of a level's display that
// follows one mission. It does two separate jobs:
//
//  - The tally. A class-wide counter (one per class, kept for the whole
//    program run) that the class's counting operation raises by 1. Scenes wire
//    item and NPC events to that operation; nothing in the code calls it. Each
//    instance resets the tally when it starts and shows it every frame as a
//    plain decimal number on the Text of its own entity.
//  - Completion. Every frame it counts the active entities that carry its
//    tag. In every frame in which none is left it applies its completion
//    switches, in order; applying them every frame holds the targets in their
//    completion state against anything else that flips them. Completion is
//    not latched: once a tagged entity is active again the switches stop and
//    the targets keep what they were last given.
//
// The tally decides nothing; only the tag count does.
//
// All thirteen classes share MissionCounter<Self>. Each class declares its own
// data under its own names (remaining count, completion targets, tally,
// counting operation) and a table, kRules, that tells the shared code its tag
// and what to switch. FuseMission adds a timed end (FusesCollected); the
// objective board MissionCanvas (objective_board.h) adds a delayed reveal.

#include "platform/core/behaviour.h"
#include "platform/core/class_wide.h"
#include "platform/core/entity.h"
#include "platform/core/refs.h"
#include "platform/core/routine.h"
#include "platform/core/registry.h"
#include "platform/media/ui.h"

#include <array>
#include <cstddef>
#include <string>

namespace gs {

namespace missions {

// A reference to the first component of type T on the behaviour's own entity,
// named after `field` in the warning that using a missing one writes.
template <typename T>
[[nodiscard]] Ref<T> own_component(const Behaviour& self, const char* field) {
    const T* c = self.get_component<T>();
    return Ref<T>(&self.world(), c ? c->id() : ComponentId{}, RefOrigin{&self, field});
}

}  // namespace missions

// What a completion target is given in every frame with no tagged entity left.
enum class AtCompletion {
    On,
    Off,
    Untouched,  // an editor target that the class's own completion step handles
};

// One completion target: its editor name, its field, and its state.
template <typename Self>
struct CompletionTarget {
    const char* field;
    EntityRef Self::*target;
    AtCompletion state;
};

// The table of one counter class.
template <typename Self, std::size_t N>
struct MissionRules {
    const char* tag;                         // entities counted (exact, case-sensitive)
    const char* count_op;                    // the counting operation's editor name
    void (Self::*count)();                   // ... and the operation
    const char* remaining_name;              // the remaining count's name in the dump
    int Self::*remaining;                    // ... and its field
    ClassWide<int>* tally;                   // the class's tally
    std::array<CompletionTarget<Self>, N> targets;  // declaration order = switching order
};

template <typename Self>
class MissionCounter : public Behaviour {
public:
    // Editor fields: the completion targets. Operation: the counting one. The
    // remaining count is shown in the dump but cannot be set from a scene.
    static void describe(TypeBuilder<Self>& t) {
        for (const auto& target : Self::kRules.targets) {
            t.field(target.field, target.target);
            t.uses(target.field, "completing the mission switches it");
        }
        t.op(Self::kRules.count_op, Self::kRules.count);
        t.called(Self::kRules.count_op, "the tally would stay at 0");
        t.needs(on_entity<Text>, "the tally is shown on it");
        t.counts_tag(Self::kRules.tag, "the mission would be complete in its first frame");
        t.custom({}, {}, [](const Component& c, nlohmann::json& out) {
            out[Self::kRules.remaining_name] = static_cast<const Self&>(c).*Self::kRules.remaining;
        });
    }

    // Before the first frame: take the tally text, reset the class's tally.
    void Start() override {
        text = missions::own_component<Text>(*this, "text");
        *Self::kRules.tally = 0;
    }

    // Every frame while the counter's entity is active.
    void Update() override {
        Self& self = static_cast<Self&>(*this);
        // 1. Show the tally.
        if (Text* t = text.use("set_text")) t->set_text(std::to_string(Self::kRules.tally->get()));
        // 2. Count what remains of the mission.
        int& remaining = self.*Self::kRules.remaining;
        remaining = count_active_with_tag(Self::kRules.tag);
        // 3. Something remains: nothing more this frame.
        if (remaining > 0) return;
        // 4. Complete: hold the targets in their completion state, in order.
        for (const auto& target : Self::kRules.targets) {
            if (target.state == AtCompletion::Untouched) continue;
            (self.*target.target).set_active(target.state == AtCompletion::On);
        }
        self.completed_this_frame();
    }

protected:
    // A further completion step of a class (FuseMission, MissionCanvas hide this).
    void completed_this_frame() {}

    Ref<Text> text;  // the Text on the counter's own entity
};

// --- The family ------------------------------------------------------------
// Each class lists, in declaration order: the remaining count, the completion
// targets, the tally, the counting operation (+1 to the tally, no instance
// state), and its table.

// Ammunition: counts "Ammo"; holds ObjTrigger on.
class AmmoMission final : public MissionCounter<AmmoMission> {
    int briefcase = 0;

public:
    EntityRef ObjTrigger;
    static inline ClassWide<int> ammoCount{"AmmoMission.ammoCount", 0};
    void SaveCivilian() { ++ammoCount; }

private:
    friend MissionCounter<AmmoMission>;
    static constexpr MissionRules<AmmoMission, 1> kRules{
        "Ammo", "SaveCivilian", &AmmoMission::SaveCivilian, "briefcase", &AmmoMission::briefcase, &ammoCount,
        {{{"ObjTrigger", &AmmoMission::ObjTrigger, AtCompletion::On}}}};
};

// Briefcases: counts "Briefcase"; holds ObjTrigger on.
class BriefcaseMission final : public MissionCounter<BriefcaseMission> {
    int briefcase = 0;

public:
    EntityRef ObjTrigger;
    static inline ClassWide<int> briefcaseCount{"BriefcaseMission.briefcaseCount", 0};
    void SaveCivilian() { ++briefcaseCount; }

private:
    friend MissionCounter<BriefcaseMission>;
    static constexpr MissionRules<BriefcaseMission, 1> kRules{
        "Briefcase", "SaveCivilian", &BriefcaseMission::SaveCivilian, "briefcase", &BriefcaseMission::briefcase,
        &briefcaseCount, {{{"ObjTrigger", &BriefcaseMission::ObjTrigger, AtCompletion::On}}}};
};

// Civilians to rescue: counts "Civilian"; holds ObjTrigger on.
class CivilianSaveMission final : public MissionCounter<CivilianSaveMission> {
    int civilian = 0;

public:
    EntityRef ObjTrigger;
    static inline ClassWide<int> saveCount{"CivilianSaveMission.saveCount", 0};
    void SaveCivilian() { ++saveCount; }

private:
    friend MissionCounter<CivilianSaveMission>;
    static constexpr MissionRules<CivilianSaveMission, 1> kRules{
        "Civilian", "SaveCivilian", &CivilianSaveMission::SaveCivilian, "civilian", &CivilianSaveMission::civilian,
        &saveCount, {{{"ObjTrigger", &CivilianSaveMission::ObjTrigger, AtCompletion::On}}}};
};

// Bombs to defuse: counts "Bomb"; holds ObjTrigger on.
class DefuseBombMission final : public MissionCounter<DefuseBombMission> {
    int bomb = 0;

public:
    EntityRef ObjTrigger;
    static inline ClassWide<int> bombCount{"DefuseBombMission.bombCount", 0};
    void SaveCivilian() { ++bombCount; }

private:
    friend MissionCounter<DefuseBombMission>;
    static constexpr MissionRules<DefuseBombMission, 1> kRules{
        "Bomb", "SaveCivilian", &DefuseBombMission::SaveCivilian, "bomb", &DefuseBombMission::bomb, &bombCount,
        {{{"ObjTrigger", &DefuseBombMission::ObjTrigger, AtCompletion::On}}}};
};

// Bombs to defuse, second form: counts "Bomb"; holds ObjTrigger on, ObjTrigger1
// on, ObjTrigger2 off. Its tally is its own, apart from DefuseBombMission's.
class DefuseBombMission2 final : public MissionCounter<DefuseBombMission2> {
    int bomb = 0;

public:
    EntityRef ObjTrigger;
    EntityRef ObjTrigger1;
    EntityRef ObjTrigger2;
    static inline ClassWide<int> bombCount{"DefuseBombMission2.bombCount", 0};
    void SaveCivilian() { ++bombCount; }

private:
    friend MissionCounter<DefuseBombMission2>;
    static constexpr MissionRules<DefuseBombMission2, 3> kRules{
        "Bomb", "SaveCivilian", &DefuseBombMission2::SaveCivilian, "bomb", &DefuseBombMission2::bomb, &bombCount,
        {{{"ObjTrigger", &DefuseBombMission2::ObjTrigger, AtCompletion::On},
          {"ObjTrigger1", &DefuseBombMission2::ObjTrigger1, AtCompletion::On},
          {"ObjTrigger2", &DefuseBombMission2::ObjTrigger2, AtCompletion::Off}}}};
};

// Documents: counts "Objective"; holds ObjTrigger OFF (the one member that
// switches its target off).
class DocumentMission final : public MissionCounter<DocumentMission> {
    int document = 0;

public:
    EntityRef ObjTrigger;
    static inline ClassWide<int> docuCount{"DocumentMission.docuCount", 0};
    void GetDocu() { ++docuCount; }

private:
    friend MissionCounter<DocumentMission>;
    static constexpr MissionRules<DocumentMission, 1> kRules{
        "Objective", "GetDocu", &DocumentMission::GetDocu, "document", &DocumentMission::document, &docuCount,
        {{{"ObjTrigger", &DocumentMission::ObjTrigger, AtCompletion::Off}}}};
};

// Food: counts "Food"; holds ObjTrigger on.
class FoodMission final : public MissionCounter<FoodMission> {
    int briefcase = 0;

public:
    EntityRef ObjTrigger;
    static inline ClassWide<int> foodCount{"FoodMission.foodCount", 0};
    void SaveCivilian() { ++foodCount; }

private:
    friend MissionCounter<FoodMission>;
    static constexpr MissionRules<FoodMission, 1> kRules{
        "Food", "SaveCivilian", &FoodMission::SaveCivilian, "briefcase", &FoodMission::briefcase, &foodCount,
        {{{"ObjTrigger", &FoodMission::ObjTrigger, AtCompletion::On}}}};
};

// Gasoline: counts "Gasoline"; holds ObjTrigger on.
class GasMission final : public MissionCounter<GasMission> {
    int briefcase = 0;

public:
    EntityRef ObjTrigger;
    static inline ClassWide<int> gasCount{"GasMission.gasCount", 0};
    void SaveCivilian() { ++gasCount; }

private:
    friend MissionCounter<GasMission>;
    static constexpr MissionRules<GasMission, 1> kRules{
        "Gasoline", "SaveCivilian", &GasMission::SaveCivilian, "briefcase", &GasMission::briefcase, &gasCount,
        {{{"ObjTrigger", &GasMission::ObjTrigger, AtCompletion::On}}}};
};

// Pages: counts "Page"; holds ObjTrigger on, ObjTrigger1 on, ObjTrigger2 off,
// ObjTrigger3 off, ObjTrigger4 on.
class PageMission final : public MissionCounter<PageMission> {
    int page = 0;

public:
    EntityRef ObjTrigger;
    EntityRef ObjTrigger1;
    EntityRef ObjTrigger2;
    EntityRef ObjTrigger3;
    EntityRef ObjTrigger4;
    static inline ClassWide<int> pageCount{"PageMission.pageCount", 0};
    void PagePickup() { ++pageCount; }

private:
    friend MissionCounter<PageMission>;
    static constexpr MissionRules<PageMission, 5> kRules{
        "Page", "PagePickup", &PageMission::PagePickup, "page", &PageMission::page, &pageCount,
        {{{"ObjTrigger", &PageMission::ObjTrigger, AtCompletion::On},
          {"ObjTrigger1", &PageMission::ObjTrigger1, AtCompletion::On},
          {"ObjTrigger2", &PageMission::ObjTrigger2, AtCompletion::Off},
          {"ObjTrigger3", &PageMission::ObjTrigger3, AtCompletion::Off},
          {"ObjTrigger4", &PageMission::ObjTrigger4, AtCompletion::On}}}};
};

// Enemies: counts "Flesh" (living enemies); holds ObjTrigger on.
class EnemyKillMission final : public MissionCounter<EnemyKillMission> {
    int enemy = 0;

public:
    EntityRef ObjTrigger;
    static inline ClassWide<int> killCount{"EnemyKillMission.killCount", 0};
    void CountingKills() { ++killCount; }

private:
    friend MissionCounter<EnemyKillMission>;
    static constexpr MissionRules<EnemyKillMission, 1> kRules{
        "Flesh", "CountingKills", &EnemyKillMission::CountingKills, "enemy", &EnemyKillMission::enemy, &killCount,
        {{{"ObjTrigger", &EnemyKillMission::ObjTrigger, AtCompletion::On}}}};
};

// The boss: counts "BossZombie"; holds ObjTrigger on.
class BossKillMission final : public MissionCounter<BossKillMission> {
    int enemy = 0;

public:
    EntityRef ObjTrigger;
    static inline ClassWide<int> killCount{"BossKillMission.killCount", 0};
    void CountingKills() { ++killCount; }

private:
    friend MissionCounter<BossKillMission>;
    static constexpr MissionRules<BossKillMission, 1> kRules{
        "BossZombie", "CountingKills", &BossKillMission::CountingKills, "enemy", &BossKillMission::enemy, &killCount,
        {{{"ObjTrigger", &BossKillMission::ObjTrigger, AtCompletion::On}}}};
};

// Hearts: counts "Objective"; holds ObjTrigger on, ObjTrigger1 on, ObjTrigger2
// off, ObjTrigger3 off.
class HeartKillMission final : public MissionCounter<HeartKillMission> {
    int enemy = 0;

public:
    EntityRef ObjTrigger;
    EntityRef ObjTrigger1;
    EntityRef ObjTrigger2;
    EntityRef ObjTrigger3;
    static inline ClassWide<int> killCount{"HeartKillMission.killCount", 0};
    void CountingKills() { ++killCount; }

private:
    friend MissionCounter<HeartKillMission>;
    static constexpr MissionRules<HeartKillMission, 4> kRules{
        "Objective", "CountingKills", &HeartKillMission::CountingKills, "enemy", &HeartKillMission::enemy,
        &killCount,
        {{{"ObjTrigger", &HeartKillMission::ObjTrigger, AtCompletion::On},
          {"ObjTrigger1", &HeartKillMission::ObjTrigger1, AtCompletion::On},
          {"ObjTrigger2", &HeartKillMission::ObjTrigger2, AtCompletion::Off},
          {"ObjTrigger3", &HeartKillMission::ObjTrigger3, AtCompletion::Off}}}};
};

// Fuses: counts "Objective". In every frame with none left it holds textObj
// (the "fuses are in" message) on; the first such frame also starts
// FusesCollected, which 3 seconds of scaled game time later switches textObj
// off, the power switch (FuseMissionTrueFalseTrigger) and PowerOnText on, and
// destroys the counter's own entity. One end waits at a time; switching the
// counter's entity off cancels a waiting end, and the next frame with none
// left after it is switched on again starts a new one.
class FuseMission final : public MissionCounter<FuseMission> {
    int fuse = 0;

public:
    EntityRef textObj;
    EntityRef FuseMissionTrueFalseTrigger;
    EntityRef PowerOnText;
    static inline ClassWide<int> fuseCount{"FuseMission.fuseCount", 0};
    void GetThoseFuses() { ++fuseCount; }

    static constexpr double kEndWait = 3.0;  // seconds of scaled game time

private:
    friend MissionCounter<FuseMission>;
    static constexpr MissionRules<FuseMission, 3> kRules{
        "Objective", "GetThoseFuses", &FuseMission::GetThoseFuses, "fuse", &FuseMission::fuse, &fuseCount,
        {{{"textObj", &FuseMission::textObj, AtCompletion::On},
          {"FuseMissionTrueFalseTrigger", &FuseMission::FuseMissionTrueFalseTrigger, AtCompletion::Untouched},
          {"PowerOnText", &FuseMission::PowerOnText, AtCompletion::Untouched}}}};

    // Completion step: start the end unless one is already waiting.
    void completed_this_frame();
    Routine FusesCollected();
};

}  // namespace gs
