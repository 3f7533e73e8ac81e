// graveshift: plays, runs and checks game folders.
//
//   graveshift run GAME --script S --trace T [--dump D] [--coverage C] [--seed N] [--fps F] [--settings PATH] [--settings-init FILE]
//   graveshift check GAME [--script S] [--strict]
//   graveshift play GAME [--headless] [--frames N] [--scene S] [--script S] [--record S] [--trace T]
//                        [--screenshot-at FRAME:PATH ...] [--screenshot-key DIR] [--layout-log FILE]
//                        [--show-triggers] [--bench-frames N] [--settings PATH]
//   graveshift map GAME SCENE -o PICTURE.png [--side]
//   graveshift schema
//
// Exit status: 0 success, 1 a failed run, 2 bad arguments or bad input files.

#include "platform/engine/engine.h"
#include "platform/core/world.h"
#include "platform/nav/mesh_cache.h"
#include "platform/nav/navigation.h"
#include "platform/scene/loader.h"
#include "platform/scene/schema.h"
#include "platform/scene/setup_rules.h"
#include "platform/media/clip_files.h"
#include "platform/services/services.h"
#include "runner/script.h"
#include "platform/services/settings_store.h"
#include "runner/coverage.h"
#include "runner/timeline.h"
#include "modules/modules.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <vector>

#include <unistd.h>

namespace {

std::string fmt_number(double d) {
    std::ostringstream ss;
    ss << d;
    return ss.str();
}

// Whole numbers from `lo` to `hi`, said plainly when out of range.
CLI::Validator whole_number(std::uint64_t lo, std::uint64_t hi) {
    return CLI::Validator(
        [lo, hi](std::string& text) -> std::string {
            std::uint64_t n = 0;
            const char* end = text.data() + text.size();
            const auto [p, ec] = std::from_chars(text.data(), end, n);
            if (text.empty() || ec != std::errc() || p != end || n < lo || n > hi)
                return "expected a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) + ", found '" +
                       text + "'";
            return {};
        },
        "INT in [" + std::to_string(lo) + " - " + std::to_string(hi) + "]");
}

// A finite number from `lo` to `hi`.
CLI::Validator number_in(double lo, double hi) {
    return CLI::Validator(
        [lo, hi](std::string& text) -> std::string {
            char* end = nullptr;
            const double d = std::strtod(text.c_str(), &end);
            if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(d) || d < lo || d > hi)
                return "expected a number from " + fmt_number(lo) + " to " + fmt_number(hi) + ", found '" + text + "'";
            return {};
        },
        "NUMBER in [" + fmt_number(lo) + " - " + fmt_number(hi) + "]");
}

constexpr int kOk = 0;
constexpr int kRunFailed = 1;
constexpr int kBadInput = 2;

struct Common {
    std::string game;
    std::string scene;  // start scene instead of game.json's
    std::string settings;
    std::string settings_init;  // seed file: the store starts with exactly these values
    std::uint64_t seed = 0;
    double fps = 60.0;
    std::optional<std::string> nav_cache;  // built navigation meshes (default: the user's cache folder)
};

std::unique_ptr<gs::SettingsStore> open_store(const Common& c, const gs::GameDef& game) {
    // A seeded run without a store file of its own never touches the user's store.
    if (c.settings == ":memory:" || (c.settings.empty() && !c.settings_init.empty()))
        return std::make_unique<gs::MemorySettingsStore>();
    const std::filesystem::path path =
        c.settings.empty() ? gs::default_settings_path(game.name) : std::filesystem::path(c.settings);
    return gs::SqliteSettingsStore::open(path);
}

// Why a file cannot be written at `path`, or "" when it can: its folder must
// exist and be writable, and the path must not be a folder. Nothing is created.
std::string output_problem(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::is_directory(path, ec)) return "it is a folder";
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    if (!fs::exists(folder, ec)) return "no folder " + folder.string();
    if (!fs::is_directory(folder, ec)) return folder.string() + " is not a folder";
    if (fs::exists(path, ec) ? ::access(path.c_str(), W_OK) != 0 : ::access(folder.c_str(), W_OK) != 0)
        return std::strerror(errno);
    return {};
}

