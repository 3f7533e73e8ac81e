// Story text triggers and switch triggers through scene files: every member
// of the family from one table of what it does before the first frame, what
// sets it off, and what it switches on firing and after its wait.

#include "world/story_triggers.h"
#include "world/world_test_helpers.h"

#include <gtest/gtest.h>

#include <limits>

#include <string>
#include <vector>

namespace gs {
namespace {

using namespace worldtest;

constexpr int kWait = 2;  // waitTime of the timed members in these scenes

// One row describes a behaviour completely: story_level builds the scene from it and the table
// test reads its expectations from it. Changes are written as the entity's id, a colon and "on",
// "off" or "destroyed".
struct StoryCase {
    std::string type;
    FiresOn fires;
    // Filter::Any rows must also fire for the zombie; Filter::Player rows must ignore it.
    Filter filter;
    // The entity fields with their active flags in the scene (each wired to an
    // entity of the same id).
    std::vector<std::pair<std::string, bool>> fields;
    // Only these rows get a waitTime in the scene and have their after_wait list checked.
    bool timed;
    std::vector<std::string> before_first_frame;  // changes in the first frames
    std::vector<std::string> on_firing;           // changes of one firing, in order
    std::vector<std::string> after_wait;          // changes when the wait ends
};

// "trigger" is the behaviour's own entity.
const std::vector<StoryCase> kStoryCases = {
    {"TextTriggerNew1", FiresOn::Enter, Filter::Player, {{"textObject", true}}, true,
     {"textObject:off"}, {"textObject:on"}, {"textObject:destroyed", "trigger:destroyed"}},
    {"TextTriggerNew2", FiresOn::StayWithUse, Filter::Player, {{"textObject", true}}, true,
     {"textObject:off"}, {"textObject:on"}, {"textObject:off"}},
    {"TextTriggerNew3", FiresOn::StayWithUse, Filter::Player, {{"textObject", false}}, true,
     {}, {"textObject:on"}, {"textObject:off", "trigger:destroyed"}},
    {"TextTriggerNew3a", FiresOn::StayWithUse, Filter::Player, {{"textObject", true}}, true,
     {"textObject:off"}, {"textObject:on"}, {"textObject:off"}},
    {"TextTriggerPauseGame", FiresOn::StayWithUse, Filter::Player, {{"textObject", true}, {"Crosshair", true}}, true,
     {"textObject:off"}, {"Crosshair:off", "textObject:on"}, {"Crosshair:on", "textObject:off"}},
    {"NoTimeTextTrigger", FiresOn::Enter, Filter::Player, {{"textObject", true}}, false,
     {"textObject:off"}, {"textObject:on"}, {}},
    {"NewMFTextTrigger", FiresOn::Nothing, Filter::Any, {}, false, {}, {}, {}},
    {"NewTrigger", FiresOn::StayWithUse, Filter::Player, {{"ObjTrigger", false}, {"ObjTrigger2", false}}, false,
     {}, {"ObjTrigger:on", "ObjTrigger2:on", "trigger:destroyed"}, {}},
    {"NewTrigger2", FiresOn::StayWithUse, Filter::Player, {{"ObjTrigger", true}}, false,
     {}, {"ObjTrigger:off"}, {}},
    {"NewTrigger2a", FiresOn::StayWithUse, Filter::Any, {{"ObjTrigger", false}, {"ObjTrigger2", true}}, false,
     {}, {"ObjTrigger:on", "ObjTrigger2:off"}, {}},
    {"NewTrigger3", FiresOn::StayWithUse, Filter::Player, {{"ObjTrigger", false}, {"ObjTrigger2", true}, {"ObjTrigger3", true}},
     false, {}, {"ObjTrigger:on", "ObjTrigger2:off", "ObjTrigger3:off", "trigger:destroyed"}, {}},
    {"NewTrigger3a", FiresOn::Enter, Filter::Player, {{"ObjTrigger", false}}, false,
     {}, {"ObjTrigger:on", "trigger:destroyed"}, {}},
    {"NewTriggerExp", FiresOn::StayWithUse, Filter::Any,
     {{"ObjTrigger", true}, {"ObjTrigger1", false}, {"ObjTrigger2", false}, {"ObjTrigger3", false}, {"ObjTrigger4", false}},
     false, {}, {"ObjTrigger:off", "ObjTrigger1:on", "ObjTrigger2:on", "ObjTrigger3:on", "ObjTrigger4:on"}, {}},
    {"NewTriggerFinal", FiresOn::StayWithUse, Filter::Player,
     {{"ObjTrigger", false}, {"ObjTrigger1", false}, {"ObjTrigger2", false}}, false,
     {}, {"ObjTrigger:on", "ObjTrigger1:on", "ObjTrigger2:on"}, {}},
    {"NewTriggerKey1", FiresOn::StayWithUse, Filter::Any, {{"ObjTrigger", false}, {"ObjTrigger1", false}}, false,
     {}, {"ObjTrigger:on", "ObjTrigger1:on"}, {}},
    {"NewTriggerSoldier", FiresOn::StayWithUse, Filter::Any, {{"ObjTrigger", true}, {"ObjTrigger2", false}}, false,
     {}, {"ObjTrigger:off", "ObjTrigger2:on"}, {}},
    {"New2TriggerSoldier", FiresOn::StayWithUse, Filter::Player,
     {{"ObjTriggerT", false}, {"FuseTriggerT", false}, {"FuseTriggerF", true}}, false,
     {}, {"ObjTriggerT:on", "FuseTriggerT:on", "FuseTriggerF:off", "trigger:destroyed"}, {}},
    {"NewTriggerPhoto", FiresOn::StayWithUse, Filter::Player,
     {{"ObjTrigger1", true}, {"ObjTrigger2", false}, {"ObjTrigger3", false}, {"ObjTrigger4", false}}, true,
     {}, {"ObjTrigger1:off", "ObjTrigger2:on", "ObjTrigger3:on", "ObjTrigger4:on"}, {"trigger:destroyed"}},
    {"NewTriggerPhotoEnd", FiresOn::StayWithUse, Filter::Player,
     {{"PhotoTrigger", true}, {"EndTrigger", false}, {"TextObj", false}}, true,
     {}, {"PhotoTrigger:off", "EndTrigger:on", "TextObj:on"}, {"TextObj:off", "trigger:destroyed"}},
};

// The trigger stands at the volume helper's default place and the targets are added after it.
// extra_fields lets a test replace a value, such as the wait, without a table row of its own.
json story_level(const StoryCase& c, json extra_fields = json::object()) {
    json fields = json::object();
    // Each field is given its own name as the entity id, which is why the change lists can use
    // field names to mean entities.
    for (const auto& [name, active] : c.fields) fields[name] = name;
    if (c.timed) fields["waitTime"] = kWait;
    // Copied last so that they win: a waitTime of 0 passed here replaces the kWait set just above.
    for (auto it = extra_fields.begin(); it != extra_fields.end(); ++it) fields[it.key()] = it.value();
    json level = json::array({player("player", kFar), player("zombie", kFar, "Flesh"),
                              volume("trigger", json::array({component(c.type, fields)}))});
    for (const auto& [name, active] : c.fields) level.push_back(target(name, active));
    return level;
}

// Looking at the last step is enough, because the table lists the trigger's own removal at the end
// wherever it occurs.
bool ends_with_self_removal(const std::vector<std::string>& steps) {
    return !steps.empty() && steps.back() == "trigger:destroyed";
}

// Puts `who` inside the volume (holding "Use" for the hooks that need it) for
// one physics step, then takes it out again.
void visit(test::TestRun& run, const StoryCase& c, const std::string& who) {
    // "Use" goes down after the move and before the step, so that one step sees both at once. It
    // is released before the player leaves, and the last step lets the exit register, so a later
    // visit is a new entry.
    move_to(run, who, kHere);
    if (c.fires == FiresOn::StayWithUse) hold_use(run, true);
    step_frame(run);
    hold_use(run, false);
    move_to(run, who, kFar);
    step_frame(run);
}

TEST(StoryTriggers, EachMemberSwitchesItsEntitiesInItsOrderAndClosesAfterItsWait) {
    for (const StoryCase& c : kStoryCases) {
        SCOPED_TRACE(c.type);
        test::TestRun run(story_level(c));
        // Three frames cover the start of the scene. A row that lists nothing here must leave its
        // entities just as the scene set them.
        run.frames(3);
        EXPECT_EQ(changes(run), c.before_first_frame);

        // What must not set it off: standing inside without "Use"; a collider
        // that is not the player where the filter asks for one.
        run.trace().clear();
        // Half a second inside without the button. The step after moving out lets the exit
        // register before the next visitor comes.
        if (c.fires == FiresOn::StayWithUse) {
            move_to(run, "player", kHere);
            run.frames(30);
            move_to(run, "player", kFar);
            step_frame(run);
        }
        // visit holds "Use" where the row needs it, so the filter is the one thing left that can
        // refuse the zombie.
        if (c.filter == Filter::Player) visit(run, c, "zombie");
        EXPECT_TRUE(changes(run).empty());

        // One firing.
        visit(run, c, c.filter == Filter::Any ? "zombie" : "player");
        // Read after the visit's second step, so it is slightly later than the firing itself and
        // the wait ends a little before fired + kWait.
        const double fired = run.engine().time().time;
        EXPECT_EQ(changes(run), c.on_firing);
        if (ends_with_self_removal(c.on_firing)) {
            EXPECT_EQ(run.find("trigger"), nullptr);
            continue;
        }
        if (c.timed) {
            run.trace().clear();
            // Stops two frames early, about 1.97 s after the visit, to allow for that difference.
            // The four frames that follow then carry the clock past the end of the wait.
            run_until_before(run, fired + kWait - 2.0 / 60);
            EXPECT_TRUE(changes(run).empty()) << "the wait is " << kWait << " whole seconds";
            run.frames(4);
            EXPECT_EQ(changes(run), c.after_wait);
            if (ends_with_self_removal(c.after_wait)) {
                EXPECT_EQ(run.find("trigger"), nullptr);
                continue;
            }
        }
        // Still armed: with its entities put back, the next firing repeats it.
        if (c.fires == FiresOn::Nothing) continue;
        // Sets each entity to the opposite of what the firing did: "Crosshair:off" makes it active
        // again, "textObject:on" inactive. "trigger:destroyed" does not get this far, because such
        // rows have already left the loop.
        for (const std::string& change : c.on_firing) {
            const auto colon = change.find(':');
            run.entity(change.substr(0, colon)).set_active(change.substr(colon + 1) == "off");
        }
        // The frame runs before the trace is cleared, so that the switches made by putting things
        // back are not counted as part of the second firing.
        run.frame();
        run.trace().clear();
        visit(run, c, "player");
        EXPECT_EQ(changes(run), c.on_firing) << "fires again on a later visit";
        EXPECT_TRUE(warnings(run).empty());
    }
}

TEST(StoryTriggers, TextTriggerNew1EnteredTwiceWhileShownEndsAtTheFirstWait) {
    // Several tests pick rows by position, so a row inserted in the table shifts them. The type
    // check below catches that here.
    const StoryCase& c = kStoryCases[0];
    ASSERT_EQ(c.type, "TextTriggerNew1");
    test::TestRun run(story_level(c));
    run.frames(2);
    move_to(run, "player", kHere);
    step_frame(run);
    const double first = run.engine().time().time;
    move_to(run, "player", kFar);
    run_until_before(run, first + 1.0);
    move_to(run, "player", kHere);  // second entry, text still shown
    step_frame(run);
    EXPECT_TRUE(is_active(run, "textObject"));
    // The second entry comes at about 1 s, so its own wait would end at about 3 s. An end near 2 s
    // shows that it does not extend the first. The limit of 200 frames is a little over 3 s.
    ASSERT_TRUE(run_until(run, [&] { return run.find("trigger") == nullptr; }, 200));
    EXPECT_NEAR(run.engine().time().time - first, kWait, 2.0 / 60);
    EXPECT_EQ(run.find("textObject"), nullptr);
    // Two more seconds run past the 3 s mark, where a second wait that was still alive would find
    // its text and trigger gone.
    run.frames(120);  // the second wait went with the trigger
    EXPECT_TRUE(warnings(run).empty());
}

TEST(StoryTriggers, AHeldUseKeepsTextTriggerNew2ShowingAndItHidesAWaitAfterRelease) {
    test::TestRun run(story_level(kStoryCases[1]));
    run.frames(2);
    move_to(run, "player", kHere);
    hold_use(run, true);
    step_frame(run);
    const double pressed = run.engine().time().time;
    EXPECT_TRUE(is_active(run, "textObject"));

    // Held past the first wait: hidden when it ends, shown again at the next step.
    run_until_before(run, pressed + kWait);
    EXPECT_TRUE(is_active(run, "textObject"));
    ASSERT_TRUE(run_until(run, [&] { return !is_active(run, "textObject"); }, 5));
    EXPECT_NEAR(run.engine().time().time - pressed, kWait, 1.0 / 60 + 1e-9);
    // The trace is not cleared in this test, so the count of changes so far serves as the index of
    // the next one. The size check below keeps that lookup within bounds.
    const std::size_t hidden_at = changes(run).size();
    step_frame(run);
    const auto later = changes(run);
    ASSERT_GT(later.size(), hidden_at);
    EXPECT_EQ(later[hidden_at], "textObject:on") << "the next held step shows it again";

    hold_use(run, false);
    step_frame(run);
    const double released = run.engine().time().time;
    ASSERT_TRUE(run_until(run, [&] { return !is_active(run, "textObject"); }, 300));
    // An upper bound, not an exact time: the last wait started at a held step, before the release,
    // so it may end a little earlier than kWait after it.
    EXPECT_LE(run.engine().time().time - released, kWait + 1e-6) << "the last pending wait hides it";
    // More than three seconds without "Use", long enough for a wait that was still pending to show
    // itself.
    run.frames(200);
    EXPECT_FALSE(is_active(run, "textObject"));
}

TEST(StoryTriggers, TextTriggerNew3LeavesASceneShownTextUntilUsed) {
    // A row of its own, because the table has this text inactive in the scene. The change lists
    // stay empty since this test does not read them.
    const StoryCase c{"TextTriggerNew3", FiresOn::StayWithUse, Filter::Player, {{"textObject", true}}, true, {}, {}, {}};
    test::TestRun run(story_level(c));
    // Ten seconds, five times the wait, so neither the scene start nor a timer running from it may
    // hide the text.
    run.frames(600);
    EXPECT_TRUE(is_active(run, "textObject"));
    visit(run, c, "player");
    const double used = run.engine().time().time;
    ASSERT_TRUE(run_until(run, [&] { return !is_active(run, "textObject"); }, 300));
    EXPECT_NEAR(run.engine().time().time - used, kWait, 3.0 / 60);
}

TEST(StoryTriggers, TextTriggerPauseGameKeepsTheGameRunning) {
    test::TestRun run(story_level(kStoryCases[4]));
    run.frames(2);
    visit(run, kStoryCases[4], "player");
    // The hidden crosshair proves that the trigger has fired. Without this, the checks that time
    // still runs would also pass for a trigger that did nothing.
    EXPECT_FALSE(is_active(run, "Crosshair"));
    EXPECT_DOUBLE_EQ(run.engine().time_scale(), 1.0);
    const double t = run.engine().time().time;
    run.frames(30);
    EXPECT_GT(run.engine().time().time, t) << "game time goes on while the text shows";
}

TEST(StoryTriggers, TimedTextsStayWhileTheTimeScaleIsZero) {
    test::TestRun run(story_level(kStoryCases[1]));
    run.frames(2);
    visit(run, kStoryCases[1], "player");
    run.engine().set_time_scale(0);
    // Ten seconds' worth of frames, but no game time goes by, so the 2 s wait cannot end.
    run.frames(60 * 10);
    EXPECT_TRUE(is_active(run, "textObject"));
    run.engine().set_time_scale(1);
    // 60 * 2 + 5 = 125 frames: the whole wait at normal speed and a few frames to spare. The wait
    // was held up by the stopped time, not cancelled.
    run.frames(60 * kWait + 5);
    EXPECT_FALSE(is_active(run, "textObject"));
}

TEST(StoryTriggers, ATargetDestroyedByAnotherTriggerIsSkippedWithOneWarning) {
    const StoryCase& c = kStoryCases[10];
    ASSERT_EQ(c.type, "NewTrigger3");
    json level = story_level(c);
    // An earlier trigger on the way removes ObjTrigger2 for good.
    level.push_back(volume("remover", json::array({component("destroyOnTriggerEnter", {{"objectsToDelete", {"ObjTrigger2"}}})}),
                           {10, 0, 0}));
    test::TestRun run(level);
    run.frames(2);
    // The step sets off the remover and the frame after it completes the destruction, so the
    // trigger under test meets a target that is already gone.
    move_to(run, "player", {10, 0, 0});
    step_frame(run);
    run.frame();
    ASSERT_EQ(run.find("ObjTrigger2"), nullptr);

    move_to(run, "player", kHere);
    hold_use(run, true);
    run.frames(20);  // several physics steps of a held "Use"
    // ObjTrigger comes before the missing entity in the firing order and ObjTrigger3 after it.
    // Both are switched, so the gap does not cut the rest of the firing short, and the trigger
    // still removes itself.
    EXPECT_TRUE(is_active(run, "ObjTrigger"));
    EXPECT_FALSE(is_active(run, "ObjTrigger3"));
    EXPECT_EQ(run.find("trigger"), nullptr);
    const auto w = warnings(run);
    // "Use" was held over several steps, yet there is one warning.
    ASSERT_EQ(w.size(), 1u);
    EXPECT_NE(w[0].find("NewTrigger3 on 'trigger'"), std::string::npos) << w[0];
    EXPECT_NE(w[0].find("ObjTrigger2"), std::string::npos) << w[0];
}

TEST(StoryTriggers, AWaitOfZeroOrLessClosesInTheNextFrame) {
    // The smallest int is included because it has no positive counterpart in an int, so code that
    // negates the wait or does arithmetic on it could overflow.
    for (int wait : {0, -1, std::numeric_limits<int>::min()}) {
        SCOPED_TRACE(wait);
        test::TestRun run(story_level(kStoryCases[2], {{"waitTime", wait}}));  // TextTriggerNew3
        run.frames(2);
        move_to(run, "player", kHere);
        hold_use(run, true);
        // Runs only until the text is first seen, whichever frame the physics step falls in, so
        // that the single frame after it is exactly the next one.
        ASSERT_TRUE(run_until(run, [&] { return is_active(run, "textObject"); }, 10));
        hold_use(run, false);
        run.frame();
        EXPECT_FALSE(is_active(run, "textObject"));
        run.frame();  // the destruction takes effect at the end of the frame
        EXPECT_EQ(run.find("trigger"), nullptr);
    }
}

TEST(StoryTriggers, ADanglingEntityIdIsASceneError) {
    const auto errors = test::load_errors(
        json::object(), {{"main", test::scene_of(story_level(kStoryCases[7], {{"ObjTrigger2", "nowhere"}}))}});
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("/components/1/ObjTrigger2"), std::string::npos) << errors[0];
}

}  // namespace
}  // namespace gs
