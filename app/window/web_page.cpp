// The window's side of the page (web/page.js) in the browser build. The page
// calls the functions exported at the end; the window calls Module.firstFrame,
// Module.syncProgress and Module.sessionEnded, which the page provides.

#ifdef __EMSCRIPTEN__

#include "window/web_page.h"

#include "platform/engine/engine.h"
#include "platform/services/settings_store.h"
#include "platform/services/services.h"
#include "window/window_player.h"

#include <emscripten.h>
#include <emscripten/html5.h>
#include <nlohmann/json.hpp>

#include <string>

namespace gs::window {

namespace {
WindowPlayer* g_player = nullptr;
bool g_progress_written = false;
std::string g_answer;  // the last answer handed to the page (valid until the next call)
}  // namespace

void page_attach(WindowPlayer* player) {
    g_player = player;
}

void page_first_picture() {
    EM_ASM({ if (Module.firstFrame) Module.firstFrame(); });
}

void page_progress_written() {
    g_progress_written = true;
}

void page_after_frame() {
    if (!g_progress_written) return;
    g_progress_written = false;
    EM_ASM({ if (Module.syncProgress) Module.syncProgress(); });
}

void page_open(const std::string& url) {
    if (!is_web_address(url)) return;
    EM_ASM({ window.open(UTF8ToString($0), '_blank', 'noopener'); }, url.c_str());
}

std::optional<Rect> WindowPlayer::page_spot(const std::string& name) const {
    std::optional<Rect> r;
    const auto colon = name.find(':');
    const std::string kind = name.substr(0, colon), what = colon == std::string::npos ? "" : name.substr(colon + 1);
    const float w = static_cast<float>(w_), h = static_cast<float>(h_);
    if (kind == "touch") {
        if (what == "stick") r = Rect{0.f, 0.f, w * 0.5f, h};
        else if (what == "look") r = Rect{w * 0.5f, 0.f, w * 0.5f, h * 0.5f};
        else if (what == "use") r = touch_button(0);
        else if (what == "fire") r = touch_button(1);
    } else if (colon != std::string::npos) {
        // An action of the dialog on top ("consent:Close", "ad:Watched").
        const Overlay::Kind k = kind == "ad" ? Overlay::Kind::Ad : kind == "consent" ? Overlay::Kind::Consent : Overlay::Kind::Error;
        if (!overlays_.empty() && overlays_.back().kind == k) {
            const Overlay& top = overlays_.back();
            const OverlayLayout l = layout_overlay(top, w_, h_);
            for (std::size_t i = 0; i < top.actions.size(); ++i)
                if (top.actions[i].label == what) r = l.buttons[i];
        }
    } else if (overlays_.empty()) {
        // A UI button of the scene, by the name script steps use.
        for (const UiItem& item : ui_.items())
            if (item.kind == UiItem::Kind::Button && item.entity == name) r = item.rect;
    }
    if (!r) return r;
    // Drawable pixels to the page's CSS pixels.
    double css_w = 0, css_h = 0;
    emscripten_get_element_css_size("#canvas", &css_w, &css_h);
    const float sx = static_cast<float>(css_w) / w, sy = static_cast<float>(css_h) / h;
    return Rect{r->x * sx, r->y * sy, r->w * sx, r->h * sy};
}

void WindowPlayer::end_in_browser(int status) {
    emscripten_cancel_main_loop();
    input_.reset();
    s_.runner.reset();
    s_.engine.reset();  // closes the progress store
    s_.trace_out.close();
    g_player = nullptr;
    EM_ASM({ if (Module.sessionEnded) Module.sessionEnded($0); }, status);
}

}  // namespace gs::window

using gs::window::g_answer;
using gs::window::g_player;

extern "C" {

// Where a named element is, as JSON {x, y, w, h} in CSS pixels, or "" when it
// is not on the screen: a scene button ("play", "level1Button"), an action of
// the dialog on top ("consent:Close", "ad:Watched") or a touch control
// ("touch:stick", "touch:look", "touch:use", "touch:fire").
EMSCRIPTEN_KEEPALIVE const char* gs_page_spot(const char* name) {
    g_answer.clear();
    if (g_player == nullptr || name == nullptr) return g_answer.c_str();
    if (const auto r = g_player->page_spot(name))
        g_answer = nlohmann::json{{"x", r->x}, {"y", r->y}, {"w", r->w}, {"h", r->h}}.dump();
    return g_answer.c_str();
}

// The session's frame number (0 before the first frame or after the end).
EMSCRIPTEN_KEEPALIVE double gs_page_frame() {
    return g_player == nullptr ? 0.0 : static_cast<double>(g_player->engine().time().frame);
}

// A value of the progress store as JSON ("null" when it has none).
EMSCRIPTEN_KEEPALIVE const char* gs_page_setting(const char* key) {
    g_answer = "null";
    if (g_player == nullptr || key == nullptr) return g_answer.c_str();
    gs::SettingsStore& store = g_player->engine().settings();
    if (store.has_key(key)) g_answer = nlohmann::json(store.get_int(key, 0)).dump();
    return g_answer.c_str();
}

// Ends the session as closing the window does (the recorded input is written).
EMSCRIPTEN_KEEPALIVE void gs_page_close() {
    if (g_player != nullptr) g_player->request_close();
}

}  // extern "C"

#endif
