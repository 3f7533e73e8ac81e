/*
 * Drives the first advertisement service from two behaviours, one of which also controls master
 * volume and time scale. Both take the game identifier in Awake and initialise the service only
 * when it is not empty. Showing is a separate, later step that first asks whether the placement is
 * ready; a request made too early is dropped, not queued. AdsShow also registers itself as a
 * listener by raw pointer, so it has to be removed before it dies.
 */
#include "frontend/title_screen.h"

#include "platform/engine/engine.h"
#include "platform/core/entity.h"
#include "platform/media/audio.h"
#include "platform/scene/game.h"

namespace gs {

namespace {

AdService& first_service(const Behaviour& b) { return b.engine().services().ads; }

// The old values are overwritten, not saved: a master volume of 0.4 becomes 0 on pause and 1 on
// resume.
void set_volume_and_time(const Behaviour& b, double value) {
    b.engine().audio().set_master_volume(value);
    b.engine().set_time_scale(value);
}

// The game identifier of game.json; empty (after one warning) when it has none.
std::string game_identifier(const Behaviour& b) {
    const std::string& id = b.engine().game().ad_game_id;
    if (id.empty())
        b.log_warning(std::string(b.type_name()) + " on '" + b.entity().label() +
                      "': game.json sets no \"ads\": {\"game_id\": ...}; the advertisement service is not started");
    return id;
}

}  // namespace

// --- MainMenuVandry -------------------------------------------------------------

void MainMenuVandry::describe(TypeBuilder<MainMenuVandry>& t) {
    t.build_setting("ads.game_id", "the advertisement service is started without the game's identifier");
    t.op("PlayGame", &MainMenuVandry::PlayGame);
    t.op("ShowAds", &MainMenuVandry::ShowAds);
    t.op("PauseGame", &MainMenuVandry::PauseGame);
    t.op("ResumeGame", &MainMenuVandry::ResumeGame);
    t.op("QuitGame", &MainMenuVandry::QuitGame);
}

void MainMenuVandry::Awake() {
    GooglePlay_ID = game_identifier(*this);
    engine().services().splash_ads.show_splash();
    // A missing identifier skips only this step; volume and time scale are still reset below.
    if (!GooglePlay_ID.empty()) first_service(*this).initialize(GooglePlay_ID, testMode);
    engine().audio().set_master_volume(1.0);
    engine().set_time_scale(1.0);
}

void MainMenuVandry::PlayGame() {
    set_volume_and_time(*this, 0.0);
    log(kInterstitialLogLine);
    ShowAds();
    // Runs whether or not ShowAds found anything ready, so a placement that is not ready cannot
    // leave the game silent and frozen.
    set_volume_and_time(*this, 1.0);
}

void MainMenuVandry::ShowAds() {
    AdService& ads = first_service(*this);
    if (ads.is_ready(AdService::default_placement())) ads.show(AdService::default_placement());
}

void MainMenuVandry::PauseGame() { set_volume_and_time(*this, 0.0); }

void MainMenuVandry::ResumeGame() { set_volume_and_time(*this, 1.0); }

void MainMenuVandry::QuitGame() { engine().services().app.quit(); }

GS_REGISTER_COMPONENT(MainMenuVandry)

// --- AdsShow ----------------------------------------------------------------------

void AdsShow::describe(TypeBuilder<AdsShow>& t) {
    t.build_setting("ads.game_id", "the advertisement service is started without the game's identifier");
    t.op("Start", &AdsShow::Start);
}

AdsShow::~AdsShow() {
    // Normally OnDestroy has already stopped the listening; this covers a
    // teardown that skipped it. Only a born behaviour listens, and the engine
    // (with its services) outlives every born behaviour.
    if (listening_) first_service(*this).remove_listener(this);
}

void AdsShow::Awake() {
    gameId = game_identifier(*this);
    // Listening begins before initialize, so a report raised during initialisation already finds
    // this listener.
    first_service(*this).add_listener(this);
    listening_ = true;
    if (!gameId.empty()) first_service(*this).initialize(gameId, testMode);
}

void AdsShow::Start() {
    AdService& ads = first_service(*this);
    // Readiness is tested once per call. Nothing retries by itself, since on_ready below is empty;
    // another attempt needs Start to be called again.
    if (ads.is_ready(myPlacementId)) {
        ads.show(myPlacementId);
        log(kRewardedShownLogLine);
    } else {
        log(kRewardedNotReadyLogLine);
    }
}

void AdsShow::OnDestroy() {
    first_service(*this).remove_listener(this);
    // Tells the destructor that the listener is already removed, so it does not remove it twice.
    listening_ = false;
}

void AdsShow::on_ready(std::string_view) {}
void AdsShow::on_error(std::string_view) {}
void AdsShow::on_started(std::string_view) {}

void AdsShow::on_finished(std::string_view, ShowResult showResult) {
    // Skipped and finished videos grant nothing either: there is no reward.
    if (showResult == ShowResult::Failed) log_warning(kAdFailedLogLine);
}

GS_REGISTER_COMPONENT(AdsShow)

}  // namespace gs
