/*
 * Turns the static colliders of a scene into a walkable mesh and moves the registered agents over
 * it. build() gathers the colliders as boxes; build_from() obtains Detour data from memory, from
 * the cache folder or through Recast's voxel stages, then creates mesh, query and crowd from it
 * and places the agents. step() sends changed wishes to the crowd, updates it and writes the
 * results to the entities. The three Detour objects are created together and freed together in
 * release(), which also resets the agents' slots, as a slot number means something only in the
 * crowd that gave it.
 */
#include "platform/nav/navigation.h"

#include "platform/core/run.h"
#include "platform/core/entity.h"
#include "platform/core/world.h"
#include "platform/nav/mesh_cache.h"
#include "platform/nav/nav_agent.h"
#include "platform/physics/bodies.h"
#include "platform/physics/walker.h"
#include "platform/scene/game.h"
#include "platform/scene/loader.h"
#include "platform/core/registry.h"

#include <DetourCrowd.h>
#include <DetourNavMesh.h>
#include <DetourNavMeshBuilder.h>
#include <DetourNavMeshQuery.h>
#include <Recast.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

namespace gs {

namespace {

// Set on walkable polygons by build_from() and demanded by the crowd's filter; a polygon without
// it is invisible to searches.
constexpr unsigned short kWalkFlag = 1;
// Detour's own upper limit for a polygon; dtCreateNavMeshData refuses more.
constexpr int kMaxVertsPerPoly = 6;
constexpr int kQueryNodes = 2048;

// Every setting has a range: beyond it the voxel counts of the build overflow
// an int, or the crowd's search around each agent grows without bound.
struct NavKey {
    const char* key;
    double NavSettings::*member;
    double min;
    // Itself an allowed value, except for agentMaxSlope (see in_range).
    double max;
    bool min_included;  // false: the value must be above `min`
};
// maxAgents is not listed, being an int: NavSettings::read handles it separately.
constexpr NavKey kKeys[] = {
    {"agentRadius", &NavSettings::agentRadius, 0.0, 10.0, true},
    {"agentHeight", &NavSettings::agentHeight, 0.0, 50.0, false},
    {"agentClimb", &NavSettings::agentClimb, 0.0, 50.0, true},
    {"agentMaxSlope", &NavSettings::agentMaxSlope, 0.0, 90.0, false},
    {"cellSize", &NavSettings::cellSize, 0.05, 10.0, true},
    {"cellHeight", &NavSettings::cellHeight, 0.01, 10.0, true},
};

std::string range_text(const NavKey& k) {
    // agentMaxSlope is open at both ends: "above 0 and below 90".
    if (k.member == &NavSettings::agentMaxSlope) return "above 0 and below 90 degrees";
    // agentHeight, open at its minimum, takes the "above" form; cellSize, which includes it, takes
    // the "from" form.
    return (k.min_included ? "from " + fmt::format("{}", k.min) + " to " : "above " + fmt::format("{}", k.min) + " and at most ") +
           fmt::format("{}", k.max);
}

// Zero passes for agentRadius but not for agentHeight; 10 passes for cellSize, while 90 fails for
// agentMaxSlope.
bool in_range(const NavKey& k, double v) {
    if (!std::isfinite(v)) return false;
    if (k.min_included ? v < k.min : v <= k.min) return false;
    if (k.member == &NavSettings::agentMaxSlope) return v < k.max;
    return v <= k.max;
}

// The key is on the context's path only while the error is reported, so push and pop must stay
// paired. Without a context nothing is reported.
void nav_error(LoadContext* ctx, const char* key, const std::string& message) {
    if (!ctx) return;
    push_path(*ctx, key);
    ctx->error(message);
    pop_path(*ctx);
}

}  // namespace

// Serves both the check of a scene file, with a context, and the loading of a scene, without one.
// A bad entry leaves its default in place and the remaining keys are still read.
NavSettings NavSettings::read(const nlohmann::json& j, LoadContext* ctx) {
    NavSettings s;
    if (!j.is_object()) {
        if (ctx) ctx->error("navigation settings are an object {\"agentRadius\": 0.4, ...}");
        return s;
    }
    for (auto it = j.begin(); it != j.end(); ++it) {
        const std::string& k = it.key();
        if (k == "maxAgents") {
            // The type is tested first because get() throws on a string, for example. Reading a
            // long long lets 3000000000 be compared as it stands, before any narrowing to int.
            if (!it->is_number_integer() || it->get<long long>() < 1 || it->get<long long>() > 65535)
                nav_error(ctx, "maxAgents", "maxAgents must be a whole number from 1 to 65535 (found " + it->dump() + ")");
            else s.maxAgents = it->get<int>();
            continue;
        }
        const NavKey* found = nullptr;
        for (const NavKey& nk : kKeys)
            if (k == nk.key) found = &nk;
        if (!found) {
            nav_error(ctx, k.c_str(), "unknown key '" + k + "' (navigation takes agentRadius, agentHeight, agentClimb, "
                                      "agentMaxSlope, cellSize, cellHeight, maxAgents)");
            continue;
        }
        if (!it->is_number() || !in_range(*found, it->get<double>())) {
            nav_error(ctx, found->key,
                      std::string(found->key) + " must be a number " + range_text(*found) + " (found " + it->dump() + ")");
            continue;
        }
        s.*(found->member) = it->get<double>();
    }
    return s;
}

// Only the errors matter here; scene_loaded reads the values again when the scene comes to life.
void check_nav_settings(const nlohmann::json& j, LoadContext& ctx) { (void)NavSettings::read(j, &ctx); }

namespace {
// Scene files carry the mesh's settings in their "navigation" section.
[[maybe_unused]] const bool kNavigationSection = (add_scene_section("navigation", &check_nav_settings), true);
}  // namespace

// --- Geometry --------------------------------------------------------------------------------

void NavGeometry::add_box(const Vec3& c, const Quat& q, const Vec3& h) {
    // Index of this box's first corner in the shared vertex list; the face indices below are
    // offsets from it.
    const int base = static_cast<int>(verts.size() / 3);
    for (int i = 0; i < 8; ++i) {
        // The bits of i choose the signs of x, y and z: corner 5 (binary 101) lies at +x, -y, +z.
        const Vec3 local((i & 1) ? h.x : -h.x, (i & 2) ? h.y : -h.y, (i & 4) ? h.z : -h.z);
        const Vec3 w = c + q * local;
        // Recast works in floats: a corner beyond their range stays at its edge
        // (the build then finds the level too large).
        constexpr double kFar = std::numeric_limits<float>::max();
        for (int k = 0; k < 3; ++k) verts.push_back(static_cast<float>(std::clamp(w[k], -kFar, kFar)));
    }
    // Each face as two triangles, wound so that Recast's normal points outwards.
    static constexpr int kFaces[6][4] = {{0, 2, 6, 4}, {1, 5, 7, 3}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 6, 7, 5}};
    const Vec3 centre = c;
    for (const auto& f : kFaces) {
        int quad[4] = {base + f[0], base + f[1], base + f[2], base + f[3]};
        auto at = [&](int i) {
            return Vec3(verts[std::size_t(i) * 3], verts[std::size_t(i) * 3 + 1], verts[std::size_t(i) * 3 + 2]);
        };
        const Vec3 a = at(quad[0]), b = at(quad[1]), d = at(quad[2]);
        const Vec3 n = glm::cross(b - a, d - a);
        const Vec3 mid = (a + at(quad[2])) * 0.5;
        // Swapping the second and fourth corner reverses the winding. For an unrotated box with h
        // = (1, 1, 1), the top face 2, 3, 7, 6 has n = (0, -4, 0) against an outward (0, 1, 0);
        // the product is -4, so it becomes 2, 6, 7, 3. Wound the other way, a floor's top would
        // face down and not count as walkable.
        if (glm::dot(n, mid - centre) < 0.0) std::swap(quad[1], quad[3]);
        tris.insert(tris.end(), {quad[0], quad[1], quad[2], quad[0], quad[2], quad[3]});
    }
}

