/*
 * Drives the fade overlay, the restart, pause and failure screens, and the night clock of a level.
 * The screens work through two engine-wide settings, the time scale and the master volume, which
 * carry over into the next scene. Code that leaves a scene therefore either restores them first or
 * relies on the next scene to do so. The fades and the clock advance by scaled frame time, so they
 * stand still while the time scale is 0.
 */
#include "flow/fade_and_pause.h"

#include "flow/level_track.h"
#include "platform/engine/engine.h"
#include "platform/media/audio.h"
#include "platform/services/services.h"

#include <algorithm>
#include <cstdio>

namespace gs {

GS_REGISTER_COMPONENT(LevelLoadFade)
GS_REGISTER_COMPONENT(PauseMenu)
GS_REGISTER_COMPONENT(MissionFailedNew)
GS_REGISTER_COMPONENT(GameTimerScript)

// --- LevelLoadFade -------------------------------------------------------------------

void LevelLoadFade::describe(TypeBuilder<LevelLoadFade>& t) {
    t.field("restartMenu", &LevelLoadFade::restartMenu);
    t.uses("restartMenu", "the player's death shows it");
    t.field("isPaused", &LevelLoadFade::isPaused);
    t.field("LevelLoadFadeobj", &LevelLoadFade::LevelLoadFadeobj);
    t.field("fadeImage", &LevelLoadFade::fadeImage);
    t.call("FadeAndLoadLevel", &LevelLoadFade::FadeAndLoadLevel);
    t.op("SendRestart", &LevelLoadFade::SendRestart);
    t.op("RetGame", &LevelLoadFade::RetGame);
}

// The colour is written before a routine starts because both fades take their red, green and blue
// from the image, not from a parameter.
void LevelLoadFade::FadeAndLoadLevel(Color color, float fadeLength, bool fadeIn) {
    if (Entity* overlay = LevelLoadFadeobj.use("set the layer")) overlay->set_layer(kOverlayLayer);
    if (Image* image = fadeImage.use("set the colour")) image->set_color(color);
    LevelLoadFadeobj.set_active(true);
    if (fadeIn) start_routine(DoFadeIn(fadeLength), "DoFadeIn");
    else start_routine(DoFadeOut(fadeLength), "DoFadeOut");
}

void LevelLoadFade::set_alpha(const Color& rgb, double alpha) {
    // The clamp catches the last step, which usually overshoots: t = 1.23 of a 1.2 s fade would
    // give alpha 1.025 going out and -0.025 coming in.
    if (Image* image = fadeImage.use("set the colour"))
        image->set_color({rgb.r, rgb.g, rgb.b, static_cast<float>(std::clamp(alpha, 0.0, 1.0))});
}

Routine LevelLoadFade::DoFadeIn(float fadeLength) {
    double t = 0.0;
    while (true) {
        // 1. Done: the overlay goes.
        if (t >= fadeLength) {
            // This test comes before the division below, so a fadeLength of 0 ends here at once
            // and never divides by zero.
            LevelLoadFadeobj.set_active(false);
            co_return;
        }
        // 2. Past the hold (with the engine's slack for time summed from frame
        //    times, so that the frame at 0.8 s still holds): clear by this frame's share.
        if (time().time_since_level_load > kFadeInHold + 1e-9) {
            // t counts only the time after the hold, so the fade keeps its full length. With
            // fadeLength 1.2, t = 0.3 gives alpha 0.75.
            t += time().delta_time;
            if (Image* image = fadeImage.get()) set_alpha(image->color(), 1.0 - t / fadeLength);
        }
        // 3. Next frame.
        co_await next_frame();
    }
}

Routine LevelLoadFade::DoFadeOut(float fadeLength) {
    // 1. At once: transparent, the restart menu.
    Color remembered{0.f, 0.f, 0.f, 0.f};
    if (Image* image = fadeImage.use("set the colour")) remembered = image->color();
    // The colour is kept for the whole fade, so each step changes only alpha. Without an image it
    // stays transparent black.
    remembered.a = 0.f;
    set_alpha(remembered, 0.0);
    // On a first call this stops time, so the loop below waits without ending until the time scale
    // rises again or the scene is replaced.
    SendRestart();
    double t = 0.0;
    // 2. Darken by each frame's share (nothing while the time scale is 0).
    while (t < fadeLength) {
        t += time().delta_time;
        set_alpha(remembered, t / fadeLength);
        co_await next_frame();
    }
    // 3. Hold, then the overlay goes.
    co_await seconds(1.0);
    LevelLoadFadeobj.set_active(false);
}

void LevelLoadFade::SendRestart() {
    // The flag isn't cleared on the way out; the reload replaces this component along with the
    // scene.
    if (isPaused) {
        RetGame();
        return;
    }
    isPaused = true;
    restartMenu.set_active(true);
    engine().set_time_scale(0.0);
    muteMusic();
    log("ShowAdsDie!");
}

void LevelLoadFade::RetGame() {
    // Sound and time are restored before the load because the reload alone doesn't reset these
    // engine-wide values.
    unMuteMusic();
    engine().set_time_scale(1.0);
    load_scene(scene_build_index());
}

void LevelLoadFade::muteMusic() {
    engine().audio().set_master_volume(0.0);
    log("Muting music");
}

void LevelLoadFade::unMuteMusic() {
    engine().audio().set_master_volume(1.0);
    log("Unmuting music");
}

// --- PauseMenu -----------------------------------------------------------------------

void PauseMenu::describe(TypeBuilder<PauseMenu>& t) {
    t.field("pauseMenu", &PauseMenu::pauseMenu);
    t.uses("pauseMenu", "pausing shows it");
    t.field("isPaused", &PauseMenu::isPaused);
    t.field("LevelSound", &PauseMenu::LevelSound);
    t.uses("LevelSound", "the level's sound is switched off while paused");
    t.op("PauseGame", &PauseMenu::PauseGame);
    t.op("ResumeGame", &PauseMenu::ResumeGame);
    t.op("MainMenu", &PauseMenu::MainMenu);
    t.lists_scene(kMainMenuScene, "MainMenu loads it").when_called("MainMenu");
    t.op("replayLevel", &PauseMenu::replayLevel);
}

// Undoes what the previous scene may have left behind: a replay from the pause menu or the failure
// screen arrives here with time scale 0, the latter also with volume 0.
void PauseMenu::Awake() {
    engine().services().splash_ads.show_interstitial(true, "");
    engine().audio().set_master_volume(1.0);
    engine().set_time_scale(1.0);
}

void PauseMenu::Update() {
    // Two separate tests: if both keys go down in the same frame, the game pauses and resumes at
    // once, ending in the state it started in. The keys are read per frame, not on scaled time, so
    // they also work while paused.
    if (input().key_down("Escape")) toggle();
    if (input().key_down("Tab")) toggle();
}

void PauseMenu::toggle() {
    if (isPaused) ResumeGame();
    else PauseGame();
}

void PauseMenu::PauseGame() {
    isPaused = true;
    pauseMenu.set_active(true);
    engine().set_time_scale(0.0);
    // Switches off the level's sound entity and leaves the master volume alone, so other sounds
    // can still be heard in the pause menu.
    LevelSound.set_active(false);
}

void PauseMenu::ResumeGame() {
    isPaused = false;
    LevelSound.set_active(true);
    pauseMenu.set_active(false);
    engine().set_time_scale(1.0);
}

void PauseMenu::MainMenu() { load_scene(kMainMenuScene); }

// Leaves the time scale at 0 when called while paused; Awake in the reloaded scene sets it back to
// 1.
void PauseMenu::replayLevel() { load_scene(scene_build_index()); }

// --- MissionFailedNew ----------------------------------------------------------------

void MissionFailedNew::describe(TypeBuilder<MissionFailedNew>& t) {
    t.starts_inactive("an active screen freezes and silences the level from its first frame");
    t.op("replayLevel", &MissionFailedNew::replayLevel);
    t.op("mainMenu", &MissionFailedNew::mainMenu);
    t.lists_scene(kMainMenuScene, "mainMenu loads it").when_called("mainMenu");
}

void MissionFailedNew::Update() {
    // Written again every frame, so a resume from the pause menu can't keep the level running
    // behind this screen.
    engine().set_time_scale(0.0);
    engine().audio().set_master_volume(0.0);
}

void MissionFailedNew::replayLevel() { load_scene(scene_build_index()); }

void MissionFailedNew::mainMenu() {
    engine().audio().set_master_volume(1.0);
    load_scene(kMainMenuScene);
}

// --- GameTimerScript -----------------------------------------------------------------

void GameTimerScript::describe(TypeBuilder<GameTimerScript>& t) {
    t.field("gameTimerText", &GameTimerScript::gameTimerText);
    t.uses("gameTimerText", "the clock is shown on it");
    t.field("TestEnd", &GameTimerScript::TestEnd);
    t.uses("TestEnd", "it is switched on at 6 AM");
}

// One clock hour takes 3600 / 75 = 48 s of game time, so 6 AM comes after 288 s. The hour wraps to
// 00 after 1152 s, but TestEnd isn't switched off again here.
void GameTimerScript::Update() {
    // 1. The clock runs 75 times faster than game time.
    gameTimer += time().delta_time * kClockRate;
    // 2. The hour of the day.
    const int hours = static_cast<int>(gameTimer / 3600.0) % 24;
    // 3. "{00:00} AM": the hour with two digits, then " AM".
    char shown[16];
    // The hour is between 0 and 23, so the text takes five characters plus the terminator and fits
    // the buffer.
    std::snprintf(shown, sizeof shown, "%02d AM", hours);
    if (Text* text = gameTimerText.use("set_text")) text->set_text(shown);
    // 4. From 6 AM on.
    if (hours > 5) TestEnd.set_active(true);
}

}  // namespace gs