// A path made absolute, through its links where they resolve.
std::filesystem::path resolved(const std::filesystem::path& p) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path r = fs::weakly_canonical(p, ec);
    if (!ec) return r;
    r = fs::absolute(p, ec);
    return ec ? p.lexically_normal() : r.lexically_normal();
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec) || resolved(a) == resolved(b);
}

// An existing file inside `folder` (at any depth).
bool existing_file_inside(const std::filesystem::path& p, const std::filesystem::path& folder) {
    std::error_code ec;
    if (!std::filesystem::exists(p, ec)) return false;
    const auto rp = resolved(p), rf = resolved(folder);
    return std::mismatch(rf.begin(), rf.end(), rp.begin(), rp.end()).first == rf.end();
}

struct NamedPath {
    std::string path;
    std::string what;  // "the trace file", "the input script (--script)"
};

// Why these outputs may not be written, or "": an output may not name an
// input, a file of the game folder, or another output. Checked before anything
// is opened or any frame runs, so that nothing given to the program is lost.
std::string output_clash(const std::vector<NamedPath>& outputs, const std::vector<NamedPath>& inputs,
                         const std::string& game_folder) {
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const NamedPath& out = outputs[i];
        if (out.path.empty()) continue;
        for (std::size_t j = 0; j < i; ++j)
            if (!outputs[j].path.empty() && same_file(out.path, outputs[j].path))
                return out.path + ": " + out.what + " and " + outputs[j].what +
                       " would be written to the same file; give each output a path of its own";
        for (const NamedPath& in : inputs)
            if (!in.path.empty() && in.path != ":memory:" && same_file(out.path, in.path))
                return out.path + ": " + out.what + " would overwrite " + in.what + "; an output may not name an input";
        if (!game_folder.empty() && existing_file_inside(out.path, game_folder))
            return out.path + ": " + out.what + " would overwrite a file of the game folder " + game_folder +
                   "; an output may not name an input";
    }
    return {};
}

int report_load_error(const gs::LoadError& e) {
    for (const auto& d : e.diagnostics().items()) std::cerr << "error: " << d.text() << '\n';
    return kBadInput;
}

// The set-up warnings of a game go to the log of a run before its first frame.
void log_setup_warnings(gs::Engine& engine, const gs::GameDef& game) {
    for (const auto& w : gs::setup_warnings(game)) engine.log_warning(w.text());
}

