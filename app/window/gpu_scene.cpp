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
#include <vector>

namespace gs::window {

namespace {

constexpr int kMaxJoints = 48;      // joint matrices a skinned draw takes (the zombie has 11)
constexpr int kMaxPointLights = 8;  // the nearest ones to the eye shine
constexpr int kShadowSize = 2048;   // texels of the moon's shadow map
constexpr float kShadowHalf = 30.f; // metres around the viewed spot that cast and receive shadows
constexpr int kNoiseSize = 64;

// Attributes: 0 position, 1 normal, 2 the capsule's side (primitives), 3 UV,
// 4 joints, 5 weights (models). Disabled attributes read as 0.
const char* kSceneVs = R"(#version 330 core
layout(location = 0) in vec3 a_pos;
layout(location = 1) in vec3 a_normal;
layout(location = 2) in float a_side;
layout(location = 3) in vec2 a_uv;
layout(location = 4) in vec4 a_joints;
layout(location = 5) in vec4 a_weights;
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
void main() {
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
uniform vec4 u_color;
uniform vec3 u_emissive;
uniform float u_unlit;
uniform int u_textured;
uniform sampler2D u_tex;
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
uniform int u_dissolve;
uniform vec2 u_dissolve_amount;
uniform vec4 u_dissolve_color;
uniform sampler2D u_noise;
out vec4 o_color;
void main() {
    float edge = 0.0;
    if (u_dissolve == 1) {
        float n = texture(u_noise, vec2(v_local.x + 0.61 * v_local.z, v_local.y) * 1.3).r;
        if (n < u_dissolve_amount.x) discard;
        edge = 1.0 - smoothstep(0.0, u_dissolve_amount.y, n - u_dissolve_amount.x);
    }
    vec4 base = u_color;
    if (u_textured == 1) base *= texture(u_tex, v_uv);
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
    vec3 c = base.rgb * mix(light, vec3(1.0), u_unlit) + u_emissive;
    c = mix(c, u_dissolve_color.rgb * 1.6, edge);
    float fog = clamp((length(v_world - u_eye) - u_fog_range.x) * u_fog_range.y, 0.0, u_fog_range.z);
    o_color = vec4(mix(c, u_fog, fog), base.a);
})";

// The shadow pass: depth only; a dissolving body casts what is left of it.
const char* kShadowFs = R"(#version 330 core
in vec3 v_local;
uniform int u_dissolve;
uniform vec2 u_dissolve_amount;
uniform sampler2D u_noise;
out vec4 o_color;
void main() {
    if (u_dissolve == 1) {
        float n = texture(u_noise, vec2(v_local.x + 0.61 * v_local.z, v_local.y) * 1.3).r;
        if (n < u_dissolve_amount.x) discard;
    }
    o_color = vec4(1.0);
})";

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

// Model vertex: position (3), normal (3), UV (2), joints (4), weights (4).
constexpr int kModelStride = 16;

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

GLuint upload_rgba(int w, int h, const std::uint8_t* rgba) {
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    glGenerateMipmap(GL_TEXTURE_2D);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    return t;
}

// A glTF primitive's vertices as drawn; without normals, each triangle gets
// its own three vertices with the face's normal.
void model_vertices(const ModelPrimitive& mp, std::vector<float>& v, std::vector<std::uint32_t>& idx) {
    const bool flat = mp.normals.size() != mp.positions.size();
    auto push = [&](std::size_t i, const glm::vec3& n) {
        const glm::vec3& p = mp.positions[i];
        const glm::vec2 uv = i < mp.uvs.size() ? mp.uvs[i] : glm::vec2(0.f);
        const glm::vec4 j = i < mp.joints.size() ? glm::vec4(mp.joints[i]) : glm::vec4(0.f);
        const glm::vec4 w = i < mp.weights.size() ? mp.weights[i] : glm::vec4(0.f);
        v.insert(v.end(), {p.x, p.y, p.z, n.x, n.y, n.z, uv.x, uv.y, j.x, j.y, j.z, j.w, w.x, w.y, w.z, w.w});
    };
    if (!flat) {
        for (std::size_t i = 0; i < mp.positions.size(); ++i) push(i, mp.normals[i]);
        idx = mp.indices;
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
    shadow_prog_ = gl_program(kSceneVs, kShadowFs);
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
        l.textured = loc(prog, "u_textured");
        l.tex = loc(prog, "u_tex");
        l.dissolve = loc(prog, "u_dissolve");
        l.dissolve_amount = loc(prog, "u_dissolve_amount");
        l.dissolve_color = loc(prog, "u_dissolve_color");
        l.noise = loc(prog, "u_noise");
    };
    fill(scene_prog_, scene_locs_);
    fill(shadow_prog_, shadow_locs_);
    // Texture units: 0 the picture, 1 the dissolve's noise, 2 the shadow map.
    glUseProgram(scene_prog_);
    glUniform1i(scene_locs_.tex, 0);
    glUniform1i(scene_locs_.noise, 1);
    glUniform1i(loc(scene_prog_, "u_shadow_map"), 2);
    glUseProgram(shadow_prog_);
    glUniform1i(shadow_locs_.noise, 1);
    glUseProgram(0);
    build_noise();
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

void Gpu::release_scene() {
    for (auto& [file, gm] : models_) {
        for (GLuint t : gm.textures) glDeleteTextures(1, &t);
        for (auto& [mesh, parts] : gm.meshes)
            for (ModelPart& part : parts) {
                glDeleteVertexArrays(1, &part.mesh.vao);
                glDeleteBuffers(1, &part.mesh.vbo);
                glDeleteBuffers(1, &part.mesh.ibo);
            }
    }
    models_.clear();
    glDeleteTextures(1, &noise_tex_);
    if (shadow_fbo_) {
        glDeleteFramebuffers(1, &shadow_fbo_);
        glDeleteTextures(1, &shadow_tex_);
    }
    for (GLuint p : {scene_prog_, shadow_prog_, sky_prog_}) glDeleteProgram(p);
}

// The mesh's parts, uploaded the first time the mesh is drawn (again after
// its file was read anew).
const std::vector<Gpu::ModelPart>& Gpu::model_parts(const Primitive& p) {
    const Model& model = *p.source;
    GpuModel& gm = models_[model.file];
    if (gm.model != p.source) {
        for (GLuint t : gm.textures) glDeleteTextures(1, &t);
        for (auto& [mesh, parts] : gm.meshes)
            for (ModelPart& part : parts) {
                glDeleteVertexArrays(1, &part.mesh.vao);
                glDeleteBuffers(1, &part.mesh.vbo);
                glDeleteBuffers(1, &part.mesh.ibo);
            }
        gm = GpuModel{};
        gm.model = p.source;
        for (const ModelImage& im : model.images) gm.textures.push_back(upload_rgba(im.width, im.height, im.rgba.data()));
    }
    auto [it, fresh] = gm.meshes.try_emplace(p.mesh);
    if (!fresh) return it->second;
    for (const ModelPrimitive& mp : p.mesh->primitives) {
        std::vector<float> v;
        std::vector<std::uint32_t> idx;
        model_vertices(mp, v, idx);
        if (idx.empty()) continue;
        ModelPart part;
        glGenVertexArrays(1, &part.mesh.vao);
        glGenBuffers(1, &part.mesh.vbo);
        glGenBuffers(1, &part.mesh.ibo);
        glBindVertexArray(part.mesh.vao);
        glBindBuffer(GL_ARRAY_BUFFER, part.mesh.vbo);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(v.size() * sizeof(float)), v.data(), GL_STATIC_DRAW);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, part.mesh.ibo);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(idx.size() * sizeof(std::uint32_t)), idx.data(),
                     GL_STATIC_DRAW);
        constexpr GLsizei stride = kModelStride * sizeof(float);
        const std::pair<GLuint, int> attrs[] = {{0, 3}, {1, 3}, {3, 2}, {4, 4}, {5, 4}};
        std::size_t offset = 0;
        for (const auto& [index, n] : attrs) {
            glEnableVertexAttribArray(index);
            glVertexAttribPointer(index, n, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(offset));
            offset += static_cast<std::size_t>(n) * sizeof(float);
        }
        glBindVertexArray(0);
        part.mesh.count = static_cast<GLsizei>(idx.size());
        if (mp.material >= 0 && static_cast<std::size_t>(mp.material) < model.materials.size()) {
            const ModelMaterial& m = model.materials[static_cast<std::size_t>(mp.material)];
            part.base = m.base_color;
            part.emissive = m.emissive;
            if (m.image >= 0 && static_cast<std::size_t>(m.image) < gm.textures.size() && !mp.uvs.empty())
                part.texture = gm.textures[static_cast<std::size_t>(m.image)];
        }
        it->second.push_back(part);
    }
    return it->second;
}

