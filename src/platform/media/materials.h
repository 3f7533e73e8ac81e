#pragma once
// Shaders, materials, renderers and the image-effect base.
//
// Nothing is drawn in a headless run. A shader is a name with a supported
// flag; a material is a shader and named float, colour and texture
// properties; a renderer shows materials while it is enabled. Image effects
// post-process the off-screen image (image.h) in the render step.
//
// Scene data:
//   shader field:    "Hidden/Glitch"                      (or null: none)
//   texture field:   "noise"                              (a texture by name, or null)
//   material field:  "Green"                              (a material of the standard shader)
//                    { "name": "Green", "shader": "Standard",
//                      "floats": { "_Glossiness": 0.5 }, "colors": { "_Color": [0, 1, 0, 1] },
//                      "textures": { "_MainTex": "lamp" } }
//   { "type": "Renderer", "materials": [ <material>, ... ] }   (also "MeshRenderer", "SkinnedMeshRenderer")
//   { "type": "MeshRenderer", "primitive": "box", "size": [1, 2, 1], "materials": [ ... ] }
// A renderer draws its mesh: one of the built-in primitives "box",
// "sphere", "capsule", "cylinder" or "plane" (or "none", the default: it
// draws nothing, which `check` reports). `size` is the primitive's extent in
// the entity's frame before its scale: a box's edges, a sphere's diameter
// (the largest of the three), a capsule's or cylinder's diameter (x, z) and
// height (y), a plane's width (x) and depth (z), lying flat, facing up.
//   { "type": "MeshRenderer", "model": "models/crate.glb", "mesh": "Crate", "size": [1.2, 1.6, 1.2] }
//       a mesh of a model file of the game folder instead of a primitive (the
//       file's first mesh when "mesh" is left out), drawn at the entity's
//       pose. With "size" given, the mesh's bounds are stretched to it, as a
//       primitive's extent; without, it shows as modelled. The renderer's first
//       material tints the model's own colours (a dissolve material replaces
//       them). A skinned renderer is never stretched.
// Each material written in a field is an asset of its own: two fields that
// name "Green" hold two materials. Behaviours share one by assigning it.

