#pragma once
// Writes a screenshot: .png (zlib-compressed) or .bmp, by the path's extension.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace gs::window {

// `rgb`: width x height pixels, 3 bytes each, the top row first. Returns an
// error message, empty on success.
[[nodiscard]] std::string write_image(const std::filesystem::path& path, int width, int height,
                                      const std::vector<std::uint8_t>& rgb);

}  // namespace gs::window
