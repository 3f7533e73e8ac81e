/*
 * Draws a frame with OpenGL in two stages: the 3D scene, then flat rectangles and texts over it.
 * draw_scene() renders the shadow map first, then shapes and points, going through an off-screen
 * image only when a post effect is active. The 2D calls share the program, vertex array and
 * blending that begin_2d() sets, so fill(), frame_rect() and text() belong between it and
 * end_2d(). Built-in meshes and programs are made once in the constructor, while fonts and text
 * textures are made on demand and cached. The GL context must be current for all of this,
 * including destruction.
 */
#include "window/gpu.h"

#include <SDL.h>
#include <SDL_ttf.h>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace gs::window {

namespace {

// Upper limit on cached text textures; text_texture() drops the oldest one made before it would go
// past this.
constexpr std::size_t kTextCacheSize = 512;

// The post-processing pass: a plain copy of the scene image until image
// effects bring shaders of their own.
// The post-processing pass of the glitch effects: tears, jumping rows,
// colour fringes and a squeeze, from the effects' material parameters.
const char* kPostVs = R"(#version 330 core
out vec2 v_uv;
void main() {
    vec2 p = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2) * 2.0 - 1.0;
    v_uv = p * 0.5 + 0.5;
    gl_Position = vec4(p, 0.0, 1.0);
})";

const char* kPostFs = R"(#version 330 core
in vec2 v_uv;
uniform sampler2D u_image;
uniform float u_filter;
uniform float u_flip_up;
uniform float u_flip_down;
uniform float u_displace;
uniform float u_scale;
uniform float u_intensity;
uniform float u_texel_x;
out vec4 o_color;
float noise(float row) { return fract(sin(row * 12.9898) * 43758.5453); }
void main() {
    vec2 uv = v_uv;
    uv.y = (uv.y - 0.5) * u_scale + 0.5;
    if (uv.y < u_flip_up) uv.x += (u_flip_up - uv.y) * 0.25 * max(u_intensity, 0.2);
    if (uv.y > u_flip_down) uv.x -= (uv.y - u_flip_down) * 0.25 * max(u_intensity, 0.2);
    uv.x += (noise(floor(uv.y * 48.0)) - 0.5) * u_displace * 0.2;
    vec2 fringe = vec2(u_filter * u_texel_x, 0.0);
    vec3 c = vec3(texture(u_image, uv + fringe).r, texture(u_image, uv).g, texture(u_image, uv - fringe).b);
    o_color = vec4(c, 1.0);
})";

// Turns window pixels with y down into clip space with y up: on an 800 by 600 screen, pixel (400,
// 150) becomes (0, 0.5). The unit corner doubles as the texture coordinate, so the first row of an
// uploaded picture lands at the top.
const char* kFlatVs = R"(#version 330 core
layout(location = 0) in vec2 a_unit;
uniform vec4 u_rect;
uniform vec2 u_screen;
out vec2 v_uv;
void main() {
    vec2 px = u_rect.xy + a_unit * u_rect.zw;
    v_uv = a_unit;
    gl_Position = vec4(px.x / u_screen.x * 2.0 - 1.0, 1.0 - px.y / u_screen.y * 2.0, 0.0, 1.0);
})";

// Texts multiply their white picture by u_color; plain rectangles use u_color alone and never
// sample the texture.
const char* kFlatFs = R"(#version 330 core
in vec2 v_uv;
uniform vec4 u_color;
uniform int u_textured;
uniform sampler2D u_tex;
out vec4 o_color;
void main() {
    o_color = u_textured == 1 ? texture(u_tex, v_uv) * u_color : u_color;
})";

// gl_PointSize takes effect on desktop OpenGL only while GL_PROGRAM_POINT_SIZE is enabled, which
// draw_points() sees to.
const char* kPointVs = R"(#version 330 core
layout(location = 0) in vec3 a_pos;
uniform mat4 u_view_proj;
void main() {
    gl_Position = u_view_proj * vec4(a_pos, 1.0);
    gl_PointSize = 3.0;
})";

const char* kPointFs = R"(#version 330 core
out vec4 o_color;
void main() { o_color = vec4(1.0, 0.9, 0.6, 1.0); })";

