// The demo's blackout level through the program: the script's own checks
// pass, and the trace shows the framework's path through the level in order.

#include "support/test_game.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace gs {
namespace {

using nlohmann::json;

// Runs the built program on the demo game with its blackout script, through the shell and with an
// in-memory settings store. The exit status carries the script's own checks; the JSON-lines trace
// written by the same run is then reduced to a list of milestones and compared with the expected
// path.
TEST(BlackoutDemo, PlaysFromTheFadeInToTheLevelCompleteScreen) {
    test::TempDir dir;
    const auto demo = std::filesystem::path(GS_SOURCE_DIR) / "games" / "demo";
    const auto trace = dir.path() / "blackout.jsonl";
    const std::string cmd = std::string("'") + GS_BINARY + "' run '" + demo.string() + "' --script '" +
                            (demo / "scripts" / "blackout.json").string() + "' --settings :memory: --trace '" +
                            trace.string() + "' >/dev/null 2>&1";
    const int raw = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 0) << "a step of the script failed";
    // The milestones, in order.
    std::vector<std::string> seen;
    std::ifstream in(trace);
    // One JSON object per line. Events that match no case below are dropped, so the trace can hold
    // others without changing the result.
    for (std::string line; std::getline(in, line);) {
        const json e = json::parse(line);
        const std::string ev = e["event"];
        if (ev == "player_death") seen.push_back("death");
        else if (ev == "scene_loaded") seen.push_back("loaded " + e["scene"].get<std::string>());
        else if (ev == "destroy" && (e["entity"] == "cellarKey" || e["entity"] == "fuse3" || e["entity"] == "powerSwitch"))
            seen.push_back(e["entity"].get<std::string>());
        else if (ev == "active" && e["active"] == true && (e["entity"] == "pauseMenu" || e["entity"] == "complete"))
            seen.push_back(e["entity"].get<std::string>());
    }
    // The whole list is compared, so an extra, missing or reordered milestone fails. The second
    // "loaded blackout" right after "death" is the level starting again.
    EXPECT_EQ(seen, (std::vector<std::string>{"loaded level0", "loaded blackout", "death", "loaded blackout", "cellarKey",
                                              "pauseMenu", "fuse3", "powerSwitch", "complete", "loaded level0"}));
}

}  // namespace
}  // namespace gs
