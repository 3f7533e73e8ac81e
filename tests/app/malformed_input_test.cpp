// Malformed and hostile input through the command line: every case ends with
// a clear message naming the file and the place (or a sound result and one
// warning), never a crash or a hang, and the settings store keeps its bytes.

#include "platform/services/settings_store.h"
#include "support/run_program.h"
#include "support/test_game.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/wait.h>

namespace gs {
namespace {

using test::slurp;

// `n` nested lists around a value: "[[[0]]]".
std::string nested_lists(int n) { return std::string(static_cast<std::size_t>(n), '[') + "0" + std::string(static_cast<std::size_t>(n), ']'); }

// An entity with `n` generations of children below it, as JSON text.
std::string nested_children(int n) {
    // With `n` of 2 the text is {"children":[{"children":[{}]}]}: each generation adds two JSON
    // levels, an object and a list, and the innermost {} adds one more. This decides which limit a
    // case meets. 120 generations inside {"entities":[...]} make 2 + 240 + 1 = 243 levels, within
    // the parser's 256, so the entity limit of 100 answers; 15000 generations go past 256 and the
    // parser refuses the text first.
    std::string s;
    for (int i = 0; i < n; ++i) s += R"({"children":[)";
    s += "{}";
    // Closes the list and then the object of each generation, so this loop must run as often as
    // the opening one or the text is no longer JSON.
    for (int i = 0; i < n; ++i) s += "]}";
    return s;
}

// "/entities/0" followed by `n` times "/children/0".
std::string children_path(int n) {
    // The result is the place expected in the message. "/entities/0" is itself the first level, so
    // 100 times "/children/0" names the entity on level 101, the first one past the limit of 100.
    std::string s = "/entities/0";
    for (int i = 0; i < n; ++i) s += "/children/0";
    return s;
}

// `steps` is pasted in as it stands, so it must already be JSON: one step object, or several with
// commas between them as in ReferenceNeverSet. Step numbers in the expected messages, such as
// /steps/0, count from the start of this text.
std::string script_of(const std::string& steps) { return R"({"steps":[)" + steps + "]}"; }

// The game.json a case gets unless it lists its own. A case replaces the whole file, so its text
// has to name the scene "main" again if the run is to get as far as the scene.
constexpr const char* kGame = R"({"scenes":["main"],"templates":{"Crate":{"components":[]}}})";

// Buttons on their own and wired to each other; a particle system with an int operation.
constexpr const char* kScene = R"({"entities":[
  {"id":"lamp","components":[{"type":"ParticleSystem"}]},
  {"id":"self","components":[{"type":"Button","onClick":[{"target":"self","component":"Button","op":"Click"}]}]},
  {"id":"ping","components":[{"type":"Button","onClick":[{"target":"pong","component":"Button","op":"Click"}]}]},
  {"id":"pong","components":[{"type":"Button","onClick":[{"target":"ping","component":"Button","op":"Click"}]}]}
]})";

// One row of the table below. The rows fill the fields by position, so the order of the fields is
// part of the table: a new field belongs at the end with a default value, otherwise the existing
// rows would fill the wrong fields.
struct Case {
    // Also the last part of the test's name, so it must be unique in the table and hold only
    // letters and digits, as GoogleTest requires of parameter names.
    const char* name;
    // Files replaced in the game folder or the script ("game.json", "scenes/main.json", "script.json").
    std::vector<std::pair<std::string, std::string>> files;
    // The exit status wanted: 0 for a run that completes, 1 for a run that fails on its way, 2 for
    // input refused. With 2 the test also requires the trace file to be left as it was.
    int status;
    // Expected in standard error (or in the trace for a run that goes on).
    std::string message;
    // Added after the arguments the test builds itself. "{dir}" stands for the case's temporary
    // folder, which is not known when the table is built. A "--trace" in here takes the place of
    // the usual one, and for "map" anything in here drops the usual "-o".
    std::vector<std::string> extra_args = {};
    // Looks for the message in the trace instead of standard error, and requires it to appear
    // there exactly once. It is considered before `in_stdout`.
    bool in_trace = false;
    // "run" and "check" are given the script, "map" the scene name "main"; only "run" is also
    // given the settings store and the trace.
    const char* command = "run";
    // Changes to the game folder that files cannot express (links, folders).
    std::function<void(const std::filesystem::path& game)> prepare = {};
    // For a run that is meant to write the store: what it must hold afterwards
    // (instead of the store's bytes being unchanged).
    std::function<void(const SettingsStore& store)> store_after = {};
    bool in_stdout = false;  // the message is in standard output (a map's summary)
};