// True on an OpenGL ES context (the browser's WebGL 2).
bool context_is_es() {
    // Desktop version strings start with a number, those of ES with this prefix. A null string
    // counts as desktop.
    const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    return version != nullptr && std::strncmp(version, "OpenGL ES", 9) == 0;
}

// The shaders are written for OpenGL 3.3 core. On an OpenGL ES 3.0 context
// their first line becomes the ES version with default precisions, which ES
// asks for and the desktop has built in.
std::string for_context(const char* src) {
    std::string text(src);
    if (!context_is_es()) return text;
    // The old version line is cut off through its newline, because #version may appear only once
    // and must come first. A source without such a line is kept whole.
    const std::size_t end = text.rfind("#version", 0) == 0 ? text.find('\n') : 0;
    return "#version 300 es\n"
           "precision highp float;\n"
           "precision highp int;\n"
           "precision highp sampler2D;\n"
           "precision highp sampler2DShadow;\n" +
           text.substr(end == std::string::npos ? text.size() : end + (end > 0 ? 1 : 0));
}

GLuint compile(GLenum kind, const char* src) {
    GLuint s = glCreateShader(kind);
    // Must be a named local: the source pointer below points into it until glShaderSource has
    // copied the text.
    const std::string text = for_context(src);
    const char* source = text.c_str();
    glShaderSource(s, 1, &source, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[2048];
        glGetShaderInfoLog(s, sizeof log, nullptr, log);
        // The driver's log travels in the exception, cut to fit the buffer.
        throw std::runtime_error(std::string("shader does not compile: ") + log);
    }
    return s;
}

}  // namespace

GLuint gl_program(const char* vs, const char* fs) {
    GLuint p = glCreateProgram();
    GLuint v = compile(GL_VERTEX_SHADER, vs), f = compile(GL_FRAGMENT_SHADER, fs);
    glAttachShader(p, v);
    glAttachShader(p, f);
    glLinkProgram(p);
    // Attached shaders are only marked for deletion here; GL frees them together with the program.
    glDeleteShader(v);
    glDeleteShader(f);
    GLint ok = 0;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[2048];
        glGetProgramInfoLog(p, sizeof log, nullptr, log);
        throw std::runtime_error(std::string("shaders do not link: ") + log);
    }
    return p;
}

namespace {

// Gives -1 for a uniform the program does not use, and GL ignores values set at location -1.
GLint loc(GLuint prog, const char* name) { return glGetUniformLocation(prog, name); }

// Packs a colour into 32 bits, red in the top byte, for use in the text cache key. Channels are
// clamped and rounded: (1, 0.5, 0, 1) becomes 0xFF8000FF, so colours that round alike share an
// entry.
std::uint32_t pack(const Color& c) {
    auto b = [](float v) { return static_cast<std::uint32_t>(std::clamp(v, 0.f, 1.f) * 255.f + 0.5f); };
    return b(c.r) << 24 | b(c.g) << 16 | b(c.b) << 8 | b(c.a);
}

// Vertex: position (3), normal (3), side (1).
void push_vertex(std::vector<float>& v, glm::vec3 p, glm::vec3 n, float side) {
    v.insert(v.end(), {p.x, p.y, p.z, n.x, n.y, n.z, side});
}

}  // namespace

Gpu::Gpu(std::string font_path) : font_path_(std::move(font_path)) {
    build_scene();
    flat_prog_ = gl_program(kFlatVs, kFlatFs);
    post_prog_ = gl_program(kPostVs, kPostFs);
    point_prog_ = gl_program(kPointVs, kPointFs);
    build_meshes();
    // A core profile refuses to draw without a vertex array bound, even when the shader reads no
    // attributes; present() uses this one.
    glGenVertexArrays(1, &empty_vao_);

    // Two triangles over the unit square; kFlatVs stretches them to the wanted rectangle.
    const float unit[] = {0, 0, 1, 0, 1, 1, 0, 0, 1, 1, 0, 1};
    glGenVertexArrays(1, &quad_vao_);
    glGenBuffers(1, &quad_vbo_);
    glBindVertexArray(quad_vao_);
    glBindBuffer(GL_ARRAY_BUFFER, quad_vbo_);
    glBufferData(GL_ARRAY_BUFFER, sizeof unit, unit, GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);

    glGenVertexArrays(1, &point_vao_);
    glGenBuffers(1, &point_vbo_);
    glBindVertexArray(point_vao_);
    glBindBuffer(GL_ARRAY_BUFFER, point_vbo_);
    glEnableVertexAttribArray(0);
    // The vertex array remembers the buffer bound at this moment, so draw_points() only has to
    // refill that buffer.
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
    glBindVertexArray(0);

    // A failure here does not throw: font() opens nothing once font_error_ is set, and drawing
    // goes on without texts.
    if (TTF_Init() != 0) font_error_ = std::string("cannot start SDL2_ttf: ") + TTF_GetError();
}

