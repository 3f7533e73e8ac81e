// The enemy spawner and the NPC damage zone through scene files: waits in
// whole physics steps, spawn points and their picks, the log lines, the pause,
// and the zone's shared cool-down through the hit locations.

#include "combat/combat_scene.h"
#include "combat/character_damage.h"
#include "combat/enemy_spawner.h"

#include "platform/fps/npc_controller.h"
#include "platform/physics/physics.h"

#include "platform/engine/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace gs {
namespace {

using namespace combattest;

// Builds a spawner with `points` direct children at x = 10, 20, 30 and so on, each turned 90
// degrees about y and holding one grandchild. The distinct x values let a test work out which
// point a copy came from, and the grandchildren show whether the search for points goes too deep.
// With `points` at 0 the child list is empty.
json spawner(json fields, int points, json position = {0, 0, 0}) {
    json children = json::array();
    for (int i = 0; i < points; ++i)
        children.push_back(entity(std::string("p").append(std::to_string(i)), json::array(),
                                  {{"position", {10 * (i + 1), 0, 0}}, {"rotation", {0, 90, 0}},
                                   {"children", json::array({entity(std::string("grandchild").append(std::to_string(i)))})}}));
    // Set after the caller's fields are taken in, so it replaces any "enemy" passed in them.
    fields["enemy"] = "Zombie";
    return entity("spawner", json::array({component("EnemySpawner", std::move(fields))}),
                  {{"position", std::move(position)}, {"children", children}});
}

// The "Flesh" tag is what zombies() searches for; without it the copies would not be counted.
json zombie_template() { return entity("Zombie", json::array(), {{"name", "Zombie"}, {"tag", "Flesh"}}); }

// Finds every active entity tagged "Flesh", whatever made it, so the count equals the number of
// spawns only in scenes with no other such entity.
std::vector<Entity*> zombies(test::TestRun& run) {
    std::vector<Entity*> out;
    run.world().find_active_with_tag("Flesh", out);
    return out;
}

// Returns the matching lines in log order. rfind with position 0 can match only at the start of a
// line, so a prefix found further in does not count.
std::vector<std::string> lines_starting(const test::TestRun& run, std::string_view prefix) {
    std::vector<std::string> out;
    for (const auto& l : run.log())
        if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
}

TEST(EnemySpawner, EqualBoundsSpawnEveryWaitInWholeSteps) {
    // 10 s at 0.02 s per step is exactly 500 steps; a float sum of steps would need one more.
    test::TestRun run(json::array({spawner({{"minTime", 10}, {"maxTime", 10}}, 1)}),
                      {{"templates", {{"Zombie", zombie_template()}}}}, nullptr, EngineOptions{50.0});
    // 499 steps reach 9.98 s, one step short of the wait.
    run.frames(499);
    EXPECT_TRUE(zombies(run).empty());
    run.frame();  // the 500th step
    ASSERT_EQ(zombies(run).size(), 1u);
    run.frames(500);
    EXPECT_EQ(zombies(run).size(), 2u);
    // Two spawns give three wait lines: one wait is drawn at the start and another after each
    // spawn.
    EXPECT_EQ(lines_starting(run, "Next object spawn in "),
              (std::vector<std::string>{"Next object spawn in 10 seconds.", "Next object spawn in 10 seconds.",
                                        "Next object spawn in 10 seconds."}));
    EXPECT_EQ(lines_starting(run, "Time to spawn: "), (std::vector<std::string>{"Time to spawn: Zombie", "Time to spawn: Zombie"}));
}

TEST(EnemySpawner, WaitThatIsNotAWholeNumberOfStepsRoundsUp) {
    // 0.05 s is two and a half steps: the spawn comes at the third.
    test::TestRun run(json::array({spawner({{"minTime", 0.05}, {"maxTime", 0.05}}, 1)}),
                      {{"templates", {{"Zombie", zombie_template()}}}}, nullptr, EngineOptions{50.0});
    run.frames(2);
    EXPECT_TRUE(zombies(run).empty());
    run.frame();
    EXPECT_EQ(zombies(run).size(), 1u);
}

TEST(EnemySpawner, DefaultWaitsLieBetweenTenAndFiftySeconds) {
    test::TestRun run(json::array({spawner(json::object(), 1)}), {{"templates", {{"Zombie", zombie_template()}}}});
    // With waits of at most 50 s, 600 s holds at least 11 spawns even when each wait is rounded up
    // to a step. With the first wait that makes 12 lines, so the check below passes whatever is
    // drawn.
    run.until_time(600);
    const auto next = lines_starting(run, "Next object spawn in ");
    ASSERT_GT(next.size(), 10u);
    for (const auto& l : next) {
        // stod stops at the space before "seconds.", so only the number is read.
        const double wait = std::stod(l.substr(std::string("Next object spawn in ").size()));
        EXPECT_GE(wait, 10.0) << l;
        EXPECT_LE(wait, 50.0) << l;
    }
    // Each spawn logs its line before the next wait is drawn.
    for (std::size_t i = 0; i < run.log().size(); ++i) {
        if (run.log()[i].rfind("Time to spawn: ", 0) != 0) continue;
        ASSERT_LT(i + 1, run.log().size());
        EXPECT_EQ(run.log()[i + 1].rfind("Next object spawn in ", 0), 0u);
    }
}

TEST(EnemySpawner, CopiesStandAtTheDirectChildrenAsNewRoots) {
    test::TestRun run(json::array({spawner({{"minTime", 0.02}, {"maxTime", 0.02}}, 3)}),
                      {{"templates", {{"Zombie", zombie_template()}}}}, nullptr, EngineOptions{50.0});
    EXPECT_EQ(run.component<EnemySpawner>("spawner").spawnPoints.size(), 3u);  // no grandchildren
    run.frames(300);
    std::map<int, int> picks;
    for (Entity* z : zombies(run)) {
        EXPECT_EQ(z->parent(), nullptr);
        const Vec3 p = z->position();
        // Inverts the layout of spawner(): x = 30 gives 3 - 1 = 2. Rounding would hide a copy
        // standing slightly off its point, so the exact x is checked separately below.
        const int point = static_cast<int>(std::lround(p.x / 10.0)) - 1;
        ASSERT_TRUE(point >= 0 && point < 3) << p.x;
        EXPECT_NEAR(p.x, 10.0 * (point + 1), 1e-9);
        EXPECT_NEAR(z->euler_angles().y, 90.0, 1e-6);
        ++picks[point];
    }
    // A wait of 0.02 s is one step at this rate, so each of the 300 frames spawns one copy.
    EXPECT_EQ(zombies(run).size(), 300u);
    // An even pick gives about 100 per point; the bound of 60 leaves room for chance. A point
    // never picked reads as 0 from the map and fails.
    for (int i = 0; i < 3; ++i) EXPECT_GT(picks[i], 60) << "point " << i << " is picked about a third of the time";
}

TEST(EnemySpawner, NothingSpawnsWhilePausedOrWithoutChildren) {
    test::TestRun run(json::array({spawner({{"minTime", 1}, {"maxTime", 1}}, 1)}),
                      {{"templates", {{"Zombie", zombie_template()}}}});
    run.engine().set_time_scale(0.0);
    run.frames(600);
    EXPECT_TRUE(zombies(run).empty());
    run.engine().set_time_scale(1.0);
    // The paused frames must not use up any of the wait: 1.05 s covers the spawn due at 1 s but
    // not the one at 2 s.
    run.until_time(1.05);
    EXPECT_EQ(zombies(run).size(), 1u);

    test::TestRun empty(json::array({spawner({{"minTime", 1}, {"maxTime", 1}}, 0)}),
                        {{"templates", {{"Zombie", zombie_template()}}}});
    empty.until_time(5.0);
    EXPECT_TRUE(zombies(empty).empty());
}

TEST(EnemySpawner, EnemyMustNameATemplate) {
    // No templates are passed, so "Zombie" names nothing and loading must report exactly one
    // error, at the spawner's own field.
    const auto errors = test::load_errors(json::object(), {{"main", test::scene_of(json::array({spawner(json::object(), 1)}))}});
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("/entities/0/components/0/enemy"), std::string::npos) << errors[0];
}

