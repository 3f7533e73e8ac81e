/*
 * Backs the engine's advertisement, consent, web page, quit and clock requests with plain
 * in-memory state; only opening a web address can start another program. A placement enters ready_
 * through set_ready, moves to showing_ in show and leaves it in finish, and notify tells the
 * listeners after the lists have changed. ConsentDialog hands its addresses to the service that
 * made it, which keeps one callback until close. WebOpener checks an address, records it and, with
 * launching on, spawns a child whose pid waits in children_ for reap.
 */
#include "platform/services/services.h"

#ifdef __EMSCRIPTEN__
#include <emscripten.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <system_error>
#include <utility>

namespace gs {

namespace {

// The item has its own type, so is_ready can look up a string_view among stored strings without
// building a std::string.
template <class T>
bool contains(const std::vector<T>& items, const auto& item) {
    return std::find(items.begin(), items.end(), item) != items.end();
}

// Removes the first match only, which is enough because the methods that fill these lists refuse
// duplicates. The order of the rest is kept.
template <class T>
void erase_value(std::vector<T>& items, const auto& item) {
    const auto it = std::find(items.begin(), items.end(), item);
    if (it != items.end()) items.erase(it);
}

// Only `text` is lowered, and only for A to Z, so `prefix` must be given in lower case.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) noexcept {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// True for empty text too, so a bare colon after the host passes as an empty port.
bool all_digits(std::string_view text) noexcept {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// ---------------------------------------------------------------------------

std::string_view to_string(ShowResult result) noexcept {
    switch (result) {
        case ShowResult::Failed: return "failed";
        case ShowResult::Skipped: return "skipped";
        case ShowResult::Finished: return "finished";
    }
    return "failed";
}

// Compares against to_string, so both directions share one spelling; the match is exact, and
// "Finished" gives nullopt.
std::optional<ShowResult> parse_show_result(std::string_view name) noexcept {
    for (ShowResult r : {ShowResult::Failed, ShowResult::Skipped, ShowResult::Finished}) {
        if (to_string(r) == name) return r;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// AdService

template <class Call>
void AdService::notify(const Call& call) {
    // Iterate a snapshot so that callbacks may add or remove listeners, and
    // skip any listener removed since the snapshot was taken.
    const std::vector<AdListener*> snapshot = listeners_;
    for (AdListener* listener : snapshot) {
        // Looks in the live list right before each call, as an earlier callback in this loop may
        // have removed the listener. The pointer is only compared until it is known to be
        // registered.
        if (contains(listeners_, listener)) call(*listener);
    }
}

void AdService::initialize(std::string game_id, bool test_mode) {
    game_id_ = std::move(game_id);
    test_mode_ = test_mode;
    initialized_ = true;
    if (trace_.enabled()) trace_.emit("ad_initialize", {{"game_id", game_id_}, {"test_mode", test_mode_}});
}

bool AdService::is_ready(std::string_view placement) const {
    return contains(ready_, placement);
}

void AdService::show(std::string_view placement) {
    // A copy: listeners may change the service's lists while we pass the name on.
    const std::string name(placement);
    if (trace_.enabled()) trace_.emit("ad_show", {{"placement", name}});

    if (!is_ready(name)) {
        const std::string message = "placement not ready: " + name;
        if (trace_.enabled()) trace_.emit("ad_error", {{"placement", name}, {"message", message}});
        notify([&](AdListener& l) { l.on_error(message); });
        return;
    }
    // Both lists change before listeners run, so a callback sees the placement in showing() and
    // may already call finish on it.
    erase_value(ready_, name);
    // A placement made ready again while shown keeps its single entry, so one finish ends it.
    if (!contains(showing_, name)) showing_.push_back(name);
    notify([&](AdListener& l) { l.on_started(name); });
}

void AdService::add_listener(AdListener* listener) {
    if (listener != nullptr && !contains(listeners_, listener)) listeners_.push_back(listener);
}

void AdService::remove_listener(AdListener* listener) {
    erase_value(listeners_, listener);
}

void AdService::set_ready(std::string_view placement, bool ready) {
    const std::string name(placement);
    if (trace_.enabled()) trace_.emit("ad_ready", {{"placement", name}, {"ready", ready}});

    const bool was_ready = is_ready(name);
    if (!ready) {
        erase_value(ready_, name);
        return;
    }
    if (was_ready) return;
    ready_.push_back(name);
    notify([&](AdListener& l) { l.on_ready(name); });
}

void AdService::finish(std::string_view placement, ShowResult result) {
    // Copied first: `placement` may view a string inside showing_, which erase_value destroys
    // before the listeners get the name.
    const std::string name(placement);
    const bool shown = contains(showing_, name);
    if (trace_.enabled()) {
        nlohmann::json fields = {{"placement", name}, {"result", to_string(result)}};
        if (!shown) fields["ignored"] = true;
        trace_.emit("ad_finished", fields);
    }
    if (!shown) return;
    erase_value(showing_, name);
    notify([&](AdListener& l) { l.on_finished(name, result); });
}

// ---------------------------------------------------------------------------
// SplashAdService

void SplashAdService::show_splash() {
    ++splash_count_;
    if (trace_.enabled()) trace_.emit("ad_splash");
}

void SplashAdService::show_interstitial(bool automatic, std::string_view tag) {
    interstitials_.push_back({automatic, std::string(tag)});
    if (trace_.enabled()) {
        trace_.emit("ad_interstitial", {{"automatic", automatic}, {"tag", interstitials_.back().tag}});
    }
}

void SplashAdService::record_consent(std::string_view type, bool enabled, std::int64_t timestamp_ms) {
    consents_.push_back({std::string(type), enabled, timestamp_ms});
    if (trace_.enabled()) {
        trace_.emit("ad_consent",
                    {{"type", consents_.back().type}, {"enabled", enabled}, {"timestamp_ms", timestamp_ms}});
    }
}

// ---------------------------------------------------------------------------
// Consent dialog

ConsentDialog& ConsentDialog::set_terms_url(std::string url) {
    terms_url_ = std::move(url);
    return *this;
}

ConsentDialog& ConsentDialog::set_privacy_url(std::string url) {
    privacy_url_ = std::move(url);
    return *this;
}

// The addresses are copied into the service and only the callback is moved, so this dialog can be
// shown again.
void ConsentDialog::show(std::function<void()> on_closed) {
    service_->show(terms_url_, privacy_url_, std::move(on_closed));
}

void ConsentDialogService::show(std::string terms_url, std::string privacy_url, std::function<void()> on_closed) {
    terms_url_ = std::move(terms_url);
    privacy_url_ = std::move(privacy_url);
    on_closed_ = std::move(on_closed);
    open_ = true;
    if (trace_.enabled()) trace_.emit("consent_show", {{"terms_url", terms_url_}, {"privacy_url", privacy_url_}});
}

void ConsentDialogService::close() {
    if (!open_) {
        if (trace_.enabled()) trace_.emit("consent_closed", {{"ignored", true}});
        return;
    }
    // Clear the state before the callback runs: it may show a new dialog.
    open_ = false;
    // Moves the callback into a local, so a show() from inside it can assign on_closed_ without
    // destroying the function that is running.
    std::function<void()> callback = std::exchange(on_closed_, nullptr);
    if (trace_.enabled()) trace_.emit("consent_closed");
    if (callback) callback();
}

// ---------------------------------------------------------------------------
// Web pages

bool is_web_address(std::string_view url) noexcept {
    // Printable ASCII only: this rules out spaces, tabs, line breaks, DEL and
    // every other control character, and Unicode look-alikes.
    for (const char ch : url) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c >= 0x7F) return false;
    }

    std::size_t scheme_end = 0;
    if (starts_with_ignoring_case(url, "http://")) {
        scheme_end = 7;
    } else if (starts_with_ignoring_case(url, "https://")) {
        scheme_end = 8;
    } else {
        return false;
    }

    // Authority: up to the path, query or fragment; without the user part.
    std::string_view authority = url.substr(scheme_end);
    // With "host:80/a?b" after the scheme this leaves "host:80", which is split below into "host"
    // and ":80".
    authority = authority.substr(0, authority.find_first_of("/?#"));
    // The last '@' counts, so earlier ones stay in the dropped user part.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

    std::string_view host;
    std::string_view after_host;
    // Tested first because an IPv6 literal holds colons, which the other branch would take for the
    // start of a port.
    if (!authority.empty() && authority.front() == '[') {  // IPv6 literal
        const auto close = authority.find(']');
        // A closing bracket at index 1 means "[]", a literal with nothing in it.
        if (close == std::string_view::npos || close == 1) return false;
        host = authority.substr(0, close + 1);
        after_host = authority.substr(close + 1);
    } else {
        const auto colon = authority.find(':');
        host = authority.substr(0, colon);
        after_host = colon == std::string_view::npos ? std::string_view{} : authority.substr(colon);
    }
    if (host.empty()) return false;
    if (after_host.empty()) return true;
    // Refuses leftovers such as the "x" of "[..]x", and anything but digits after the colon.
    return after_host.front() == ':' && all_digits(after_host.substr(1));
}

WebOpener::~WebOpener() {
    reap();
}

bool WebOpener::open(std::string_view url) {
    const bool accepted = is_web_address(url);
    const std::string address(url);
    if (trace_.enabled()) trace_.emit("open_url", {{"url", address}, {"accepted", accepted}});
    if (!accepted) return false;
    // Recorded whether or not a launch follows; the result reports the check of the address, not
    // whether the opener started.
    opened_.push_back(address);
    if (launch_) {
        // Reaping before each start keeps ended openers from piling up in children_.
        reap();
        launch(address);
    }
    return true;
}

#ifdef __EMSCRIPTEN__
// In the browser the page opens the address in a new tab of its own; there is
// no process to wait for.
void WebOpener::launch(const std::string& url) {
    EM_ASM({
        if (typeof window !== 'undefined') window.open(UTF8ToString($0), '_blank', 'noopener');
    }, url.c_str());
}

std::size_t WebOpener::reap() noexcept {
    return 0;
}
#else
void WebOpener::launch(const std::string& url) {
    // The opener reads nothing from our standard input, runs in its own
    // process group (a Ctrl-C aimed at the game does not reach the browser),
    // and starts with an empty signal mask and default signal actions.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t mask;
    sigemptyset(&mask);
    posix_spawnattr_setsigmask(&attr, &mask);
    sigset_t defaults;
    sigemptyset(&defaults);
    // A signal the game ignores would stay ignored across exec, so these are put back to their
    // defaults explicitly.
    for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, 0);
    // Each attribute set above takes effect only when its flag is named here.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    // The address is one argument of its own: nothing in it is interpreted.
    std::string program = program_;
    std::string argument = url;
    char* argv[] = {program.data(), argument.data(), nullptr};

    // Room is made before the start: a push_back that threw afterwards would lose the pid, and the
    // ended child would stay a zombie.
    children_.reserve(children_.size() + 1);
    pid_t pid = 0;
    // Returns the error number itself instead of setting errno, hence message(rc) below.
    const int rc = posix_spawnp(&pid, program.c_str(), &actions, &attr, argv, environ);

    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);

