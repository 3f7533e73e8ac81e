// The volume slider, the volume handler, button sounds, the cursor release
// and the quit button.

#include "frontend/frontend_helpers.h"
#include "frontend/menu_controls.h"
#include "platform/media/audio.h"
#include "platform/media/ui.h"
#include "platform/services/input.h"
#include "platform/services/services.h"
#include "platform/services/settings_store.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace gs {
namespace {

using namespace fronttest;

// A settings screen: the slider's value-changed event calls SetLevel, as a
// designer wires it.
json volume_screen() {
    // The slider starts at 0.2, a value no test expects to read back, so a correct reading shows
    // that SetVolume moved it. `pass_value` hands the slider's new value to SetLevel as its
    // argument.
    return json::array({entity(
        "volume",
        {component("Slider", {{"value", 0.2},
                              {"onValueChanged",
                               {{{"target", "volume"}, {"component", "SetVolume"}, {"op", "SetLevel"}, {"pass_value", true}}}}}),
         component("SetVolume", {{"slider", "volume"}})})});
}

// Returns the whole events rather than the values, so that a caller can check the stored type too.
std::vector<json> music_volume_writes(test::TestRun& run) {
    std::vector<json> out;
    for (const auto& e : run.trace().events("settings_write"))
        if (e["key"] == "MusicVolume") out.push_back(e);
    return out;
}

TEST(SetVolume, AFreshInstallShowsThreeQuartersAndWritesNothing) {
    test::TestRun run(volume_screen());
    // The master volume is set apart from the 0.75 default, so applying the default by mistake
    // would be visible at the end.
    run.engine().audio().set_master_volume(1.0);
    run.frames(2);
    EXPECT_FLOAT_EQ(run.component<Slider>("volume").value(), 0.75);
    EXPECT_TRUE(music_volume_writes(run).empty()) << "setting the slider must not fire its event";
    EXPECT_TRUE(run.trace().events("slider").empty());
    EXPECT_EQ(run.engine().audio().master_volume(), 1.0) << "the stored volume reaches the master volume only by SetLevel";
}

TEST(SetVolume, ReadsBackTheStoredVolumeAndMendsBadValuesWithOneWarning) {
    struct Case {
        const char* what;
        // Fills the store before the run exists, as an earlier session would have left it.
        std::function<void(SettingsStore&)> stored;
        double shown;
        bool warns;
    };
    // Three outcomes are covered. Values from 0 to 1 are shown as they are, numbers outside are
    // clamped to the nearer end, so 1.5 gives 1 and -0.25 gives 0, and NaN or another type gives
    // the default 0.75. NaN cannot be clamped, because every ordering comparison with it is false.
    const Case cases[] = {
        {"silent", [](SettingsStore& s) { s.set_float("MusicVolume", 0.0f); }, 0.0, false},
        {"full", [](SettingsStore& s) { s.set_float("MusicVolume", 1.0f); }, 1.0, false},
        {"between", [](SettingsStore& s) { s.set_float("MusicVolume", 0.3f); }, 0.3, false},
        {"above 1: clamped", [](SettingsStore& s) { s.set_float("MusicVolume", 1.5f); }, 1.0, true},
        {"below 0: clamped", [](SettingsStore& s) { s.set_float("MusicVolume", -0.25f); }, 0.0, true},
        {"NaN: the default", [](SettingsStore& s) { s.set_float("MusicVolume", std::numeric_limits<float>::quiet_NaN()); },
         0.75, true},
        {"an integer: the default", [](SettingsStore& s) { s.set_int("MusicVolume", 1); }, 0.75, true},
        {"a string: the default", [](SettingsStore& s) { s.set_string("MusicVolume", "loud"); }, 0.75, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto store = std::make_unique<MemorySettingsStore>();
        // The store must be filled first, because the run takes ownership of it in the next step.
        c.stored(*store);
        test::TestRun run(volume_screen(), json::object(), std::move(store));
        // With two frames, a warning repeated in each frame would be counted twice and fail the
        // check below.
        run.frames(2);
        // The store keeps a float: 0.3f read as a double is about 0.30000001, so an exact
        // comparison would fail.
        EXPECT_NEAR(run.component<Slider>("volume").value(), c.shown, 1e-6);
        EXPECT_TRUE(music_volume_writes(run).empty()) << "a bad value is not written back";
        const auto w = warnings(run);
        // An assertion, because `w[0]` is read below when a warning is expected.
        ASSERT_EQ(w.size(), c.warns ? 1u : 0u);
        if (c.warns) {
            EXPECT_NE(w[0].find("SetVolume on 'volume'"), std::string::npos) << w[0];
        }
    }
}

TEST(SetVolume, MovingTheSliderStoresAndAppliesTheVolume) {
    // Both ends of the range and a value between them; 0 is included because a silent volume must
    // be stored like any other.
    for (const double v : {0.0, 1.0, 0.4}) {
        SCOPED_TRACE(v);
        test::TestRun run(volume_screen());
        // SetVolume puts its starting value on the slider in this frame. Moving the slider earlier
        // would let that step overwrite the test's value.
        run.frame();
        // Unlike the starting value, this change fires the slider's event, which reaches SetLevel
        // through the wiring in volume_screen.
        run.component<Slider>("volume").set_value(v);
        const auto writes = music_volume_writes(run);
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(writes[0]["type"], "float");
        // The fallback -1 lies outside the volume range, so a missing key cannot pass for a stored
        // value.
        EXPECT_NEAR(run.engine().settings().get_float("MusicVolume", -1.0f), v, 1e-6);
        EXPECT_NEAR(run.engine().audio().master_volume(), v, 1e-6);
    }
}

TEST(SetVolume, ClampsAVolumeOutsideTheRangeBeforeStoringIt) {
    test::TestRun run(volume_screen());
    run.frame();
    // SetLevel is called directly so that the out-of-range number reaches it without going through
    // the slider: 3 is stored as 1, and -1 below as 0.
    call(run, "volume", "SetVolume", "SetLevel", 3.0);
    EXPECT_EQ(run.engine().settings().get_float("MusicVolume", -1.0f), 1.0f);
    call(run, "volume", "SetVolume", "SetLevel", -1.0);
    EXPECT_EQ(run.engine().settings().get_float("MusicVolume", -1.0f), 0.0f);
    // The master volume receives the clamped value as well, not the -1 that was passed in.
    EXPECT_EQ(run.engine().audio().master_volume(), 0.0);
}

TEST(VolumeValueChange, AppliesTheVolumeAndStoresNothing) {
    auto store = std::make_unique<MemorySettingsStore>();
    // The stored 0.6 differs from the 0.25 applied below, so any write by the handler would show.
    store->set_float("MusicVolume", 0.6f);
    test::TestRun run(json::array({entity("handler", {component("VolumeValueChange")})}), json::object(),
                      std::move(store));
    run.frame();
    // 0.25 is exact in binary, both as float and as double, so the checks can compare for
    // equality.
    call(run, "handler", "VolumeValueChange", "SetVolume", 0.25);
    EXPECT_EQ(run.component<VolumeValueChange>("handler").musicVolume, 0.25f);
    EXPECT_EQ(run.engine().audio().master_volume(), 0.25);
    EXPECT_EQ(run.engine().settings().get_float("MusicVolume", -1.0f), 0.6f);
    EXPECT_TRUE(music_volume_writes(run).empty());
}

TEST(btnFX, HoverAndClickSoundsOverlapOnTheButtonsSource) {
    test::TestRun run(json::array({entity("button", {component("AudioSource"),
                                                     component("btnFX", {{"myFx", "button"},
                                                                         {"hoverFx", "hover"},
                                                                         {"clickFx", "click"}})})}),
                      json{{"clips", {"hover", "click"}}});
    run.frame();
    call(run, "button", "btnFX", "HoverSound");
    call(run, "button", "btnFX", "ClickSound");
    // No frame passes between the two calls, so the hover sound is still playing when the click
    // sound starts, and both are counted.
    EXPECT_EQ(run.component<AudioSource>("button").one_shot_count(), 2) << "the click does not cut the hover off";
    const auto sounds = run.trace().events("sound");
    ASSERT_EQ(sounds.size(), 2u);
    EXPECT_EQ(sounds[0]["clip"], "hover");
    EXPECT_EQ(sounds[1]["clip"], "click");
    EXPECT_EQ(sounds[1]["kind"], "one_shot");
}

TEST(mouseUnlock, FreesAndShowsTheCursorBeforeItsFirstFrame) {
    test::TestRun run(json::array({entity("menu", {component("mouseUnlock")})}));
    // The cursor is locked and hidden after the scene is set up but before any frame, so only the
    // behaviour's work in the first frame can free it.
    run.engine().input().set_cursor_lock(CursorLock::Locked);
    run.engine().input().set_cursor_visible(false);
    run.frame();
    EXPECT_EQ(run.engine().input().cursor_lock(), CursorLock::None);
    EXPECT_TRUE(run.engine().input().cursor_visible());
}

TEST(ApplicationManager, QuitAsksTheAppToQuit) {
    test::TestRun run(json::array({entity("quit", {component("ApplicationManager")})}));
    run.frame();
    call(run, "quit", "ApplicationManager", "Quit");
    // Quit leaves a request for the application to act on and does not end the process, so the
    // test can go on to read it.
    EXPECT_TRUE(run.engine().services().app.quit_requested());
    // One call must leave exactly one event in the trace.
    EXPECT_EQ(run.trace().events("quit").size(), 1u);
}

}  // namespace
}  // namespace gs
