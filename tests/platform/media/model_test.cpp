// Models: the committed demo models load, glTF's axes become the engine's,
// clips sample as written, and broken files are refused with the place named.

#include "platform/media/model.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

namespace gs {
namespace {

// Built from the source folder that the build passes in, so the tests find the models from any
// working directory.
const std::filesystem::path kModels = std::filesystem::path(GS_SOURCE_DIR) / "games/demo/models";

// A small binary glTF: one skinned triangle with two joints and one clip.
struct TinyGlb {
    // Kept as an editable document, so that a test can change one value before bytes() turns it
    // into a file.
    nlohmann::json json;
    // The views lie here in the order the constructor adds them: positions at byte 0, normals at
    // 36, indices at 72, joints at 80, weights at 92, bind matrices at 140, times at 268,
    // translations at 276. Tests below patch bytes at 72, 80 and 268, so adding or reordering a
    // view means changing those offsets as well.
    std::vector<std::uint8_t> bin;

    // Appends the raw values to the binary data, starting on a multiple of four bytes, and returns
    // the index of the new buffer view for add_accessor.
    template <typename T>
    int add_view(const std::vector<T>& values) {
        while (bin.size() % 4) bin.push_back(0);
        const std::size_t off = bin.size();
        bin.resize(off + values.size() * sizeof(T));
        std::memcpy(bin.data() + off, values.data(), values.size() * sizeof(T));
        // The length covers the values alone, not the padding in front of them, so an accessor
        // that reads too far is noticed at the view's end.
        json["bufferViews"].push_back({{"buffer", 0}, {"byteOffset", off}, {"byteLength", values.size() * sizeof(T)}});
        return static_cast<int>(json["bufferViews"].size()) - 1;
    }
    // Describes how to read a view and returns the accessor's index. The component code must match
    // the type given to add_view: 5126 for float, 5123 for 16-bit and 5121 for 8-bit unsigned
    // integers. The count is in elements, so three VEC3 are nine floats.
    int add_accessor(int view, int component, std::size_t count, const char* type) {
        json["accessors"].push_back({{"bufferView", view}, {"componentType", component}, {"count", count}, {"type", type}});
        return static_cast<int>(json["accessors"].size()) - 1;
    }

    TinyGlb() {
        json = {{"asset", {{"version", "2.0"}}}, {"bufferViews", nlohmann::json::array()}, {"accessors", nlohmann::json::array()}};
        // A triangle in glTF's axes: its corners at +x, +y and the origin,
        // counter-clockwise seen from +z (its front faces +z).
        const int pos = add_accessor(add_view<float>({0, 0, 0, 1, 0, 0, 0, 1, 0}), 5126, 3, "VEC3");
        const int nrm = add_accessor(add_view<float>({0, 0, 1, 0, 0, 1, 0, 0, 1}), 5126, 3, "VEC3");
        // The fourth value only fills the view up to eight bytes. The accessor's count of 3 leaves
        // it unread.
        const int idx = add_accessor(add_view<std::uint16_t>({0, 1, 2, 0}), 5123, 3, "SCALAR");
        // Four joint slots for each vertex: the first corner follows joint 0, the other two follow
        // joint 1. The weights below give the first slot everything.
        const int jnt = add_accessor(add_view<std::uint8_t>({0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}), 5121, 3, "VEC4");
        const int wgt = add_accessor(add_view<float>({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}), 5126, 3, "VEC4");
        // Matrices are written column by column, so the last four numbers of each are its
        // translation: none for the first joint, -2 along x for the second.
        const int ibm = add_accessor(add_view<float>({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1,
                                                      1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -2, 0, 0, 1}),
                                     5126, 2, "MAT4");
        const int times = add_accessor(add_view<float>({0.f, 1.f}), 5126, 2, "SCALAR");
        // Two keys, (2, 0, 0) at 0 s and (2, 4, 0) at 1 s, so y is four times the time. The
        // sampling tests count on this.
        const int moves = add_accessor(add_view<float>({2, 0, 0, 2, 4, 0}), 5126, 2, "VEC3");
        // Zero stands for "not known yet": bytes() puts the real size in, but keeps any other
        // value an edit has set.
        json["buffers"] = {{{"byteLength", 0}}};
        nlohmann::json prim;
        prim["attributes"] = {{"POSITION", pos}, {"NORMAL", nrm}, {"JOINTS_0", jnt}, {"WEIGHTS_0", wgt}};
        prim["indices"] = idx;
        json["meshes"] = nlohmann::json::array({{{"name", "Tri"}, {"primitives", nlohmann::json::array({prim})}}});
        // Node 0 is the parent of node 1, and node 2 carries the mesh and its skin. The rotation
        // is written x, y, z, w, a quarter turn about y.
        json["nodes"] = {{{"name", "Root"}, {"children", {1}}},
                         {{"name", "Arm"}, {"translation", {2, 0, 0}}, {"rotation", {0, 0.7071068, 0, 0.7071068}}},
                         {{"name", "Skin"}, {"mesh", 0}, {"skin", 0}}};
        json["skins"] = {{{"joints", {0, 1}}, {"inverseBindMatrices", ibm}}};
        nlohmann::json sampler = {{"input", times}, {"output", moves}, {"interpolation", "LINEAR"}};
        nlohmann::json channel = {{"sampler", 0}, {"target", {{"node", 1}, {"path", "translation"}}}};
        nlohmann::json clip = {{"name", "lift"}};
        clip["samplers"] = nlohmann::json::array({sampler});
        clip["channels"] = nlohmann::json::array({channel});
        json["animations"] = nlohmann::json::array({clip});
    }

