// The demo's graveyard through the program: zombies chase and strike the
// player, fall to its pistol as ragdolls that dissolve and are taken away, a
// grenade breaks the crate, and the kill mission quiets the yard (no more
// spawns) and opens its gate; the run is the same trace twice.

#include "support/test_game.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace gs {
namespace {

using nlohmann::json;

struct GraveyardRun {
    int status = -1;
    std::string text;
    std::vector<json> trace;
    [[nodiscard]] std::vector<json> events(const std::string& name) const {
        std::vector<json> out;
        for (const auto& e : trace)
            if (e["event"] == name) out.push_back(e);
        return out;
    }
};

GraveyardRun play(const std::filesystem::path& dir, const std::string& tag, const std::string& extra = "") {
    const auto demo = std::filesystem::path(GS_SOURCE_DIR) / "games" / "demo";
    const auto trace = dir / (tag + ".jsonl");
    const std::string cmd = std::string("'") + GS_BINARY + "' run '" + demo.string() + "' --script '" +
                            (demo / "scripts" / "graveyard.json").string() + "' --settings '" + (dir / (tag + ".db")).string() +
                            "' --trace '" + trace.string() + "' " + extra + " >/dev/null 2>&1";
    const int raw = std::system(cmd.c_str());
    GraveyardRun r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::ifstream in(trace);
    std::stringstream all;
    all << in.rdbuf();
    r.text = all.str();
    std::istringstream lines(r.text);
    for (std::string line; std::getline(lines, line);) r.trace.push_back(json::parse(line));
    return r;
}

TEST(GraveyardDemo, ZombiesChaseStrikeDieAsRagdollsDissolveAndTheMissionEnds) {
    test::TempDir dir;
    const GraveyardRun run = play(dir.path(), "first");
    ASSERT_EQ(run.status, 0) << "the script's expectations hold";
    // The first zombie reached the player and struck before the pistol opened up.
    ASSERT_FALSE(run.events("player_damage").empty());
    EXPECT_GT(run.events("player_damage").back()["hitPoints"].get<double>(), 0.0);
    // Both kills counted through onDie, each dead body given the dissolve material.
    std::vector<std::string> counted, dissolved, destroyed;
    for (const auto& e : run.events("text"))
        if (e["entity"] == "mission") counted.push_back(e["text"].get<std::string>());
    EXPECT_EQ(counted, (std::vector<std::string>{"1", "2"}));
    for (const auto& e : run.events("material")) dissolved.push_back(e["entity"].get<std::string>());
    EXPECT_EQ(dissolved, (std::vector<std::string>{"zombie1_skin", "zombie2_skin"}));
    for (const auto& e : run.events("destroy")) destroyed.push_back(e["entity"].get<std::string>());
    for (const char* gone : {"crate", "zombie1", "zombie2", "riflePickup"})
        EXPECT_NE(std::find(destroyed.begin(), destroyed.end(), gone), destroyed.end()) << gone;
    // Once the bodies had been taken away the mission came on, and with it the
    // spawner went off (no zombie spawned after it) and the way out opened.
    std::vector<std::string> switched;
    for (const auto& e : run.events("active"))
        if (e["entity"] == "victory" || e["entity"] == "spawner" || e["entity"] == "gate")
            switched.push_back(e["entity"].get<std::string>() + (e["active"].get<bool>() ? ":on" : ":off"));
    EXPECT_EQ(switched, (std::vector<std::string>{"victory:on", "spawner:off", "gate:off"}));
    for (const auto& e : run.events("log"))
        EXPECT_EQ(e["text"].get<std::string>().find("Time to spawn"), std::string::npos) << e.dump();
    // Kills by the player may slow time (a seeded draw): the same run gives the same trace.
    const GraveyardRun again = play(dir.path(), "second");
    EXPECT_EQ(again.text, run.text);
}

// check --bake keeps the meshes of the scenes that have one at load; a run
// that finds them kept plays exactly as one that builds every mesh.
TEST(GraveyardDemo, MeshesBakedByCheckGiveTheSameRunAsBuildingThem) {
    test::TempDir dir;
    const auto demo = std::filesystem::path(GS_SOURCE_DIR) / "games" / "demo";
    const auto cache = dir.path() / "cache";
    const std::string bake = std::string("'") + GS_BINARY + "' check '" + demo.string() + "' --bake --nav-cache '" +
                             cache.string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(bake.c_str()), 0);
    ASSERT_TRUE(std::filesystem::is_directory(cache));
    EXPECT_GT(std::distance(std::filesystem::directory_iterator(cache), {}), 0);
    const GraveyardRun kept = play(dir.path(), "kept", "--nav-cache '" + cache.string() + "'");
    const GraveyardRun built = play(dir.path(), "built", "--nav-cache ''");
    ASSERT_EQ(kept.status, 0);
    ASSERT_EQ(built.status, 0);
    EXPECT_EQ(kept.text, built.text);
}

}  // namespace
}  // namespace gs
