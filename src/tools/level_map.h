#pragma once
// A level as a picture: `graveshift map GAME SCENE -o level.png [--side]`.
//
// Top-down (x to the right, z up the picture) or from the side (the longer
// of x and z to the right, y up), drawn from the scene file as authored (no
// hook runs):
//   - static colliders filled grey, colliders of rigid bodies filled tan;
//   - trigger volumes outlined in the colour of the family of the behaviour
//     on their entity (flow, missions, world, combat, ...), with a legend;
//   - the player (the entity tagged "Player") as a green disc with an arrow
//     along its facing, NPCs (tagged "Flesh" or "BossZombie") as red discs,
//     spawners (a behaviour whose name holds "Spawn") as red rings;
//   - every entity with a scene id labelled at its position, labels moved
//     aside where they would overlap;
//   - entities inactive at the start drawn dashed;
//   - a metre grid (every fifth line darker) and a scale bar.
// The picture's extent fits what is drawn, up to 1000 m on each side around
// the player (else around the middle of what is drawn): what lies beyond is
// left out and listed in left_out(). An empty scene draws a grid of ten by
// ten metres around the origin.

#include "platform/core/math.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

typedef struct _cairo_surface cairo_surface_t;

namespace gs {

struct GameDef;
struct SceneDef;

namespace tools {

// A map that cannot be made: an unknown scene, an output path that cannot be written.
class MapError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct MapOptions {
    bool side = false;  // a side view instead of the top-down one
};

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
};

class LevelMap {
public:
    // Throws MapError for a scene the game does not list.
    LevelMap(const GameDef& game, std::string_view scene, MapOptions options = {});
    ~LevelMap();
    LevelMap(const LevelMap&) = delete;
    LevelMap& operator=(const LevelMap&) = delete;

    [[nodiscard]] int width() const noexcept { return width_; }
    [[nodiscard]] int height() const noexcept { return height_; }
    // The pixel (column, row) where a world point is drawn.
    [[nodiscard]] std::pair<int, int> to_pixel(const Vec3& world) const noexcept;
    [[nodiscard]] Rgb pixel(int x, int y) const;
    // How many things of each kind were drawn ("static collider", "trigger", "player", ...).
    [[nodiscard]] const std::vector<std::string>& drawn() const noexcept { return drawn_; }
    // What could not be drawn: things beyond the largest extent a picture
    // shows (1000 m on each side, around the player or else the middle of the
    // scene), or at coordinates beyond a double's range ("static collider 'far'",
    // "label 'far'", "an NPC", ...).
    [[nodiscard]] const std::vector<std::string>& left_out() const noexcept { return left_out_; }

    // Throws MapError when the file cannot be written (a missing folder, ...).
    void write_png(const std::filesystem::path& file) const;

private:
    void render(const SceneDef& scene);

    MapOptions options_;
    int width_ = 0;
    int height_ = 0;
    double ppm_ = 20.0;       // pixels per metre
    double u_min_ = 0.0;      // world extent shown, in the picture's axes
    double v_max_ = 0.0;
    double margin_ = 40.0;
    int side_axis_ = 0;       // the side view's horizontal axis: 0 = x, 2 = z
    cairo_surface_t* surface_ = nullptr;
    std::vector<std::string> drawn_;
    std::vector<std::string> left_out_;
};

// Frees the font caches that drawing text fills (they live until the program
// ends otherwise). Call once no LevelMap is left, before the program exits.
void release_font_caches();

}  // namespace tools
}  // namespace gs
