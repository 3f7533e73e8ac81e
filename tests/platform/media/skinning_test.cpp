// Skinned meshes: the animator's clip poses the bound body parts while they
// are kinematic, a ragdoll's dynamic parts pose the skin, and scenes that name
// models wrongly do not load.

#include "platform/media/animator.h"
#include "platform/media/materials.h"
#include "platform/physics/bodies.h"
#include "support/test_game.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace gs {
namespace {

const std::filesystem::path kDemoModels = std::filesystem::path(GS_SOURCE_DIR) / "games/demo/models";

// A zombie of two bound parts (the zombie model has eleven joints; the rest
// stay unbound and follow the clip) and its skin.
nlohmann::json zombie(bool kinematic_shin, const char* walk_clip = "walk") {
    return nlohmann::json::parse(R"([
      { "id": "zombie", "position": [0, 0, 5], "components": [
          { "type": "Animator",
            "states": [ { "name": "Walk", "length": 1.0667, "loop": true, "clip": ")" + std::string(walk_clip) + R"(" } ] } ],
        "children": [
          { "id": "shin", "name": "ShinL", "position": [-0.1, 0.24, 0], "components": [
              { "type": "Rigidbody", "isKinematic": )" + (kinematic_shin ? std::string("true") : std::string("false")) + R"(, "useGravity": false },
              { "type": "BoxCollider", "size": [0.12, 0.38, 0.12] } ] },
          { "id": "head", "name": "Head", "position": [0, 1.75, 0] },
          { "id": "skin", "components": [
              { "type": "SkinnedMeshRenderer", "model": "models/zombie.glb", "mesh": "Zombie" } ] } ] }
    ])");
}

class Skinning : public ::testing::Test {
protected:
    test::GameFiles files{{{"models/zombie.glb", kDemoModels / "zombie.glb"}}};
};

TEST_F(Skinning, TheClipMovesKinematicPartsAndTheSkinFollowsThem) {
    test::TestRun run(zombie(true));
    Entity& shin = run.entity("shin");
    auto& skin = run.component<SkinnedMeshRenderer>("skin");
    run.frame();
    const Vec3 start = shin.local_position();
    // At the clip's start the left leg swings forward: the shin is ahead of
    // where the scene put it, and still about where a shin belongs.
    EXPECT_GT(start.z, 0.1);
    EXPECT_NEAR(start.y, 0.3, 0.1);
    run.until_time(0.3);
    EXPECT_GT(glm::distance(shin.local_position(), start), 0.05) << "the walk moves the shin";

    // The skin's matrix for the shin's joint carries the rest pose onto the
    // shin entity: the entity's rest position maps to where the entity is.
    std::vector<glm::mat4> m;
    skin.skin_matrices(m);
    ASSERT_EQ(m.size(), 11u);
    std::size_t shin_joint = 0;
    for (std::size_t j = 0; j < skin.joint_count(); ++j)
        if (skin.joint_entity(j) == &shin) shin_joint = j;
    const glm::vec4 rest(-0.1f, 0.24f, 0.f, 1.f);
    const glm::vec3 now = glm::vec3(m[shin_joint] * rest);
    EXPECT_NEAR(glm::distance(now, glm::vec3(shin.local_position())), 0.f, 1e-4f);
    // The head has no rigid body: it is posed too.
    EXPECT_NE(run.entity("head").local_position(), Vec3(0, 1.75, 0));
}

TEST_F(Skinning, ARagdollPartPosesTheSkinInstead) {
    test::TestRun run(zombie(false));
    Entity& shin = run.entity("shin");
    auto& skin = run.component<SkinnedMeshRenderer>("skin");
    run.frames(3);
    // A dynamic part is left where the physics puts it (without gravity: at rest).
    EXPECT_NEAR(glm::distance(shin.local_position(), Vec3(-0.1, 0.24, 0)), 0.0, 1e-6);
    shin.set_local_position(Vec3(0.9, 0.24, 0));
    std::vector<glm::mat4> m;
    skin.skin_matrices(m);
    std::size_t shin_joint = 0;
    for (std::size_t j = 0; j < skin.joint_count(); ++j)
        if (skin.joint_entity(j) == &shin) shin_joint = j;
    const glm::vec3 moved = glm::vec3(m[shin_joint] * glm::vec4(-0.1f, 0.1f, 0.f, 1.f));
    EXPECT_NEAR(moved.x, 0.9f, 1e-4f);
    EXPECT_NEAR(moved.y, 0.1f, 1e-4f);
}

TEST_F(Skinning, ScenesThatNameModelsWronglyDoNotLoad) {
    // A broken copy of a model beside the good one.
    test::TempDir scratch;
    const auto broken = scratch.path() / "broken.glb";
    {
        std::ifstream in(kDemoModels / "crate.glb", std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        bytes.resize(bytes.size() / 3);
        std::ofstream(broken, std::ios::binary) << bytes;
    }
    test::GameFiles with_broken{{{"models/zombie.glb", kDemoModels / "zombie.glb"},
                                 {"models/crate.glb", kDemoModels / "crate.glb"},
                                 {"models/broken.glb", broken}}};
    auto renderer = [](nlohmann::json fields) {
        fields["type"] = fields.value("type", "MeshRenderer");
        return test::scene_of({{{"id", "thing"}, {"components", {fields}}}});
    };
    struct Case {
        const char* what;
        nlohmann::json scene;
        const char* message;
    } cases[] = {
        {"a path out of the folder", renderer({{"model", "../models/crate.glb"}}), "is not a model file of the game folder"},
        {"a missing file", renderer({{"model", "models/none.glb"}}), "models/none.glb: the model file is missing"},
        {"a broken file", renderer({{"model", "models/broken.glb"}}), "model models/broken.glb: "},
        {"an unknown mesh", renderer({{"model", "models/crate.glb"}, {"mesh", "Barrel"}}), "has no mesh 'Barrel' (it has: Crate)"},
        {"a mesh without a model", renderer({{"mesh", "Crate"}}), "a mesh needs a \"model\""},
        {"a static mesh skinned", renderer({{"type", "SkinnedMeshRenderer"}, {"model", "models/crate.glb"}}), "has no skin"},
        {"a clip the model lacks", test::scene_of(zombie(true, "crawl")), "plays clip 'crawl' in state 'Walk'"},
    };
    for (const Case& c : cases) {
        const auto errors = test::load_errors({}, {{"main", c.scene}});
        ASSERT_EQ(errors.size(), 1u) << c.what;
        EXPECT_NE(errors[0].find(c.message), std::string::npos) << c.what << ": " << errors[0];
        EXPECT_NE(errors[0].find("main.json"), std::string::npos) << c.what << ": " << errors[0];
    }
}

TEST_F(Skinning, AClipIsCheckedWhicheverOfAnimatorAndRendererLoadsFirst) {
    // The renderer on the animator's own entity, before it in the file.
    const auto scene = test::scene_of(nlohmann::json::parse(R"([
      { "id": "z", "components": [
          { "type": "SkinnedMeshRenderer", "model": "models/zombie.glb" },
          { "type": "Animator", "states": [ { "name": "Idle", "clip": "sleep" } ] } ] } ])"));
    const auto errors = test::load_errors({}, {{"main", scene}});
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("plays clip 'sleep'"), std::string::npos) << errors[0];
}

}  // namespace
}  // namespace gs
