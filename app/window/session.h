#pragma once
// One `graveshift play` session: the game, the engine driven by a script
// runner, the input recorded for replay, and the trace's listener. The
// window (window_player.h) and the headless loop both drive it.

#include "window/play.h"

#include "platform/engine/engine.h"
#include "platform/scene/diagnostics.h"
#include "platform/scene/game.h"
#include "runner/script.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

namespace gs::window {

inline constexpr int kOk = 0;
inline constexpr int kRunFailed = 1;
inline constexpr int kBadInput = 2;

struct Session {
    PlayOptions options;
    std::shared_ptr<GameDef> game;
    Script script;
    SettingsSeed settings_seed;
    std::ofstream trace_out;
    std::unique_ptr<Engine> engine;
    std::unique_ptr<ScriptRunner> runner;
    std::vector<nlohmann::json> recorded;
    std::function<void(const nlohmann::json&)> on_event;  // the window's listener
    bool quit = false;
    std::size_t failures_seen = 0;

    // Prints the script's failed expectations that are new since the last call.
    void report_failures();
    // Writes the session's input as an input script (recording.cpp); true
    // when nothing was asked for or the file was written.
    [[nodiscard]] bool write_record() const;
};

// Every error of a game folder, one per line, on the standard error.
void report_load_error(const LoadError& e);

// Plays the session without a window, for options.frames frames (600 if 0).
int play_headless(Session& s);

}  // namespace gs::window
