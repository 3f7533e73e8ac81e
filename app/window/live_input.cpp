// The live input turned into script steps: the window's events, the
// keyboard and the mouse (touch.cpp has the touch screen).

#include "window/live_input.h"

#include "window/window_player.h"

#include <algorithm>
#include <cmath>

namespace gs::window {

// --- Script steps ------------------------------------------------------------------------

void InputMapper::step(nlohmann::json s) {
    // The runner gets the step without a frame number. Only the recorded copy carries one, that of
    // the frame about to run, so that a replay can put the step in the same place.
    runner_.queue_live(s);
    s["frame"] = engine_.time().frame + 1;
    recorded_.push_back(std::move(s));
}

// Queues a step only when a button changes state; held_ has the buttons whose hold was sent and
// whose release was not.
void InputMapper::hold(const std::string& button, bool on) {
    const std::int64_t next = engine_.time().frame + 1;
    if (on && release_after_.erase(button)) return;  // let go and pressed again before the frame ran: still held
    // count gives 0 or 1, so a second press of a held button, or a release of one that is not
    // held, stops here.
    if (held_.count(button) == static_cast<std::size_t>(on)) return;
    if (on) {
        held_.insert(button);
        // Pressed while the clock stands at frame 10, the button is noted for frame 11. Let go
        // before 11 runs, it moves to release_after_ with 11, and flush leaves it there since 11
        // is not yet past. Once 11 has run, next is 12 and the release is queued for frame 12.
        held_from_[button] = next;
    } else if (auto it = held_from_.find(button); it != held_from_.end() && it->second >= next) {
        // Pressed and let go between two frames: the frame sees it held, the next one released.
        release_after_[button] = it->second;
        // The button stays in held_, since its release has not been sent; flush takes it out.
        return;
    } else {
        held_.erase(button);
        held_from_.erase(button);
    }
    step({{"do", on ? "hold" : "release"}, {"button", button}});
}

void InputMapper::flush(double move_x, double move_y, double look_x, double look_y) {
    // Taps held for one frame go up in the next.
    const std::int64_t next = engine_.time().frame + 1;
    for (auto it = release_after_.begin(); it != release_after_.end();) {
        if (it->second >= next) {
            ++it;
            continue;
        }
        // The bookkeeping is done here and not through hold, which this loop does not need: the
        // frame the button waited for has run.
        held_.erase(it->first);
        held_from_.erase(it->first);
        step({{"do", "release"}, {"button", it->first}});
        it = release_after_.erase(it);
    }
    set_axis("Horizontal", std::clamp(move_x, -1.0, 1.0), axis_x_);
    set_axis("Vertical", std::clamp(move_y, -1.0, 1.0), axis_y_);
    // Rounded to thousandths before the comparison, so smaller changes add no step: 0.1234 and
    // 0.1231 both become 0.123. When looking stops, the zero differs from the last value and is
    // sent once.
    look_x = std::round(look_x * 1000.0) / 1000.0;
    look_y = std::round(look_y * 1000.0) / 1000.0;
    if (look_x != look_x_ || look_y != look_y_) {
        look_x_ = look_x;
        look_y_ = look_y;
        step({{"do", "look"}, {"x", look_x}, {"y", look_y}});
    }
}

void InputMapper::release_all() {
    // Cleared before the loop: with its entry still in held_from_, a button pressed for the next
    // frame would have its release put off by hold instead of sent.
    release_after_.clear();
    held_from_.clear();
    // A copy, because hold erases from held_ while the loop walks the names.
    const std::set<std::string> held = held_;
    for (const std::string& b : held) hold(b, false);
}

// last is the caller's record of the value sent for this axis, so a steady axis costs one step and
// not one per frame.
void InputMapper::set_axis(const char* name, double v, double& last) {
    if (v == last) return;
    last = v;
    step({{"do", "axis"}, {"name", name}, {"value", v}});
}

// --- The window's events -----------------------------------------------------------------

void WindowPlayer::handle(const SDL_Event& ev) {
    switch (ev.type) {
        case SDL_QUIT: closing_ = true; break;
        case SDL_WINDOWEVENT: on_window_event(ev.window); break;
        case SDL_KEYDOWN: on_key_down(ev.key); break;
        case SDL_KEYUP: on_key_up(ev.key); break;
        case SDL_MOUSEMOTION: on_mouse_motion(ev.motion); break;
        case SDL_MOUSEBUTTONDOWN: on_mouse_down(ev.button); break;
        case SDL_MOUSEBUTTONUP: on_mouse_up(ev.button); break;
        case SDL_MOUSEWHEEL: on_mouse_wheel(ev.wheel); break;
        case SDL_FINGERDOWN:
        case SDL_FINGERMOTION:
        case SDL_FINGERUP: on_finger(ev.tfinger); break;
        default: break;
    }
}

void WindowPlayer::on_window_event(const SDL_WindowEvent& ev) {
    if (ev.event == SDL_WINDOWEVENT_SIZE_CHANGED || ev.event == SDL_WINDOWEVENT_RESIZED)
        SDL_GL_GetDrawableSize(window_, &w_, &h_);
    // The key-up events of keys let go in another window do not arrive here, so everything held is
    // released now; otherwise the player could go on firing or jumping.
    if (ev.event == SDL_WINDOWEVENT_FOCUS_LOST) {
        window_capture_ = false;
        keys_.clear();
        input_->release_all();
    }
}

bool WindowPlayer::captured() const { return relative_; }

void WindowPlayer::set_capture(bool on) {
    // relative_ mirrors the mode SDL was last given, so a call that changes nothing does not reach
    // SDL.
    if (on == relative_) return;
    relative_ = on;
    SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE);
}

