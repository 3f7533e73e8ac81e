#pragma once
// The executable holds the command line and little else; what the commands
// do is in modules beside it, loaded only when a command uses them:
//   graveshift-engine.so   the engine and the game (Bullet, Recast, the model
//                          reader, SQLite): run, check, map, schema and play;
//   graveshift-window.so   the window (SDL2, OpenGL, SDL2_ttf): play;
//   graveshift-map.so      the level picture (cairo): map.
// The engine module is loaded into the program's global scope, and the other
// two reach the engine through its symbols. So `--help` and a bad command
// line start without loading any of those libraries, and `run` and `check`
// without the display and drawing ones.

#include "window/play.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace gs {
struct GameDef;
}

namespace gs::modules {

// What the command line gathered for the engine's commands.
struct Common {
    std::string game;
    std::string scene;  // start scene instead of game.json's
    std::string settings;
    std::string settings_init;  // seed file: the store starts with exactly these values
    std::uint64_t seed = 0;
    double fps = 60.0;
    std::optional<std::string> nav_cache;  // built navigation meshes (default: the user's cache folder)
};

struct RunArgs {
    Common common;
    std::string script;
    std::string trace;
    std::string dump;
    std::string coverage;
    std::int64_t max_frames = 1'000'000;
    bool timeline = false;
};

struct CheckArgs {
    Common common;
    std::string script;
    bool strict = false;
    bool bake = false;
};

struct MapArgs {
    Common common;
    std::string scene;
    std::string out;
    bool side = false;
};

// Each returns the command's exit status.
struct EngineModule {
    int (*run)(const RunArgs& args);
    int (*check)(const CheckArgs& args);
    int (*map)(const MapArgs& args);
    int (*schema)();
};

struct WindowModule {
    int (*play)(const window::PlayOptions& options);
    bool (*parse_screenshot)(const std::string& request, std::pair<std::int64_t, std::string>& out, std::string& error);
};

struct MapModule {
    // Draws `scene` to the PNG `out` and prints what it drew; 0 done, 2 a
    // scene the game does not list or a picture that cannot be written.
    int (*draw)(const GameDef& game, const std::string& scene, const std::string& out, bool side);
};

// The module's table, or null after printing why it could not be loaded.
// The window and map modules load the engine module first.
[[nodiscard]] const EngineModule* engine_module();
[[nodiscard]] const WindowModule* window_module();
[[nodiscard]] const MapModule* map_module();

}  // namespace gs::modules

// What each module exports (looked up by these names).
extern "C" const gs::modules::EngineModule* graveshift_engine_module();
extern "C" const gs::modules::WindowModule* graveshift_window_module();
extern "C" const gs::modules::MapModule* graveshift_map_module();
