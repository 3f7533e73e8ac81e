// The 3D pass: primitives and model meshes lit by the scene's lights, the
// moon's shadow map, the dissolve, and the sky behind them.
//
// The shaders are written so that they also compile as GLSL ES 3.00 (the
// browser build puts its own version and precision lines in front): no
// 330-only constructs, explicit precision on the shadow sampler.

#include "window/gpu.h"

#include "platform/media/model.h"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

namespace gs::window {

namespace {

constexpr int kMaxJoints = 48;      // joint matrices a skinned draw takes (the zombie has 11)
constexpr int kMaxPointLights = 8;  // the nearest ones to the eye shine
constexpr int kShadowSize = 1024;   // texels of the moon's shadow map
constexpr float kShadowHalf = 24.f; // metres around the viewed spot that cast and receive shadows
constexpr int kNoiseSize = 64;

// Attributes: 0 position, 1 normal, 2 the capsule's side (primitives), 3 UV,
// 4 joints, 5 weights, 6 base colour, 7 emissive colour, 8 picture layer (-1:
// none) (models: a whole mesh is one draw). The primitives leave 2.. at the
// values set once: white, no emission, no picture.
const char* kSceneVs = R"(#version 330 core
layout(location = 0) in vec3 a_pos;
layout(location = 1) in vec3 a_normal;
layout(location = 2) in float a_side;
layout(location = 3) in vec2 a_uv;
layout(location = 4) in vec4 a_joints;
layout(location = 5) in vec4 a_weights;
layout(location = 6) in vec4 a_color;
layout(location = 7) in vec3 a_emissive;
layout(location = 8) in float a_layer;
uniform mat4 u_model;
uniform mat3 u_normal_mat;
uniform mat4 u_view_proj;
uniform mat4 u_shadow_mat;
uniform float u_radius;
uniform float u_half;
uniform int u_skinned;
uniform mat4 u_joints[48];
uniform vec3 u_uv_stretch;
out vec3 v_world;
out vec3 v_normal;
out vec2 v_uv;
out vec3 v_local;
out vec4 v_shadow;
out vec4 v_color;
out vec3 v_emissive;
out float v_layer;
void main() {
    v_color = a_color;
    v_emissive = a_emissive;
    v_layer = a_layer;
    vec3 p = a_pos * u_radius + vec3(0.0, a_side * u_half, 0.0);
    vec3 n = a_normal;
    if (u_skinned == 1) {
        mat4 s = a_weights.x * u_joints[int(a_joints.x)] + a_weights.y * u_joints[int(a_joints.y)] +
                 a_weights.z * u_joints[int(a_joints.z)] + a_weights.w * u_joints[int(a_joints.w)];
        p = (s * vec4(p, 1.0)).xyz;
        n = mat3(s) * n;
    }
    vec4 w = u_model * vec4(p, 1.0);
    vec3 wn = normalize(u_normal_mat * n);
    // A stretched mesh repeats its texture along the face's two axes.
    vec3 an = abs(a_normal);
    vec2 stretch = an.y > 0.5 ? u_uv_stretch.xz : (an.x > 0.5 ? u_uv_stretch.zy : u_uv_stretch.xy);
    v_uv = a_uv * stretch;
    v_local = a_pos;
    v_world = w.xyz;
    v_normal = wn;
    // Pushed off the surface along its normal: no shadow acne.
    v_shadow = u_shadow_mat * vec4(w.xyz + wn * 0.05, 1.0);
    gl_Position = u_view_proj * w;
})";

const char* kSceneFs = R"(#version 330 core
in vec3 v_world;
in vec3 v_normal;
in vec2 v_uv;
in vec3 v_local;
in vec4 v_shadow;
in vec4 v_color;
in vec3 v_emissive;
in float v_layer;
uniform vec4 u_color;
uniform vec3 u_emissive;
uniform float u_unlit;
uniform highp sampler2DArray u_pictures;
uniform vec3 u_eye;
uniform vec3 u_fog;
uniform vec3 u_fog_range;
uniform vec3 u_to_sun;
uniform vec3 u_sun;
uniform vec3 u_ambient;
uniform float u_back;
uniform int u_shadows;
uniform highp sampler2DShadow u_shadow_map;
uniform int u_point_count;
uniform vec3 u_point_pos[8];
uniform vec4 u_point_color[8];
uniform vec2 u_dissolve_amount;
uniform vec4 u_dissolve_color;
uniform sampler2D u_noise;
out vec4 o_color;
void main() {
    float edge = 0.0;
#ifdef DISSOLVE
    float n = texture(u_noise, vec2(v_local.x + 0.61 * v_local.z, v_local.y) * 1.3).r;
    if (n < u_dissolve_amount.x) discard;
    // Nothing glows before the burning starts.
    edge = (1.0 - smoothstep(0.0, u_dissolve_amount.y, n - u_dissolve_amount.x)) * step(1e-4, u_dissolve_amount.x);
#endif
    vec4 base = u_color * v_color;
    if (v_layer >= 0.0) base *= texture(u_pictures, vec3(v_uv, v_layer));
    vec3 nrm = normalize(v_normal);
    float sunlit = max(dot(nrm, u_to_sun), 0.0);
    if (u_shadows == 1 && sunlit > 0.0) {
        vec3 s = v_shadow.xyz / v_shadow.w;
        if (all(greaterThan(s, vec3(0.0))) && all(lessThan(s, vec3(1.0)))) sunlit *= texture(u_shadow_map, s);
    }
    vec3 light = u_ambient + u_sun * sunlit + u_back * max(dot(nrm, -u_to_sun), 0.0);
    for (int i = 0; i < u_point_count; ++i) {
        vec3 d = u_point_pos[i] - v_world;
        float dist = length(d);
        float fade = clamp(1.0 - dist * u_point_color[i].w, 0.0, 1.0);
        light += u_point_color[i].rgb * (fade * fade * max(dot(nrm, d / max(dist, 1e-4)), 0.0));
    }
    vec3 c = base.rgb * mix(light, vec3(1.0), u_unlit) + u_emissive + v_emissive;
#ifdef DISSOLVE
    c = mix(c, u_dissolve_color.rgb * 1.6, edge);
#endif
    float fog = clamp((length(v_world - u_eye) - u_fog_range.x) * u_fog_range.y, 0.0, u_fog_range.z);
    o_color = vec4(mix(c, u_fog, fog), base.a);
})";

