#pragma once
// Drawing with OpenGL 3.3 core: the scene's primitives lit by one sun, the
// post-processing pass, and flat 2D shapes and texts for the UI.

#include "platform/core/values.h"
#include "window/scene_view.h"

#include "window/gl.h"

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <tuple>

struct _TTF_Font;

namespace gs::window {

struct Rect {
    float x = 0, y = 0, w = 0, h = 0;  // window pixels, y down
    [[nodiscard]] bool contains(float px, float py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};

class Gpu {
public:
    // Needs a current GL 3.3 core context. `font_path`: a TrueType font
    // (texts are not drawn if it cannot be opened; the reason is in font_error()).
    explicit Gpu(std::string font_path);
    Gpu(const Gpu&) = delete;
    Gpu& operator=(const Gpu&) = delete;
    ~Gpu();

    // The 3D pass into the off-screen image, then the post-processing pass
    // onto the window.
    void draw_scene(const SceneView& scene, int width, int height);

    // --- 2D, in window pixels (call after draw_scene) ---
    void begin_2d(int width, int height);
    void fill(const Rect& r, const Color& c);
    void frame_rect(const Rect& r, const Color& c, float thickness);
    // Text of `pixel_size` with its top left corner at (x, y).
    void text(const std::string& s, int pixel_size, float x, float y, const Color& c);
    // Width and height that text() would cover.
    [[nodiscard]] std::pair<int, int> measure(const std::string& s, int pixel_size);
    void end_2d();

    [[nodiscard]] const std::string& font_error() const noexcept { return font_error_; }

private:
    struct Mesh {
        GLuint vao = 0, vbo = 0, ibo = 0;
        GLsizei count = 0;
    };
    struct TextTexture {
        GLuint tex = 0;
        int w = 0, h = 0;
    };
    using TextKey = std::tuple<std::string, int, std::uint32_t>;

    void build_meshes();
    Mesh upload(const std::vector<float>& vertices, const std::vector<std::uint32_t>& indices);
    void ensure_target(int width, int height);
    // The steps of draw_scene: the shapes and the background into the
    // off-screen target, the particles, then the target onto the window.
    void draw_shapes(const SceneView& scene, const glm::mat4& view_proj);
    void draw_points(const SceneView& scene, const glm::mat4& view_proj);
    void present(const PostParams& post, int width, int height);
    _TTF_Font* font(int pixel_size);
    const TextTexture* text_texture(const std::string& s, int pixel_size, const Color& c);

    GLuint scene_prog_ = 0, sky_prog_ = 0, post_prog_ = 0, flat_prog_ = 0, point_prog_ = 0;
    [[nodiscard]] const Mesh& mesh(Primitive::Kind kind) const;

    Mesh box_, sphere_, capsule_, cylinder_, plane_;
    GLuint empty_vao_ = 0, quad_vao_ = 0, quad_vbo_ = 0, point_vao_ = 0, point_vbo_ = 0;
    GLuint fbo_ = 0, color_tex_ = 0, depth_rb_ = 0;
    int target_w_ = 0, target_h_ = 0, ui_w_ = 1, ui_h_ = 1;

    std::string font_path_, font_error_;
    std::map<int, _TTF_Font*> fonts_;
    std::map<TextKey, TextTexture> texts_;
    std::list<TextKey> text_order_;  // oldest first
};

}  // namespace gs::window
