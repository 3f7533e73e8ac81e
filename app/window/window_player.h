#pragma once
// The session in a window: the live input (live_input.cpp, touch.cpp), the
// overlays (overlays.cpp), the picture (window_player.cpp) and the session
// loop (session.cpp) share the state below.

#include "platform/scene/diagnostics.h"
#include "window/audio_out.h"
#include "window/gpu.h"
#include "window/live_input.h"
#include "window/overlays.h"
#include "window/scene_view.h"
#include "window/session.h"
#include "window/ui_view.h"

#include <SDL.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace gs::window {

inline constexpr double kMouseLook = 0.1;   // look axis units per pixel of mouse travel
inline constexpr double kTouchLook = 0.25;  // per pixel of finger travel (at 720 pixels high)
inline constexpr float kStickRadius = 90.f; // reference pixels of finger travel for a full stick

class WindowPlayer {
public:
    WindowPlayer(Session& s, SDL_Window* window) : s_(s), window_(window) {}
    // Before the first scene loads (its sounds and dialogs come at once).
    bool setup();
    int run();

#ifdef __EMSCRIPTEN__
    // For the page (web_page.cpp): where a named button, dialog action or
    // touch control is on the screen, in the page's CSS pixels; ends the
    // session as closing the window would.
    [[nodiscard]] std::optional<Rect> page_spot(const std::string& name) const;
    void request_close() { closing_ = true; }
    [[nodiscard]] Engine& engine() const { return *s_.engine; }
#endif

private:
    // The session loop (session.cpp): run() is begin_loop(), loop_once() until
    // it returns false, then end_loop().
    void begin_loop();
    [[nodiscard]] bool loop_once();
    int end_loop();
#ifdef __EMSCRIPTEN__
    // The session's end in the browser: the engine is closed (the progress
    // store with it), the page told, and the program exits with `status`.
    void end_in_browser(int status);
#endif
    void update_capture();
    [[nodiscard]] bool frame_due(double frame_time);
    void flush_frame_input();
    void announce() const;
    void report_bench(double engine_s, double draw_s, double total_s) const;

    // The live input (live_input.cpp, touch.cpp).
    void handle(const SDL_Event& ev);
    void on_window_event(const SDL_WindowEvent& ev);
    void on_key_down(const SDL_KeyboardEvent& ev);
    void on_key_up(const SDL_KeyboardEvent& ev);
    void on_mouse_motion(const SDL_MouseMotionEvent& ev);
    void on_mouse_down(const SDL_MouseButtonEvent& ev);
    void on_mouse_up(const SDL_MouseButtonEvent& ev);
    void on_mouse_wheel(const SDL_MouseWheelEvent& ev);
    void drag_slider(float x);
    void on_finger(const SDL_TouchFingerEvent& ev);
    void on_finger_down(SDL_FingerID id, float x, float y);
    void on_finger_motion(SDL_FingerID id, float x, float y, float k);
    void on_finger_up(SDL_FingerID id);
    [[nodiscard]] Rect touch_button(int which) const;  // 0 Use, 1 Fire
    void draw_touch_controls(float k);
    void set_capture(bool on);
    [[nodiscard]] bool captured() const;

    // The overlays (overlays.cpp).
    void on_trace(const nlohmann::json& ev);
    void show_ad(const nlohmann::json& ev);
    void show_consent(const nlohmann::json& ev);
    void show_reload_error(const LoadError& e);
    bool click_overlay(float x, float y);
    [[nodiscard]] Rect banner_rect(std::size_t i) const;
    void draw_banners(float k);
    void draw_overlays(float k);

    // The picture and the game folder (window_player.cpp).
    void draw();
    // The player's weapon in hand, its muzzle flash and recoil (hud.cpp).
    void add_view_model(bool shown);
    // Health, the red flash when hurt, the weapon line, the use prompt (hud.cpp).
    void draw_hud(float k, bool menu);
    // The line under the health bar's opposite corner: the weapon in hand (and
    // what a weapon can tell of itself, its rounds, where it has them).
    [[nodiscard]] std::string weapon_line() const;
    // The layout log (--layout-log): a line when what can be clicked changes.
    void log_layout();
    bool screenshot(const std::string& path);
    void reload();
    void refresh_layout();

    Session& s_;
    SDL_Window* window_;
    std::unique_ptr<Gpu> gpu_;
    std::unique_ptr<AudioOut> audio_;
    std::unique_ptr<InputMapper> input_;
    SceneView scene_;
    UiView ui_;
    std::vector<Overlay> overlays_;
    std::vector<Banner> banners_;
    int w_ = 1280, h_ = 720;
    bool closing_ = false;
    bool window_capture_ = false, relative_ = false;
    std::set<SDL_Keycode> keys_;
    double mouse_dx_ = 0, mouse_dy_ = 0;
    std::string pressed_button_, dragging_slider_, hovered_;
    bool pointer_seen_ = false;
    bool firing_mouse_ = false;
    // Touch: the move stick, the look area, the Use and Fire buttons.
    bool touch_mode_ = false;
    std::optional<SDL_FingerID> stick_finger_, look_finger_, use_finger_, fire_finger_;
    float stick_ox_ = 0, stick_oy_ = 0, stick_x_ = 0, stick_y_ = 0, look_last_x_ = 0, look_last_y_ = 0;
    double touch_dx_ = 0, touch_dy_ = 0;
    bool font_warned_ = false;
    int last_interactive_ = 0;
    // The session loop's pacing and what it gathers.
    std::chrono::steady_clock::time_point next_;
    struct LoopState {
        std::map<std::int64_t, std::vector<std::string>> shots;  // screenshots to take after frame N
        bool ok = true;
        bool announced = false;
        double engine_s = 0.0, draw_s = 0.0;
        std::chrono::steady_clock::time_point bench_start;
    } loop_;
    // The HUD's memory from frame to frame.
    float last_health_ = -1.f;
    float hurt_flash_ = 0.f;    // 1 when hurt, fading to 0
    int last_shots_ = -1;
    int flash_frames_ = 0;      // frames the muzzle flash still shows
    float kick_ = 0.f;          // the weapon's kick back after a shot, fading
    std::string layout_logged_;
    int screenshot_count_ = 0;  // F12 pictures written
    bool screenshot_requested_ = false;
};

}  // namespace gs::window
