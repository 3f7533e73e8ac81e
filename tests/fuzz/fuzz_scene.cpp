// A scene file: the input is the start scene of the demo's scene list (the
// other scenes are empty, so that each input costs little to load); a scene
// that loads is played for a few frames.

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace gs::fuzz;
    const DemoTexts& demo = demo_texts();
    static const std::map<std::string, std::string> empty_scenes = [&] {
        std::map<std::string, std::string> m;
        for (const auto& [name, text] : demo.scenes) m[name] = R"({"entities":[]})";
        return m;
    }();
    std::map<std::string, std::string> scenes = empty_scenes;
    scenes["level0"] = text_of(data, size);
    if (auto game = try_load(demo.game_json, scenes)) play(game, 30);
    return 0;
}