// `n` labelled boxes on a grid, 1.5 m apart, as a scene file.
std::string labelled_boxes(int n) {
    std::ostringstream s;
    s << R"({"entities":[)";
    // The boxes fill rows of 141. The division i / 141 is done in integers before the
    // multiplication, so box 140 lies at x 210, z 0 and box 141 starts the next row at x 0, z 1.5.
    // 20000 boxes cover about 210 m by 212 m, well inside the 1000 m a picture may show, so that
    // case tests the number of boxes and not their distance.
    for (int i = 0; i < n; ++i)
        s << (i ? "," : "") << R"({"id":"box)" << i << R"(","position":[)" << (i % 141) * 1.5 << ",0," << (i / 141) * 1.5
          << R"(],"components":[{"type":"BoxCollider"}]})";
    s << "]}";
    return s.str();
}

// A walkable floor with an agent on it and `extra` entities, with navigation settings.
std::string nav_scene(const std::string& navigation, const std::string& extra = "") {
    // `extra` follows the walker directly, so it must begin with its own comma, as the far box in
    // NavigationWithAFarAwayBox does; left out, the scene has just the floor and the walker. The
    // walker's height of 0.5 is half the floor's height of 1, which puts it on the top face of a
    // box centred on the origin.
    return R"({"navigation":)" + navigation + R"(,"entities":[
      {"id":"floor","components":[{"type":"BoxCollider","size":[20,1,20]}]},
      {"id":"walker","position":[0,0.5,0],"components":[{"type":"NavMeshAgent"}]})" + extra + "]}";
}

namespace fs = std::filesystem;

// `a` and `b` made links to each other.
void link_loop(const fs::path& a, const fs::path& b) {
    // A link cannot be created under a name that is taken, so the real file goes first. Removing a
    // name that does not exist is no error, which lets `a` be absent; `b` must not exist yet.
    fs::remove(a);
    // The target is a bare file name, which is resolved from the folder the link is in, so `a` and
    // `b` have to share a folder. `b` does not exist at this moment; a link may be made before its
    // target.
    fs::create_symlink(b.filename(), a);
    fs::create_symlink(a.filename(), b);
}