    // Writes a 12-byte header, the JSON chunk and the binary chunk, each chunk with 8 bytes of
    // length and type in front. It works on copies, so the object can be edited and written again.
    [[nodiscard]] std::vector<std::uint8_t> bytes() const {
        std::vector<std::uint8_t> b = bin;
        while (b.size() % 4) b.push_back(0);
        nlohmann::json j = json;
        if (j["buffers"][0]["byteLength"] == 0) j["buffers"][0]["byteLength"] = b.size();
        // glTF wants chunks to end on a multiple of four bytes. The text is filled up with spaces,
        // which JSON ignores, and the binary data with zeros.
        std::string text = j.dump();
        while (text.size() % 4) text.push_back(' ');
        std::vector<std::uint8_t> out;
        out.reserve(28 + text.size() + b.size());
        // Writes the lowest byte first whatever the machine's own order: 2 becomes 02 00 00 00.
        auto u32 = [&](std::uint32_t v) {
            for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        };
        u32(0x46546C67);  // "glTF"
        u32(2);
        // The total counts the header itself and both chunk headers, 12 + 8 + 8 = 28 bytes, plus
        // the padded contents. It must be taken after the padding.
        u32(static_cast<std::uint32_t>(12 + 8 + text.size() + 8 + b.size()));
        u32(static_cast<std::uint32_t>(text.size()));
        u32(0x4E4F534A);
        out.insert(out.end(), text.begin(), text.end());
        u32(static_cast<std::uint32_t>(b.size()));
        u32(0x004E4942);
        out.insert(out.end(), b.begin(), b.end());
        return out;
    }
    [[nodiscard]] Model load() const {
        // Held in a variable because the loader gets only a pointer and a size, and the bytes must
        // outlive the call.
        const auto b = bytes();
        return load_model_bytes(b.data(), b.size(), "models/tiny.glb");
    }
};

TEST(Models, EveryDemoModelLoads) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(kModels)) {
        if (entry.path().extension() != ".glb") continue;
        SCOPED_TRACE(entry.path().filename().string());
        const Model m = load_model_file(entry.path(), "models/" + entry.path().filename().string());
        EXPECT_FALSE(m.meshes.empty());
        for (const auto& mesh : m.meshes)
            for (const auto& p : mesh.primitives) EXPECT_FALSE(p.indices.empty());
        ++count;
    }
    // Without a lower bound the test would pass on an empty folder, where the loop checks nothing.
    EXPECT_GE(count, 16);
}