Gpu::~Gpu() {
    for (auto& [key, t] : texts_) glDeleteTextures(1, &t.tex);
    // The map also holds null entries for sizes that failed to open. Fonts must be closed before
    // TTF_Quit.
    for (auto& [size, f] : fonts_)
        if (f) TTF_CloseFont(f);
    if (TTF_WasInit()) TTF_Quit();
    for (Mesh* m : {&box_, &sphere_, &capsule_, &cylinder_, &plane_}) {
        glDeleteVertexArrays(1, &m->vao);
        glDeleteBuffers(1, &m->vbo);
        glDeleteBuffers(1, &m->ibo);
    }
    glDeleteVertexArrays(1, &empty_vao_);
    glDeleteVertexArrays(1, &quad_vao_);
    glDeleteBuffers(1, &quad_vbo_);
    glDeleteVertexArrays(1, &point_vao_);
    glDeleteBuffers(1, &point_vbo_);
    // The off-screen target exists only if a post effect has been active at some time.
    if (fbo_) {
        glDeleteFramebuffers(1, &fbo_);
        glDeleteTextures(1, &color_tex_);
        glDeleteRenderbuffers(1, &depth_rb_);
    }
    release_scene();
    for (GLuint p : {flat_prog_, point_prog_, post_prog_}) glDeleteProgram(p);
}

Gpu::Mesh Gpu::upload(const std::vector<float>& vertices, const std::vector<std::uint32_t>& indices) {
    // Position, normal, and the shade of the face.
    static constexpr VertexAttribute kPrimitive[] = {{0, 3}, {1, 3}, {2, 1}};
    return upload(vertices, indices, kPrimitive);
}

// Builds one indexed mesh from interleaved floats. The attributes must be listed in the order they
// have in a vertex and cover it completely, since the stride is worked out from their sum.
Gpu::Mesh Gpu::upload(const std::vector<float>& vertices, const std::vector<std::uint32_t>& indices,
                      std::span<const VertexAttribute> attributes) {
    Mesh m;
    glGenVertexArrays(1, &m.vao);
    glGenBuffers(1, &m.vbo);
    glGenBuffers(1, &m.ibo);
    glBindVertexArray(m.vao);
    glBindBuffer(GL_ARRAY_BUFFER, m.vbo);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(float)), vertices.data(), GL_STATIC_DRAW);
    // The index buffer binding is stored in the bound vertex array, so it must happen after that
    // array is bound and stay in place until it is unbound.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m.ibo);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(std::uint32_t)), indices.data(),
                 GL_STATIC_DRAW);
    // For the primitive layout 3 + 3 + 1 this gives 7 floats, a stride of 28 bytes, and offsets 0,
    // 12 and 24.
    int floats = 0;
    for (const VertexAttribute& a : attributes) floats += a.floats;
    const auto stride = static_cast<GLsizei>(static_cast<std::size_t>(floats) * sizeof(float));
    std::size_t offset = 0;
    for (const VertexAttribute& a : attributes) {
        glEnableVertexAttribArray(a.index);
        glVertexAttribPointer(a.index, a.floats, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(offset));
        offset += static_cast<std::size_t>(a.floats) * sizeof(float);
    }
    glBindVertexArray(0);
    // Counts indices, not vertices, as an indexed draw call needs.
    m.count = static_cast<GLsizei>(indices.size());
    return m;
}

