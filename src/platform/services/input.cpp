/*
 * Feed calls write to pending state, and sample() turns that into the state the readers see, so a
 * call made mid-frame shows up after the next sample. Button and held-key edges come from
 * comparing the current set with the previous one, which is why sample() must run once per frame.
 * Cursor settings skip this path and change at once.
 */
#include "platform/services/input.h"

#include "platform/core/trace.h"

namespace gs {

namespace {
// Most frames hold no key and few buttons: an empty set answers without hashing the name.
template <typename Set>
bool holds(const Set& set, std::string_view name) noexcept {
    return !set.empty() && set.find(name) != set.end();
}
}  // namespace

bool Input::button(std::string_view name) const noexcept { return holds(buttons_, name); }

bool Input::button_down(std::string_view name) const noexcept {
    return holds(buttons_, name) && !holds(buttons_prev_, name);
}

bool Input::button_up(std::string_view name) const noexcept {
    return !holds(buttons_, name) && holds(buttons_prev_, name);
}

bool Input::key_down(std::string_view key) const noexcept {
    // A press_key tap counts as down even if the key is already held through set_key.
    if (holds(key_presses_, key)) return true;
    return holds(keys_, key) && !holds(keys_prev_, key);
}

bool Input::key(std::string_view key) const noexcept { return holds(keys_, key) || holds(key_presses_, key); }

double Input::axis(std::string_view name) const noexcept {
    // The look names are answered before the map, so a set_axis value under either name is not
    // returned.
    if (name == "Mouse X") return look_x_;
    if (name == "Mouse Y") return look_y_;
    auto it = axes_.find(name);
    return it == axes_.end() ? 0.0 : it->second;
}

void Input::set_cursor_lock(CursorLock l) {
    if (l == lock_) return;
    lock_ = l;
    if (trace_ && trace_->enabled())
        trace_->emit("cursor", {{"lock", l == CursorLock::None ? "none" : l == CursorLock::Locked ? "locked" : "confined"},
                                {"visible", cursor_visible_}});
}

void Input::set_cursor_visible(bool v) {
    if (v == cursor_visible_) return;
    cursor_visible_ = v;
    if (trace_ && trace_->enabled())
        trace_->emit("cursor", {{"lock", lock_ == CursorLock::None ? "none" : lock_ == CursorLock::Locked ? "locked" : "confined"},
                                {"visible", v}});
}

void Input::set_button(std::string_view name, bool held) {
    // Without this flag sample() would miss a new press after steady frames, when the current and
    // previous sets are equal.
    buttons_changed_ = true;
    if (held) pending_buttons_.emplace(name);
    else if (auto it = pending_buttons_.find(name); it != pending_buttons_.end()) pending_buttons_.erase(it);
}

void Input::press_key(std::string_view key) { pending_key_presses_.emplace(key); }

void Input::set_key(std::string_view key, bool held) {
    keys_changed_ = true;
    if (held) pending_keys_held_.emplace(key);
    else if (auto it = pending_keys_held_.find(key); it != pending_keys_held_.end()) pending_keys_held_.erase(it);
}

void Input::set_look(double x, double y) {
    pending_look_x_ = x;
    pending_look_y_ = y;
}

void Input::set_axis(std::string_view name, double value) { pending_axes_[std::string(name)] = value; }

void Input::sample() {
    // The held sets are copied only when the feed changed them, so a steady
    // frame allocates nothing.
    if (buttons_changed_ || buttons_ != buttons_prev_) {
        buttons_prev_ = buttons_;
        buttons_ = pending_buttons_;
        buttons_changed_ = false;
    }
    if (keys_changed_ || keys_ != keys_prev_) {
        keys_prev_ = keys_;
        keys_ = pending_keys_held_;
        keys_changed_ = false;
    }
    // Clear before the swap, or old taps would return to the pending set and fire again.
    if (!key_presses_.empty()) key_presses_.clear();
    if (!pending_key_presses_.empty()) {
        key_presses_.swap(pending_key_presses_);
    }
    look_x_ = pending_look_x_;
    look_y_ = pending_look_y_;
    // Pending axes are kept, so an axis holds its last value until fed again or reset.
    if (!pending_axes_.empty()) axes_ = pending_axes_;
}

// Clearing the previous sets too means no button_up follows a reset. Cursor state and trace stay.
void Input::reset() {
    pending_buttons_.clear();
    buttons_.clear();
    buttons_prev_.clear();
    pending_keys_held_.clear();
    pending_key_presses_.clear();
    keys_.clear();
    keys_prev_.clear();
    key_presses_.clear();
    pending_axes_.clear();
    axes_.clear();
    look_x_ = look_y_ = pending_look_x_ = pending_look_y_ = 0.0;
}

}  // namespace gs