TEST(Models, TheZombieIsSkinnedToTheElevenBodyPartsAndFacesForward) {
    const Model m = load_model_file(kModels / "zombie.glb", "models/zombie.glb");
    const ModelMesh* mesh = m.find_mesh("Zombie");
    ASSERT_NE(mesh, nullptr);
    // Stops the test here if the mesh has no skin, since a negative index cast to an unsigned one
    // below would read far outside the list.
    ASSERT_GE(mesh->skin, 0);
    std::vector<std::string> joints;
    for (int j : m.skins[static_cast<std::size_t>(mesh->skin)].joints) joints.push_back(m.nodes[static_cast<std::size_t>(j)].name);
    // Sorted so that only the set of joints matters, not their order in the file.
    std::sort(joints.begin(), joints.end());
    EXPECT_EQ(joints, (std::vector<std::string>{"ArmL", "ArmR", "Chest", "ForearmL", "ForearmR", "Head", "Hips", "LegL", "LegR",
                                                "ShinL", "ShinR"}));
    EXPECT_NEAR(mesh->bounds_max.y - mesh->bounds_min.y, 1.85, 0.1);
    for (const char* clip : {"idle", "walk", "attack"}) EXPECT_NE(m.find_clip(clip), nullptr) << clip;

    // In the engine's axes its left arm is at -x, and the eyes (the only
    // parts in front of the face) stick out towards +z.
    std::vector<glm::mat4> rest;
    // Turns each node's pose into a matrix. Column 3 holds the position, which is what the checks
    // read.
    m.node_matrices(m.rest_pose(), rest);
    for (std::size_t i = 0; i < m.nodes.size(); ++i)
        if (m.nodes[i].name == "ArmL") {
            EXPECT_NEAR(rest[i][3].x, -0.3f, 1e-3f);
        }
    EXPECT_GT(mesh->bounds_max.z, 0.13f);
    EXPECT_LT(mesh->bounds_min.z, -0.1f);

    // Walking swings the left leg forward (+z) at the clip's start.
    std::vector<NodePose> pose = m.rest_pose();
    m.sample(*m.find_clip("walk"), 0.0, true, pose);
    std::vector<glm::mat4> walk;
    m.node_matrices(pose, walk);
    for (std::size_t i = 0; i < m.nodes.size(); ++i)
        if (m.nodes[i].name == "ShinL") {
            // Measured against the rest position of the same node, with a margin of 0.1, so a leg
            // that stays still or swings back fails.
            EXPECT_GT(walk[i][3].z, rest[i][3].z + 0.1f);
        }
}

TEST(Models, MirrorsXOnceAndKeepsTheFront) {
    const Model m = TinyGlb().load();
    const ModelPrimitive& p = m.meshes[0].primitives[0];
    EXPECT_EQ(p.positions[1], glm::vec3(-1, 0, 0));
    EXPECT_EQ(p.normals[0], glm::vec3(0, 0, 1));
    // The triangle still faces +z: mirrored without a swap of two corners,
    // (b - a) x (c - a) would point against its normal.
    const glm::vec3 a = p.positions[p.indices[0]], b = p.positions[p.indices[1]], c = p.positions[p.indices[2]];
    // Worked through: the mirrored corners are (0,0,0), (-1,0,0) and (0,1,0). In the file's order
    // the cross product is (0,0,-1); with two corners swapped it is (0,0,1), which agrees with the
    // normal. The corners are read through the indices, so it does not matter which two were
    // swapped.
    EXPECT_GT(glm::dot(glm::cross(b - a, c - a), p.normals[0]), 0.f);
    // Nodes, inverse bind matrices and animated translations move with it; a
    // quarter turn about y turns the other way.
    EXPECT_EQ(m.nodes[1].translation, glm::vec3(-2, 0, 0));
    // Mirroring x keeps the turn about x and reverses those about y and z, so only the sign of y
    // changes here.
    EXPECT_NEAR(m.nodes[1].rotation.y, -0.7071068f, 1e-6f);
    EXPECT_NEAR(m.skins[0].inverse_bind[1][3].x, 2.f, 1e-6f);
    std::vector<NodePose> pose;
    m.sample(m.clips[0], 0.5, false, pose);
    // Both keys have x = 2, mirrored to -2. Half way between them y is 0 + 0.5 x 4 = 2, untouched
    // by the mirroring.
    EXPECT_NEAR(pose[1].translation.x, -2.f, 1e-6f);
    EXPECT_NEAR(pose[1].translation.y, 2.f, 1e-6f);
}

