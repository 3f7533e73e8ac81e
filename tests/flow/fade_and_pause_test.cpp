// Fade, restart, pause and failure: the fade in and the death of a level
// played through the framework, restarts, the pause keys, the mission-failed
// screen and the night clock.

#include "flow/fade_and_pause.h"
#include "flow/flow_helpers.h"
#include "platform/fps/player.h"
#include "platform/media/audio.h"
#include "platform/media/ui.h"
#include "platform/services/services.h"
#include "support/fps_scene.h"

#include <gtest/gtest.h>

namespace gs {
namespace {

using nlohmann::json;
using test::component;
using test::entity;

// A level: the player, the fade overlay with its LevelLoadFade, a restart
// menu, a pause menu and the level's sound.
json fade_level(json pause = json{{"pauseMenu", "pause"}, {"LevelSound", "sound"}}) {
    test::PlayerLevel p;
    // These components join the overlay entity that the tests address as "fade".
    p.overlay_components = json::array({component("LevelLoadFade", {{"restartMenu", "restart"}})});
    // The two menus start inactive, so a test can tell when they have been shown. PauseMenu sits
    // on an entity of its own, "menu", and therefore keeps running while the "pause" entity it
    // switches is off.
    json extra = json::array({entity("restart", json::array(), {{"active", false}}),
                              entity("pause", json::array(), {{"active", false}}), entity("sound"),
                              entity("menu", json::array({component("PauseMenu", pause)}))});
    return test::player_level(p, extra);
}

// 1 is the opaque overlay, 0 the fully transparent one.
double alpha(test::TestRun& run) { return run.component<Image>("fade").color().a; }
// Looks the component up on each call, so after a reload it gives the new scene's instance. A
// reference kept across a reload would point to the old one.
LevelLoadFade& fader(test::TestRun& run) { return run.component<LevelLoadFade>("fade"); }

std::vector<std::string> log_tail(test::TestRun& run, std::size_t from) {
    // `from` is the log's size noted earlier by the caller and must not exceed the present size.
    // If nothing was logged since, the result is empty.
    return {run.log().begin() + static_cast<long>(from), run.log().end()};
}

TEST(LevelLoadFade, FadesInAfterTheHoldThenSwitchesTheOverlayOff) {
    test::TestRun run(test::kScenes, {{"level", test::scene_of(fade_level())}});
    run.frame();
    EXPECT_TRUE(run.entity("fade").active_self());
    EXPECT_EQ(run.entity("fade").layer(), 14);
    // The scene sets restartMenu alone, so this reference was filled in when the component
    // started.
    EXPECT_EQ(fader(run).LevelLoadFadeobj.get(), &run.entity("fade"));
    run.until_time(0.8);
    EXPECT_FLOAT_EQ(alpha(run), 1.f) << "black for the first 0.8 s";
    // The fade in lasts 1.5 s after the hold, so 0.75 s into it half the black is left. One frame
    // changes alpha by about 0.011, which the tolerance of 0.02 covers.
    run.until_time(0.8 + 0.75);
    EXPECT_NEAR(alpha(run), 0.5, 0.02) << "half way";
    run.until_time(0.8 + 1.5 + 0.05);
    EXPECT_FALSE(run.entity("fade").active_self());
}

TEST(LevelLoadFade, AFadeInAtTimeScaleZeroWaitsForTime) {
    test::TestRun run(test::kScenes, {{"level", test::scene_of(fade_level())}});
    // 70 frames are about 1.17 s: the hold of 0.8 s is over and the fade is roughly a quarter
    // done.
    run.frames(70);  // past the hold
    const float a = static_cast<float>(alpha(run));
    run.engine().set_time_scale(0.0);
    // Two seconds' worth of frames would finish the fade if it counted frames or real time instead
    // of game time.
    run.frames(120);
    EXPECT_FLOAT_EQ(static_cast<float>(alpha(run)), a);
    EXPECT_TRUE(run.entity("fade").active_self());
    run.engine().set_time_scale(1.0);
    run.frames(5);
    EXPECT_LT(alpha(run), a);
}

TEST(LevelLoadFade, DeathShowsTheRestartMenuFrozenSilentAndBarelyFaded) {
    test::TestRun run(test::kScenes, {{"level", test::scene_of(fade_level())}});
    // The fade in ends at 0.8 + 1.5 = 2.3 s.
    run.until_time(3.0);  // the fade in is over
    const std::size_t from = run.log().size();
    // No frame runs between this call and the checks, so the menu, the freeze and the mute all
    // happen inside the call.
    run.component<PlayerController>("player").Die();
    EXPECT_TRUE(run.entity("restart").active_self());
    EXPECT_EQ(run.engine().time_scale(), 0.0);
    EXPECT_EQ(run.engine().audio().master_volume(), 0.0);
    EXPECT_TRUE(fader(run).isPaused);
    EXPECT_EQ(log_tail(run, from), (std::vector<std::string>{"Muting music", "ShowAdsDie!"}));
    // The death frame's share of the fade out, and no more while frozen.
    EXPECT_TRUE(run.entity("fade").active_self());
    // The fade out takes 1.2 s, and one frame of 1/60 s adds about 0.0139 to alpha. The time scale
    // is 0 from then on, so later frames add nothing.
    const double share = (1.0 / 60.0) / 1.2;
    EXPECT_NEAR(alpha(run), share, 1e-6);
    run.frames(120);
    EXPECT_NEAR(alpha(run), share, 1e-6);
    EXPECT_TRUE(run.entity("fade").active_self());
}

TEST(LevelLoadFade, ASecondSendRestartReloadsTheLevelRunningAndLoud) {
    test::TestRun run(test::kScenes, {{"level", test::scene_of(fade_level())}});
    run.frames(3);
    fader(run).SendRestart();
    EXPECT_EQ(run.engine().time_scale(), 0.0);
    // Noted between the two calls, so the lines of the first one are left out.
    const std::size_t from = run.log().size();
    fader(run).SendRestart();
    EXPECT_EQ(log_tail(run, from), (std::vector<std::string>{"Unmuting music"}));
    EXPECT_EQ(run.engine().time_scale(), 1.0);
    EXPECT_EQ(run.engine().audio().master_volume(), 1.0);
    // The reload was requested by the second call and happens in this frame, which gives the
    // second scene_loaded after the one from the start.
    run.frame();
    EXPECT_EQ(run.trace().events("scene_loaded").size(), 2u);
    EXPECT_FALSE(fader(run).isPaused) << "a fresh instance";
    EXPECT_FALSE(run.entity("restart").active_self());
}

TEST(LevelLoadFade, RestartFromTheRestartMenuReloadsAtOnce) {
    // Death, then the framework's map restart: the fade out's first step finds
    // the menu already shown and reloads.
    test::TestRun run(test::kScenes, {{"level", test::scene_of(fade_level())}});
    run.frames(3);
    auto& p = run.component<PlayerController>("player");
    p.Die();
    p.RestartMap();
    // Die left both values at 0 and no frame has run since, so RestartMap restored them itself
    // while the load is still pending.
    EXPECT_EQ(run.engine().time_scale(), 1.0);
    EXPECT_EQ(run.engine().audio().master_volume(), 1.0);
    EXPECT_TRUE(run.engine().scene_load_pending());
}

TEST(PauseMenu, CreationAsksForAnInterstitialAndRestoresTimeAndSound) {
    test::TestRun run(test::kScenes, {{"level", test::scene_of(fade_level())}});
    // Both values are put wrong by hand, so the ones checked below cannot be left over from the
    // start of the level.
    run.engine().set_time_scale(0.0);
    run.engine().audio().set_master_volume(0.0);
    run.component<PauseMenu>("menu").replayLevel();
    run.frame();
    EXPECT_EQ(run.engine().time_scale(), 1.0);
    EXPECT_EQ(run.engine().audio().master_volume(), 1.0);
    const auto& asked = run.engine().services().splash_ads.interstitials();
    // One request from the first creation of the level's PauseMenu and one from its creation after
    // the replay.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked.back(), (InterstitialRequest{true, ""}));
}

TEST(PauseMenu, EscapeAndTabEachToggleInTheirFrame) {
    struct Case {
        const char* name;
        std::vector<const char*> keys;
        bool paused;
    };
    // The two keys are handled separately, so pressing both in one frame toggles twice and ends
    // where it began.
    const Case cases[] = {
        {"Escape", {"Escape"}, true},
        {"Tab", {"Tab"}, true},
        {"both in one frame", {"Escape", "Tab"}, false},
        {"another key", {"P"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestRun run(test::kScenes, {{"level", test::scene_of(fade_level())}});
        run.frames(2);
        for (const char* k : c.keys) run.engine().input().press_key(k);
        run.frame();
        auto& menu = run.component<PauseMenu>("menu");
        EXPECT_EQ(menu.isPaused, c.paused);
        EXPECT_EQ(run.entity("pause").active_self(), c.paused);
        // The level's sound entity is the mirror image of the pause menu: off while paused, on
        // otherwise.
        EXPECT_EQ(run.entity("sound").active_self(), !c.paused);
        EXPECT_EQ(run.engine().time_scale(), c.paused ? 0.0 : 1.0);
        EXPECT_EQ(run.engine().audio().master_volume(), 1.0) << "pausing leaves the volume";
        // The remaining steps undo a pause, so they apply to the paused cases.
        if (!c.paused) continue;
        // Escape also ends a pause that Tab began, since both keys toggle the same flag.
        run.engine().input().press_key("Escape");
        run.frame();
        EXPECT_FALSE(menu.isPaused);
        EXPECT_FALSE(run.entity("pause").active_self());
        EXPECT_EQ(run.engine().time_scale(), 1.0);
    }
}

TEST(MissionFailedNew, HoldsTheGameFrozenAndReplayLeavesItToThePauseMenu) {
    json level = fade_level();
    // Inactive at first: the screen starts to hold the game when the test activates it. level0 is
    // in the scene list for mainMenu further down.
    level.push_back(entity("failed", json::array({component("MissionFailedNew")}), {{"active", false}}));
    test::TestRun run(test::kScenes, {{"level", test::scene_of(level)}, {"level0", flowtest::empty_scene()}});
    run.frames(2);
    run.entity("failed").set_active(true);
    run.frame();
    EXPECT_EQ(run.engine().time_scale(), 0.0);
    EXPECT_EQ(run.engine().audio().master_volume(), 0.0);
    run.engine().set_time_scale(1.0);  // anything else that changes it is undone next frame
    run.frame();
    EXPECT_EQ(run.engine().time_scale(), 0.0);

    // The replay requests the load and leaves time and sound at 0. The PauseMenu of the reloaded
    // level sets them back when it is created.
    run.component<MissionFailedNew>("failed").replayLevel();
    EXPECT_EQ(run.engine().time_scale(), 0.0);
    EXPECT_EQ(run.engine().audio().master_volume(), 0.0);
    run.frame();
    EXPECT_EQ(run.engine().scene_name(), "level");
    EXPECT_EQ(run.engine().time_scale(), 1.0) << "the reloaded level's pause menu";
    EXPECT_EQ(run.engine().audio().master_volume(), 1.0);
    // One request per created PauseMenu, two levels in all; the failed screen adds none.
    EXPECT_EQ(run.engine().services().splash_ads.interstitials().size(), 2u);

    // The reload brought the screen back inactive, so it is activated again and looked up anew.
    run.entity("failed").set_active(true);
    run.frame();
    run.component<MissionFailedNew>("failed").mainMenu();
    // Unlike the replay, mainMenu turns the sound on at once, before the scene changes.
    EXPECT_EQ(run.engine().audio().master_volume(), 1.0);
    run.frame();
    EXPECT_EQ(run.engine().scene_name(), "level0");
    // The freeze outlives the scene change, and the empty level0 used here has nothing that would
    // lift it.
    EXPECT_EQ(run.engine().time_scale(), 0.0) << "the title screen sets it";
}

TEST(GameTimerScript, ShowsTheHourAndOpensTheEndAtSixWrappingAtMidnight) {
    json level = json::array({entity("clock", json::array({component("Text"), component("GameTimerScript", {{"gameTimerText", "clock"}, {"TestEnd", "end"}})})),
                              entity("end", json::array(), {{"active", false}})});
    test::TestRun run(level);
    run.frame();
    EXPECT_EQ(run.component<Text>("clock").text(), "00 AM");
    // The clock runs 75 times as fast as game time, so three hours take 3 * 3600 / 75 = 144 s. The
    // small addition keeps rounding from stopping just short of the hour.
    run.until_time(3 * 3600 / 75.0 + 1e-3);
    EXPECT_EQ(run.component<Text>("clock").text(), "03 AM");
    // Six hours take 6 * 3600 / 75 = 288 s. A target one and a half frames earlier stops at the
    // last frame before that, away from a frame boundary where rounding could decide, and the
    // single frame below then lands on 288 s.
    run.until_time(288.0 - 1.5 / 60);
    EXPECT_EQ(run.component<Text>("clock").text(), "05 AM");
    EXPECT_FALSE(run.entity("end").active_self());
    run.frame();  // the frame at 288 s
    EXPECT_NEAR(run.engine().time().time, 288.0, 1e-6);
    EXPECT_EQ(run.component<Text>("clock").text(), "06 AM");
    EXPECT_TRUE(run.entity("end").active_self());
    // A whole day takes 86400 / 75 = 1152 s. The hour wraps to 00, but the end entity opened at
    // six stays on.
    run.until_time(1152.0 + 1e-3);
    EXPECT_EQ(run.component<Text>("clock").text(), "00 AM");
    EXPECT_TRUE(run.entity("end").active_self());
}

}  // namespace
}  // namespace gs
