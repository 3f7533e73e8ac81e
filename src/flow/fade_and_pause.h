#pragma once
// Fade, restart, pause and failure: four behaviours of a level scene that
// control time, sound and the screen around play itself.
//
// LevelLoadFade, on the full-screen fade overlay. The player controller of the
// shooter framework calls FadeAndLoadLevel on it (by name): a fade in before
// its first frame, a fade out at the player's death and at a map restart. The
// fade out shows the restart menu at once (SendRestart), freezes the game and
// silences it; a second SendRestart in the same scene reloads the level.
//
//   FadeAndLoadLevel(color, fadeLength, fadeIn): layer 14 for the overlay, the
//     image's colour := color, the overlay on, then DoFadeIn or DoFadeOut.
//   DoFadeIn, one step per frame, t from 0:
//     1. t >= fadeLength: the overlay off, end;
//     2. past 0.8 s of game time since the scene loaded: t += scaled frame
//        time, alpha := 1 - t / fadeLength (0..1) on the image's colour;
//     3. next frame, back to 1.
//   DoFadeOut:
//     1. at once: the image's colour with alpha 0, remembered; SendRestart;
//        t := 0;
//     2. while t < fadeLength, per frame: t += scaled frame time, the
//        remembered colour with alpha t / fadeLength (0..1), next frame;
//     3. wait 1 s of game time, the overlay off.
//   Step 2 runs first in the frame of the call, after SendRestart has set the
//   time scale to 0 but with that frame's scaled frame time, taken at the
//   frame's start: the overlay gets one frame's share of alpha (1/72 at 60
//   frames per second and 1.2 s) and then stands still while the restart
//   menu is up.
//
// PauseMenu: at creation an interstitial advertisement (automatic, no tag),
// master volume 1 and time scale 1, so every level starts running and loud;
// every frame Escape, then Tab, each toggle the pause when it went down.
//
// MissionFailedNew, on the mission-failed screen (starts inactive; a failed
// defend mission switches it on): every frame while active, time scale 0 and
// master volume 0.
//
// GameTimerScript: a night clock 75 times faster than game time; its text
// shows the hour as "03 AM" (hours 00 to 23, always "AM"); from hour 6 on it
// switches TestEnd on every frame.

#include "platform/core/behaviour.h"
#include "platform/core/refs.h"
#include "platform/core/routine.h"
#include "platform/core/values.h"
#include "platform/media/ui.h"
#include "platform/core/registry.h"

namespace gs {

class LevelLoadFade final : public Behaviour {
public:
    EntityRef restartMenu;       // the restart menu, inactive until the player dies
    bool isPaused = false;       // the restart menu has been shown in this scene
    EntityRef LevelLoadFadeobj;  // the overlay (this entity); filled in by the player controller
    Ref<Image> fadeImage;        // the overlay's image; filled in by the player controller

    static constexpr int kOverlayLayer = 14;
    static constexpr double kFadeInHold = 0.8;  // seconds after the scene loaded before the fade in moves

    static void describe(TypeBuilder<LevelLoadFade>& t);

    // Called by the player controller (by name); loads nothing itself.
    void FadeAndLoadLevel(Color color, float fadeLength, bool fadeIn);
    void SendRestart();
    void RetGame();

private:
    Routine DoFadeIn(float fadeLength);
    Routine DoFadeOut(float fadeLength);
    void muteMusic();
    void unMuteMusic();
    void set_alpha(const Color& rgb, double alpha);
};

class PauseMenu final : public Behaviour {
public:
    EntityRef pauseMenu;   // the pause menu
    bool isPaused = false;
    EntityRef LevelSound;  // the level's music and ambient sound; off while paused

    static void describe(TypeBuilder<PauseMenu>& t);
    void Awake() override;
    void Update() override;

    void PauseGame();
    void ResumeGame();
    void MainMenu();
    void replayLevel();

private:
    void toggle();
};

class MissionFailedNew final : public Behaviour {
public:
    static void describe(TypeBuilder<MissionFailedNew>& t);
    void Update() override;
    // Reloads the level; time and sound stay at 0 (the level's pause menu sets them to 1).
    void replayLevel();
    // Sound back to 1, then the title scene; the time scale stays 0 (the title sets it).
    void mainMenu();
};

class GameTimerScript final : public Behaviour {
public:
    Ref<Text> gameTimerText;  // shows the hour
    EntityRef TestEnd;        // switched on from 6 AM

    static constexpr double kClockRate = 75.0;

    static void describe(TypeBuilder<GameTimerScript>& t);
    void Update() override;
    [[nodiscard]] double clock_seconds() const noexcept { return gameTimer; }

private:
    double gameTimer = 0.0;  // clock seconds since the scene started
};

}  // namespace gs