int run_command(const Common& c, const std::string& script_path, const std::string& trace_path,
                const std::string& dump_path, const std::string& coverage_path, std::int64_t max_frames,
                bool timeline) {
    std::shared_ptr<gs::GameDef> game;
    gs::Script script;
    gs::SettingsSeed seed;
    try {
        game = gs::load_game(c.game);
        script = gs::load_script(script_path);
        if (!c.settings_init.empty()) seed = gs::load_settings_seed(c.settings_init);
    } catch (const gs::LoadError& e) {
        return report_load_error(e);
    }
    if (!c.scene.empty() && game->scene_index(c.scene) < 0) {
        std::cerr << "error: --scene " << c.scene << ": not in " << c.game << "'s scene list\n";
        return kBadInput;
    }
    // Every output path is checked before the store is opened and any frame
    // runs; the trace file is only truncated once the run is accepted.
    for (const auto& [path, what] :
         {std::pair{trace_path, "trace"}, std::pair{dump_path, "dump"}, std::pair{coverage_path, "coverage"}})
        if (!path.empty())
            if (auto problem = output_problem(path); !problem.empty()) {
                std::cerr << "error: " << path << ": cannot write the " << what << " file: " << problem << '\n';
                return kBadInput;
            }
    const std::string clash = output_clash(
        {{trace_path, "the trace file (--trace)"}, {dump_path, "the dump file (--dump)"}, {coverage_path, "the coverage report (--coverage)"}},
        {{script_path, "the input script (--script)"}, {c.settings_init, "the settings seed (--settings-init)"},
         {c.settings, "the settings store (--settings)"}},
        c.game);
    if (!clash.empty()) {
        std::cerr << "error: " << clash << '\n';
        return kBadInput;
    }
    std::unique_ptr<gs::SettingsStore> store;
    try {
        store = open_store(c, *game);
        if (!c.settings_init.empty()) gs::apply_settings_seed(*store, seed);
    } catch (const gs::SettingsError& e) {
        std::cerr << "error: " << e.what() << '\n';
        return kBadInput;
    }
    std::ofstream trace_out;
    if (!trace_path.empty()) {
        trace_out.open(trace_path, std::ios::binary | std::ios::trunc);
        if (!trace_out) {
            std::cerr << "error: " << trace_path << ": cannot write the trace file\n";
            return kBadInput;
        }
    }
    game->nav_cache = c.nav_cache ? std::filesystem::path(*c.nav_cache) : gs::nav_cache::default_folder(game->name);
    gs::EngineOptions options;
    options.fps = c.fps;
    options.seed = c.seed;
    bool ok = false;
    try {
        gs::Engine engine(game, std::move(store), options);
        if (trace_out.is_open()) engine.trace().attach_stream(&trace_out);
        if (timeline)
            engine.trace().set_listener([tl = gs::Timeline()](const nlohmann::json& ev) mutable {
                // Flushed line by line: a file or a pipe shows the run as it goes.
                if (auto line = tl.line(ev)) std::cout << *line << std::endl;
            });
        log_setup_warnings(engine, *game);
        gs::Coverage coverage;
        if (!coverage_path.empty()) engine.world().set_observer(&coverage);
        engine.start(c.scene);
        gs::ScriptRunner runner(engine, std::move(script));
        ok = runner.run(max_frames);
        for (const auto& f : runner.failures()) std::cerr << "failed: " << f << '\n';
        engine.world().set_observer(nullptr);
        if (!coverage_path.empty()) {
            const nlohmann::json report = coverage.report(*game);
            std::ofstream out(coverage_path, std::ios::binary | std::ios::trunc);
            if (!out) {
                std::cerr << "error: " << coverage_path << ": cannot write the coverage report\n";
                return kBadInput;
            }
            out << report.dump(2) << '\n';
            if (timeline)
                for (const auto& line : gs::Coverage::summary(report)) std::cout << line << '\n';
        }
        if (!dump_path.empty()) {
            std::ofstream d(dump_path, std::ios::binary | std::ios::trunc);
            if (!d) {
                std::cerr << "error: " << dump_path << ": cannot write the dump file\n";
                return kBadInput;
            }
            d << gs::dump_state(engine).dump(2) << '\n';
        }
    } catch (const gs::SettingsError& e) {
        std::cerr << "error: " << e.what() << '\n';
        return kRunFailed;
    } catch (const gs::LoadError& e) {
        report_load_error(e);
        return kRunFailed;
    }
    return ok ? kOk : kRunFailed;
}

// Builds the navigation mesh of every scene that has one at load and keeps it
// in the cache folder, so that the first run of each level finds it there.
void bake_navigation(const std::shared_ptr<gs::GameDef>& game, const std::filesystem::path& folder) {
    game->nav_cache = folder;
    int baked = 0;
    for (const auto& scene : game->scenes) {
        gs::Engine engine(game, std::make_unique<gs::MemorySettingsStore>());
        engine.start(scene.name);
        if (engine.navigation().has_mesh()) ++baked;
    }
    std::cout << "navigation meshes of " << baked << (baked == 1 ? " scene" : " scenes") << " kept in " << folder.string()
              << '\n';
}

int check_command(const Common& c, const std::string& script_path, bool strict, bool bake) {
    int errors = 0;
    try {
        auto game = gs::load_game(c.game);
        // The set-up rules of the scenes, then the clips without a playable
        // sound file (only check reports these: a run's trace does not
        // depend on sound files).
        auto warnings = gs::setup_warnings(*game);
        for (auto& w : gs::clip_file_warnings(*game)) warnings.push_back(std::move(w));
        for (const auto& w : warnings) std::cerr << (strict ? "error: " : "warning: ") << w.text() << '\n';
        if (strict) errors += static_cast<int>(warnings.size());
        std::cout << c.game << ": " << game->scenes.size() << " scenes, "
                  << (strict && !warnings.empty() ? std::to_string(warnings.size()) + " set-up errors"
                                                  : "no errors")
                  << (!strict && !warnings.empty() ? ", " + std::to_string(warnings.size()) + " set-up warnings" : "")
                  << '\n';
        if (bake && errors == 0) {
            const std::filesystem::path folder =
                c.nav_cache ? std::filesystem::path(*c.nav_cache) : gs::nav_cache::default_folder(game->name);
            if (folder.empty()) {
                std::cerr << "error: no folder to keep navigation meshes in (give one with --nav-cache)\n";
                ++errors;
            } else {
                bake_navigation(game, folder);
            }
        }
    } catch (const gs::LoadError& e) {
        report_load_error(e);
        errors += static_cast<int>(e.diagnostics().size());
    }
    if (!script_path.empty()) {
        try {
            auto s = gs::load_script(script_path);
            std::cout << script_path << ": " << s.steps.size() << " steps, no errors\n";
        } catch (const gs::LoadError& e) {
            report_load_error(e);
            errors += static_cast<int>(e.diagnostics().size());
        }
    }
    return errors == 0 ? kOk : kBadInput;
}

