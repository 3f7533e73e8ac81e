#pragma once
// Models: glTF 2.0 binary files (.glb) of the game folder, read once, checked
// index by index and converted to the engine's axes.
//
// glTF is right-handed: +y up, a model faces +z and its left side is at +x.
// The engine is left-handed: +y up, +z forward, +x to the right. Loading
// mirrors x in one place (to_engine_axes in model.cpp): positions, normals,
// node and animated translations and rotations, inverse bind matrices, and
// the winding of every triangle, so that nothing after loading knows glTF's
// axes.
//
// Everything a file says is checked before it is used (the glTF reader checks
// no index and no byte range): accessor and buffer-view ranges, every index
// into nodes, meshes, skins, materials, textures and images, every vertex
// index and joint index, finite numbers, animation times. A file that breaks
// any of it is refused whole with a ModelError naming the file and the
// place. Only self-contained binary files load: a model never makes the
// program read another file.

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace gs {

class ModelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Limits far beyond the demo's models, so that a hostile file cannot make
// the program allocate without end.
inline constexpr std::size_t kMaxModelBytes = 64u << 20;
inline constexpr int kMaxImageSide = 2048;
inline constexpr std::size_t kMaxModelJoints = 256;

struct ModelImage {
    std::string name;
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;  // width * height * 4, rows from the top
};

struct ModelMaterial {
    std::string name;
    glm::vec4 base_color{1.f};
    int image = -1;          // base colour picture (index into images), or -1
    glm::vec3 emissive{0.f};
};

struct ModelPrimitive {
    std::vector<glm::vec3> positions;
    std::vector<glm::vec3> normals;   // empty: flat normals are made when drawn
    std::vector<glm::vec2> uvs;       // empty: no texture coordinates
    std::vector<glm::u16vec4> joints; // skinned only: indices into the skin's joints
    std::vector<glm::vec4> weights;   // skinned only: sum to 1
    std::vector<std::uint32_t> indices;  // triangles: (b - a) x (c - a) points out of the front
    int material = -1;
};

struct ModelMesh {
    std::string name;
    std::vector<ModelPrimitive> primitives;
    int node = -1;  // the first node that shows this mesh (its rest placement), or -1
    int skin = -1;  // that node's skin, or -1
    glm::mat4 rest{1.f};  // that node's model-space placement at rest
    glm::vec3 bounds_min{0.f}, bounds_max{0.f};
};

struct ModelNode {
    std::string name;
    int parent = -1;
    std::vector<int> children;
    glm::vec3 translation{0.f};
    glm::quat rotation{1.f, 0.f, 0.f, 0.f};
    glm::vec3 scale{1.f};
    int mesh = -1;
    int skin = -1;
};

struct ModelSkin {
    std::string name;
    std::vector<int> joints;              // node indices
    std::vector<glm::mat4> inverse_bind;  // one per joint
};

// One node's pose: translation, rotation, scale relative to its parent.
struct NodePose {
    glm::vec3 translation{0.f};
    glm::quat rotation{1.f, 0.f, 0.f, 0.f};
    glm::vec3 scale{1.f};
};

struct AnimationChannel {
    enum class Path : std::uint8_t { Translation, Rotation, Scale };
    enum class Interpolation : std::uint8_t { Linear, Step, CubicSpline };
    int node = 0;
    Path path = Path::Translation;
    Interpolation interpolation = Interpolation::Linear;
    std::vector<float> times;         // ascending
    std::vector<glm::vec4> values;    // xyz(w); cubic: in-tangent, value, out-tangent per key
};

struct AnimationClip {
    std::string name;
    double length = 0.0;  // the last key's time
    std::vector<AnimationChannel> channels;
};

class Model {
public:
    std::string file;  // as shown in messages
    std::vector<ModelNode> nodes;
    std::vector<int> node_order;  // every node, parents before their children
    std::vector<ModelMesh> meshes;
    std::vector<ModelMaterial> materials;
    std::vector<ModelImage> images;
    std::vector<ModelSkin> skins;
    std::vector<AnimationClip> clips;

    [[nodiscard]] const ModelMesh* find_mesh(std::string_view name) const noexcept;
    [[nodiscard]] const AnimationClip* find_clip(std::string_view name) const noexcept;
    [[nodiscard]] std::string clip_names() const;  // "idle, walk, attack"
    [[nodiscard]] std::string mesh_names() const;

    // Every node at rest.
    [[nodiscard]] std::vector<NodePose> rest_pose() const;
    // Writes `clip` at `time` (seconds; wrapped when `loop`, else held at the
    // ends) over `pose`: nodes that the clip does not move keep their value.
    void sample(const AnimationClip& clip, double time, bool loop, std::vector<NodePose>& pose) const;
    // Model-space matrices of every node for a pose. Does not allocate once
    // `out` has the size.
    void node_matrices(const std::vector<NodePose>& pose, std::vector<glm::mat4>& out) const;
};

// a + (b - a) * t for every node (rotations by the shorter arc).
void blend_poses(std::vector<NodePose>& a, const std::vector<NodePose>& b, float t);

[[nodiscard]] glm::mat4 pose_to_matrix(const NodePose& p);

// Reads a .glb file. `shown` names it in messages. Throws ModelError.
[[nodiscard]] Model load_model_file(const std::filesystem::path& path, const std::string& shown);
// The same from bytes in memory (tests, fuzzing).
[[nodiscard]] Model load_model_bytes(const std::uint8_t* data, std::size_t size, const std::string& shown);

// The models of game folders, each read once while it is unchanged (a file
// changed on disk is read again: the window's scene reload sees new models).
// Main thread only.
class ModelLibrary {
public:
    static ModelLibrary& instance();
    // Throws ModelError.
    [[nodiscard]] std::shared_ptr<const Model> get(const std::filesystem::path& path, const std::string& shown);
    void clear() { entries_.clear(); }

private:
    // The file a path led to when its model was read: device and inode, size
    // and modification time (to the nanosecond) as one stat call tells them.
    struct FileStamp {
        std::uintmax_t device = 0, inode = 0, size = 0;
        std::int64_t seconds = 0, nanoseconds = 0;
        bool operator==(const FileStamp&) const = default;
    };
    struct Entry {
        std::string path;  // as asked for
        FileStamp file;
        std::shared_ptr<const Model> model;
    };
    std::vector<Entry> entries_;
};

// True for a model path that a scene may name: relative, inside the game
// folder (no "..", no root, no drive), with forward slashes, ending in ".glb".
[[nodiscard]] bool is_game_model_path(std::string_view path) noexcept;

}  // namespace gs
