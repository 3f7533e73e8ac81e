// An input script: parsed, and when it is valid run for a few frames on the
// demo game.

#include "fuzz_support.h"
#include "runner/script.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace gs;
    using namespace gs::fuzz;
    static const std::shared_ptr<GameDef> game = try_load(demo_texts().game_json, demo_texts().scenes);
    if (!game) __builtin_trap();  // the demo itself must load
    Diagnostics diag;
    nlohmann::json doc;
    if (!parse_json_text(text_of(data, size), "script.json", diag, doc)) return 0;
    Script script;
    try {
        script = parse_script(doc, "script.json");
    } catch (const LoadError&) {
        return 0;
    }
    Engine engine(game, std::make_unique<MemorySettingsStore>());
    engine.start();
    ScriptRunner runner(engine, std::move(script));
    (void)runner.run(240);
    (void)dump_state(engine);
    return 0;
}
