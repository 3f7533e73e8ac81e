// The demo's graveyard through the program: the rifle a zombie drops is
// picked up and fired, its rounds count down, and the pistol comes back on
// slot 1.

#include "support/run_program.h"
#include "support/test_game.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace gs {
namespace {

using nlohmann::json;

// Writes a timed script, runs the program on the demo with it, then reads the trace back. The
// script's expect steps check round counts inside the run, while the trace shows the order of
// weapon changes, shots and the pickup's removal, so both must agree for the test to pass.
TEST(WeaponsDemo, ADroppedRifleIsPickedUpAndFired) {
    const auto demo = std::filesystem::path(GS_SOURCE_DIR) / "games" / "demo";
    test::TempDir dir;
    // Builds an expect step. Those after an action sit one frame later: fire at 45, then 4 of the
    // rifle's 5 rounds at 46. The pistol's 15 at frame 51 shows that the shot did not come out of
    // its magazine.
    auto rounds_are = [](int frame, const char* weapon, const char* field, int n) {
        return json{{"frame", frame}, {"do", "expect"}, {"entity", weapon}, {"component", "Weapon"}, {"field", field}, {"value", n}};
    };
    const json script = {{"steps",
                          {{{"frame", 1}, {"do", "load_scene"}, {"scene", "graveyard"}},
                           rounds_are(3, "pistol", "rounds", 15),
                           {{"frame", 30},
                            {"do", "hit_npc"},
                            {"entity", "zombie1_head"},
                            {"damage", 400},
                            {"player", true},
                            {"direction", {0, 0, 1}},
                            {"attacker_position", {0, 1.45, -10}}},
                           {{"frame", 40}, {"do", "use"}, {"entity", "riflePickup"}},
                           rounds_are(41, "rifle", "rounds", 5),
                           rounds_are(41, "rifle", "spareRounds", 10),
                           {{"frame", 45}, {"do", "fire"}},
                           rounds_are(46, "rifle", "rounds", 4),
                           {{"frame", 50}, {"do", "switch_weapon"}, {"slot", 1}},
                           rounds_are(51, "pistol", "rounds", 15),
                           {{"frame", 52}, {"do", "stop"}}}}};
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before the program opens it.
    std::ofstream(dir.path() / "pick.json") << script.dump();
    const auto result = test::graveshift({"run", demo.string(), "--script", (dir.path() / "pick.json").string(), "--settings",
                                          ":memory:", "--trace", (dir.path() / "trace.jsonl").string()},
                                         dir.path());
    ASSERT_EQ(result.status, 0) << result.err;
    std::vector<std::string> seen;
    std::istringstream lines(test::slurp(dir.path() / "trace.jsonl"));
    for (std::string l; std::getline(lines, l);) {
        const json e = json::parse(l);
        // A const json must not be indexed by a missing key, so the event name is tested before
        // the fields that belong to it.
        if (e["event"] == "weapon") seen.push_back("in hand " + e["weapon"].get<std::string>());
        if (e["event"] == "shot") seen.push_back("shot " + e["weapon"].get<std::string>());
        if (e["event"] == "destroy" && e["entity"] == "riflePickup") seen.push_back("pickup gone");
    }
    // Exact equality also rejects extra or repeated events, such as a second shot.
    EXPECT_EQ(seen, (std::vector<std::string>{"in hand rifle", "pickup gone", "shot rifle", "in hand pistol"}));
}

}  // namespace
}  // namespace gs