// --- Keyboard ----------------------------------------------------------------------------

void WindowPlayer::on_key_down(const SDL_KeyboardEvent& ev) {
    // Without this, the system's key repeat would switch full screen back and forth while F11 is
    // held and send key presses over and over.
    if (ev.repeat) return;
    const SDL_Keycode k = ev.keysym.sym;
    keys_.insert(k);
    if (k == SDLK_F11) {
        // The desktop full-screen flag includes the bit of ordinary full screen, so the test is
        // true in either mode.
        const bool full = SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP;
        SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    } else if (k == SDLK_F5) {
        reload();
    } else if (k == SDLK_F12) {
        screenshot_requested_ = true;
    } else if (k == SDLK_e) {
        input_->hold("Use", true);
    } else if (k == SDLK_ESCAPE) {
        // Escape both gives up the window's claim on the mouse and reaches the game as a key
        // press.
        window_capture_ = false;
        input_->press("Escape");
    } else if (k == SDLK_TAB) {
        input_->press("Tab");
    } else if (k == SDLK_p) {
        input_->press("P");
    } else if (k == SDLK_l) {
        input_->press("L");
    } else if (k >= SDLK_1 && k <= SDLK_9) {
        // The digit key codes follow one another: for the 3 key the difference is 2, and '1' + 2
        // is '3'.
        input_->press(std::string(1, static_cast<char>('1' + (k - SDLK_1))));  // a weapon slot
    } else if (k == SDLK_r) {
        input_->press("R");  // reload
    } else if (k == SDLK_SPACE) {
        input_->hold("Jump", true);
    }
}

void WindowPlayer::on_key_up(const SDL_KeyboardEvent& ev) {
    keys_.erase(ev.keysym.sym);
    // After a loss of focus the button is already released, and hold then ignores this.
    if (ev.keysym.sym == SDLK_e) input_->hold("Use", false);
    if (ev.keysym.sym == SDLK_SPACE) input_->hold("Jump", false);
}

// --- Mouse -------------------------------------------------------------------------------

