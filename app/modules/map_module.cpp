// The level picture module: `graveshift map` (src/tools/level_map, on cairo).
#include "modules/modules.h"

#include "tools/level_map.h"

#include <iostream>

namespace {

// Drawing and writing both report failure by MapError, which becomes status 2 here so that the
// exception does not cross the function table.
int draw(const gs::GameDef& game, const std::string& scene, const std::string& out, bool side) {
    int status = 0;
    try {
        const gs::tools::LevelMap map(game, scene, {side});
        map.write_png(out);
        std::cout << out << ": " << scene << (side ? " from the side, " : " from above, ") << map.width() << "x"
                  << map.height() << " pixels";
        if (map.drawn().empty()) std::cout << ", nothing in it but the grid";
        if (const auto& left = map.left_out(); !left.empty()) {
            std::cout << "; left out, too far to draw (the picture shows at most 1000 m on each side): " << left.size()
                      << (left.size() == 1 ? " thing: " : " things: ");
            // Names at most five things and marks the rest with dots: for seven, the count says 7
            // and five names follow.
            for (std::size_t i = 0; i < left.size() && i < 5; ++i) std::cout << (i ? ", " : "") << left[i];
            if (left.size() > 5) std::cout << ", ...";
        }
        std::cout << '\n';
    } catch (const gs::tools::MapError& e) {
        std::cerr << "error: " << e.what() << '\n';
        status = 2;
    }
    // Reached after success and after a MapError alike, and placed behind the try block, where the
    // map has already been destroyed.
    gs::tools::release_font_caches();
    return status;
}

const gs::modules::MapModule kMap{&draw};

}  // namespace

extern "C" const gs::modules::MapModule* graveshift_map_module() { return &kMap; }
