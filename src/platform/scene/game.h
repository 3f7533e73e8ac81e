#pragma once
// A game folder as loaded and validated: game.json (build settings) and the
// scene files of its scene list.

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace gs {

class Run;
struct SceneDef;

// The start scene as the load built it to check it: entities, components and
// fields in the world of a scratch run, nothing born. The first engine made
// for the game takes it over instead of building the scene a second time. A
// copy of a game starts without one.
class PreparedScene {
public:
    PreparedScene() noexcept;
    PreparedScene(const PreparedScene&) noexcept : PreparedScene() {}
    PreparedScene& operator=(const PreparedScene&) noexcept { return *this; }
    ~PreparedScene();

    void put(int scene_index, std::unique_ptr<Run> run);
    // The scratch run holding the built scene and that scene's index, once;
    // null (and -1) afterwards, or when the load kept none.
    [[nodiscard]] std::unique_ptr<Run> take(int& scene_index);

private:
    std::mutex mutex_;
    int scene_index_ = -1;
    std::unique_ptr<Run> run_;
};

// The most that one copy of a template asked of its block (see ObjectBlock):
// the size of the next copy's block; 0 until a copy is made. Copies may be
// made by engines on several threads.
class CopySize {
public:
    CopySize() noexcept = default;
    CopySize(const CopySize& other) noexcept : bytes_(other.get()) {}
    CopySize& operator=(const CopySize& other) noexcept {
        bytes_.store(other.get(), std::memory_order_relaxed);
        return *this;
    }
    [[nodiscard]] std::size_t get() const noexcept { return bytes_.load(std::memory_order_relaxed); }
    void note(std::size_t asked) noexcept {
        std::size_t seen = get();
        while (asked > seen && !bytes_.compare_exchange_weak(seen, asked, std::memory_order_relaxed)) {
        }
    }

private:
    std::atomic<std::size_t> bytes_{0};
};

struct TemplateDef {
    std::string name;
    std::string file;          // the file that defines it
    std::string path;          // JSON pointer of its entity object
    nlohmann::json entity;     // the entity description
    const SceneDef* scene = nullptr;  // null for game-wide templates
    mutable CopySize copy_bytes;
};

struct SceneDef {
    std::string name;
    std::string file;  // path of the scene file, as shown in messages
    nlohmann::json doc;
    std::map<std::string, TemplateDef, std::less<>> templates;
};

struct GameDef {
    std::filesystem::path folder;
    std::string name;                 // the folder's name: the settings folder's name too
    std::string file;                 // path of game.json, as shown in messages
    std::vector<SceneDef> scenes;     // build order
    std::string start_scene;
    std::string ad_game_id;           // first advertisement service's game identifier
    std::vector<std::string> ready_placements;  // placements ready from the start
    std::string terms_url;            // consent dialog: terms of service
    std::string privacy_url;          // consent dialog and the privacy button
    std::set<std::string, std::less<>> clips;
    std::map<std::string, TemplateDef, std::less<>> templates;  // game-wide
    // Where built navigation meshes are kept between loads and runs (see
    // nav/mesh_cache.h); empty: nowhere, every load builds its mesh.
    std::filesystem::path nav_cache;
    // Left by the load for the first engine (see PreparedScene).
    mutable PreparedScene prepared;

    // Position in the scene list, or -1.
    [[nodiscard]] int scene_index(std::string_view name) const noexcept {
        for (std::size_t i = 0; i < scenes.size(); ++i)
            if (scenes[i].name == name) return static_cast<int>(i);
        return -1;
    }
};

}  // namespace gs
