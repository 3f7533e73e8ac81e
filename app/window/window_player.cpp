// The window's picture (the scene, the UI, the touch controls, the overlays),
// its screenshots, and the reload key.

#include "window/window_player.h"

#include "platform/media/ui.h"
#include "platform/scene/loader.h"
#include "window/image_file.h"

#include "window/gl.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>

namespace gs::window {

namespace {
constexpr const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
}  // namespace

bool WindowPlayer::setup() {
    SDL_GL_GetDrawableSize(window_, &w_, &h_);
    try {
        gpu_ = std::make_unique<Gpu>(kFont);
    } catch (const std::exception& e) {
        std::cerr << "error: " << e.what() << '\n';
        return false;
    }
    audio_ = std::make_unique<AudioOut>(s_.options.game, *s_.engine);
    input_ = std::make_unique<InputMapper>(*s_.runner, s_.recorded, *s_.engine);
    s_.on_event = [this](const nlohmann::json& ev) { on_trace(ev); };
    if (!s_.options.layout_log.empty()) std::ofstream(s_.options.layout_log, std::ios::trunc);  // a fresh log per session
    return true;
}

void WindowPlayer::refresh_layout() { ui_.layout(*s_.engine, *gpu_, w_, h_); }

void WindowPlayer::draw() {
    Engine& engine = *s_.engine;
    read_scene(engine, s_.options.show_triggers, scene_);
    refresh_layout();
    // While a menu is up neither the weapon nor the crosshair is drawn: the
    // game's menus (pause, restart, level complete, mission failed) freeze it.
    const bool menu = engine.time_scale() <= 0.0;
    add_view_model(scene_.view.player && scene_.hud.present && !scene_.hud.weapon.empty() && !scene_.hud.dead && !menu);
    gpu_->draw_scene(scene_, w_, h_);
    gpu_->begin_2d(w_, h_);
    const float k = static_cast<float>(h_) / 720.f;
    // A level without its own crosshair gets one while the view is the
    // player's and the game runs (the game's menus freeze it), under the UI.
    if (scene_.view.player && !ui_.has_crosshair() && !menu)
        draw_crosshair(*gpu_, static_cast<float>(w_) * 0.5f, static_cast<float>(h_) * 0.5f, 40.f * k, {1.f, 1.f, 1.f, 0.9f});
    // The HUD under the scene's UI, so that the level's fade and its menus cover it.
    draw_hud(k, menu);
    ui_.draw(*gpu_, {hovered_, pressed_button_, menu});
    draw_touch_controls(k);
    draw_banners(k);
    draw_overlays(k);
    gpu_->end_2d();
    log_layout();
    if (!gpu_->font_error().empty() && !font_warned_) {
        font_warned_ = true;
        std::cerr << "warning: " << gpu_->font_error() << " (install fonts-dejavu-core): texts are not drawn\n";
    }
}

// One line of the layout log whenever the scene, its clickable elements or
// the dialogs' buttons change: where a test (or a person) finds them.
void WindowPlayer::log_layout() {
    if (s_.options.layout_log.empty()) return;
    nlohmann::json items = nlohmann::json::array(), dialogs = nlohmann::json::array();
    for (const UiItem& it : ui_.items()) {
        if (it.kind != UiItem::Kind::Button && it.kind != UiItem::Kind::Slider) continue;
        const bool clickable = it.kind == UiItem::Kind::Slider || static_cast<const Button*>(it.component)->can_click();
        items.push_back({{"entity", it.entity},
                         {"kind", it.kind == UiItem::Kind::Button ? "button" : "slider"},
                         {"clickable", clickable},
                         {"rect", {std::lround(it.rect.x), std::lround(it.rect.y), std::lround(it.rect.w), std::lround(it.rect.h)}}});
    }
    for (const Overlay& o : overlays_) {
        const OverlayLayout l = layout_overlay(o, w_, h_);
        for (std::size_t i = 0; i < l.buttons.size() && i < o.actions.size(); ++i) {
            const Rect& r = l.buttons[i];
            dialogs.push_back({{"button", o.actions[i].label},
                               {"rect", {std::lround(r.x), std::lround(r.y), std::lround(r.w), std::lround(r.h)}}});
        }
    }
    nlohmann::json line = {{"scene", s_.engine->scene_name()}, {"items", items}, {"overlays", dialogs}};
    const std::string key = line.dump();
    if (key == layout_logged_) return;
    layout_logged_ = key;
    line["frame"] = s_.engine->time().frame;
    std::ofstream out(s_.options.layout_log, std::ios::app);
    out << line.dump() << '\n';
}

bool WindowPlayer::screenshot(const std::string& path) {
    // RGBA: the one format that OpenGL ES reads back too.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w_) * h_ * 4), flipped(static_cast<std::size_t>(w_) * h_ * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, w_, h_, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    for (int y = 0; y < h_; ++y) {
        const std::uint8_t* src = pixels.data() + static_cast<std::size_t>(h_ - 1 - y) * w_ * 4;
        std::uint8_t* dst = flipped.data() + static_cast<std::size_t>(y) * w_ * 3;
        for (int x = 0; x < w_; ++x) std::copy_n(src + x * 4, 3, dst + x * 3);
    }
    const std::string err = write_image(path, w_, h_, flipped);
    if (!err.empty()) {
        std::cerr << "error: " << err << '\n';
        return false;
    }
    return true;
}

// F5: the game folder read again; the running scene goes on and is loaded
// anew from the new definition (if it is still in the scene list).
void WindowPlayer::reload() {
    try {
        auto game = load_game(s_.options.game);
        s_.engine->replace_game(game);
        s_.game = game;
        std::erase_if(overlays_, [](const Overlay& o) { return o.kind == Overlay::Kind::Error; });
        if (game->scene_index(s_.engine->scene_name()) >= 0) input_->step({{"do", "load_scene"}, {"scene", s_.engine->scene_name()}});
        std::cerr << "graveshift: reloaded " << s_.options.game << '\n';
    } catch (const LoadError& e) {
        report_load_error(e);
        show_reload_error(e);
    }
}

}  // namespace gs::window