// The shadow pass: depth only; a dissolving body casts what is left of it.
const char* kShadowFs = R"(#version 330 core
in vec3 v_local;
uniform vec2 u_dissolve_amount;
uniform sampler2D u_noise;
out vec4 o_color;
void main() {
#ifdef DISSOLVE
    float n = texture(u_noise, vec2(v_local.x + 0.61 * v_local.z, v_local.y) * 1.3).r;
    if (n < u_dissolve_amount.x) discard;
#endif
    o_color = vec4(1.0);
})";

// The fragment shader with DISSOLVE defined (after its version line). Only
// dissolving meshes use it: a shader that may discard keeps a software
// renderer from testing depth before shading, so every hidden surface would
// be shaded too.
std::string with_dissolve(const char* fs) {
    std::string text(fs);
    const std::size_t eol = text.find('\n');
    return text.substr(0, eol + 1) + "#define DISSOLVE 1\n" + text.substr(eol + 1);
}

// The background: a sky above the horizon and dark ground below it, from the
// view direction of each pixel, found per corner and interpolated (cheap for
// a software renderer).
const char* kSkyVs = R"(#version 330 core
uniform mat4 u_inv_view_proj;
out vec3 v_dir;
void main() {
    vec2 p = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2) * 2.0 - 1.0;
    vec4 a = u_inv_view_proj * vec4(p, -1.0, 1.0);
    vec4 b = u_inv_view_proj * vec4(p, 1.0, 1.0);
    v_dir = b.xyz / b.w - a.xyz / a.w;
    gl_Position = vec4(p, 1.0, 1.0);
})";

const char* kSkyFs = R"(#version 330 core
in vec3 v_dir;
uniform vec3 u_horizon;
uniform vec3 u_zenith;
uniform vec3 u_ground;
out vec4 o_color;
void main() {
    vec3 dir = normalize(v_dir);
    vec3 c = dir.y >= 0.0 ? mix(u_horizon, u_zenith, sqrt(dir.y)) : mix(u_horizon * 0.5, u_ground, sqrt(-dir.y));
    o_color = vec4(c, 1.0);
})";