int map_command(const Common& c, const std::string& scene, const std::string& out, bool side) {
    std::shared_ptr<gs::GameDef> game;
    try {
        game = gs::load_game(c.game);
    } catch (const gs::LoadError& e) {
        return report_load_error(e);
    }
    if (const std::string clash = output_clash({{out, "the picture (-o)"}}, {}, c.game); !clash.empty()) {
        std::cerr << "error: " << clash << '\n';
        return kBadInput;
    }
    const gs::modules::MapModule* module = gs::modules::map_module();
    return module ? module->draw(*game, scene, out, side) : kRunFailed;
}


int run_program(int argc, char** argv) {
    CLI::App app{"graveshift: plays, runs and checks Graveshift game folders"};
    app.require_subcommand(1);
    Common common;

    auto add_common = [&](CLI::App* sub) {
        sub->add_option("GAME", common.game, "game folder (holds game.json and scenes/)")->required();
    };
    auto add_run_options = [&](CLI::App* sub) {
        sub->add_option("--settings", common.settings,
                        "settings store file (default: the user's data folder; :memory: for none)");
        sub->add_option("--settings-init", common.settings_init,
                        "empty the settings store and fill it from this JSON object before the run "
                        "(without --settings the store is in memory)")
            ->check(CLI::ExistingFile);
        sub->add_option("--seed", common.seed, "random seed (0 to 2^64 - 1)")
            ->check(whole_number(0, std::numeric_limits<std::uint64_t>::max()));
        sub->add_option("--fps", common.fps, "headless frame rate (frames per second of real time)")
            ->check(number_in(1.0, 10000.0));
    };

    std::string script_path, trace_path, dump_path;
    std::int64_t max_frames = 1'000'000;
    bool timeline = false;
    CLI::App* run = app.add_subcommand("run", "run a game headless, driven by an input script, writing a trace");
    add_common(run);
    run->add_option("--script", script_path, "input script (JSON)")->required()->check(CLI::ExistingFile);
    run->add_option("--trace", trace_path, "trace output (JSON lines)");
    run->add_option("--dump", dump_path, "state dump written at the end of the run (JSON)");
    run->add_option("--max-frames", max_frames, "stop after this many frames")->check(whole_number(1, gs::kMaxFrames));
    run->add_flag("--timeline", timeline, "print a readable timeline to standard output");
    run->add_option("--scene", common.scene, "start in this scene instead of the start scene");
    std::string coverage_path;
    run->add_option("--nav-cache", common.nav_cache,
                    "folder where built navigation meshes are kept between runs (default: the user's cache "
                    "folder; an empty value for none)");
    run->add_option("--coverage", coverage_path,
                    "write which behaviour classes ran which hooks and operations, and which set-up rules held (JSON)");
    add_run_options(run);

    std::string check_script;
    CLI::App* check = app.add_subcommand("check", "validate a game folder (and a script) and print every error");
    add_common(check);
    check->add_option("--script", check_script, "also check this input script");
    bool strict = false;
    check->add_flag("--strict", strict, "treat set-up warnings as errors (exit status 2)");
    bool bake = false;
    check->add_flag("--bake", bake,
                    "build every scene's navigation mesh and keep it in the cache folder (--nav-cache) for later runs");
    check->add_option("--nav-cache", common.nav_cache,
                      "with --bake: the folder to keep the meshes in (default: the user's cache folder)");

    gs::window::PlayOptions play_options;
    std::vector<std::string> screenshot_requests;
    CLI::App* play = app.add_subcommand("play", "play a game in a window (headless where no display exists)");
    add_common(play);
    play->add_option("--frames", play_options.frames, "stop after this many frames (default: when the window closes; 600 headless)")
        ->check(whole_number(1, gs::kMaxFrames));
    play->add_flag("--headless", play_options.headless, "play without a window, printing the timeline");
    play->add_option("--scene", common.scene, "start in this scene instead of the start scene");
    play->add_option("--script", play_options.script, "an input script played along with the live input")
        ->check(CLI::ExistingFile);
    play->add_option("--record", play_options.record, "write the session's input as an input script that graveshift run replays");
    play->add_option("--trace", play_options.trace, "trace output (JSON lines)");
    play->add_option("--screenshot-at", screenshot_requests, "FRAME:PATH (.png or .bmp): the window's picture after that frame");
    play->add_option("--screenshot-key", play_options.screenshot_key,
                     "a folder: each F12 writes the window's picture there (001.bmp, 002.bmp, ...)")
        ->check(CLI::ExistingDirectory);
    play->add_option("--layout-log", play_options.layout_log,
                     "append a JSON line to this file each time the scene or what can be clicked changes");
    play->add_flag("--show-triggers", play_options.show_triggers, "draw trigger volumes");
    play->add_option("--bench-frames", play_options.bench_frames,
                     "draw this many frames as fast as possible and print frames per second")
        ->check(whole_number(1, gs::kMaxFrames));
    play->add_option("--size", play_options.width, "window width in pixels (the height follows at 16:9)")
        ->check(whole_number(160, 7680));
    play->add_flag("--fullscreen", play_options.fullscreen, "start in full screen (F11 toggles)");
    add_run_options(play);

    std::string map_scene, map_out;
    bool map_side = false;
    CLI::App* map = app.add_subcommand("map", "draw a scene as a picture (PNG): colliders, volumes, the player, labels");
    add_common(map);
    map->add_option("SCENE", map_scene, "the scene to draw (a name from game.json's scene list)")->required();
    map->add_option("-o,--output", map_out, "the picture to write (PNG)")->required();
    map->add_flag("--side", map_side, "a side view (x to the right, y up) instead of the view from above");

    CLI::App* schema =
        app.add_subcommand("schema", "print the JSON Schema of scene files (every registered component and field)");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? kOk : kBadInput;
    }
    if (*run) return run_command(common, script_path, trace_path, dump_path, coverage_path, max_frames, timeline);
    if (*check) return check_command(common, check_script, strict, bake);
    if (*map) return map_command(common, map_scene, map_out, map_side);
    if (*play) {
        const gs::modules::WindowModule* window = gs::modules::window_module();
        if (!window) return kRunFailed;
        for (const auto& request : screenshot_requests) {
            std::pair<std::int64_t, std::string> shot;
            std::string error;
            if (!window->parse_screenshot(request, shot, error)) {
                std::cerr << "error: " << error << '\n';
                return kBadInput;
            }
            play_options.screenshots.push_back(shot);
        }
        std::vector<NamedPath> outputs = {{play_options.trace, "the trace file (--trace)"},
                                          {play_options.record, "the recorded script (--record)"}};
        for (const auto& [frame, path] : play_options.screenshots)
            outputs.push_back({path, "the screenshot of frame " + std::to_string(frame)});
        const std::string clash = output_clash(
            outputs,
            {{play_options.script, "the input script (--script)"}, {common.settings_init, "the settings seed (--settings-init)"},
             {common.settings, "the settings store (--settings)"}},
            common.game);
        if (!clash.empty()) {
            std::cerr << "error: " << clash << '\n';
            return kBadInput;
        }
        play_options.game = common.game;
        play_options.scene = common.scene;
        play_options.settings = common.settings;
        play_options.settings_init = common.settings_init;
        play_options.seed = common.seed;
        play_options.fps = common.fps;
        play_options.height = play_options.width * 9 / 16;
        return window->play(play_options);
    }
    if (*schema) {
        std::cout << gs::scene_schema().dump(2) << '\n';
        return kOk;
    }
    return kBadInput;
}

}  // namespace

int main(int argc, char** argv) {
    const int status = run_program(argc, argv);
    // Everything the commands own (stores, traces, windows) is closed by now.
    // What is left are the tables every component type registered at start;
    // tearing them down one by one would take longer than the command itself,
    // so the program ends without it. The sanitizers' leak check needs the
    // normal end.
#if defined(__SANITIZE_ADDRESS__)
    return status;
#else
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(status);
#endif
}