void WindowPlayer::on_mouse_motion(const SDL_MouseMotionEvent& ev) {
    // SDL also makes mouse events out of touches; on_finger gets the touches themselves, so these
    // copies would count twice.
    if (ev.which == SDL_TOUCH_MOUSEID) return;
    if (captured()) {
        // Summed, since several motions can arrive between two frames.
        mouse_dx_ += ev.xrel;
        mouse_dy_ += ev.yrel;
        return;
    }
    const float x = static_cast<float>(ev.x), y = static_cast<float>(ev.y);
    // The first motion is the pointer found where the window opened, not the
    // player moving it: it hovers nothing.
    if (!pointer_seen_) {
        pointer_seen_ = true;
        hovered_.clear();
        if (const UiItem* b = ui_.any_button_at(x, y)) hovered_ = b->entity;
    } else if (overlays_.empty()) {
        const UiItem* b = ui_.any_button_at(x, y);
        const std::string over = b ? b->entity : std::string();
        // A hover is sent on entering a button, not while moving inside it. Leaving empties
        // hovered_, so coming back to the same button hovers again.
        if (b && over != hovered_) input_->step({{"do", "hover"}, {"entity", over}});
        hovered_ = over;
    }
    drag_slider(x);
}

// The slider being dragged (if any) follows the pointer or the finger.
void WindowPlayer::drag_slider(float x) {
    // The name is kept, not a pointer to the item, and looked up again for each motion; if the
    // slider is gone, nothing is sent.
    if (dragging_slider_.empty()) return;
    for (const UiItem& it : ui_.items())
        if (it.kind == UiItem::Kind::Slider && it.entity == dragging_slider_)
            input_->step({{"do", "slider"}, {"entity", it.entity}, {"value", UiView::slider_value_at(it, x)}});
}

void WindowPlayer::on_mouse_down(const SDL_MouseButtonEvent& ev) {
    if (ev.which == SDL_TOUCH_MOUSEID || ev.button != SDL_BUTTON_LEFT) return;
    const float x = static_cast<float>(ev.x), y = static_cast<float>(ev.y);
    if (captured()) {
        // Remembers that this press was a shot, so on_mouse_up releases Fire even if the mouse was
        // let go of in the meantime.
        firing_mouse_ = true;
        input_->hold("Fire", true);
        return;
    }
    // Overlays are asked before the game's own buttons, which they may cover.
    if (click_overlay(x, y)) return;
    if (const UiItem* b = ui_.button_at(x, y)) {
        // Only noted here: the click is sent when the mouse comes up over the same button, so
        // sliding off cancels it.
        pressed_button_ = b->entity;
    } else if (const UiItem* sl = ui_.slider_at(x, y)) {
        dragging_slider_ = sl->entity;
        input_->step({{"do", "slider"}, {"entity", sl->entity}, {"value", UiView::slider_value_at(*sl, x)}});
    } else if (scene_.view.player) {
        // Clicking the view of a level takes the mouse for looking.
        window_capture_ = true;
        set_capture(true);
    }
}

// The wheel takes the next or the previous weapon, one notch at a time.
void WindowPlayer::on_mouse_wheel(const SDL_MouseWheelEvent& ev) {
    int y = ev.y;
    // With flipped scrolling the system reports the opposite sign; this brings it back to positive
    // for up.
    if (ev.direction == SDL_MOUSEWHEEL_FLIPPED) y = -y;
    if (y > 0) input_->press("WheelUp");
    else if (y < 0) input_->press("WheelDown");
}

void WindowPlayer::on_mouse_up(const SDL_MouseButtonEvent& ev) {
    if (ev.which == SDL_TOUCH_MOUSEID || ev.button != SDL_BUTTON_LEFT) return;
    if (firing_mouse_) {
        firing_mouse_ = false;
        input_->hold("Fire", false);
    }
    if (!pressed_button_.empty()) {
        const UiItem* b = ui_.button_at(static_cast<float>(ev.x), static_cast<float>(ev.y));
        if (b && b->entity == pressed_button_) input_->step({{"do", "click"}, {"entity", b->entity}});
        pressed_button_.clear();
    }
    // Any left release ends a drag, wherever the pointer is.
    dragging_slider_.clear();
}

}  // namespace gs::window