GLint loc(GLuint prog, const char* name) { return glGetUniformLocation(prog, name); }

// Model vertex: position (3), normal (3), UV (2), joints (4), weights (4),
// base colour (4), emissive (3), picture layer (1).
constexpr int kModelStride = 24;

// A smooth noise that tiles (two octaves of value noise), its values spread
// evenly over 0..1 by rank, so that a dissolve amount of a half leaves about
// half of the body.
std::vector<std::uint8_t> make_noise() {
    constexpr int n = kNoiseSize;
    std::uint32_t seed = 0x9e3779b9u;
    auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return static_cast<float>(seed & 0xffffu) / 65535.f;
    };
    std::vector<float> value(static_cast<std::size_t>(n * n), 0.f);
    for (const auto& [cells, weight] : {std::pair{8, 1.f}, std::pair{16, 0.5f}}) {
        std::vector<float> grid(static_cast<std::size_t>(cells * cells));
        for (float& v : grid) v = next();
        auto at = [&, c = cells](int gx, int gy) { return grid[static_cast<std::size_t>((gy % c) * c + gx % c)]; };
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const float fx = static_cast<float>(x * cells) / n, fy = static_cast<float>(y * cells) / n;
                const int x0 = static_cast<int>(fx), y0 = static_cast<int>(fy);
                const float tx = fx - static_cast<float>(x0), ty = fy - static_cast<float>(y0);
                const float sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
                const float top = at(x0, y0) + (at(x0 + 1, y0) - at(x0, y0)) * sx;
                const float bottom = at(x0, y0 + 1) + (at(x0 + 1, y0 + 1) - at(x0, y0 + 1)) * sx;
                value[static_cast<std::size_t>(y * n + x)] += (top + (bottom - top) * sy) * weight;
            }
    }
    std::vector<std::size_t> order(value.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return value[a] < value[b]; });
    std::vector<std::uint8_t> out(value.size());
    for (std::size_t rank = 0; rank < order.size(); ++rank)
        out[order[rank]] = static_cast<std::uint8_t>(rank * 256 / order.size());
    return out;
}

// A model's pictures as the layers of one texture array, each at the size of
// the largest (smaller ones stretched, nearest texel), so that a mesh with
// several pictures is still one draw. 0 without pictures.
GLuint upload_pictures(const std::vector<ModelImage>& images) {
    if (images.empty()) return 0;
    int w = 1, h = 1;
    for (const ModelImage& im : images) {
        w = std::max(w, im.width);
        h = std::max(h, im.height);
    }
    std::vector<std::uint8_t> layers(static_cast<std::size_t>(w) * h * 4 * images.size());
    for (std::size_t l = 0; l < images.size(); ++l) {
        const ModelImage& im = images[l];
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int sx = std::min(im.width - 1, x * im.width / w), sy = std::min(im.height - 1, y * im.height / h);
                const std::uint8_t* src = im.width > 0 ? &im.rgba[(static_cast<std::size_t>(sy) * im.width + sx) * 4] : nullptr;
                std::uint8_t* dst = &layers[((l * h + y) * w + x) * 4];
                for (int k = 0; k < 4; ++k) dst[k] = src ? src[k] : 255;
            }
    }
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D_ARRAY, t);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage3D(GL_TEXTURE_2D_ARRAY, 0, GL_RGBA8, w, h, static_cast<GLsizei>(images.size()), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 layers.data());
    glGenerateMipmap(GL_TEXTURE_2D_ARRAY);
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_NEAREST);
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_WRAP_T, GL_REPEAT);
    return t;
}

// What a glTF primitive's material gives each of its vertices.
struct PartLook {
    glm::vec4 base{1.f};
    glm::vec3 emissive{0.f};
    float layer = -1.f;
};

