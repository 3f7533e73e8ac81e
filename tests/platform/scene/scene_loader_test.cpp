// Scene files: bad input is reported with the file and the JSON path before
// any frame runs; good input builds the tree it describes.

#include "platform/core/arena.h"
#include "platform/core/behaviour.h"
#include "platform/scene/loader.h"
#include "platform/core/registry.h"
#include "support/test_game.h"

#include <gtest/gtest.h>

#include <fstream>

namespace gs {
namespace {

// Writes small game folders as JSON, loads them, and compares either the errors reported or the
// running tree with what the JSON asked for. Probe is the component these scenes use: it registers
// one field of each kind under test and two operations, and its unregistered members record what
// the operations did. Tests of bad input read the error texts; tests of good input play the scene
// and look entities up by scene id. The later tests follow objects through their life: template
// copies, the memory block a copy shares, and the scene built at load time, which the first engine
// takes and later engines rebuild from the file.
class Probe : public Behaviour {
public:
    // These initial values double as expected results: the test of absent fields reads 3 and "x"
    // back from a component whose JSON leaves count and label out, so a change here has to be made
    // there too.
    int count = 3;
    float speed = 1.5f;
    std::string label = "x";
    bool flag = false;
    EntityRef target;
    SceneName next{"main"};
    Event onDone;
    // The quoted names are the keys a scene file uses, and they come back in JSON paths and
    // messages such as "Probe has no field 'cuont'". hits and went are left out on purpose of the
    // file format: they are results, not settings.
    static void describe(TypeBuilder<Probe>& t) {
        t.field("count", &Probe::count);
        t.field("speed", &Probe::speed);
        t.field("label", &Probe::label);
        t.field("flag", &Probe::flag);
        t.field("target", &Probe::target);
        t.field("next", &Probe::next);
        t.field("onDone", &Probe::onDone);
        t.op("Hit", &Probe::Hit);
        // Go takes a SceneName, so the argument an event fixes for it is checked at load against
        // the known scenes; the case with the argument "nowhere" depends on this.
        t.op("Go", &Probe::Go);
    }
    void Hit() { ++hits; }
    void Go(SceneName s) { went = s.name; }
    // Not reset anywhere, so a count of 1 means that exactly one Hit reached this instance since
    // it was built.
    int hits = 0;
    std::string went;
};
// Makes the type available under the name that probe() writes into "type"; without it each scene
// here would fail as the "Nope" case does.
GS_REGISTER_COMPONENT(Probe)

nlohmann::json probe(nlohmann::json fields = nlohmann::json::object()) {
    // fields is a by-value copy, so adding the key leaves the caller's object alone. With no
    // argument it starts as an empty object, and the result is a component with defaults
    // throughout.
    fields["type"] = "Probe";
    return fields;
}

// One faulty input and the report it must lead to. A fault can sit in the game file or in the
// entities of "main"; the half that is not under test is left empty or valid, so that the expected
// message can be traced to one cause.
struct BadCase {
    const char* what;
    nlohmann::json game;
    nlohmann::json entities;  // the scene "main"; a string is written as raw text
    const char* path;         // expected JSON path in the message ("" = whole file)
    const char* message;      // expected part of the message
};

TEST(SceneLoader, BadFilesAreReportedWithFileAndPath) {
    // An empty game file for the cases whose fault is in the scene; the loop below adds the scene
    // list to it.
    const nlohmann::json no_game = nlohmann::json::object();
    // Paths count from 0 and descend through the tree. In the duplicate id case the first "a" is
    // entity 0 and the second is the first child of entity 1, so the report points at
    // /entities/1/children/0/id: ids are unique across nesting levels, and the later use is the
    // one named. In events, the operation, its argument and the target's component have separate
    // paths, so that an author is led to the exact value.
    const std::vector<BadCase> cases = {
        {"unknown component", no_game, {{{"id", "a"}, {"components", {{{"type", "Nope"}}}}}},
         "/entities/0/components/0/type", "unknown component 'Nope'"},
        {"unknown field", no_game, {{{"id", "a"}, {"components", {probe({{"cuont", 1}})}}}},
         "/entities/0/components/0/cuont", "Probe has no field 'cuont'"},
        {"wrong type: string for int", no_game, {{{"id", "a"}, {"components", {probe({{"count", "3"}})}}}},
         "/entities/0/components/0/count", "expected an integer, found a string"},
        {"wrong type: fraction for int", no_game, {{{"id", "a"}, {"components", {probe({{"count", 2.5}})}}}},
         "/entities/0/components/0/count", "expected an integer"},
        {"wrong type: number for bool", no_game, {{{"id", "a"}, {"components", {probe({{"flag", 1}})}}}},
         "/entities/0/components/0/flag", "expected true or false"},
        {"dangling reference", no_game, {{{"id", "a"}, {"components", {probe({{"target", "ghost"}})}}}},
         "/entities/0/components/0/target", "no entity with id 'ghost'"},
        {"duplicate id", no_game, {{{"id", "a"}}, {{"id", "b"}, {"children", {{{"id", "a"}}}}}},
         "/entities/1/children/0/id", "duplicate id 'a'"},
        {"unknown scene name in a field", no_game, {{{"id", "a"}, {"components", {probe({{"next", "level9"}})}}}},
         "/entities/0/components/0/next", "unknown scene name 'level9'"},
        {"unknown scene name as an event argument", no_game,
         {{{"id", "a"},
           {"components", {probe({{"onDone", {{{"target", "a"}, {"component", "Probe"}, {"op", "Go"}, {"arg", "nowhere"}}}}})}}}},
         "/entities/0/components/0/onDone/0/arg", "unknown scene name 'nowhere'"},
        {"unknown operation in an event", no_game,
         {{{"id", "a"}, {"components", {probe({{"onDone", {{{"target", "a"}, {"component", "Probe"}, {"op", "Hop"}}}}})}}}},
         "/entities/0/components/0/onDone/0/op", "Probe has no operation 'Hop'"},
        {"event target without the component", no_game,
         {{{"id", "a"}, {"components", {probe({{"onDone", {{{"target", "b"}, {"component", "Probe"}, {"op", "Hit"}}}}})}}},
          {{"id", "b"}}},
         "/entities/0/components/0/onDone/0/component", "entity 'b' has no Probe"},
        {"unknown entity key", no_game, {{{"id", "a"}, {"colour", "red"}}}, "/entities/0/colour", "unknown entity key 'colour'"},
        {"layer out of range", no_game, {{{"id", "a"}, {"layer", 40}}}, "/entities/0/layer", "layer must be 0 to 31"},
        {"scene name that tries to be a path", {{"scenes", {"../../etc/passwd"}}}, nlohmann::json::array(), "/scenes/0",
         "is not a plain name"},
        {"absolute scene path", {{"scenes", {"/tmp/x"}}}, nlohmann::json::array(), "/scenes/0", "is not a plain name"},
        {"unknown start scene", {{"start_scene", "other"}}, nlohmann::json::array(), "/start_scene",
         "unknown scene name 'other'"},
        {"malformed web address", {{"consent", {{"terms_url", "javascript:alert(1)"}}}}, nlohmann::json::array(),
         "/consent/terms_url", "expected an http or https web address"},
        {"advertisement id not digits", {{"ads", {{"game_id", "12a4567"}}}}, nlohmann::json::array(), "/ads/game_id",
         "string of seven decimal digits"},
        {"advertisement id too short", {{"ads", {{"game_id", "123456"}}}}, nlohmann::json::array(), "/ads/game_id",
         "string of seven decimal digits"},
        {"advertisement id too long", {{"ads", {{"game_id", "12345678"}}}}, nlohmann::json::array(), "/ads/game_id",
         "string of seven decimal digits"},
        {"advertisement id as a number", {{"ads", {{"game_id", 1234567}}}}, nlohmann::json::array(), "/ads/game_id",
         "string of seven decimal digits"},
    };
    // A row passes when one reported error fits it; further errors in the same load do not make it
    // fail.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The rows are const, and the default scene list may have to be added, so the loop works
        // on a copy.
        nlohmann::json game = c.game;
        if (!game.contains("scenes")) game["scenes"] = {"main"};
        std::vector<std::pair<std::string, nlohmann::json>> scenes;
        // Rows with a scene list of their own, such as "/tmp/x", get no scene file: the name
        // itself has to be refused, and there is no "main" to write.
        if (game["scenes"][0] == "main") scenes.push_back({"main", test::scene_of(c.entities)});
        const auto errors = test::load_errors(game, scenes);
        // Fatal, because errors.front() is read below. It leaves the whole test, so the rows after
        // a failing one are not run.
        ASSERT_FALSE(errors.empty());
        bool found = false;
        // Path and message must occur in the same error. The ": " on both sides makes the path
        // match as a whole: "/entities/0/components/0/target" cannot be satisfied by a report on a
        // longer path that merely begins with it. A row with an empty path is matched by its
        // message alone.
        for (const auto& e : errors)
            found = found || (e.find(std::string(": ") + c.path + ": ") != std::string::npos &&
                              e.find(c.message) != std::string::npos) ||
                    (std::string(c.path).empty() && e.find(c.message) != std::string::npos);
        EXPECT_TRUE(found) << "got: " << errors.front();
    }
}

TEST(SceneLoader, MalformedJsonNamesTheFileLineAndColumn) {
    test::TempDir dir;
    // Writes a valid game first, so that the game file and the folder layout are in order and the
    // scene text is the sole fault.
    const auto folder = test::write_game(dir.path() / "g", {{"scenes", {"main"}}}, {{"main", test::scene_of({})}});
    std::ofstream(folder / "scenes" / "main.json") << "{\n  \"entities\": [\n    {\"id\": \"a\",}\n  ]\n}\n";
    try {
        (void)load_game(folder);
        // Reached when the load returns normally. An exception of another type is not caught here,
        // and the test framework reports it as a failure.
        FAIL() << "expected a load error";
    } catch (const LoadError& e) {
        // A syntax error leaves no tree to check, so exactly one diagnostic is expected and no
        // follow-on errors. Fatal, because the first item is read next.
        ASSERT_EQ(e.diagnostics().size(), 1u);
        const std::string t = e.diagnostics().items()[0].text();
        EXPECT_NE(t.find("main.json"), std::string::npos) << t;
        EXPECT_NE(t.find("line 3"), std::string::npos) << t;
    }
}

TEST(SceneLoader, EveryErrorOfAFileIsReportedAtOnce) {
    const auto errors = test::load_errors(
        {{"scenes", {"main"}}},
        {{"main", test::scene_of({{{"id", "a"}, {"components", {probe({{"count", "x"}, {"speed", "y"}})}}},
                                  {{"id", "a"}}})}});
    // The three are the string in count, the string in speed and the second "a". The loader must
    // therefore go on after a bad field and after a bad entity, and must not report one fault
    // twice.
    EXPECT_EQ(errors.size(), 3u);
}

TEST(SceneLoader, FieldsAbsentFromTheFileKeepTheirDefaultsAndReferencesResolveAnywhere) {
    // "a" refers to "b", which comes later in the file: references resolve after every entity exists.
    test::TestRun run(nlohmann::json{{{"id", "a"}, {"components", {probe({{"target", "b"}, {"speed", 4}})}}},
                                     {{"id", "b"}, {"tag", "Food"}, {"layer", 3}, {"active", false}, {"position", {1, 2, 3}}}});
    auto& p = run.component<Probe>("a");
    // The file gives this Probe a target and a speed only, so count and label must still hold the
    // values from the class.
    EXPECT_EQ(p.count, 3);
    EXPECT_EQ(p.label, "x");
    // The file holds the integer 4: a float field takes a whole number, while an integer field
    // refuses a fraction, as the 2.5 case above shows.
    EXPECT_FLOAT_EQ(p.speed, 4.f);
    // Compared by address, so the reference leads to the live entity itself. "b" is inactive,
    // which keeps neither the reference nor the lookup by scene id from finding it.
    ASSERT_EQ(p.target.get(), &run.entity("b"));
    EXPECT_EQ(run.entity("b").tag(), "Food");
    EXPECT_EQ(run.entity("b").layer(), 3);
    EXPECT_FALSE(run.entity("b").active_self());
    EXPECT_EQ(run.entity("b").position(), Vec3(1, 2, 3));
}

TEST(SceneLoader, EventsCallOperationsWithTheirFixedArgument) {
    // "other" is empty and is here so that the argument of Go names a known scene; otherwise the
    // load would be refused before the event could fire.
    test::TestRun run(test::kScenes,
                      {{"main", test::scene_of({{{"id", "a"},
                                                 {"components",
                                                  {probe({{"onDone",
                                                           {{{"target", "a"}, {"component", "Probe"}, {"op", "Hit"}},
                                                            {{"target", "a"}, {"component", "Probe"}, {"op", "Go"}, {"arg", "other"}}}}})}}}})},
                       {"other", test::scene_of({})}});
    auto& p = run.component<Probe>("a");
    // Both calls have happened when fire() returns: the results are read with no frame in between.
    // Go merely stores the name, so the running scene, and with it p, stays in place.
    p.onDone.fire();
    EXPECT_EQ(p.hits, 1);
    EXPECT_EQ(p.went, "other");
}

TEST(SceneLoader, TemplatesAreDeepCopiesWhoseInnerReferencesPointAtTheCopy) {
    nlohmann::json scene = test::scene_of({{{"id", "root"}}});
    // "inner" is an id inside the template. Each copy has to turn it into its own child instead of
    // an entity of the scene or of another copy.
    nlohmann::json pair = {{"id", "top"}, {"tag", "Food"}, {"components", {probe({{"target", "inner"}})}}};
    // json::array settles that this is a list; a bare brace list turns into an object when each
    // element is a pair starting with a string.
    pair["children"] = nlohmann::json::array({{{"id", "inner"}}});
    scene["templates"] = {{"Pair", pair}};
    test::TestRun run(test::kScenes, {{"main", scene}});
    const TemplateDef* def = run.engine().find_template("Pair");
    ASSERT_NE(def, nullptr);
    // One copy is made without a parent and one under "root", to show that the place of a copy
    // does not change how its inner references resolve.
    Entity* one = run.engine().instantiate(*def);
    Entity* two = run.engine().instantiate(*def, &run.entity("root"));
    ASSERT_TRUE(one && two);
    // Two copies are needed for this check: with a single one, a reference shared between copies
    // would go unnoticed.
    EXPECT_EQ(one->get_component<Probe>()->target.get(), one->children().at(0));
    EXPECT_EQ(two->get_component<Probe>()->target.get(), two->children().at(0));
    // Read from outside by field name: each copy's own child, though both
    // children carry the same name; other kinds and unknown fields give none.
    EXPECT_EQ(reference_field_entity(*two->get_component<Probe>(), "target"), two->children().at(0));
    EXPECT_EQ(reference_field_entity(*one->get_component<Probe>(), "target"), one->children().at(0));
    EXPECT_EQ(reference_field_entity(*one->get_component<Probe>(), "speed"), nullptr);
    EXPECT_EQ(reference_field_entity(*one->get_component<Probe>(), "nope"), nullptr);
    EXPECT_EQ(two->parent(), &run.entity("root"));
    // Each copy's top carries the tag, which gives 2; the template itself is not counted as an
    // entity of the world.
    EXPECT_EQ(run.world().count_active_with_tag("Food"), 2);
    // No frame has run since the copy was made, so instantiate() itself has to wake the
    // components.
    EXPECT_TRUE(one->get_component<Probe>()->is_awake());
}

// A copy's entities and components share one block (arena.h); a part of the
// copy moved elsewhere lives on after the rest is destroyed, and the block
// goes with the last of them.
TEST(SceneLoader, APartOfACopyOutlivesTheRestAndItsBlockGoesWithTheLast) {
    nlohmann::json scene = test::scene_of({{{"id", "root"}}});
    // References run both ways, from "top" to "inner" and from "inner" to "top". The second is the
    // one that must turn to null when "inner" outlives the rest of its copy.
    nlohmann::json pair = {{"id", "top"}, {"components", {probe({{"target", "inner"}})}}};
    pair["children"] = nlohmann::json::array(
        {{{"id", "inner"}, {"components", {probe({{"count", 5}, {"target", "top"}})}}, {"children", {{{"id", "leaf"}}}}},
         {{"id", "other"}, {"components", {probe()}}}});
    scene["templates"] = {{"Pair", pair}};
    test::TestRun run(test::kScenes, {{"main", scene}});
    const TemplateDef* def = run.engine().find_template("Pair");
    Entity* one = run.engine().instantiate(*def);
    Entity* two = run.engine().instantiate(*def);
    ASSERT_TRUE(one && two);

    ObjectBlock* block = ObjectBlock::of(one);
    ASSERT_NE(block, nullptr);
    // Blocks are per copy, not per template, so the life of one copy does not hold up the memory
    // of another.
    EXPECT_NE(ObjectBlock::of(two), block);
    std::vector<Probe*> probes;
    // The search includes the entity it starts from: "top", "inner" and "other" have a Probe and
    // "leaf" has none, which makes 3.
    one->get_components_in_children(probes);
    ASSERT_EQ(probes.size(), 3u);
    for (const Probe* p : probes) EXPECT_EQ(ObjectBlock::of(p), block);
    // Without this extra reference the block would go with the last object, and the later reads of
    // its count would touch freed memory. The release() near the end pairs with it.
    block->retain();  // the test's, to read the count to the end

    Entity* inner = one->children().at(0);
    // Ids are noted while the objects are alive. Afterwards the pointer one must not be followed,
    // but an id can still be resolved and gives null once its object is gone.
    const EntityId one_id = one->id(), inner_id = inner->id();
    const ComponentId probe_id = inner->get_component<Probe>()->id();
    // Has to come before the destruction: destroying an entity takes its children along, and
    // "inner" survives because it is under "root" by then.
    inner->set_parent(&run.entity("root"));
    one->destroy();
    run.engine().run_frames(2);
    EXPECT_EQ(run.world().resolve(one_id), nullptr);
    // The same address is expected, so a move to a new parent leaves the object where it is,
    // inside the old copy's block.
    ASSERT_EQ(run.world().resolve(inner_id), inner);
    EXPECT_EQ(run.world().resolve(probe_id), inner->get_component<Probe>());
    EXPECT_EQ(inner->get_component<Probe>()->count, 5);
    EXPECT_EQ(inner->get_component<Probe>()->target.get(), nullptr);  // its copy's root is gone
    EXPECT_EQ(inner->children().at(0)->name(), "leaf");
    // One reference is the test's own, so more than 1 means that the survivors still hold the
    // block.
    EXPECT_GT(block->references(), 1u);

    inner->destroy();
    run.engine().run_frames(1);
    EXPECT_EQ(run.world().resolve(inner_id), nullptr);
    // "inner" took "leaf" with it, so just the test's reference is left; a higher count would be a
    // leaked one.
    EXPECT_EQ(block->references(), 1u);
    // Drops the last reference, so block must not be used after this line.
    block->release();
    EXPECT_EQ(two->children().size(), 2u);  // the other copy is untouched
}

// --- The start scene as the load built it ----------------------------------------------------

// A scene with references between entities, a child, an inactive entity and
// a template that refers to the scene; and a second scene.
test::SceneList two_scenes() {
    // "a" refers forward to "b", and "c", a child, refers back to "a", so both directions and a
    // nested entity are covered. The 7 differs from the default of count, and "d" adds a component
    // under an inactive entity.
    nlohmann::json main = test::scene_of(
        {{{"id", "a"}, {"components", {probe({{"target", "b"}, {"count", 7}})}}},
         {{"id", "b"}, {"tag", "Food"}, {"children", {{{"id", "c"}, {"components", {probe({{"target", "a"}})}}}}}},
         {{"id", "d"}, {"active", false}, {"components", {probe()}}}});
    // "b" is not part of the template; its id has to be looked up in the scene around it.
    main["templates"] = {{"Shot", {{"components", {probe({{"target", "b"}})}}}}};
    return {{"main", main}, {"other", test::scene_of({{{"id", "x"}, {"components", {probe({{"target", "x"}})}}}})}};
}

// What a played scene is made of, down to the ids: each entity's scene id and
// id, each Probe's id, run, awakeness and the id its target resolves to.
nlohmann::json played(Engine& engine) {
    nlohmann::json out = nlohmann::json::array();
    // Rows keep the order in which the world visits its entities, so two runs compare equal only
    // if that order agrees as well.
    engine.world().for_each_entity([&](Entity& e) {
        nlohmann::json row = {{"entity", e.label()}, {"id", {e.id().index, e.id().generation}}};
        if (auto* p = e.get_component<Probe>()) {
            const Entity* t = p->target.get();
            // Holds the address comparison with the engine passed in, since a Probe built at load
            // time must end up belonging to the engine that plays it.
            row["probe"] = {{"id", {p->id().index, p->id().generation}},
                            {"this run", &p->run() == &engine},
                            {"awake", p->is_awake()},
                            {"count", p->count},
                            {"target", t ? nlohmann::json{t->label(), t->id().index} : nlohmann::json(nullptr)}};
        }
        out.push_back(row);
    });
    return out;
}

std::shared_ptr<const GameDef> load_two_scenes(const test::TempDir& dir) {
    return load_game(test::write_game(dir.path() / "g", nlohmann::json::object(), two_scenes()));
}

// The first engine of a loaded game plays the scene the load built; a later
// one builds it from the file. Both must give the same scene, ids included,
// whichever scene is loaded first.
TEST(SceneLoader, TheStartSceneTheLoadBuiltPlaysLikeOneBuiltFromTheFile) {
    for (const char* first_scene : {"main", "other"}) {
        SCOPED_TRACE(std::string("first scene: ") + first_scene);
        test::TempDir dir;
        // Loaded anew for each pass, since the scene built by a load goes to the first engine. The
        // folder is declared before the game and the engines and so outlives them, which matters
        // to an engine that reads the scene from the file.
        const auto game = load_two_scenes(dir);
        // The order counts: taking is both created and started before building, which makes it the
        // first engine of this game.
        Engine taking(game, std::make_unique<MemorySettingsStore>());
        Engine building(game, std::make_unique<MemorySettingsStore>());
        taking.start(first_scene);
        building.start(first_scene);
        taking.run_frames(2);
        building.run_frames(2);
        EXPECT_EQ(played(taking), played(building));
        // Guards the comparison above, which two empty worlds would pass too.
        ASSERT_NE(taking.world().find_by_scene_id(first_scene == std::string("main") ? "a" : "x"), nullptr);
        EXPECT_EQ(taking.world().entity_count(), building.world().entity_count());

        // The scene's template resolves its reference into the played scene.
        if (first_scene == std::string("main")) {
            Entity* shot = taking.instantiate(*taking.find_template("Shot"));
            ASSERT_NE(shot, nullptr);
            EXPECT_EQ(shot->get_component<Probe>()->target.get(), taking.world().find_by_scene_id("b"));
        }
    }
}

// The load's built scene belongs to the game: it goes with the game, whether
// an engine took it or not (no cycle keeps the game alive).
TEST(SceneLoader, TheBuiltStartSceneGoesWithTheGame) {
    test::TempDir dir;
    for (bool run_it : {false, true}) {
        SCOPED_TRACE(run_it ? "played" : "never played");
        std::weak_ptr<const GameDef> weak;
        {
            // The inner scope ends the life of the game, and of the engine sharing it, before the
            // check; the weak pointer watches without keeping anything alive.
            const auto game = load_two_scenes(dir);
            weak = game;
            if (run_it) {
                Engine engine(game, std::make_unique<MemorySettingsStore>());
                engine.start();
                engine.frame();
            }
        }
        EXPECT_TRUE(weak.expired());
    }
}

// A start scene's templates are checked against the scene's own entities.
TEST(SceneLoader, StartSceneTemplatesAreCheckedAgainstTheScene) {
    struct Case {
        const char* target;
        bool ok;
    };
    // The good row matters as much as the bad one: "b" exists in the scene but not in the
    // template, so it passes only if the scene's own ids are consulted.
    for (const Case& c : {Case{"b", true}, Case{"ghost", false}}) {
        SCOPED_TRACE(c.target);
        test::SceneList scenes = two_scenes();
        scenes[0].second["templates"]["Shot"] = {{"components", {probe({{"target", c.target}})}}};
        const auto errors = test::load_errors({{"start_scene", "main"}}, scenes);
        if (c.ok) {
            // The text after << is evaluated when the check fails, and then there is a first error
            // to print.
            EXPECT_TRUE(errors.empty()) << errors.front();
        } else {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_NE(errors[0].find("/templates/Shot/components/0/target: no entity with id 'ghost'"), std::string::npos)
                << errors[0];
        }
    }
}

}  // namespace
}  // namespace gs
