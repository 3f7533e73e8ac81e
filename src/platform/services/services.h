#pragma once
// Simulated platform services: two advertisement services, the consent
// dialog, opening web pages, quitting and a wall clock for consent time
// stamps. None of them touches the network. Everything outside the process
// (an advertisement becoming ready, a shown advertisement ending, the player
// closing the dialog) is driven by the game's settings, the input script or
// the window, through the control calls marked below.
//
// Every request is one trace event, emitted before any listener or callback
// runs, so the trace shows the request ahead of what it caused. A request that
// has no effect (finishing an advertisement that is not shown, closing a
// dialog that is not open) keeps its event name and carries "ignored": true.
//
// All services are used from the engine loop's thread only.

#include "platform/core/trace.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gs {

// ---------------------------------------------------------------------------
// First advertisement service: placements that become ready, are shown and end
// with a result.

enum class ShowResult { Failed = 0, Skipped = 1, Finished = 2 };

// "failed", "skipped", "finished": the names in the trace and in input scripts.
[[nodiscard]] std::string_view to_string(ShowResult result) noexcept;
[[nodiscard]] std::optional<ShowResult> parse_show_result(std::string_view name) noexcept;

// Receives the events of an AdService. Every callback does nothing unless
// overridden. The string views are valid only for the duration of the call.
class AdListener {
public:
    virtual ~AdListener() = default;
    // The placement has become ready to show.
    virtual void on_ready(std::string_view /*placement*/) {}
    // A request failed, for example showing a placement that is not ready.
    virtual void on_error(std::string_view /*message*/) {}
    // The placement is now being shown (called from within show()).
    virtual void on_started(std::string_view /*placement*/) {}
    // A shown placement has ended with `result`.
    virtual void on_finished(std::string_view /*placement*/, ShowResult /*result*/) {}
};

class AdService {
public:
    explicit AdService(Trace& trace) : trace_(trace) {}
    AdService(const AdService&) = delete;
    AdService& operator=(const AdService&) = delete;

    // May be called again; the last call's values hold. Traces `ad_initialize`.
    void initialize(std::string game_id, bool test_mode);
    [[nodiscard]] bool initialized() const noexcept { return initialized_; }
    [[nodiscard]] const std::string& game_id() const noexcept { return game_id_; }
    [[nodiscard]] bool test_mode() const noexcept { return test_mode_; }

    [[nodiscard]] bool is_ready(std::string_view placement) const;

    // Traces `ad_show`. A ready placement stops being ready, is shown from now
    // on and listeners get on_started. A placement that is not ready is not
    // shown: listeners get on_error("placement not ready: NAME"), traced as
    // `ad_error`.
    void show(std::string_view placement);

    [[nodiscard]] static constexpr std::string_view default_placement() noexcept { return "video"; }

    // Listeners are called in the order they were added; adding one twice has
    // no effect, nor does adding nullptr. Adding or removing listeners from
    // inside a callback is safe: an event goes to the listeners registered
    // when it started that are still registered when their turn comes, so a
    // removed listener is never called again. A listener must be removed
    // before it is destroyed.
    void add_listener(AdListener* listener);
    void remove_listener(AdListener* listener);

    // Control (game settings, input script). Traces `ad_ready` {placement,
    // ready} on every call; listeners get on_ready only when the placement
    // changes from not ready to ready. Readiness is independent of showing: a
    // placement being shown can already be ready for its next showing.
    void set_ready(std::string_view placement, bool ready);

    // Control. Ends a placement being shown: it leaves showing() and listeners
    // get on_finished; traced as `ad_finished` {placement, result}. For a
    // placement that is not being shown it is traced with "ignored": true and
    // no listener is called.
    void finish(std::string_view placement, ShowResult result);

    // Placements being shown, in the order they started.
    [[nodiscard]] const std::vector<std::string>& showing() const noexcept { return showing_; }

private:
    template <class Call>
    void notify(const Call& call);

    Trace& trace_;
    bool initialized_ = false;
    std::string game_id_;
    bool test_mode_ = false;
    std::vector<std::string> ready_;
    std::vector<std::string> showing_;
    std::vector<AdListener*> listeners_;
};