void Gpu::build_meshes() {
    {  // Unit box, one normal per face.
        std::vector<float> v;
        std::vector<std::uint32_t> idx;
        for (int axis = 0; axis < 3; ++axis)
            for (int sign = -1; sign <= 1; sign += 2) {
                glm::vec3 n(0.f);
                n[axis] = static_cast<float>(sign);
                // Any axis at right angles to the normal will do for a; the cross product then
                // gives the face's other direction.
                const glm::vec3 a = axis == 0 ? glm::vec3(0, 1, 0) : glm::vec3(1, 0, 0);
                const glm::vec3 b = glm::cross(n, a);
                // A vertex is 7 floats, so this is the index of the face's first corner: 0, 4, 8
                // and so on. Corners are not shared between faces, which keeps each normal flat.
                const auto base = static_cast<std::uint32_t>(v.size() / 7);
                for (int k = 0; k < 4; ++k) {
                    // The corners go round the square, so the two triangles below share the
                    // diagonal from the first to the third.
                    const float s = (k == 1 || k == 2) ? 0.5f : -0.5f, t = (k >= 2) ? 0.5f : -0.5f;
                    push_vertex(v, n * 0.5f + a * s + b * t, n, 0.f);
                }
                idx.insert(idx.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
            }
        box_ = upload(v, idx);
    }
    // Sphere of diameter 1 and a capsule of radius 1 whose hemispheres the
    // vertex shader pushes apart by the cylinder's half length.
    constexpr int kSlices = 20, kHalfStacks = 7;
    // Builds a sphere from rings of vertices. With split set, the equator ring is doubled and each
    // half is marked with side 1 or -1 so that the shader can tell them apart.
    auto round = [&](float radius, bool split) {
        std::vector<float> v;
        std::vector<std::uint32_t> idx;
        // 15 rings for the sphere, 16 for the capsule.
        const int rings = 2 * kHalfStacks + (split ? 2 : 1);
        for (int r = 0; r < rings; ++r) {
            // Rings run from the top pole to the bottom; a split capsule has
            // the equator twice (top and bottom side).
            int stack = r;
            float side = 0.f;
            if (split) {
                // Rings 7 and 8 both get stack 7, the equator, the first with side 1 and the
                // second with side -1; later rings lag by one.
                stack = r <= kHalfStacks ? r : r - 1;
                side = r <= kHalfStacks ? 1.f : -1.f;
            }
            const float phi = static_cast<float>(M_PI) * static_cast<float>(stack) / (2 * kHalfStacks);
            // The last vertex repeats the first position to close the ring, so a ring has 21
            // vertices for 20 slices.
            for (int s = 0; s <= kSlices; ++s) {
                const float th = 2.f * static_cast<float>(M_PI) * static_cast<float>(s) / kSlices;
                const glm::vec3 n(std::sin(phi) * std::cos(th), std::cos(phi), std::sin(phi) * std::sin(th));
                push_vertex(v, n * radius, n, side);
            }
        }
        for (int r = 0; r + 1 < rings; ++r)
            for (int s = 0; s < kSlices; ++s) {
                // b is the vertex directly below a in the next ring. In the capsule, the strip
                // between the two equator rings has no height here and becomes the straight wall
                // once the halves are moved apart.
                const auto a = static_cast<std::uint32_t>(r * (kSlices + 1) + s), b = a + kSlices + 1;
                idx.insert(idx.end(), {a, b, a + 1, a + 1, b, b + 1});
            }
        return upload(v, idx);
    };
    sphere_ = round(0.5f, false);
    capsule_ = round(1.f, true);
    {  // Cylinder of diameter 1 and height 1 along y: a smooth side and two flat caps.
        std::vector<float> v;
        std::vector<std::uint32_t> idx;
        // Vertices come in pairs, top at even and bottom at odd indices, so slice s starts at
        // index 2 * s.
        for (int s = 0; s <= kSlices; ++s) {
            const float th = 2.f * static_cast<float>(M_PI) * static_cast<float>(s) / kSlices;
            const glm::vec3 n(std::cos(th), 0.f, std::sin(th));
            push_vertex(v, n * 0.5f + glm::vec3(0, 0.5f, 0), n, 0.f);
            push_vertex(v, n * 0.5f - glm::vec3(0, 0.5f, 0), n, 0.f);
        }
        for (int s = 0; s < kSlices; ++s) {
            const auto a = static_cast<std::uint32_t>(2 * s);
            idx.insert(idx.end(), {a, a + 1, a + 2, a + 2, a + 1, a + 3});
        }
        // The caps have vertices of their own, because their normals point along y while those of
        // the side point outwards.
        for (int cap = 0; cap < 2; ++cap) {
            const float y = cap == 0 ? 0.5f : -0.5f;
            const glm::vec3 n(0.f, cap == 0 ? 1.f : -1.f, 0.f);
            const auto centre = static_cast<std::uint32_t>(v.size() / 7);
            push_vertex(v, {0.f, y, 0.f}, n, 0.f);
            for (int s = 0; s <= kSlices; ++s) {
                const float th = 2.f * static_cast<float>(M_PI) * static_cast<float>(s) / kSlices;
                push_vertex(v, {0.5f * std::cos(th), y, 0.5f * std::sin(th)}, n, 0.f);
            }
            for (int s = 0; s < kSlices; ++s) {
                // The rim starts right after the centre vertex. It too repeats its first point, so
                // a + 1 stays valid for the last slice.
                const auto a = centre + 1 + static_cast<std::uint32_t>(s);
                idx.insert(idx.end(), {centre, a, a + 1});
            }
        }
        cylinder_ = upload(v, idx);
    }
    {  // Plane 1 x 1 in x and z, facing up.
        std::vector<float> v;
        const glm::vec3 n(0.f, 1.f, 0.f);
        for (const auto& [x, z] : {std::pair{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}})
            push_vertex(v, {x, 0.f, z}, n, 0.f);
        plane_ = upload(v, {0, 1, 2, 0, 2, 3});
    }
}

// Makes the off-screen colour and depth images match the window size. An unchanged size returns at
// once; a new size keeps the GL names and only replaces their storage.
void Gpu::ensure_target(int width, int height) {
    if (fbo_ && width == target_w_ && height == target_h_) return;
    if (!fbo_) {
        glGenFramebuffers(1, &fbo_);
        glGenTextures(1, &color_tex_);
        glGenRenderbuffers(1, &depth_rb_);
    }
    target_w_ = width;
    target_h_ = height;
    glBindTexture(GL_TEXTURE_2D, color_tex_);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindRenderbuffer(GL_RENDERBUFFER, depth_rb_);
    // Depth is never sampled afterwards, so a renderbuffer is enough; it must have the same size
    // as the colour image.
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color_tex_, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth_rb_);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void Gpu::draw_scene(const SceneView& scene, int width, int height) {
    // A size of zero would break the aspect ratio below and the off-screen images.
    width = std::max(width, 1);
    height = std::max(height, 1);
    // Straight onto the window unless an image effect reads the picture: a
    // software renderer pays for every full-screen copy.
    const bool offscreen = scene.post.active;
    if (offscreen) ensure_target(width, height);
    // Runs before the target and viewport are set, so that the scene does not inherit those of the
    // shadow pass.
    draw_shadow_map(scene);
    glBindFramebuffer(GL_FRAMEBUFFER, offscreen ? fbo_ : 0);
    glViewport(0, 0, width, height);
    glClear(GL_DEPTH_BUFFER_BIT);  // the background covers every pixel

    const float aspect = static_cast<float>(width) / static_cast<float>(height);
    // The field of view is vertical, so a wider window shows more at the sides. Anything nearer
    // than 0.05 or farther than 600 units is clipped.
    const glm::mat4 proj =
        glm::perspective(glm::radians(static_cast<float>(scene.view.fov_degrees)), aspect, 0.05f, 600.f);
    const glm::mat4 view_proj = proj * view_matrix(scene.view);
    draw_shapes(scene, view_proj);
    draw_points(scene, view_proj);
    if (offscreen) present(scene.post, width, height);
    glDisable(GL_DEPTH_TEST);
    glBindVertexArray(0);
}

// Picks the built-in mesh for a primitive. Model has none of its own here and gets the box, so the
// reference is valid for every kind.
const Gpu::Mesh& Gpu::mesh(Primitive::Kind kind) const {
    switch (kind) {
        case Primitive::Kind::Box: return box_;
        case Primitive::Kind::Sphere: return sphere_;
        case Primitive::Kind::Capsule: return capsule_;
        case Primitive::Kind::Cylinder: return cylinder_;
        case Primitive::Kind::Plane: return plane_;
        case Primitive::Kind::Model: break;
    }
    return box_;
}

void Gpu::draw_points(const SceneView& scene, const glm::mat4& view_proj) {
    if (scene.points.empty()) return;
#ifdef GL_PROGRAM_POINT_SIZE
    // Always on in OpenGL ES, which has no switch for it.
    if (!context_is_es()) glEnable(GL_PROGRAM_POINT_SIZE);
#endif
    glUseProgram(point_prog_);
    glUniformMatrix4fv(loc(point_prog_, "u_view_proj"), 1, GL_FALSE, glm::value_ptr(view_proj));
    glBindVertexArray(point_vao_);
    glBindBuffer(GL_ARRAY_BUFFER, point_vbo_);
    // Replaces the whole buffer on each call, so the number of points may change from frame to
    // frame. The points are read as tightly packed float triples, 12 bytes apart.
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(scene.points.size() * sizeof(glm::vec3)),
                 scene.points.data(), GL_STREAM_DRAW);
    glDrawArrays(GL_POINTS, 0, static_cast<GLsizei>(scene.points.size()));
}

