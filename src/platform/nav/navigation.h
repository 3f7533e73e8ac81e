#pragma once
// Navigation on Recast and Detour: a navigation mesh built from the scene's
// static colliders, and a crowd that moves the scene's agents every physics
// step.
//
// When it is built: at scene load, after the scene's creation hooks, if the
// scene holds at least one live NavMeshAgent; otherwise when the first agent
// becomes live (an NPC spawned from a template). A scene without agents builds
// nothing. The settings come from the scene file's "navigation" object.
//
// When it moves: once per physics step, after FixedUpdate and before the
// physics world step, so kinematic bodies of an agent's entity tree follow it
// in the same step. Each agent's position (and, with updateRotation, its yaw
// towards its velocity) is written back to its entity.
//
// A mesh that cannot be built (no static geometry, or nothing walkable) is
// one warning; the agents then stand where they are.

#include "platform/core/math.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class dtCrowd;
class dtNavMesh;
class dtNavMeshQuery;

namespace gs {

class Run;
class NavMeshAgent;
struct LoadContext;
struct SceneDef;

// The scene file's "navigation" object. The defaults fit a human-sized zombie.
struct NavSettings {
    double agentRadius = 0.4;     // metres kept from walls
    double agentHeight = 1.8;     // headroom an agent needs
    double agentClimb = 0.4;      // highest step it walks up
    double agentMaxSlope = 45.0;  // steepest walkable slope, degrees
    double cellSize = 0.3;        // horizontal voxel size of the build, metres
    double cellHeight = 0.1;      // vertical voxel size, metres
    int maxAgents = 512;          // agents the crowd can hold at once

    // Reads the object (absent keys keep their defaults); errors go to ctx with
    // their JSON path. Without a context, bad values are skipped.
    static NavSettings read(const nlohmann::json& j, LoadContext* ctx);
};

// Validates a scene file's "navigation" object (registered with the loader).
void check_nav_settings(const nlohmann::json& j, LoadContext& ctx);

// Triangles fed to the build: one list of world-space vertices, three
// indices per triangle.
struct NavGeometry {
    std::vector<float> verts;
    std::vector<int> tris;
    void add_box(const Vec3& centre, const Quat& rotation, const Vec3& half);
    [[nodiscard]] bool empty() const noexcept { return tris.empty(); }
};

class Navigation {
public:
    explicit Navigation(Run& run);
    Navigation(const Navigation&) = delete;
    Navigation& operator=(const Navigation&) = delete;
    ~Navigation();

    // Scene unload: the mesh and the crowd go.
    void clear();
    // The scene has been built and brought to life: read its settings, and build
    // the mesh if an agent is live.
    void scene_loaded(const SceneDef& scene);
    // Builds the mesh now from the scene's static colliders (also called by
    // tests and benchmarks). False (with one warning) when nothing walkable
    // came out of it.
    bool build();
    // Builds from given triangles (benchmarks, tests).
    bool build_from(const NavGeometry& geometry);
    // One physics step of the crowd.
    void step(double dt);

    [[nodiscard]] bool has_mesh() const noexcept { return mesh_ != nullptr; }
    // Where built meshes are kept between loads and runs (nav/mesh_cache.h);
    // empty: nowhere, every build builds.
    void set_cache_folder(std::filesystem::path folder) { cache_folder_ = std::move(folder); }
    [[nodiscard]] const NavSettings& settings() const noexcept { return settings_; }
    void set_settings(const NavSettings& s) { settings_ = s; }
    // The nearest point on the mesh within `extent` metres horizontally (and
    // the agent height vertically); false when there is none.
    bool nearest_point(const Vec3& p, double extent, Vec3& out) const;
    // Polygons of the built mesh (tests, the dump).
    [[nodiscard]] int polygon_count() const noexcept;
    // The static geometry of the live scene, as the build sees it.
    void gather_geometry(NavGeometry& out) const;

    // Agents register while live (NavMeshAgent does this).
    void add_agent(NavMeshAgent& a);
    void remove_agent(NavMeshAgent& a);

private:
    friend class NavMeshAgent;
    void place_agent(NavMeshAgent& a);
    void release();

    Run& run_;
    NavSettings settings_;
    std::filesystem::path cache_folder_;
    bool scene_ready_ = false;    // the scene's creation pass is over
    bool tried_ = false;          // a build was attempted in this scene
    std::vector<NavMeshAgent*> agents_;  // live, in registration order
    dtNavMesh* mesh_ = nullptr;
    dtNavMeshQuery* query_ = nullptr;
    dtCrowd* crowd_ = nullptr;
};

}  // namespace gs