// A glTF primitive's vertices as drawn, appended to the mesh's; without
// normals, each triangle gets its own three vertices with the face's normal.
void model_vertices(const ModelPrimitive& mp, const PartLook& look, std::vector<float>& v, std::vector<std::uint32_t>& idx) {
    const bool flat = mp.normals.size() != mp.positions.size();
    auto push = [&](std::size_t i, const glm::vec3& n) {
        const glm::vec3& p = mp.positions[i];
        const glm::vec2 uv = i < mp.uvs.size() ? mp.uvs[i] : glm::vec2(0.f);
        const glm::vec4 j = i < mp.joints.size() ? glm::vec4(mp.joints[i]) : glm::vec4(0.f);
        const glm::vec4 w = i < mp.weights.size() ? mp.weights[i] : glm::vec4(0.f);
        const glm::vec4& c = look.base;
        const glm::vec3& e = look.emissive;
        v.insert(v.end(), {p.x, p.y, p.z, n.x, n.y, n.z, uv.x, uv.y, j.x, j.y, j.z, j.w, w.x, w.y, w.z, w.w, c.r, c.g, c.b, c.a,
                           e.x, e.y, e.z, look.layer});
    };
    if (!flat) {
        const auto first = static_cast<std::uint32_t>(v.size() / kModelStride);
        for (std::size_t i = 0; i < mp.positions.size(); ++i) push(i, mp.normals[i]);
        for (std::uint32_t i : mp.indices) idx.push_back(first + i);
        return;
    }
    for (std::size_t t = 0; t + 2 < mp.indices.size(); t += 3) {
        const glm::vec3 &a = mp.positions[mp.indices[t]], &b = mp.positions[mp.indices[t + 1]],
                        &c = mp.positions[mp.indices[t + 2]];
        glm::vec3 n = glm::cross(b - a, c - a);
        n = glm::length(n) > 0.f ? glm::normalize(n) : glm::vec3(0, 1, 0);
        for (int k = 0; k < 3; ++k) {
            idx.push_back(static_cast<std::uint32_t>(v.size() / kModelStride));
            push(mp.indices[t + static_cast<std::size_t>(k)], n);
        }
    }
}

}  // namespace

void Gpu::build_scene() {
    scene_prog_ = gl_program(kSceneVs, kSceneFs);
    dissolve_prog_ = gl_program(kSceneVs, with_dissolve(kSceneFs).c_str());
    shadow_prog_ = gl_program(kSceneVs, kShadowFs);
    shadow_dissolve_prog_ = gl_program(kSceneVs, with_dissolve(kShadowFs).c_str());
    sky_prog_ = gl_program(kSkyVs, kSkyFs);
    auto fill = [](GLuint prog, SceneLocs& l) {
        l.model = loc(prog, "u_model");
        l.normal = loc(prog, "u_normal_mat");
        l.view_proj = loc(prog, "u_view_proj");
        l.shadow_mat = loc(prog, "u_shadow_mat");
        l.radius = loc(prog, "u_radius");
        l.half = loc(prog, "u_half");
        l.skinned = loc(prog, "u_skinned");
        l.joints = loc(prog, "u_joints");
        l.uv_stretch = loc(prog, "u_uv_stretch");
        l.color = loc(prog, "u_color");
        l.emissive = loc(prog, "u_emissive");
        l.unlit = loc(prog, "u_unlit");
        l.pictures = loc(prog, "u_pictures");
        l.dissolve_amount = loc(prog, "u_dissolve_amount");
        l.dissolve_color = loc(prog, "u_dissolve_color");
        l.noise = loc(prog, "u_noise");
    };
    fill(scene_prog_, locs_[0]);
    fill(dissolve_prog_, locs_[1]);
    fill(shadow_prog_, locs_[2]);
    fill(shadow_dissolve_prog_, locs_[3]);
    // Texture units: 0 the picture, 1 the dissolve's noise, 2 the shadow map.
    for (int i = 0; i < 4; ++i) {
        glUseProgram(programs()[i]);
        glUniform1i(locs_[i].pictures, 0);
        glUniform1i(locs_[i].noise, 1);
        glUniform1i(loc(programs()[i], "u_shadow_map"), 2);
    }
    glUseProgram(0);
    build_noise();
    // What the primitives' vertices leave out: white, no emission, no picture.
    glVertexAttrib4f(6, 1.f, 1.f, 1.f, 1.f);
    glVertexAttrib3f(7, 0.f, 0.f, 0.f);
    glVertexAttrib1f(8, -1.f);
}

