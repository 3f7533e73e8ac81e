#pragma once
// The sound files of a game's clips. A clip NAME plays from sounds/NAME.wav
// in the game folder. The engine itself never reads these files (a clip is
// a name and a length to it, so that headless runs are the same with or
// without them); the window does, and plays a short tone for a clip whose
// file is missing or unreadable. `graveshift check` reports such clips
// before anyone plays.

#include "platform/scene/setup_rules.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace gs {

struct GameDef;

// The header of a wave file.
struct WavInfo {
    int format = 0;          // the format tag: 1 integer PCM, 3 float, 2 / 0x11 ADPCM, 6 / 7 A-law / mu-law
    int channels = 0;
    int rate = 0;            // frames per second
    int bits = 0;            // bits per sample
    std::uint64_t data_bytes = 0;
};

// Reads the header of a wave file. Returns an empty string when it is a
// wave file the window can play, else what is wrong with it ("no such file",
// "not a RIFF WAVE file", "no fmt chunk", ...).
[[nodiscard]] std::string read_wav_info(const std::filesystem::path& file, WavInfo& out);

// The file that gives a clip: GAME/sounds/NAME.wav.
[[nodiscard]] std::filesystem::path clip_file(const GameDef& game, const std::string& clip);

// One warning for each clip of game.json's "clips" (the only clips a scene
// can name) whose file is missing or not a playable wave file, in name order.
[[nodiscard]] std::vector<SetupFinding> clip_file_warnings(const GameDef& game);

}  // namespace gs