// ---------------------------------------------------------------------------
// Second advertisement service: splash and interstitial advertisements and the
// player's consent records. One instance per program run, owned by the engine
// (inside Services); it records what was asked for the tests to read.

struct InterstitialRequest {
    bool automatic = false;
    std::string tag;
    friend bool operator==(const InterstitialRequest&, const InterstitialRequest&) = default;
};

struct ConsentRecord {
    std::string type;
    bool enabled = false;
    std::int64_t timestamp_ms = 0;
    friend bool operator==(const ConsentRecord&, const ConsentRecord&) = default;
};

class SplashAdService {
public:
    explicit SplashAdService(Trace& trace) : trace_(trace) {}
    SplashAdService(const SplashAdService&) = delete;
    SplashAdService& operator=(const SplashAdService&) = delete;

    // Shows the splash advertisement with the default configuration. Traces `ad_splash`.
    void show_splash();
    // Traces `ad_interstitial` {automatic, tag}.
    void show_interstitial(bool automatic, std::string_view tag);
    // Traces `ad_consent` {type, enabled, timestamp_ms}.
    void record_consent(std::string_view type, bool enabled, std::int64_t timestamp_ms);

    [[nodiscard]] int splash_count() const noexcept { return splash_count_; }
    [[nodiscard]] const std::vector<InterstitialRequest>& interstitials() const noexcept { return interstitials_; }
    [[nodiscard]] const std::vector<ConsentRecord>& consents() const noexcept { return consents_; }

private:
    Trace& trace_;
    int splash_count_ = 0;
    std::vector<InterstitialRequest> interstitials_;
    std::vector<ConsentRecord> consents_;
};

// ---------------------------------------------------------------------------
// Consent dialog. The game creates a dialog, gives it the two web addresses and
// shows it; the input script or the window closes it.

class ConsentDialogService;

// A dialog being set up. It refers to the service that created it, which lives
// for the whole program run.
class ConsentDialog {
public:
    ConsentDialog& set_terms_url(std::string url);
    ConsentDialog& set_privacy_url(std::string url);
    [[nodiscard]] const std::string& terms_url() const noexcept { return terms_url_; }
    [[nodiscard]] const std::string& privacy_url() const noexcept { return privacy_url_; }

    // Opens the dialog with this dialog's addresses; see ConsentDialogService::show.
    void show(std::function<void()> on_closed);

private:
    friend class ConsentDialogService;
    explicit ConsentDialog(ConsentDialogService& service) noexcept : service_(&service) {}

    ConsentDialogService* service_;
    std::string terms_url_;
    std::string privacy_url_;
};

class ConsentDialogService {
public:
    explicit ConsentDialogService(Trace& trace) : trace_(trace) {}
    ConsentDialogService(const ConsentDialogService&) = delete;
    ConsentDialogService& operator=(const ConsentDialogService&) = delete;

    [[nodiscard]] ConsentDialog create() noexcept { return ConsentDialog(*this); }

    // Opens the dialog; traces `consent_show` {terms_url, privacy_url}. Only one
    // dialog is open at a time: showing while one is open replaces its
    // addresses and its callback, and the replaced callback is never called.
    void show(std::string terms_url, std::string privacy_url, std::function<void()> on_closed);

    [[nodiscard]] bool is_open() const noexcept { return open_; }
    // The open dialog's addresses (for the window to display).
    [[nodiscard]] const std::string& terms_url() const noexcept { return terms_url_; }
    [[nodiscard]] const std::string& privacy_url() const noexcept { return privacy_url_; }

    // Control (input script, window). Closes the open dialog, traces
    // `consent_closed`, then calls its callback, exactly once; the dialog is
    // already closed when the callback runs, so the callback may show another.
    // With no dialog open it is traced with "ignored": true.
    void close();

private:
    Trace& trace_;
    bool open_ = false;
    std::string terms_url_;
    std::string privacy_url_;
    std::function<void()> on_closed_;
};

