#pragma once
// `graveshift play`: a game in a window where a display exists, else
// headless. The window is a driver of the engine like the headless runner:
// it turns the player's keyboard, mouse and touch input into the same steps
// an input script holds, applies them at the start of the next frame, and
// can write them out as a script that `graveshift run` replays.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace gs::window {

struct PlayOptions {
    std::string game;
    std::string settings;      // settings store file; ":memory:" for none; empty: the user's data folder
    std::string settings_init; // a seed file: the store starts with exactly these values (in memory without `settings`)
    std::uint64_t seed = 0;
    double fps = 60.0;         // fixed frames per second of game time, paced to the wall clock
    std::int64_t frames = 0;   // stop after this many frames (0: when the window closes; headless: 600)
    bool headless = false;     // never open a window
    std::string scene;         // start here instead of the game's start scene
    std::string script;        // an input script played along with the live input
    std::string record;        // write the session's input here as an input script
    std::string trace;         // write the trace here
    std::vector<std::pair<std::int64_t, std::string>> screenshots;  // after frame N, the window's picture to PATH
    std::string screenshot_key;  // a folder: each F12 writes the window's picture there as 001.bmp, 002.bmp, ...
    std::string layout_log;      // a file: a JSON line each time what can be clicked on screen changes
    bool show_triggers = false;
    std::int64_t bench_frames = 0;  // draw this many frames as fast as possible and report the frame rate
    int width = 1280, height = 720;
    bool fullscreen = false;
};

// Exit status as the command line's: 0 played, 1 a failed run or no GL 3.3
// context, 2 bad input files.
int play(const PlayOptions& options);

// Parses "FRAME:PATH" (FRAME 1 or more). Returns false with a message.
bool parse_screenshot(const std::string& request, std::pair<std::int64_t, std::string>& out, std::string& error);

}  // namespace gs::window