// --- DamageZoneNPC --------------------------------------------------------------------------------

json zone(float damage, json position = {0, 1, 0}) {
    // The box reaches 3 units from its centre in x and z and 2 in y. At the default position it
    // covers zombies at x = 1 and -1, but not the default player at z = -50.
    return entity("zone", json::array({component("BoxCollider", {{"size", {6, 4, 6}}, {"isTrigger", true}}),
                                       component("DamageZoneNPC", {{"NpcDamage", damage}})}),
                  {{"position", std::move(position)}});
}

TEST(DamageZoneNPC, OneHitPerDelayForTheWholeZone) {
    test::TestRun run(json::array({player(), counters(), zone(10), single_zombie("a", {1, 0, 0}), single_zombie("b", {-1, 0, 0})}),
                      json::object(), nullptr, EngineOptions{50.0});
    run.until_time(0.03);
    // The two hit points are summed because the test does not fix which zombie takes a hit. They
    // start at 200 together, so 190 means one hit of 10, not one for each zombie.
    auto& a = run.component<CharacterDamage>("a");
    auto& b = run.component<CharacterDamage>("b");
    EXPECT_EQ(a.hitPoints + b.hitPoints, 190.f);  // one hit in the first step
    // The delay of 1.75 s after the hit at 0.02 ends at 1.77, between steps, so the next hit falls
    // on the step at 1.78. Hits are therefore 88 steps, or 1.76 s, apart.
    run.until_time(1.74);
    EXPECT_EQ(a.hitPoints + b.hitPoints, 190.f);
    run.until_time(1.80);
    EXPECT_EQ(a.hitPoints + b.hitPoints, 180.f);
    run.until_time(7.03);
    EXPECT_EQ(a.hitPoints + b.hitPoints, 160.f);  // at 0.02, 1.78, 3.54 and 5.3; the next at 7.06
    EXPECT_EQ(player_kills(), 0);
    EXPECT_FALSE(run.component<NpcController>("a").damaged);  // no attacker: no retaliation
}