// Post-processing onto the window: the image effects' pass over the
// off-screen picture.
void Gpu::present(const PostParams& p, int width, int height) {
    glDisable(GL_DEPTH_TEST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, width, height);
    glUseProgram(post_prog_);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, color_tex_);
    // The effects push rows past the left and right edges; mirroring fills the gap with picture,
    // so 1.05 reads the column at 0.95, where clamping would smear the edge. Vertically the clamp
    // from ensure_target() stays.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_MIRRORED_REPEAT);
    glUniform1i(loc(post_prog_, "u_image"), 0);
    glUniform1f(loc(post_prog_, "u_filter"), p.filter);
    glUniform1f(loc(post_prog_, "u_flip_up"), p.flip_up);
    glUniform1f(loc(post_prog_, "u_flip_down"), p.flip_down);
    glUniform1f(loc(post_prog_, "u_displace"), p.displace);
    glUniform1f(loc(post_prog_, "u_scale"), p.scale);
    glUniform1f(loc(post_prog_, "u_intensity"), p.intensity);
    // The width of one pixel at a height of 720, scaled with the window so that fringes keep their
    // relative size: at 1920 by 1080 it is 1.5 pixels, or 1.5 / 1920.
    glUniform1f(loc(post_prog_, "u_texel_x"), static_cast<float>(height) / 720.f / static_cast<float>(width));
    glBindVertexArray(empty_vao_);
    // kPostVs derives three corners from the vertex number, (-1, -1), (3, -1) and (-1, 3): one
    // triangle large enough to cover the window.
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
}

