#pragma once
// Test support: a game folder written to a temporary directory from JSON,
// loaded through the real loader, and a program run over it with the trace
// captured in memory.

#include "platform/engine/engine.h"
#include "platform/core/entity.h"
#include "platform/scene/game.h"
#include "platform/scene/loader.h"
#include "platform/services/settings_store.h"
#include "platform/core/world.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace gs::test {

// A fresh temporary folder, removed when the object goes.
class TempDir {
public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();
    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
};

// While one lives, every game folder that write_game writes also gets these
// files, each copied from its source to its path in the folder (a model that
// the scenes name: {"models/zombie.glb", <the demo's file>}).
class GameFiles {
public:
    explicit GameFiles(std::vector<std::pair<std::string, std::filesystem::path>> files);
    GameFiles(const GameFiles&) = delete;
    GameFiles& operator=(const GameFiles&) = delete;
    ~GameFiles();
};

// Writes game.json and scenes/<name>.json. `game` may omit "scenes": the
// scene names are then listed in the order given.
std::filesystem::path write_game(const std::filesystem::path& folder, nlohmann::json game,
                                 const std::vector<std::pair<std::string, nlohmann::json>>& scenes);

// One scene (named "main") built from a list of entity objects.
nlohmann::json scene_of(nlohmann::json entities);

// Tag for the constructor that takes several scenes: TestRun run(test::kScenes, {{"a", ...}, {"b", ...}});
struct ScenesTag {};
inline constexpr ScenesTag kScenes{};
using SceneList = std::vector<std::pair<std::string, nlohmann::json>>;

class TestRun {
public:
    // A game of the given scenes; the first is loaded at once (no frame run yet).
    TestRun(ScenesTag, const SceneList& scenes, nlohmann::json game = nlohmann::json::object(),
                     std::unique_ptr<SettingsStore> store = nullptr, EngineOptions options = {});
    // A game with one scene "main" holding these entities.
    explicit TestRun(nlohmann::json entities, nlohmann::json game = nlohmann::json::object(),
                     std::unique_ptr<SettingsStore> store = nullptr, EngineOptions options = {});

    Engine& engine() { return *engine_; }
    World& world() { return engine_->world(); }
    Trace& trace() { return engine_->trace(); }
    // The entity with this scene id in the current scene (fails the test if none).
    Entity& entity(std::string_view id);
    Entity* find(std::string_view id);
    template <typename T>
    T& component(std::string_view id) {
        T* c = entity(id).get_component<T>();
        if (!c) throw std::runtime_error("entity has no such component: " + std::string(id));
        return *c;
    }
    void frames(int n) { engine_->run_frames(n); }
    void frame() { engine_->frame(); }
    // Runs frames until the game time reaches `t` (at least one frame).
    void until_time(double t);
    // Log lines (warnings prefixed "warning: ").
    [[nodiscard]] const std::vector<std::string>& log() const { return engine_->log_lines(); }

private:
    TempDir dir_;
    std::shared_ptr<GameDef> game_;
    std::unique_ptr<Engine> engine_;
};

// Loads a game folder written from JSON and returns the errors (empty: valid).
std::vector<std::string> load_errors(nlohmann::json game, const std::vector<std::pair<std::string, nlohmann::json>>& scenes);

}  // namespace gs::test