// The table is a local static, built on the first call, so it does not depend on the order in
// which global objects of different files are initialised. It is handed out by reference and is
// never changed afterwards.
const std::vector<Case>& cases() {
    // Lines and columns in the expected messages count from 1 and point at the first character of
    // the number: in HugeNumberInGameJson the text before 1e309 is 28 characters long, hence
    // column 29. Editing the input text of such a row moves the column in its message too.
    static const std::vector<Case> c = {
        // Numbers beyond a double.
        {"HugeNumberInGameJson", {{"game.json", R"({"scenes":["main"],"clips":[1e309]})"}}, 2,
         "game.json: number 1e309 is out of range (beyond a double's range) at line 1, column 29"},
        {"HugeNumberInScene", {{"scenes/main.json", "{\"entities\":[\n {\"position\":[0,-2e400,0]}]}"}}, 2,
         "main.json: number -2e400 is out of range (beyond a double's range) at line 2, column 17"},
        {"HugeNumberInScript", {{"script.json", script_of(R"({"frame":1,"do":"look","x":1e309,"y":0})")}}, 2,
         "script.json: number 1e309 is out of range"},
        // 310 digits and no exponent: beyond a double all the same.
        {"HugeNumberWithoutExponent",
         {{"scenes/main.json", "{\"entities\":[{\"position\":[0," + std::string(310, '9') + ",0]}]}"}}, 2,
         "main.json: number 9999999999999999999999999999999999999999... is out of range (beyond a double's range) at "
         "line 1, column 29"},
        // Nesting.
        {"ChildrenNestedTooDeep", {{"scenes/main.json", "{\"entities\":[" + nested_children(120) + "]}"}}, 2,
         "main.json: " + children_path(100) + ": entities nest deeper than 100 levels"},
        {"ChildrenNestedFarTooDeep", {{"scenes/main.json", "{\"entities\":[" + nested_children(15000) + "]}"}}, 2,
         "main.json: JSON nested deeper than 256 levels at line 1, column "},
        {"TemplateNestedTooDeep",
         {{"game.json", R"({"scenes":["main"],"templates":{"T":{"components":[{"type":"Text","text":)" +
                            nested_lists(100000) + "}]}}}"}},
         2, "game.json: JSON nested deeper than 256 levels at line 1, column "},
        {"ScriptStepNestedTooDeep",
         {{"script.json", script_of(R"({"frame":1,"do":"set","entity":"lamp","component":"Text","field":"text","value":)" +
                                    nested_lists(100000) + "}")}},
         2, "script.json: JSON nested deeper than 256 levels"},
        // Script values of the wrong kind, and keys that are missing.
        {"ExpectExistsNotABool", {{"script.json", script_of(R"({"frame":1,"do":"expect","entity":"lamp","exists":1})")}}, 2,
         "script.json: /steps/0/exists: expected true or false"},
        {"ExpectActiveNotABool", {{"script.json", script_of(R"({"frame":1,"do":"expect","entity":"lamp","active":"yes"})")}},
         2, "script.json: /steps/0/active: expected true or false"},
        {"ExpectEnabledNotABool",
         {{"script.json",
           script_of(R"({"frame":1,"do":"expect","entity":"lamp","component":"ParticleSystem","enabled":null})")}},
         2, "script.json: /steps/0/enabled: expected true or false"},
        {"ExpectTimeScaleNotANumber", {{"script.json", script_of(R"({"frame":1,"do":"expect","time_scale":"1"})")}}, 2,
         "script.json: /steps/0/time_scale: expected a number"},
        {"AdReadyNotABool", {{"script.json", script_of(R"({"frame":1,"do":"ad_ready","placement":"video","ready":0})")}}, 2,
         "script.json: /steps/0/ready: expected true or false"},
        {"LoadSceneWithoutScene", {{"script.json", script_of(R"({"frame":1,"do":"load_scene"})")}}, 2,
         "script.json: /steps/0: step 'load_scene' needs \"scene\""},
        {"ExpectFieldWithoutValue",
         {{"script.json",
           script_of(R"({"frame":1,"do":"expect","entity":"lamp","component":"ParticleSystem","field":"x"})")}},
         2, "script.json: /steps/0/field: \"field\" needs \"value\""},
        {"CheckRefusesWhatRunRefuses",
         {{"script.json", script_of(R"({"frame":1,"do":"expect","entity":"lamp","exists":"no"})")}}, 2,
         "script.json: /steps/0/exists: expected true or false", {}, false, "check"},
        // Time scale.
        {"TimeScaleFarTooLarge", {{"script.json", script_of(R"({"frame":1,"do":"time_scale","value":1e308})")}}, 2,
         "script.json: /steps/0/value: the time scale is 0 to 100, found 1e+308"},
        {"TimeScaleNegative", {{"script.json", script_of(R"({"frame":1,"do":"time_scale","value":-1})")}}, 2,
         "script.json: /steps/0/value: the time scale is 0 to 100, found -1"},
        // Integer arguments.
        {"IntArgumentAsHugeNumber",
         {{"script.json",
           script_of(R"({"frame":1,"do":"call","entity":"lamp","component":"ParticleSystem","op":"Emit","arg":1e308})")}},
         2, "script.json: /steps/0/arg: operation 'Emit' takes int, found a number"},
        {"IntArgumentBeyond32Bits",
         {{"script.json",
           script_of(R"({"frame":1,"do":"call","entity":"lamp","component":"ParticleSystem","op":"Emit","arg":4294967297})")}},
         2, "script.json: /steps/0/arg: integer 4294967297 is out of range for operation 'Emit'"},
        {"EventIntArgumentBeyond32Bits",
         {{"scenes/main.json",
           R"({"entities":[{"id":"lamp","components":[{"type":"ParticleSystem"},{"type":"Button","onClick":[{"target":"lamp","component":"ParticleSystem","op":"Emit","arg":4294967297}]}]}]})"}},
         2, "main.json: /entities/0/components/1/onClick/0/arg: integer 4294967297 is out of range"},
        {"SceneIndexBeyond32Bits", {{"script.json", script_of(R"({"frame":1,"do":"load_scene","scene":4294967298})")}}, 2,
         "script.json: /steps/0/scene: no scene has build index 4294967298"},
        {"FrameBeyondTheLongestRun", {{"script.json", script_of(R"({"frame":18446744073709551615,"do":"stop"})")}}, 2,
         "script.json: /steps/0/frame: expected a frame number (1 to 1000000000)"},
        // Events that fire themselves: one warning, and the run goes on.
        {"ButtonClickingItself", {{"script.json", script_of(R"({"frame":1,"do":"click","entity":"self"})")}}, 0,
         "Button on 'self': event 'onClick' fired again while it was firing", {}, true},
        {"ButtonsClickingEachOther", {{"script.json", script_of(R"({"frame":1,"do":"click","entity":"ping"})")}}, 0,
         "Button on 'ping': event 'onClick' fired again while it was firing", {}, true},
        // Arguments.
        {"FpsNotANumber", {}, 2, "--fps: expected a number from 1 to 10000, found 'nan'", {"--fps", "nan"}},
        {"SeedNegative", {}, 2, "--seed: expected a whole number from 0 to 18446744073709551615, found '-1'", {"--seed", "-1"}},
        {"SeedBeyond64Bits", {}, 2, "--seed: expected a whole number", {"--seed", "18446744073709551616"}},
        {"MaxFramesZero", {}, 2, "--max-frames: expected a whole number from 1 to 1000000000, found '0'", {"--max-frames", "0"}},
        {"MaxFramesHuge", {}, 2, "--max-frames: expected a whole number", {"--max-frames", "9223372036854775808"}},
        // Output paths are checked before anything runs or is written.
        {"DumpIntoAMissingFolder", {}, 2, "missing/dump.json: cannot write the dump file: no folder",
         {"--dump", "{dir}/missing/dump.json"}},
        {"DumpOntoAFolder", {}, 2, "cannot write the dump file: it is a folder", {"--dump", "{dir}"}},
        {"RefusedScriptLeavesTheTrace", {{"script.json", script_of(R"({"frame":1,"do":"fly"})")}}, 2,
         "script.json: /steps/0/do: unknown step 'fly'"},
        // Calls checked as the scene loader checks event calls.
        {"CallWithAnArgumentNotTaken",
         {{"script.json", script_of(R"({"frame":1,"do":"call","entity":"self","component":"Button","op":"Click","arg":1})")}},
         2, "script.json: /steps/0/arg: operation 'Click' takes no argument"},
        {"CallWithTheWrongArgumentKind",
         {{"script.json",
           script_of(R"({"frame":1,"do":"call","entity":"lamp","component":"ParticleSystem","op":"Emit","arg":"two"})")}},
         2, "script.json: /steps/0/arg: operation 'Emit' takes int, found a string"},
        {"CallOfAnUnknownOperation",
         {{"script.json", script_of(R"({"frame":1,"do":"call","entity":"lamp","component":"ParticleSystem","op":"Fly"})")}},
         2, "script.json: /steps/0/op: ParticleSystem has no operation \"Fly\""},
        {"SetOfAnUnknownField",
         {{"script.json", script_of(R"({"frame":1,"do":"set","entity":"lamp","component":"ParticleSystem","field":"x","value":1})")}},
         2, "script.json: /steps/0/field: ParticleSystem has no field \"x\""},
        // Values the docs rule out.
        {"ColourAboveOne", {{"scenes/main.json", R"({"entities":[{"components":[{"type":"Image","color":[1,2,0]}]}]})"}}, 2,
         "main.json: /entities/0/components/0/color: each part of a colour is 0 to 1, found 2"},
        {"VolumeAboveOne", {{"scenes/main.json", R"({"entities":[{"components":[{"type":"AudioSource","volume":1e308}]}]})"}},
         2, "main.json: /entities/0/components/0/volume: expected a number from 0 to 1, found 1e+308"},
        {"PitchFarTooHigh", {{"scenes/main.json", R"({"entities":[{"components":[{"type":"AudioSource","pitch":1e308}]}]})"}},
         2, "main.json: /entities/0/components/0/pitch: expected a number from -3 to 3"},
        {"BoxFarTooLarge",
         {{"scenes/main.json", R"({"entities":[{"components":[{"type":"BoxCollider","size":[1,1e308,1]}]}]})"}}, 2,
         "main.json: /entities/0/components/0/size: size must be at most 1000000"},
        {"MassFarTooLarge", {{"scenes/main.json", R"({"entities":[{"components":[{"type":"Rigidbody","mass":1e308}]}]})"}}, 2,
         "main.json: /entities/0/components/0/mass: mass must be at most 1000000"},
        {"SliderMinimumAboveMaximum",
         {{"scenes/main.json", R"({"entities":[{"components":[{"type":"Slider","minValue":2,"maxValue":1}]}]})"}}, 2,
         "main.json: /entities/0/components/0: minValue is above maxValue"},
        // Seeds for the settings store.
        {"SettingsSeedNotAnObject", {{"seed.json", "[1, 2]"}}, 2, "seed.json: a settings file holds an object",
         {"--settings-init", "{dir}/seed.json"}},
        {"SettingsSeedValueOfTheWrongKind", {{"seed.json", R"({"Level": true, "ok": 1})"}}, 2,
         "seed.json: /Level: expected a number within a float's range or a string, found true",
         {"--settings-init", "{dir}/seed.json"}},
        {"SettingsSeedNumberBeyondAFloat", {{"seed.json", R"({"Level": 1e39})"}}, 2,
         "seed.json: /Level: expected a number within a float's range or a string, found 1e+39",
         {"--settings-init", "{dir}/seed.json"}},
        // An integer outside 32 bits is stored as a float, as the docs say.
        {"SettingsSeedIntegerBeyond32BitsIsAFloat", {{"seed.json", R"({"Level": 2147483648, "Small": 7})"}}, 0, "",
         {"--settings-init", "{dir}/seed.json"}, false, "run", {}, [](const SettingsStore& store) {
             // 2147483648 is one more than the largest 32-bit int and a power of two, so a float
             // holds it exactly and can be compared for equality.
             EXPECT_EQ(store.get_float("Level", 0.f), 2147483648.f);
             // The fallback -1 has to come back. The test stored the int 3 under this key before
             // the run, so a 3 here would mean that the seed had not replaced it.
             EXPECT_EQ(store.get_int("Level", -1), -1) << "not an int";
             // The kind is chosen for each value on its own: a small integer beside the large one
             // stays an int.
             EXPECT_EQ(store.get_int("Small", 0), 7);
         }},
        // An output may not name an input or another output: refused before any frame.
        {"CoverageOverTheScript", {}, 2,
         "script.json: the coverage report (--coverage) would overwrite the input script (--script)",
         {"--coverage", "{dir}/script.json"}},
        {"DumpOverTheScript", {}, 2, "script.json: the dump file (--dump) would overwrite the input script (--script)",
         {"--dump", "{dir}/script.json"}},
        {"TraceOverTheScript", {}, 2, "script.json: the trace file (--trace) would overwrite the input script (--script)",
         {"--trace", "{dir}/script.json"}},
        {"DumpOverTheSettingsSeed", {{"seed.json", R"({"Level": 1})"}}, 2,
         "seed.json: the dump file (--dump) would overwrite the settings seed (--settings-init)",
         {"--settings-init", "{dir}/seed.json", "--dump", "{dir}/seed.json"}},
        {"DumpOverTheStore", {}, 2, "store.db: the dump file (--dump) would overwrite the settings store (--settings)",
         {"--dump", "{dir}/store.db"}},
        {"CoverageOverASceneFile", {}, 2, "would overwrite a file of the game folder",
         {"--coverage", "{dir}/game/scenes/main.json"}},
        {"DumpAndTraceOnOnePath", {}, 2,
         "trace.jsonl: the dump file (--dump) and the trace file (--trace) would be written to the same file",
         {"--dump", "{dir}/./trace.jsonl"}},
        // Navigation settings: each has a range, named with the setting.
        {"NavigationCellSizeTiny", {{"scenes/main.json", nav_scene(R"({"cellSize":1e-12})")}}, 2,
         "main.json: /navigation/cellSize: cellSize must be a number from 0.05 to 10 (found 1e-12)"},
        {"NavigationAgentHeightHuge", {{"scenes/main.json", nav_scene(R"({"agentHeight":1e300,"agentClimb":1e300})")}}, 2,
         "main.json: /navigation/agentHeight: agentHeight must be a number above 0 and at most 50 (found 1e+300)"},
        {"NavigationAgentRadiusHuge", {{"scenes/main.json", nav_scene(R"({"agentRadius":1e6})")}}, 2,
         "main.json: /navigation/agentRadius: agentRadius must be a number from 0 to 10 (found 1000000.0)"},
        // A collider far beyond any level: the mesh is not built, with one warning.
        {"NavigationWithAFarAwayBox",
         {{"scenes/main.json", nav_scene("{}", R"(,{"id":"far","position":[1e300,0,-1e300],"components":[{"type":"BoxCollider"}]})")}},
         0, "navigation: no navigation mesh for scene 'main' (the level is too large for its cell size)", {}, true},
        // The level picture: its extent is bounded, what lies beyond is said.
        {"MapOfAFarAwayBox",
         {{"scenes/main.json", R"({"entities":[{"id":"near","components":[{"type":"BoxCollider"}]},
                                              {"id":"far","position":[1e300,0,-1e300],"components":[{"type":"BoxCollider"}]}]})"}},
         0, "left out, too far to draw (the picture shows at most 1000 m on each side): 2 things: static collider 'far', label 'far'",
         {}, false, "map", {}, {}, true},
        {"MapOf20000LabelledBoxes", {{"scenes/main.json", labelled_boxes(20000)}}, 0, "main from above", {}, false, "map", {}, {},
         true},
        // A spawner whose template is a spawner of that template, with waits of 0 s:
        // the scene doubles every physics step until the live-entity limit.
        {"SpawnerCopyingItself",
         {{"game.json", R"({"scenes":["main"],"templates":{"Spawner":{"children":[{"id":"point"}],
             "components":[{"type":"EnemySpawner","enemy":"Spawner","minTime":0,"maxTime":0}]}}})"},
          {"scenes/main.json", R"({"entities":[{"id":"first","children":[{"id":"point"}],
             "components":[{"type":"EnemySpawner","enemy":"Spawner","minTime":0,"maxTime":0}]}]})"},
          {"script.json", script_of(R"({"frame":600,"do":"stop"})")}},
         1, "failed: the scene grew to 100000 live entities, the most it may hold: the run stops at frame"},
        {"MapOverGameJson", {}, 2, "game.json: the picture (-o) would overwrite a file of the game folder", {"-o", "{dir}/game/game.json"},
         false, "map"},
        // A reference field never set in the editor: one warning when it is used, however often.
        {"ReferenceNeverSet",
         {{"scenes/main.json", R"({"entities":[{"id":"exit","components":[{"type":"EndUnlockLevelNew"}]}]})"},
          {"script.json", script_of(R"({"frame":1,"do":"call","entity":"exit","component":"EndUnlockLevelNew","op":"FadeToLevel"},
                                       {"frame":2,"do":"call","entity":"exit","component":"EndUnlockLevelNew","op":"FadeToLevel"})")}},
         0, "EndUnlockLevelNew on 'exit': field 'animator' is not set: it names no component (FadeToLevel ignored)", {}, true},
        // The game folder itself.
        {"SceneLinkedFromOutside", {}, 2, "main.json: a scene file is a regular file inside the game's scenes/ folder",
         {}, false, "run", [](const fs::path& game) {
             // The outside file is a valid empty scene and lies next to the game folder, so the
             // only thing left to refuse is where the link leads, not what the file holds.
             std::ofstream(game.parent_path() / "outside.json") << R"({"entities":[]})";
             fs::remove(game / "scenes" / "main.json");
             fs::create_symlink(game.parent_path() / "outside.json", game / "scenes" / "main.json");
         }},
        // Links that lead round in a circle: a message about the file, not an abort.
        {"SceneLinkLoopRun", {}, 2, "main.json: cannot read the scene file: Too many levels of symbolic links", {}, false, "run",
         [](const fs::path& game) { link_loop(game / "scenes" / "main.json", game / "scenes" / "b.json"); }},
        {"SceneLinkLoopCheck", {}, 2, "main.json: cannot read the scene file: Too many levels of symbolic links", {}, false,
         "check", [](const fs::path& game) { link_loop(game / "scenes" / "main.json", game / "scenes" / "b.json"); }},
        {"SceneLinkLoopMap", {}, 2, "main.json: cannot read the scene file: Too many levels of symbolic links", {}, false, "map",
         [](const fs::path& game) { link_loop(game / "scenes" / "main.json", game / "scenes" / "b.json"); }},
        {"GameJsonLinkLoop", {}, 2, "game.json: game.json cannot be read: Too many levels of symbolic links", {}, false, "run",
         [](const fs::path& game) { link_loop(game / "game.json", game / "other.json"); }},
        {"GameJsonIsAFolder", {}, 2, "game.json: game.json is not a file", {}, false, "run", [](const fs::path& game) {
             // The default game.json has been written by the time this runs, and its name must be
             // free before a folder can take it.
             fs::remove(game / "game.json");
             fs::create_directory(game / "game.json");
         }},
        {"GameFolderIsAFile", {}, 2, "game: not a game folder (it is a file, not a folder)", {}, false, "run",
         [](const fs::path& game) {
             // The folder already holds game.json and scenes/, so it has to be removed with its
             // contents before a file can have its name. The script, the store and the trace lie
             // beside it and survive for the checks after the run.
             fs::remove_all(game);
             std::ofstream(game) << "{}";
         }},
        {"GameFolderMissing", {}, 2, "game: not a game folder (no such folder)", {}, false, "run",
         [](const fs::path& game) { fs::remove_all(game); }},
    };
    return c;
}