// --- 2D --------------------------------------------------------------------------------

void Gpu::begin_2d(int width, int height) {
    // The flat shader divides by the screen size, so it must not be zero.
    ui_w_ = std::max(width, 1);
    ui_h_ = std::max(height, 1);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, ui_w_, ui_h_);
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glUseProgram(flat_prog_);
    glUniform2f(loc(flat_prog_, "u_screen"), static_cast<float>(ui_w_), static_cast<float>(ui_h_));
    glUniform1i(loc(flat_prog_, "u_tex"), 0);
    // The program and this vertex array stay bound for the calls that follow; anything else bound
    // in between would break them.
    glBindVertexArray(quad_vao_);
}

void Gpu::fill(const Rect& r, const Color& c) {
    // Invisible or empty rectangles cost no draw call; frame_rect() also relies on this when its
    // sides have no height left.
    if (c.a <= 0.f || r.w <= 0 || r.h <= 0) return;
    glUniform4f(loc(flat_prog_, "u_rect"), r.x, r.y, r.w, r.h);
    glUniform4f(loc(flat_prog_, "u_color"), c.r, c.g, c.b, c.a);
    glUniform1i(loc(flat_prog_, "u_textured"), 0);
    glDrawArrays(GL_TRIANGLES, 0, 6);
}

// Draws the border inside the rectangle as four strips. The side strips stop short of the top and
// bottom ones, so a translucent colour is not blended twice in the corners: 100 by 40 with
// thickness 2 has sides 36 high.
void Gpu::frame_rect(const Rect& r, const Color& c, float t) {
    fill({r.x, r.y, r.w, t}, c);
    fill({r.x, r.y + r.h - t, r.w, t}, c);
    fill({r.x, r.y + t, t, r.h - 2 * t}, c);
    fill({r.x + r.w - t, r.y + t, t, r.h - 2 * t}, c);
}

