/*
 * Loads a 24-bit BMP into packed RGB bytes, top row first, and measures the result. read_bmp does
 * all the reordering, so the pixel queries can index rgb directly as (y * width + x) * 3. A file
 * it rejects comes back as a default Picture.
 */
#include "support/picture.h"

#include "support/run_program.h"

#include <algorithm>
#include <string>

namespace gs::test {

Picture::Pixel Picture::at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

// Half-open box: x1 and y1 are excluded. Clipping to the picture keeps at(), which does no range
// check, inside rgb.
int Picture::count(int x0, int y0, int x1, int y1, const std::function<bool(Pixel)>& pred) const {
    int n = 0;
    for (int y = std::max(0, y0); y < std::min(height, y1); ++y)
        for (int x = std::max(0, x0); x < std::min(width, x1); ++x) n += pred(at(x, y)) ? 1 : 0;
    return n;
}

int Picture::colours() const {
    std::vector<bool> seen(4096, false);
    int n = 0;
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
        // Keeps the top four bits per channel, so 0x10 and 0x1F count as one colour and keys stay
        // below 4096.
        const auto key = static_cast<std::size_t>((rgb[i] >> 4) << 8 | (rgb[i + 1] >> 4) << 4 | (rgb[i + 2] >> 4));
        if (!seen[key]) {
            seen[key] = true;
            ++n;
        }
    }
    return n;
}

Picture read_bmp(const std::filesystem::path& p) {
    const std::string d = slurp(p);
    Picture pic;
    if (d.size() < 54 || d[0] != 'B' || d[1] != 'M') return pic;
    auto u32 = [&](std::size_t o) {
        std::uint32_t v = 0;
        // Little-endian, so the highest byte goes in first; the unsigned cast stops bytes from
        // 0x80 up sign-extending over v.
        for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(d[o + static_cast<std::size_t>(i)]);
        return v;
    };
    const std::uint32_t offset = u32(10);
    pic.width = static_cast<int>(u32(18));
    pic.height = static_cast<int>(u32(22));
    const std::size_t w = static_cast<std::size_t>(pic.width), h = static_cast<std::size_t>(pic.height);
    // Rows are padded to four bytes: width 5 gives 15 bytes, stored as 16.
    const std::size_t row = (w * 3 + 3) & ~std::size_t{3};
    if (d.size() < offset + row * h) return {};
    pic.rgb.resize(w * h * 3);
    for (std::size_t y = 0; y < h; ++y) {
        // The file stores the bottom row first, so y = 0 reads row h - 1.
        const char* src = d.data() + offset + row * (h - 1 - y);
        for (std::size_t x = 0; x < w; ++x) {
            std::uint8_t* dst = &pic.rgb[(y * w + x) * 3];
            dst[0] = static_cast<std::uint8_t>(src[3 * x + 2]);
            dst[1] = static_cast<std::uint8_t>(src[3 * x + 1]);
            dst[2] = static_cast<std::uint8_t>(src[3 * x]);
        }
    }
    return pic;
}

}  // namespace gs::test
