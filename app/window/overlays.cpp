// The overlays: the dialogs and banners that the services' trace events call
// for, their buttons, and how they are drawn over the game.

#include "window/overlays.h"

#include "platform/services/services.h"
#include "window/window_player.h"

#include <algorithm>

#ifdef __EMSCRIPTEN__
#include "window/web_page.h"
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

// The process environment, handed to the opener so that it finds the same display and session.
extern char** environ;
#endif

namespace gs::window {

// Sizes are for a screen 720 high and scale with the height. At 1280 x 720 the panel is 720 x 360
// at (280, 180); three buttons take 3 * 200 + 2 * 16 = 632, so the first starts at 280 + 44 = 324.
// Drawing and clicking both call this, which keeps a button's picture and its click area together.
OverlayLayout layout_overlay(const Overlay& o, int width, int height) {
    const float k = static_cast<float>(height) / 720.f;
    const float pw = std::min(720.f * k, static_cast<float>(width) - 20.f), ph = 360.f * k;
    OverlayLayout l;
    l.panel = {(static_cast<float>(width) - pw) * 0.5f, (static_cast<float>(height) - ph) * 0.5f, pw, ph};
    const float bw = 200.f * k, bh = 52.f * k, gap = 16.f * k;
    // The count is unsigned: without the max, no actions would make 0 - 1 wrap to a huge number of
    // gaps.
    const float total = static_cast<float>(o.actions.size()) * bw + static_cast<float>(std::max<std::size_t>(o.actions.size(), 1) - 1) * gap;
    float x = l.panel.x + (pw - total) * 0.5f;
    for (std::size_t i = 0; i < o.actions.size(); ++i, x += bw + gap)
        l.buttons.push_back({x, l.panel.y + ph - bh - 24.f * k, bw, bh});
    return l;
}

void open_in_desktop(const std::string& url) {
#ifdef __EMSCRIPTEN__
    page_open(url);
#else
    // Anything that is not a web address is dropped without a message, before a process is
    // started.
    if (!is_web_address(url)) return;
    pid_t pid = 0;
    const char* argv[] = {"xdg-open", url.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The opener's output and errors are thrown away, so they do not mix with the session's own
    // lines in the terminal.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // pid is only meaningful when the spawn succeeded; a failure to start the opener is passed
    // over, and the game goes on.
    if (posix_spawnp(&pid, "xdg-open", &actions, nullptr, const_cast<char* const*>(argv), environ) == 0) {
        // Reaped at once when it has already gone; a still running opener is
        // left to init when the program ends.
        waitpid(pid, nullptr, WNOHANG);
    }
    posix_spawn_file_actions_destroy(&actions);
#endif
}

// --- What the trace asks for -------------------------------------------------------------

void WindowPlayer::on_trace(const nlohmann::json& ev) {
    const std::string name = ev.value("event", "");
    Engine& engine = *s_.engine;
#ifdef __EMSCRIPTEN__
    if (name == "settings_write" || name == "settings_delete_all") page_progress_written();
#endif
    if (name == "ad_show") {
        show_ad(ev);
    } else if (name == "ad_finished" || name == "ad_error") {
        const std::string p = ev.value("placement", "");
        // An ad's dialog closes here, not in its buttons: they queue an ad_finish step, and the
        // dialog stays until the service reports the end for the same placement. Ads for other
        // placements remain.
        std::erase_if(overlays_, [&](const Overlay& o) { return o.kind == Overlay::Kind::Ad && o.placement == p; });
    } else if (name == "ad_splash" || name == "ad_interstitial") {
        // The second service's advertisements need no answer: a banner at the
        // bottom for three seconds of frames, closed early by a click on it.
        banners_.push_back({name == "ad_splash" ? "Advertisement (simulated splash)" : "Advertisement (simulated interstitial)",
                            engine.time().frame + 180});
    } else if (name == "consent_show") {
        show_consent(ev);
    } else if (name == "consent_closed") {
        std::erase_if(overlays_, [](const Overlay& o) { return o.kind == Overlay::Kind::Consent; });
    } else if (name == "open_url") {
        // An event without the accepted field counts as not accepted and opens nothing.
        if (ev.value("accepted", false)) open_in_desktop(ev.value("url", ""));
    } else if (name == "quit") {
        s_.quit = true;
    }
}

void WindowPlayer::show_ad(const nlohmann::json& ev) {
    Overlay o;
    o.kind = Overlay::Kind::Ad;
    o.placement = ev.value("placement", "");
    o.title = "Advertisement";
    o.lines = {"placement \"" + o.placement + "\"", "(a simulated advertisement)"};
    // The actions outlive this function and o is moved away below, so each keeps its own copy of
    // the placement.
    const std::string p = o.placement;
    o.actions.push_back({"Skip", [this, p] { input_->step({{"do", "ad_finish"}, {"placement", p}, {"result", "skipped"}}); }});
    o.actions.push_back({"Watched", [this, p] { input_->step({{"do", "ad_finish"}, {"placement", p}, {"result", "finished"}}); }});
    overlays_.push_back(std::move(o));
}

void WindowPlayer::show_consent(const nlohmann::json& ev) {
    Overlay o;
    o.kind = Overlay::Kind::Consent;
    o.title = "Terms of service and privacy policy";
    o.lines = {"Please read our terms of service and privacy policy.", "Closing this dialog accepts them."};
    const std::string terms = ev.value("terms_url", ""), privacy = ev.value("privacy_url", "");
    // Terms and Privacy open their pages and leave the dialog up. Close only queues consent_close;
    // the dialog goes when consent_closed comes back in the trace.
    o.actions.push_back({"Terms", [terms] { open_in_desktop(terms); }});
    o.actions.push_back({"Privacy", [privacy] { open_in_desktop(privacy); }});
    o.actions.push_back({"Close", [this] { input_->step({{"do", "consent_close"}}); }});
    overlays_.push_back(std::move(o));
}

// The reload key found errors: they are shown (the first eight) over the
// scene, which keeps running from the game as it was.
void WindowPlayer::show_reload_error(const LoadError& e) {
    Overlay o;
    o.kind = Overlay::Kind::Error;
    o.title = "The game folder has errors (the scene keeps running)";
    for (const auto& d : e.diagnostics().items())
        if (o.lines.size() < 8) o.lines.push_back(d.text());
    // No service answers for an error, so unlike the other dialogs this one removes itself
    // directly.
    o.actions.push_back({"Close", [this] { std::erase_if(overlays_, [](const Overlay& x) { return x.kind == Overlay::Kind::Error; }); }});
    // A newer error replaces the older one, so repeated failed reloads do not pile up dialogs.
    std::erase_if(overlays_, [](const Overlay& x) { return x.kind == Overlay::Kind::Error; });
    overlays_.push_back(std::move(o));
}

// --- Clicks ------------------------------------------------------------------------------

Rect WindowPlayer::banner_rect(std::size_t i) const {
    // As wide as the screen allows: a phone held upright is narrower than 560 units.
    const float k = static_cast<float>(h_) / 720.f, w = std::min(560.f * k, static_cast<float>(w_) - 20.f), h = 56.f * k;
    // Banners stack upwards from the bottom: on a screen 720 high, banner 0 has its top at 720 -
    // 72 = 648 and banner 1 at 576.
    return {(static_cast<float>(w_) - w) * 0.5f, static_cast<float>(h_) - (16.f * k + h) * static_cast<float>(i + 1), w, h};
}

bool WindowPlayer::click_overlay(float x, float y) {
    // Banners are asked first, so one can be closed even while a dialog is open.
    for (std::size_t i = 0; i < banners_.size(); ++i)
        if (banner_rect(i).contains(x, y)) {
            // The later banners each move down one place, so the loop must not go on with the old
            // indices; it returns at once.
            banners_.erase(banners_.begin() + static_cast<std::ptrdiff_t>(i));
            return true;
        }
    if (overlays_.empty()) return false;
    // Only the newest dialog gets clicks; those beneath wait until it is gone.
    const Overlay& top = overlays_.back();
    const OverlayLayout l = layout_overlay(top, w_, h_);
    for (std::size_t i = 0; i < l.buttons.size(); ++i)
        if (l.buttons[i].contains(x, y)) {
            // The function is copied because an error's Close erases the overlay that owns it
            // while it runs. After run(), top may refer to a removed overlay and must not be used.
            auto run = top.actions[i].run;  // may remove the overlay
            run();
            return true;
        }
    return true;  // a dialog takes every click
}

// --- Drawing -----------------------------------------------------------------------------

void WindowPlayer::draw_banners(float k) {
    // Expired banners go before the places are worked out, so the remaining ones slide down in the
    // same frame. One added at frame 100 has until_frame 280 and is no longer drawn at 280.
    std::erase_if(banners_, [&](const Banner& b) { return s_.engine->time().frame >= b.until_frame; });
    for (std::size_t i = 0; i < banners_.size(); ++i) {
        const Rect r = banner_rect(i);
        gpu_->fill(r, {0.1f, 0.11f, 0.14f, 0.92f});
        gpu_->frame_rect(r, {0.9f, 0.75f, 0.3f, 1.f}, 2.f * k);
        const int px = static_cast<int>(22 * k);
        const auto [tw, th] = gpu_->measure(banners_[i].text, px);
        gpu_->text(banners_[i].text, px, r.x + 20 * k, r.y + (r.h - th) * 0.5f, {1.f, 0.85f, 0.4f, 1.f});
        gpu_->text("x", px, r.x + r.w - 30 * k, r.y + (r.h - th) * 0.5f, {1.f, 1.f, 1.f, 0.9f});
        (void)tw;
    }
}

void WindowPlayer::draw_overlays(float k) {
    // Oldest first, so the last dialog, the one click_overlay asks, ends up on top. Each also dims
    // the whole screen, earlier dialogs included.
    for (const Overlay& o : overlays_) {
        const OverlayLayout l = layout_overlay(o, w_, h_);
        gpu_->fill({0, 0, static_cast<float>(w_), static_cast<float>(h_)}, {0.f, 0.f, 0.f, 0.45f});
        gpu_->fill(l.panel, {0.1f, 0.11f, 0.14f, 1.f});  // opaque: nothing behind shows through
        gpu_->frame_rect(l.panel, {0.9f, 0.75f, 0.3f, 1.f}, 3.f * k);
        const int title_px = static_cast<int>(30 * k), line_px = static_cast<int>(20 * k);
        gpu_->text(o.title, title_px, l.panel.x + 24 * k, l.panel.y + 22 * k, {1.f, 0.85f, 0.4f, 1.f});
        float y = l.panel.y + 76 * k;
        for (const auto& line : o.lines) {
            gpu_->text(line, line_px, l.panel.x + 24 * k, y, {0.92f, 0.92f, 0.92f, 1.f});
            y += 28 * k;
        }
        // layout_overlay makes one button for each action in the same order, so one index serves
        // for both.
        for (std::size_t i = 0; i < l.buttons.size(); ++i) {
            gpu_->fill(l.buttons[i], {0.25f, 0.3f, 0.38f, 1.f});
            gpu_->frame_rect(l.buttons[i], {1.f, 1.f, 1.f, 0.5f}, 2.f * k);
            // Measured at the size it is drawn in, to centre the label in its button.
            const auto [tw, th] = gpu_->measure(o.actions[i].label, static_cast<int>(24 * k));
            gpu_->text(o.actions[i].label, static_cast<int>(24 * k), l.buttons[i].x + (l.buttons[i].w - tw) * 0.5f,
                       l.buttons[i].y + (l.buttons[i].h - th) * 0.5f, {1.f, 1.f, 1.f, 1.f});
        }
    }
}

}  // namespace gs::window
