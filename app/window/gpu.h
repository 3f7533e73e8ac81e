#pragma once
// Drawing with OpenGL 3.3 core: the scene's primitives and model meshes (the
// models' buffers and pictures uploaded once per file and mesh) lit by the
// scene's lights with the moon's shadow map, the dissolve, the
// post-processing pass, and flat 2D shapes and texts for the UI.

#include "platform/core/values.h"
#include "window/scene_view.h"

#include "window/gl.h"

#include <glm/glm.hpp>

#include <array>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <span>
#include <vector>

struct _TTF_Font;

namespace gs::window {

// Compiles and links a program (throws std::runtime_error with the log).
GLuint gl_program(const char* vs, const char* fs);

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
    // A model file on the GPU: its pictures (one texture array) and its
    // meshes, each one draw.
    struct GpuModel {
        std::shared_ptr<const Model> model;  // the file's model these came from
        GLuint pictures = 0;
        std::map<const ModelMesh*, Mesh> meshes;
    };
    // The scene program's uniforms, for the shaded pass and the shadow pass.
    struct SceneLocs {
        GLint model = -1, normal = -1, view_proj = -1, shadow_mat = -1, radius = -1, half = -1, skinned = -1,
              joints = -1, uv_stretch = -1, color = -1, emissive = -1, unlit = -1, pictures = -1,
              dissolve_amount = -1, dissolve_color = -1, noise = -1;
    };

    void build_meshes();
    // Interleaved float attributes, in the order of the vertex data.
    struct VertexAttribute {
        GLuint index;
        int floats;
    };
    Mesh upload(const std::vector<float>& vertices, const std::vector<std::uint32_t>& indices);
    Mesh upload(const std::vector<float>& vertices, const std::vector<std::uint32_t>& indices,
                std::span<const VertexAttribute> attributes);
    void ensure_target(int width, int height);
    // The steps of draw_scene: the shapes and the background into the
    // off-screen target, the particles, then the target onto the window.
    void draw_shapes(const SceneView& scene, const glm::mat4& view_proj);
    // The lights' uniforms; the moon's shadow map drawn first where it shines.
    void set_lights(const SceneView& scene, GLuint prog, const SceneLocs& l);
    template <typename Keep>
    void draw_list(const std::vector<Primitive>& list, const SceneView& scene, Keep keep, bool small_first);
    // The scene's programs: plain, dissolving, and the shadow pass's two.
    [[nodiscard]] std::array<GLuint, 4> programs() const {
        return {scene_prog_, dissolve_prog_, shadow_prog_, shadow_dissolve_prog_};
    }
    void draw_shadow_map(const SceneView& scene);
    // One primitive or model with the program whose uniforms are `l`.
    void draw_primitive(const Primitive& p, const SceneView& scene, const SceneLocs& l);
    const Mesh& model_mesh(const Primitive& p, GLuint& pictures);
    void free_model(GpuModel& gm);
    void build_noise();
    // The scene's programs and what they draw with (gpu_scene.cpp).
    void build_scene();
    void release_scene();
    void draw_points(const SceneView& scene, const glm::mat4& view_proj);
    void present(const PostParams& post, int width, int height);
    _TTF_Font* font(int pixel_size);
    const TextTexture* text_texture(const std::string& s, int pixel_size, const Color& c);

    GLuint scene_prog_ = 0, dissolve_prog_ = 0, shadow_prog_ = 0, shadow_dissolve_prog_ = 0;
    GLuint sky_prog_ = 0, post_prog_ = 0, flat_prog_ = 0, point_prog_ = 0;
    std::array<SceneLocs, 4> locs_;
    std::vector<std::size_t> order_;  // draw_list's order, kept between frames
    std::vector<std::size_t> big_;    // draw_list's big surfaces, drawn after the rest
    std::map<std::string, GpuModel> models_;  // by model file
    GLuint noise_tex_ = 0;
    GLuint shadow_fbo_ = 0, shadow_tex_ = 0;
    glm::mat4 shadow_mat_{1.f};
    bool shadows_ = false;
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