TEST(Models, ClipsLoopOrHoldAtTheirEnds) {
    const Model m = TinyGlb().load();
    std::vector<NodePose> pose;
    struct Case {
        double time;
        bool loop;
        float y;
    } cases[] = {{0.25, false, 1.f}, {1.5, false, 4.f}, {1.25, true, 1.f}, {-1.0, false, 0.f}};
    // The rows follow y = 4 x time: 0.25 gives 1, 1.5 without looping holds the last key at 4,
    // 1.25 looped wraps to 0.25 and gives 1, and -1 holds the first key at 0. The same pose is
    // reused, so each sample has to overwrite the one before.
    for (const Case& c : cases) {
        m.sample(m.clips[0], c.time, c.loop, pose);
        EXPECT_NEAR(pose[1].translation.y, c.y, 1e-5f) << "time " << c.time << (c.loop ? " looped" : "");
    }
    // A cross-fade half way between two poses.
    std::vector<NodePose> a = m.rest_pose(), b = a;
    b[1].translation.y = 2.f;
    // The result goes into the first pose: y moves from 0 half of the way to 2.
    blend_poses(a, b, 0.5f);
    EXPECT_NEAR(a[1].translation.y, 1.f, 1e-6f);
}

TEST(Models, BrokenFilesAreRefusedWithThePlaceNamed) {
    using Edit = std::function<void(TinyGlb&)>;
    // Each edit spoils one thing in a valid file. Byte 72 + 2 is the second vertex index, 80 + 4
    // the second vertex's first joint, and 268 the first key time, which becomes 2 and so lies
    // after the second key's 1. A count of 4 in accessor 0 needs 48 bytes of a 36-byte view.
    struct Case {
        const char* what;
        Edit edit;
        const char* message;
    } cases[] = {
        {"accessor past its view", [](TinyGlb& g) { g.json["accessors"][0]["count"] = 4; }, "past the end of buffer view 0"},
        {"view past its buffer", [](TinyGlb& g) { g.json["bufferViews"][1]["byteLength"] = 100000; }, "buffer view 1 covers bytes"},
        {"accessor index", [](TinyGlb& g) { g.json["meshes"][0]["primitives"][0]["attributes"]["NORMAL"] = 99; }, "accessor 99"},
        {"vertex index", [](TinyGlb& g) { g.bin[72 + 2] = 7; }, "index 1 is 7"},
        {"joint past the skin", [](TinyGlb& g) { g.bin[80 + 4] = 5; }, "names joint 5, but its skin has 2"},
        {"skin joint node", [](TinyGlb& g) { g.json["skins"][0]["joints"][1] = 40; }, "joint node 40"},
        {"animation target", [](TinyGlb& g) { g.json["animations"][0]["channels"][0]["target"]["node"] = 9; }, "moves node 9"},
        {"sampler", [](TinyGlb& g) { g.json["animations"][0]["channels"][0]["sampler"] = 3; }, "uses sampler 3"},
        {"child index", [](TinyGlb& g) { g.json["nodes"][0]["children"] = {7}; }, "has child 7"},
        {"node cycle", [](TinyGlb& g) { g.json["nodes"][1]["children"] = {0}; }, "its own ancestor"},
        {"mesh index", [](TinyGlb& g) { g.json["nodes"][2]["mesh"] = 3; }, "mesh 3"},
        {"material index", [](TinyGlb& g) { g.json["meshes"][0]["primitives"][0]["material"] = 2; }, "material 2"},
        {"too few bind matrices", [](TinyGlb& g) { g.json["accessors"][5]["count"] = 1; }, "2 joints but 1 inverse bind"},
        {"outside file", [](TinyGlb& g) { g.json["buffers"][0]["uri"] = "../../secret.bin"; }, "outside file"},
        {"not a number", [](TinyGlb& g) { float nan = std::numeric_limits<float>::quiet_NaN(); std::memcpy(g.bin.data(), &nan, 4); }, "out of range"},
        {"times backwards", [](TinyGlb& g) { float t = 2.f; std::memcpy(g.bin.data() + 268, &t, 4); }, "go backwards"},
    };
    for (const Case& c : cases) {
        // A new file for every row, so that one edit cannot cause the error expected of the next.
        TinyGlb g;
        c.edit(g);
        try {
            (void)g.load();
            // Reached only when load() returned, which means the broken file was accepted.
            ADD_FAILURE() << c.what << ": loaded";
        } catch (const ModelError& e) {
            EXPECT_NE(std::string(e.what()).find("models/tiny.glb: "), std::string::npos) << c.what << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
        }
    }
    // Not a binary glTF at all, and one cut short.
    const std::string text = "{\"asset\":{}}";
    EXPECT_THROW((void)load_model_bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), "m.glb"), ModelError);
    auto b = TinyGlb().bytes();
    // The header still states the full length, while only half of the bytes are there.
    b.resize(b.size() / 2);
    EXPECT_THROW((void)load_model_bytes(b.data(), b.size(), "m.glb"), ModelError);
}

