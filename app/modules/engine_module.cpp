// The engine module: the commands that run the engine (run, check, map,
// schema), loaded by the program when one of them is given; `play` reaches the
// engine through this module's symbols (modules/modules.h). `map` loads the
// level picture module through the program's own loader (map_module()).

#include "modules/modules.h"
#include "modules/outputs.h"

#include "platform/engine/engine.h"
#include "platform/core/world.h"
#include "platform/nav/mesh_cache.h"
#include "platform/nav/navigation.h"
#include "platform/scene/loader.h"
#include "platform/scene/schema.h"
#include "platform/scene/setup_rules.h"
#include "platform/media/clip_files.h"
#include "platform/services/services.h"
#include "platform/services/settings_store.h"
#include "runner/coverage.h"
#include "runner/script.h"
#include "runner/timeline.h"

#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using gs::modules::Common;
using gs::modules::output_clash;
using gs::modules::output_problem;

// These match the statuses in the program's main file, which returns them as they are.
constexpr int kOk = 0;
constexpr int kRunFailed = 1;
constexpr int kBadInput = 2;

// Chooses among three stores. ":memory:" gives one in memory, and so does a seed file without
// --settings; a named file is opened even when a seed is given, and is then emptied and filled by
// the caller; with neither option the default file for the game's name is used. The caller owns
// the result and handles SettingsError.
std::unique_ptr<gs::SettingsStore> open_store(const Common& c, const gs::GameDef& game) {
    // A seeded run without a store file of its own never touches the user's store.
    if (c.settings == ":memory:" || (c.settings.empty() && !c.settings_init.empty()))
        return std::make_unique<gs::MemorySettingsStore>();
    const std::filesystem::path path =
        c.settings.empty() ? gs::default_settings_path(game.name) : std::filesystem::path(c.settings);
    return gs::SqliteSettingsStore::open(path);
}

// Prints each diagnostic on a line of its own. The returned kBadInput suits errors found before a
// run; callers that are already running or counting errors ignore it and use their own status.
int report_load_error(const gs::LoadError& e) {
    for (const auto& d : e.diagnostics().items()) std::cerr << "error: " << d.text() << '\n';
    return kBadInput;
}

// The set-up warnings of a game go to the log of a run before its first frame.
void log_setup_warnings(gs::Engine& engine, const gs::GameDef& game) {
    for (const auto& w : gs::setup_warnings(game)) engine.log_warning(w.text());
}

// Goes from reading to writing: load the inputs, check the output paths, open the store, truncate
// the trace, run, then write the reports. Problems found before the engine is built give
// kBadInput. After that, load and settings errors give kRunFailed, while a report file that cannot
// be opened still gives kBadInput.
int run_command(const gs::modules::RunArgs& args) {
    const Common& c = args.common;
    const std::string& script_path = args.script;
    const std::string& trace_path = args.trace;
    const std::string& dump_path = args.dump;
    const std::string& coverage_path = args.coverage;
    const std::int64_t max_frames = args.max_frames;
    const bool timeline = args.timeline;
    std::shared_ptr<gs::GameDef> game;
    gs::Script script;
    gs::SettingsSeed seed;
    // The inputs are loaded together before anything is written, so an error in the script or the
    // seed file leaves the store and an earlier trace as they were.
    try {
        game = gs::load_game(c.game);
        script = gs::load_script(script_path);
        if (!c.settings_init.empty()) seed = gs::load_settings_seed(c.settings_init);
    } catch (const gs::LoadError& e) {
        return report_load_error(e);
    }
    // An empty name means the game's own start scene and is passed on to engine.start as it is; a
    // negative index means that the list has no such scene.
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
    // Seeding empties the store, so this waits until the scene and all output paths have been
    // accepted. A refused command must not cost the player any settings.
    std::unique_ptr<gs::SettingsStore> store;
    try {
        store = open_store(c, *game);
        if (!c.settings_init.empty()) gs::apply_settings_seed(*store, seed);
    } catch (const gs::SettingsError& e) {
        std::cerr << "error: " << e.what() << '\n';
        return kBadInput;
    }
    // Declared outside the try block so that it outlives the engine, which is given a pointer to
    // it.
    std::ofstream trace_out;
    if (!trace_path.empty()) {
        trace_out.open(trace_path, std::ios::binary | std::ios::trunc);
        if (!trace_out) {
            std::cerr << "error: " << trace_path << ": cannot write the trace file\n";
            return kBadInput;
        }
    }
    // Set on the shared game definition before the engine is built from it. Without --nav-cache
    // the default folder for the game's name applies; a value that is present is used as it
    // stands.
    game->nav_cache = c.nav_cache ? std::filesystem::path(*c.nav_cache) : gs::nav_cache::default_folder(game->name);
    gs::EngineOptions options;
    options.fps = c.fps;
    options.seed = c.seed;
    bool ok = false;
    try {
        // The engine takes over the store, and `store` is null from here on.
        gs::Engine engine(game, std::move(store), options);
        if (trace_out.is_open()) engine.trace().attach_stream(&trace_out);
        // The Timeline is moved into the listener and lives as long as it does; the lambda is
        // mutable because line() is called on that one object for event after event. Events for
        // which it returns no text print nothing.
        if (timeline)
            engine.trace().set_listener([tl = gs::Timeline()](const nlohmann::json& ev) mutable {
                // Flushed line by line: a file or a pipe shows the run as it goes.
                if (auto line = tl.line(ev)) std::cout << *line << std::endl;
            });
        // Comes after the trace stream and the listener are attached, so that both are in place
        // when the warnings are logged.
        log_setup_warnings(engine, *game);
        gs::Coverage coverage;
        // Set before start, so that what the first scene does while starting can be observed too.
        if (!coverage_path.empty()) engine.world().set_observer(&coverage);
        engine.start(c.scene);
        gs::ScriptRunner runner(engine, std::move(script));
        // The result is kept instead of returned at once, because the coverage report and the dump
        // are written for a failed run as well.
        ok = runner.run(max_frames);
        for (const auto& f : runner.failures()) std::cerr << "failed: " << f << '\n';
        // The coverage object was declared after the engine and is destroyed before it, so the
        // world has to let go of the pointer first.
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
        // The dump reads the live engine, so it has to be made inside this block.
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
        // Each scene gets a fresh engine, and starting it is what brings the mesh about. The
        // memory store keeps baking away from the user's settings.
        gs::Engine engine(game, std::make_unique<gs::MemorySettingsStore>());
        engine.start(scene.name);
        // Scenes without a mesh are not counted: three scenes of which one has none are reported
        // as "2 scenes".
        if (engine.navigation().has_mesh()) ++baked;
    }
    std::cout << "navigation meshes of " << baked << (baked == 1 ? " scene" : " scenes") << " kept in " << folder.string()
              << '\n';
}

