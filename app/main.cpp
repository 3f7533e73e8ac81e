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
//
// This file is the command line only: the commands themselves are modules
// loaded once the arguments are read (modules/modules.h), so that `--help`
// and a mistyped command answer without loading the engine.

#include "modules/modules.h"
#include "modules/outputs.h"
#include "runner/script.h"  // kMaxFrames

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <iostream>
#include <memory>
#include <optional>
#include <vector>


namespace {

// Default stream formatting drops trailing zeros and keeps at most six significant digits, so
// 10000.0 reads as "10000" in the help text and the errors, where std::to_string would give
// "10000.000000".
std::string fmt_number(double d) {
    std::ostringstream ss;
    ss << d;
    return ss.str();
}

// Whole numbers from `lo` to `hi`, said plainly when out of range.
CLI::Validator whole_number(std::uint64_t lo, std::uint64_t hi) {
    // CLI11 takes an empty string from a validator as acceptance and anything else as the error to
    // show. The bounds are captured by value because the lambda runs during parsing, after this
    // function has returned.
    return CLI::Validator(
        [lo, hi](std::string& text) -> std::string {
            std::uint64_t n = 0;
            const char* end = text.data() + text.size();
            const auto [p, ec] = std::from_chars(text.data(), end, n);
            // from_chars reads neither a sign nor leading blanks into an unsigned number, so "-1"
            // and " 5" fail through ec, as does a value past 2^64 - 1. "12x" parses as 12 but
            // stops before the end, which p != end catches. With the full seed range n > hi cannot
            // be true, so there an overflow is caught by ec alone.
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
            // strtod is lenient, so these tests do the work: with "60fps" it stops short of the
            // last character, "1e400" overflows to infinity, and "nan" would slip past both range
            // comparisons, which are false for NaN, if isfinite did not reject it.
            if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(d) || d < lo || d > hi)
                return "expected a number from " + fmt_number(lo) + " to " + fmt_number(hi) + ", found '" + text + "'";
            return {};
        },
        "NUMBER in [" + fmt_number(lo) + " - " + fmt_number(hi) + "]");
}

// The engine module uses the same three values, because run_program passes a command's status on
// unchanged.
constexpr int kOk = 0;
constexpr int kRunFailed = 1;
constexpr int kBadInput = 2;

using gs::modules::Common;
using gs::modules::NamedPath;
using gs::modules::output_clash;

// Each option is bound by reference to a local variable, so these variables must live until
// app.parse has filled them. Only then is the module of the chosen command loaded and handed the
// values, and what the command returns becomes the exit status.
int run_program(int argc, char** argv) {
    CLI::App app{"graveshift: plays, runs and checks Graveshift game folders"};
    // Exactly one command has to be given; with none, parsing fails and the program ends with
    // kBadInput.
    app.require_subcommand(1);
    // One struct serves run, check, play and map. Their options cannot overwrite each other's
    // values, because a command line holds a single command.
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
    // The same default as RunArgs::max_frames, which this value replaces when the run starts;
    // change both together.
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
    // Kept as plain text during parsing: splitting FRAME:PATH is left to the window module, which
    // is not loaded yet at that point.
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
    // Positional arguments are filled in the order they are added, so GAME has to come before
    // SCENE: `map demo hall -o a.png` takes demo as the game and hall as the scene. The scene goes
    // into map_scene, and common.scene stays empty for this command.
    add_common(map);
    map->add_option("SCENE", map_scene, "the scene to draw (a name from game.json's scene list)")->required();
    map->add_option("-o,--output", map_out, "the picture to write (PNG)")->required();
    map->add_flag("--side", map_side, "a side view (x to the right, y up) instead of the view from above");

    CLI::App* schema =
        app.add_subcommand("schema", "print the JSON Schema of scene files (every registered component and field)");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // `--help` arrives here too, as a ParseError with code 0. app.exit prints the help or the
        // error and returns CLI11's own code; the nonzero ones are folded into kBadInput to keep
        // the documented exit statuses.
        const int code = app.exit(e);
        return code == 0 ? kOk : kBadInput;
    }
    // Only a command that runs the engine loads it (and Bullet, Recast, SQLite, ...).
    if (*run || *check || *map || *schema) {
        const gs::modules::EngineModule* engine = gs::modules::engine_module();
        // The loader has already printed why it failed, so no message is added.
        if (!engine) return kRunFailed;
        // A subcommand converts to true once it has been parsed. Since one command at most is
        // true, the order of these tests does not matter, and schema is what remains when the
        // other three are false.
        if (*run)
            return engine->run({.common = common,
                                .script = script_path,
                                .trace = trace_path,
                                .dump = dump_path,
                                .coverage = coverage_path,
                                .max_frames = max_frames,
                                .timeline = timeline});
        if (*check) return engine->check({.common = common, .script = check_script, .strict = strict, .bake = bake});
        if (*map) return engine->map({.common = common, .scene = map_scene, .out = map_out, .side = map_side});
        return engine->schema();
    }
    if (*play) {
        const gs::modules::WindowModule* window = gs::modules::window_module();
        if (!window) return kRunFailed;
        // The requests are read before play is called, so a malformed one ends the program with
        // kBadInput before the session begins.
        for (const auto& request : screenshot_requests) {
            std::pair<std::int64_t, std::string> shot;
            std::string error;
            if (!window->parse_screenshot(request, shot, error)) {
                std::cerr << "error: " << error << '\n';
                return kBadInput;
            }
            play_options.screenshots.push_back(shot);
        }
        // Unused options leave empty paths in this list, which output_clash skips.
        std::vector<NamedPath> outputs = {{play_options.trace, "the trace file (--trace)"},
                                          {play_options.record, "the recorded script (--record)"}};
        // The frame number goes into the description to tell the pictures apart: 10:a.png with
        // 20:a.png is refused with a message naming the screenshot of frame 20 and that of frame
        // 10.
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
        // The play options hold their own copies of the shared values, because WindowModule::play
        // receives a PlayOptions and no Common. A new shared option that play needs has to be
        // copied here as well.
        play_options.game = common.game;
        play_options.scene = common.scene;
        play_options.settings = common.settings;
        play_options.settings_init = common.settings_init;
        play_options.seed = common.seed;
        play_options.fps = common.fps;
        // Multiplying first matters, as 9 / 16 alone is 0 in whole numbers. A width of 1280 gives
        // 720, and 1366 gives 768, with the fraction dropped.
        play_options.height = play_options.width * 9 / 16;
        return window->play(play_options);
    }
    // Not reached while require_subcommand(1) holds and each command is handled above; a command
    // added without a branch of its own would end here.
    return kBadInput;
}

}  // namespace

// The work sits in run_program so that its local objects are destroyed when it returns, before the
// quick exit below, which would skip their destructors.
int main(int argc, char** argv) {
    const int status = run_program(argc, argv);
    // Everything the commands own (stores, traces, windows) is closed by now.
    // What is left are the tables every component type registered when the
    // engine module was loaded;
    // tearing them down one by one would take longer than the command itself,
    // so the program ends without it. The sanitizers' leak check needs the
    // normal end.
#if defined(__SANITIZE_ADDRESS__)
    return status;
#else
    // std::_Exit runs no destructors of static objects and no exit handlers, and need not flush
    // open streams. Output still in the buffers of cout, cerr or the C streams could be lost
    // without these three calls.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(status);
#endif
}
