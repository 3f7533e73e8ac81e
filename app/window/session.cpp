// The session loop: headless, or in the window at the game's frame rate
// (as fast as possible with --bench-frames), until the script stops, the game
// quits, the frame limit is reached or the window closes.

#include "window/session.h"

#include "window/web_page.h"
#include "window/window_player.h"

#include <SDL.h>
#ifdef __EMSCRIPTEN__
#include <emscripten.h>
#endif
#include "window/gl.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>

namespace gs::window {

using Clock = std::chrono::steady_clock;

void Session::report_failures() {
    const auto& f = runner->failures();
    for (; failures_seen < f.size(); ++failures_seen) std::cerr << "failed: " << f[failures_seen] << '\n';
}

int play_headless(Session& s) {
    const std::int64_t frames = s.options.frames > 0 ? s.options.frames : 600;
    while (s.engine->time().frame < frames) {
        s.runner->run_frame();
        s.report_failures();
        if (s.runner->stopped() || s.quit) break;
    }
    const bool failed = !s.runner->failures().empty();
    s.runner->detach();
    if (!s.write_record()) return kRunFailed;
    return failed ? kRunFailed : kOk;
}

int WindowPlayer::run() {
    begin_loop();
#ifdef __EMSCRIPTEN__
    page_attach(this);
    // The browser calls the loop once for every refresh of the display, after
    // this call has handed control back to it: play() and what it holds stay
    // alive (they are static in the browser build), and the session ends in
    // end_in_browser().
    emscripten_set_main_loop_arg(
        [](void* player) {
            auto* self = static_cast<WindowPlayer*>(player);
            if (!self->loop_once()) self->end_in_browser(self->end_loop());
        },
        this, 0, 1);
    return kOk;  // not reached
#else
    while (loop_once()) {
    }
    return end_loop();
#endif
}

void WindowPlayer::begin_loop() {
    loop_ = LoopState{};
    for (const auto& [f, p] : s_.options.screenshots) loop_.shots[f].push_back(p);
    loop_.bench_start = Clock::now();
    next_ = Clock::now();
    // What is on screen before the first frame, so that the first clicks find it.
    read_scene(*s_.engine, s_.options.show_triggers, scene_);
    refresh_layout();
}

bool WindowPlayer::loop_once() {
    Engine& engine = *s_.engine;
    const double frame_time = 1.0 / s_.options.fps;
    const std::int64_t bench = s_.options.bench_frames;
    const std::int64_t limit = bench > 0 ? bench : s_.options.frames;
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) handle(ev);
    if (closing_) return false;
    update_capture();
    if (bench == 0 && !frame_due(frame_time)) return true;
    flush_frame_input();

    const auto t0 = Clock::now();
    s_.runner->run_frame();
    const auto t1 = Clock::now();
    s_.report_failures();
    if (audio_) audio_->update(scene_.view.position, scene_.view.rotation);
    draw();
    const std::int64_t frame = engine.time().frame;
    if (auto it = loop_.shots.find(frame); it != loop_.shots.end())
        for (const auto& p : it->second) loop_.ok = screenshot(p) && loop_.ok;
    if (screenshot_requested_) {
        screenshot_requested_ = false;
        if (!s_.options.screenshot_key.empty()) {
            char name[16];
            std::snprintf(name, sizeof name, "%03d.bmp", ++screenshot_count_);
            const std::string path = s_.options.screenshot_key + "/" + name;
            if (screenshot(path)) std::cout << "graveshift: screenshot " << path << std::endl;
        }
    }
    SDL_GL_SwapWindow(window_);
    if (bench > 0) glFinish();
    if (!loop_.announced) {
        // Said once the first picture is up: input from here on reaches the game.
        loop_.announced = true;
        announce();
    }
    const auto t2 = Clock::now();
    loop_.engine_s += std::chrono::duration<double>(t1 - t0).count();
    loop_.draw_s += std::chrono::duration<double>(t2 - t1).count();
    SDL_SetWindowTitle(window_, ("Graveshift: " + engine.scene_name()).c_str());
#ifdef __EMSCRIPTEN__
    page_after_frame();
#endif
    if (s_.runner->stopped() || s_.quit) return false;
    return !(limit > 0 && frame >= limit);
}

