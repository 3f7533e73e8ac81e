// The graveshift command line: exit codes, errors before any frame, and
// byte-identical traces for the same inputs.

#include "platform/services/settings_store.h"
#include "support/run_program.h"
#include "support/test_game.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>
#include <sys/wait.h>

namespace gs {
namespace {

using test::graveshift;
using test::slurp;
using Result = test::ProgramResult;

// Runs the program as a child process and judges it from outside, by its exit status, its error
// text and the trace, dump and settings store it leaves behind. SetUp writes a small two-scene
// game and a script that passes on it; a test uses them as they are or overwrites the script or a
// scene before its run. Runs go through graveshift(), except where loader variables must be set,
// which takes a shell command. In these tests status 0 means success, 1 a failed expectation in a
// script, and 2 bad arguments or bad input.
class Cli : public ::testing::Test {
protected:
    void SetUp() override {
        // The door starts inactive and the lamp does not, so the script's activate and deactivate
        // steps each have something to change. Several tests rely on these ids and on "other"
        // being second in the scene list.
        game_ = test::write_game(dir_.path() / "game", {{"scenes", {"main", "other"}}},
                                 {{"main", test::scene_of({{{"id", "door"}, {"active", false}}, {{"id", "lamp"}}})},
                                  {"other", test::scene_of({{{"id", "sign"}}})}});
        script_ = dir_.path() / "script.json";
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a child process can read it. The other scripts in this file are
        // written the same way.
        std::ofstream(script_) << nlohmann::json{
            {"steps",
             {{{"frame", 2}, {"do", "activate"}, {"entity", "door"}},
              {{"frame", 3}, {"do", "deactivate"}, {"entity", "lamp"}},
              {{"frame", 4}, {"do", "expect"}, {"entity", "door"}, {"active", true}},
              {{"frame", 5}, {"do", "load_scene"}, {"scene", "other"}},
              {{"frame", 8}, {"do", "expect"}, {"scene", "other"}},
              {{"frame", 8}, {"do", "stop"}}}}}.dump();
    }
    test::TempDir dir_;
    std::filesystem::path game_;
    std::filesystem::path script_;
};

// Asking for help succeeds with or without a command. An empty argument list is a usage error like
// an unknown command, and gives 2, not the help's 0.
TEST_F(Cli, HelpAndBadArguments) {
    EXPECT_EQ(graveshift({"--help"}, dir_.path()).status, 0);
    EXPECT_EQ(graveshift({"run", "--help"}, dir_.path()).status, 0);
    EXPECT_EQ(graveshift({}, dir_.path()).status, 2);
    EXPECT_EQ(graveshift({"run", game_.string()}, dir_.path()).status, 2);  // --script missing
    // The script is present here, so the frame rate of zero is the only thing left to reject.
    EXPECT_EQ(graveshift({"run", game_.string(), "--script", script_.string(), "--fps", "0"}, dir_.path()).status, 2);
    EXPECT_EQ(graveshift({"fly"}, dir_.path()).status, 2);
}

// Each command loads only the libraries it uses: the engine (and Bullet,
// Recast, the model reader) is a module loaded by the commands that run it,
// the window and the level picture are modules loaded by `play` and `map`.
// So the help and a mistyped command load none of them, and a headless run no
// display or drawing library. The dynamic loader's own report says what was
// loaded.
TEST_F(Cli, CommandsLoadOnlyTheLibrariesTheyUse) {
    // These names are searched for as plain substrings of the loader's report, so directories and
    // version suffixes do not matter, and a short name such as libGL also covers libGLX.
    const std::vector<std::string> engine = {"graveshift-engine", "libBullet", "libLinearMath", "libRecast",
                                             "libDetour", "libtinygltf", "libstb", "libfmt"};
    const std::vector<std::string> display = {"libSDL2", "libcairo", "libepoxy", "libGL", "libfontconfig",
                                              "graveshift-window", "graveshift-map"};
    // The args text goes into a shell command unchanged, so paths in it must bring their own
    // quotes. The runs_engine flag decides whether the engine names must all appear in the report
    // or all be absent.
    struct Case {
        std::string args;
        int status;
        bool runs_engine;
    };
    const std::string run = "run '" + game_.string() + "' --script '" + script_.string() + "' --settings :memory:";
    const auto err = dir_.path() / "loader.txt";
    // A run without its script must fail with 2 before the engine is loaded, while check loads the
    // engine although it plays no script here.
    for (const Case& c : {Case{"--help", 0, false}, Case{"run --help", 0, false}, Case{"fly", 2, false},
                          Case{"run '" + game_.string() + "'", 2, false}, Case{run, 0, true},
                          Case{"check '" + game_.string() + "'", 0, true}}) {
        SCOPED_TRACE(c.args);
        // The variable is set as a prefix of the command, so it applies to the program and not to
        // the shell that starts it. The loader writes its report to standard error, which is why
        // that stream goes to the file.
        const std::string cmd =
            "LD_DEBUG=files '" + std::string(GS_BINARY) + "' " + c.args + " >/dev/null 2>'" + err.string() + "'";
        const int raw = std::system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(raw));
        EXPECT_EQ(WEXITSTATUS(raw), c.status);
        const std::string loaded = test::slurp(err);
        // The program is C++, so a working report names libstdc++. Without this guard an empty
        // report would pass the display checks below while proving nothing.
        if (loaded.find("libstdc++") == std::string::npos) GTEST_SKIP() << "the dynamic loader gives no report here";
        for (const std::string& lib : display) EXPECT_EQ(loaded.find(lib), std::string::npos) << lib;
        // Comparing two booleans checks both directions: a library missing from an engine run
        // fails just as one loaded for the help does.
        for (const std::string& lib : engine)
            EXPECT_EQ(loaded.find(lib) != std::string::npos, c.runs_engine) << lib;
    }
}

// The maths functions are the program's own (third_party/musl-math: the same
// floats as in the browser), also for the libraries the engine module brings:
// every binding of one of those names made for the engine or one of its
// libraries, Bullet's and Recast's included, goes to the program and none to
// the C library. Bound all at load (LD_BIND_NOW), so that the report holds
// every call site and not only those this run reached. (A sanitizer runtime
// looks up the C library's own functions on purpose; it is not one of them.)
TEST_F(Cli, TheEnginesLibrariesCallTheProgramsMathsFunctions) {
    const auto err = dir_.path() / "bindings.txt";
    const std::string cmd = "LD_BIND_NOW=1 LD_DEBUG=bindings '" + std::string(GS_BINARY) + "' run '" + game_.string() +
                            "' --script '" + script_.string() + "' --settings :memory: >/dev/null 2>'" + err.string() +
                            "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // Compared as whole names, so each double function and its float variant need their own entry.
    const std::set<std::string> maths = {"acos",  "acosf", "asin",  "asinf", "atan",  "atanf",  "atan2", "atan2f",
                                         "cos",   "cosf",  "sin",   "sinf",  "tan",   "tanf",   "sincos", "sincosf",
                                         "exp",   "expf",  "exp2",  "exp2f", "log",   "logf",   "log2",  "log2f",
                                         "log10", "log10f", "pow",  "powf",  "hypot", "hypotf"};
    // Matched as substrings of the file that makes the call; "graveshift" therefore covers both
    // the program and its engine module.
    const std::vector<std::string> engine = {"graveshift", "libBullet", "libLinearMath", "libRecast", "libDetour",
                                             "libtinygltf", "libstb", "libsqlite3", "libfmt"};
    std::istringstream report(test::slurp(err));
    int to_program = 0, from_physics = 0;
    for (std::string line; std::getline(report, line);) {
        // "binding file FROM [0] to TO [0]: normal symbol `NAME' [VERSION]"
        const auto from = line.find("binding file "), to = line.find(" to "), name = line.find("symbol `");
        if (from == std::string::npos || to == std::string::npos || name == std::string::npos) continue;
        // Stops at the closing quote, so a symbol printed as `sinf' [VERSION] gives just sinf and
        // can be looked up in the set.
        const std::string symbol = line.substr(name + 8, line.find('\'', name + 8) - name - 8);
        const std::string source = line.substr(from + 13, to - from - 13);
        // Bindings made for other files, such as the C++ runtime or a sanitizer, are skipped here
        // and may go to the C library.
        if (!maths.count(symbol) ||
            std::none_of(engine.begin(), engine.end(),
                         [&](const std::string& lib) { return source.find(lib) != std::string::npos; }))
            continue;
        // The search for the colon starts at " to " because the loader begins each line with a
        // process id and a colon of its own, which would otherwise be found first.
        const std::string target = line.substr(to + 4, line.find(':', to) - to - 4);
        EXPECT_EQ(target.find("libm.so"), std::string::npos) << line;
        if (target.find("graveshift") != std::string::npos) ++to_program;
        if (source.find("libBullet") != std::string::npos) ++from_physics;
    }
    // This must come before the check on Bullet: with no report both counters are zero, and that
    // means a skip, not a failure.
    if (to_program == 0) GTEST_SKIP() << "the dynamic loader gives no report here";
    EXPECT_GT(from_physics, 0) << "no maths call of Bullet's was bound";
}

// Each run gets a new settings store, so the second cannot start from anything the first saved.
// Only the first writes a dump, so equal traces also show that dumping leaves the trace alone.
TEST_F(Cli, ARunWritesAByteIdenticalTraceEachTime) {
    const auto t1 = dir_.path() / "t1.jsonl";
    const auto t2 = dir_.path() / "t2.jsonl";
    const auto dump = dir_.path() / "dump.json";
    auto r1 = graveshift({"run", game_.string(), "--script", script_.string(), "--trace", t1.string(), "--settings",
                          (dir_.path() / "s1.db").string(), "--dump", dump.string()},
                         dir_.path());
    ASSERT_EQ(r1.status, 0) << r1.err;
    auto r2 = graveshift({"run", game_.string(), "--script", script_.string(), "--trace", t2.string(), "--settings",
                          (dir_.path() / "s2.db").string()},
                         dir_.path());
    ASSERT_EQ(r2.status, 0) << r2.err;
    const std::string trace = slurp(t1);
    EXPECT_EQ(trace, slurp(t2));
    // Frame 2 at 60 frames a second is 2/60 = 0.0333… s. The literal also pins the order of the
    // keys and the printed digits.
    EXPECT_NE(trace.find(R"({"frame":2,"time":0.03333333333333333,"event":"active","active":true,"entity":"door"})"),
              std::string::npos)
        << trace;
    // Scene indexes count from 0 in the order of the game's scene list, so "other" is 1.
    EXPECT_NE(trace.find(R"("event":"scene_loaded","index":1,"scene":"other")"), std::string::npos);
    const auto state = nlohmann::json::parse(slurp(dump));
    EXPECT_EQ(state["scene"], "other");
    // The stop step is at frame 8, and the dump shows the state at that frame.
    EXPECT_EQ(state["frame"], 8);
}

TEST_F(Cli, TheDumpShowsMaterialValuesAndRotations) {
    const nlohmann::json material = {{"name", "Skin"},
                                     {"shader", "Dissolve"},
                                     {"floats", {{"_DissolveAmount", 0.5}}},
                                     {"colors", {{"_DissolveColor", {1, 0, 0, 1}}}},
                                     {"textures", {{"_DissolveMap", "noise"}}}};
    // Written over the game from SetUp. The script has to be replaced too, since the old one acts
    // on a door and a lamp that this scene does not have.
    test::write_game(dir_.path() / "game", {{"scenes", {"main"}}},
                     {{"main", test::scene_of({{{"id", "crate"},
                                                {"rotation", {0, 90, 0}},
                                                {"components", {{{"type", "MeshRenderer"}, {"materials", {material}}}}}}})}});
    std::ofstream(script_) << R"({"steps":[{"frame":2,"do":"stop"}]})";
    const auto dump = dir_.path() / "dump.json";
    auto r = graveshift({"run", game_.string(), "--script", script_.string(), "--settings", ":memory:", "--dump", dump.string()},
                        dir_.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const auto crate = nlohmann::json::parse(slurp(dump))["entities"][0];
    // JSON numbers are compared by value, so the colour's whole numbers match even if the dump
    // writes them as 1.0 and 0.0.
    EXPECT_EQ(crate["components"][0]["fields"]["materials"][0], material) << "every property value, as a scene file writes it";
    ASSERT_EQ(crate["rotation"].size(), 3u);
    EXPECT_NEAR(crate["rotation"][1].get<double>(), 90.0, 1e-6);
    const auto q = crate["quaternion"];
    // A turn of 90 degrees about y has a half angle of 45 degrees, so y = sin 45° and w = cos 45°,
    // both √0.5 ≈ 0.7071, and x stays 0.
    EXPECT_NEAR(q["y"].get<double>(), std::sqrt(0.5), 1e-6);
    EXPECT_NEAR(q["w"].get<double>(), std::sqrt(0.5), 1e-6);
    EXPECT_NEAR(q["x"].get<double>(), 0.0, 1e-9);
}

TEST_F(Cli, AFailedExpectationFailsTheRun) {
    // The door starts inactive and no step activates it, so this expectation cannot hold. The
    // script itself is valid, hence status 1 and not 2.
    std::ofstream(script_) << R"({"steps":[{"frame":1,"do":"expect","entity":"door","active":true}]})";
    auto r = graveshift({"run", game_.string(), "--script", script_.string(), "--settings", ":memory:"}, dir_.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("/steps/0"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("expected entity 'door' active_self true"), std::string::npos) << r.err;
}

TEST_F(Cli, BadInputStopsBeforeAnyFrameAndWritesNoSettings) {
    const auto store = dir_.path() / "never.db";
    // A scene that refers to an entity it does not have.
    std::ofstream(game_ / "scenes" / "other.json") << R"({"entities":[{"id":"a","components":[{"type":"Nope"}]}]})";
    // Only the second scene in the list is broken, so the error shows that scenes are checked up
    // front and not when they are first entered.
    auto r = graveshift({"run", game_.string(), "--script", script_.string(), "--settings", store.string()}, dir_.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("other.json: /entities/0/components/0/type: unknown component 'Nope'"), std::string::npos)
        << r.err;
    // The store path was given on the command line, so a missing file shows that the run stopped
    // before creating it.
    EXPECT_FALSE(std::filesystem::exists(store));

    auto c = graveshift({"check", game_.string()}, dir_.path());
    EXPECT_EQ(c.status, 2);
    EXPECT_NE(c.err.find("unknown component 'Nope'"), std::string::npos);
}

TEST_F(Cli, ASettingsSeedReplacesTheStoreBeforeTheFirstFrame) {
    const auto seed = dir_.path() / "seed.json";
    std::ofstream(seed) << R"({"Level": 3, "Name": "Ann", "Volume": 0.25})";
    const auto store = dir_.path() / "s.db";
    // A key that the seed lacks. It shows that the seed replaces the store's content and is not
    // merged into it: the script expects null for it, and the final snapshot must not hold it.
    SqliteSettingsStore::open(store)->set_int("Old", 1);
    std::ofstream(script_) << R"({"steps":[
        {"frame":1,"do":"expect","setting":"Level","value":3},
        {"frame":1,"do":"expect","setting":"Name","value":"Ann"},
        {"frame":1,"do":"expect","setting":"Volume","value":0.25},
        {"frame":1,"do":"expect","setting":"Old","value":null}]})";
    const auto trace = dir_.path() / "t.jsonl";
    auto r = graveshift({"run", game_.string(), "--script", script_.string(), "--settings", store.string(),
                         "--settings-init", seed.string(), "--trace", trace.string()},
                        dir_.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(trace).find("settings_write"), std::string::npos);  // the seed is not part of the run
    // Read back after the program has ended, so this checks what reached the file and not only
    // what the script saw during the run.
    EXPECT_EQ(SqliteSettingsStore::open(store)->snapshot(), (nlohmann::json{{"Level", 3}, {"Name", "Ann"}, {"Volume", 0.25}}));
    // Without --settings the seeded store is in memory: nothing of the user's is touched.
    auto m = graveshift({"run", game_.string(), "--script", script_.string(), "--settings-init", seed.string()},
                        dir_.path());
    EXPECT_EQ(m.status, 0) << m.err;
}

