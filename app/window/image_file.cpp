/*
 * Encodes RGB pixels in memory as a PNG or a BMP and then writes the result in one go. write_image
 * chooses the encoder by the extension before it opens the path, so an unknown extension leaves an
 * existing file as it was. The small helpers append integers in the byte order each format wants:
 * png builds its chunks with the big-endian one, bmp its header with the little-endian ones.
 */
#include "window/image_file.h"

#include <zlib.h>

#include <fstream>

namespace gs::window {

namespace {

void put32be(std::string& s, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put32le(std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put16le(std::string& s, std::uint16_t v) {
    s.push_back(static_cast<char>(v & 0xff));
    s.push_back(static_cast<char>(v >> 8));
}

// The length counts the data alone, but the CRC covers the type and the data together, so both go
// into body first. IEND, with no data, gets length 0 and the CRC of its four letters.
void chunk(std::string& out, const char* type, const std::string& data) {
    put32be(out, static_cast<std::uint32_t>(data.size()));
    std::string body(type, 4);
    body += data;
    out += body;
    put32be(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

std::string png(int w, int h, const std::vector<std::uint8_t>& rgb) {
    std::string raw;
    raw.reserve(static_cast<std::size_t>(h) * (3 * w + 1));
    for (int y = 0; y < h; ++y) {
        raw.push_back(0);  // no filter
        raw.append(reinterpret_cast<const char*>(rgb.data()) + static_cast<std::size_t>(y) * 3 * w, static_cast<std::size_t>(3 * w));
    }
    // compressBound gives the worst case; compress2 then sets size to the bytes really used, and
    // the resize drops the rest.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string z(size, '\0');
    compress2(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
              static_cast<uLong>(raw.size()), 9);
    z.resize(size);
    std::string out = "\x89PNG\r\n\x1a\n";
    std::string ihdr;
    put32be(ihdr, static_cast<std::uint32_t>(w));
    put32be(ihdr, static_cast<std::uint32_t>(h));
    // The explicit length keeps the zero bytes, at which a plain C string would end.
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB
    chunk(out, "IHDR", ihdr);
    chunk(out, "IDAT", z);
    chunk(out, "IEND", "");
    return out;
}

std::string bmp(int w, int h, const std::vector<std::uint8_t>& rgb) {
    // A BMP row fills a multiple of 4 bytes: 3 pixels are 9 bytes, stored as 12 with 3 zeros after
    // them.
    const int row = (3 * w + 3) & ~3;
    std::string out = "BM";
    put32le(out, static_cast<std::uint32_t>(54 + row * h));
    put32le(out, 0);
    put32le(out, 54);
    put32le(out, 40);
    put32le(out, static_cast<std::uint32_t>(w));
    put32le(out, static_cast<std::uint32_t>(h));  // bottom row first
    put16le(out, 1);
    put16le(out, 24);
    for (int i = 0; i < 6; ++i) put32le(out, 0);
    for (int y = h - 1; y >= 0; --y) {
        const std::uint8_t* p = rgb.data() + static_cast<std::size_t>(y) * 3 * w;
        for (int x = 0; x < w; ++x) {
            // BMP wants blue, green, red, so each pixel is turned round.
            out.push_back(static_cast<char>(p[3 * x + 2]));
            out.push_back(static_cast<char>(p[3 * x + 1]));
            out.push_back(static_cast<char>(p[3 * x]));
        }
        out.append(static_cast<std::size_t>(row - 3 * w), '\0');
    }
    return out;
}

}  // namespace

std::string write_image(const std::filesystem::path& path, int width, int height, const std::vector<std::uint8_t>& rgb) {
    const std::string ext = path.extension().string();
    std::string data;
    // The comparison is case-sensitive: ".PNG" is refused.
    if (ext == ".png") data = png(width, height, rgb);
    else if (ext == ".bmp") data = bmp(width, height, rgb);
    else return path.string() + ": a screenshot is a .png or a .bmp file";
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) return path.string() + ": cannot write the screenshot";
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
    return f ? std::string() : path.string() + ": cannot write the screenshot";
}

}  // namespace gs::window