int WindowPlayer::end_loop() {
    if (s_.options.bench_frames > 0)
        report_bench(loop_.engine_s, loop_.draw_s, std::chrono::duration<double>(Clock::now() - loop_.bench_start).count());
    s_.on_event = nullptr;
    s_.runner->detach();
    audio_.reset();
    gpu_.reset();
    if (!s_.write_record()) loop_.ok = false;
    return loop_.ok && s_.runner->failures().empty() ? kOk : kRunFailed;
}

// Who has the mouse: the game's cursor lock, or the player's click into the view.
void WindowPlayer::update_capture() {
    Engine& engine = *s_.engine;
    const bool game_lock = engine.input().cursor_lock() == CursorLock::Locked;
    // A menu that opens (pause, level complete) gives the mouse back.
    if (ui_.interactive_count() > last_interactive_ && !game_lock) window_capture_ = false;
    last_interactive_ = ui_.interactive_count();
    set_capture(game_lock || window_capture_);
    if (!captured()) SDL_ShowCursor(engine.input().cursor_visible() ? SDL_ENABLE : SDL_DISABLE);
}

// Paces the frames to the wall clock: false (after a short sleep) until the
// next frame is due. In the browser, called once per display refresh, it lets
// at most one frame run per refresh.
bool WindowPlayer::frame_due(double frame_time) {
    const auto now = Clock::now();
    if (now < next_) {
#ifndef __EMSCRIPTEN__
        // (The browser calls again at its next refresh instead.)
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_ - now).count();
        SDL_Delay(static_cast<Uint32>(std::clamp<long long>(wait, 0, 4)));
#endif
        return false;
    }
    // Far behind (a stall, a dragged window): give up the lost time instead
    // of racing through it.
    if (now - next_ > std::chrono::milliseconds(250)) next_ = now;
    next_ += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(frame_time));
    return true;
}

// The frame's input: held keys, the stick, the mouse or finger travel.
void WindowPlayer::flush_frame_input() {
    auto down = [&](SDL_Keycode a, SDL_Keycode b) { return keys_.count(a) || keys_.count(b) ? 1.0 : 0.0; };
    const double mx = down(SDLK_d, SDLK_RIGHT) - down(SDLK_a, SDLK_LEFT) + stick_x_;
    const double my = down(SDLK_w, SDLK_UP) - down(SDLK_s, SDLK_DOWN) + stick_y_;
    input_->flush(mx, my, mouse_dx_ * kMouseLook + touch_dx_ * kTouchLook, -(mouse_dy_ * kMouseLook + touch_dy_ * kTouchLook));
    mouse_dx_ = mouse_dy_ = touch_dx_ = touch_dy_ = 0;
}

void WindowPlayer::announce() const {
    std::cout << "graveshift: playing in a window of " << w_ << "x" << h_ << " (OpenGL "
              << reinterpret_cast<const char*>(glGetString(GL_VERSION)) << ", "
              << reinterpret_cast<const char*>(glGetString(GL_RENDERER)) << ")" << std::endl;
#ifdef __EMSCRIPTEN__
    page_first_picture();
#endif
}

void WindowPlayer::report_bench(double engine_s, double draw_s, double total) const {
    Engine& engine = *s_.engine;
    const double frames = static_cast<double>(engine.time().frame);
    const double busy = engine_s + draw_s;
    std::printf("bench: %.0f frames of '%s' at %dx%d in %.2f s: %.1f frames per second; engine %.1f%%, drawing %.1f%% "
                "(%.3f ms and %.3f ms a frame)\n",
                frames, engine.scene_name().c_str(), w_, h_, total, frames / total, 100.0 * engine_s / busy,
                100.0 * draw_s / busy, 1000.0 * engine_s / frames, 1000.0 * draw_s / frames);
}

}  // namespace gs::window