#include "platform/core/behaviour.h"
#include "platform/core/handle.h"
#include "platform/core/registry.h"
#include "platform/media/model.h"
#include "platform/core/values.h"

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gs {

struct RenderTexture;

// --- Shaders ------------------------------------------------------------------------

// What the graphics device supports. The headless device supports image
// effects and every shader; a test (or a device that lacks a feature) marks
// shaders or image effects unsupported. One device serves the process.
class GraphicsDevice {
public:
    static GraphicsDevice& instance();
    [[nodiscard]] bool shader_supported(std::string_view name) const;
    void set_shader_supported(std::string_view name, bool supported);
    [[nodiscard]] bool image_effects_supported() const noexcept { return image_effects_; }
    void set_image_effects_supported(bool on) noexcept { image_effects_ = on; }
    // Back to the headless device: everything supported.
    void reset();

private:
    std::set<std::string, std::less<>> unsupported_;
    bool image_effects_ = true;
};

struct Shader {
    std::string name;
    bool supported = false;  // as the device said when the shader was found
    [[nodiscard]] bool is_set() const noexcept { return !name.empty(); }
    bool operator==(const Shader&) const = default;
};
// The shader of that name, supported unless the device says otherwise. An
// empty name is no shader (not supported).
[[nodiscard]] Shader find_shader(std::string_view name);

inline constexpr const char* kStandardShader = "Standard";

// A texture by name (the pictures are assets of the game).
struct Texture {
    std::string name;
    [[nodiscard]] bool is_set() const noexcept { return !name.empty(); }
    bool operator==(const Texture&) const = default;
};

// --- Materials ----------------------------------------------------------------------

// A shader and its named properties. Names are the shader's property names,
// exact and case-sensitive. Setting a property that exists does not allocate.
class Material {
public:
    static constexpr const char* kMainTexture = "_MainTex";
    static constexpr const char* kMainColor = "_Color";

    Material() : Material(find_shader(kStandardShader)) {}
    explicit Material(Shader shader, std::string name = {}) : shader_(std::move(shader)), name_(std::move(name)) {}

    [[nodiscard]] const Shader& shader() const noexcept { return shader_; }
    [[nodiscard]] const std::string& name() const noexcept { return name_; }
    void set_name(std::string n) { name_ = std::move(n); }

    void SetFloat(std::string_view property, double value);
    // 0 when the material has no such float.
    [[nodiscard]] double GetFloat(std::string_view property) const;
    void SetColor(std::string_view property, const Color& value);
    // White when the material has no such colour.
    [[nodiscard]] Color GetColor(std::string_view property) const;
    void SetTexture(std::string_view property, const Texture& texture);
    void SetTexture(std::string_view property, std::string texture_name) { SetTexture(property, Texture{std::move(texture_name)}); }
    // No texture when the material has none under that name.
    [[nodiscard]] const Texture& GetTexture(std::string_view property) const;
    [[nodiscard]] bool HasProperty(std::string_view property) const;

    // The main texture ("_MainTex") and main colour ("_Color").
    [[nodiscard]] const Texture& mainTexture() const { return GetTexture(kMainTexture); }
    void set_main_texture(const Texture& t) { SetTexture(kMainTexture, t); }
    [[nodiscard]] Color color() const { return GetColor(kMainColor); }
    void set_color(const Color& c) { SetColor(kMainColor, c); }

    [[nodiscard]] const std::vector<std::pair<std::string, double>>& floats() const noexcept { return floats_; }
    [[nodiscard]] const std::vector<std::pair<std::string, Color>>& colors() const noexcept { return colors_; }
    [[nodiscard]] const std::vector<std::pair<std::string, Texture>>& textures() const noexcept { return textures_; }

private:
    Shader shader_;
    std::string name_;
    std::vector<std::pair<std::string, double>> floats_;
    std::vector<std::pair<std::string, Color>> colors_;
    std::vector<std::pair<std::string, Texture>> textures_;
};

// Materials are shared: a renderer shows the material a behaviour holds, and
// the behaviour's later property changes show on it.
using MaterialPtr = std::shared_ptr<Material>;

// Copies `source` into `destination` through `material`'s shader pass (the
// headless device has no shader programs: the pass is a plain copy). Reuses
// the destination's storage when the sizes match.
void blit(const RenderTexture& source, RenderTexture& destination, const Material* material = nullptr);

// --- Models ---------------------------------------------------------------------------

// A model file named by a scene: the path as written ("models/crate.glb") and
// the model, read and checked when the scene loads (a file that breaks is a
// load error of the scene, naming both files).
struct ModelRef {
    std::string file;
    std::shared_ptr<const Model> model;
    [[nodiscard]] bool is_set() const noexcept { return model != nullptr; }
};

// --- Renderers ----------------------------------------------------------------------

// Shows its materials while enabled. material() gives the renderer's own copy
// of its first material, made on first use, so that changing it changes this
// renderer only; set_material makes the renderer show a shared material.
// Trace: `material` {entity, material} when a material is assigned.
enum class Primitive { None, Box, Sphere, Capsule, Cylinder, Plane };
[[nodiscard]] const char* primitive_name(Primitive p) noexcept;

class Renderer : public Component {
public:
    Primitive primitive = Primitive::None;  // the mesh drawn
    Vec3 size{1.0, 1.0, 1.0};               // its extent, in the entity's frame before scale

    template <typename T>
    static void describe(TypeBuilder<T>& t) {
        t.field("materials", &Renderer::materials_);
        t.field("primitive", &Renderer::primitive);
        t.uses("primitive", "the renderer has no mesh, so it draws nothing");
        t.field("size", &Renderer::size);
        t.field("model", &Renderer::model);
        t.field("mesh", &Renderer::mesh);
        // Whether the file gives a size: a model is stretched only then.
        t.custom({}, [](Component& c, const nlohmann::json& j, LoadContext&) {
            static_cast<Renderer&>(c).size_given_ = j.contains("size");
        });
        t.check([](const T& r, LoadContext& ctx) { r.check_model(ctx); });
    }

    ModelRef model;    // a model file: its mesh is drawn instead of the primitive
    std::string mesh;  // the mesh in it ("": the first)

    // The model's mesh drawn, or null.
    [[nodiscard]] const ModelMesh* model_mesh() const noexcept;
    // Scale from the mesh's own bounds to `size` where the file gives a size
    // (1 otherwise, and always for a skinned mesh).
    [[nodiscard]] Vec3 mesh_scale() const noexcept;

    // The first material shown (no copy), or null. The pointer stays valid
    // while the renderer shows that material, or holds it as the original of
    // its copy.
    [[nodiscard]] Material* shared_material() const noexcept { return materials_.empty() ? nullptr : materials_.front().get(); }
    [[nodiscard]] const std::vector<MaterialPtr>& shared_materials() const noexcept { return materials_; }
    // The renderer's own copy of its first material (a standard one if it has none).
    Material& material();
    // Shows `m` as the first material (shared, not copied).
    void set_material(MaterialPtr m);
    void set_materials(std::vector<MaterialPtr> ms);

protected:
    void check_model(LoadContext& ctx) const;
    bool size_given_ = false;

private:
    void trace_material() const;
    std::vector<MaterialPtr> materials_;
    MaterialPtr own_;          // the copy material() made, while it is still the first material
    MaterialPtr copied_from_;  // what the copy replaced, kept for pointers taken before the copy
};

class MeshRenderer : public Renderer {};

class Animator;

// A skinned mesh: the skin's joints are bound by name to entities of the tree
// around the renderer (its parent's tree, or its own without a parent), the
// first of that name depth first. Binding happens at the first frame, with
// the tree at rest: each joint keeps the offset from the bone's rest pose to
// its entity's, so that entities need not sit exactly on the bones.
//
// Every frame after the animators (the engine ticks), while the animator at
// or above the renderer's entity is live and enabled and its state names a
// clip of the model, the clip is sampled at the state's time (the state being
// faded out is blended in during a cross-fade) and moves the bound entities
// that have no rigid body or a kinematic one; dynamic bodies (a ragdoll) are
// left alone. The skin always follows the bound entities, so it shows the
// animation while the NPC lives and the ragdoll once it falls. Joints without
// an entity follow the sampled pose.
class SkinnedMeshRenderer : public Renderer {
public:
    template <typename T>
    static void describe(TypeBuilder<T>& t) {
        Renderer::describe(t);
        t.check([](const T& r, LoadContext& ctx) { r.check_skin(ctx); });
    }

    void tick(double scaled_dt, double unscaled_dt) override;

    // Per joint of the skin, the matrix that takes a vertex of the mesh at
    // rest to its posed place, in the renderer's entity's space. Empty when
    // the renderer shows no skinned mesh.
    void skin_matrices(std::vector<glm::mat4>& out);
    // The entity bound to joint i (null: none, or gone).
    [[nodiscard]] Entity* joint_entity(std::size_t i) const;
    [[nodiscard]] std::size_t joint_count() const noexcept { return bones_.size(); }

    // The animator that drives it: at or above its entity.
    [[nodiscard]] Animator* driving_animator() const;

private:
    void check_skin(LoadContext& ctx) const;
    void bind();
    void sample_pose();

    struct Bone {
        EntityRef entity;
        glm::mat4 offset{1.f};      // bone (at its rest) to entity
        glm::mat4 offset_inv{1.f};  // entity to bone
    };
    std::vector<Bone> bones_;
    bool bound_ = false;
    std::vector<NodePose> pose_, fading_;
    std::vector<glm::mat4> nodes_;  // model space of each node for the last pose
};

// Animator states that name clips a skinned mesh's model lacks (the check
// for an animator and for a skinned renderer, whichever loads last).
void check_animator_clips(const Animator& animator, const SkinnedMeshRenderer& renderer, LoadContext& ctx);

// --- Image effects --------------------------------------------------------------------

// Base of the post-processing behaviours. Before the first frame it checks
// that the device supports image effects and that `shader` is set and
// supported; otherwise it logs a warning and disables itself, and the image
// is shown without the effect. material() is created from `shader` on first
// use and owned by the effect; disabling the effect destroys it, and the next
// use makes a new one.
//
// A derived class registers the shader field with describe_base and overrides
// OnRenderImage (writing the destination, usually by blit with material()).
// One that overrides Start or OnDisable calls the base's first.
class ImageEffectBase : public Behaviour {
public:
    Shader shader;

    template <typename T>
    static void describe_base(TypeBuilder<T>& t) {
        t.field("shader", &ImageEffectBase::shader);
    }

    // The effect's material, created from `shader` on first use.
    Material& material();
    [[nodiscard]] bool has_material() const noexcept { return material_ != nullptr; }
    // Device and shader support (the check Start makes).
    [[nodiscard]] bool is_supported() const;

    void Start() override;
    void OnDisable() override;

private:
    std::unique_ptr<Material> material_;
};

// --- Scene-file field types -------------------------------------------------------------

template <>
struct FieldTraits<Primitive> {
    static constexpr const char* kind = "string";
    static bool load(const nlohmann::json& v, LoadContext& ctx, Primitive& out);
    static nlohmann::json dump(const Primitive& v) { return primitive_name(v); }
};

template <>
struct FieldTraits<Shader> {
    static constexpr const char* kind = "shader";
    static bool load(const nlohmann::json& v, LoadContext& ctx, Shader& out);
    static nlohmann::json dump(const Shader& v) { return v.is_set() ? nlohmann::json(v.name) : nlohmann::json(nullptr); }
};
template <>
struct FieldTraits<Texture> {
    static constexpr const char* kind = "texture";
    static bool load(const nlohmann::json& v, LoadContext& ctx, Texture& out);
    static nlohmann::json dump(const Texture& v) { return v.is_set() ? nlohmann::json(v.name) : nlohmann::json(nullptr); }
};
template <>
struct FieldTraits<ModelRef> {
    static constexpr const char* kind = "model";
    static bool load(const nlohmann::json& v, LoadContext& ctx, ModelRef& out);
    static nlohmann::json dump(const ModelRef& v) { return v.is_set() ? nlohmann::json(v.file) : nlohmann::json(nullptr); }
};
template <>
struct FieldTraits<MaterialPtr> {
    static constexpr const char* kind = "material";
    static bool load(const nlohmann::json& v, LoadContext& ctx, MaterialPtr& out);
    // The object form that a scene file can write, with every property value
    // (null for none).
    static nlohmann::json dump(const MaterialPtr& v);
};

}  // namespace gs
