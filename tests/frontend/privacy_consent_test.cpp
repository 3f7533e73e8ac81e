// The consent dialog (PolicyMenu) and the privacy-policy button (PrivacyPolicy).

#include "frontend/frontend_helpers.h"
#include "frontend/privacy_consent.h"
#include "platform/services/services.h"
#include "platform/services/settings_store.h"

#include <gtest/gtest.h>

#include <optional>

namespace gs {
namespace {

using namespace fronttest;

// Runs small scenes headlessly and checks what they leave in the event trace, the log, the
// services and the settings store. The integer stored under "policy" ties the dialog cases
// together: its value at start decides whether the dialog opens, and closing the dialog writes 1
// to it. Each run has its own engine, so the flag passes from one run to the next only where a
// test opens the same settings file again.
const json kConsentScene = test::scene_of({entity("policy", {component("PolicyMenu")})});

// With nullopt the key is never written, so a run can tell "absent" apart from a stored 0. The
// caller owns the store and hands it on to the run.
std::unique_ptr<SettingsStore> store_with_policy(std::optional<int> flag) {
    auto store = std::make_unique<MemorySettingsStore>();
    if (flag) store->set_int("policy", *flag);
    return store;
}

TEST(PolicyMenu, OnlyAStoredOneKeepsTheDialogAway) {
    struct Case {
        std::optional<int> flag;
        bool shown;
    };
    // The 2 separates a test for exactly 1 from a test for any nonzero value: it still opens the
    // dialog.
    for (const Case& c : {Case{std::nullopt, true}, Case{0, true}, Case{2, true}, Case{1, false}}) {
        SCOPED_TRACE(c.flag ? std::to_string(*c.flag) : "absent");
        test::TestRun run(test::kScenes, {{"level0", kConsentScene}}, kGame, store_with_policy(c.flag));
        run.frame();
        EXPECT_EQ(run.engine().services().consent.is_open(), c.shown);
        const auto shows = run.trace().events("consent_show");
        // Must stop the test on a mismatch, because shows[0] is read below. A count of 0 also
        // rules out a dialog that opened and closed again within the frame.
        ASSERT_EQ(shows.size(), c.shown ? 1u : 0u);
        if (c.shown) {
            EXPECT_EQ(shows[0]["terms_url"], "https://graveshift.example/terms");
            EXPECT_EQ(shows[0]["privacy_url"], "https://graveshift.example/privacy");
        }
    }
}

TEST(PolicyMenu, ClosingRecordsConsentInMillisecondsLogsAndOnlyThenStoresTheFlag) {
    test::TestRun run(test::kScenes, {{"level0", kConsentScene}}, kGame);
    // Time has to pass before the close; otherwise a timestamp taken at the start of the run would
    // satisfy the check as well.
    run.frames(30);  // half a second of the run's clock
    run.engine().services().consent.close();

    const auto& consents = run.engine().services().splash_ads.consents();
    ASSERT_EQ(consents.size(), 1u);
    EXPECT_EQ(consents[0].type, "pas");
    EXPECT_TRUE(consents[0].enabled);
    // 2026-01-01T00:00:00Z plus 30 frames of 1/60 s, in milliseconds.
    EXPECT_EQ(consents[0].timestamp_ms, EngineOptions{}.clock_start_ms + 500);
    EXPECT_EQ(log_count(run, kPrivacyAcceptedLogLine), 1);
    EXPECT_EQ(run.engine().settings().get_int("policy", 0), 1);
    // The trace is filtered to these four kinds and keeps their order, so the flag is written
    // last, after the consent has been passed on and logged.
    EXPECT_EQ(events_among(run, {"consent_closed", "ad_consent", "log", "settings_write"}),
              (std::vector<std::string>{"consent_closed", "ad_consent", "log", "settings_write"}));

    // A second close has nothing to close.
    run.engine().services().consent.close();
    EXPECT_EQ(run.engine().services().splash_ads.consents().size(), 1u);
    EXPECT_EQ(log_count(run, kPrivacyAcceptedLogLine), 1);
}

TEST(PolicyMenu, LaterRunsShowTheDialogUntilItWasClosedOnce) {
    test::TempDir dir;
    const auto file = dir.path() / "settings.db";
    // The run is destroyed on return, so the next call knows only what reached the file. The
    // dialog's state is read before the optional close and therefore tells how the run began.
    auto run_once = [&](bool close) {
        test::TestRun run(test::kScenes, {{"level0", kConsentScene}}, kGame, SqliteSettingsStore::open(file));
        run.frame();
        const bool shown = run.engine().services().consent.is_open();
        if (close) run.engine().services().consent.close();
        return shown;
    };
    // The order of the three calls matters: the first leaves the flag absent, the second still
    // finds it absent and writes 1 by closing, the third reads that 1.
    EXPECT_TRUE(run_once(false)) << "first run";
    EXPECT_TRUE(run_once(true)) << "the player quit with the dialog open: it comes back";
    EXPECT_FALSE(run_once(false)) << "closed once: never again";
}

TEST(PolicyMenu, ClosingAfterTheSceneHasGoneStillRecordsTheConsent) {
    test::TestRun run(test::kScenes, {{"level0", kConsentScene}, {"levelselect", test::scene_of({})}}, kGame);
    run.frame();
    run.engine().load_scene("levelselect");
    run.frame();
    // Without this check the test could pass with the policy entity still alive, and would prove
    // nothing about a close after its scene has gone.
    ASSERT_EQ(run.engine().scene_name(), "levelselect");
    run.engine().services().consent.close();
    EXPECT_EQ(run.engine().services().splash_ads.consents().size(), 1u);
    EXPECT_EQ(run.engine().settings().get_int("policy", 0), 1);
}

TEST(PrivacyPolicy, OpensThePrivacyPageThroughTheWebService) {
    test::TestRun run(json::array({entity("link", {component("PrivacyPolicy")})}), kGame);
    run.frame();
    call(run, "link", "PrivacyPolicy", "OpenLink");
    // Comparing the whole list also proves that one press opens one page.
    EXPECT_EQ(run.engine().services().web.opened(), std::vector<std::string>{"https://graveshift.example/privacy"});
}

TEST(PrivacyPolicy, WithoutAnAddressOpensNothingAndWarnsOnce) {
    test::TestRun run(json::array({entity("link", {component("PrivacyPolicy")}), entity("policy", {component("PolicyMenu")})}));
    run.frame();
    call(run, "link", "PrivacyPolicy", "OpenLink");
    call(run, "link", "PrivacyPolicy", "OpenLink");
    EXPECT_TRUE(run.trace().events("open_url").empty());
    const auto w = warnings(run);
    // The dialog names both missing addresses, the button its one.
    ASSERT_EQ(w.size(), 3u);
    // The dialog's warnings come first although 'link' is listed before it: the button warns only
    // when pressed, and its second press adds nothing, which gives 2 + 1 = 3.
    EXPECT_NE(w[0].find("PolicyMenu on 'policy'"), std::string::npos) << w[0];
    EXPECT_NE(w[2].find("PrivacyPolicy on 'link'"), std::string::npos) << w[2];
    EXPECT_TRUE(run.engine().services().consent.is_open()) << "the dialog still asks";
}

}  // namespace
}  // namespace gs