// GoogleTest finds this through the namespace of `Case`, so the two must stay in the same one.
// Without it a failure would print the case as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Empty on purpose of carrying the parameter only: what a case needs is made in the test body,
// since the order of the steps there matters.
class MalformedInput : public ::testing::TestWithParam<Case> {};

// The steps build on each other: the default files are written, the case's files replace them,
// `prepare` changes the folder, and only then are the store and the trace given known contents and
// the bytes to compare kept. The program runs after all that as a separate process.
TEST_P(MalformedInput, EndsWithAClearMessageAndLeavesTheStoreAlone) {
    const Case& c = GetParam();
    test::TempDir dir;
    const auto game = dir.path() / "game";
    // Opening an output stream does not create folders and reports no error by itself, so both
    // folders must exist before the first file is written.
    std::filesystem::create_directories(game / "scenes");
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before the program starts. The same holds for the other files written this way.
    std::ofstream(game / "game.json") << kGame;
    std::ofstream(game / "scenes" / "main.json") << kScene;
    const auto script = dir.path() / "script.json";
    // Stops at frame 2, so a case that changes only arguments or the scene still has a short run.
    std::ofstream(script) << script_of(R"({"frame":2,"do":"stop"})");
    // The script and the seed lie beside the game folder, everything else goes inside it:
    // "scenes/main.json" becomes game/scenes/main.json. Opening a stream empties the file, so the
    // case's text replaces the default completely.
    for (const auto& [name, text] : c.files)
        std::ofstream(name == "script.json" ? script : name == "seed.json" ? dir.path() / name : game / name) << text;

    // Runs after the files are written, so that a link or a removal is not undone by a later write
    // into the game folder.
    if (c.prepare) c.prepare(game);

    const auto store_path = dir.path() / "store.db";
    // Gives the store real contents to lose. The opened store is not kept past this statement, so
    // the test itself is not using it while its bytes are read or the program runs.
    SqliteSettingsStore::open(store_path)->set_int("Level", 3);
    const std::string store_before = slurp(store_path);
    const auto trace = dir.path() / "trace.jsonl";
    // A known text from "before", so that a refused run which merely opened and emptied the trace
    // is noticed as well as one that wrote to it.
    std::ofstream(trace) << "the trace of an earlier run\n";

    // Taken after the case's own script is in place, because that is the text that must survive.
    // It matters most for the cases that name the script as an output.
    const std::string script_before = slurp(script);
    const std::string command = c.command;
    std::vector<std::string> args = {command, game.string()};
    if (command == "map") args.push_back("main");
    else args.insert(args.end(), {"--script", script.string()});
    // TraceOverTheScript brings its own "--trace"; adding the usual one as well would leave it
    // open which of the two paths is being tested.
    const bool own_trace = std::find(c.extra_args.begin(), c.extra_args.end(), "--trace") != c.extra_args.end();
    if (command == "run") {
        args.insert(args.end(), {"--settings", store_path.string()});
        if (!own_trace) args.insert(args.end(), {"--trace", trace.string()});
    }
    // MapOverGameJson names its own picture with "-o". Any extra argument drops this default, so a
    // "map" case that has some must say where its picture goes.
    if (command == "map" && c.extra_args.empty()) args.insert(args.end(), {"-o", (dir.path() / "map.png").string()});
    // A copy, since the table is shared by all cases and must keep its "{dir}" for them.
    for (std::string a : c.extra_args) {
        // 5 is the length of "{dir}", and only its first occurrence in an argument is replaced.
        // "{dir}/./trace.jsonl" turns into a path that differs in spelling from the usual trace
        // path but names the same file, which is the point of DumpAndTraceOnOnePath.
        if (const auto at = a.find("{dir}"); at != std::string::npos) a.replace(at, 5, dir.path().string());
        args.push_back(a);
    }
    // Single quotes make the shell pass each argument on unchanged, spaces included. No argument
    // or path may therefore contain a single quote.
    std::string cmd = std::string("'") + GS_BINARY + "'";
    for (const auto& a : args) cmd += " '" + a + "'";
    cmd += " >'" + (dir.path() / "out.txt").string() + "' 2>'" + (dir.path() / "err.txt").string() + "'";
    // The result is a wait status, not the exit status, so it has to go through the W... macros
    // before it is compared.
    const int raw = std::system(cmd.c_str());
    // WEXITSTATUS means something only after a normal exit, so the test stops here otherwise. A
    // shell may instead report a child killed by a signal as status 128 plus the signal's number;
    // the comparison below then fails, since the table expects only 0, 1 or 2.
    ASSERT_TRUE(WIFEXITED(raw)) << "ended by a signal";
    const std::string err = slurp(dir.path() / "err.txt");
    EXPECT_EQ(WEXITSTATUS(raw), c.status) << err;
    // Warnings of a run that goes on are looked up in the trace, a map's summary in standard
    // output, and everything else in standard error.
    const std::string where = c.in_trace ? slurp(trace) : c.in_stdout ? slurp(dir.path() / "out.txt") : err;
    // The text found is cut to 2000 characters so that a long trace does not flood the failure
    // report.
    EXPECT_NE(where.find(c.message), std::string::npos) << "wanted: " << c.message << "\nfound:\n" << where.substr(0, 2000);
    if (c.in_trace) {
        // One warning, however often the cycle was entered.
        const auto first = where.find(c.message);
        // The search goes on one character after the first hit. If there was no hit, `first` is
        // npos and adding 1 wraps round to 0: the whole text is searched again in vain and this
        // check passes, so a missing message is reported once, by the check above.
        EXPECT_EQ(where.find(c.message, first + 1), std::string::npos) << where;
    }
    // The store is opened again only now that the program has ended, and stays open until the
    // check returns. Without such a check the file must be the same byte for byte, also after a
    // run that ends with status 0 or 1.
    if (c.store_after) c.store_after(*SqliteSettingsStore::open(store_path));
    else EXPECT_EQ(slurp(store_path), store_before) << "the settings store changed";
    EXPECT_EQ(slurp(script), script_before) << "the input script changed";
    // A run that was allowed to start may replace the old trace, so its contents are compared only
    // for refused input. That includes "check" and "map", which were never told of the trace.
    if (c.status == 2) {
        EXPECT_EQ(slurp(trace), "the trace of an earlier run\n") << "a refused run touched the trace";
    }
}

// The function given last turns `name` into the end of the test's name, so one case can be picked
// with a filter such as *SeedNegative instead of by its position in the table.
INSTANTIATE_TEST_SUITE_P(Cases, MalformedInput, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace gs
