#pragma once
// The input layer: named buttons ("Use", "Fire", ...) read as held or as went
// down this frame, keys (P, Escape, Tab, L, ...) read as went down this frame,
// the look axes, and the cursor lock and visibility. The input script (or the
// window) feeds it; the engine samples it once at the start of every frame.

#include "platform/core/math.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace gs {

class Trace;

enum class CursorLock { None, Locked, Confined };

class Input {
public:
    // --- Reading (behaviours) ---
    [[nodiscard]] bool button(std::string_view name) const noexcept;       // held this frame
    [[nodiscard]] bool button_down(std::string_view name) const noexcept;  // went down this frame
    [[nodiscard]] bool button_up(std::string_view name) const noexcept;    // went up this frame
    [[nodiscard]] bool key_down(std::string_view key) const noexcept;      // went down this frame
    [[nodiscard]] bool key(std::string_view key) const noexcept;           // held this frame
    // Look axes of this frame (mouse or touch delta).
    [[nodiscard]] double axis(std::string_view name) const noexcept;
    [[nodiscard]] double look_x() const noexcept { return look_x_; }
    [[nodiscard]] double look_y() const noexcept { return look_y_; }

    [[nodiscard]] CursorLock cursor_lock() const noexcept { return lock_; }
    [[nodiscard]] bool cursor_visible() const noexcept { return cursor_visible_; }
    void set_cursor_lock(CursorLock l);
    void set_cursor_visible(bool v);

    // --- Feeding (script, window); takes effect at the next sample ---
    void set_button(std::string_view name, bool held);
    void press_key(std::string_view key);          // down for one frame
    void set_key(std::string_view key, bool held); // held until released
    void set_look(double x, double y);             // kept until changed
    void set_axis(std::string_view name, double value);

    // Start of frame: fixes this frame's held state and press edges.
    void sample();
    void reset();
    void set_trace(Trace* t) noexcept { trace_ = t; }

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    struct Eq {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
    };
    using Set = std::unordered_set<std::string, Hash, Eq>;

    Set pending_buttons_, buttons_, buttons_prev_;
    Set pending_keys_held_, pending_key_presses_, keys_, keys_prev_, key_presses_;
    std::unordered_map<std::string, double, Hash, Eq> pending_axes_, axes_;
    double look_x_ = 0.0, look_y_ = 0.0, pending_look_x_ = 0.0, pending_look_y_ = 0.0;
    bool buttons_changed_ = false, keys_changed_ = false;
    CursorLock lock_ = CursorLock::None;
    bool cursor_visible_ = true;
    Trace* trace_ = nullptr;
};

}  // namespace gs