// --- Navigation ------------------------------------------------------------------------------

Navigation::Navigation(Run& run) : run_(run) {}

// release() writes to the agents still registered, so they must outlive this object or be removed
// first.
Navigation::~Navigation() { release(); }

// Crowd and query point into the mesh, so they are freed before it. May be called at any stage of
// a build, as null members are skipped.
void Navigation::release() {
    if (crowd_) dtFreeCrowd(crowd_);
    if (query_) dtFreeNavMeshQuery(query_);
    if (mesh_) dtFreeNavMesh(mesh_);
    crowd_ = nullptr;
    query_ = nullptr;
    mesh_ = nullptr;
    // The agents stay registered, without a slot, until a later build places them again.
    for (NavMeshAgent* a : agents_) a->index_ = -1;
}

// Registered agents and the cache folder are kept. Resetting tried_ gives the next scene its own
// attempt at a build.
void Navigation::clear() {
    release();
    settings_ = {};
    scene_ready_ = false;
    tried_ = false;
}

void Navigation::scene_loaded(const SceneDef& scene) {
    settings_ = scene.doc.is_object() && scene.doc.contains("navigation")
                    ? NavSettings::read(scene.doc["navigation"], nullptr)
                    : NavSettings{};
    // Until this is set, add_agent only registers, so one build after the creation pass covers the
    // agents made during it.
    scene_ready_ = true;
    if (!agents_.empty()) build();
}

