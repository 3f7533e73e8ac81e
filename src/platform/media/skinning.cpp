// Renderers' models and skinned meshes: the model field, the mesh checks,
// binding a skin's joints to entities and posing them from the animator.

#include "platform/core/entity.h"
#include "platform/core/world.h"
#include "platform/media/animator.h"
#include "platform/media/materials.h"
#include "platform/core/registry.h"
#include "platform/scene/game.h"
#include "platform/scene/loader.h"

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>

namespace gs {

namespace {

// Only the rotation and position enter the matrix: the rotation fills the upper 3x3 and the
// position replaces column 3, as glm stores matrices by column. The bind and skin maths therefore
// treats every entity as rigid.
glm::mat4 pose_matrix(const Entity& e) {
    glm::mat4 m = glm::mat4_cast(glm::quat(e.rotation()));
    m[3] = glm::vec4(glm::vec3(e.position()), 1.f);
    return m;
}

// Rotation and position of a rigid matrix (scale, if any, is dropped).
void set_pose(Entity& e, const glm::mat4& m) {
    // Scale on a node or its ancestors reaches this matrix through the clip's pose. quat_cast
    // expects unit columns, so each one is normalised before the conversion.
    const glm::mat3 r(glm::normalize(glm::vec3(m[0])), glm::normalize(glm::vec3(m[1])), glm::normalize(glm::vec3(m[2])));
    e.set_position(Vec3(glm::vec3(m[3])));
    e.set_rotation(glm::normalize(Quat(glm::quat_cast(r))));
}

// A body part that a dynamic rigid body moves (the ragdoll): the physics
// poses it, not the clip. Read through the registry, since the physics sits
// beside this layer, not below it.
bool moved_by_physics(const Entity& e) {
    // The first component named Rigidbody decides. One without an isKinematic field, or whose
    // dumped value is not a boolean, counts as not moved by physics, so the clip keeps posing that
    // part.
    for (const auto& c : e.components()) {
        if (c->type().name != "Rigidbody") continue;
        const FieldInfo* f = c->type().field("isKinematic");
        if (!f) return false;
        const nlohmann::json v = f->dump(*c);
        return v.is_boolean() && !v.get<bool>();
    }
    return false;
}

// Depth-first search that tests a parent before its children, so with duplicate names the first in
// child order wins. `skip` only keeps that one entity from matching; its children are still
// searched.
Entity* find_named(Entity& root, const std::string& name, const Entity* skip) {
    if (&root != skip && root.name() == name) return &root;
    for (Entity* c : root.children())
        if (Entity* hit = find_named(*c, name, skip)) return hit;
    return nullptr;
}

// Holds a key on ctx.path for one scope, so an error raised inside it is reported under that key.
// It cannot be copied, because a second destructor would pop a key it never pushed.
struct PathPush {
    LoadContext& ctx;
    PathPush(LoadContext& c, std::string key) : ctx(c) { ctx.path.push_back(std::move(key)); }
    ~PathPush() { ctx.path.pop_back(); }
    PathPush(const PathPush&) = delete;
    PathPush& operator=(const PathPush&) = delete;
};

}  // namespace

// --- The model field and the mesh ----------------------------------------------------

bool FieldTraits<ModelRef>::load(const nlohmann::json& v, LoadContext& ctx, ModelRef& out) {
    if (v.is_null()) {
        out = {};
        return true;
    }
    if (!v.is_string()) {
        ctx.error("expected a model file of the game folder (\"models/NAME.glb\") or null, found " +
                  std::string(detail::json_type_name(v)));
        return false;
    }
    const std::string file = v.get<std::string>();
    // The path is checked before the library is asked for it, so a malformed name never reaches
    // the join with the game folder.
    if (!is_game_model_path(file)) {
        ctx.error("'" + file +
                  "' is not a model file of the game folder: a relative path such as \"models/crate.glb\" (letters, "
                  "digits, '_', '-', '.' and '/', no \"..\"), ending in .glb");
        return false;
    }
    try {
        // A ModelError leaves get() before either assignment, so a failed load keeps the earlier
        // contents of `out`.
        out.model = ModelLibrary::instance().get(ctx.game.folder / file, file);
        out.file = file;
        return true;
    } catch (const ModelError& e) {
        ctx.error(std::string("model ") + e.what());
        return false;
    }
}

const ModelMesh* Renderer::model_mesh() const noexcept {
    if (!model.is_set()) return nullptr;
    // An empty mesh name means the model's first mesh; a model without meshes gives null, which
    // callers must handle.
    if (mesh.empty()) return model.model->meshes.empty() ? nullptr : &model.model->meshes.front();
    return model.model->find_mesh(mesh);
}

// Stretches an unskinned mesh to the given size, axis by axis: a mesh 2 units wide with size 3
// gets 3 / 2 = 1.5. An axis with no positive size, or with a nearly flat extent that would blow up
// the division, keeps 1. Skinned meshes keep 1 throughout.
Vec3 Renderer::mesh_scale() const noexcept {
    Vec3 s(1.0);
    const ModelMesh* m = model_mesh();
    if (!m || !size_given_ || m->skin >= 0) return s;
    const glm::vec3 extent = m->bounds_max - m->bounds_min;
    for (int i = 0; i < 3; ++i)
        if (size[i] > 0.0 && extent[i] > 1e-6f) s[i] = size[i] / static_cast<double>(extent[i]);
    return s;
}

void Renderer::check_model(LoadContext& ctx) const {
    if (!model.is_set()) {
        if (!mesh.empty()) {
            PathPush p(ctx, "mesh");
            ctx.error("a mesh needs a \"model\" to come from");
        }
        return;
    }
    if (!mesh.empty() && !model.model->find_mesh(mesh)) {
        PathPush p(ctx, "mesh");
        ctx.error(model.file + " has no mesh '" + mesh + "' (it has: " + model.model->mesh_names() + ")");
    }
}

// --- Skinned meshes ---------------------------------------------------------------------

Animator* SkinnedMeshRenderer::driving_animator() const {
    // The search starts at the renderer's own entity and goes up, so the nearest Animator wins.
    for (Entity* e = &entity(); e; e = e->parent())
        if (Animator* a = e->get_component<Animator>()) return a;
    return nullptr;
}

// The renderer's model must be set, as it is dereferenced unchecked. States without a clip pass,
// and each state with an unknown clip gets its own error.
void check_animator_clips(const Animator& animator, const SkinnedMeshRenderer& renderer, LoadContext& ctx) {
    const Model& m = *renderer.model.model;
    for (const Animator::State& s : animator.states()) {
        if (s.clip.empty() || m.find_clip(s.clip)) continue;
        ctx.error("the Animator of '" + animator.entity().label() + "' plays clip '" + s.clip + "' in state '" + s.name +
                  "', but " + renderer.model.file + " (the SkinnedMeshRenderer of '" + renderer.entity().label() +
                  "') has no such clip (it has: " + m.clip_names() + ")");
    }
}

void SkinnedMeshRenderer::check_skin(LoadContext& ctx) const {
    check_model(ctx);
    const ModelMesh* m = model_mesh();
    // Null here means no model, no meshes in it, or a mesh name that check_model has just
    // reported.
    if (!m) return;
    if (m->skin < 0) {
        // The error goes under the key that picked the mesh: "model" when the first mesh was taken
        // by default.
        PathPush p(ctx, mesh.empty() ? "model" : "mesh");
        ctx.error("mesh '" + m->name + "' of " + model.file + " has no skin: show it with a MeshRenderer");
        return;
    }
    if (const Animator* a = driving_animator(); a && !a->states().empty()) check_animator_clips(*a, *this, ctx);
}

// Ties each joint of the skin to the entity of the same name and records how the two differ at
// rest. The entities' poses at the moment of this call count as the rest pose, so it has to run
// before anything animates them.
void SkinnedMeshRenderer::bind() {
    // Set before the early return, so a failed or partial bind is not tried again on each call.
    bound_ = true;
    bones_.clear();
    const ModelMesh* m = model_mesh();
    if (!m || m->skin < 0) return;
    const Model& md = *model.model;
    const ModelSkin& skin = md.skins[static_cast<std::size_t>(m->skin)];
    // Filling nodes_ from the rest pose gives skin_matrices usable joints even when no clip has
    // been sampled or a joint has no entity.
    pose_ = md.rest_pose();
    md.node_matrices(pose_, nodes_);
    Entity& here = entity();
    // Searching from the parent also finds joints that are siblings of the renderer.
    Entity& root = here.parent() ? *here.parent() : here;
    const glm::mat4 to_local = glm::inverse(pose_matrix(here));
    bones_.resize(skin.joints.size());
    for (std::size_t j = 0; j < skin.joints.size(); ++j) {
        const auto node = static_cast<std::size_t>(skin.joints[j]);
        Entity* e = find_named(root, md.nodes[node].name, &here);
        if (!e) continue;
        Bone& b = bones_[j];
        b.entity = EntityRef(e);
        // Chosen so that node * offset equals the entity's pose in the renderer's space. Without
        // rotation, a node resting at x = 1 and its entity at x = 1.5 give an offset of 0.5; when
        // a clip moves the node to 3, the entity goes to 3.5.
        b.offset = glm::inverse(nodes_[node]) * (to_local * pose_matrix(*e));
        b.offset_inv = glm::inverse(b.offset);
    }
}

void SkinnedMeshRenderer::sample_pose() {
    const Model& md = *model.model;
    Animator* a = driving_animator();
    // Each early return here leaves the entities and nodes_ in their last pose.
    if (!a || !a->is_active_and_enabled()) return;
    const Animator::State* s = a->current();
    const AnimationClip* clip = s && !s->clip.empty() ? md.find_clip(s->clip) : nullptr;
    if (!clip) return;
    // Nodes the clip does not move stand at rest.
    for (std::size_t i = 0; i < pose_.size(); ++i) pose_[i] = {md.nodes[i].translation, md.nodes[i].rotation, md.nodes[i].scale};
    md.sample(*clip, a->state_time(), s->loop, pose_);
    if (const Animator::State* f = a->fading()) {
        if (const AnimationClip* from = f->clip.empty() ? nullptr : md.find_clip(f->clip)) {
            fading_.resize(pose_.size());
            for (std::size_t i = 0; i < fading_.size(); ++i)
                fading_[i] = {md.nodes[i].translation, md.nodes[i].rotation, md.nodes[i].scale};
            md.sample(*from, a->fading_time(), f->loop, fading_);
            blend_poses(fading_, pose_, static_cast<float>(a->fade_weight()));
            // The blended result is taken from fading_; swapping puts it in pose_ without a copy
            // and keeps both buffers for the next frame.
            pose_.swap(fading_);
        }
    }
    md.node_matrices(pose_, nodes_);

    const ModelMesh* m = model_mesh();
    const ModelSkin& skin = md.skins[static_cast<std::size_t>(m->skin)];
    const glm::mat4 here = pose_matrix(entity());
    for (std::size_t j = 0; j < bones_.size(); ++j) {
        Entity* e = bones_[j].entity.get();
        if (!e) continue;
        // Asked on every call, so a body that turns dynamic or kinematic changes hands at the next
        // tick.
        if (moved_by_physics(*e)) continue;  // the ragdoll poses it
        set_pose(*e, here * nodes_[static_cast<std::size_t>(skin.joints[j])] * bones_[j].offset);
    }
}

void SkinnedMeshRenderer::tick(double scaled_dt, double unscaled_dt) {
    (void)scaled_dt;
    (void)unscaled_dt;
    // Both time steps go unused because the animator supplies the clip times.
    const ModelMesh* m = model_mesh();
    if (!m || m->skin < 0) return;
    if (!bound_) bind();
    sample_pose();
}

// Null for an index out of range, before binding, or for a joint without an entity.
Entity* SkinnedMeshRenderer::joint_entity(std::size_t i) const { return i < bones_.size() ? bones_[i].entity.get() : nullptr; }

void SkinnedMeshRenderer::skin_matrices(std::vector<glm::mat4>& out) {
    const ModelMesh* m = model_mesh();
    if (!m || m->skin < 0) {
        out.clear();
        return;
    }
    // Matrices may be asked for before the first tick, so this binds too.
    if (!bound_) bind();
    const Model& md = *model.model;
    const ModelSkin& skin = md.skins[static_cast<std::size_t>(m->skin)];
    const glm::mat4 to_local = glm::inverse(pose_matrix(entity()));
    out.resize(skin.joints.size());
    for (std::size_t j = 0; j < skin.joints.size(); ++j) {
        const Entity* e = j < bones_.size() ? bones_[j].entity.get() : nullptr;
        // An entity's current pose wins, which lets physics-driven parts deform the mesh;
        // offset_inv undoes the rest difference. A joint without an entity uses its node from the
        // last bind or sample.
        const glm::mat4 joint =
            e ? to_local * pose_matrix(*e) * bones_[j].offset_inv : nodes_[static_cast<std::size_t>(skin.joints[j])];
        out[j] = joint * skin.inverse_bind[j];
    }
}

}  // namespace gs
