// The live input of a touch screen: the left half is a move stick, the right
// half looks, and Use and Fire buttons sit at the bottom right; menus and
// dialogs take a tap as a click.

#include "window/window_player.h"

#include <algorithm>

namespace gs::window {

// SDL gives finger positions as fractions of the window, so they become pixels here, and k is the
// pixels per unit of a 720-line picture. The touch also sets touch_mode_, without which
// draw_touch_controls draws nothing.
void WindowPlayer::on_finger(const SDL_TouchFingerEvent& ev) {
    touch_mode_ = true;
    const float x = ev.x * static_cast<float>(w_), y = ev.y * static_cast<float>(h_);
    const float k = static_cast<float>(h_) / 720.f;
    if (ev.type == SDL_FINGERDOWN) on_finger_down(ev.fingerId, x, y);
    else if (ev.type == SDL_FINGERMOTION) on_finger_motion(ev.fingerId, x, y, k);
    else on_finger_up(ev.fingerId);
}

// The order of the tests is the priority: a menu button lying over the Fire button takes the tap.
// A finger's role is fixed here by its id, and later motion does not change it.
void WindowPlayer::on_finger_down(SDL_FingerID id, float x, float y) {
    if (click_overlay(x, y)) {
        // taken by a dialog or a banner
    } else if (const UiItem* b = ui_.button_at(x, y)) {
        input_->step({{"do", "click"}, {"entity", b->entity}});
    } else if (const UiItem* sl = ui_.slider_at(x, y)) {
        dragging_slider_ = sl->entity;
        input_->step({{"do", "slider"}, {"entity", sl->entity}, {"value", UiView::slider_value_at(*sl, x)}});
    } else if (touch_button(0).contains(x, y)) {
        use_finger_ = id;
        input_->hold("Use", true);
    } else if (touch_button(1).contains(x, y)) {
        fire_finger_ = id;
        input_->hold("Fire", true);
    } else if (x < static_cast<float>(w_) * 0.5f) {
        // The stick is centred where the finger lands, so it starts at rest.
        stick_finger_ = id;
        stick_ox_ = x;
        stick_oy_ = y;
        stick_x_ = stick_y_ = 0;
    } else {
        look_finger_ = id;
        look_last_x_ = x;
        look_last_y_ = y;
    }
}

void WindowPlayer::on_finger_motion(SDL_FingerID id, float x, float y, float k) {
    if (stick_finger_ == id) {
        // Full deflection comes at kStickRadius * k pixels, each axis clamped by itself. Screen y
        // grows downwards, so y is negated to make up positive.
        stick_x_ = std::clamp((x - stick_ox_) / (kStickRadius * k), -1.f, 1.f);
        stick_y_ = std::clamp(-(y - stick_oy_) / (kStickRadius * k), -1.f, 1.f);
    } else if (look_finger_ == id) {
        // Travel adds up over several events until flush_frame_input takes it and sets it to zero.
        // Dividing by k makes it independent of the window's size: 30 pixels at 1080 lines count
        // as 20.
        touch_dx_ += (x - look_last_x_) / k;
        touch_dy_ += (y - look_last_y_) / k;
        look_last_x_ = x;
        look_last_y_ = y;
    } else {
        drag_slider(x);
    }
}

void WindowPlayer::on_finger_up(SDL_FingerID id) {
    if (stick_finger_ == id) {
        stick_finger_.reset();
        stick_x_ = stick_y_ = 0;
    }
    if (look_finger_ == id) look_finger_.reset();
    if (use_finger_ == id) {
        use_finger_.reset();
        input_->hold("Use", false);
    }
    if (fire_finger_ == id) {
        fire_finger_.reset();
        input_->hold("Fire", false);
    }
    dragging_slider_.clear();
}

// Both the hit test and the drawing use this rect, so they agree. At 1280 x 720 Fire (1) starts at
// x 1140 and Use (0) at 1000, both at y 580.
Rect WindowPlayer::touch_button(int which) const {
    const float k = static_cast<float>(h_) / 720.f, size = 110.f * k, m = 30.f * k;
    const float x = static_cast<float>(w_) - m - size - (which == 0 ? size + m : 0.f);
    return {x, static_cast<float>(h_) - m - size, size, size};
}

// The Use and Fire buttons and the stick under the finger, over a level's view.
void WindowPlayer::draw_touch_controls(float k) {
    if (!touch_mode_ || !scene_.view.player) return;
    const char* labels[] = {"Use", "Fire"};
    for (int i = 0; i < 2; ++i) {
        const Rect r = touch_button(i);
        gpu_->fill(r, {0.f, 0.f, 0.f, 0.35f});
        gpu_->frame_rect(r, {1.f, 1.f, 1.f, 0.6f}, 3.f * k);
        const auto [tw, th] = gpu_->measure(labels[i], static_cast<int>(26 * k));
        gpu_->text(labels[i], static_cast<int>(26 * k), r.x + (r.w - tw) * 0.5f, r.y + (r.h - th) * 0.5f, {1.f, 1.f, 1.f, 0.9f});
    }
    if (stick_finger_) {
        const float s = kStickRadius * k;
        gpu_->frame_rect({stick_ox_ - s, stick_oy_ - s, 2 * s, 2 * s}, {1.f, 1.f, 1.f, 0.5f}, 3.f * k);
        // The knob is 40 units wide and centred on the deflection; stick_y_ is subtracted to turn
        // up back into screen y.
        gpu_->fill({stick_ox_ + stick_x_ * s - 20 * k, stick_oy_ - stick_y_ * s - 20 * k, 40 * k, 40 * k}, {1.f, 1.f, 1.f, 0.6f});
    }
}

}  // namespace gs::window
