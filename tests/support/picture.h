#pragma once
// Screenshots as the window writes them (24-bit bottom-up BMP), read back
// for window tests that check what a player would see.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

namespace gs::test {

struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;  // top row first
    struct Pixel {
        int r, g, b;
    };
    [[nodiscard]] Pixel at(int x, int y) const;
    // Pixels of the rectangle for which `pred` holds (clipped to the picture).
    [[nodiscard]] int count(int x0, int y0, int x1, int y1, const std::function<bool(Pixel)>& pred) const;
    // How many distinct colours (coarsely) the picture has: a blank one has one or two.
    [[nodiscard]] int colours() const;
};

// The picture in a BMP file; width 0 when the file is missing, not a BMP or cut short.
Picture read_bmp(const std::filesystem::path& p);

}  // namespace gs::test
