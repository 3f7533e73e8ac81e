// NPC set-ups that used to go wrong, each played through the program: a
// damage behaviour on a child of the NPC's root (notParent), a single-body
// NPC killed before its first frame, spawned zombies' body parts, and the
// standard zombie walking into a sliding door.

#include "support/run_program.h"
#include "support/test_game.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace gs {
namespace {

using nlohmann::json;

// Builds small JSON scenes in code, has the program play them from a script, and compares the
// final dump and the trace with expected numbers. The helpers above `play` return entities as
// JSON; `play` writes them out as a game, runs it and returns a `Played`, whose lookups read the
// dump by entity id. Values that change again before the end are read during the run by `expect`
// steps, because the dump holds only the last state. Frames count at 60 a second, so 180 frames
// are three seconds.
json v3(double x, double y, double z) { return json::array({x, y, z}); }

// The position is the centre of the capsule: with a height of 1.8, the y of 0.95 used by the tests
// leaves its lower end 0.05 above the ground. The camera sits on a child and refers back to the id
// "player", so that id must stay as it is.
json player(json position) {
    // The brace depth matters here: nlohmann::json turns a list into an object only when every
    // element is a pair that starts with a string, and otherwise into an array. A list of
    // components therefore needs one more pair of braces than a single component.
    return {{"id", "player"},
            {"tag", "Player"},
            {"position", std::move(position)},
            {"components",
             {{{"type", "CharacterController"}, {"radius", 0.4}, {"height", 1.8}},
              {{"type", "PlayerController"}},
              {{"type", "PlayerWeapons"}}}},
            {"children",
             {{{"id", "view"},
               {"position", v3(0, 0.5, 0)},
               {"components", {{{"type", "Camera"}, {"main", true}}, {{"type", "CameraControl"}, {"playerObj", "player"}}}}}}}};
}

json ground() {
    // Centred at y = -0.5 with a height of 1, the box has its top face at y = 0, the level from
    // which the other heights in these scenes are measured.
    return {{"id", "ground"}, {"position", v3(0, -0.5, 0)}, {"components", {{{"type", "BoxCollider"}, {"size", v3(40, 1, 40)}}}}};
}

// The mission refers to an entity called "done", so a scene that uses this helper has to supply
// one.
json kill_mission() {
    return {{"id", "mission"}, {"components", {{{"type", "EnemyKillMission"}, {"ObjTrigger", "done"}}}}};
}

// The zombie of docs/framework.md: the root's agent body (a kinematic body
// with a trigger capsule), 11 jointed parts.
json zombie(const std::string& id, json position, json controller = json::object()) {
    // Builds one body part. Ids are prefixed with the zombie's own id, while `name` stays the same
    // for each zombie, which is what lets a test match parts of spawned copies with the template.
    auto part = [&](const char* name, const char* suffix, json pos, json size, json joint) {
        json comps = {{{"type", "Rigidbody"}, {"mass", 6}}, {{"type", "BoxCollider"}, {"size", size}}, {{"type", "HitLocation"}}};
        // A null joint marks the part that hangs on no other. For the rest, the short suffix
        // becomes a full id: in zombie "z", "armL" turns into "z_armL", so two zombies written
        // with different ids never share a joint.
        if (!joint.is_null()) {
            joint["connectedBody"] = id + "_" + joint["connectedBody"].get<std::string>();
            comps.push_back(joint);
        }
        return json{{"id", id + "_" + suffix}, {"name", name}, {"layer", 13}, {"position", pos}, {"components", comps}};
    };
    // Anchors are measured from the part's own centre and lie in the gap to its neighbour. The
    // chest at 1.35 with -0.225 gives 1.125, midway between the top of the hips (1.1) and the
    // bottom of the chest (1.15). Moving or resizing a part means recomputing its anchor.
    auto cone = [](const char* to, json anchor, double s1, double s2, double twist) {
        return json{{"type", "CharacterJoint"}, {"connectedBody", to}, {"anchor", anchor}, {"axis", v3(0, 1, 0)},
                    {"swingAxis", v3(1, 0, 0)}, {"swing1Limit", s1}, {"swing2Limit", s2}, {"twistLimit", twist}};
    };
    // `x` is only the sign of the hinge axis. Forearms pass -1 and shins 1, so the same range of 0
    // to 140 degrees folds elbows and knees in opposite directions.
    auto hinge = [](const char* to, json anchor, double x) {
        return json{{"type", "HingeJoint"}, {"connectedBody", to}, {"anchor", anchor}, {"axis", v3(x, 0, 0)},
                    {"useLimits", true}, {"minLimit", 0}, {"maxLimit", 140}};
    };
    // A tree rooted at the hips: each later part names one listed before it, which gives ten
    // joints for eleven parts. Positions are relative to the zombie's root at its feet; the shins,
    // centred at 0.24 and 0.38 long, end 0.05 above it.
    json parts = {
        part("Hips", "hips", v3(0, 1.0, 0), v3(0.35, 0.2, 0.25), nullptr),
        part("Chest", "chest", v3(0, 1.35, 0), v3(0.4, 0.4, 0.25), cone("hips", v3(0, -0.225, 0), 30, 20, 20)),
        part("Head", "head", v3(0, 1.75, 0), v3(0.26, 0.26, 0.26), cone("chest", v3(0, -0.165, 0), 40, 30, 45)),
        part("ArmL", "armL", v3(-0.3, 1.4, 0), v3(0.1, 0.28, 0.1), cone("chest", v3(0, 0.14, 0), 80, 70, 40)),
        part("ForearmL", "foreL", v3(-0.3, 1.07, 0), v3(0.1, 0.28, 0.1), hinge("armL", v3(0, 0.165, 0), -1)),
        part("ArmR", "armR", v3(0.3, 1.4, 0), v3(0.1, 0.28, 0.1), cone("chest", v3(0, 0.14, 0), 80, 70, 40)),
        part("ForearmR", "foreR", v3(0.3, 1.07, 0), v3(0.1, 0.28, 0.1), hinge("armR", v3(0, 0.165, 0), -1)),
        part("LegL", "legL", v3(-0.1, 0.68, 0), v3(0.14, 0.38, 0.14), cone("hips", v3(0, 0.2, 0), 70, 30, 30)),
        part("ShinL", "shinL", v3(-0.1, 0.24, 0), v3(0.12, 0.38, 0.12), hinge("legL", v3(0, 0.21, 0), 1)),
        part("LegR", "legR", v3(0.1, 0.68, 0), v3(0.14, 0.38, 0.14), cone("hips", v3(0, 0.2, 0), 70, 30, 30)),
        part("ShinR", "shinR", v3(0.1, 0.24, 0), v3(0.12, 0.38, 0.12), hinge("legR", v3(0, 0.21, 0), 1)),
    };
    // With `sightRange` 0 as the starting point, the caller's keys are merged on top and win where
    // both set the same one. The default empty object changes nothing.
    json npc = {{"type", "NpcController"}, {"sightRange", 0}};
    npc.update(controller);
    // The trigger capsule, centred at 0.9 with height 1.8, reaches from the root's feet to 1.8.
    // Only the root has the tag "Flesh"; the parts carry no tag, and the spawning test relies on
    // that to tell roots from parts.
    return {{"id", id},
            {"tag", "Flesh"},
            {"position", std::move(position)},
            {"components",
             {{{"type", "Rigidbody"}, {"isKinematic", true}, {"useGravity", false}, {"mass", 60}, {"drag", 10}, {"freezeRotation", true}},
              {{"type", "CapsuleCollider"}, {"isTrigger", true}, {"radius", 0.3}, {"height", 1.8}, {"center", v3(0, 0.9, 0)}},
              {{"type", "NavMeshAgent"}, {"speed", 2.5}},
              npc,
              {{"type", "NpcAttack"}, {"damage", 10}},
              {{"type", "CharacterDamage"}},
              {{"type", "BodyRemover"}, {"enabled", false}}}},
            {"children", parts}};
}

// Everything a test reads after the program has ended. The pointers handed out by `entity` point
// into `dump`, so they are valid only while this object lives and its dump is unchanged.
struct Played {
    test::ProgramResult result;
    json dump;
    std::string trace;
    // Returns the first entity with the id, or null if there is none. Spawned copies share ids, so
    // this cannot tell them apart.
    [[nodiscard]] const json* entity(const std::string& id) const {
        for (const auto& e : dump["entities"])
            if (e["id"] == id) return &e;
        return nullptr;
    }
    // An unknown entity or component gives JSON null, so a comparison with an expected value fails
    // as an ordinary test failure. Numbers compare by value whether the dump wrote 50 or 50.0.
    [[nodiscard]] json field(const std::string& id, const std::string& type, const std::string& name) const {
        const json* e = entity(id);
        if (!e) return nullptr;
        for (const auto& c : (*e)["components"])
            if (c["type"] == type) return c["fields"][name];
        return nullptr;
    }
};

// Writes a one-scene game ("main") and plays `steps` through the program.
Played play(const test::TempDir& dir, json entities, json steps, json templates = json::object()) {
    json scene = test::scene_of(std::move(entities));
    // The key is left out altogether when there are no templates, so most scenes here contain
    // entities alone.
    if (!templates.empty()) scene["templates"] = std::move(templates);
    const auto folder = test::write_game(dir.path() / "game", json{{"scenes", {"main"}}}, {{"main", scene}});
    // The stream is a temporary: it is closed, and the script completely written, at the end of
    // this statement, before the program is started to read it.
    std::ofstream(dir.path() / "script.json") << json{{"steps", std::move(steps)}}.dump();
    Played p;
    p.result = test::graveshift({"run", folder.string(), "--script", (dir.path() / "script.json").string(), "--settings",
                                 ":memory:", "--trace", (dir.path() / "trace.jsonl").string(), "--dump",
                                 (dir.path() / "dump.json").string()},
                                dir.path());
    p.dump = json::parse(test::slurp(dir.path() / "dump.json"));
    p.trace = test::slurp(dir.path() / "trace.jsonl");
    return p;
}

// Both kinds of damage have to find a behaviour that sits neither on the body that was struck nor
// on the root, but on a sibling called "brain".
TEST(NpcFaults, ADamageBehaviourOnAChildOfTheRootTakesHitsThroughHitLocationsAndExplosions) {
    // The NPC controller on the root, CharacterDamage (notParent) on a child:
    // as docs/combat.md describes it.
    json npc = {{"id", "z"},
                {"tag", "Flesh"},
                {"components", {{{"type", "NpcController"}, {"sightRange", 0}}}},
                {"children",
                 {{{"id", "brain"}, {"components", {{{"type", "CharacterDamage"}, {"notParent", true}}}}},
                  {{"id", "z_head"},
                   {"layer", 13},
                   {"position", v3(0, 1.7, 0)},
                   {"components",
                    {{{"type", "Rigidbody"}, {"isKinematic", true}},
                     {{"type", "SphereCollider"}, {"radius", 0.15}},
                     {{"type", "HitLocation"}, {"damageMultiplier", 2}}}}},
                  {{"id", "z_body"},
                   {"layer", 13},
                   {"position", v3(0, 1.0, 0)},
                   {"components",
                    {{{"type", "Rigidbody"}, {"isKinematic", true}},
                     {{"type", "BoxCollider"}, {"size", v3(0.4, 0.8, 0.3)}},
                     {{"type", "HitLocation"}}}}}}}};
    test::TempDir dir;
    // The head doubles the hit: 10 times 2 takes 20 from 100 and leaves 80. That value must be
    // read at frame 6, since the explosion at frame 7 changes it again.
    const Played p = play(dir, {ground(), player(v3(0, 0.95, -20)), npc},
                          {{{"frame", 5}, {"do", "hit_npc"}, {"entity", "z_head"}, {"damage", 10}, {"player", true}},
                           {{"frame", 6}, {"do", "expect"}, {"entity", "brain"}, {"component", "CharacterDamage"},
                            {"field", "hitPoints"}, {"value", 80}},
                           {{"frame", 7}, {"do", "explosion"}, {"position", v3(0, 1, 1)}, {"damage", 30}, {"radius", 3}},
                           {{"frame", 8}, {"do", "stop"}}});
    EXPECT_EQ(p.result.status, 0) << p.result.out << p.result.err;
    // Head and body both lie within 3 m of the blast, at about 1.2 m and 1 m, yet the damage
    // counts once: 80 - 30 = 50. Counting it for each part would leave 20.
    EXPECT_EQ(p.field("brain", "CharacterDamage", "hitPoints"), 50.0);
    EXPECT_EQ(p.field("brain", "CharacterDamage", "explosionCheck"), true);
    EXPECT_EQ(p.trace.find("the hit is lost"), std::string::npos);
}

TEST(NpcFaults, ASingleBodyNpcKilledBeforeItsFirstFrameNeverThinks) {
    // One kinematic body with a hit location, hunting the player who stands
    // within reach; killed in the first frame, before its controller starts.
    json npc = {{"id", "z"},
                {"tag", "Flesh"},
                {"position", v3(0, 0, 0)},
                {"components",
                 {{{"type", "Rigidbody"}, {"isKinematic", true}},
                  {{"type", "CapsuleCollider"}, {"radius", 0.3}, {"height", 1.8}, {"center", v3(0, 0.9, 0)}},
                  {{"type", "HitLocation"}},
                  {{"type", "NpcController"}, {"huntPlayer", true}, {"attackRange", 3}},
                  {{"type", "NpcAttack"}, {"damage", 10}, {"attackInterval", 0.5}},
                  {{"type", "CharacterDamage"}}}}};
    test::TempDir dir;
    // The player stands 1.5 m away, inside the attack range of 3, and the run lasts three seconds
    // with an attack interval of 0.5. A controller that still started would have time for several
    // attacks.
    const Played p = play(dir, {ground(), player(v3(0, 0.95, 1.5)), npc},
                          {{{"frame", 1}, {"do", "hit_npc"}, {"entity", "z"}, {"damage", 200}},
                           {{"frame", 180}, {"do", "expect"}, {"entity", "player"}, {"component", "PlayerController"},
                            {"field", "hitPoints"}, {"value", 100}},
                           {{"frame", 180}, {"do", "stop"}}});
    EXPECT_EQ(p.result.status, 0) << p.result.out << p.result.err;
    // The hit of 200 is larger than the NPC's hit points; the result is expected to stop at 0 and
    // not go negative.
    EXPECT_EQ(p.field("z", "CharacterDamage", "hitPoints"), 0.0);
    EXPECT_EQ(p.field("z", "NpcController", "state"), "dead");
    // The trace covers the whole run, so this also catches damage that was made good again before
    // frame 180.
    EXPECT_EQ(p.trace.find("player_damage"), std::string::npos);
    ASSERT_TRUE(p.dump.contains("npcs"));
    for (const auto& n : p.dump["npcs"]) EXPECT_EQ(n["state"], "dead");
}

TEST(NpcFaults, SpawnedZombiesCarryTheirPartsExactlyWhereTheTemplatePutsThem) {
    // Two zombies spawned onto the same point, a third elsewhere; after a
    // second each part stands where the template puts it against its root.
    json tmpl = zombie("t", v3(0, 0, 0));
    // Kept facing one way, so that the offsets compare without rotating.
    for (auto& c : tmpl["components"])
        if (c["type"] == "NavMeshAgent") c["updateRotation"] = false;
    json spawner = {{"id", "spawner"}, {"position", v3(2, 0, 4)}, {"components", {{{"type", "NpcSpawner"}, {"npcTemplate", "zombie"}}}}};
    json other = {{"id", "spawner2"}, {"position", v3(-4, 0, 6)}, {"components", {{{"type", "NpcSpawner"}, {"npcTemplate", "zombie"}}}}};
    test::TempDir dir;
    // Both calls on "spawner" fall in the same frame, so two complete figures start inside each
    // other. If their parts pushed one another away, the offsets below would show it.
    const Played p = play(dir, {ground(), player(v3(0, 0.95, -15)), spawner, other},
                          {{{"frame", 5}, {"do", "call"}, {"entity", "spawner"}, {"component", "NpcSpawner"}, {"op", "Spawn"}},
                           {{"frame", 5}, {"do", "call"}, {"entity", "spawner"}, {"component", "NpcSpawner"}, {"op", "Spawn"}},
                           {{"frame", 5}, {"do", "call"}, {"entity", "spawner2"}, {"component", "NpcSpawner"}, {"op", "Spawn"}},
                           {{"frame", 65}, {"do", "stop"}}},
                          {{"zombie", tmpl}});
    ASSERT_EQ(p.result.status, 0) << p.result.out << p.result.err;
    // The template's offsets.
    std::map<std::string, json> offset;
    for (const auto& ch : tmpl["children"]) offset[ch["name"]] = ch["position"];
    // The copies share their labels: the dump lists each root before its parts.
    int roots = 0, checked = 0;
    // The root whose parts are being read. It carries over from one entity to the next, so the
    // loop depends on the order of the dump.
    const json* root = nullptr;
    for (const auto& e : p.dump["entities"]) {
        if (e["tag"] == "Flesh") {
            root = &e;
            ++roots;
            continue;
        }
        // Skips the scenery, anything that is not a direct child of the current root, and names
        // that the template does not have.
        if (!root || e.value("parent", "") != (*root)["id"] || !offset.contains(e["name"])) continue;
        const json& want = offset[e["name"]];
        // Positions in the dump are in world space, so the root's position is subtracted first.
        // The head of a zombie standing at (2, 0, 4) would be at (2, 1.75, 4) and compare as (0,
        // 1.75, 0).
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(e["position"][i].get<double>() - (*root)["position"][i].get<double>(), want[i].get<double>(), 1e-6)
                << "zombie " << roots << " " << e["name"] << " axis " << i;
        ++checked;
    }
    EXPECT_EQ(roots, 3);
    // Three zombies of eleven parts each. Without this count, parts skipped by the `continue`
    // above would go unnoticed.
    EXPECT_EQ(checked, 33);
}

TEST(NpcFaults, TheStandardZombieFlipsASlidingDoorAndAKillMissionCountsItOnce) {
    // The zombie hunts the player through a sliding door's trigger volume.
    json door = {{"id", "door"},
                 {"tag", "DoorUp"},
                 {"position", v3(0, 1, 3)},
                 {"components", {{{"type", "BoxCollider"}, {"isTrigger", true}, {"size", v3(3, 2, 1)}}, {{"type", "DoorUpScript"}}}}};
    json done = {{"id", "done"}, {"active", false}};
    test::TempDir dir;
    // The door's volume spans z from 2.5 to 3.5, between the zombie at -2 and the player at 8. At
    // 2.5 m/s, four seconds are enough for 10 m, while reaching z = 4 takes only 6.
    const Played p = play(dir,
                          {ground(), player(v3(0, 0.95, 8)), kill_mission(), done, door,
                           zombie("z", v3(0, 0, -2), {{"huntPlayer", true}, {"attackRange", 1.5}})},
                          {{{"frame", 240}, {"do", "stop"}}});
    ASSERT_EQ(p.result.status, 0) << p.result.out << p.result.err;
    EXPECT_EQ(p.field("door", "DoorUpScript", "open"), true);
    EXPECT_GT(p.entity("z")->at("position")[2].get<double>(), 4.0) << "walked through the door";
    // The living zombie consists of a root body and eleven parts; the mission must count one
    // enemy, not one for each body.
    EXPECT_EQ(p.field("mission", "EnemyKillMission", "enemy"), 1);
}

}  // namespace
}  // namespace gs