void Gpu::draw_primitive(const Primitive& p, const SceneView& scene, const SceneLocs& l) {
    glUniformMatrix4fv(l.model, 1, GL_FALSE, glm::value_ptr(p.model));
    const glm::mat3 nm = glm::transpose(glm::inverse(glm::mat3(p.model)));
    glUniformMatrix3fv(l.normal, 1, GL_FALSE, glm::value_ptr(nm));
    glUniform1f(l.unlit, p.unlit ? 1.f : 0.f);
    glUniform1i(l.dissolve, p.dissolve.on ? 1 : 0);
    if (p.dissolve.on) {
        glUniform2f(l.dissolve_amount, p.dissolve.amount, std::max(p.dissolve.width, 1e-4f));
        glUniform4f(l.dissolve_color, p.dissolve.color.r, p.dissolve.color.g, p.dissolve.color.b, 1.f);
    }
    if (p.kind != Primitive::Kind::Model) {
        const Mesh& m = mesh(p.kind);
        glUniform1i(l.skinned, 0);
        glUniform1i(l.textured, 0);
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
    const glm::vec4 tint(p.color.r, p.color.g, p.color.b, p.color.a);
    for (const ModelPart& part : model_parts(p)) {
        const glm::vec4 c = part.base * tint;
        glUniform4f(l.color, c.r, c.g, c.b, c.a);
        const glm::vec3 e = part.emissive + p.emissive;
        glUniform3f(l.emissive, e.x, e.y, e.z);
        glUniform1i(l.textured, part.texture ? 1 : 0);
        if (part.texture) {
            glActiveTexture(GL_TEXTURE0);
            glBindTexture(GL_TEXTURE_2D, part.texture);
        }
        glBindVertexArray(part.mesh.vao);
        glDrawElements(GL_TRIANGLES, part.mesh.count, GL_UNSIGNED_INT, nullptr);
    }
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
    glUseProgram(shadow_prog_);
    glUniformMatrix4fv(shadow_locs_.view_proj, 1, GL_FALSE, glm::value_ptr(light_vp));
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, noise_tex_);
    glActiveTexture(GL_TEXTURE0);
    for (const Primitive& p : scene.primitives)
        if (!p.translucent && !p.unlit) draw_primitive(p, scene, shadow_locs_);
}