// Adds up errors instead of stopping at the first, so that one call reports on both the game and
// the script. Two load errors in the game and one in the script make 3, and a total above zero
// gives kBadInput.
int check_command(const gs::modules::CheckArgs& args) {
    const Common& c = args.common;
    const std::string& script_path = args.script;
    const bool strict = args.strict;
    const bool bake = args.bake;
    int errors = 0;
    try {
        auto game = gs::load_game(c.game);
        // The set-up rules of the scenes, then the clips without a playable
        // sound file (only check reports these: a run's trace does not
        // depend on sound files).
        auto warnings = gs::setup_warnings(*game);
        for (auto& w : gs::clip_file_warnings(*game)) warnings.push_back(std::move(w));
        for (const auto& w : warnings) std::cerr << (strict ? "error: " : "warning: ") << w.text() << '\n';
        // Strict turns the warnings into errors by counting them, which also keeps the bake below
        // from starting.
        if (strict) errors += static_cast<int>(warnings.size());
        // With two warnings in four scenes the line ends in "4 scenes, no errors, 2 set-up
        // warnings", or with strict in "4 scenes, 2 set-up errors".
        std::cout << c.game << ": " << game->scenes.size() << " scenes, "
                  << (strict && !warnings.empty() ? std::to_string(warnings.size()) + " set-up errors"
                                                  : "no errors")
                  << (!strict && !warnings.empty() ? ", " + std::to_string(warnings.size()) + " set-up warnings" : "")
                  << '\n';
        if (bake && errors == 0) {
            const std::filesystem::path folder =
                c.nav_cache ? std::filesystem::path(*c.nav_cache) : gs::nav_cache::default_folder(game->name);
            // An empty folder means that no cache is kept, which would leave a bake without a
            // result; it therefore counts as an error here.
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
    // Outside the first try block, so the script is checked even when the game failed to load.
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

int map_command(const gs::modules::MapArgs& args) {
    const Common& c = args.common;
    const std::string& scene = args.scene;
    const std::string& out = args.out;
    const bool side = args.side;
    std::shared_ptr<gs::GameDef> game;
    try {
        game = gs::load_game(c.game);
    } catch (const gs::LoadError& e) {
        return report_load_error(e);
    }
    // The picture is the one output and no input files are listed, so what this can refuse is a
    // picture that would replace an existing file of the game folder.
    if (const std::string clash = output_clash({{out, "the picture (-o)"}}, {}, c.game); !clash.empty()) {
        std::cerr << "error: " << clash << '\n';
        return kBadInput;
    }
    const gs::modules::MapModule* module = gs::modules::map_module();
    // A null module has already been reported by the loader. Otherwise the status of draw is
    // returned unchanged, including its 2 for a scene it cannot draw.
    return module ? module->draw(*game, scene, out, side) : kRunFailed;
}


int schema_command() {
    std::cout << gs::scene_schema().dump(2) << '\n';
    return kOk;
}

// Filled by position, so the order must follow the fields of EngineModule. The table has static
// storage, which keeps the pointer handed out below valid while the module stays loaded.
const gs::modules::EngineModule kEngine{&run_command, &check_command, &map_command, &schema_command};

}  // namespace

// C linkage keeps the symbol name plain, so that looking it up by this exact text finds it.
extern "C" const gs::modules::EngineModule* graveshift_engine_module() { return &kEngine; }
