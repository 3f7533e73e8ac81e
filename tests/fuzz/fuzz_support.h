#pragma once
// Shared by the fuzz targets: the demo game's texts, read once, and a short
// headless play of a loaded game. Every load error is an expected outcome;
// anything else that escapes (an exception, a sanitizer report) is a finding.

#include "platform/engine/engine.h"
#include "platform/scene/loader.h"
#include "platform/services/settings_store.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace gs::fuzz {

inline const std::filesystem::path kDemo = std::filesystem::path(GS_SOURCE_DIR) / "games" / "demo";

inline std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct DemoTexts {
    std::string game_json;
    std::map<std::string, std::string> scenes;  // by scene name
};

inline const DemoTexts& demo_texts() {
    static const DemoTexts texts = [] {
        DemoTexts t;
        t.game_json = read_text(kDemo / "game.json");
        for (const auto& e : std::filesystem::directory_iterator(kDemo / "scenes"))
            if (e.path().extension() == ".json") t.scenes[e.path().stem().string()] = read_text(e.path());
        return t;
    }();
    return texts;
}

// Loads the game from texts; null when it has load errors.
inline std::shared_ptr<GameDef> try_load(const std::string& game_json, const std::map<std::string, std::string>& scenes) {
    try {
        return load_game_from_texts(kDemo, game_json, scenes);
    } catch (const LoadError&) {
        return nullptr;
    }
}

// A few frames of headless play with a store in memory.
inline void play(const std::shared_ptr<GameDef>& game, int frames) {
    Engine engine(game, std::make_unique<MemorySettingsStore>());
    engine.start();
    engine.run_frames(frames);
}

inline std::string text_of(const std::uint8_t* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

}  // namespace gs::fuzz
