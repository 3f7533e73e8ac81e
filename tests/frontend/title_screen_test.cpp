// The title screen (MainMenuVandry) and the rewarded video (AdsShow).

#include "frontend/frontend_helpers.h"
#include "frontend/title_screen.h"
#include "platform/media/audio.h"
#include "platform/services/services.h"

#include <gtest/gtest.h>

#include <ostream>

namespace gs {
namespace {

using namespace fronttest;

// Drives the title screen's operations and the rewarded video headlessly, with a simulated
// advertisement service whose readiness and results the tests choose. A placement becomes ready
// through the game's "ads" settings or set_ready, a show request makes it appear in showing(), and
// finish() ends it with a given result. Master volume and time scale are the state shared with the
// engine, so the tests check their final values and, where order matters, the filtered event
// trace.
const json kTitle = test::scene_of({entity("menu", {component("MainMenuVandry")})});

TEST(MainMenuVandry, ArrivingAtTheTitleShowsTheSplashStartsTheServiceAndUndoesAPause) {
    // The scene before left the game frozen and silent, as the level-complete screens do.
    test::TestRun run(test::kScenes, {{"level1", test::scene_of({})}, {"level0", kTitle}}, kGame);
    run.engine().set_time_scale(0.0);
    run.engine().audio().set_master_volume(0.0);
    // Drops the two changes just made, so that the list compared below holds only what the arrival
    // itself causes.
    run.trace().clear();
    run.engine().load_scene("level0");
    // The load is carried out in this frame, with the time scale still 0 when it begins: what the
    // title screen does on arrival cannot depend on scaled time moving.
    run.frame();

    EXPECT_EQ(events_among(run, {"ad_splash", "ad_initialize", "master_volume", "time_scale"}),
              (std::vector<std::string>{"ad_splash", "ad_initialize", "master_volume", "time_scale"}));
    const auto init = run.trace().events("ad_initialize");
    ASSERT_EQ(init.size(), 1u);
    EXPECT_EQ(init[0]["game_id"], "1234567");
    EXPECT_EQ(init[0]["test_mode"], false);
    EXPECT_EQ(run.engine().services().splash_ads.splash_count(), 1);
    EXPECT_EQ(run.engine().time_scale(), 1.0);
    EXPECT_EQ(run.engine().audio().master_volume(), 1.0);

    // Every arrival shows the splash again.
    run.engine().load_scene("level0");
    // Loading the scene that is already current builds its behaviours anew, so the count goes from
    // 1 to 2.
    run.frame();
    EXPECT_EQ(run.engine().services().splash_ads.splash_count(), 2);
}

struct PlayCase {
    const char* what;
    bool ready;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PlayCase; without it a failing case would be printed as raw bytes.
void PrintTo(const PlayCase& c, std::ostream* os) { *os << c.what; }

class PlayGame : public ::testing::TestWithParam<PlayCase> {};

TEST_P(PlayGame, RequestsTheAdvertisementSilentAndFrozenAndReturnsAtFullVolumeAndSpeed) {
    test::TestRun run(json::array({entity("menu", {component("MainMenuVandry")})}), kGame);
    run.frame();
    if (GetParam().ready) run.engine().services().ads.set_ready(AdService::default_placement(), true);
    // The arrival has already set volume and time scale once; left in the trace, those events
    // would come before the button's own and break the comparison of the order.
    run.trace().clear();

    call(run, "menu", "MainMenuVandry", "PlayGame");

    EXPECT_EQ(run.engine().time_scale(), 1.0);
    EXPECT_EQ(run.engine().audio().master_volume(), 1.0);
    // The line is written whether or not a video is ready; in the ready case it comes before the
    // show, so it marks the attempt and not a success.
    EXPECT_EQ(log_count(run, kInterstitialLogLine), 1);
    EXPECT_EQ(run.engine().scene_load_pending(), false) << "PlayGame loads no scene";
    if (GetParam().ready) {
        // Frozen and silent while the request is made, back right after it.
        EXPECT_EQ(events_among(run, {"master_volume", "time_scale", "log", "ad_show"}),
                  (std::vector<std::string>{"master_volume", "time_scale", "log", "ad_show", "master_volume",
                                            "time_scale"}));
        // The video is still showing although volume and time scale are already back at 1: they
        // are restored right after the request, without waiting for finish().
        EXPECT_EQ(run.engine().services().ads.showing(), std::vector<std::string>{"video"});
    } else {
        EXPECT_TRUE(run.trace().events("ad_show").empty());
        EXPECT_TRUE(run.engine().services().ads.showing().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Advertisement, PlayGame,
                         ::testing::Values(PlayCase{"not ready", false}, PlayCase{"ready", true}));

TEST(MainMenuVandry, PauseResumeAndQuitButtons) {
    struct Case {
        const char* op;
        // One number serves both checks, since these operations leave master volume and time scale
        // at the same value.
        double volume_and_time;
        bool quit;
    };
    for (const Case& c : {Case{"PauseGame", 0.0, false}, Case{"ResumeGame", 1.0, false}, Case{"QuitGame", 1.0, true},
                          Case{"ShowAds", 1.0, false}}) {
        SCOPED_TRACE(c.op);
        test::TestRun run(json::array({entity("menu", {component("MainMenuVandry")})}), kGame);
        run.frame();
        call(run, "menu", "MainMenuVandry", "PauseGame");  // from a paused title screen
        // Back to 1 before the operation under test, so the 0 expected after PauseGame comes from
        // its own call. The QuitGame and ShowAds rows expect 1, which also proves that this resume
        // undid the pause.
        call(run, "menu", "MainMenuVandry", "ResumeGame");
        call(run, "menu", "MainMenuVandry", c.op);
        EXPECT_EQ(run.engine().time_scale(), c.volume_and_time);
        EXPECT_EQ(run.engine().audio().master_volume(), c.volume_and_time);
        // Quitting is only recorded as a request, so the run goes on and can still be inspected.
        EXPECT_EQ(run.engine().services().app.quit_requested(), c.quit);
        EXPECT_TRUE(run.trace().events("ad_show").empty()) << "nothing is ready";
    }
}

TEST(MainMenuVandry, AGameWithoutAnIdentifierStartsNoServiceAndSaysSoOnce) {
    test::TestRun run(json::array({entity("menu", {component("MainMenuVandry")}), entity("ads", {component("AdsShow")})}));
    // The second frame would bring out a warning that is repeated every frame; the count below
    // stays at one for each behaviour.
    run.frames(2);
    EXPECT_TRUE(run.trace().events("ad_initialize").empty());
    EXPECT_EQ(run.engine().services().splash_ads.splash_count(), 1) << "the splash needs no identifier";
    const auto w = warnings(run);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_NE(w[0].find("MainMenuVandry on 'menu'"), std::string::npos) << w[0];
    EXPECT_NE(w[1].find("AdsShow on 'ads'"), std::string::npos) << w[1];
}

// --- AdsShow ----------------------------------------------------------------------

TEST(AdsShow, ListensThenStartsTheServiceAtCreationAndShowsAReadyVideoAtItsStart) {
    // The identifier differs from the one in kGame, so the check below proves that it is read from
    // the game's settings. Listing the placement under "ready" makes it available before the first
    // frame, in which the behaviour starts.
    test::TestRun run(json::array({entity("ads", {component("AdsShow")})}),
                      json{{"ads", {{"game_id", "7654321"}, {"ready", {"rewardedVideo"}}}}});
    run.frame();
    const auto init = run.trace().events("ad_initialize");
    ASSERT_EQ(init.size(), 1u);
    EXPECT_EQ(init[0]["game_id"], "7654321");
    EXPECT_EQ(init[0]["test_mode"], false);
    EXPECT_EQ(run.engine().services().ads.showing(), std::vector<std::string>{"rewardedVideo"});
    EXPECT_EQ(log_count(run, kRewardedShownLogLine), 1);
    // The line follows the show, unlike the title screen's, which is written before its request.
    EXPECT_EQ(events_among(run, {"ad_show", "log"}), (std::vector<std::string>{"ad_show", "log"}));

    // The same operation on a button: the video is no longer ready.
    call(run, "ads", "AdsShow", "Start");
    // Showing the video used up its readiness, so the second Start takes the other branch: one
    // not-ready line, and still a single ad_show.
    EXPECT_EQ(log_count(run, kRewardedNotReadyLogLine), 1);
    EXPECT_EQ(run.trace().events("ad_show").size(), 1u);
}

struct FinishCase {
    ShowResult result;
    bool warns;
};
void PrintTo(const FinishCase& c, std::ostream* os) { *os << to_string(c.result); }

class AdsShowFinish : public ::testing::TestWithParam<FinishCase> {};

TEST_P(AdsShowFinish, OnlyAFailedVideoWritesItsWarning) {
    test::TestRun run(json::array({entity("ads", {component("AdsShow")})}),
                      json{{"ads", {{"game_id", "1234567"}, {"ready", {"rewardedVideo"}}}}});
    run.frame();
    // The video was started in the frame above and is still showing, so there is something to
    // finish; the result then reaches the listening behaviour.
    run.engine().services().ads.finish("rewardedVideo", GetParam().result);
    EXPECT_EQ(log_count(run, std::string("warning: ") + std::string(kAdFailedLogLine)), GetParam().warns ? 1 : 0);
    // The total catches any extra line that the count above would miss: 1 for Skipped and
    // Finished, 1 + 1 = 2 for Failed.
    EXPECT_EQ(run.log().size(), GetParam().warns ? 2u : 1u) << "the shown line, and the warning if it failed";
}

INSTANTIATE_TEST_SUITE_P(Results, AdsShowFinish,
                         ::testing::Values(FinishCase{ShowResult::Failed, true}, FinishCase{ShowResult::Skipped, false},
                                           FinishCase{ShowResult::Finished, false}));

TEST(AdsShow, NotReadyAtStartWritesTheLineAndShowsNothing) {
    // kGame supplies an identifier but no ready placement, so what stops the video here is
    // readiness and not a missing identifier.
    test::TestRun run(json::array({entity("ads", {component("AdsShow")})}), kGame);
    run.frame();
    EXPECT_EQ(log_count(run, kRewardedNotReadyLogLine), 1);
    EXPECT_TRUE(run.trace().events("ad_show").empty());
}

TEST(AdsShow, StopsListeningWhenDestroyed) {
    test::TestRun run(json::array({entity("ads", {component("AdsShow")})}),
                      json{{"ads", {{"game_id", "1234567"}, {"ready", {"rewardedVideo"}}}}});
    run.frame();
    run.entity("ads").destroy();
    // Lets the destruction take effect before the result is delivered. The video outlives the
    // behaviour that asked for it, so finish() still has one to end.
    run.frame();
    // A video that fails after the behaviour is gone reaches nobody.
    run.engine().services().ads.finish("rewardedVideo", ShowResult::Failed);
    EXPECT_TRUE(warnings(run).empty());

    // The same after a scene load took the behaviour away.
    test::TestRun run2(test::kScenes,
                       {{"a", test::scene_of({entity("ads", {component("AdsShow")})})}, {"b", test::scene_of({})}},
                       json{{"ads", {{"game_id", "1234567"}, {"ready", {"rewardedVideo"}}}}});
    run2.frame();
    run2.engine().load_scene("b");
    run2.frame();
    // A listener left registered would be called here after its owner had gone with scene "a".
    run2.engine().services().ads.finish("rewardedVideo", ShowResult::Failed);
    EXPECT_TRUE(warnings(run2).empty());
}

}  // namespace
}  // namespace gs
