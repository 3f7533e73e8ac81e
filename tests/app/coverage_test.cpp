// Coverage of a scripted run: what ran, what never did, which set-up rules
// held, the same file for the same run, and a refused output folder.

#include "support/run_program.h"
#include "support/scene_json.h"
#include "support/test_game.h"

#include <gtest/gtest.h>

#include <fstream>

namespace gs {
namespace {

using nlohmann::json;
using test::component;
using test::entity;

json box(bool trigger) { return component("BoxCollider", {{"size", {2, 2, 2}}, {"isTrigger", trigger}}); }

json food(const std::string& id, double z, json colliders) {
    colliders.push_back(component(
        "FoodCollect", {{"foodSound", "pickup"},
                        {"onDie", {{{"target", "counter"}, {"component", "FoodMission"}, {"op", "SaveCivilian"}}}}}));
    return entity(id, colliders, {{"tag", "Food"}, {"position", {0, 1, z}}});
}

// The player walks through the first item holding "Use"; the second, far
// away, has a solid box before its volume; the exit is never switched on.
json level() {
    return json::array({
        entity("player", {component("CharacterController")}, {{"tag", "Player"}, {"position", {0, 1, 0}}}),
        entity("counter", {component("Text"), component("FoodMission", {{"ObjTrigger", "done"}})}),
        food("near", 3, json::array({box(true)})),
        food("far", 40, json::array({box(false), box(true)})),
        entity("done", json::array(), {{"active", false}, {"children", {entity("exit", {box(true), component("EndUnlockLevel", {{"nextLevel", "main"}, {"animator", nullptr}})})}}}),
    });
}

class CoverageRun : public ::testing::Test {
protected:
    void SetUp() override {
        game_ = test::write_game(dir_.path() / "g", {{"clips", {"pickup"}}}, {{"main", test::scene_of(level())}});
        script_ = dir_.path() / "walk.json";
        std::ofstream(script_) << R"({"steps":[
            {"frame": 1, "do": "hold", "button": "Use"},
            {"frame": 1, "do": "move", "entity": "player", "velocity": [0, 0, 6]},
            {"frame": 50, "do": "stop"}]})";
    }
    test::ProgramResult run(const std::filesystem::path& coverage, bool timeline = false) {
        std::vector<std::string> args = {"run", game_.string(), "--script", script_.string(), "--settings", ":memory:",
                                         "--coverage", coverage.string()};
        if (timeline) args.push_back("--timeline");
        return test::graveshift(args, dir_.path());
    }
    test::TempDir dir_;
    std::filesystem::path game_;
    std::filesystem::path script_;
};

TEST_F(CoverageRun, NamesWhatRanWhatNeverDidAndTheSetUpRules) {
    const auto file = dir_.path() / "coverage.json";
    const auto r = run(file, true);
    ASSERT_EQ(r.status, 0) << r.err;
    const json c = json::parse(test::slurp(file));
    const json& item = c["classes"]["FoodCollect"];
    EXPECT_EQ(item["created"], 2);
    EXPECT_EQ(item["hooks"]["Start"], 2);
    EXPECT_GE(item["hooks"]["OnTriggerStay"].get<int>(), 1);  // the near item was taken
    EXPECT_EQ(c["classes"]["FoodMission"]["operations"]["SaveCivilian"], 1);
    EXPECT_GT(c["classes"]["FoodMission"]["hooks"]["Update"].get<int>(), 40);
    // The exit's entity was never switched on: its class was never created.
    EXPECT_EQ(c["classes"]["EndUnlockLevel"]["created"], 0);
    EXPECT_EQ(c["never_created"], json::array({"EndUnlockLevel"}));
    EXPECT_EQ(c["never_ran"], json::array());  // every hook and operation of the created classes ran

    // The far item's solid box: one instance breaks the rule, one holds it.
    json first_collider;
    for (const auto& rule : item["setup"])
        if (rule["rule"] == "its entity's first collider is a trigger") first_collider = rule;
    EXPECT_EQ(first_collider, json({{"rule", "its entity's first collider is a trigger"}, {"held", 1}, {"broken", 1}}));
    ASSERT_FALSE(c["setup_broken"].empty());
    bool named = false;
    for (const auto& w : c["setup_broken"])
        named = named || w.get<std::string>().find("main.json: /entities/3/components/0: FoodCollect on 'far'") !=
                             std::string::npos;
    EXPECT_TRUE(named) << c["setup_broken"].dump(2);

    // The timeline ends with the summary.
    EXPECT_NE(r.out.find("coverage: 3 behaviour classes, 2 created; hooks run"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  never created: EndUnlockLevel"), std::string::npos) << r.out;
}

TEST_F(CoverageRun, TheSameRunWritesTheSameFile) {
    ASSERT_EQ(run(dir_.path() / "a.json").status, 0);
    ASSERT_EQ(run(dir_.path() / "b.json").status, 0);
    EXPECT_EQ(test::slurp(dir_.path() / "a.json"), test::slurp(dir_.path() / "b.json"));
}

TEST_F(CoverageRun, AMissingFolderIsRefusedBeforeTheRun) {
    const auto trace = dir_.path() / "t.jsonl";
    auto r = test::graveshift({"run", game_.string(), "--script", script_.string(), "--settings", ":memory:",
                               "--coverage", (dir_.path() / "nope" / "c.json").string(), "--trace", trace.string()},
                              dir_.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("nope/c.json: cannot write the coverage file: no folder"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(trace));
}

}  // namespace
}  // namespace gs
