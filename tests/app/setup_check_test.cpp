// Set-up warnings: a table of broken scenes, each with exactly the warnings
// `graveshift check` must give (file, JSON path, fix), the declarations
// themselves, and the command line (--strict, the log of a run, the demo).

#include "platform/core/registry.h"
#include "platform/scene/setup_rules.h"
#include "support/run_program.h"
#include "support/scene_json.h"
#include "support/test_game.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace gs {
namespace {

using nlohmann::json;
using test::component;
using test::entity;

// --- Pieces of a working level ------------------------------------------------

json player() {
    // The tag and the PlayerController are both needed for a level without warnings: items and
    // exits look for an entity tagged "Player", and a tagged walker without the controller gets a
    // warning of its own.
    return entity("player", {component("CharacterController"), component("PlayerController")}, {{"tag", "Player"}});
}

// The two boxes differ for the rules only in `isTrigger`. Their order in an entity matters too,
// because the item rule looks at the first collider.
json trigger_box() { return component("BoxCollider", {{"size", {2, 2, 2}}, {"isTrigger", true}}); }
json solid_box() { return component("BoxCollider", {{"size", {1, 1, 1}}}); }

json counter() {
    // Text comes first, so FoodMission is component 1 in the expected paths; in the row that drops
    // the Text it moves to component 0. "done" is the entity that `good_level` supplies.
    return entity("counter", {component("Text"), component("FoodMission", {{"ObjTrigger", "done"}})});
}
json counted_by_food_mission() {
    // "SaveCivilian" is here an operation of FoodMission. A component class of the same name
    // appears in `civilian`, and the two should not be confused.
    return json::array({{{"target", "counter"}, {"component", "FoodMission"}, {"op", "SaveCivilian"}}});
}
// FoodCollect goes after the colliders, so its index equals their number: 0 without a collider, 1
// with one, 2 with two. The expected paths in the table depend on this.
json food(json colliders, json extra_fields = json::object()) {
    json comps = std::move(colliders);
    json item = component("FoodCollect", {{"foodSound", "pickup"}, {"onDie", counted_by_food_mission()}});
    // Extra fields overwrite the defaults. Passing null for "foodSound" leaves the key there
    // without a value, which the rules are expected to treat as not set.
    for (auto it = extra_fields.begin(); it != extra_fields.end(); ++it) item[it.key()] = it.value();
    comps.push_back(item);
    return entity("food1", comps, {{"tag", "Food"}});
}

// The defaults satisfy the rules for an exit. A row breaks one of them by passing something else,
// such as an empty event list for a fade that never reports its end.
json fade_animator(json fade_events = json::array({{{"time", 1.0}, {"op", "OnFadeComplete"}}}),
                   json parameters = {{"FadeOut", "trigger"}}) {
    // "FadeOut" names the trigger parameter, the state and the trigger of the transition, and all
    // of them must agree. The state is the second in its list, hence "/states/1/events" in the
    // expected path.
    return component("Animator", {{"parameters", std::move(parameters)},
                                  {"states", {{{"name", "Idle"}, {"loop", true}},
                                              {{"name", "FadeOut"}, {"events", std::move(fade_events)}}}},
                                  {"transitions", {{{"from", "Idle"}, {"to", "FadeOut"}, {"trigger", "FadeOut"}}}}});
}
// The exit names itself as the owner of its animator, so `id` is used both for the entity and for
// the reference. Entries in `exit_fields` replace the defaults, which is how a row clears
// "animator".
json exit_on(const std::string& id, json animator_component, json exit_fields = json::object()) {
    json fields = {{"releasedLevel", 2}, {"nextLevel", "main"}, {"animator", id}};
    for (auto it = exit_fields.begin(); it != exit_fields.end(); ++it) fields[it.key()] = it.value();
    json comps = json::array({trigger_box()});
    // Leaving the animator out moves EndUnlockLevel from component 2 to component 1, and the
    // expected path moves with it.
    if (!animator_component.is_null()) comps.push_back(std::move(animator_component));
    comps.push_back(component("EndUnlockLevel", fields));
    return entity(id, comps);
}

// A collect level that passes every rule: the player, the counter, one item,
// and the exit the counter switches on.
json good_level() {
    // The order is fixed: 0 is the player, 1 the counter, 2 the item, 3 the "done" group with the
    // exit as its first child. Rows replace entities by these indices and expect warnings at the
    // same ones, so a new entity belongs at the end.
    return json::array({player(), counter(), food(json::array({trigger_box()})),
                        entity("done", json::array(), {{"active", false}, {"children", {exit_on("exit", fade_animator())}}})});
}

// Works on its own copy and keeps the other entities at their indices, so a row differs from the
// good level in one place. `index` must be that of an existing entity.
json with(json entities, std::size_t index, json replacement) {
    entities[index] = std::move(replacement);
    return entities;
}

// Appends, so an entity added to the good level has index 4.
json plus(json entities, json more) {
    entities.push_back(std::move(more));
    return entities;
}

// The extra components go between the trigger box and SaveCivilian: with none, SaveCivilian is
// component 1; with an animator, the animator is component 1 and SaveCivilian component 2.
json civilian(json extra_components) {
    json comps = json::array({trigger_box()});
    for (auto& c : extra_components) comps.push_back(c);
    comps.push_back(component("SaveCivilian", {{"saveSound", "pickup"}, {"onDie", counted_by_food_mission()}}));
    return entity("civ", comps, {{"tag", "Food"}});
}

// One row of the table. `templates` comes last and has a default, so rows without templates can
// leave it out.
struct Broken {
    const char* what;
    json entities;
    // Each warning: its JSON path and a part of its text (the fix).
    std::vector<std::pair<std::string, std::string>> warnings;
    json templates = json::object();
};

// Takes the same route as a real game: the scene is written to disk, loaded again and then
// examined, so the paths in the findings refer to a real file.
std::vector<SetupFinding> warnings_of(const Broken& row) {
    test::TempDir dir;
    json scene = test::scene_of(row.entities);
    if (!row.templates.empty()) scene["templates"] = row.templates;
    // "pickup" is declared because the items use it, but no sound file is written. The first row
    // expects no warnings all the same; sound files are covered by the command-line tests below.
    const auto folder = test::write_game(dir.path() / "g", {{"clips", {"pickup"}}}, {{"main", scene}});
    return setup_warnings(*load_game(folder));
}

// Each row starts from something that passes, changes one thing, and lists everything that follows
// from it. Rows with an empty list matter as much, since they show where a rule has to stay
// silent.
TEST(SetupWarnings, EachBrokenSceneGetsExactlyItsWarnings) {
    // Inactive, because a screen shown from the start has a warning of its own. LevelEndNextMM is
    // component 1, after the Text.
    const json screen = entity("screen", {component("Text"), component("LevelEndNextMM", {{"LevelSound", "screen"}})},
                               {{"active", false}});
    // Needed for the warning about the menu scene: the row with this button expects it, while the
    // row with the same screen alone expects none.
    const json menu_click = {{"label", "Menu"},
                             {"onClick", {{{"target", "screen"}, {"component", "LevelEndNextMM"}, {"op", "ButtonMenu"}}}}};
    const json next_click = {{"label", "Next"},
                             {"onClick", {{{"target", "next"}, {"component", "ButtonSettings"}, {"op", "ButtonNextLevel"}}}}};
    // Has neither parameters nor transitions, so it serves both the exit without "FadeOut" and the
    // civilian without "IsHappy".
    const json idle_only = component("Animator", {{"states", {{{"name", "Idle"}}}}});
    // Puts a changed exit back in the place the good level gives it, so its path still begins with
    // "/entities/3/children/0". The group stays inactive to avoid the warning for an exit that is
    // active from the start.
    auto exit_in_done = [](json exit) {
        return entity("done", json::array(), {{"active", false}, {"children", {std::move(exit)}}});
    };
    // A path points at the place to change, which may be another component than the one
    // complaining: with a solid box before the trigger box it is component 0, the box, although
    // FoodCollect is component 2. One change can also bring several warnings: an item whose onDie
    // is empty leaves the counter uncalled, so entity 1 is reported as well.
    const std::vector<Broken> table = {
        {"a level that follows every rule", good_level(), {}},
        {"an item whose solid box comes before its trigger box (taken in every physics step)",
         with(good_level(), 2, food(json::array({solid_box(), trigger_box()}))),
         {{"/entities/2/components/0", "(BoxCollider) is solid: taking the item switches its first collider off"}}},
        {"an item whose only collider is solid", with(good_level(), 2, food(json::array({solid_box()}))),
         {{"/entities/2/components/0", "fix: set \"isTrigger\": true on it"}}},
        {"an item without a collider", with(good_level(), 2, food(json::array())),
         {{"/entities/2/components/0", "FoodCollect on 'food1': its entity has no trigger collider"}}},
        {"an item whose onDie calls nothing and that plays no sound",
         with(good_level(), 2, food(json::array({trigger_box()}), {{"onDie", json::array()}, {"foodSound", nullptr}})),
         {{"/entities/2/components/1/onDie", "fix: add a call to \"onDie\""},
          {"/entities/2/components/1/foodSound", "fix: set \"foodSound\""},
          {"/entities/1/components/1", "no event calls its SaveCivilian"}}},
        {"a counter that is not on a Text",
         with(good_level(), 1, entity("counter", {component("FoodMission", {{"ObjTrigger", "done"}})})),
         {{"/entities/1/components/0", "its entity has no Text: the tally is shown on it; fix: add a Text to 'counter'"}}},
        {"a counter without its completion target",
         with(good_level(), 1, entity("counter", {component("Text"), component("FoodMission")})),
         {{"/entities/1/components/1/ObjTrigger", "\"ObjTrigger\" is not set"}}},
        {"items tagged in the wrong letter case",
         with(good_level(), 2, [] {
             // The tag is changed after building, since `food` sets it itself. The warning is
             // expected at the counter, entity 1, because the counter is what looks for items
             // tagged "Food".
             json f = food(json::array({trigger_box()}));
             f["tag"] = "food";
             return f;
         }()),
         {{"/entities/1/components/1", "no entity in the scene is tagged \"Food\" (\"food\" differs in letter case)"}}},
        {"a level without an entity tagged \"Player\"",
         with(good_level(), 0, entity("player", {component("CharacterController")})),
         {{"/entities/2/components/1", "FoodCollect on 'food1': no entity in the scene is tagged \"Player\""},
          {"/entities/3/children/0/components/2", "EndUnlockLevel on 'exit': no entity in the scene is tagged"}}},
        {"an exit without its animator", with(good_level(), 3, exit_in_done(exit_on("exit", nullptr, {{"animator", nullptr}}))),
         {{"/entities/3/children/0/components/1/animator", "fix: set \"animator\""}}},
        {"an exit whose fade never calls OnFadeComplete",
         with(good_level(), 3, exit_in_done(exit_on("exit", fade_animator(json::array())))),
         {{"/entities/3/children/0/components/1/states/1/events", "\"op\": \"OnFadeComplete\"} to state \"FadeOut\""}}},
        {"an exit whose animator has no trigger \"FadeOut\"", with(good_level(), 3, exit_in_done(exit_on("exit", idle_only))),
         {{"/entities/3/children/0/components/1/parameters", "has no trigger parameter \"FadeOut\""}}},
        {"an automatic exit that is active from the start",
         json::array({entity("auto", {fade_animator(), component("EndAutoUnlockLevel", {{"nextLevel", "main"}, {"animator", "auto"}})})}),
         {{"/entities/0/active", "fix: set \"active\": false on 'auto'"}}},
        {"a level-complete screen whose menu button loads a scene the game does not list",
         json::array({screen, entity("button", {component("Button", menu_click)})}),
         {{"/entities/0/components/1", "fix: add \"MenuLevel\" to \"scenes\" in game.json"}}},
        {"the same screen with no button bound to its menu operation", json::array({screen}), {}},
        {"a level-complete screen shown from the start",
         json::array({entity("screen", {component("LevelEndNextMM", {{"LevelSound", "screen"}})})}),
         {{"/entities/0/active", "an active screen freezes the level"}}},
        {"a next-level button with no scene to load",
         json::array({entity("next", {component("ButtonSettings"), component("Button", next_click)})}),
         {{"/entities/0/components/0/nextLevel", "fix: set \"nextLevel\""}}},
        {"a ButtonSettings that only loads its track needs no scene", json::array({entity("track", {component("ButtonSettings")})}), {}},
        {"a level button without its Button and lock image",
         json::array({entity("b", {component("LevelManagerUnlocked", {{"Level", 1}})})}),
         {{"/entities/0/components/0", "its entity has no Button"}, {"/entities/0/components/0/Image", "fix: set \"Image\""}}},
        {"a civilian without an animator", plus(good_level(), civilian(json::array())),
         {{"/entities/4/components/1", "SaveCivilian on 'civ': its entity has no Animator"}}},
        {"a civilian whose animator has no trigger \"IsHappy\"", plus(good_level(), civilian({idle_only})),
         {{"/entities/4/components/1/parameters", "fix: add \"IsHappy\": \"trigger\""}}},
        {"an end-of-objective trigger with nothing set and no volume",
         json::array({player(), entity("end", {component("EndObjectiveTrigger")})}),
         {{"/entities/1/components/0", "its entity has no trigger collider"},
          {"/entities/1/components/0/textObject", "set \"textObject\""},
          {"/entities/1/components/0/textObject1", "set \"textObject1\""},
          {"/entities/1/components/0/DoorLocked", "set \"DoorLocked\""},
          {"/entities/1/components/0/DoorUnlocked", "set \"DoorUnlocked\""},
          {"/entities/1/components/0/SwitchOff", "set \"SwitchOff\""},
          {"/entities/1/components/0/SwitchOn", "set \"SwitchOn\""},
          {"/entities/1/components/0/SoundObj", "set \"SoundObj\""}}},
        {"a carried item the use action cannot reach, named in the wrong letter case",
         json::array({entity("hammer", {component("ObjectiveItem", {{"pickupSound", "pickup"}, {"itemName", "Hammer"}})})}),
         {{"/entities/0/tag", "'hammer' (and nothing below it) is not tagged \"Usable\""},
          {"/entities/0/components/0", "'hammer' (and nothing below it) has no collider"},
          {"/entities/0/components/0", "no entity of the scene has a CameraControl"},
          {"/entities/0/components/0/itemName", "\"Hammer\", not one of \"hammer\", \"battery\", \"key\" (names are case-sensitive)"}}},
        {"a key without a name, its collider on a child tagged \"Usable\"",
         json::array({entity("key", {component("KeyPickup", {{"pickupSound", "pickup"}})},
                             {{"children", {entity("keyMesh", {solid_box()}, {{"tag", "Usable"}})}}})}),
         {{"/entities/0/components/0/itemName", "fix: set \"itemName\""},
          {"/entities/0/components/0", "no entity of the scene has a CameraControl"}}},
        {"a consent screen and a title screen in a game without links or advertisement identifier",
         json::array({entity("title", {component("PolicyMenu"), component("MainMenuVandry")})}),
         {{"/entities/0/components/0", "fix: set \"terms_url\" under \"consent\" in game.json"},
          {"/entities/0/components/0", "game.json does not set \"consent.privacy_url\""},
          {"/entities/0/components/1", "fix: set \"game_id\" under \"ads\" in game.json"}}},
        {"a story text without its volume or its text",
         json::array({player(), entity("story", {component("TextTriggerNew1", {{"waitTime", 2}})})}),
         {{"/entities/1/components/0", "TextTriggerNew1 on 'story': its entity has no trigger collider"},
          {"/entities/1/components/0/textObject", "fix: set \"textObject\""}}},
        {"a volume handler that nothing calls", json::array({entity("volume", {component("VolumeValueChange")})}),
         {{"/entities/0/components/0", "no event calls its SetVolume"}}},
        {"a player that walks without a PlayerController (nothing moves its walker)",
         with(good_level(), 0, entity("player", {component("CharacterController"), component("PlayerInput")}, {{"tag", "Player"}})),
         {{"/entities/0/components/0", "'player' is tagged \"Player\" but has no PlayerController"}}},
        {"a walker that is not the player needs no PlayerController",
         plus(good_level(), entity("npc", {component("CharacterController")})), {}},
        {"buttons: one without words, one with a label, one with a Text below it",
         json::array({entity("blank", {component("Button")}), entity("labelled", {component("Button", {{"label", "Go"}})}),
                      entity("texted", {component("Button")}, {{"children", {entity("words", {component("Text")})}}})}),
         {{"/entities/0/components/0", "Button on 'blank': it has no \"label\" and no Text on 'blank' or below it"}}},
        {"renderers: one without a primitive draws nothing, one says so on purpose",
         json::array({entity("crate", {component("MeshRenderer")}),
                      entity("skin", {component("SkinnedMeshRenderer", {{"primitive", "none"}})})}),
         {{"/entities/0/components/0/primitive", "the renderer has no mesh, so it draws nothing; fix: set \"primitive\""}}},
        {"an item in a template, solid box first", good_level(),
         {{"/templates/crate/components/0", "fix: put the trigger collider first"}},
         {{"crate", food(json::array({solid_box(), trigger_box()}))}}},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.what);
        const std::vector<SetupFinding> found = warnings_of(row);
        std::string all;
        for (const auto& f : found) all += f.text() + "\n";
        // The count catches warnings that no row asked for, and the loop below catches expected
        // ones that did not come.
        EXPECT_EQ(found.size(), row.warnings.size()) << all;
        for (const auto& [path, text] : row.warnings) {
            bool seen = false;
            // The path must match exactly, as several warnings can share a component and differ
            // only in the field. The text need only contain the given part, so the rest of the
            // wording may change freely.
            for (const auto& f : found)
                seen = seen || (f.path == path && f.message.find(text) != std::string::npos && f.file.ends_with("main.json"));
            EXPECT_TRUE(seen) << "missing at " << path << ": " << text << "\nfound:\n" << all;
        }
    }
}

