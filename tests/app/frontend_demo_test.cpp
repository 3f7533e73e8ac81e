// The demo's front end through the program: the consent dialog is closed in
// the first run and not shown in the next; the settings screen stores the
// volume and reads it back; the quit button ends the run.

#include "support/test_game.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace gs {
namespace {

using nlohmann::json;

// Runs one demo script with the given settings file; returns the exit status
// and the trace as parsed events.
struct DemoRun {
    int status = -1;
    std::vector<json> trace;
    [[nodiscard]] std::vector<json> events(const std::string& name) const {
        std::vector<json> out;
        for (const auto& e : trace)
            if (e["event"] == name) out.push_back(e);
        return out;
    }
};

DemoRun run_demo(const std::string& script, const std::filesystem::path& store, const std::filesystem::path& dir) {
    const auto demo = std::filesystem::path(GS_SOURCE_DIR) / "games" / "demo";
    const auto trace = dir / (script + ".jsonl");
    const std::string cmd = std::string("'") + GS_BINARY + "' run '" + demo.string() + "' --script '" +
                            (demo / "scripts" / (script + ".json")).string() + "' --settings '" + store.string() +
                            "' --trace '" + trace.string() + "' >/dev/null 2>&1";
    const int raw = std::system(cmd.c_str());
    DemoRun r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);) r.trace.push_back(json::parse(line));
    return r;
}

TEST(FrontEndDemo, ConsentOnceThenTheSettingsScreenStoresTheVolumeAndQuits) {
    test::TempDir dir;
    const auto store = dir.path() / "demo.db";

    const DemoRun campaign = run_demo("campaign", store, dir.path());
    ASSERT_EQ(campaign.status, 0);
    EXPECT_EQ(campaign.events("consent_show").size(), 1u);
    ASSERT_EQ(campaign.events("ad_consent").size(), 1u);
    EXPECT_EQ(campaign.events("ad_consent")[0]["type"], "pas");
    EXPECT_GE(campaign.events("ad_splash").size(), 2u) << "the start and the return to the title screen";
    EXPECT_EQ(campaign.events("ad_show").size(), 1u) << "the play button's advertisement";

    const DemoRun revisit = run_demo("revisit", store, dir.path());
    ASSERT_EQ(revisit.status, 0);
    EXPECT_TRUE(revisit.events("consent_show").empty()) << "closed once: not shown again";

    const DemoRun settings = run_demo("settings", store, dir.path());
    ASSERT_EQ(settings.status, 0);
    const auto writes = settings.events("settings_write");
    ASSERT_EQ(writes.size(), 1u) << "only moving the slider writes";
    EXPECT_EQ(writes[0]["key"], "MusicVolume");
    ASSERT_EQ(settings.events("open_url").size(), 1u);
    EXPECT_EQ(settings.events("open_url")[0]["accepted"], true);
    ASSERT_FALSE(settings.trace.empty());
    EXPECT_EQ(settings.trace.back()["event"], "quit");
    EXPECT_EQ(settings.trace.back()["frame"], 30) << "the run ends with the frame that quit";
}

}  // namespace
}  // namespace gs
