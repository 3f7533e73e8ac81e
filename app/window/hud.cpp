// The HUD over the game: the player's health with a red flash when hurt, the
// weapon line, and the use prompt; and the weapon in hand, drawn as a view
// model after the world with its muzzle flash and kick.

#include "window/window_player.h"

#include "platform/fps/weapon_hud.h"
#include "platform/fps/weapons.h"

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <cmath>
#include <string>

namespace gs::window {

namespace {

Primitive view_box(const Viewpoint& v, const Vec3& offset, const glm::vec3& size, const Color& c) {
    Primitive p;
    p.kind = Primitive::Kind::Box;
    glm::mat4 m = glm::mat4_cast(glm::quat(v.rotation));
    m[3] = glm::vec4(glm::vec3(v.position + v.rotation * offset), 1.f);
    p.model = glm::scale(m, size);
    p.color = c;
    return p;
}

}  // namespace

void WindowPlayer::add_view_model(bool shown) {
    const PlayerHud& h = scene_.hud;
    // A new shot: the flash for three frames and a kick that fades.
    if (h.shots != last_shots_) {
        if (last_shots_ >= 0 && h.shots > last_shots_) {
            flash_frames_ = 3;
            kick_ = 1.f;
        }
        last_shots_ = h.shots;
    }
    if (!shown) return;
    const Viewpoint& v = scene_.view;
    const double back = 0.06 * kick_;
    if (h.weapon_model && h.weapon_mesh) {
        // The weapon's model, held at its grip (the model's origin), barrel ahead.
        Primitive gun;
        gun.kind = Primitive::Kind::Model;
        gun.source = h.weapon_model;
        gun.mesh = h.weapon_mesh;
        gun.color = h.weapon_tint;
        gun.model = glm::mat4_cast(glm::quat(v.rotation));
        gun.model[3] = glm::vec4(glm::vec3(v.position + v.rotation * Vec3(0.2, -0.2, 0.38 - back)), 1.f);
        scene_.view_model.push_back(gun);
    } else {
        const Color metal{0.16f, 0.16f, 0.18f, 1.f}, grip{0.24f, 0.18f, 0.13f, 1.f};
        scene_.view_model.push_back(view_box(v, {0.2, -0.17, 0.45 - back}, {0.035f, 0.05f, 0.2f}, metal));
        scene_.view_model.push_back(view_box(v, {0.2, -0.225, 0.39 - back}, {0.03f, 0.075f, 0.045f}, grip));
    }
    if (flash_frames_ > 0) {
        Primitive f;
        f.kind = Primitive::Kind::Sphere;
        glm::mat4 m(1.f);
        // Just ahead of the muzzle: the model's barrel top (0.06 above its grip,
        // 0.17 ahead), or the boxes' front.
        const Vec3 muzzle = h.weapon_model ? Vec3(0.2, -0.14, 0.6 - back) : Vec3(0.2, -0.165, 0.63 - back);
        m[3] = glm::vec4(glm::vec3(v.position + v.rotation * muzzle), 1.f);
        f.model = glm::scale(m, glm::vec3(0.08f));
        f.color = {1.f, 0.86f, 0.4f, 0.9f};
        f.translucent = true;
        f.unlit = true;
        scene_.view_model.push_back(f);
    }
}

// The weapon in hand and its rounds ("Pistol 9/15"), as the game's own HUD
// line says it: the one weapon line of every level with weapons.
std::string WindowPlayer::weapon_line() const {
    if (scene_.hud.weapon.empty() || !scene_.view.player) return {};
    const auto* weapons = scene_.view.player->get_component<PlayerWeapons>();
    return weapons ? gs::weapon_line(*weapons) : std::string();
}

void WindowPlayer::draw_hud(float k, bool menu) {
    const PlayerHud& h = scene_.hud;
    const bool running = s_.engine->time_scale() > 0.0;
    // Hurt: the screen flashes red and fades over half a second of play.
    if (h.present && last_health_ >= 0.f && h.health < last_health_) hurt_flash_ = 1.f;
    last_health_ = h.present ? h.health : -1.f;
    if (running) {
        hurt_flash_ = std::max(0.f, hurt_flash_ - static_cast<float>(2.0 / s_.options.fps));
        kick_ = std::max(0.f, kick_ - static_cast<float>(6.0 / s_.options.fps));
        if (flash_frames_ > 0) --flash_frames_;
    }
    const float W = static_cast<float>(w_), H = static_cast<float>(h_);
    if (hurt_flash_ > 0.f) gpu_->fill({0, 0, W, H}, {0.8f, 0.05f, 0.03f, 0.4f * hurt_flash_});
    if (!h.present || menu) return;

    // Health, bottom left: a bar of 100 hit points and the number.
    const float pad = 24.f * k, bw = 240.f * k, bh = 22.f * k;
    const Rect frame{pad, H - pad - bh, bw, bh};
    const float share = std::clamp(h.health / 100.f, 0.f, 1.f);
    gpu_->fill({frame.x - 3 * k, frame.y - 3 * k, frame.w + 6 * k, frame.h + 6 * k}, {0.f, 0.f, 0.f, 0.55f});
    gpu_->fill({frame.x, frame.y, frame.w * share, frame.h}, {0.82f, 0.12f, 0.1f, 1.f});
    const std::string hp = "Health " + std::to_string(static_cast<int>(std::ceil(std::max(0.f, h.health))));
    const int px = static_cast<int>(20 * k);
    const auto [tw, th] = gpu_->measure(hp, px);
    gpu_->text(hp, px, frame.x + 8 * k, frame.y + (frame.h - static_cast<float>(th)) * 0.5f, {1.f, 1.f, 1.f, 1.f});

    // The weapon line, bottom right.
    if (const std::string line = weapon_line(); !line.empty()) {
        const int wpx = static_cast<int>(24 * k);
        const auto [ww, wh] = gpu_->measure(line, wpx);
        gpu_->text(line, wpx, W - pad - static_cast<float>(ww) + 2 * k, H - pad - static_cast<float>(wh) + 2 * k,
                   {0.f, 0.f, 0.f, 0.6f});
        gpu_->text(line, wpx, W - pad - static_cast<float>(ww), H - pad - static_cast<float>(wh), {1.f, 1.f, 1.f, 1.f});
    }

    // The use prompt, under the middle of the view.
    if (!h.prompt.empty() && running) {
        const std::string text = "[E]  " + h.prompt;
        const int ppx = static_cast<int>(24 * k);
        const auto [pw, ph] = gpu_->measure(text, ppx);
        const Rect box{(W - static_cast<float>(pw)) * 0.5f - 12 * k, H * 0.5f + 56 * k, static_cast<float>(pw) + 24 * k,
                       static_cast<float>(ph) + 10 * k};
        gpu_->fill(box, {0.f, 0.f, 0.f, 0.55f});
        gpu_->text(text, ppx, box.x + 12 * k, box.y + 5 * k, {1.f, 0.93f, 0.7f, 1.f});
    }
}

}  // namespace gs::window