// Scene loads across the game: every scene is reached from the start scene,
// and every level (a scene with a player) can load another scene. Loads are
// scene-name fields, scene names passed by events, and the fixed scenes a
// class loads where its operation is called.
TEST(SetupWarnings, EveryScenesIsReachedAndEveryLevelCanBeLeft) {
    // Builds a Button whose click makes a single call. The target is given separately because the
    // called component may be on another entity, as with "pauser" below.
    auto click = [](const std::string& target, const std::string& type, const std::string& op, json arg = nullptr) {
        json call = {{"target", target}, {"component", type}, {"op", op}};
        // Without an argument the key is left out rather than written as null.
        if (!arg.is_null()) call["arg"] = arg;
        return component("Button", {{"label", "Go"}, {"onClick", json::array({call})}});
    };
    // title -> select (an event's argument) -> level1 (a button's click) ->
    // level2 (an exit's scene field); level2 goes back to "level0" through its
    // pause menu's MainMenu, which a button calls. "lost" is loaded by nothing,
    // "stuck" is reached but nothing in it loads another scene.
    const json title = test::scene_of(json::array(
        {entity("play", {click("play", "DuzuVizaRuvOduduvo", "LevelSelect", "select"), component("DuzuVizaRuvOduduvo")})}));
    // Two ways out of one scene, each given only by the argument of an event: this is the sole
    // route to "level1" and to "stuck".
    const json select = test::scene_of(json::array(
        {entity("one", {click("one", "DuzuVizaRuvOduduvo", "LevelSelect", "level1"), component("DuzuVizaRuvOduduvo")}),
         entity("two", {click("two", "DuzuVizaRuvOduduvo", "LevelSelect", "stuck"), component("DuzuVizaRuvOduduvo")})}));
    const json level1 = test::scene_of(json::array(
        {player(), entity("exit", {trigger_box(), fade_animator(),
                                   component("EnterUnlockLevel", {{"releasedLevel", 2}, {"nextLevel", "level2"}, {"animator", "exit"}})})}));
    // The button is on "menu" but calls the PauseMenu on "pauser". The operation takes no scene
    // name, so the way back to the start has to be known from the class.
    const json level2 = test::scene_of(json::array(
        {player(), entity("pauser", {component("PauseMenu")}),
         entity("menu", {click("pauser", "PauseMenu", "MainMenu")})}));
    // The button replays the level it is in. That must not count as leaving, so "stuck" is still
    // expected in the findings.
    const json stuck = test::scene_of(json::array({player(), entity("restart", {click("restart", "MissionFailedNew", "replayLevel"),
                                                                               component("MissionFailedNew")})}));
    // Has no player and so is not a level: it is reported for being unreachable, not for lacking a
    // way out.
    const json lost = test::scene_of(json::array({entity("note", {component("Text")})}));
    test::TempDir dir;
    // The order of the list shows in the result: "lost" is the sixth entry and is reported at
    // "/scenes/5".
    const auto folder = test::write_game(
        dir.path() / "g", {{"scenes", {"level0", "select", "level1", "level2", "stuck", "lost"}}},
        {{"level0", title}, {"select", select}, {"level1", level1}, {"level2", level2}, {"stuck", stuck}, {"lost", lost}});
    std::vector<std::string> found;
    // Only findings without a component are kept, since those about loads belong to a whole scene.
    // The small scenes above may break other rules, which this test ignores. The folder is cut
    // off, leaving "stuck.json" and the like.
    for (const auto& f : setup_warnings(*load_game(folder)))
        if (f.component.empty()) found.push_back(f.file.substr(f.file.rfind('/') + 1) + ": " + f.path + ": " + f.message);
    // Has to stop the test on failure, because the next line reads both entries.
    ASSERT_EQ(found.size(), 2u) << ::testing::PrintToString(found);
    // Joined into one text so that the order of the two findings does not matter.
    const std::string all = found[0] + "\n" + found[1];
    // The gap between the two colons is the empty path: the finding is about the scene as a whole.
    EXPECT_NE(all.find("stuck.json: : level \"stuck\": nothing in it loads another scene"), std::string::npos) << all;
    EXPECT_NE(all.find("game.json: /scenes/5: scene \"lost\": no scene load reaches it from the start scene \"level0\""),
              std::string::npos)
        << all;
}