void Gpu::build_noise() {
    const std::vector<std::uint8_t> noise = make_noise();
    glGenTextures(1, &noise_tex_);
    glBindTexture(GL_TEXTURE_2D, noise_tex_);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, kNoiseSize, kNoiseSize, 0, GL_RED, GL_UNSIGNED_BYTE, noise.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
}

void Gpu::free_model(GpuModel& gm) {
    if (gm.pictures) glDeleteTextures(1, &gm.pictures);
    for (auto& [mesh, m] : gm.meshes) {
        glDeleteVertexArrays(1, &m.vao);
        glDeleteBuffers(1, &m.vbo);
        glDeleteBuffers(1, &m.ibo);
    }
    gm = GpuModel{};
}

void Gpu::release_scene() {
    for (auto& [file, gm] : models_) free_model(gm);
    models_.clear();
    glDeleteTextures(1, &noise_tex_);
    if (shadow_fbo_) {
        glDeleteFramebuffers(1, &shadow_fbo_);
        glDeleteTextures(1, &shadow_tex_);
    }
    for (GLuint p : {scene_prog_, dissolve_prog_, shadow_prog_, shadow_dissolve_prog_, sky_prog_}) glDeleteProgram(p);
}

// The mesh as one draw, uploaded the first time it is drawn (again after its
// file was read anew), with the model's pictures.
const Gpu::Mesh& Gpu::model_mesh(const Primitive& p, GLuint& pictures) {
    const Model& model = *p.source;
    GpuModel& gm = models_[model.file];
    if (gm.model != p.source) {
        free_model(gm);
        gm.model = p.source;
        gm.pictures = upload_pictures(model.images);
    }
    pictures = gm.pictures;
    auto [it, fresh] = gm.meshes.try_emplace(p.mesh);
    Mesh& m = it->second;
    if (!fresh) return m;
    std::vector<float> v;
    std::vector<std::uint32_t> idx;
    for (const ModelPrimitive& mp : p.mesh->primitives) {
        PartLook look;
        if (mp.material >= 0 && static_cast<std::size_t>(mp.material) < model.materials.size()) {
            const ModelMaterial& mat = model.materials[static_cast<std::size_t>(mp.material)];
            look.base = mat.base_color;
            look.emissive = mat.emissive;
            if (mat.image >= 0 && static_cast<std::size_t>(mat.image) < model.images.size() && !mp.uvs.empty())
                look.layer = static_cast<float>(mat.image);
        }
        model_vertices(mp, look, v, idx);
    }
    // a_pos, a_normal, a_uv, a_joints, a_weights, a_color, a_emissive, a_layer.
    static constexpr VertexAttribute kModel[] = {{0, 3}, {1, 3}, {3, 2}, {4, 4}, {5, 4}, {6, 4}, {7, 3}, {8, 1}};
    m = upload(v, idx, kModel);
    return m;
}