void Gpu::set_lights(const SceneView& scene) {
    const SceneLights& L = scene.lights;
    const GLuint prog = scene_prog_;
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
    glUniformMatrix4fv(scene_locs_.shadow_mat, 1, GL_FALSE, glm::value_ptr(shadow_mat_));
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

void Gpu::draw_shapes(const SceneView& scene, const glm::mat4& view_proj) {
    glDisable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glDisable(GL_CULL_FACE);
    glUseProgram(scene_prog_);
    glUniformMatrix4fv(scene_locs_.view_proj, 1, GL_FALSE, glm::value_ptr(view_proj));
    set_lights(scene);
    for (const Primitive& p : scene.primitives)
        if (!p.translucent) draw_primitive(p, scene, scene_locs_);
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
    glUseProgram(scene_prog_);
    // Translucent ones (trigger volumes, see-through materials) after the
    // solid ones, without writing depth.
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDepthMask(GL_FALSE);
    for (const Primitive& p : scene.primitives)
        if (p.translucent) draw_primitive(p, scene, scene_locs_);
    glDepthMask(GL_TRUE);
    // The view model in a depth range of its own: drawn last over a cleared
    // depth buffer, it is never covered by the world and never sinks into it.
    if (!scene.view_model.empty()) {
        glClear(GL_DEPTH_BUFFER_BIT);
        for (const Primitive& p : scene.view_model)
            if (!p.translucent) draw_primitive(p, scene, scene_locs_);
        for (const Primitive& p : scene.view_model)
            if (p.translucent) draw_primitive(p, scene, scene_locs_);
    }
    glDisable(GL_BLEND);
}

}  // namespace gs::window