// Every rule names a field or operation its class has, of a kind the rule can test.
TEST(SetupWarnings, DeclaredRulesNameRealFieldsAndOperations) {
    // The kinds of field a rule may require to be set. "event" is not among them, since events
    // have the `Wired` rule.
    const std::vector<std::string> settable = {"entity", "component", "clip",   "scene",  "template",
                                               "string", "list",      "shader", "texture", "material"};
    // Goes through the registry rather than a list of names, so the rules of a newly registered
    // class are checked without any change here.
    for (const auto& type : ComponentRegistry::instance().all()) {
        for (const SetupRule& r : type->setup) {
            SCOPED_TRACE(type->name + ": " + r.summary());
            using K = SetupRule::Kind;
            // `AnimatorCalls` uses two names: `subject` is the field that refers to the animator,
            // checked here, and `op` is the operation its events must call, checked further down.
            if (r.kind == K::Uses || r.kind == K::AnimatorCalls) {
                const FieldInfo* f = type->field(r.subject);
                // An assertion rather than an expectation, because the next line reads through the
                // pointer.
                ASSERT_NE(f, nullptr);
                EXPECT_NE(std::find(settable.begin(), settable.end(), f->kind), settable.end()) << f->kind;
            }
            if (r.kind == K::Wired) {
                ASSERT_NE(type->field(r.subject), nullptr);
                EXPECT_EQ(type->field(r.subject)->kind, "event");
            }
            // Here `subject` is an operation and not a field: the rule asks whether some event
            // calls it, as for SetVolume in the table.
            if (r.kind == K::Called) {
                EXPECT_NE(type->op(r.subject), nullptr);
            }
            if (r.kind == K::AnimatorCalls) {
                EXPECT_NE(type->op(r.op), nullptr);
            }
            // Optional: an empty string means the rule has no such condition. A name that is given
            // must be an operation of the same class.
            if (!r.only_when_called.empty()) {
                EXPECT_NE(type->op(r.only_when_called), nullptr);
            }
            // The rule compares a text with a fixed set, such as "hammer", "battery" and "key" for
            // `itemName`. With an empty set no value could ever pass.
            if (r.kind == K::OneOf) {
                ASSERT_NE(type->field(r.subject), nullptr);
                EXPECT_EQ(type->field(r.subject)->kind, "string");
                EXPECT_FALSE(r.values.empty());
            }
            // The subject names a setting in game.json, such as the advertisement identifier, so
            // it is looked up there and not among the fields of the class.
            if (r.kind == K::BuildSetting) {
                EXPECT_TRUE(is_build_setting(r.subject));
            }
            // `wanted` is the name of another class. If it were misspelt, no scene could ever
            // satisfy the rule, so it must be found in the registry.
            if (r.kind == K::OnEntity || r.kind == K::InScene) {
                EXPECT_NE(ComponentRegistry::instance().find(r.wanted), nullptr);
            }
            EXPECT_FALSE(r.why.empty());
        }
    }
}