void Gpu::draw_primitive(const Primitive& p, const SceneView& scene, const SceneLocs& l) {
    glUniformMatrix4fv(l.model, 1, GL_FALSE, glm::value_ptr(p.model));
    const glm::mat3 nm = glm::transpose(glm::inverse(glm::mat3(p.model)));
    glUniformMatrix3fv(l.normal, 1, GL_FALSE, glm::value_ptr(nm));
    glUniform1f(l.unlit, p.unlit ? 1.f : 0.f);
    if (p.dissolve.on) {
        glUniform2f(l.dissolve_amount, p.dissolve.amount, std::max(p.dissolve.width, 1e-4f));
        glUniform4f(l.dissolve_color, p.dissolve.color.r, p.dissolve.color.g, p.dissolve.color.b, 1.f);
    }
    // A model's triangles face outwards (the loader keeps the winding), so
    // their backs need not be drawn; the primitives are drawn from both sides.
    // The view matrix turns the engine's left-handed frame into GL's
    // right-handed one, a mirror: a front face winds clockwise on screen.
    if (p.kind == Primitive::Kind::Model) {
        glEnable(GL_CULL_FACE);
        glFrontFace(GL_CW);
    } else {
        glDisable(GL_CULL_FACE);
    }
    if (p.kind != Primitive::Kind::Model) {
        const Mesh& m = mesh(p.kind);
        glUniform1i(l.skinned, 0);
        glUniform3f(l.emissive, p.emissive.x, p.emissive.y, p.emissive.z);
        glUniform4f(l.color, p.color.r, p.color.g, p.color.b, p.color.a);
        const bool capsule = p.kind == Primitive::Kind::Capsule;
        glUniform1f(l.radius, capsule ? p.capsule_radius : 1.f);
        glUniform1f(l.half, capsule ? p.capsule_half : 0.f);
        glUniform3f(l.uv_stretch, 1.f, 1.f, 1.f);
        glBindVertexArray(m.vao);
        glDrawElements(GL_TRIANGLES, m.count, GL_UNSIGNED_INT, nullptr);
        return;
    }
    if (!p.source || !p.mesh) return;
    glUniform1f(l.radius, 1.f);
    glUniform1f(l.half, 0.f);
    glUniform3f(l.uv_stretch, p.uv_stretch.x, p.uv_stretch.y, p.uv_stretch.z);
    // A skin with more joints than a draw takes shows at rest.
    const bool skinned = p.joint_count > 0 && p.joint_count <= kMaxJoints &&
                         static_cast<std::size_t>(p.joint_first + p.joint_count) <= scene.joints.size();
    glUniform1i(l.skinned, skinned ? 1 : 0);
    if (skinned)
        glUniformMatrix4fv(l.joints, p.joint_count, GL_FALSE,
                           glm::value_ptr(scene.joints[static_cast<std::size_t>(p.joint_first)]));
    GLuint pictures = 0;
    const Mesh& m = model_mesh(p, pictures);
    if (m.count == 0) return;
    glUniform4f(l.color, p.color.r, p.color.g, p.color.b, p.color.a);
    glUniform3f(l.emissive, p.emissive.x, p.emissive.y, p.emissive.z);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D_ARRAY, pictures);
    glBindVertexArray(m.vao);
    glDrawElements(GL_TRIANGLES, m.count, GL_UNSIGNED_INT, nullptr);
}

// The moon's shadow map: the solid shapes seen from the moon, in a square
// around the spot ahead of the eye, snapped to whole texels so that the
// shadows' edges do not crawl as the view moves.
void Gpu::draw_shadow_map(const SceneView& scene) {
    shadows_ = scene.lights.directional;
    if (!shadows_) return;
    if (!shadow_fbo_) {
        glGenFramebuffers(1, &shadow_fbo_);
        glGenTextures(1, &shadow_tex_);
        // Made on the shadow map's own unit: a depth texture left on unit 0
        // would sit under the 2D samplers of the passes after this one, which
        // WebGL refuses to draw with (even where they do not sample it).
        glActiveTexture(GL_TEXTURE2);
        glBindTexture(GL_TEXTURE_2D, shadow_tex_);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, kShadowSize, kShadowSize, 0, GL_DEPTH_COMPONENT,
                     GL_UNSIGNED_INT, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
        glBindFramebuffer(GL_FRAMEBUFFER, shadow_fbo_);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, shadow_tex_, 0);
        const GLenum none = GL_NONE;
        glDrawBuffers(1, &none);
        glReadBuffer(GL_NONE);
        glActiveTexture(GL_TEXTURE0);
    }
    const glm::vec3 to_sun = scene.lights.to_sun;
    const glm::vec3 eye(scene.view.position);
    const glm::vec3 ahead(scene.view.rotation * kForward);
    glm::vec3 focus = eye + glm::normalize(glm::vec3(ahead.x, 0.f, ahead.z) + glm::vec3(0.f, 0.f, 1e-4f)) * (kShadowHalf * 0.5f);
    const glm::vec3 up = std::abs(to_sun.y) > 0.95f ? glm::vec3(0, 0, 1) : glm::vec3(0, 1, 0);
    glm::mat4 light_view = glm::lookAt(glm::vec3(0.f), -to_sun, up);
    // Snapped in the moon's frame.
    const float texel = 2.f * kShadowHalf / kShadowSize;
    glm::vec3 f = glm::vec3(light_view * glm::vec4(focus, 1.f));
    f.x = std::floor(f.x / texel) * texel;
    f.y = std::floor(f.y / texel) * texel;
    const glm::mat4 proj = glm::ortho(f.x - kShadowHalf, f.x + kShadowHalf, f.y - kShadowHalf, f.y + kShadowHalf,
                                      -f.z - 120.f, -f.z + 120.f);
    const glm::mat4 light_vp = proj * light_view;
    const glm::mat4 bias(0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.5f, 0, 0.5f, 0.5f, 0.5f, 1.f);
    shadow_mat_ = bias * light_vp;

    glBindFramebuffer(GL_FRAMEBUFFER, shadow_fbo_);
    glViewport(0, 0, kShadowSize, kShadowSize);
    glClear(GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, noise_tex_);
    glActiveTexture(GL_TEXTURE0);
    for (int dissolving = 0; dissolving < 2; ++dissolving) {
        glUseProgram(programs()[2 + dissolving]);
        glUniformMatrix4fv(locs_[2 + dissolving].view_proj, 1, GL_FALSE, glm::value_ptr(light_vp));
        for (const Primitive& p : scene.primitives)
            if (!p.translucent && !p.unlit && p.dissolve.on == (dissolving == 1))
                draw_primitive(p, scene, locs_[2 + dissolving]);
    }
    glDisable(GL_CULL_FACE);
    glFrontFace(GL_CCW);
}

