// game.json: the input with the demo's scene files; a game that loads is
// played for a few frames.

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace gs::fuzz;
    if (auto game = try_load(text_of(data, size), demo_texts().scenes)) play(game, 30);
    return 0;
}