// --- The command line ---------------------------------------------------------------

using test::graveshift;
using test::slurp;

// The demo's committed clips, copied into a test game.
void give_sound_files(const std::filesystem::path& game, std::initializer_list<const char*> clips) {
    // The copy below does not create folders, so this has to come first. The copy throws if the
    // demo lacks the clip or the target already exists, which ends the test at once.
    std::filesystem::create_directories(game / "sounds");
    for (const char* clip : clips)
        std::filesystem::copy_file(std::filesystem::path(GS_SOURCE_DIR) / "games" / "demo" / "sounds" / (std::string(clip) + ".wav"),
                                   game / "sounds" / (std::string(clip) + ".wav"));
}

// Follows one warning through `check`, `check --strict`, `run` and `play`. Only the strict check
// may turn it into a failure.
TEST(SetupWarningsCli, CheckWarnsStrictFailsAndARunLogsThemBeforeItsFirstFrame) {
    test::TempDir dir;
    // The good level with a single change, so that the summary can be compared with "1 set-up
    // warnings".
    const json entities = with(good_level(), 2, food(json::array({solid_box(), trigger_box()})));
    const auto game = test::write_game(dir.path() / "g", {{"clips", {"pickup"}}}, {{"main", test::scene_of(entities)}});
    // Without the sound file there would be a second warning and the count below would be 2.
    give_sound_files(game, {"pickup"});
    // Starts at the file name and stops before the end of the message. The folder differs from run
    // to run and is checked separately.
    const std::string warning = "main.json: /entities/2/components/0: FoodCollect on 'food1': the first collider";

    auto c = graveshift({"check", game.string()}, dir.path());
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_NE(c.err.find("warning: " + game.string() + "/scenes/" + "main.json"), std::string::npos) << c.err;
    EXPECT_NE(c.err.find(warning), std::string::npos) << c.err;
    EXPECT_NE(c.out.find("1 set-up warnings"), std::string::npos) << c.out;

    // The same finding now appears as "error:" instead of "warning:", and the exit status is 2.
    auto strict = graveshift({"check", game.string(), "--strict"}, dir.path());
    EXPECT_EQ(strict.status, 2);
    EXPECT_NE(strict.err.find("error: " + game.string()), std::string::npos) << strict.err;
    EXPECT_NE(strict.err.find(warning), std::string::npos) << strict.err;

    const auto script = dir.path() / "s.json";
    // Ends the run at frame 2: the warnings are expected before the first frame, so nothing longer
    // is needed.
    std::ofstream(script) << R"({"steps":[{"frame":2,"do":"stop"}]})";
    const auto trace = dir.path() / "t.jsonl";
    auto run = graveshift({"run", game.string(), "--script", script.string(), "--settings", ":memory:", "--trace",
                           trace.string(), "--timeline"},
                          dir.path());
    EXPECT_EQ(run.status, 0) << run.err;  // warnings do not stop a run
    const std::string t = slurp(trace);
    const auto at = t.find(R"("level":"warning")");
    ASSERT_NE(at, std::string::npos) << t;
    // Compares positions in the trace text: entries are written in order, so a smaller offset
    // means the warning was logged before the scene was loaded.
    EXPECT_LT(at, t.find("scene_loaded")) << t;
    // A run shows the warning in its standard output, whereas `check` above writes it to standard
    // error.
    EXPECT_NE(run.out.find("warning: " + game.string()), std::string::npos) << run.out;

    // No script is given here, so `--frames` is what ends the session.
    auto play = graveshift({"play", game.string(), "--frames", "2", "--settings", ":memory:"}, dir.path());
    EXPECT_EQ(play.status, 0) << play.err;
    EXPECT_NE(play.out.find(warning), std::string::npos) << play.out;
}