// ---------------------------------------------------------------------------
// Web pages.

// True for an absolute http:// or https:// address (the scheme in any letter
// case) with a non-empty host, made only of printable ASCII: no whitespace,
// no control characters, no raw non-ASCII bytes (write those percent-encoded).
// The validation of game.json uses it for the consent addresses.
[[nodiscard]] bool is_web_address(std::string_view url) noexcept;

class WebOpener {
public:
    explicit WebOpener(Trace& trace) : trace_(trace) {}
    WebOpener(const WebOpener&) = delete;
    WebOpener& operator=(const WebOpener&) = delete;
    // Reaps the openers that have ended. One still running then is adopted by
    // init when the process exits.
    ~WebOpener();

    // Traces `open_url` {url, accepted} and returns `accepted`, which is
    // is_web_address(url). Headless that is all. With launch_desktop_opener on,
    // an accepted address is passed to the opener program as its one argument
    // (posix_spawnp with an argv array, never a shell), not waited for; a
    // start that fails is traced as `open_url_failed` {url, error}.
    bool open(std::string_view url);

    // Off by default; the window turns it on.
    void set_launch_desktop_opener(bool on) noexcept { launch_ = on; }
    [[nodiscard]] bool launch_desktop_opener() const noexcept { return launch_; }

    // The program started for an address, looked up in PATH; "xdg-open" by default.
    void set_opener_program(std::string program) { program_ = std::move(program); }
    [[nodiscard]] const std::string& opener_program() const noexcept { return program_; }

    // Collects the openers that have ended (waitpid with WNOHANG), so that none
    // stays a zombie; open() does it too. Returns how many are still running.
    std::size_t reap() noexcept;
    [[nodiscard]] std::size_t running() const noexcept { return children_.size(); }

    // Accepted addresses, in request order.
    [[nodiscard]] const std::vector<std::string>& opened() const noexcept { return opened_; }

private:
    void launch(const std::string& url);

    Trace& trace_;
    bool launch_ = false;
    std::string program_ = "xdg-open";
    std::vector<pid_t> children_;
    std::vector<std::string> opened_;
};

// ---------------------------------------------------------------------------
// Quitting.

class AppControl {
public:
    explicit AppControl(Trace& trace) : trace_(trace) {}
    AppControl(const AppControl&) = delete;
    AppControl& operator=(const AppControl&) = delete;

    // Asks the loop to stop after the current frame. Traces `quit`.
    void quit();
    [[nodiscard]] bool quit_requested() const noexcept { return quit_; }

private:
    Trace& trace_;
    bool quit_ = false;
};

// ---------------------------------------------------------------------------
// Wall clock for consent time stamps.

class UtcClock {
public:
    // Whole milliseconds since 1970-01-01 00:00 UTC, truncated. In fixed mode
    // the start value plus the time advanced so far.
    [[nodiscard]] std::int64_t now_ms() const noexcept;

    // Fixed mode, for deterministic headless runs: the clock reads `start_ms`
    // and from then on moves only by advance().
    void set_fixed(std::int64_t start_ms) noexcept;
    [[nodiscard]] bool fixed() const noexcept { return fixed_; }

    // Moves a fixed clock forward (the loop passes the real frame time). The
    // time is kept in whole nanoseconds, so sixty steps of 1/60 s make exactly
    // one second. Negative or non-finite amounts are ignored, and so is every
    // call while the clock is not fixed.
    void advance(double seconds) noexcept;

private:
    bool fixed_ = false;
    std::int64_t start_ms_ = 0;
    std::int64_t elapsed_ns_ = 0;
};

// ---------------------------------------------------------------------------
// One of each service, for one program run.

struct Services {
    explicit Services(Trace& trace)
        : ads(trace), splash_ads(trace), consent(trace), web(trace), app(trace) {}
    Services(const Services&) = delete;
    Services& operator=(const Services&) = delete;

    AdService ads;
    SplashAdService splash_ads;
    ConsentDialogService consent;
    WebOpener web;
    AppControl app;
    UtcClock clock;
};

}  // namespace gs