TEST(Models, ScenesNameModelsInsideTheGameFolderOnly) {
    for (const char* ok : {"models/crate.glb", "models/props/lamp-2.glb", "zombie.glb"}) EXPECT_TRUE(is_game_model_path(ok)) << ok;
    // Among the refused paths are steps upwards, an absolute path, an empty or "." step, another
    // extension, a backslash and a space.
    for (const char* bad : {"../models/crate.glb", "/etc/crate.glb", "models/../../x.glb", "models//x.glb", "models/x.gltf",
                            "models\\x.glb", "./x.glb", "models/x y.glb", ""})
        EXPECT_FALSE(is_game_model_path(bad)) << bad;
}

// The library reads a file once and gives every path to it that model, until
// the file changes: rewritten in place or replaced, the next get reads it anew.
TEST(Models, TheLibraryReadsAFileAgainOnlyWhenItChanged) {
    namespace fs = std::filesystem;
    // The process id keeps test runs going on at the same time out of each other's folder.
    const fs::path dir = fs::temp_directory_path() / ("gs-model-library-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "sub");
    const fs::path file = dir / "m.glb";
    fs::copy_file(kModels / "crate.glb", file);
    ModelLibrary& library = ModelLibrary::instance();
    // The library is shared by the whole process, so models loaded earlier are dropped before
    // counting on what is read here.
    library.clear();

    const auto first = library.get(file, "m.glb");
    EXPECT_EQ(library.get(file, "m.glb"), first);
    // This path passes through "sub", which has to exist for the system to resolve the ".." after
    // it.
    EXPECT_EQ(library.get(dir / "sub" / ".." / "m.glb", "m.glb"), first);  // another way to the same file
    fs::create_symlink(file, dir / "link.glb");
    EXPECT_EQ(library.get(dir / "link.glb", "link.glb"), first);

    // Replaced by another model (a new file under the same name).
    fs::copy_file(kModels / "door.glb", dir / "new.glb");
    // The rename puts a different file under the old name, so the path alone cannot tell the
    // library that anything changed.
    fs::rename(dir / "new.glb", file);
    const auto replaced = library.get(file, "m.glb");
    EXPECT_NE(replaced, first);
    EXPECT_EQ(replaced->meshes.size(), load_model_file(kModels / "door.glb", "door.glb").meshes.size());
    // The link was looked up while the old file was there, and must now lead to the new model too.
    EXPECT_EQ(library.get(dir / "link.glb", "link.glb"), replaced);

    // Rewritten in place, with the same size: its time tells.
    const auto before = fs::last_write_time(file);
    fs::copy_file(kModels / "door.glb", file, fs::copy_options::overwrite_existing);
    // The content and size are as before, so only the time differs. It is set two seconds ahead,
    // because a quick rewrite could otherwise leave the same time on a coarse clock.
    fs::last_write_time(file, before + std::chrono::seconds(2));
    EXPECT_NE(library.get(file, "m.glb"), replaced);

    fs::remove(file);
    // A model still held from earlier must not be handed out for a file that is gone.
    EXPECT_THROW((void)library.get(file, "m.glb"), ModelError);
    // Leaves nothing from the temporary folder behind in the shared library for later tests.
    library.clear();
    fs::remove_all(dir);
}

}  // namespace
}  // namespace gs
