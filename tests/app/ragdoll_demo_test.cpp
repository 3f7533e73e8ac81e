// The demo's graveyard zombie through the program: shot in the head, it
// collapses as one jointed figure. Three seconds later, in the program's
// dump: every joint's two anchors within 2 cm, no joint broken, the chest
// below 0.5 m, every part still beside the hips.

#include "support/run_program.h"
#include "support/test_game.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace gs {
namespace {

using nlohmann::json;

double distance(const json& a, const json& b) {
    return std::hypot(a[0].get<double>() - b[0].get<double>(), a[1].get<double>() - b[1].get<double>(),
                      a[2].get<double>() - b[2].get<double>());
}

TEST(RagdollDemo, AZombieShotInTheHeadCollapsesAsOneJointedFigure) {
    // The shot comes from the player's side (along +z, the player stands at
    // z = -10), from its left, and from above.
    struct Case {
        const char* what;
        json direction;
        json from;
    };
    const std::vector<Case> cases = {
        {"from the front", {0, 0, 1}, {0, 1.45, -10}},
        {"from the side", {1, 0, 0}, {-10, 1.7, 9}},
        {"from above", {0, -0.6, 0.8}, {0, 15, -1}},
    };
    const auto demo = std::filesystem::path(GS_SOURCE_DIR) / "games" / "demo";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        // Shot at frame 30 (0.5 s in); the dump 3 s later.
        const json script = {{"steps",
                              {{{"frame", 1}, {"do", "load_scene"}, {"scene", "graveyard"}},
                               {{"frame", 30},
                                {"do", "hit_npc"},
                                {"entity", "zombie1_head"},
                                {"damage", 400},
                                {"player", true},
                                {"attacker", "player"},
                                {"direction", c.direction},
                                {"attacker_position", c.from}},
                               {{"frame", 30 + 180}, {"do", "stop"}}}}};
        std::ofstream(dir.path() / "shot.json") << script.dump();
        const auto result = test::graveshift({"run", demo.string(), "--script", (dir.path() / "shot.json").string(),
                                              "--settings", ":memory:", "--dump", (dir.path() / "dump.json").string()},
                                             dir.path());
        ASSERT_EQ(result.status, 0) << result.err;
        const json dump = json::parse(test::slurp(dir.path() / "dump.json"));
        std::map<std::string, json> parts;  // the zombie's body parts: their positions
        std::vector<json> joints;
        for (const auto& e : dump["entities"]) {
            if (e.value("parent", "") != "zombie1") continue;
            for (const auto& comp : e["components"]) {
                if (comp["type"] == "Rigidbody") parts[e["id"]] = e["position"];
                if (comp["type"].get<std::string>().ends_with("Joint")) joints.push_back(comp["fields"]);
            }
        }
        ASSERT_EQ(parts.size(), 11u);
        ASSERT_EQ(joints.size(), 10u);
        for (const auto& j : joints) {
            EXPECT_FALSE(j["broken"].get<bool>()) << j.dump();
            EXPECT_LT(distance(j["worldAnchor"], j["connectedWorldAnchor"]), 0.02) << j["connectedBody"];
        }
        EXPECT_LT(parts["zombie1_chest"][1].get<double>(), 0.5);
        // Nothing rolled away: a lying figure 1.9 m tall reaches no part
        // further than that from its hips.
        for (const auto& [id, pos] : parts) EXPECT_LT(distance(pos, parts["zombie1_hips"]), 1.2) << id;
    }
}

}  // namespace
}  // namespace gs
