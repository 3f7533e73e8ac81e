#include "modules/modules.h"

#ifdef __EMSCRIPTEN__

#include <iostream>

// In the browser the engine and the window are linked into the program (there
// is no loading at run time), and level pictures are a desktop tool.
namespace gs::modules {

const EngineModule* engine_module() {
    return graveshift_engine_module();
}

const WindowModule* window_module() {
    return graveshift_window_module();
}

const MapModule* map_module() {
    std::cerr << "error: level pictures are drawn by the desktop program (graveshift map)\n";
    return nullptr;
}

}  // namespace gs::modules

#else

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <system_error>

namespace gs::modules {
namespace {

// The folder of the running executable: modules are looked for there only,
// never through the environment or the library search path.
std::filesystem::path executable_folder() {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : self.parent_path();
}

void* load_symbol(const char* file, const char* symbol, int scope) {
    const std::filesystem::path folder = executable_folder();
    if (folder.empty()) {
        std::cerr << "error: cannot find the folder of the graveshift program to load " << file << '\n';
        return nullptr;
    }
    const std::filesystem::path path = folder / file;
    void* handle = dlopen(path.c_str(), RTLD_NOW | scope);
    if (!handle) {
        const char* why = dlerror();
        std::cerr << "error: cannot load " << path.string() << ": " << (why ? why : "unknown error") << '\n';
        return nullptr;
    }
    // Kept loaded until the program ends: the module's code may still run in exit handlers.
    void* entry = dlsym(handle, symbol);
    if (!entry) std::cerr << "error: " << path.string() << " has no " << symbol << '\n';
    return entry;
}

template <typename Table>
const Table* load_table(const char* file, const char* symbol, int scope = RTLD_LOCAL) {
    using Entry = const Table* (*)();
    void* entry = load_symbol(file, symbol, scope);
    return entry ? reinterpret_cast<Entry>(entry)() : nullptr;
}

}  // namespace

// Loaded into the global scope: the engine's symbols are then what the window
// and map modules bind to, as the libraries' maths calls bind to the
// program's own functions (third_party/musl-math), which come first there.
const EngineModule* engine_module() {
    static const EngineModule* table =
        load_table<EngineModule>("graveshift-engine.so", "graveshift_engine_module", RTLD_GLOBAL);
    return table;
}

const WindowModule* window_module() {
    static const WindowModule* table =
        engine_module() ? load_table<WindowModule>("graveshift-window.so", "graveshift_window_module") : nullptr;
    return table;
}

const MapModule* map_module() {
    static const MapModule* table =
        engine_module() ? load_table<MapModule>("graveshift-map.so", "graveshift_map_module") : nullptr;
    return table;
}

}  // namespace gs::modules

#endif