void Navigation::gather_geometry(NavGeometry& out) const {
    run_.world().for_each_entity([&](Entity& e) {
        if (!e.active_in_hierarchy()) return;
        for (const auto& comp : e.components()) {
            auto* c = dynamic_cast<Collider*>(comp.get());
            // Triggers do not block, and character controllers move about, as do colliders
            // attached to a rigidbody (skipped below); baked into the mesh they would leave a hole
            // where they once stood.
            if (!c || c->isTrigger || dynamic_cast<CharacterController*>(c)) continue;
            if (!c->is_active_and_enabled() || c->attached_rigidbody()) continue;
            const LocalShape s = c->shape();
            Vec3 scale(1.0);
            // Scales multiply up the parent chain, and a mirrored one must not make a half extent
            // negative: a parent at 2 with a child at -3 gives 6.
            for (const Entity* p = &e; p; p = p->parent()) scale *= p->local_scale();
            scale = glm::abs(scale);
            const Quat q = e.rotation();
            const Vec3 centre = e.position() + q * (c->center * scale);
            Vec3 half(0.0);
            switch (s.kind) {
                case LocalShape::Kind::Box: half = s.size * 0.5 * scale; break;
                // A sphere enters as the cube around it, sized by the largest axis of the scale.
                case LocalShape::Kind::Sphere: half = Vec3(s.radius * std::max({scale.x, scale.y, scale.z})); break;
                case LocalShape::Kind::Capsule: {
                    // Its bounding box: the walls of a level are boxes; round
                    // shapes only need to block.
                    const double r = s.radius * std::max({scale.x, scale.y, scale.z});
                    half = Vec3(r);
                    // The long axis never gets shorter than the radius. Unscaled, radius 0.5 and
                    // height 2 give a half length of 1; with height 0.6 it stays at 0.5.
                    half[s.direction] = std::max(r, s.height * 0.5 * scale[s.direction]);
                    break;
                }
            }
            out.add_box(centre, q, half);
        }
    });
}

bool Navigation::build() {
    NavGeometry g;
    gather_geometry(g);
    return build_from(g);
}

