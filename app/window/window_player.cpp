// The window's picture (the scene, the UI, the touch controls, the overlays),
// its screenshots, and the reload key.

#include "window/window_player.h"

#include "platform/scene/loader.h"
#include "window/image_file.h"

#include "window/gl.h"

#include <algorithm>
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
    return true;
}

void WindowPlayer::refresh_layout() { ui_.layout(*s_.engine, *gpu_, w_, h_); }

void WindowPlayer::draw() {
    Engine& engine = *s_.engine;
    read_scene(engine, s_.options.show_triggers, scene_);
    if (scene_.view.player) {
        // The player's weapon: a dark block at the lower right of the view.
        const Viewpoint& v = scene_.view;
        const Vec3 at = v.position + v.rotation * Vec3(0.26, -0.24, 0.62);
        glm::mat4 m = glm::mat4_cast(glm::quat(v.rotation));
        m[3] = glm::vec4(glm::vec3(at), 1.f);
        m = glm::scale(m, glm::vec3(0.05f, 0.07f, 0.34f));
        scene_.primitives.push_back({Primitive::Kind::Box, m, 0.5f, 0.5f, {0.16f, 0.16f, 0.18f, 1.f}, false});
    }
    gpu_->draw_scene(scene_, w_, h_);
    refresh_layout();
    gpu_->begin_2d(w_, h_);
    const float k = static_cast<float>(h_) / 720.f;
    // A level without its own crosshair gets one while the view is the
    // player's and the game runs (the game's menus freeze it), under the UI.
    if (scene_.view.player && !ui_.has_crosshair() && engine.time_scale() > 0.0)
        draw_crosshair(*gpu_, static_cast<float>(w_) * 0.5f, static_cast<float>(h_) * 0.5f, 40.f * k, {1.f, 1.f, 1.f, 0.9f});
    ui_.draw(*gpu_);
    draw_touch_controls(k);
    draw_banners(k);
    draw_overlays(k);
    gpu_->end_2d();
    if (!gpu_->font_error().empty() && !font_warned_) {
        font_warned_ = true;
        std::cerr << "warning: " << gpu_->font_error() << " (install fonts-dejavu-core): texts are not drawn\n";
    }
}

bool WindowPlayer::screenshot(const std::string& path) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w_) * h_ * 3), flipped(pixels.size());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, w_, h_, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
    const std::size_t row = static_cast<std::size_t>(w_) * 3;
    for (int y = 0; y < h_; ++y)
        std::copy_n(pixels.data() + static_cast<std::size_t>(h_ - 1 - y) * row, row, flipped.data() + static_cast<std::size_t>(y) * row);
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
