// Shaders, materials, renderers and the image-effect base.

#include "platform/engine/engine.h"
#include "platform/core/image.h"
#include "platform/media/materials.h"
#include "support/test_game.h"

#include <gtest/gtest.h>

#include <string>

namespace gs {
namespace {

// A post-processing effect on the image-effect base.
class EffectProbe : public ImageEffectBase {
public:
    // Counts the calls of OnRenderImage, so a test can compare it with the number of frames it
    // ran: three frames give 3 while the effect is enabled and 0 if it switched itself off first.
    int renders = 0;
    static void describe(TypeBuilder<EffectProbe>& t) { describe_base(t); }
    void OnRenderImage(RenderTexture& source, RenderTexture& destination) override {
        ++renders;
        // Set again on each call rather than once at start, because disabling the effect destroys
        // the material. material() makes a new one when there is none, and that one needs this
        // value too.
        material().SetFloat("_Intensity", 1.0);
        blit(source, destination, &material());
    }
};
GS_REGISTER_COMPONENT(EffectProbe)

// Holds a material asset and a renderer, as the door with its lamps does.
class MaterialHolder : public Behaviour {
public:
    MaterialPtr lightButtonGreen;
    // The scene gives the id of an entity, here "lamp", and get() yields the renderer on it.
    Ref<Renderer> sphere1;
    Shader dissolveShader;
    Texture normalMap;
    // The names given here are the keys a scene file uses. They also appear in the paths of load
    // errors and are what type().field() looks up to dump a value, so renaming one breaks the
    // scenes below.
    static void describe(TypeBuilder<MaterialHolder>& t) {
        t.field("lightButtonGreen", &MaterialHolder::lightButtonGreen);
        t.field("sphere1", &MaterialHolder::sphere1);
        t.field("dissolveShader", &MaterialHolder::dissolveShader);
        t.field("normalMap", &MaterialHolder::normalMap);
    }
};
GS_REGISTER_COMPONENT(MaterialHolder)

class Materials : public ::testing::Test {
protected:
    // The device is one instance shared by the whole process. Without a reset on both sides, a
    // shader marked unsupported by one test would still be unsupported in the next.
    void SetUp() override { GraphicsDevice::instance().reset(); }
    void TearDown() override { GraphicsDevice::instance().reset(); }
};

TEST_F(Materials, PropertiesAreNamedExactlyAndAbsentOnesReadAsDefaults) {
    Material m(find_shader("Custom/Dissolve"), "dissolve");
    EXPECT_TRUE(m.shader().supported);
    m.SetFloat("_DissolveAmount", 0.25);
    // Reads the value back and writes the sum under the same name: 0.25 + 0.5 = 0.75. The second
    // write replaces the first, which the size check at the end relies on.
    m.SetFloat("_DissolveAmount", m.GetFloat("_DissolveAmount") + 0.5);
    m.SetColor("_DissolveColor", Color{1, 0.5f, 0, 1});
    m.SetTexture("_NormalMap", "bumps");
    m.set_main_texture(Texture{"skin"});
    EXPECT_DOUBLE_EQ(m.GetFloat("_DissolveAmount"), 0.75);
    EXPECT_EQ(m.GetFloat("_dissolveamount"), 0.0);  // case-sensitive
    EXPECT_EQ(m.GetColor("_DissolveColor"), (Color{1, 0.5f, 0, 1}));
    EXPECT_EQ(m.color(), Color{});  // main colour: white until set
    EXPECT_EQ(m.GetTexture("_NormalMap").name, "bumps");
    EXPECT_EQ(m.mainTexture().name, "skin");
    EXPECT_FALSE(m.GetTexture("_DissolveMap").is_set());
    EXPECT_TRUE(m.HasProperty("_NormalMap"));
    EXPECT_FALSE(m.HasProperty("_DissolveWidth"));
    // The reads of absent names above must not add entries either: "_dissolveamount" was asked
    // for, and there is still one float.
    EXPECT_EQ(m.floats().size(), 1u);  // rewriting a property does not add one
}

TEST_F(Materials, ShadersAreSupportedUnlessTheDeviceSaysOtherwise) {
    EXPECT_TRUE(find_shader("Hidden/Glitch").supported);
    GraphicsDevice::instance().set_shader_supported("Hidden/Glitch", false);
    // Support is stored in the Shader that find_shader returns, so the shader is looked up again
    // after the device's answer changed.
    EXPECT_FALSE(find_shader("Hidden/Glitch").supported);
    EXPECT_TRUE(find_shader("Standard").supported);
    EXPECT_FALSE(find_shader("").supported);  // no shader
    EXPECT_FALSE(find_shader("").is_set());
}

TEST_F(Materials, ARendererCopiesItsMaterialOnFirstUseAndShowsSharedOnesAsGiven) {
    // "_Color" is the property behind color(), as the check on the untouched asset below shows.
    const nlohmann::json red = {{"name", "Red"}, {"colors", {{"_Color", {1, 0, 0, 1}}}}};
    const nlohmann::json green = {{"name", "Green"}, {"colors", {{"_Color", {0, 1, 0, 1}}}}};
    const nlohmann::json lamp_renderer = {{"type", "MeshRenderer"}, {"materials", nlohmann::json::array({red})}};
    const nlohmann::json door = {{"type", "MaterialHolder"}, {"sphere1", "lamp"}, {"lightButtonGreen", green}};
    test::TestRun run(nlohmann::json::array({{{"id", "lamp"}, {"components", {lamp_renderer}}},
                                             {{"id", "door"}, {"components", {door}}}}));
    auto& holder = run.component<MaterialHolder>("door");
    Renderer* lamp = holder.sphere1.get();
    ASSERT_NE(lamp, nullptr);
    // Taken before the first call of material(). After that call shared_material() returns the
    // copy, and the loaded asset could no longer be reached through the renderer.
    Material* asset = lamp->shared_material();
    ASSERT_NE(asset, nullptr);

    // material(): the renderer's own copy, made once; the asset is untouched.
    Material& own = lamp->material();
    own.set_color(Color{0.5f, 0, 0, 1});
    // Comparing addresses shows that the second call returned the same copy instead of making
    // another.
    EXPECT_EQ(&lamp->material(), &own);
    EXPECT_EQ(own.name(), "Red (Instance)");
    EXPECT_EQ(lamp->shared_material(), &own);  // the copy is what the renderer shows now
    EXPECT_EQ(asset->color(), (Color{1, 0, 0, 1}));

    // A shared material: later changes by its holder show on the renderer.
    lamp->set_material(holder.lightButtonGreen);
    holder.lightButtonGreen->SetFloat("_Glow", 2.0);
    EXPECT_EQ(lamp->shared_material(), holder.lightButtonGreen.get());
    EXPECT_EQ(lamp->shared_material()->GetFloat("_Glow"), 2.0);
    // This has to come after the two checks above, because calling material() makes the renderer
    // show a fresh copy in place of the shared green one.
    EXPECT_NE(&lamp->material(), holder.lightButtonGreen.get());  // material() copies again

    const auto traced = run.trace().events("material");
    // One event in all: set_material is traced, while the copies made by material() and the
    // property changes are not.
    ASSERT_EQ(traced.size(), 1u);
    EXPECT_EQ(traced[0]["entity"], "lamp");
    EXPECT_EQ(traced[0]["material"], "Green");
}

TEST_F(Materials, MaterialShaderAndTextureFieldsLoadFromSceneFilesAndDumpAsTheyLoad) {
    const nlohmann::json dissolve = {{"name", "Dissolve"},
                                     {"shader", "Custom/Dissolve"},
                                     {"floats", {{"_DissolveWidth", 0.03}}},
                                     {"textures", {{"_DissolveMap", "noise"}}}};
    const nlohmann::json holder = {{"type", "MaterialHolder"},
                                   {"lightButtonGreen", dissolve},
                                   {"dissolveShader", "Custom/Dissolve"},
                                   {"normalMap", "bumps"}};
    // Two short forms in one list: a bare string is a material known by its name alone, and null
    // is a slot without a material.
    const nlohmann::json renderer = {{"type", "Renderer"}, {"materials", {"Glass", nullptr}}};
    test::TestRun run(nlohmann::json::array({{{"id", "lamp"}, {"components", {renderer}}},
                                             {{"id", "npc"}, {"components", {holder}}}}));
    auto& h = run.component<MaterialHolder>("npc");
    ASSERT_TRUE(h.lightButtonGreen);
    EXPECT_EQ(h.lightButtonGreen->shader().name, "Custom/Dissolve");
    EXPECT_DOUBLE_EQ(h.lightButtonGreen->GetFloat("_DissolveWidth"), 0.03);
    EXPECT_EQ(h.lightButtonGreen->GetTexture("_DissolveMap").name, "noise");
    EXPECT_TRUE(h.dissolveShader.supported);
    EXPECT_EQ(h.normalMap.name, "bumps");

    const ComponentType& type = h.type();
    // A material dumps in the form it loads from, every property value included.
    nlohmann::json dumped = dissolve;
    // The scene left "colors" out, but a dump writes all three property groups, so the expected
    // value needs the empty one.
    dumped["colors"] = nlohmann::json::object();
    EXPECT_EQ(type.field("lightButtonGreen")->dump(h), dumped);
    EXPECT_EQ(type.field("dissolveShader")->dump(h), "Custom/Dissolve");
    EXPECT_EQ(type.field("normalMap")->dump(h), "bumps");
    auto& lamp = run.component<Renderer>("lamp");
    // shared_material() gives the first slot, here Glass. No shader was named for it, so it gets
    // Standard.
    EXPECT_EQ(lamp.shared_material()->shader().name, "Standard");  // a material by name alone
    const nlohmann::json glass = {{"name", "Glass"}, {"shader", "Standard"}, {"floats", nlohmann::json::object()},
                                  {"colors", nlohmann::json::object()}, {"textures", nlohmann::json::object()}};
    // The null slot must survive the dump, or the materials after it would move to other slots on
    // the next load.
    EXPECT_EQ(lamp.type().field("materials")->dump(lamp), nlohmann::json({glass, nullptr}));
}

TEST_F(Materials, BadMaterialDataIsALoadErrorAtItsPath) {
    struct Case {
        nlohmann::json value;
        const char* path;  // under the field
        const char* message;
    };
    // Each row breaks one thing. The path is empty when the whole value is wrong, as with 42, and
    // otherwise leads to the key at fault, as in "/colors/_Color".
    const Case cases[] = {
        {42, "", "expected a material"},
        {{{"name", "Green"}, {"colour", {0, 1, 0}}}, "/colour", "unknown key 'colour'"},
        {{{"colors", {{"_Color", "green"}}}}, "/colors/_Color", "expected a colour"},
        {{{"floats", {{"_Glow", true}}}}, "/floats/_Glow", "expected a number"},
        {{{"shader", 3}}, "/shader", "expected a shader name"},
        {{{"textures", {{"_MainTex", ""}}}}, "/textures/_MainTex", "expected a texture name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        const auto errors = test::load_errors(
            nlohmann::json::object(),
            {{"main", test::scene_of({{{"id", "door"},
                                       {"components", {{{"type", "MaterialHolder"}, {"lightButtonGreen", c.value}}}}}})}});
        // Exactly one error: a bad value must not set off further ones. The conditional keeps
        // front() from being called on an empty list when nothing was reported.
        ASSERT_EQ(errors.size(), 1u) << (errors.empty() ? "" : errors.front());
        // The closing ": " pins the end of the path. For the first row the text must contain
        // "lightButtonGreen: ", so an error reported deeper inside the field would not match.
        const std::string where = std::string("/entities/0/components/0/lightButtonGreen") + c.path + ": ";
        EXPECT_NE(errors[0].find(where), std::string::npos) << errors[0];
        EXPECT_NE(errors[0].find(c.message), std::string::npos) << errors[0];
    }
}

TEST_F(Materials, ARendererNamesItsPrimitiveAndAnUnknownOneIsALoadError) {
    test::TestRun run(nlohmann::json::array(
        {{{"id", "pillar"},
          {"components", {{{"type", "MeshRenderer"}, {"primitive", "cylinder"}, {"size", {0.8, 3, 0.8}}}}}},
         {{"id", "bare"}, {"components", {{{"type", "Renderer"}}}}}}));
    const auto& pillar = run.component<Renderer>("pillar");
    EXPECT_EQ(pillar.primitive, Primitive::Cylinder);
    EXPECT_EQ(pillar.size, Vec3(0.8, 3.0, 0.8));
    EXPECT_EQ(pillar.type().field("primitive")->dump(pillar), "cylinder");
    EXPECT_EQ(run.component<Renderer>("bare").primitive, Primitive::None) << "no mesh unless one is named";

    // "Box" shows that names are case-sensitive, "cube" is not a known name, and 2 shows that a
    // number is not taken as a position in the list.
    for (const nlohmann::json& bad : {nlohmann::json("Box"), nlohmann::json("cube"), nlohmann::json(2)}) {
        SCOPED_TRACE(bad.dump());
        const auto errors = test::load_errors(
            nlohmann::json::object(),
            {{"main", test::scene_of({{{"id", "crate"}, {"components", {{{"type", "MeshRenderer"}, {"primitive", bad}}}}}})}});
        ASSERT_EQ(errors.size(), 1u);
        // The expected text stops after "sphere", so the names listed after it can change without
        // breaking this test.
        EXPECT_NE(errors[0].find("/entities/0/components/0/primitive: expected a primitive (one of none, box, sphere"),
                  std::string::npos)
            << errors[0];
    }
}

TEST_F(Materials, BlitCopiesTheSourceIntoTheDestination) {
    // The sizes differ on purpose: the destination starts at 1 x 1 and has to take on the source's
    // 4 x 2.
    RenderTexture src(4, 2), dst(1, 1);
    // One pixel in the far corner, column 3 of row 1, differs from the rest, so a copy that mixed
    // up rows and columns would show.
    src.at(3, 1) = glm::vec4(0.25f, 0.5f, 0.75f, 1.0f);
    Material m;
    blit(src, dst, &m);
    EXPECT_EQ(dst.width, 4);
    EXPECT_EQ(dst.height, 2);
    EXPECT_EQ(dst.pixels, src.pixels);
}

TEST_F(Materials, AnImageEffectDisablesItselfBeforeItsFirstFrameWithoutSupport) {
    struct Case {
        const char* what;
        nlohmann::json shader;
        bool shader_unsupported;
        bool effects_unsupported;
        bool runs;
    };
    const Case cases[] = {
        {"supported shader", "Hidden/Glitch", false, false, true},
        {"no shader", nullptr, false, false, false},
        {"unsupported shader", "Hidden/Glitch", true, false, false},
        {"device without image effects", "Hidden/Glitch", false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // SetUp runs once per test, not once per row, so the answers set for the previous row have
        // to be cleared here.
        GraphicsDevice::instance().reset();
        // The device is set up before the scene is built, so the effect finds these answers from
        // its first frame on.
        GraphicsDevice::instance().set_shader_supported("Hidden/Glitch", !c.shader_unsupported);
        GraphicsDevice::instance().set_image_effects_supported(!c.effects_unsupported);
        test::TestRun run(nlohmann::json::array(
            {{{"id", "camera"}, {"components", {{{"type", "EffectProbe"}, {"shader", c.shader}}}}}}));
        auto& fx = run.component<EffectProbe>("camera");
        run.frames(3);
        EXPECT_EQ(fx.enabled(), c.runs);
        // Zero, not one: an effect without support must be off before its first image, not after
        // it.
        EXPECT_EQ(fx.renders, c.runs ? 3 : 0);
        EXPECT_EQ(fx.has_material(), c.runs);
        // One warning over three frames, since the effect is disabled after the first check and
        // does not repeat it.
        EXPECT_EQ(run.log().size(), c.runs ? 0u : 1u);  // the warning says why
    }
}

TEST_F(Materials, DisablingAnImageEffectDestroysItsMaterialAndTheNextUseMakesANewOne) {
    test::TestRun run(nlohmann::json::array(
        {{{"id", "camera"}, {"components", {{{"type", "EffectProbe"}, {"shader", "Hidden/Glitch"}}}}}}));
    auto& fx = run.component<EffectProbe>("camera");
    run.frame();
    // Asked before material() is called, because that call would itself create a material and hide
    // a missing one.
    ASSERT_TRUE(fx.has_material());
    EXPECT_EQ(fx.material().shader().name, "Hidden/Glitch");
    // A mark on this one material object. It is lost with the object, so reading 0.0 later proves
    // that the material was replaced and not kept.
    fx.material().SetFloat("marker", 7.0);

    fx.set_enabled(false);
    // The material goes as soon as the effect is disabled, without waiting for a frame.
    EXPECT_FALSE(fx.has_material());
    run.frame();
    EXPECT_EQ(fx.renders, 1);  // a disabled effect does not post-process

    fx.set_enabled(true);
    run.frame();
    EXPECT_EQ(fx.renders, 2);
    ASSERT_TRUE(fx.has_material());
    EXPECT_EQ(fx.material().GetFloat("marker"), 0.0);  // a new material
    // Set by OnRenderImage in the frame just run, so the new material was made and filled by
    // normal use.
    EXPECT_EQ(fx.material().GetFloat("_Intensity"), 1.0);
}

}  // namespace
}  // namespace gs
