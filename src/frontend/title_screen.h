#pragma once
// The title screen and the rewarded video.
//
// MainMenuVandry sits in the title scene. At creation it asks the second
// advertisement service for its splash advertisement, starts the first
// service with the game identifier of game.json ("ads.game_id") and sets the
// master volume and the time scale to 1: every arrival at the title screen
// undoes a pause left by the scene before (the level-complete screens, the
// pause menu and the mission-failed screen load "level0" at time scale 0).
// Its operations are for the title screen's buttons: PlayGame shows the
// default advertisement if it is ready (it loads no scene: the same button's
// click loads the next screen), PauseGame and ResumeGame silence and freeze
// the game or bring it back, QuitGame quits.
//
// AdsShow shows the rewarded video "rewardedVideo" as soon as it starts, if
// the first service has it ready, and listens to that service's reports from
// its creation until it is destroyed. A failed video writes a warning; a
// skipped or finished one writes nothing, and no reward is granted.
//
// Log lines (kept stable; scripts and players' reports match them):
//   PlayGame, before the request        "Interstitial ad requested"
//   AdsShow, the video is shown          "Rewarded video ad shown"
//   AdsShow, the video is not ready      "Rewarded video is not ready at the moment! Please try again later!"
//   AdsShow, the video failed (warning)  "The ad did not finish due to an error."
//
// Set-up: game.json's "ads": {"game_id": "NNNNNNN"} (seven decimal digits,
// checked when the game folder loads). A game without one starts no
// advertisement service: each behaviour says so in one warning at creation.

#include "platform/core/behaviour.h"
#include "platform/core/registry.h"
#include "platform/services/services.h"

#include <string>
#include <string_view>

namespace gs {

class MainMenuVandry final : public Behaviour {
public:
    static void describe(TypeBuilder<MainMenuVandry>& t);

    // Creation: splash advertisement, first service started, volume and time to 1.
    void Awake() override;

    // Master volume and time scale to 0, the log line, ShowAds, then both back
    // to 1 in the same call: the advertisement is only requested, not waited for.
    void PlayGame();
    // Shows the first service's default placement if it is ready; otherwise nothing.
    void ShowAds();
    void PauseGame();   // master volume 0, time scale 0
    void ResumeGame();  // master volume 1, time scale 1
    void QuitGame();

private:
    std::string GooglePlay_ID;  // the game identifier of game.json, taken at creation
    bool testMode = false;      // passed to the first service's initialisation
};

class AdsShow final : public Behaviour, public AdListener {
public:
    static void describe(TypeBuilder<AdsShow>& t);
    ~AdsShow() override;

    // Creation: listen to the first service, then start it with gameId.
    void Awake() override;
    // Before the first frame, and as a button operation: the rewarded video
    // if it is ready, else the "not ready" log line.
    void Start() override;
    // Stops listening.
    void OnDestroy() override;

    // The first service's reports; only a failed finish does something.
    void on_ready(std::string_view placementId) override;
    void on_error(std::string_view message) override;
    void on_started(std::string_view placementId) override;
    void on_finished(std::string_view placementId, ShowResult showResult) override;

private:
    std::string gameId;                        // the game identifier of game.json, taken at creation
    std::string myPlacementId = "rewardedVideo";
    bool testMode = false;
    bool listening_ = false;
};

// The log lines above, for the tests and the docs.
inline constexpr std::string_view kInterstitialLogLine = "Interstitial ad requested";
inline constexpr std::string_view kRewardedShownLogLine = "Rewarded video ad shown";
inline constexpr std::string_view kRewardedNotReadyLogLine =
    "Rewarded video is not ready at the moment! Please try again later!";
inline constexpr std::string_view kAdFailedLogLine = "The ad did not finish due to an error.";

}  // namespace gs