bool Navigation::build_from(const NavGeometry& geo) {
    // The old mesh goes first, so a failed rebuild leaves no mesh rather than an outdated one.
    release();
    // Set before the outcome is known: after a failure, agents that join later do not each repeat
    // the build and its warning.
    tried_ = true;
    const std::string scene = run_.scene_name();
    // Also undoes a half-finished set-up, so that has_mesh() is false after any failure.
    auto fail = [&](const std::string& why) {
        run_.log_warning("navigation: no navigation mesh for scene '" + scene + "' (" + why +
                            "); its agents stand still");
        release();
        return false;
    };
    if (geo.empty()) return fail("no static colliders");

    const NavSettings& s = settings_;
    // The mesh from its data, then the query and the crowd on it.
    auto set_up = [&](unsigned char* data, int size) {
        mesh_ = dtAllocNavMesh();
        // DT_TILE_FREE_DATA makes the mesh the owner of the bytes, which it frees with dtFree.
        // They must therefore come from Detour's allocator, as they do from copy_of and
        // dtCreateNavMeshData.
        if (!mesh_ || dtStatusFailed(mesh_->init(data, size, DT_TILE_FREE_DATA))) {
            dtFree(data);
            return fail("the mesh could not be set up");
        }
        query_ = dtAllocNavMeshQuery();
        crowd_ = dtAllocCrowd();
        // Sizes the crowd's search around its agents, so the widest one counts: radii of 0.4 and 3
        // give 3, and the result is at least 2.
        double max_radius = s.agentRadius;
        for (NavMeshAgent* a : agents_) max_radius = std::max(max_radius, a->radius);
        if (!query_ || dtStatusFailed(query_->init(mesh_, kQueryNodes)) || !crowd_ ||
            !crowd_->init(s.maxAgents, static_cast<float>(std::max(max_radius, 2.0)), mesh_))
            return fail("the crowd could not be set up");
        // Avoidance of the cheap kind: a horde moves in numbers, not in finesse.
        dtObstacleAvoidanceParams avoid;
        // Copied first, so that the fields not set here keep Detour's defaults. Set 0 is the one
        // place_agent chooses through obstacleAvoidanceType.
        std::memcpy(&avoid, crowd_->getObstacleAvoidanceParams(0), sizeof(avoid));
        avoid.velBias = 0.5f;
        avoid.adaptiveDivs = 5;
        avoid.adaptiveRings = 2;
        avoid.adaptiveDepth = 1;
        crowd_->setObstacleAvoidanceParams(0, &avoid);
        dtQueryFilter* filter = crowd_->getEditableFilter(0);
        filter->setIncludeFlags(kWalkFlag);
        filter->setExcludeFlags(0);
        // Comes last because place_agent searches with the query and the crowd's filter set up
        // above.
        for (NavMeshAgent* a : agents_) place_agent(*a);
        return true;
    };
    // A mesh built before from exactly this geometry and these settings: kept
    // in memory by this run, else in the cache folder.
    const std::filesystem::path& cache = cache_folder_;
    const bool in_memory = nav_cache::memory_limit() > 0;
    std::string key;
    // The key is made from settings and geometry, so a change to either misses the kept mesh and
    // leads to a new build. It is not computed when neither store is in use.
    if (in_memory || !cache.empty()) key = nav_cache::mesh_key(s, geo);
    // The mesh takes its data over: it is given a copy of the kept bytes (null
    // when there are none, or no memory for the copy).
    auto copy_of = [](const std::vector<unsigned char>& kept) -> unsigned char* {
        // Sizes are passed to Detour as int, so larger data counts as not kept.
        if (kept.empty() || kept.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return nullptr;
        auto* data = static_cast<unsigned char*>(dtAlloc(kept.size(), DT_ALLOC_PERM));
        if (data) std::memcpy(data, kept.data(), kept.size());
        return data;
    };
    if (in_memory) {
        if (const auto kept = nav_cache::recall(key)) {
            // Kept in memory by a load without this folder: the folder gets it too.
            std::error_code ec;
            if (!cache.empty() && !std::filesystem::exists(nav_cache::file_for(cache, key), ec))
                nav_cache::store(cache, key, kept->data(), kept->size());
            // If the copy fails, control falls through to the folder and then to a full build.
            if (unsigned char* data = copy_of(*kept)) return set_up(data, static_cast<int>(kept->size()));
        }
    }
    if (!cache.empty()) {
        const std::vector<unsigned char> kept = nav_cache::load(cache, key);
        if (unsigned char* data = copy_of(kept)) {
            // A hit in the folder fills the memory too, sparing the next load the file.
            if (in_memory) nav_cache::remember(key, kept.data(), kept.size());
            return set_up(data, static_cast<int>(kept.size()));
        }
    }

    rcConfig cfg{};
    cfg.cs = static_cast<float>(s.cellSize);
    cfg.ch = static_cast<float>(s.cellHeight);
    cfg.walkableSlopeAngle = static_cast<float>(s.agentMaxSlope);
    // From metres to whole voxels: height and radius round up, so an agent gets no less room than
    // asked, while climb rounds down, so it takes no higher step. With the defaults, a radius of
    // 0.4 in cells of 0.3 becomes 2 cells, or 0.6 m.
    cfg.walkableHeight = static_cast<int>(std::ceil(s.agentHeight / s.cellHeight));
    cfg.walkableClimb = static_cast<int>(std::floor(s.agentClimb / s.cellHeight));
    cfg.walkableRadius = static_cast<int>(std::ceil(s.agentRadius / s.cellSize));
    cfg.maxEdgeLen = static_cast<int>(12.0 / s.cellSize);
    cfg.maxSimplificationError = 1.3f;
    // Areas are counted in cells, so they shrink with the cell size: at 0.3 m, 64 cells are 5.76
    // square metres and 400 cells are 36. Smaller isolated regions are dropped.
    cfg.minRegionArea = 8 * 8;
    cfg.mergeRegionArea = 20 * 20;
    cfg.maxVertsPerPoly = kMaxVertsPerPoly;
    // Levels are made of boxes: sparse height samples are enough.
    cfg.detailSampleDist = static_cast<float>(s.cellSize * 12.0);
    cfg.detailSampleMaxError = static_cast<float>(s.cellHeight);
    const int nverts = static_cast<int>(geo.verts.size() / 3);
    const int ntris = static_cast<int>(geo.tris.size() / 3);
    rcCalcBounds(geo.verts.data(), nverts, cfg.bmin, cfg.bmax);
    // The grid's size in double first: a collider far out (or beyond a float's
    // range) would overflow Recast's own float-to-int count.
    const double cells_x = (static_cast<double>(cfg.bmax[0]) - cfg.bmin[0]) / cfg.cs;
    const double cells_z = (static_cast<double>(cfg.bmax[2]) - cfg.bmin[2]) / cfg.cs;
    // At 0.3 m a cell, the limit is a square level of roughly 1900 m a side. Each side is also
    // tested alone, as a strip with almost no depth has a small product however long it is.
    if (!std::isfinite(cells_x) || !std::isfinite(cells_z) || !std::isfinite(cfg.bmin[1]) || !std::isfinite(cfg.bmax[1]) ||
        cells_x * cells_z > 40'000'000.0 || cells_x > 40'000'000.0 || cells_z > 40'000'000.0)
        return fail("the level is too large for its cell size");
    rcCalcGridSize(cfg.bmin, cfg.bmax, cfg.cs, &cfg.width, &cfg.height);
    // The grid size is rounded, so a side shorter than half a cell gives 0.
    if (cfg.width <= 0 || cfg.height <= 0) return fail("the static colliders have no extent");
    // Rounding can push the count over the limit again: 26 million by 1.5 cells passed above as 39
    // million, but becomes 26 million by 2.
    if (static_cast<long long>(cfg.width) * cfg.height > 40'000'000LL)
        return fail("the level is too large for its cell size");

    // Recast's own logging and timers are off; the reason given to fail() is what gets reported.
    rcContext ctx(false);
    // Owns the output of the Recast stages, so that each return below frees all of it. The
    // finished Detour data is a separate allocation and outlives it.
    struct Scratch {
        rcHeightfield* hf = rcAllocHeightfield();
        rcCompactHeightfield* chf = rcAllocCompactHeightfield();
        rcContourSet* cset = rcAllocContourSet();
        rcPolyMesh* pmesh = rcAllocPolyMesh();
        rcPolyMeshDetail* dmesh = rcAllocPolyMeshDetail();
        ~Scratch() {
            rcFreeHeightField(hf);
            rcFreeCompactHeightfield(chf);
            rcFreeContourSet(cset);
            rcFreePolyMesh(pmesh);
            rcFreePolyMeshDetail(dmesh);
        }
    } b;
    if (!rcCreateHeightfield(&ctx, *b.hf, cfg.width, cfg.height, cfg.bmin, cfg.bmax, cfg.cs, cfg.ch))
        return fail("out of memory");
    // Area 0 means not walkable. Marking raises only triangles that face up within the slope
    // limit, and must precede rasterizing, which copies the areas into the voxels; steep triangles
    // still go in as obstacles.
    std::vector<unsigned char> areas(static_cast<std::size_t>(ntris), 0);
    rcMarkWalkableTriangles(&ctx, cfg.walkableSlopeAngle, geo.verts.data(), nverts, geo.tris.data(), ntris, areas.data());
    if (!rcRasterizeTriangles(&ctx, geo.verts.data(), nverts, geo.tris.data(), areas.data(), ntris, *b.hf,
                              cfg.walkableClimb))
        return fail("rasterizing failed");
    // The order counts: this filter makes low kerbs and steps walkable, then the next two take
    // away ledges and places without headroom, including any just added. They must run before the
    // compact heightfield, which keeps only walkable spans.
    rcFilterLowHangingWalkableObstacles(&ctx, cfg.walkableClimb, *b.hf);
    rcFilterLedgeSpans(&ctx, cfg.walkableHeight, cfg.walkableClimb, *b.hf);
    rcFilterWalkableLowHeightSpans(&ctx, cfg.walkableHeight, *b.hf);
    if (!rcBuildCompactHeightfield(&ctx, cfg.walkableHeight, cfg.walkableClimb, *b.hf, *b.chf))
        return fail("out of memory");
    // Pulls the mesh back from walls by the agent's radius, so that a path for its centre leaves
    // room for its body. Passages narrower than about twice the radius vanish.
    if (!rcErodeWalkableArea(&ctx, cfg.walkableRadius, *b.chf)) return fail("out of memory");
    // Monotone partitioning needs no distance field built first, unlike Recast's watershed method.
    // The border is 0 because the level is a single tile.
    if (!rcBuildRegionsMonotone(&ctx, *b.chf, 0, cfg.minRegionArea, cfg.mergeRegionArea))
        return fail("region building failed");
    if (!rcBuildContours(&ctx, *b.chf, cfg.maxSimplificationError, cfg.maxEdgeLen, *b.cset))
        return fail("contour building failed");
    if (!rcBuildPolyMesh(&ctx, *b.cset, cfg.maxVertsPerPoly, *b.pmesh)) return fail("polygon building failed");
    // An empty result is not an error to Recast, so it is caught here.
    if (b.pmesh->npolys == 0) return fail("nothing walkable");
    if (!rcBuildPolyMeshDetail(&ctx, *b.pmesh, *b.chf, cfg.detailSampleDist, cfg.detailSampleMaxError, *b.dmesh))
        return fail("detail building failed");
    // Recast leaves the flags at 0, which the crowd's filter would reject for every polygon.
    for (int i = 0; i < b.pmesh->npolys; ++i)
        b.pmesh->flags[i] = b.pmesh->areas[i] == RC_WALKABLE_AREA ? kWalkFlag : 0;
    // Polygons refer to vertices by 16-bit index, and 0xffff is reserved as the null index.
    if (b.pmesh->nverts >= 0xffff) return fail("the level needs more vertices than one tile holds");

    dtNavMeshCreateParams p{};
    p.verts = b.pmesh->verts;
    p.vertCount = b.pmesh->nverts;
    p.polys = b.pmesh->polys;
    p.polyAreas = b.pmesh->areas;
    p.polyFlags = b.pmesh->flags;
    p.polyCount = b.pmesh->npolys;
    p.nvp = b.pmesh->nvp;
    p.detailMeshes = b.dmesh->meshes;
    p.detailVerts = b.dmesh->verts;
    p.detailVertsCount = b.dmesh->nverts;
    p.detailTris = b.dmesh->tris;
    p.detailTriCount = b.dmesh->ntris;
    // These three are in metres, unlike the voxel counts of the same names in cfg.
    p.walkableHeight = static_cast<float>(s.agentHeight);
    p.walkableRadius = static_cast<float>(s.agentRadius);
    p.walkableClimb = static_cast<float>(s.agentClimb);
    rcVcopy(p.bmin, b.pmesh->bmin);
    rcVcopy(p.bmax, b.pmesh->bmax);
    p.cs = cfg.cs;
    p.ch = cfg.ch;
    p.buildBvTree = true;
    unsigned char* data = nullptr;
    int size = 0;
    if (!dtCreateNavMeshData(&p, &data, &size)) return fail("the mesh data could not be made");
    // Both stores take the bytes before set_up, which gives them away: the mesh writes its links
    // into them, and they are freed on failure.
    if (in_memory) nav_cache::remember(key, data, static_cast<std::size_t>(size));
    if (!cache.empty()) nav_cache::store(cache, key, data, static_cast<std::size_t>(size));
    return set_up(data, size);
}

int Navigation::polygon_count() const noexcept {
    if (!mesh_) return 0;
    // Through a pointer to const, the call picks Detour's public getTile; the non-const overload
    // is private. The whole level is tile 0.
    const dtNavMesh* m = mesh_;
    const dtMeshTile* t = m->getTile(0);
    return t && t->header ? t->header->polyCount : 0;
}

bool Navigation::nearest_point(const Vec3& p, double extent, Vec3& out) const {
    if (!query_) return false;
    const float pos[3] = {float(p.x), float(p.y), float(p.z)};
    // Half extents: with the default height of 1.8, an extent of 1 searches 1 m to each side and
    // 1.8 m up and down.
    const float ext[3] = {float(extent), float(std::max(settings_.agentHeight, extent)), float(extent)};
    dtPolyRef ref = 0;
    float nearest[3];
    // A search that finds nothing still succeeds, with ref 0, so both are tested. On false, out is
    // left untouched.
    if (dtStatusFailed(query_->findNearestPoly(pos, ext, crowd_->getFilter(0), &ref, nearest)) || ref == 0) return false;
    out = Vec3(nearest[0], nearest[1], nearest[2]);
    return true;
}

// --- Agents ----------------------------------------------------------------------------------

void Navigation::add_agent(NavMeshAgent& a) {
    // A second registration would have step() handle the agent twice.
    if (std::find(agents_.begin(), agents_.end(), &a) != agents_.end()) return;
    agents_.push_back(&a);
    a.nav_ = this;
    a.index_ = -1;
    // build() places all registered agents, this one included, so only an existing mesh needs the
    // direct call.
    if (mesh_) place_agent(a);
    else if (scene_ready_ && !tried_) build();
}

// The destination is kept in the component: registered again, the agent is placed with
// target_sent_ cleared and heads for it once more.
void Navigation::remove_agent(NavMeshAgent& a) {
    if (crowd_ && a.index_ >= 0) crowd_->removeAgent(a.index_);
    a.index_ = -1;
    a.nav_ = nullptr;
    std::erase(agents_, &a);
}

void Navigation::place_agent(NavMeshAgent& a) {
    if (!crowd_) return;
    // An agent that already has a slot gives it up and joins afresh, so it keeps no velocity or
    // path from the old place.
    if (a.index_ >= 0) crowd_->removeAgent(a.index_);
    a.index_ = -1;
    const Vec3 at = a.entity().position();
    Vec3 snapped;
    if (!nearest_point(at, 1.0, snapped)) {
        if (!a.warned_)
            run_.log_warning("navigation: the agent on '" + a.entity().label() +
                                "' is not on the navigation mesh; it stands still");
        // Shared with the full-crowd warning below, and not reset here, so a component warns once
        // for either reason.
        a.warned_ = true;
        return;
    }
    dtCrowdAgentParams p{};
    p.radius = static_cast<float>(a.radius);
    p.height = static_cast<float>(a.height);
    p.maxAcceleration = static_cast<float>(a.acceleration);
    p.maxSpeed = static_cast<float>(a.speed);
    // Both ranges grow with the agent: a radius of 0.4 gives 4.8 m for neighbours and 12 m for
    // shortening the path.
    p.collisionQueryRange = p.radius * 12.0f;
    p.pathOptimizationRange = p.radius * 30.0f;
    p.updateFlags = DT_CROWD_ANTICIPATE_TURNS | DT_CROWD_OPTIMIZE_VIS | DT_CROWD_OPTIMIZE_TOPO |
                    DT_CROWD_OBSTACLE_AVOIDANCE | DT_CROWD_SEPARATION;
    p.obstacleAvoidanceType = 0;
    p.separationWeight = 2.0f;
    const float pos[3] = {float(snapped.x), float(snapped.y), float(snapped.z)};
    const int idx = crowd_->addAgent(pos, &p);
    if (idx < 0) {
        if (!a.warned_)
            run_.log_warning("navigation: the crowd is full (maxAgents " + std::to_string(settings_.maxAgents) +
                                "); the agent on '" + a.entity().label() + "' stands still");
        a.warned_ = true;
        return;
    }
    a.index_ = idx;
    a.sent_speed_ = a.speed;
    a.sent_accel_ = a.acceleration;
    // A new slot knows neither a target nor a halt; clearing both flags makes the next step send
    // what applies.
    a.target_sent_ = false;
    a.stopped_sent_ = false;
    // The entity's own position, not the snapped one, which the next step would take for a
    // teleport.
    a.written_ = at;
}

void Navigation::step(double dt) {
    if (!crowd_ || agents_.empty()) return;
    for (std::size_t i = 0; i < agents_.size(); ++i) {
        NavMeshAgent& a = *agents_[i];
        if (a.index_ < 0) continue;
        // Moved by the game since the last step (a teleport): the agent goes there.
        if (a.entity().position() != a.written_) {
            place_agent(a);
            // The new place is off the mesh: the agent is skipped from now on, until Warp, a
            // rebuild or a new registration places it.
            if (a.index_ < 0) continue;
        }
        if (a.speed != a.sent_speed_ || a.acceleration != a.sent_accel_) {
            // Starts from the crowd's current values, so that only these two change. A new radius
            // or height takes effect when the agent is next placed.
            dtCrowdAgentParams p = crowd_->getAgent(a.index_)->params;
            p.maxSpeed = static_cast<float>(a.speed);
            p.maxAcceleration = static_cast<float>(a.acceleration);
            crowd_->updateAgentParameters(a.index_, &p);
            a.sent_speed_ = a.speed;
            a.sent_accel_ = a.acceleration;
        }
        // With a stopping distance, braking starts early enough to halt there.
        const dtCrowdAgent* ca = crowd_->getAgent(a.index_);
        double brake = 0.0;
        if (a.stoppingDistance > 0.0 && a.acceleration > 0.0) {
            const double v2 = double(ca->vel[0]) * ca->vel[0] + double(ca->vel[2]) * ca->vel[2];
            // Braking distance v²/(2a): at 3.5 m/s and 8 m/s² it is 12.25 / 16, about 0.77 m, so
            // with a stopping distance of 1 the halt is requested 1.77 m out.
            brake = v2 / (2.0 * a.acceleration);
        }
        const bool arrived = a.has_target_ && a.stoppingDistance > 0.0 && a.remainingDistance() <= a.stoppingDistance + brake;
        const bool halt = a.isStopped || !a.has_target_ || arrived;
        if (halt) {
            if (!a.stopped_sent_) {
                const float zero[3] = {0.f, 0.f, 0.f};
                crowd_->requestMoveVelocity(a.index_, zero);
                a.stopped_sent_ = true;
                // The zero velocity replaces the crowd's move target, so the destination has to be
                // sent again once the halt ends.
                a.target_sent_ = false;
            }
        } else if (!a.target_sent_) {
            float ext[3] = {2.f, float(settings_.agentHeight), 2.f};
            const float tp[3] = {float(a.target_.x), float(a.target_.y), float(a.target_.z)};
            dtPolyRef ref = 0;
            float nearest[3];
            // The target is already a point on the mesh; this search supplies the polygon
            // reference that the crowd needs with it.
            if (dtStatusSucceed(query_->findNearestPoly(tp, ext, crowd_->getFilter(0), &ref, nearest)) && ref) {
                crowd_->requestMoveTarget(a.index_, ref, nearest);
                a.stopped_sent_ = false;
            }
            // Set even when no polygon was found, so the search is not repeated each step; a new
            // destination or a new placing clears it.
            a.target_sent_ = true;
        }
    }
    // One update for the whole crowd, after the wishes of all agents are in, so that avoidance
    // works on the same moment for each of them.
    crowd_->update(static_cast<float>(dt), nullptr);
    for (NavMeshAgent* ap : agents_) {
        NavMeshAgent& a = *ap;
        if (a.index_ < 0) continue;
        const dtCrowdAgent* ca = crowd_->getAgent(a.index_);
        Entity& e = a.entity();
        const Vec3 pos(ca->npos[0], ca->npos[1], ca->npos[2]);
        e.set_position(pos);
        const Vec3 v(ca->vel[0], 0.0, ca->vel[2]);
        // Near standstill the direction of the velocity means nothing, so the entity keeps its
        // facing.
        if (a.updateRotation && glm::length(v) > 1e-3) {
            const double want = std::atan2(v.x, v.z);
            const Vec3 f = e.forward();
            const double have = std::atan2(f.x, f.z);
            // Wraps to the shorter way round: from 170 to -170 degrees the raw difference is -340,
            // which becomes a turn of +20.
            double diff = std::remainder(want - have, 2.0 * glm::pi<double>());
            // At 360 degrees per second and a step of 0.02 s, that is at most 7.2 degrees.
            const double maxTurn = glm::radians(a.angularSpeed) * dt;
            diff = std::clamp(diff, -maxTurn, maxTurn);
            // Sets pure yaw about the up axis, so any pitch or roll of the entity is lost.
            e.set_rotation(glm::angleAxis(have + diff, kUp));
        }
        // Read back rather than taken from pos: the next step compares exactly, and any rounding
        // inside the entity would look like a move by the game.
        a.written_ = e.position();
    }
}

}  // namespace gs
