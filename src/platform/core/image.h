/*
 * Keeps an image as one flat vector of float pixels, opaque black at first when built with a size.
 */
#pragma once
// Off-screen images for the render step's post-processing.

#include <glm/glm.hpp>

#include <vector>

namespace gs {

struct RenderTexture {
    int width = 0;
    int height = 0;
    std::vector<glm::vec4> pixels;  // row-major, RGBA 0..1

    RenderTexture() = default;
    RenderTexture(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h, glm::vec4(0, 0, 0, 1)) {}
    // Needs x in 0..width-1 and y in 0..height-1; at width 4, (1, 2) is pixels[9].
    [[nodiscard]] glm::vec4& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
    [[nodiscard]] const glm::vec4& at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

}  // namespace gs
