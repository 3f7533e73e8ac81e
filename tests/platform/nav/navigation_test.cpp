// Navigation: the mesh from the scene's static colliders, the crowd moving
// agents around walls, the settings in the scene file, and the set-up faults
// that leave agents standing.

#include "platform/nav/mesh_cache.h"
#include "platform/nav/nav_agent.h"
#include "platform/nav/navigation.h"
#include "platform/physics/bodies.h"
#include "support/scene_json.h"
#include "support/test_game.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

namespace gs {
namespace {

using nlohmann::json;
using test::component;
using test::entity;

json box(const std::string& id, json position, json size) {
    return entity(id, json::array({component("BoxCollider", {{"size", std::move(size)}})}), {{"position", std::move(position)}});
}

json agent(const std::string& id, json position, json fields = json::object()) {
    return entity(id, json::array({component("NavMeshAgent", std::move(fields))}), {{"position", std::move(position)}});
}

// A 20 x 20 floor with a wall across the middle that leaves a gap at z > 6.
json walled_level() {
    return json::array({box("floor", {0, -0.5, 0}, {20, 1, 20}), box("wall", {0, 1, -2}, {1, 2, 16})});
}

int warnings_with(const test::TestRun& run, std::string_view what) {
    const auto& log = run.log();
    return static_cast<int>(std::count_if(log.begin(), log.end(), [&](const std::string& l) {
        return l.rfind("warning:", 0) == 0 && l.find(what) != std::string::npos;
    }));
}

TEST(Navigation, AgentWalksAroundAWallToItsDestination) {
    json ents = walled_level();
    ents.push_back(agent("npc", {-5, 0, -4}, {{"speed", 4.0}}));
    test::TestRun run(ents);
    ASSERT_TRUE(run.engine().navigation().has_mesh());
    auto& a = run.component<NavMeshAgent>("npc");
    ASSERT_TRUE(a.isOnNavMesh());
    ASSERT_TRUE(a.SetDestination({5, 0, -4}));
    double max_z = -100;
    for (int i = 0; i < 60 * 15 && a.remainingDistance() > 0.2; ++i) {
        run.frame();
        max_z = std::max(max_z, run.entity("npc").position().z);
        // It never walks through the wall.
        const Vec3 p = run.entity("npc").position();
        ASSERT_FALSE(std::abs(p.x) < 0.5 && p.z < 6.0) << "inside the wall at " << p.x << ", " << p.z;
    }
    EXPECT_LT(a.remainingDistance(), 0.3);
    EXPECT_GT(max_z, 6.0) << "the path goes through the gap";
}

TEST(Navigation, StopHaltsAndResumeGoesOn) {
    json ents = walled_level();
    ents.push_back(agent("npc", {-5, 0, 8}));
    test::TestRun run(ents);
    auto& a = run.component<NavMeshAgent>("npc");
    ASSERT_TRUE(a.SetDestination({5, 0, 8}));
    run.frames(30);
    a.Stop();
    run.frames(60);  // slows to a halt
    const Vec3 halted = run.entity("npc").position();
    run.frames(30);
    EXPECT_NEAR(glm::length(run.entity("npc").position() - halted), 0.0, 1e-3);
    a.Resume();
    run.frames(30);
    EXPECT_GT(run.entity("npc").position().x, halted.x + 0.5);
}

TEST(Navigation, StoppingDistanceKeepsTheAgentAway) {
    json ents = walled_level();
    ents.push_back(agent("npc", {-8, 0, 8}, {{"stoppingDistance", 2.0}}));
    test::TestRun run(ents);
    auto& a = run.component<NavMeshAgent>("npc");
    ASSERT_TRUE(a.SetDestination({-2, 0, 8}));
    run.frames(60 * 5);
    EXPECT_GT(a.remainingDistance(), 1.5);
    EXPECT_LT(a.remainingDistance(), 2.6);
}

TEST(Navigation, AgentFollowsItsEntityWhenTheGameMovesIt) {
    json ents = walled_level();
    ents.push_back(agent("npc", {-5, 0, 8}));
    test::TestRun run(ents);
    run.frames(2);
    run.entity("npc").set_position({6, 0, -6});
    run.frames(5);
    EXPECT_NEAR(run.entity("npc").position().x, 6.0, 0.05);
    EXPECT_NEAR(run.entity("npc").position().z, -6.0, 0.05);
}

TEST(Navigation, SceneWithoutAgentsBuildsNoMesh) {
    test::TestRun run(walled_level());
    run.frames(3);
    EXPECT_FALSE(run.engine().navigation().has_mesh());
}

TEST(Navigation, MeshIsBuiltWhenTheFirstAgentArrivesLater) {
    test::TestRun run(walled_level(), {{"templates", {{"zombie", agent("z", {0, 0, 0})}}}});
    run.frames(2);
    ASSERT_FALSE(run.engine().navigation().has_mesh());
    Entity* z = run.engine().instantiate(*run.engine().find_template("zombie"), Vec3(-5, 0, 8), Quat(1, 0, 0, 0));
    ASSERT_NE(z, nullptr);
    EXPECT_TRUE(run.engine().navigation().has_mesh());
    EXPECT_TRUE(z->get_component<NavMeshAgent>()->isOnNavMesh());
}

TEST(Navigation, WithoutStaticGeometryAgentsStandWithOneWarning) {
    test::TestRun run(json::array({agent("a", {0, 0, 0}), agent("b", {3, 0, 0})}));
    auto& a = run.component<NavMeshAgent>("a");
    EXPECT_FALSE(a.SetDestination({5, 0, 5}));
    run.frames(30);
    EXPECT_EQ(run.entity("a").position(), Vec3(0.0));
    EXPECT_EQ(warnings_with(run, "no navigation mesh for scene 'main' (no static colliders)"), 1);
}

TEST(Navigation, AgentOffTheMeshStandsWithOneWarning) {
    json ents = walled_level();
    ents.push_back(agent("high", {0, 30, 0}));
    test::TestRun run(ents);
    run.frames(10);
    EXPECT_FALSE(run.component<NavMeshAgent>("high").isOnNavMesh());
    EXPECT_EQ(run.entity("high").position(), Vec3(0, 30, 0));
    EXPECT_EQ(warnings_with(run, "the agent on 'high' is not on the navigation mesh"), 1);
}

TEST(Navigation, SettingsComeFromTheSceneFile) {
    json ents = walled_level();
    ents.push_back(agent("npc", {-5, 0, 8}));
    json scene = {{"entities", ents}, {"navigation", {{"agentRadius", 1.5}, {"cellSize", 0.5}}}};
    test::TestRun run(test::kScenes, {{"main", scene}});
    EXPECT_DOUBLE_EQ(run.engine().navigation().settings().agentRadius, 1.5);
    EXPECT_DOUBLE_EQ(run.engine().navigation().settings().agentHeight, 1.8);
    // A wider agent keeps further from the floor's edge.
    Vec3 p;
    ASSERT_TRUE(run.engine().navigation().nearest_point({9.9, 0, 8}, 2.0, p));
    EXPECT_LT(p.x, 9.9 - 1.2);
}

TEST(Navigation, BadSettingsAreLoadErrorsWithTheirPath) {
    struct Case {
        json settings;
        std::string expected;
    };
    const Case cases[] = {
        {{{"agentRadius", -1}}, "/navigation/agentRadius: agentRadius must be a number from 0 to 10 (found -1)"},
        {{{"cellSize", 0}}, "/navigation/cellSize: cellSize must be a number from 0.05 to 10"},
        {{{"agentHeight", "tall"}}, "/navigation/agentHeight: agentHeight must be a number above 0 and at most 50"},
        // Values whose voxel counts overflow an int, or whose crowd search never ends.
        {{{"agentRadius", 1e6}}, "/navigation/agentRadius: agentRadius must be a number from 0 to 10 (found 1000000.0)"},
        {{{"cellSize", 1e-12}}, "/navigation/cellSize: cellSize must be a number from 0.05 to 10 (found 1e-12)"},
        {{{"cellHeight", 1e-30}}, "/navigation/cellHeight: cellHeight must be a number from 0.01 to 10 (found 1e-30)"},
        {{{"agentHeight", 1e300}}, "/navigation/agentHeight: agentHeight must be a number above 0 and at most 50"},
        {{{"agentClimb", 1e300}}, "/navigation/agentClimb: agentClimb must be a number from 0 to 50"},
        {{{"maxAgents", 0}}, "/navigation/maxAgents: maxAgents must be a whole number from 1 to 65535"},
        {{{"radius", 1}}, "/navigation/radius: unknown key 'radius'"},
        {{{"agentMaxSlope", 90}}, "/navigation/agentMaxSlope: agentMaxSlope must be a number above 0 and below 90 degrees"},
        {json::array(), "/navigation: navigation settings are an object"},
    };
    for (const Case& c : cases) {
        const auto errors = test::load_errors(json::object(), {{"main", {{"entities", json::array()}, {"navigation", c.settings}}}});
        ASSERT_EQ(errors.size(), 1u) << c.settings.dump();
        EXPECT_NE(errors[0].find(c.expected), std::string::npos) << errors[0];
        EXPECT_NE(errors[0].find("main.json"), std::string::npos) << errors[0];
    }
}

TEST(Navigation, NegativeAgentSizesAreLoadErrors) {
    const auto errors = test::load_errors(json::object(), {{"main", test::scene_of(json::array({agent("a", {0, 0, 0}, {{"speed", -1}})}))}});
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("/entities/0/components/0/speed: speed must not be negative"), std::string::npos) << errors[0];
}

// --- Kept meshes -------------------------------------------------------------------------

// What a mesh looks like from outside: its polygons and where a few probes
// land on it (a probe with nothing near lands at the far corner).
struct MeshLook {
    int polygons = 0;
    std::vector<Vec3> landed;
    bool operator==(const MeshLook&) const = default;
};

MeshLook look(const Navigation& nav) {
    MeshLook m{nav.polygon_count(), {}};
    for (const Vec3& probe : {Vec3(0, 0, -2), Vec3(4, 0, 3), Vec3(0, 0, 7), Vec3(-9, 0, -9)}) {
        Vec3 p(1e9);
        if (!nav.nearest_point(probe, 3.0, p)) p = Vec3(1e9);
        m.landed.push_back(p);
    }
    return m;
}

// A mesh kept in the cache folder is used only for exactly the geometry and
// settings it was built from: a level changed since, or a damaged file, gets a
// fresh build, the same as a build without any cache.
TEST(Navigation, AKeptMeshIsUsedOnlyForTheLevelItWasBuiltFrom) {
    using Change = std::function<void(test::TestRun&, const std::filesystem::path& cache)>;
    struct Case {
        const char* what;
        Change change;
        bool differs;  // the changed level's mesh is not the one kept
    };
    const std::vector<Case> cases = {
        {"nothing changed", [](auto&, const auto&) {}, false},
        {"a wall moved", [](auto& r, const auto&) { r.entity("wall").set_position(Vec3(4, 1, 3)); }, true},
        {"a wall grew", [](auto& r, const auto&) { r.template component<BoxCollider>("wall").size = Vec3(3, 2, 16); }, true},
        {"the agents got wider",
         [](auto& r, const auto&) {
             NavSettings s = r.engine().navigation().settings();
             s.agentRadius = 1.2;
             r.engine().navigation().set_settings(s);
         },
         true},
        {"the kept file damaged",
         [](auto&, const auto& cache) {
             for (const auto& f : std::filesystem::directory_iterator(cache)) {
                 std::fstream io(f.path(), std::ios::in | std::ios::out | std::ios::binary);
                 io.seekp(-3, std::ios::end);
                 io.write("\x7f\x7f\x7f", 3);
             }
         },
         false},
        {"the kept file cut short",
         [](auto&, const auto& cache) {
             for (const auto& f : std::filesystem::directory_iterator(cache))
                 std::filesystem::resize_file(f.path(), std::filesystem::file_size(f.path()) / 2);
         },
         false},
    };
    json ents = walled_level();
    ents.push_back(agent("npc", {-5, 0, 8}));
    // The folder alone: the meshes kept in memory would serve every build here.
    const nav_cache::MemoryLimitScope no_memory(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir cache;
        test::TestRun run(ents);
        Navigation& nav = run.engine().navigation();
        nav.set_cache_folder(cache.path());
        ASSERT_TRUE(nav.build());  // built and kept
        const MeshLook kept = look(nav);
        ASSERT_EQ(std::distance(std::filesystem::directory_iterator(cache.path()), {}), 1);
        c.change(run, cache.path());
        ASSERT_TRUE(nav.build());
        // The same change on a run that keeps nothing.
        test::TestRun fresh(ents);
        c.change(fresh, cache.path());
        fresh.engine().navigation().set_settings(nav.settings());
        ASSERT_TRUE(fresh.engine().navigation().build());
        EXPECT_EQ(look(nav), look(fresh.engine().navigation()));
        EXPECT_EQ(look(nav) != kept, c.differs);
        // A damaged file was replaced: the next build finds a good one.
        nav.set_cache_folder({});
        ASSERT_TRUE(nav.build());
        nav.set_cache_folder(cache.path());
        ASSERT_TRUE(nav.build());
        EXPECT_EQ(look(nav), look(fresh.engine().navigation()));
    }
}

// A mesh kept in memory serves a later build only of exactly the level it was
// built from: after a change the build gives what a run that keeps nothing
// gives, and a second run of the changed level finds that mesh, not the old.
TEST(Navigation, AMeshKeptInMemoryIsUsedOnlyForTheLevelItWasBuiltFrom) {
    struct Case {
        const char* what;
        std::function<void(test::TestRun&)> change;
        bool differs;
    };
    const std::vector<Case> cases = {
        {"nothing changed", [](auto&) {}, false},
        {"a wall moved", [](auto& r) { r.entity("wall").set_position(Vec3(4, 1, 3)); }, true},
        {"a wall grew", [](auto& r) { r.template component<BoxCollider>("wall").size = Vec3(3, 2, 16); }, true},
        {"a wall switched off", [](auto& r) { r.entity("wall").set_active(false); }, true},
        {"the agents got wider",
         [](auto& r) {
             NavSettings s = r.engine().navigation().settings();
             s.agentRadius = 1.2;
             r.engine().navigation().set_settings(s);
         },
         true},
    };
    json ents = walled_level();
    ents.push_back(agent("npc", {-5, 0, 8}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty memory for each case (its limit put back after it).
        const nav_cache::MemoryLimitScope fresh_memory(0);
        nav_cache::set_memory_limit(nav_cache::kDefaultMemoryLimit);
        // What a build of the changed level gives when nothing is kept.
        MeshLook expected;
        {
            const nav_cache::MemoryLimitScope off(0);
            test::TestRun fresh(ents);
            c.change(fresh);
            ASSERT_TRUE(fresh.engine().navigation().build());
            expected = look(fresh.engine().navigation());
        }
        test::TestRun run(ents);  // its load built the mesh and kept it
        Navigation& nav = run.engine().navigation();
        const MeshLook kept = look(nav);
        ASSERT_GT(nav_cache::memory_used(), 0u);
        c.change(run);
        ASSERT_TRUE(nav.build());
        EXPECT_EQ(look(nav), expected);
        EXPECT_EQ(look(nav) != kept, c.differs);
        // Another run of the changed level: built again or from memory, the same mesh.
        test::TestRun again(ents);
        c.change(again);
        ASSERT_TRUE(again.engine().navigation().build());
        EXPECT_EQ(look(again.engine().navigation()), expected);
    }
}

// The memory holds at most its limit: the mesh used longest ago goes first, a
// mesh alone over the limit is not kept, and a limit of 0 forgets everything.
TEST(Navigation, TheMemoryOfMeshesKeepsToItsLimit) {
    const nav_cache::MemoryLimitScope fresh_memory(0);
    nav_cache::set_memory_limit(nav_cache::kDefaultMemoryLimit);
    json ents = walled_level();
    ents.push_back(agent("npc", {-5, 0, 8}));
    test::TestRun run(ents);
    Navigation& nav = run.engine().navigation();
    const std::size_t one = nav_cache::memory_used();
    ASSERT_GT(one, 0u);
    const MeshLook first = look(nav);
    // Room for about one mesh: a second level pushes the first out.
    nav_cache::set_memory_limit(one + one / 2);
    EXPECT_EQ(nav_cache::memory_used(), one);
    run.entity("wall").set_position(Vec3(4, 1, 3));
    ASSERT_TRUE(nav.build());
    EXPECT_LE(nav_cache::memory_used(), one + one / 2);
    EXPECT_GT(nav_cache::memory_used(), 0u);
    run.entity("wall").set_position(Vec3(0, 1, -2));
    ASSERT_TRUE(nav.build());
    EXPECT_EQ(look(nav), first);
    EXPECT_LE(nav_cache::memory_used(), one + one / 2);
    // Below one mesh: nothing is kept, and the build still gives the mesh.
    nav_cache::set_memory_limit(one / 2);
    EXPECT_EQ(nav_cache::memory_used(), 0u);
    ASSERT_TRUE(nav.build());
    EXPECT_EQ(nav_cache::memory_used(), 0u);
    EXPECT_EQ(look(nav), first);
    nav_cache::set_memory_limit(0);
    EXPECT_EQ(nav_cache::memory_used(), 0u);
}

// A mesh served from memory still reaches the cache folder, for the next run
// of the program.
TEST(Navigation, AMeshFromMemoryIsAlsoKeptInTheFolder) {
    const nav_cache::MemoryLimitScope fresh_memory(0);
    nav_cache::set_memory_limit(nav_cache::kDefaultMemoryLimit);
    json ents = walled_level();
    ents.push_back(agent("npc", {-5, 0, 8}));
    test::TestRun first(ents);  // built and kept in memory only
    const MeshLook built = look(first.engine().navigation());
    test::TempDir cache;
    test::TestRun second(ents);
    second.engine().navigation().set_cache_folder(cache.path());
    ASSERT_TRUE(second.engine().navigation().build());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(cache.path()), {}), 1);
    // The file holds that mesh under the level's key, for a run that starts
    // with an empty memory.
    NavGeometry g;
    second.engine().navigation().gather_geometry(g);
    EXPECT_FALSE(nav_cache::load(cache.path(), nav_cache::mesh_key(second.engine().navigation().settings(), g)).empty());
    EXPECT_EQ(look(second.engine().navigation()), built);
}

}  // namespace
}  // namespace gs
