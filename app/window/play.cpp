// `graveshift play`: reads the game, opens a window where a display exists,
// builds the engine and hands the session to the window or the headless loop.

#include "window/play.h"

#include "platform/core/world.h"
#include "platform/scene/loader.h"
#include "platform/scene/setup_rules.h"
#include "platform/services/settings_store.h"
#include "runner/timeline.h"
#include "window/session.h"
#include "window/window_player.h"

#include <SDL.h>
#ifdef __EMSCRIPTEN__
#include <emscripten/html5.h>
#endif
#include "window/gl.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>

namespace gs::window {

void report_load_error(const LoadError& e) {
    for (const auto& d : e.diagnostics().items()) std::cerr << "error: " << d.text() << '\n';
}

namespace {

std::unique_ptr<SettingsStore> open_store(const PlayOptions& o, const GameDef& game) {
    if (o.settings == ":memory:" || (o.settings.empty() && !o.settings_init.empty()))
        return std::make_unique<MemorySettingsStore>();
    const std::filesystem::path path = o.settings.empty() ? default_settings_path(game.name) : std::filesystem::path(o.settings);
    return SqliteSettingsStore::open(path);
}

bool has_display() {
    auto set = [](const char* v) { return std::getenv(v) && *std::getenv(v); };
    return set("DISPLAY") || set("WAYLAND_DISPLAY") || set("SDL_VIDEODRIVER");
}

// Reads what the session plays (the game folder, the script, the settings
// seed) and opens the trace file. Returns kOk, or kBadInput with the reason
// printed.
int prepare(Session& s, const PlayOptions& options) {
    s.options = options;
    try {
        s.game = load_game(options.game);
        if (!options.script.empty()) s.script = load_script(options.script);
        if (!options.settings_init.empty()) s.settings_seed = load_settings_seed(options.settings_init);
    } catch (const LoadError& e) {
        report_load_error(e);
        return kBadInput;
    }
    if (!options.scene.empty() && s.game->scene_index(options.scene) < 0) {
        std::cerr << "error: --scene " << options.scene << ": not in " << options.game << "'s scene list\n";
        return kBadInput;
    }
    if (!options.trace.empty()) {
        s.trace_out.open(options.trace, std::ios::binary | std::ios::trunc);
        if (!s.trace_out) {
            std::cerr << "error: " << options.trace << ": cannot write the trace file\n";
            return kBadInput;
        }
    }
    return kOk;
}

// The window and its OpenGL context, closed when the session ends. Without a
// display (or when SDL cannot start) the session plays headless.
struct Display {
    bool windowed = false;
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;