TEST(DamageZoneNPC, ZeroDamageStillHitsAndThePlayerIsIgnored) {
    // The player alone in the zone starts no cool-down.
    test::TestRun alone(json::array({player({0, 0, 0}), zone(0)}), json::object(), nullptr, EngineOptions{50.0});
    alone.until_time(1.0);
    // damageTime holds the earliest time of the next hit, so 0 shows that the player's presence
    // never moved it.
    EXPECT_EQ(alone.component<DamageZoneNPC>("zone").damageTime, 0.0);
    // With an NPC beside the player, the NPC is hit at once and again after the delay.
    test::TestRun run(json::array({player({0, 0, 0}), counters(), zone(0), single_zombie("a", {1, 0, 0})}), json::object(),
                      nullptr, EngineOptions{50.0});
    run.until_time(0.03);
    EXPECT_NEAR(run.component<DamageZoneNPC>("zone").damageTime, 0.02 + 1.75, 1e-6);
    run.until_time(2.0);
    // The second hit came at 1.78 and moved the time to 3.53, so no third hit fits before 2.0.
    EXPECT_NEAR(run.component<DamageZoneNPC>("zone").damageTime, 1.78 + 1.75, 1e-6);
    EXPECT_EQ(run.component<CharacterDamage>("a").hitPoints, 100.f);
}

TEST(DamageZoneNPC, KillsGoThroughTheHitLocationAndPushTheChestAway) {
    json game = {{"templates", {{"dead", dead_body()}}}};
    test::TestRun run(json::array({player(), counters(), zone(500, {2, 1, 0}),
                                   single_zombie("a", {1, 0, 0}, {{"deadReplacement", "dead"}})}),
                      game);
    // Keeps falling out of the velocity, which must come from the push alone.
    run.engine().physics().set_gravity(Vec3(0.0));
    run.until_time(0.03);
    EXPECT_EQ(deaths(), 1);
    EXPECT_EQ(player_kills(), 0);
    Entity* dead = run.world().find_by_name("Dead");
    ASSERT_NE(dead, nullptr);
    // Away from the zone's centre (2, 1, 0) towards the NPC (1, 0, 0).
    const Vec3 v = dead->find_child("Chest")->get_component<Rigidbody>()->velocity();
    // The dot product of unit vectors is 1 only when they point the same way, so the strength of
    // the push is left open. The direction runs to the NPC's root at y = 0; aiming at the chest
    // body at y = 1.4 would give an upward push and fail.
    EXPECT_NEAR(glm::dot(glm::normalize(v), glm::normalize(Vec3(-1, -1, 0))), 1.0, 1e-6);
}

}  // namespace
}  // namespace gs
