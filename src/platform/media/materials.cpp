/*
 * Keeps shaders, materials, renderers and image effects as plain data, and turns their scene JSON
 * into objects. A shader lookup asks the one process-wide device whether the name is supported,
 * and a material carries the resulting shader with three name-to-value lists. Renderers hold
 * shared materials and swap in a private copy only when material() is called. The field loaders
 * build on each other: the material loader calls those for shader, colour and texture, gathers
 * errors in the load context, and writes its output only on success.
 */
#include "platform/media/materials.h"

#include "platform/core/run.h"
#include "platform/core/entity.h"
#include "platform/core/image.h"
#include "platform/scene/loader.h"
#include "platform/core/world.h"

#include <algorithm>

namespace gs {

// --- Shaders ------------------------------------------------------------------------

GraphicsDevice& GraphicsDevice::instance() {
    // Built on the first call. The state is shared by the whole process, so a shader marked
    // unsupported stays so until it is set back or reset() runs.
    static GraphicsDevice device;
    return device;
}

// Only unsupported names are stored, so a name the device has not heard of counts as supported.
bool GraphicsDevice::shader_supported(std::string_view name) const { return !unsupported_.contains(name); }

void GraphicsDevice::set_shader_supported(std::string_view name, bool supported) {
    if (supported) {
        if (auto it = unsupported_.find(name); it != unsupported_.end()) unsupported_.erase(it);
    } else {
        unsupported_.emplace(name);
    }
}

void GraphicsDevice::reset() {
    unsupported_.clear();
    image_effects_ = true;
}

// The supported flag is a snapshot: a later set_shader_supported() does not reach shaders already
// found, so is_supported() asks the device as well.
Shader find_shader(std::string_view name) {
    if (name.empty()) return {};
    return Shader{std::string(name), GraphicsDevice::instance().shader_supported(name)};
}

// --- Materials ----------------------------------------------------------------------

namespace {
// Linear search by exact name. The pointer aims into the vector, so adding a property to the same
// list can invalidate it.
template <typename V>
V* find_property(std::vector<std::pair<std::string, V>>& list, std::string_view name) {
    for (auto& [k, v] : list)
        if (k == name) return &v;
    return nullptr;
}
template <typename V>
const V* find_property(const std::vector<std::pair<std::string, V>>& list, std::string_view name) {
    for (const auto& [k, v] : list)
        if (k == name) return &v;
    return nullptr;
}
// Assigning into an existing property reuses its storage (no allocation per frame).
template <typename V>
void set_property(std::vector<std::pair<std::string, V>>& list, std::string_view name, const V& value) {
    if (V* v = find_property(list, name)) *v = value;
    else list.emplace_back(std::string(name), value);
}

// GetTexture returns a reference, so the answer for a missing name needs an object that outlives
// the call.
const Texture kNoTexture{};
}  // namespace

void Material::SetFloat(std::string_view property, double value) { set_property(floats_, property, value); }

double Material::GetFloat(std::string_view property) const {
    const double* v = find_property(floats_, property);
    return v ? *v : 0.0;
}

void Material::SetColor(std::string_view property, const Color& value) { set_property(colors_, property, value); }

Color Material::GetColor(std::string_view property) const {
    const Color* v = find_property(colors_, property);
    return v ? *v : Color{};
}

void Material::SetTexture(std::string_view property, const Texture& texture) { set_property(textures_, property, texture); }

const Texture& Material::GetTexture(std::string_view property) const {
    const Texture* v = find_property(textures_, property);
    return v ? *v : kNoTexture;
}

bool Material::HasProperty(std::string_view property) const {
    return find_property(floats_, property) || find_property(colors_, property) || find_property(textures_, property);
}

void blit(const RenderTexture& source, RenderTexture& destination, const Material* material) {
    (void)material;  // the headless device runs no shader program: the pass copies
    // Assigning a vector from its own range is undefined, so a pass onto itself must stop here.
    if (&source == &destination) return;
    destination.width = source.width;
    destination.height = source.height;
    destination.pixels.assign(source.pixels.begin(), source.pixels.end());
}

// --- Renderers ----------------------------------------------------------------------

namespace {
// Both primitive_name() and the loader use this table. A new primitive needs a row here, or it
// dumps as "none" and cannot be loaded.
constexpr std::pair<Primitive, const char*> kPrimitives[] = {
    {Primitive::None, "none"},         {Primitive::Box, "box"},           {Primitive::Sphere, "sphere"},
    {Primitive::Capsule, "capsule"},   {Primitive::Cylinder, "cylinder"}, {Primitive::Plane, "plane"},
};
}  // namespace

const char* primitive_name(Primitive p) noexcept {
    for (const auto& [value, name] : kPrimitives)
        if (value == p) return name;
    return "none";
}

bool FieldTraits<Primitive>::load(const nlohmann::json& v, LoadContext& ctx, Primitive& out) {
    std::string names;
    for (const auto& [value, name] : kPrimitives) {
        // The is_string() test must come first, since get<std::string>() throws on other JSON
        // types.
        if (v.is_string() && v.get<std::string>() == name) {
            out = value;
            return true;
        }
        names += names.empty() ? "" : ", ";
        names += name;
    }
    ctx.error("expected a primitive (one of " + names + "), found " +
              (v.is_string() ? "'" + v.get<std::string>() + "'" : std::string(detail::json_type_name(v))));
    return false;
}

void Renderer::trace_material() const {
    Trace& t = run().trace();
    if (!t.enabled()) return;
    const Material* m = shared_material();
    t.emit("material", {{"entity", entity().label()}, {"material", m ? nlohmann::json(m->name()) : nlohmann::json(nullptr)}});
}

// The copy is reused while it is still the first material. With "Green" in front, the first call
// installs "Green (Instance)" and the second returns that same object; an empty list or a null
// front starts from an unnamed standard material instead. Other slots are untouched, and no trace
// is emitted.
Material& Renderer::material() {
    if (own_ && !materials_.empty() && materials_.front() == own_) return *own_;
    Material copy = materials_.empty() || !materials_.front() ? Material() : *materials_.front();
    copy.set_name(copy.name() + " (Instance)");
    own_ = std::make_shared<Material>(std::move(copy));
    if (materials_.empty()) {
        materials_.push_back(own_);
    } else {
        // Raw pointers from shared_material() may still aim at the original, so it is kept alive
        // here after leaving the list.
        copied_from_ = std::move(materials_.front());
        materials_.front() = own_;
    }
    return *own_;
}

void Renderer::set_material(MaterialPtr m) {
    if (materials_.empty()) materials_.push_back(std::move(m));
    else materials_.front() = std::move(m);
    // Handing the renderer its own copy back counts as assigning a shared material: with own_
    // cleared, the next material() call copies it again.
    own_.reset();
    copied_from_.reset();
    trace_material();
}

void Renderer::set_materials(std::vector<MaterialPtr> ms) {
    materials_ = std::move(ms);
    own_.reset();
    copied_from_.reset();
    trace_material();
}

// --- Image effects --------------------------------------------------------------------

Material& ImageEffectBase::material() {
    // A shader named "Hidden/Glitch" gives a material named "Hidden/Glitch (effect)". Changing
    // `shader` later does not alter this material until OnDisable drops it.
    if (!material_) material_ = std::make_unique<Material>(shader, shader.name + " (effect)");
    return *material_;
}

bool ImageEffectBase::is_supported() const {
    return GraphicsDevice::instance().image_effects_supported() && shader.is_set() && shader.supported &&
           GraphicsDevice::instance().shader_supported(shader.name);
}

void ImageEffectBase::Start() {
    if (is_supported()) return;
    // Tested in the same order as is_supported(), so the first failing condition is the one
    // reported.
    const std::string why = !GraphicsDevice::instance().image_effects_supported() ? "the device has no image effects"
                            : !shader.is_set() ? "it has no shader"
                                               : "shader '" + shader.name + "' is not supported";
    log_warning(std::string(type_name()) + " on '" + entity().label() + "' is disabled: " + why);
    set_enabled(false);
}

void ImageEffectBase::OnDisable() { material_.reset(); }

// --- Scene-file field types -------------------------------------------------------------

bool FieldTraits<Shader>::load(const nlohmann::json& v, LoadContext& ctx, Shader& out) {
    if (v.is_null()) {
        out = {};
        return true;
    }
    if (!v.is_string() || v.get<std::string>().empty()) {
        ctx.error("expected a shader name (a string) or null, found " + std::string(detail::json_type_name(v)));
        return false;
    }
    // An unsupported shader still loads; the flag is judged later, for example in
    // ImageEffectBase::Start().
    out = find_shader(v.get<std::string>());
    return true;
}

bool FieldTraits<Texture>::load(const nlohmann::json& v, LoadContext& ctx, Texture& out) {
    if (v.is_null()) {
        out = {};
        return true;
    }
    if (!v.is_string() || v.get<std::string>().empty()) {
        ctx.error("expected a texture name (a string) or null, found " + std::string(detail::json_type_name(v)));
        return false;
    }
    out.name = v.get<std::string>();
    return true;
}

// Writes the object form even for a material loaded from a bare name. Shader support is not
// written, so a reload asks the device anew.
nlohmann::json FieldTraits<MaterialPtr>::dump(const MaterialPtr& v) {
    if (!v) return nullptr;
    nlohmann::json floats = nlohmann::json::object(), colors = nlohmann::json::object(),
                   textures = nlohmann::json::object();
    for (const auto& [k, x] : v->floats()) floats[k] = x;
    for (const auto& [k, c] : v->colors()) colors[k] = FieldTraits<Color>::dump(c);
    for (const auto& [k, t] : v->textures()) textures[k] = FieldTraits<Texture>::dump(t);
    return {{"name", v->name()},
            {"shader", FieldTraits<Shader>::dump(v->shader())},
            {"floats", std::move(floats)},
            {"colors", std::move(colors)},
            {"textures", std::move(textures)}};
}

bool FieldTraits<MaterialPtr>::load(const nlohmann::json& v, LoadContext& ctx, MaterialPtr& out) {
    if (v.is_null()) {
        out.reset();
        return true;
    }
    if (v.is_string() && !v.get<std::string>().empty()) {
        out = std::make_shared<Material>(find_shader(kStandardShader), v.get<std::string>());
        return true;
    }
    if (!v.is_object()) {
        ctx.error("expected a material: a name, or {\"name\", \"shader\", \"floats\", \"colors\", \"textures\"}; found " +
                  std::string(detail::json_type_name(v)));
        return false;
    }
    // Collects failures instead of stopping, so one load can report several mistakes.
    bool ok = true;
    std::string name;
    // A missing "shader" key keeps this standard shader, while an explicit null replaces it with
    // none.
    Shader shader = find_shader(kStandardShader);
    for (auto it = v.begin(); it != v.end(); ++it) {
        const std::string& k = it.key();
        if (k != "name" && k != "shader" && k != "floats" && k != "colors" && k != "textures") {
            push_path(ctx, k);
            ctx.error("unknown key '" + k + "' (expected name, shader, floats, colors, textures)");
            pop_path(ctx);
            ok = false;
        }
    }
    if (v.contains("name")) {
        push_path(ctx, "name");
        // The load stands left of && so that it runs, and reports, even after an earlier failure.
        ok = FieldTraits<std::string>::load(v["name"], ctx, name) && ok;
        pop_path(ctx);
    }
    if (v.contains("shader")) {
        push_path(ctx, "shader");
        ok = FieldTraits<Shader>::load(v["shader"], ctx, shader) && ok;
        pop_path(ctx);
    }
    // Name and shader must be read by now: Material takes its shader only at construction.
    auto m = std::make_shared<Material>(shader, name);
    // Each property table is {"property": value}.
    auto table = [&](const char* key, auto&& set_one) {
        // Indexing a const JSON object with an absent key is undefined, so this test guards v[key]
        // below.
        if (!v.contains(key)) return;
        push_path(ctx, key);
        const auto& obj = v[key];
        if (!obj.is_object()) {
            ctx.error("expected an object {\"property\": value}");
            ok = false;
        } else {
            for (auto it = obj.begin(); it != obj.end(); ++it) {
                // Each pushed path part needs its pop, or later errors would name the wrong place.
                push_path(ctx, it.key());
                ok = set_one(it.key(), it.value()) && ok;
                pop_path(ctx);
            }
        }
        pop_path(ctx);
    };
    table("floats", [&](const std::string& p, const nlohmann::json& x) {
        double d = 0;
        if (!FieldTraits<double>::load(x, ctx, d)) return false;
        m->SetFloat(p, d);
        return true;
    });
    table("colors", [&](const std::string& p, const nlohmann::json& x) {
        Color c;
        if (!FieldTraits<Color>::load(x, ctx, c)) return false;
        m->SetColor(p, c);
        return true;
    });
    table("textures", [&](const std::string& p, const nlohmann::json& x) {
        Texture t;
        if (!FieldTraits<Texture>::load(x, ctx, t)) return false;
        m->SetTexture(p, t);
        return true;
    });
    // `out` changes only when everything loaded; after an error it keeps its former value.
    if (ok) out = std::move(m);
    return ok;
}

GS_REGISTER_COMPONENT(Renderer)
GS_REGISTER_COMPONENT(MeshRenderer)
GS_REGISTER_COMPONENT(SkinnedMeshRenderer)

}  // namespace gs