    void close() {
        if (context) SDL_GL_DeleteContext(context);
        if (window) SDL_DestroyWindow(window);
        if (windowed) SDL_Quit();
        context = nullptr;
        window = nullptr;
        windowed = false;
    }
};

void choose_display(const PlayOptions& options, Display& d) {
    d.windowed = !options.headless;
    if (d.windowed && !has_display()) {
        std::cout << "graveshift: no display: playing headless\n";
        d.windowed = false;
    }
    if (d.windowed && SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        std::cout << "graveshift: no display (" << SDL_GetError() << "): playing headless\n";
        d.windowed = false;
    }
}

#ifdef __EMSCRIPTEN__
// In the browser the window is the page's canvas, at the size the page gives
// it (the whole screen) and the device's pixel ratio, with an OpenGL ES 3.0
// (WebGL 2) context. SDL follows the canvas when the page is resized or the
// phone turned.
bool open_window(const PlayOptions&, Display& d) {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    double css_w = 0, css_h = 0;
    emscripten_get_element_css_size("#canvas", &css_w, &css_h);
    const int w = std::max(1, static_cast<int>(css_w)), h = std::max(1, static_cast<int>(css_h));
    d.window = SDL_CreateWindow("Graveshift", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, w, h,
                                SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!d.window) {
        std::cerr << "error: cannot open the canvas: " << SDL_GetError() << '\n';
        return false;
    }
    d.context = SDL_GL_CreateContext(d.window);
    if (!d.context) {
        std::cerr << "error: cannot create a WebGL 2 context: " << SDL_GetError() << '\n';
        return false;
    }
    return true;
}
#else
// Opens the window with an OpenGL 3.3 core context; false with the reason printed.
// With GRAVESHIFT_GLES=1 in the environment the context is OpenGL ES 3.0
// instead, the browser's dialect, so that the desktop can show (and the tests
// check) that every shader also compiles there.
bool open_window(const PlayOptions& options, Display& d) {
    const char* es_env = std::getenv("GRAVESHIFT_GLES");
    const bool es = es_env && std::string(es_env) == "1";
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, es ? 0 : 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, es ? SDL_GL_CONTEXT_PROFILE_ES : SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE;
    if (options.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    d.window = SDL_CreateWindow("Graveshift", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, options.width, options.height, flags);
    if (!d.window) {
        std::cerr << "error: cannot open a window: " << SDL_GetError() << '\n';
        return false;
    }
    d.context = SDL_GL_CreateContext(d.window);
    if (es && d.context && epoxy_gl_version() >= 30 && !epoxy_is_desktop_gl()) {
        SDL_GL_SetSwapInterval(0);
        return true;
    }
    if (!d.context || epoxy_gl_version() < 33 || !epoxy_is_desktop_gl()) {
        std::cerr << "error: cannot create an OpenGL " << (es ? "ES 3.0" : "3.3 core") << " context"
                  << (d.context ? " (the driver offers OpenGL " + std::to_string(epoxy_gl_version() / 10) + "." +
                                      std::to_string(epoxy_gl_version() % 10) + ")"
                                : std::string(": ") + SDL_GetError())
                  << '\n';
        return false;
    }
    SDL_GL_SetSwapInterval(0);  // the frames are paced by the clock, not the display
    return true;
}
#endif

// Builds the engine for the session and plays it, in the window when there is one.
int run_session(Session& s, const PlayOptions& options, SDL_Window* window) {
    EngineOptions eo;
    eo.fps = options.fps;
    eo.seed = options.seed;
    auto store = open_store(options, *s.game);
    if (!options.settings_init.empty()) apply_settings_seed(*store, s.settings_seed);
    s.engine = std::make_unique<Engine>(s.game, std::move(store), eo);
    Engine& engine = *s.engine;
    if (s.trace_out.is_open()) engine.trace().attach_stream(&s.trace_out);
    engine.trace().set_listener([&s, tl = Timeline()](const nlohmann::json& ev) mutable {
        // Flushed line by line: a file or a pipe shows the session as it goes.
        if (auto line = tl.line(ev)) std::cout << *line << std::endl;
        if (s.on_event) s.on_event(ev);
        else if (ev.value("event", "") == "quit") s.quit = true;
    });
    // As in a headless run: the game's set-up warnings before the first frame.
    for (const auto& w : setup_warnings(*s.game)) engine.log_warning(w.text());
    s.runner = std::make_unique<ScriptRunner>(engine, s.script);
    int status = kOk;
    if (window) {
#ifdef __EMSCRIPTEN__
        // The browser runs the frames after this call has returned to it.
        static std::optional<WindowPlayer> kept;
        WindowPlayer& player = kept.emplace(s, window);
#else
        WindowPlayer player(s, window);
#endif
        if (!player.setup()) {
            status = kRunFailed;
        } else {
            engine.start(options.scene);
            status = player.run();
        }
        s.on_event = nullptr;
    } else {
        engine.start(options.scene);
        status = play_headless(s);
    }
    s.runner.reset();
    s.engine.reset();
    return status;
}

}  // namespace

bool parse_screenshot(const std::string& request, std::pair<std::int64_t, std::string>& out, std::string& error) {
    const auto colon = request.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= request.size()) {
        error = "--screenshot-at " + request + ": expected FRAME:PATH";
        return false;
    }
    try {
        std::size_t used = 0;
        const long long f = std::stoll(request.substr(0, colon), &used);
        if (used != colon || f < 1) throw std::invalid_argument("frame");
        out = {f, request.substr(colon + 1)};
    } catch (const std::exception&) {
        error = "--screenshot-at " + request + ": FRAME is a frame number, 1 or more";
        return false;
    }
    const std::string ext = std::filesystem::path(out.second).extension().string();
    if (ext != ".png" && ext != ".bmp") {
        error = "--screenshot-at " + request + ": the picture is a .png or a .bmp file";
        return false;
    }
    return true;
}

int play(const PlayOptions& options) {
#ifdef __EMSCRIPTEN__
    // In the browser the session outlives this call (see run_session).
    static Session s;
    static Display display;
#else
    Session s;
    Display display;
#endif
    if (const int status = prepare(s, options); status != kOk) return status;
    choose_display(options, display);
    if (display.windowed && !open_window(options, display)) {
        display.close();
        return kRunFailed;
    }
    if (!display.windowed) {
        if (!options.screenshots.empty()) std::cout << "graveshift: headless: no screenshots are taken\n";
        if (options.bench_frames > 0) std::cout << "graveshift: headless: --bench-frames needs a window\n";
    }
    int status = kOk;
    try {
        status = run_session(s, options, display.window);
    } catch (const SettingsError& e) {
        std::cerr << "error: " << e.what() << '\n';
        status = kBadInput;
    } catch (const LoadError& e) {
        report_load_error(e);
        status = kRunFailed;
    }
    display.close();
    return status;
}

}  // namespace gs::window