void Gpu::set_lights(const SceneView& scene, GLuint prog, const SceneLocs& l) {
    const SceneLights& L = scene.lights;
    glUniform3f(loc(prog, "u_eye"), static_cast<float>(scene.view.position.x), static_cast<float>(scene.view.position.y),
                static_cast<float>(scene.view.position.z));
    glUniform3fv(loc(prog, "u_fog"), 1, glm::value_ptr(L.fog));
    glUniform3f(loc(prog, "u_fog_range"), L.fog_start, 1.f / std::max(L.fog_end - L.fog_start, 0.01f), L.fog_max);
    glUniform3fv(loc(prog, "u_to_sun"), 1, glm::value_ptr(L.to_sun));
    glUniform3fv(loc(prog, "u_sun"), 1, glm::value_ptr(L.sun));
    glUniform3fv(loc(prog, "u_ambient"), 1, glm::value_ptr(L.ambient));
    // The neutral look keeps a little light on the faces turned from the sun.
    glUniform1f(loc(prog, "u_back"), L.directional ? 0.f : 0.12f);
    glUniform1i(loc(prog, "u_shadows"), shadows_ ? 1 : 0);
    glUniformMatrix4fv(l.shadow_mat, 1, GL_FALSE, glm::value_ptr(shadow_mat_));
    // The point lights nearest to the eye (by how far their reach is from it).
    std::vector<const PointLight*> near;
    near.reserve(L.points.size());
    for (const PointLight& p : L.points) near.push_back(&p);
    const glm::vec3 eye(scene.view.position);
    auto gap = [&](const PointLight* p) { return glm::length(p->position - eye) - p->range; };
    std::stable_sort(near.begin(), near.end(), [&](auto* a, auto* b) { return gap(a) < gap(b); });
    const int n = std::min<int>(static_cast<int>(near.size()), kMaxPointLights);
    glm::vec3 pos[kMaxPointLights];
    glm::vec4 col[kMaxPointLights];
    for (int i = 0; i < n; ++i) {
        pos[i] = near[static_cast<std::size_t>(i)]->position;
        col[i] = glm::vec4(near[static_cast<std::size_t>(i)]->color, 1.f / near[static_cast<std::size_t>(i)]->range);
    }
    glUniform1i(loc(prog, "u_point_count"), n);
    if (n > 0) {
        glUniform3fv(loc(prog, "u_point_pos"), n, glm::value_ptr(pos[0]));
        glUniform4fv(loc(prog, "u_point_color"), n, glm::value_ptr(col[0]));
    }
    glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, shadow_tex_);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, noise_tex_);
    glActiveTexture(GL_TEXTURE0);
}