// A clip without a sound file plays as a tone in the window: check says so
// beforehand, --strict refuses it, and a run's trace does not mention it
// (headless runs never read sound files).
TEST(SetupWarningsCli, CheckWarnsForAClipWithoutASoundFileButARunDoesNot) {
    test::TempDir dir;
    // The level itself follows every rule and "creak" is used by nothing in it, so the one warning
    // can only come from the clip list.
    const auto game = test::write_game(dir.path() / "g", {{"clips", {"pickup", "creak"}}},
                                       {{"main", test::scene_of(good_level())}});
    give_sound_files(game, {"pickup"});
    const std::string warning = game.string() + "/game.json: /clips: clip 'creak' has no sound file sounds/creak.wav";

    auto c = graveshift({"check", game.string()}, dir.path());
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_NE(c.err.find("warning: " + warning), std::string::npos) << c.err;
    // "pickup" has its file, so its name must not occur anywhere in the warnings; this shows that
    // clips are judged one by one.
    EXPECT_EQ(c.err.find("pickup"), std::string::npos) << c.err;
    EXPECT_NE(c.out.find("1 set-up warnings"), std::string::npos) << c.out;
    auto strict = graveshift({"check", game.string(), "--strict"}, dir.path());
    EXPECT_EQ(strict.status, 2);
    EXPECT_NE(strict.err.find("error: " + warning), std::string::npos) << strict.err;

    const auto script = dir.path() / "s.json";
    std::ofstream(script) << R"({"steps":[{"frame":2,"do":"stop"}]})";
    const auto trace = dir.path() / "t.jsonl";
    auto run = graveshift({"run", game.string(), "--script", script.string(), "--settings", ":memory:", "--trace", trace.string()},
                          dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    // Looks for the phrase used by the warning, so it does not depend on which clip would be
    // named.
    EXPECT_EQ(slurp(trace).find("sound file"), std::string::npos) << slurp(trace);
}

// Keeps the demo free of warnings: a new rule that the demo breaks fails here. The empty error
// output is required as well as the status, so a message that leaves the status at 0 is also
// caught.
TEST(SetupWarningsCli, TheDemoGamePassesStrictCheck) {
    test::TempDir dir;
    auto r = graveshift({"check", std::string(GS_SOURCE_DIR) + "/games/demo", "--strict"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace gs
