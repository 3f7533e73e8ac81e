/*
 * Writes JSON out as a game folder and loads or runs it. write_game does the writing for both
 * TestRun and load_errors, so the files held in g_game_files reach either one. TestRun goes on to
 * create an engine and start it, but runs no frame until asked.
 */
#include "support/test_game.h"

#include <atomic>
#include <fstream>
#include <random>
#include <stdexcept>
#include <unistd.h>

namespace gs::test {

// The process id keeps test processes running side by side apart, and the counter does so within
// one. A leftover folder of the same name is cleared first.
TempDir::TempDir() {
    static std::atomic<int> counter{0};
    const auto base = std::filesystem::temp_directory_path();
    path_ = base / ("gs-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
}

// The error_code overload keeps a failed removal from throwing out of the destructor.
TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

namespace {
// One list for the whole process, replaced rather than extended by each GameFiles, so keep only
// one alive at a time.
std::vector<std::pair<std::string, std::filesystem::path>> g_game_files;
}

GameFiles::GameFiles(std::vector<std::pair<std::string, std::filesystem::path>> files) { g_game_files = std::move(files); }
GameFiles::~GameFiles() { g_game_files.clear(); }

std::filesystem::path write_game(const std::filesystem::path& folder, nlohmann::json game,
                                 const std::vector<std::pair<std::string, nlohmann::json>>& scenes) {
    std::filesystem::create_directories(folder / "scenes");
    for (const auto& [to, from] : g_game_files) {
        std::filesystem::create_directories((folder / to).parent_path());
        std::filesystem::copy_file(from, folder / to, std::filesystem::copy_options::overwrite_existing);
    }
    // A game that brings its own "scenes" keeps it, even where it differs from the files written.
    if (!game.contains("scenes")) {
        game["scenes"] = nlohmann::json::array();
        for (const auto& [name, _] : scenes) game["scenes"].push_back(name);
    }
    std::ofstream(folder / "game.json") << game.dump(2);
    for (const auto& [name, doc] : scenes) std::ofstream(folder / "scenes" / (name + ".json")) << doc.dump(2);
    return folder;
}

nlohmann::json scene_of(nlohmann::json entities) {
    if (entities.is_null()) entities = nlohmann::json::array();
    return {{"entities", std::move(entities)}};
}

TestRun::TestRun(ScenesTag, const SceneList& scenes, nlohmann::json game,
                 std::unique_ptr<SettingsStore> store, EngineOptions options) {
    const auto folder = write_game(dir_.path() / "game", std::move(game), scenes);
    game_ = load_game(folder);
    engine_ = std::make_unique<Engine>(game_, std::move(store), options);
    // Capturing begins before start() so that events traced during the start are kept too.
    engine_->trace().capture(true);
    engine_->start();
}

TestRun::TestRun(nlohmann::json entities, nlohmann::json game, std::unique_ptr<SettingsStore> store,
                 EngineOptions options)
    : TestRun(kScenes, SceneList{{"main", scene_of(std::move(entities))}}, std::move(game), std::move(store), options) {}

Entity* TestRun::find(std::string_view id) {
    auto it = world().scene_ids.find(std::string(id));
    if (it == world().scene_ids.end()) return nullptr;
    return world().resolve(it->second);
}

Entity& TestRun::entity(std::string_view id) {
    Entity* e = find(id);
    if (!e) throw std::runtime_error("no live entity with id " + std::string(id));
    return *e;
}

// The tolerance absorbs rounding in the summed frame times, which could otherwise cost an extra
// frame. Game time must be moving, or the loop does not end.
void TestRun::until_time(double t) {
    do {
        frame();
    } while (engine_->time().time < t - 1e-12);
}

// Only LoadError becomes a list; another exception reaches the test.
std::vector<std::string> load_errors(nlohmann::json game, const std::vector<std::pair<std::string, nlohmann::json>>& scenes) {
    TempDir dir;
    const auto folder = write_game(dir.path() / "game", std::move(game), scenes);
    try {
        (void)load_game(folder);
    } catch (const LoadError& e) {
        std::vector<std::string> out;
        for (const auto& d : e.diagnostics().items()) out.push_back(d.text());
        return out;
    }
    return {};
}

}  // namespace gs::test