    if (rc == 0) {
        children_.push_back(pid);
    } else if (trace_.enabled()) {
        trace_.emit("open_url_failed", {{"url", url}, {"error", std::generic_category().message(rc)}});
    }
}

std::size_t WebOpener::reap() noexcept {
    std::erase_if(children_, [](pid_t pid) {
        int status = 0;
        // Waits for this pid only, so other children of the process keep their exit status. A
        // result of 0 means still running and keeps the entry.
        const pid_t r = waitpid(pid, &status, WNOHANG);
        // Collected, or no longer our child to wait for; EINTR tries again next time.
        return r == pid || (r < 0 && errno != EINTR);
    });
    return children_.size();
}
#endif

// ---------------------------------------------------------------------------
// Quitting

void AppControl::quit() {
    quit_ = true;
    if (trace_.enabled()) trace_.emit("quit");
}

// ---------------------------------------------------------------------------
// Clock

std::int64_t UtcClock::now_ms() const noexcept {
    // The division drops the part below a millisecond, but elapsed_ns_ keeps it: three steps of
    // 16,666,667 ns read 50 ms, where truncating each step would give 48.
    if (fixed_) return start_ms_ + elapsed_ns_ / 1'000'000;
    // system_clock counts from 1970-01-01 UTC; duration_cast truncates.
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Calling it again restarts the clock from the new value; time advanced before is dropped.
void UtcClock::set_fixed(std::int64_t start_ms) noexcept {
    fixed_ = true;
    start_ms_ = start_ms;
    elapsed_ns_ = 0;
}

void UtcClock::advance(double seconds) noexcept {
    if (!fixed_ || !std::isfinite(seconds) || seconds <= 0.0) return;
    const double ns = seconds * 1e9;
    if (ns >= 9.0e18) return;  // beyond what an int64 of nanoseconds holds
    elapsed_ns_ += std::llround(ns);
}

}  // namespace gs