// Opens a font once per size, limited to 4 to 400 pixels. The first failure sets font_error_,
// after which no further size is tried, while sizes already open keep working. Null results are
// cached as well.
_TTF_Font* Gpu::font(int pixel_size) {
    pixel_size = std::clamp(pixel_size, 4, 400);
    if (auto it = fonts_.find(pixel_size); it != fonts_.end()) return it->second;
    TTF_Font* f = nullptr;
    if (font_error_.empty()) {
        f = TTF_OpenFont(font_path_.c_str(), pixel_size);
        if (!f) font_error_ = "cannot open the font " + font_path_ + ": " + TTF_GetError();
    }
    fonts_[pixel_size] = f;
    return f;
}

// Returns the cached picture of a text, rendering it on a miss, or null when there is nothing to
// draw or rendering fails. The pointer holds until the entry is evicted, so use it before asking
// for another text.
const Gpu::TextTexture* Gpu::text_texture(const std::string& s, int pixel_size, const Color& c) {
    TextKey key{s, pixel_size, pack(c)};
    if (auto it = texts_.find(key); it != texts_.end()) return &it->second;
    TTF_Font* f = font(pixel_size);
    if (!f || s.empty()) return nullptr;
    // Rendered in white because the flat shader multiplies in the real colour.
    const SDL_Color white{255, 255, 255, 255};
    SDL_Surface* raw = TTF_RenderUTF8_Blended(f, s.c_str(), white);
    if (!raw) return nullptr;
    // On little-endian machines this format lies in memory as R, G, B, A bytes, which is what the
    // upload below expects.
    SDL_Surface* rgba = SDL_ConvertSurfaceFormat(raw, SDL_PIXELFORMAT_ABGR8888, 0);
    SDL_FreeSurface(raw);
    if (!rgba) return nullptr;
    TextTexture t;
    t.w = rgba->w;
    t.h = rgba->h;
    glGenTextures(1, &t.tex);
    glBindTexture(GL_TEXTURE_2D, t.tex);
    // SDL may pad its rows, so GL is told the real row length in pixels. It must go back to 0
    // afterwards or later uploads would be read with this length.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rgba->pitch / 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, t.w, t.h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba->pixels);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    SDL_FreeSurface(rgba);
    // A text that changes every frame (a countdown) must not fill the memory.
    if (texts_.size() >= kTextCacheSize) {
        // The queue and the map hold the same keys, so the lookup succeeds. Age counts from
        // creation, as a cache hit does not move an entry: the 513th distinct text pushes out the
        // first one made, however often that was used.
        auto old = texts_.find(text_order_.front());
        glDeleteTextures(1, &old->second.tex);
        texts_.erase(old);
        text_order_.pop_front();
    }
    // The key is copied into the queue first, because the next line moves it into the map.
    text_order_.push_back(key);
    return &texts_.emplace(std::move(key), t).first->second;
}

std::pair<int, int> Gpu::measure(const std::string& s, int pixel_size) {
    TTF_Font* f = font(pixel_size);
    // An empty text, or one without a font, still reports the line height, so a layout built on it
    // does not collapse.
    if (!f || s.empty()) return {0, pixel_size};
    int w = 0, h = 0;
    TTF_SizeUTF8(f, s.c_str(), &w, &h);
    return {w, h};
}

void Gpu::text(const std::string& s, int pixel_size, float x, float y, const Color& c) {
    const TextTexture* t = text_texture(s, pixel_size, c);
    if (!t) return;
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, t->tex);
    // Whole pixel positions line the texture up with the screen; at fractions, linear filtering
    // would blur the letters.
    glUniform4f(loc(flat_prog_, "u_rect"), std::round(x), std::round(y), static_cast<float>(t->w),
                static_cast<float>(t->h));
    glUniform4f(loc(flat_prog_, "u_color"), c.r, c.g, c.b, c.a);
    glUniform1i(loc(flat_prog_, "u_textured"), 1);
    glDrawArrays(GL_TRIANGLES, 0, 6);
}

void Gpu::end_2d() {
    // Without this, the blending from begin_2d() would carry over into whatever is drawn next.
    glDisable(GL_BLEND);
    glBindVertexArray(0);
    glUseProgram(0);
}

}  // namespace gs::window