TEST_F(Cli, BadScriptsAreReportedWithTheirPath) {
    // The first step has two faults, a frame of 0 and no button; the second names an unknown
    // action and the third has no time. One check must report all four, so it cannot stop at the
    // first.
    std::ofstream(script_) << R"({"steps":[{"frame":0,"do":"hold"},{"frame":3,"do":"levitate"},{"do":"stop"}]})";
    auto r = graveshift({"check", game_.string(), "--script", script_.string()}, dir_.path());
    EXPECT_EQ(r.status, 2);
    for (const char* part : {"/steps/0/frame: expected a frame number", "/steps/0: step 'hold' needs \"button\"",
                             "/steps/1/do: unknown step 'levitate'", "/steps/2: a step needs \"frame\" or \"time\""})
        EXPECT_NE(r.err.find(part), std::string::npos) << part << "\n" << r.err;
}

TEST_F(Cli, TheDemoCampaignPlaysAndASecondRunSeesWhatItUnlocked) {
    const auto demo = std::filesystem::path(GS_SOURCE_DIR) / "games" / "demo";
    // Shared by the first two runs below; it is the only thing that carries progress from one to
    // the other.
    const auto store = dir_.path() / "demo.db";
    const auto trace = dir_.path() / "campaign.jsonl";
    auto first = graveshift({"run", demo.string(), "--script", (demo / "scripts" / "campaign.json").string(),
                             "--settings", store.string(), "--trace", trace.string()},
                            dir_.path());
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string t = slurp(trace);
    // The trace must show the three scenes loaded after the title and the write that raises Level
    // to 3.
    for (const char* loaded : {R"("scene_loaded","index":1,"scene":"levelselect")", R"("scene_loaded","index":2,"scene":"level1")",
                               R"("scene_loaded","index":3,"scene":"level2")", R"("key":"Level","type":"int","value":3)"})
        EXPECT_NE(t.find(loaded), std::string::npos) << loaded;
    auto second = graveshift({"run", demo.string(), "--script", (demo / "scripts" / "revisit.json").string(),
                              "--settings", store.string()},
                             dir_.path());
    EXPECT_EQ(second.status, 0) << second.err;
    // Without the first run's progress the second run's expectations fail.
    auto fresh = graveshift({"run", demo.string(), "--script", (demo / "scripts" / "revisit.json").string(),
                             "--settings", ":memory:"},
                            dir_.path());
    // The control for the run above: the same script on an empty store must fail with 1, a failed
    // expectation, which proves that the second run's success came from the saved progress.
    EXPECT_EQ(fresh.status, 1);
}

TEST_F(Cli, TheCommittedSceneSchemaMatchesTheRegistry) {
    auto r = graveshift({"schema"}, dir_.path());
    ASSERT_EQ(r.status, 0);
    // Compared as text, so a difference in spacing or key order fails as well as a changed
    // component.
    EXPECT_EQ(r.out, slurp(std::filesystem::path(GS_SOURCE_DIR) / "docs" / "scene.schema.json"))
        << "regenerate it: build/graveshift schema > docs/scene.schema.json";
}

}  // namespace
}  // namespace gs