// Draws the primitives of `list` that pass `keep`: the plain ones with the
// plain program, then the dissolving ones with theirs.
template <typename Keep>
void Gpu::draw_list(const std::vector<Primitive>& list, const SceneView& scene, Keep keep, bool small_first) {
    // Small things before the big surfaces (floors, walls) behind them, so that
    // the depth test spares the hidden parts of the big ones their shading.
    // See-through things keep the scene's order: they blend in the order drawn.
    order_.clear();
    big_.clear();
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Primitive& p = list[i];
        const float size = std::max({glm::length(glm::vec3(p.model[0])), glm::length(glm::vec3(p.model[1])),
                                     glm::length(glm::vec3(p.model[2]))});
        (small_first && size > 6.f ? big_ : order_).push_back(i);
    }
    order_.insert(order_.end(), big_.begin(), big_.end());
    for (int dissolving = 0; dissolving < 2; ++dissolving) {
        bool used = false;
        for (const std::size_t i : order_) {
            const Primitive& p = list[i];
            if (p.dissolve.on != (dissolving == 1) || !keep(p)) continue;
            if (!used) glUseProgram(programs()[dissolving]);
            used = true;
            draw_primitive(p, scene, locs_[dissolving]);
        }
    }
    glDisable(GL_CULL_FACE);
    glFrontFace(GL_CCW);
}

void Gpu::draw_shapes(const SceneView& scene, const glm::mat4& view_proj) {
    glDisable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glDisable(GL_CULL_FACE);
    // The dissolving program is set up only in a frame where something dissolves.
    auto dissolves = [](const Primitive& p) { return p.dissolve.on; };
    const bool dissolving = std::any_of(scene.primitives.begin(), scene.primitives.end(), dissolves) ||
                            std::any_of(scene.view_model.begin(), scene.view_model.end(), dissolves);
    for (int i = 0; i < (dissolving ? 2 : 1); ++i) {
        glUseProgram(programs()[i]);
        glUniformMatrix4fv(locs_[i].view_proj, 1, GL_FALSE, glm::value_ptr(view_proj));
        set_lights(scene, programs()[i], locs_[i]);
    }
    auto solid = [](const Primitive& p) { return !p.translucent; };
    auto see_through = [](const Primitive& p) { return p.translucent; };
    draw_list(scene.primitives, scene, solid, true);
    // The background where no solid shape is (its depth is the far plane):
    // the day's sky, or the night's fading into its fog.
    glDepthFunc(GL_LEQUAL);
    glDepthMask(GL_FALSE);
    glUseProgram(sky_prog_);
    const glm::mat4 inv = glm::inverse(view_proj);
    glUniformMatrix4fv(loc(sky_prog_, "u_inv_view_proj"), 1, GL_FALSE, glm::value_ptr(inv));
    const SceneLights& L = scene.lights;
    const glm::vec3 horizon = L.directional ? L.fog : glm::vec3(0.42f, 0.45f, 0.50f);
    const glm::vec3 zenith = L.directional ? L.fog * 0.45f : glm::vec3(0.16f, 0.20f, 0.28f);
    const glm::vec3 ground = L.directional ? L.fog * 0.6f : glm::vec3(0.12f, 0.11f, 0.10f);
    glUniform3fv(loc(sky_prog_, "u_horizon"), 1, glm::value_ptr(horizon));
    glUniform3fv(loc(sky_prog_, "u_zenith"), 1, glm::value_ptr(zenith));
    glUniform3fv(loc(sky_prog_, "u_ground"), 1, glm::value_ptr(ground));
    glBindVertexArray(empty_vao_);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glDepthMask(GL_TRUE);
    glDepthFunc(GL_LESS);
    // Translucent ones (trigger volumes, see-through materials) after the
    // solid ones, without writing depth.
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDepthMask(GL_FALSE);
    draw_list(scene.primitives, scene, see_through, false);
    glDepthMask(GL_TRUE);
    // The view model in a depth range of its own: drawn last over a cleared
    // depth buffer, it is never covered by the world and never sinks into it.
    if (!scene.view_model.empty()) {
        glClear(GL_DEPTH_BUFFER_BIT);
        draw_list(scene.view_model, scene, solid, true);
        draw_list(scene.view_model, scene, see_through, false);
    }
    glDisable(GL_BLEND);
}

}  // namespace gs::window
