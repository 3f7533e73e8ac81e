// UI elements (text, button, image, slider), and the scene-file round trip of
// the engine components with plain fields (UI, audio source, particles).

#include "platform/media/audio.h"
#include "platform/core/behaviour.h"
#include "platform/engine/engine.h"
#include "platform/media/particles.h"
#include "platform/core/registry.h"
#include "platform/media/ui.h"
#include "support/test_game.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gs {
namespace {

// Receives UI events.
class UiProbe : public Behaviour {
public:
    int clicks = 0;
    // Values in order of arrival. The operation takes a float, and the tests compare with doubles
    // exactly, so they use values such as 0.25 and 0.125 that a float holds without rounding.
    std::vector<double> levels;
    // The names given here are what a scene file's "op" entries refer to, so renaming one breaks
    // the listeners in the scenes below.
    static void describe(TypeBuilder<UiProbe>& t) {
        t.op("Clicked", &UiProbe::Clicked);
        t.op("SetLevel", &UiProbe::SetLevel);
    }
    void Clicked() { ++clicks; }
    void SetLevel(float v) { levels.push_back(v); }
};
// Lets the scenes below create the probe by its type name, "UiProbe".
GS_REGISTER_COMPONENT(UiProbe)

TEST(Ui, TextIsTracedOnlyWhenItChanges) {
    test::TestRun run(nlohmann::json::array({{{"id", "score"}, {"components", {{{"type", "Text"}, {"text", "0"}}}}}}));
    auto& t = run.component<Text>("score");
    EXPECT_EQ(t.text(), "0");
    // The first "0" equals the text from the scene file and the second "1" repeats the one before
    // it, so only two of the four calls leave an event.
    for (const char* s : {"0", "1", "1", "2"}) t.set_text(s);
    std::vector<std::string> traced;
    for (const auto& e : run.trace().events("text")) {
        EXPECT_EQ(e["entity"], "score");
        traced.push_back(e["text"].get<std::string>());
    }
    EXPECT_EQ(traced, (std::vector<std::string>{"1", "2"}));
}

// The window shows a counter's text through its format; the behaviours and
// the trace keep seeing the bare text.
TEST(Ui, AFormatShowsTheTextInPlaceOfEachMarker) {
    struct Case {
        const char* format;
        const char* text;
        const char* shown;
    };
    // An empty format shows the text as it is, every {} is replaced, and a format without a
    // complete marker, even one with a lone brace, is shown unchanged.
    const Case cases[] = {
        {"", "2", "2"},
        {"Fuses {}/3", "2", "Fuses 2/3"},
        {"{} of {}", "1", "1 of 1"},
        {"no marker", "7", "no marker"},
        {"Food {", "1", "Food {"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        test::TestRun run(nlohmann::json::array(
            {{{"id", "count"}, {"components", {{{"type", "Text"}, {"text", c.text}, {"format", c.format}}}}}}));
        const auto& t = run.component<Text>("count");
        EXPECT_EQ(t.shown(), c.shown);
        // Formatting affects only shown(). The stored text stays bare, so code that reads the
        // counter back does not have to strip the format.
        EXPECT_EQ(t.text(), c.text);
    }
}

TEST(Ui, PointerEnterFiresWhileTheButtonIsLiveInteractableOrNot) {
    // The listener counts into the same Clicked operation a click would use. No click is made in
    // this test, so the count comes from pointer entry alone.
    const nlohmann::json hover = {{{"target", "probe"}, {"component", "UiProbe"}, {"op", "Clicked"}}};
    test::TestRun run(nlohmann::json::array(
        {{{"id", "probe"}, {"components", {{{"type", "UiProbe"}}}}},
         {{"id", "play"}, {"components", {{{"type", "Button"}, {"interactable", false}, {"onPointerEnter", hover}}}}}}));
    auto& b = run.component<Button>("play");
    b.PointerEnter();  // the hover sound plays on a locked button too
    b.set_enabled(false);
    b.PointerEnter();
    // Two entries, one call: the disabled button does not reach its listener. Both entries are
    // still traced, and "fired" tells them apart.
    EXPECT_EQ(run.component<UiProbe>("probe").clicks, 1);
    std::vector<bool> fired;
    for (const auto& e : run.trace().events("hover")) fired.push_back(e["fired"].get<bool>());
    EXPECT_EQ(fired, (std::vector<bool>{true, false}));
}

TEST(Ui, InteractableAndImageEnabledChangesAreTracedButNotTheirSceneFileValues) {
    // Both components start switched off in the file. Loading those values leaves no event, so
    // what is traced later comes from the setters alone.
    test::TestRun run(nlohmann::json::array(
        {{{"id", "b"}, {"components", {{{"type", "Button"}, {"interactable", false}}}}},
         {{"id", "lock"}, {"components", {{{"type", "Image"}, {"enabled", false}}}}}}));
    EXPECT_TRUE(run.trace().events("interactable").empty());
    EXPECT_TRUE(run.trace().events("image").empty());
    auto& b = run.component<Button>("b");
    b.set_interactable(false);  // unchanged: not traced
    b.set_interactable(true);
    run.component<Image>("lock").set_enabled(true);
    // The second call changes nothing, which is why a single image event is expected below.
    run.component<Image>("lock").set_enabled(true);
    const auto inter = run.trace().events("interactable");
    ASSERT_EQ(inter.size(), 1u);
    EXPECT_EQ(inter[0]["entity"], "b");
    EXPECT_EQ(inter[0]["interactable"], true);
    const auto img = run.trace().events("image");
    ASSERT_EQ(img.size(), 1u);
    EXPECT_EQ(img[0]["entity"], "lock");
    EXPECT_EQ(img[0]["enabled"], true);
}

TEST(Ui, AButtonFiresOnlyWhileActiveInHierarchyEnabledAndInteractable) {
    struct Case {
        const char* what;
        bool interactable, enabled, active, parent_active;
        bool fired;
    };
    // After the first row, each row turns off exactly one condition, so a failure points at the
    // check that broke. In the last row the button itself is active and only its parent is not.
    const Case cases[] = {
        {"all on", true, true, true, true, true},
        {"not interactable", false, true, true, true, false},
        {"disabled", true, false, true, true, false},
        {"inactive", true, true, false, true, false},
        {"inactive parent", true, true, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        nlohmann::json button = {{"type", "Button"},
                                 {"interactable", c.interactable},
                                 {"enabled", c.enabled},
                                 {"onClick", {{{"target", "probe"}, {"component", "UiProbe"}, {"op", "Clicked"}}}}};
        // The probe sits outside the panel, so it stays active and able to count when the panel is
        // switched off.
        test::TestRun run(nlohmann::json::array(
            {{{"id", "probe"}, {"components", {{{"type", "UiProbe"}}}}},
             {{"id", "panel"},
              {"active", c.parent_active},
              {"children", {{{"id", "play"}, {"active", c.active}, {"components", {button}}}}}}}));
        // The script's "click" step goes through the registered operation.
        Component& b = run.component<Button>("play");
        b.type().op("Click")->call(b, {});
        EXPECT_EQ(run.component<UiProbe>("probe").clicks, c.fired ? 1 : 0);
        const auto clicks = run.trace().events("click");
        // A click that is refused is traced as well, with "fired" false, so there is one event in
        // every row whatever the outcome.
        ASSERT_EQ(clicks.size(), 1u);
        EXPECT_EQ(clicks[0]["entity"], "play");
        EXPECT_EQ(clicks[0]["fired"], c.fired);
    }
}

TEST(Ui, ASliderClampsItsValueAndFiresWithItOnEveryChange) {
    // No minValue or maxValue is given, so the default range of 0 to 1 applies. With pass_value
    // the listener receives the slider's new value as its argument.
    nlohmann::json slider = {{"type", "Slider"},
                             {"value", 0.75},
                             {"onValueChanged",
                              {{{"target", "probe"}, {"component", "UiProbe"}, {"op", "SetLevel"}, {"pass_value", true}}}}};
    test::TestRun run(nlohmann::json::array({{{"id", "probe"}, {"components", {{{"type", "UiProbe"}}}}},
                                             {{"id", "volume"}, {"components", {slider}}}}));
    auto& s = run.component<Slider>("volume");
    EXPECT_EQ(s.value(), 0.75);  // from the scene file, without an event

    // From 0.75: 0.25 is a change, the second 0.25 is not, 3.0 is clamped to 1.0 and -1.0 to 0.0.
    // That makes three events from four calls.
    for (double v : {0.25, 0.25, 3.0, -1.0}) s.set_value(v);
    // Changes the value without calling the listener or tracing, so 0.5 is missing from both lists
    // below.
    s.set_value_without_notify(0.5);
    EXPECT_EQ(s.value(), 0.5);
    Component& c = s;
    // Going through the registered operation notifies just as set_value does, which adds 0.125 as
    // the fourth entry.
    c.type().op("SetValue")->call(c, 0.125);  // the script's "slider" step
    EXPECT_EQ(run.component<UiProbe>("probe").levels, (std::vector<double>{0.25, 1.0, 0.0, 0.125}));
    std::vector<double> traced;
    for (const auto& e : run.trace().events("slider")) traced.push_back(e["value"].get<double>());
    EXPECT_EQ(traced, (std::vector<double>{0.25, 1.0, 0.0, 0.125}));
}

TEST(Ui, AnImageIsShownWhileEnabledWithItsColour) {
    test::TestRun run(nlohmann::json::array(
        {{{"id", "lock"}, {"components", {{{"type", "Image"}, {"color", {0, 0, 0, 0.5}}, {"enabled", false}}}}}}));
    auto& img = run.component<Image>("lock");
    EXPECT_FALSE(img.is_active_and_enabled());
    // The four numbers in the file are red, green, blue and alpha in that order, so 0.5 is the
    // opacity.
    EXPECT_EQ(img.color(), (Color{0, 0, 0, 0.5f}));
    img.set_enabled(true);
    img.set_color(Color{1, 0, 0, 1});
    EXPECT_TRUE(img.is_active_and_enabled());
    EXPECT_EQ(img.color(), (Color{1, 0, 0, 1}));
}

// Every field given in the scene file arrives in the component, its dump gives
// the same values back, and a scene made from the dump loads to the same state.
TEST(SceneFiles, EngineComponentsRoundTripThroughASceneFile) {
    // Declares the clip that the AudioSource case refers to.
    const nlohmann::json game = {{"clips", {"shot"}}};
    // The fractions are sums of powers of two, such as 12.5 and 1.25, so they pass through float
    // fields unrounded and can be compared exactly. The slider's 4.0 lies within its own range of
    // 2 to 8 but outside the default 0 to 1, so clamping it before the range is loaded would show
    // up as a difference.
    const nlohmann::json cases[] = {
        {{"type", "Text"}, {"text", "Level 3"}},
        {{"type", "Button"},
         {"interactable", false},
         {"onClick", {{{"target", "probe"}, {"component", "UiProbe"}, {"op", "Clicked"}}}}},
        {{"type", "Image"}, {"color", {0.5, 0.25, 1.0, 0.0}}},
        {{"type", "Slider"},
         {"value", 4.0},
         {"minValue", 2.0},
         {"maxValue", 8.0},
         {"onValueChanged", {{{"target", "probe"}, {"component", "UiProbe"}, {"op", "SetLevel"}, {"pass_value", true}}}}},
        {{"type", "AudioSource"},
         {"clip", "shot"},
         {"volume", 0.5},
         {"pitch", 1.25},
         {"loop", true},
         {"playOnAwake", false},
         {"spatialBlend", 1.0},
         {"minDistance", 2.0},
         {"maxDistance", 50.0}},
        {{"type", "ParticleSystem"},
         {"emissionRate", 12.5},
         {"lifetime", 2.0},
         {"playOnAwake", false},
         {"maxParticles", 40},
         {"looping", false},
         {"duration", 1.5}},
    };
    // Writes a component as scene-file JSON by walking the fields registered for its type. The
    // "type" key is included so that the result can be put straight back into a scene. Fields the
    // case did not give are written too, with the values they hold.
    auto dump_fields = [](Component& c) {
        nlohmann::json j = {{"type", c.type().name}};
        for (const auto& f : c.type().fields) j[f.name] = f.dump(c);
        return j;
    };
    for (const auto& given : cases) {
        SCOPED_TRACE(given["type"].get<std::string>());
        // Every scene includes the probe, because the button and slider cases name it as the
        // target of their listeners.
        auto scene = [](const nlohmann::json& comp) {
            return nlohmann::json::array(
                {{{"id", "probe"}, {"components", {{{"type", "UiProbe"}}}}}, {{"id", "e"}, {"components", {comp}}}});
        };
        test::TestRun first(scene(given), game);
        const ComponentType* type = ComponentRegistry::instance().find(given["type"].get<std::string>());
        // The type is dereferenced in the next lookup, so the test must stop here if the name is
        // not registered.
        ASSERT_NE(type, nullptr);
        Component* c = first.entity("e").get_component(*type);
        ASSERT_NE(c, nullptr);
        const nlohmann::json dumped = dump_fields(*c);
        // Only the given keys are compared, since the dump also holds fields that the case left
        // out.
        for (auto it = given.begin(); it != given.end(); ++it) EXPECT_EQ(dumped[it.key()], it.value()) << it.key();

        test::TestRun second(scene(dumped), game);
        // Compares the whole dumps, so a field left at its default in the first scene must also
        // survive being written out and loaded again.
        EXPECT_EQ(dump_fields(*second.entity("e").get_component(*type)), dumped);
    }
}

}  // namespace
}  // namespace gs
