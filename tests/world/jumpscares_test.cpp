// Jumpscares and sound triggers: what an entry of the player sets off, when
// the scare entity hides, and when the trigger is armed again.

#include "world/jumpscares.h"
#include "world/world_test_helpers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace gs {
namespace {

using namespace worldtest;

const json kGame = {{"clips", {"scare", "scream"}}};
const json kSpot = {5, 0, 5};

// Each call rereads the trace from the start of the run, and no test here clears it, so the size
// is a running total of the sounds played.
std::vector<json> sounds(test::TestRun& run) { return run.trace().events("sound"); }

// Walks the player into the volume at kSpot for one physics step and out again.
void walk_through(test::TestRun& run) {
    // The step between the two moves lets physics see the player inside. Without it the jump to
    // kFar would overwrite the position and the entry would go unnoticed.
    move_to(run, "player", kSpot);
    step_frame(run);
    move_to(run, "player", kFar);
    step_frame(run);
}

json jumpscare_level(double display_time) {
    return json::array({
        player("player", kFar),
        entity("zombie", json::array(), {{"active", true}}),
        volume("scare",
               json::array({component("AudioSource", {{"clip", "scare"}}),
                            component("Jumpscare", {{"ScaryEmpty", "zombie"}, {"DisplayTime", display_time}})}),
               kSpot),
    });
}

struct ScareCase {
    const char* name;
    double display_time;
    double second_entry;    // seconds after the first scare
    bool scares_again;      // the second entry plays the sound again
    bool shown_at_second;   // the scare entity is visible at the second entry
};

TEST(Jumpscare, ScaresOnEntryAndAgainOnlyOnceReArmedAfterFifteenSeconds) {
    const std::vector<ScareCase> cases = {
        {"second entry while played", 2.0, 5.0, false, false},
        {"second entry after re-arming", 2.0, 16.0, true, false},
        {"long display: the sound replays while still shown", 20.0, 16.0, true, true},
    };
    // With a 2 s display, an entry after 5 s finds the trigger not yet armed and one after 16 s
    // finds it armed. With a 20 s display the 16 s entry replays the sound while the zombie is
    // still visible, so arming does not wait for the display to end.
    for (const ScareCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestRun run(jumpscare_level(c.display_time), kGame);
        run.frames(2);
        EXPECT_FALSE(is_active(run, "zombie")) << "hidden before the first frame";

        walk_through(run);
        ASSERT_EQ(sounds(run).size(), 1u);
        EXPECT_EQ(sounds(run)[0]["entity"], "scare");
        EXPECT_TRUE(is_active(run, "zombie"));
        const double scared = *time_switched(run, "zombie", true);

        run_until_before(run, scared + c.second_entry);
        EXPECT_EQ(is_active(run, "zombie"), c.shown_at_second);
        walk_through(run);
        EXPECT_EQ(sounds(run).size(), c.scares_again ? 2u : 1u);
        if (c.display_time < c.second_entry) {
            std::optional<double> hidden;
            // The trace also holds the hiding at scene start, so events up to the scare are
            // skipped and the first later one is kept. In the 20 s case the display outlasts the
            // second entry and this part does not run.
            for (const auto& e : run.trace().events("active"))
                if (e["entity"] == "zombie" && !e["active"].get<bool>() && e["time"].get<double>() > scared && !hidden)
                    hidden = e["time"].get<double>();
            ASSERT_TRUE(hidden.has_value());
            EXPECT_NEAR(*hidden - scared, c.display_time, 1.0 / 60 + 1e-9);
        }
    }
}

TEST(Jumpscare, StayingInsideThroughTheFifteenSecondsDoesNotScareAgain) {
    test::TestRun run(jumpscare_level(2.0), kGame);
    run.frames(2);
    move_to(run, "player", kSpot);
    run.frames(60 * 20);
    EXPECT_EQ(sounds(run).size(), 1u);
    // The exit needs a physics step of its own: walk_through begins by moving the player back to
    // kSpot, and without the step the player would seem to have stayed inside.
    move_to(run, "player", kFar);
    step_frame(run);
    walk_through(run);
    EXPECT_EQ(sounds(run).size(), 2u) << "leaving and coming back scares again";
}

TEST(Jumpscare, AShownScareStaysWhileTheTimeScaleIsZero) {
    test::TestRun run(jumpscare_level(2.0), kGame);
    run.frames(2);
    walk_through(run);
    run.engine().set_time_scale(0);
    // 1800 frames go by without any game time, so the 2 s display does not run down: it counts
    // scaled time.
    run.frames(60 * 30);
    EXPECT_TRUE(is_active(run, "zombie"));
}

json scream_level() {
    return json::array({
        player("player", kFar),
        volume("screamer", json::array({component("TriggerSound", {{"screaminground", "scream"}})}), kSpot),
    });
}

TEST(TriggerSound, ScreamsOnceFromItsOwnPlaceUntilReArmed) {
    test::TestRun run(scream_level(), kGame);
    run.frames(2);
    for (int i = 0; i < 5; ++i) {  // in and out within the 15 seconds
        walk_through(run);
        run.frames(60);
    }
    auto s = sounds(run);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0]["clip"], "scream");
    EXPECT_EQ(s[0]["kind"], "at_point");
    EXPECT_EQ(s[0]["position"], json({5.0, 0.0, 5.0})) << "from the trigger, not from the player";
    EXPECT_DOUBLE_EQ(s[0]["volume"].get<double>(), 1.0);
    const double screamed = s[0]["time"].get<double>();

    // The five rounds above take a little over 5 s. This brings the clock just past the 15 s after
    // the scream, with a margin of 0.1 s.
    run_until_before(run, screamed + 15.1);
    walk_through(run);
    EXPECT_EQ(sounds(run).size(), 2u);
}

json jump_trigger_level() {
    return json::array({
        player("player", kFar),
        entity("ghost", json::array(), {{"active", true}}),
        volume("jump", json::array({component("JumpTrigger", {{"JumpscareOBJ", "ghost"}, {"jumpScareTime", 3.0}})}), kSpot),
    });
}

TEST(JumpTrigger, ShowsItsScareOnceThenRemovesItAndItself) {
    test::TestRun run(jump_trigger_level(), kGame);
    run.frames(2);
    EXPECT_FALSE(is_active(run, "ghost"));
    walk_through(run);
    const double shown = *time_switched(run, "ghost", true);
    run_until_before(run, shown + 1.0);
    walk_through(run);  // a second entry starts a second end, which goes with the trigger
    ASSERT_TRUE(run_until(run, [&] { return run.find("jump") == nullptr; }, 300));
    // The first entry sets an end at 3 s, the second, made at about 1 s, another at 4 s. An end
    // near 3 s shows that the second entry does not put off the first.
    EXPECT_NEAR(run.engine().time().time - shown, 3.0, 2.0 / 60);
    EXPECT_EQ(run.find("ghost"), nullptr);
    move_to(run, "player", kSpot);
    // Five more seconds in the now empty place run past the 4 s mark, where a leftover second end
    // would have to act on entities already gone.
    run.frames(60 * 5);
    EXPECT_TRUE(warnings(run).empty());
}

}  // namespace
}  // namespace gs
