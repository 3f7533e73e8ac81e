#pragma once
// Loading game folders and scene files.
//
// load_game reads game.json and every scene of its list, and validates all of
// it (every component, field, reference, event and template) by building each
// scene once into a scratch world where no hook runs. Every problem is
// collected; the LoadError it throws names each file and JSON path. The start
// scene's build is kept: the first engine made for the game plays it instead
// of building it again.
//
// Scene building is two-phase: first every entity and component of the tree is
// created, then the fields are set, so references can point anywhere in the
// file; only then is the tree brought to life (creation hooks, OnEnable).

#include "platform/core/handle.h"
#include "platform/core/math.h"
#include "platform/scene/diagnostics.h"
#include "platform/scene/game.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace gs {

class Component;
class Entity;
class Run;
class World;
struct LoadContext;

// Limits that no real level reaches, so that hostile files cannot exhaust the
// stack: JSON text nests at most kMaxJsonDepth arrays and objects, and an
// entity tree (a scene's or a template's) is at most kMaxEntityDepth deep.
inline constexpr int kMaxJsonDepth = 256;
inline constexpr int kMaxEntityDepth = 100;

// Throws LoadError.
[[nodiscard]] std::shared_ptr<GameDef> load_game(const std::filesystem::path& folder);
// The same from texts in memory (tests and fuzzing): game.json's text and each
// scene's text by name; `folder` only names the files in messages.
[[nodiscard]] std::shared_ptr<GameDef> load_game_from_texts(const std::filesystem::path& folder,
                                                            const std::string& game_json,
                                                            const std::map<std::string, std::string>& scenes);

// True for a name that can stand in a scene list: letters, digits, '_', '-', '.'
// (not leading), nothing that could be read as a path.
[[nodiscard]] bool is_plain_scene_name(std::string_view name) noexcept;

// Builds a validated scene of `game` into the run's world and brings it to life.
void build_scene(Run& run, const GameDef& game, const SceneDef& scene);
// Brings to life a scene that is already built in the world (the start scene
// the load built, see PreparedScene): `roots` are its roots in file order.
void bring_built_scene_to_life(World& world, const std::vector<Entity*>& roots);
// Copies a template into the world (see Engine::instantiate).
Entity* build_template(Run& run, const GameDef& game, const TemplateDef& def, Entity* parent, const Vec3* position,
                       const Quat* rotation);

// Loading builds every scene and template once into a scratch run of the
// game, so that every error is found before play; the start scene stays
// built there for the first engine of the game (GameDef::prepared). The
// engine, which sits above the loader, registers how such a run is made; the
// run's pointer to the game does not own it (the game owns the run).
using ScratchRunMaker = std::unique_ptr<Run> (*)(std::shared_ptr<const GameDef> game);
void set_scratch_run_maker(ScratchRunMaker make) noexcept;

// A top-level section of scene files that a layer above the loader reads (the
// navigation mesh's settings, "navigation"): the loader accepts the key and
// checks its value with `check`, at the section's path. Registered by that
// layer when the program starts.
using SceneSectionCheck = void (*)(const nlohmann::json& section, LoadContext& ctx);
void add_scene_section(const char* key, SceneSectionCheck check);

// Parses JSON text; a syntax error is reported with its line and column.
bool parse_json_text(const std::string& text, const std::string& file, Diagnostics& diag, nlohmann::json& out);
bool read_json_file(const std::filesystem::path& path, const std::string& shown, Diagnostics& diag, nlohmann::json& out);

// The state of a field-loading pass (used by the field conversions).
struct LoadContext {
    Diagnostics& diag;
    const GameDef& game;
    World& world;
    std::string file;
    std::vector<std::string> path;
    // Ids visible from here: the scene's, or a template's own (then the scene's).
    const std::unordered_map<std::string, EntityId>* ids = nullptr;
    const std::unordered_map<std::string, EntityId>* outer_ids = nullptr;
    const SceneDef* scene = nullptr;
    const Component* owner = nullptr;
    const char* field = nullptr;
    // Where `outer_ids` live when that is another world than `world` (a
    // scene's templates checked beside the scene itself).
    const World* outer_world = nullptr;

    void error(std::string message);
    [[nodiscard]] std::string pointer() const;
    [[nodiscard]] Entity* find_entity(std::string_view id) const;
};

}  // namespace gs
