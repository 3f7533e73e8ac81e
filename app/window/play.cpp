#include "window/play.h"

#include "platform/engine/engine.h"
#include "platform/core/entity.h"
#include "platform/core/world.h"
#include "platform/scene/game.h"
#include "platform/scene/loader.h"
#include "platform/scene/setup_rules.h"
#include "platform/services/input.h"
#include "platform/services/services.h"
#include "platform/services/settings_store.h"
#include "runner/script.h"
#include "runner/timeline.h"
#include "window/audio_out.h"
#include "window/gpu.h"
#include "window/image_file.h"
#include "window/scene_view.h"
#include "window/ui_view.h"

#include <SDL.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace gs::window {

namespace {

constexpr int kOk = 0;
constexpr int kRunFailed = 1;
constexpr int kBadInput = 2;
constexpr const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr double kMouseLook = 0.1;   // look axis units per pixel of mouse travel
constexpr double kTouchLook = 0.25;  // per pixel of finger travel (at 720 pixels high)
constexpr float kStickRadius = 90.f; // reference pixels of finger travel for a full stick

using Clock = std::chrono::steady_clock;

std::unique_ptr<SettingsStore> open_store(const PlayOptions& o, const GameDef& game) {
    if (o.settings == ":memory:" || (o.settings.empty() && !o.settings_init.empty()))
        return std::make_unique<MemorySettingsStore>();
    const std::filesystem::path path = o.settings.empty() ? default_settings_path(game.name) : std::filesystem::path(o.settings);
    return SqliteSettingsStore::open(path);
}

void report(const LoadError& e) {
    for (const auto& d : e.diagnostics().items()) std::cerr << "error: " << d.text() << '\n';
}

// Opens an http or https address with the desktop's opener, without a shell.
void open_in_desktop(const std::string& url) {
    if (!is_web_address(url)) return;
    pid_t pid = 0;
    const char* argv[] = {"xdg-open", url.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid, "xdg-open", &actions, nullptr, const_cast<char* const*>(argv), environ) == 0) {
        // Reaped at once when it has already gone; a still running opener is
        // left to init when the program ends.
        waitpid(pid, nullptr, WNOHANG);
    }
    posix_spawn_file_actions_destroy(&actions);
}

// A dialog drawn over the game: a simulated advertisement, the consent
// dialog, or a reload error.
struct Overlay {
    enum class Kind { Ad, Consent, Error } kind = Kind::Ad;
    std::string title;
    std::vector<std::string> lines;
    struct Action {
        std::string label;
        std::function<void()> run;
    };
    std::vector<Action> actions;
    std::string placement;  // Ad
};

struct OverlayLayout {
    Rect panel;
    std::vector<Rect> buttons;
};

OverlayLayout layout_overlay(const Overlay& o, int width, int height) {
    const float k = static_cast<float>(height) / 720.f;
    const float pw = std::min(720.f * k, static_cast<float>(width) - 20.f), ph = 360.f * k;
    OverlayLayout l;
    l.panel = {(static_cast<float>(width) - pw) * 0.5f, (static_cast<float>(height) - ph) * 0.5f, pw, ph};
    const float bw = 200.f * k, bh = 52.f * k, gap = 16.f * k;
    const float total = static_cast<float>(o.actions.size()) * bw + static_cast<float>(std::max<std::size_t>(o.actions.size(), 1) - 1) * gap;
    float x = l.panel.x + (pw - total) * 0.5f;
    for (std::size_t i = 0; i < o.actions.size(); ++i, x += bw + gap)
        l.buttons.push_back({x, l.panel.y + ph - bh - 24.f * k, bw, bh});
    return l;
}

// The live input, turned into script steps.
class InputMapper {
public:
    explicit InputMapper(ScriptRunner& runner, std::vector<nlohmann::json>& recorded, Engine& engine)
        : runner_(runner), recorded_(recorded), engine_(engine) {}

    void step(nlohmann::json s) {
        runner_.queue_live(s);
        s["frame"] = engine_.time().frame + 1;
        recorded_.push_back(std::move(s));
    }
    void hold(const std::string& button, bool on) {
        if (held_.count(button) == static_cast<std::size_t>(on)) return;
        if (on) held_.insert(button);
        else held_.erase(button);
        step({{"do", on ? "hold" : "release"}, {"button", button}});
    }
    void press(const std::string& key) { step({{"do", "press"}, {"key", key}}); }

    // Once per frame, before it runs: the move axes and the look values.
    void flush(double move_x, double move_y, double look_x, double look_y) {
        set_axis("Horizontal", std::clamp(move_x, -1.0, 1.0), axis_x_);
        set_axis("Vertical", std::clamp(move_y, -1.0, 1.0), axis_y_);
        look_x = std::round(look_x * 1000.0) / 1000.0;
        look_y = std::round(look_y * 1000.0) / 1000.0;
        if (look_x != look_x_ || look_y != look_y_) {
            look_x_ = look_x;
            look_y_ = look_y;
            step({{"do", "look"}, {"x", look_x}, {"y", look_y}});
        }
    }
    void release_all() {
        const std::set<std::string> held = held_;
        for (const std::string& b : held) hold(b, false);
    }

private:
    void set_axis(const char* name, double v, double& last) {
        if (v == last) return;
        last = v;
        step({{"do", "axis"}, {"name", name}, {"value", v}});
    }
    ScriptRunner& runner_;
    std::vector<nlohmann::json>& recorded_;
    Engine& engine_;
    std::set<std::string> held_;
    double axis_x_ = 0.0, axis_y_ = 0.0, look_x_ = 0.0, look_y_ = 0.0;
};

struct Session {
    PlayOptions options;
    std::shared_ptr<GameDef> game;
    Script script;
    SettingsSeed settings_seed;
    std::ofstream trace_out;
    std::unique_ptr<Engine> engine;
    std::unique_ptr<ScriptRunner> runner;
    std::vector<nlohmann::json> recorded;
    std::function<void(const nlohmann::json&)> on_event;  // the window's listener
    bool quit = false;
    std::size_t failures_seen = 0;

    void report_failures() {
        const auto& f = runner->failures();
        for (; failures_seen < f.size(); ++failures_seen) std::cerr << "failed: " << f[failures_seen] << '\n';
    }

    bool write_record() const {
        if (options.record.empty()) return true;
        // Each step reads "frame", "do", then its arguments.
        auto ordered = [](const nlohmann::json& j) {
            nlohmann::ordered_json o;
            for (const char* k : {"frame", "time", "do"})
                if (j.contains(k)) o[k] = j[k];
            for (auto it = j.begin(); it != j.end(); ++it)
                if (!o.contains(it.key())) o[it.key()] = it.value();
            return o;
        };
        nlohmann::ordered_json steps = nlohmann::ordered_json::array();
        for (const auto& s : script.steps) steps.push_back(ordered(s.args));
        for (const auto& s : recorded) steps.push_back(ordered(s));
        steps.push_back(ordered({{"frame", std::max<std::int64_t>(engine->time().frame, 1)}, {"do", "stop"}}));
        std::string replay = "graveshift run " + options.game + " --script " + options.record;
        if (!options.scene.empty()) replay += " --scene " + options.scene;
        if (options.fps != 60.0) replay += " --fps " + nlohmann::json(options.fps).dump();
        if (options.seed != 0) replay += " --seed " + std::to_string(options.seed);
        if (!options.settings_init.empty()) replay += " --settings-init " + options.settings_init;
        nlohmann::ordered_json doc;
        doc["comment"] = "recorded by graveshift play; replay with: " + replay +
                         " (and the settings store the session started with)";
        doc["steps"] = std::move(steps);
        std::ofstream out(options.record, std::ios::binary | std::ios::trunc);
        out << "{\n \"comment\": " << nlohmann::json(doc["comment"]).dump() << ",\n \"steps\": [\n";
        for (std::size_t i = 0; i < doc["steps"].size(); ++i)
            out << "  " << doc["steps"][i].dump() << (i + 1 < doc["steps"].size() ? ",\n" : "\n");
        out << " ]\n}\n";
        if (!out) {
            std::cerr << "error: " << options.record << ": cannot write the recorded script\n";
            return false;
        }
        return true;
    }
};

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

// --- The window --------------------------------------------------------------------------

class WindowPlayer {
public:
    WindowPlayer(Session& s, SDL_Window* window) : s_(s), window_(window) {}
    // Before the first scene loads (its sounds and dialogs come at once).
    bool setup();
    int run();

private:
    void handle(const SDL_Event& ev);
    void on_trace(const nlohmann::json& ev);
    void draw();
    bool screenshot(const std::string& path);
    void reload();
    void set_capture(bool on);
    [[nodiscard]] bool captured() const;
    [[nodiscard]] Rect touch_button(int which) const;  // 0 Use, 1 Fire
    bool click_overlay(float x, float y);
    [[nodiscard]] Rect banner_rect(std::size_t i) const;
    void refresh_layout();

    Session& s_;
    SDL_Window* window_;
    std::unique_ptr<Gpu> gpu_;
    std::unique_ptr<AudioOut> audio_;
    std::unique_ptr<InputMapper> input_;
    SceneView scene_;
    UiView ui_;
    std::vector<Overlay> overlays_;
    struct Banner {
        std::string text;
        std::int64_t until_frame = 0;
    };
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
};

bool WindowPlayer::captured() const { return relative_; }

void WindowPlayer::set_capture(bool on) {
    if (on == relative_) return;
    relative_ = on;
    SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE);
}

Rect WindowPlayer::touch_button(int which) const {
    const float k = static_cast<float>(h_) / 720.f, size = 110.f * k, m = 30.f * k;
    const float x = static_cast<float>(w_) - m - size - (which == 0 ? size + m : 0.f);
    return {x, static_cast<float>(h_) - m - size, size, size};
}

void WindowPlayer::on_trace(const nlohmann::json& ev) {
    const std::string name = ev.value("event", "");
    Engine& engine = *s_.engine;
    if (name == "sound") {
        if (audio_) audio_->on_sound(engine, ev);
    } else if (name == "ad_show") {
        Overlay o;
        o.kind = Overlay::Kind::Ad;
        o.placement = ev.value("placement", "");
        o.title = "Advertisement";
        o.lines = {"placement \"" + o.placement + "\"", "(a simulated advertisement)"};
        const std::string p = o.placement;
        o.actions.push_back({"Skip", [this, p] { input_->step({{"do", "ad_finish"}, {"placement", p}, {"result", "skipped"}}); }});
        o.actions.push_back({"Watched", [this, p] { input_->step({{"do", "ad_finish"}, {"placement", p}, {"result", "finished"}}); }});
        overlays_.push_back(std::move(o));
    } else if (name == "ad_finished" || name == "ad_error") {
        const std::string p = ev.value("placement", "");
        std::erase_if(overlays_, [&](const Overlay& o) { return o.kind == Overlay::Kind::Ad && o.placement == p; });
    } else if (name == "ad_splash" || name == "ad_interstitial") {
        // The second service's advertisements need no answer: a banner at the
        // bottom for three seconds of frames, closed early by a click on it.
        banners_.push_back({name == "ad_splash" ? "Advertisement (simulated splash)" : "Advertisement (simulated interstitial)",
                            engine.time().frame + 180});
    } else if (name == "consent_show") {
        Overlay o;
        o.kind = Overlay::Kind::Consent;
        o.title = "Terms of service and privacy policy";
        o.lines = {"Please read our terms of service and privacy policy.", "Closing this dialog accepts them."};
        const std::string terms = ev.value("terms_url", ""), privacy = ev.value("privacy_url", "");
        o.actions.push_back({"Terms", [terms] { open_in_desktop(terms); }});
        o.actions.push_back({"Privacy", [privacy] { open_in_desktop(privacy); }});
        o.actions.push_back({"Close", [this] { input_->step({{"do", "consent_close"}}); }});
        overlays_.push_back(std::move(o));
    } else if (name == "consent_closed") {
        std::erase_if(overlays_, [](const Overlay& o) { return o.kind == Overlay::Kind::Consent; });
    } else if (name == "open_url") {
        if (ev.value("accepted", false)) open_in_desktop(ev.value("url", ""));
    } else if (name == "quit") {
        s_.quit = true;
    }
}

Rect WindowPlayer::banner_rect(std::size_t i) const {
    const float k = static_cast<float>(h_) / 720.f, w = 560.f * k, h = 56.f * k;
    return {(static_cast<float>(w_) - w) * 0.5f, static_cast<float>(h_) - (16.f * k + h) * static_cast<float>(i + 1), w, h};
}

bool WindowPlayer::click_overlay(float x, float y) {
    for (std::size_t i = 0; i < banners_.size(); ++i)
        if (banner_rect(i).contains(x, y)) {
            banners_.erase(banners_.begin() + static_cast<std::ptrdiff_t>(i));
            return true;
        }
    if (overlays_.empty()) return false;
    const Overlay& top = overlays_.back();
    const OverlayLayout l = layout_overlay(top, w_, h_);
    for (std::size_t i = 0; i < l.buttons.size(); ++i)
        if (l.buttons[i].contains(x, y)) {
            auto run = top.actions[i].run;  // may remove the overlay
            run();
            return true;
        }
    return true;  // a dialog takes every click
}

void WindowPlayer::reload() {
    try {
        auto game = load_game(s_.options.game);
        s_.engine->replace_game(game);
        s_.game = game;
        std::erase_if(overlays_, [](const Overlay& o) { return o.kind == Overlay::Kind::Error; });
        if (game->scene_index(s_.engine->scene_name()) >= 0) input_->step({{"do", "load_scene"}, {"scene", s_.engine->scene_name()}});
        std::cerr << "graveshift: reloaded " << s_.options.game << '\n';
    } catch (const LoadError& e) {
        report(e);
        Overlay o;
        o.kind = Overlay::Kind::Error;
        o.title = "The game folder has errors (the scene keeps running)";
        for (const auto& d : e.diagnostics().items())
            if (o.lines.size() < 8) o.lines.push_back(d.text());
        o.actions.push_back({"Close", [this] { std::erase_if(overlays_, [](const Overlay& x) { return x.kind == Overlay::Kind::Error; }); }});
        std::erase_if(overlays_, [](const Overlay& x) { return x.kind == Overlay::Kind::Error; });
        overlays_.push_back(std::move(o));
    }
}

void WindowPlayer::refresh_layout() { ui_.layout(*s_.engine, *gpu_, w_, h_); }

void WindowPlayer::handle(const SDL_Event& ev) {
    switch (ev.type) {
        case SDL_QUIT: closing_ = true; break;
        case SDL_WINDOWEVENT:
            if (ev.window.event == SDL_WINDOWEVENT_SIZE_CHANGED || ev.window.event == SDL_WINDOWEVENT_RESIZED)
                SDL_GL_GetDrawableSize(window_, &w_, &h_);
            if (ev.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
                window_capture_ = false;
                keys_.clear();
                input_->release_all();
            }
            break;
        case SDL_KEYDOWN: {
            if (ev.key.repeat) break;
            const SDL_Keycode k = ev.key.keysym.sym;
            keys_.insert(k);
            if (k == SDLK_F11) {
                const bool full = SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP;
                SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
            } else if (k == SDLK_F5) {
                reload();
            } else if (k == SDLK_e) {
                input_->hold("Use", true);
            } else if (k == SDLK_ESCAPE) {
                window_capture_ = false;
                input_->press("Escape");
            } else if (k == SDLK_TAB) {
                input_->press("Tab");
            } else if (k == SDLK_p) {
                input_->press("P");
            } else if (k == SDLK_l) {
                input_->press("L");
            }
            break;
        }
        case SDL_KEYUP:
            keys_.erase(ev.key.keysym.sym);
            if (ev.key.keysym.sym == SDLK_e) input_->hold("Use", false);
            break;
        case SDL_MOUSEMOTION:
            if (ev.motion.which == SDL_TOUCH_MOUSEID) break;
            if (captured()) {
                mouse_dx_ += ev.motion.xrel;
                mouse_dy_ += ev.motion.yrel;
                break;
            }
            // The first motion is the pointer found where the window opened,
            // not the player moving it: it hovers nothing.
            if (!pointer_seen_) {
                pointer_seen_ = true;
                hovered_.clear();
                if (const UiItem* b = ui_.any_button_at(static_cast<float>(ev.motion.x), static_cast<float>(ev.motion.y)))
                    hovered_ = b->entity;
            } else if (overlays_.empty()) {
                const UiItem* b = ui_.any_button_at(static_cast<float>(ev.motion.x), static_cast<float>(ev.motion.y));
                const std::string over = b ? b->entity : std::string();
                if (b && over != hovered_) input_->step({{"do", "hover"}, {"entity", over}});
                hovered_ = over;
            }
            if (!dragging_slider_.empty()) {
                for (const UiItem& it : ui_.items())
                    if (it.kind == UiItem::Kind::Slider && it.entity == dragging_slider_)
                        input_->step({{"do", "slider"}, {"entity", it.entity}, {"value", UiView::slider_value_at(it, static_cast<float>(ev.motion.x))}});
            }
            break;
        case SDL_MOUSEBUTTONDOWN: {
            if (ev.button.which == SDL_TOUCH_MOUSEID || ev.button.button != SDL_BUTTON_LEFT) break;
            const float x = static_cast<float>(ev.button.x), y = static_cast<float>(ev.button.y);
            if (captured()) {
                firing_mouse_ = true;
                input_->hold("Fire", true);
                break;
            }
            if (click_overlay(x, y)) break;
            if (const UiItem* b = ui_.button_at(x, y)) {
                pressed_button_ = b->entity;
            } else if (const UiItem* sl = ui_.slider_at(x, y)) {
                dragging_slider_ = sl->entity;
                input_->step({{"do", "slider"}, {"entity", sl->entity}, {"value", UiView::slider_value_at(*sl, x)}});
            } else if (scene_.view.player) {
                // Clicking the view of a level takes the mouse for looking.
                window_capture_ = true;
                set_capture(true);
            }
            break;
        }
        case SDL_MOUSEBUTTONUP: {
            if (ev.button.which == SDL_TOUCH_MOUSEID || ev.button.button != SDL_BUTTON_LEFT) break;
            if (firing_mouse_) {
                firing_mouse_ = false;
                input_->hold("Fire", false);
            }
            if (!pressed_button_.empty()) {
                const UiItem* b = ui_.button_at(static_cast<float>(ev.button.x), static_cast<float>(ev.button.y));
                if (b && b->entity == pressed_button_) input_->step({{"do", "click"}, {"entity", b->entity}});
                pressed_button_.clear();
            }
            dragging_slider_.clear();
            break;
        }
        case SDL_FINGERDOWN:
        case SDL_FINGERMOTION:
        case SDL_FINGERUP: {
            touch_mode_ = true;
            const float x = ev.tfinger.x * static_cast<float>(w_), y = ev.tfinger.y * static_cast<float>(h_);
            const SDL_FingerID id = ev.tfinger.fingerId;
            const float k = static_cast<float>(h_) / 720.f;
            if (ev.type == SDL_FINGERDOWN) {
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
                    stick_finger_ = id;
                    stick_ox_ = x;
                    stick_oy_ = y;
                    stick_x_ = stick_y_ = 0;
                } else {
                    look_finger_ = id;
                    look_last_x_ = x;
                    look_last_y_ = y;
                }
            } else if (ev.type == SDL_FINGERMOTION) {
                if (stick_finger_ == id) {
                    stick_x_ = std::clamp((x - stick_ox_) / (kStickRadius * k), -1.f, 1.f);
                    stick_y_ = std::clamp(-(y - stick_oy_) / (kStickRadius * k), -1.f, 1.f);
                } else if (look_finger_ == id) {
                    touch_dx_ += (x - look_last_x_) / k;
                    touch_dy_ += (y - look_last_y_) / k;
                    look_last_x_ = x;
                    look_last_y_ = y;
                } else if (!dragging_slider_.empty()) {
                    for (const UiItem& it : ui_.items())
                        if (it.kind == UiItem::Kind::Slider && it.entity == dragging_slider_)
                            input_->step({{"do", "slider"}, {"entity", it.entity}, {"value", UiView::slider_value_at(it, x)}});
                }
            } else {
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
            break;
        }
        default: break;
    }
}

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
    if (touch_mode_ && scene_.view.player) {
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
            gpu_->fill({stick_ox_ + stick_x_ * s - 20 * k, stick_oy_ - stick_y_ * s - 20 * k, 40 * k, 40 * k}, {1.f, 1.f, 1.f, 0.6f});
        }
    }
    std::erase_if(banners_, [&](const Banner& b) { return engine.time().frame >= b.until_frame; });
    for (std::size_t i = 0; i < banners_.size(); ++i) {
        const Rect r = banner_rect(i);
        gpu_->fill(r, {0.1f, 0.11f, 0.14f, 0.92f});
        gpu_->frame_rect(r, {0.9f, 0.75f, 0.3f, 1.f}, 2.f * k);
        const int px = static_cast<int>(22 * k);
        const auto [tw, th] = gpu_->measure(banners_[i].text, px);
        gpu_->text(banners_[i].text, px, r.x + 20 * k, r.y + (r.h - th) * 0.5f, {1.f, 0.85f, 0.4f, 1.f});
        gpu_->text("x", px, r.x + r.w - 30 * k, r.y + (r.h - th) * 0.5f, {1.f, 1.f, 1.f, 0.9f});
        (void)tw;
    }
    for (const Overlay& o : overlays_) {
        const OverlayLayout l = layout_overlay(o, w_, h_);
        gpu_->fill({0, 0, static_cast<float>(w_), static_cast<float>(h_)}, {0.f, 0.f, 0.f, 0.45f});
        gpu_->fill(l.panel, {0.1f, 0.11f, 0.14f, 0.97f});
        gpu_->frame_rect(l.panel, {0.9f, 0.75f, 0.3f, 1.f}, 3.f * k);
        const int title_px = static_cast<int>(30 * k), line_px = static_cast<int>(20 * k);
        gpu_->text(o.title, title_px, l.panel.x + 24 * k, l.panel.y + 22 * k, {1.f, 0.85f, 0.4f, 1.f});
        float y = l.panel.y + 76 * k;
        for (const auto& line : o.lines) {
            gpu_->text(line, line_px, l.panel.x + 24 * k, y, {0.92f, 0.92f, 0.92f, 1.f});
            y += 28 * k;
        }
        for (std::size_t i = 0; i < l.buttons.size(); ++i) {
            gpu_->fill(l.buttons[i], {0.25f, 0.3f, 0.38f, 1.f});
            gpu_->frame_rect(l.buttons[i], {1.f, 1.f, 1.f, 0.5f}, 2.f * k);
            const auto [tw, th] = gpu_->measure(o.actions[i].label, static_cast<int>(24 * k));
            gpu_->text(o.actions[i].label, static_cast<int>(24 * k), l.buttons[i].x + (l.buttons[i].w - tw) * 0.5f,
                       l.buttons[i].y + (l.buttons[i].h - th) * 0.5f, {1.f, 1.f, 1.f, 1.f});
        }
    }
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

bool WindowPlayer::setup() {
    SDL_GL_GetDrawableSize(window_, &w_, &h_);
    try {
        gpu_ = std::make_unique<Gpu>(kFont);
    } catch (const std::exception& e) {
        std::cerr << "error: " << e.what() << '\n';
        return false;
    }
    audio_ = std::make_unique<AudioOut>(s_.options.game);
    input_ = std::make_unique<InputMapper>(*s_.runner, s_.recorded, *s_.engine);
    s_.on_event = [this](const nlohmann::json& ev) { on_trace(ev); };
    return true;
}

int WindowPlayer::run() {
    Engine& engine = *s_.engine;

    const double frame_time = 1.0 / s_.options.fps;
    const std::int64_t bench = s_.options.bench_frames;
    const std::int64_t limit = bench > 0 ? bench : s_.options.frames;
    std::map<std::int64_t, std::vector<std::string>> shots;
    for (const auto& [f, p] : s_.options.screenshots) shots[f].push_back(p);
    bool ok = true;
    bool announced = false;
    double engine_s = 0.0, draw_s = 0.0;
    const auto bench_start = Clock::now();
    auto next = Clock::now();

    // What is on screen before the first frame, so that the first clicks find it.
    read_scene(engine, s_.options.show_triggers, scene_);
    refresh_layout();
    while (!closing_) {
        SDL_Event ev;
        while (SDL_PollEvent(&ev)) handle(ev);
        if (closing_) break;
        // The frame's input: held keys, the stick, the mouse or finger travel.
        const bool game_lock = engine.input().cursor_lock() == CursorLock::Locked;
        // A menu that opens (pause, level complete) gives the mouse back.
        if (ui_.interactive_count() > last_interactive_ && !game_lock) window_capture_ = false;
        last_interactive_ = ui_.interactive_count();
        set_capture(game_lock || window_capture_);
        if (!captured()) SDL_ShowCursor(engine.input().cursor_visible() ? SDL_ENABLE : SDL_DISABLE);
        auto down = [&](SDL_Keycode a, SDL_Keycode b) { return keys_.count(a) || keys_.count(b) ? 1.0 : 0.0; };
        const double mx = down(SDLK_d, SDLK_RIGHT) - down(SDLK_a, SDLK_LEFT) + stick_x_;
        const double my = down(SDLK_w, SDLK_UP) - down(SDLK_s, SDLK_DOWN) + stick_y_;

        if (bench == 0) {
            const auto now = Clock::now();
            if (now < next) {
                const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
                SDL_Delay(static_cast<Uint32>(std::clamp<long long>(wait, 0, 4)));
                continue;
            }
            // Far behind (a stall, a dragged window): give up the lost time
            // instead of racing through it.
            if (now - next > std::chrono::milliseconds(250)) next = now;
            next += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(frame_time));
        }
        input_->flush(mx, my, mouse_dx_ * kMouseLook + touch_dx_ * kTouchLook, -(mouse_dy_ * kMouseLook + touch_dy_ * kTouchLook));
        mouse_dx_ = mouse_dy_ = touch_dx_ = touch_dy_ = 0;

        const auto t0 = Clock::now();
        s_.runner->run_frame();
        const auto t1 = Clock::now();
        s_.report_failures();
        if (audio_) audio_->update(engine, scene_.view.position, scene_.view.rotation);
        draw();
        const std::int64_t frame = engine.time().frame;
        if (auto it = shots.find(frame); it != shots.end())
            for (const auto& p : it->second) ok = screenshot(p) && ok;
        SDL_GL_SwapWindow(window_);
        if (bench > 0) glFinish();
        if (!announced) {
            // Said once the first picture is up: input from here on reaches the game.
            announced = true;
            std::cout << "graveshift: playing in a window of " << w_ << "x" << h_ << " (OpenGL "
                      << reinterpret_cast<const char*>(glGetString(GL_VERSION)) << ", "
                      << reinterpret_cast<const char*>(glGetString(GL_RENDERER)) << ")" << std::endl;
        }
        const auto t2 = Clock::now();
        engine_s += std::chrono::duration<double>(t1 - t0).count();
        draw_s += std::chrono::duration<double>(t2 - t1).count();
        SDL_SetWindowTitle(window_, ("Graveshift: " + engine.scene_name()).c_str());
        if (s_.runner->stopped() || s_.quit) break;
        if (limit > 0 && frame >= limit) break;
    }
    if (bench > 0) {
        const double total = std::chrono::duration<double>(Clock::now() - bench_start).count();
        const double frames = static_cast<double>(engine.time().frame);
        const double busy = engine_s + draw_s;
        std::printf("bench: %.0f frames of '%s' at %dx%d in %.2f s: %.1f frames per second; engine %.1f%%, drawing %.1f%% "
                    "(%.3f ms and %.3f ms a frame)\n",
                    frames, engine.scene_name().c_str(), w_, h_, total, frames / total, 100.0 * engine_s / busy,
                    100.0 * draw_s / busy, 1000.0 * engine_s / frames, 1000.0 * draw_s / frames);
    }
    s_.on_event = nullptr;
    s_.runner->detach();
    audio_.reset();
    gpu_.reset();
    if (!s_.write_record()) ok = false;
    return ok && s_.runner->failures().empty() ? kOk : kRunFailed;
}

bool has_display() {
    auto set = [](const char* v) { return std::getenv(v) && *std::getenv(v); };
    return set("DISPLAY") || set("WAYLAND_DISPLAY") || set("SDL_VIDEODRIVER");
}

}  // namespace

bool parse_screenshot(const std::string& request, std::pair<std::int64_t, std::string>& out, std::string& error) {
    const auto colon = request.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= request.size()) {
        error = "--screenshot-at " + request + ": expected FRAME:PATH";
        return false;
    }
    try {
        std::size_t used = 0;
        const long long f = std::stoll(request.substr(0, colon), &used);
        if (used != colon || f < 1) throw std::invalid_argument("frame");
        out = {f, request.substr(colon + 1)};
    } catch (const std::exception&) {
        error = "--screenshot-at " + request + ": FRAME is a frame number, 1 or more";
        return false;
    }
    const std::string ext = std::filesystem::path(out.second).extension().string();
    if (ext != ".png" && ext != ".bmp") {
        error = "--screenshot-at " + request + ": the picture is a .png or a .bmp file";
        return false;
    }
    return true;
}

int play(const PlayOptions& options) {
    Session s;
    s.options = options;
    try {
        s.game = load_game(options.game);
        if (!options.script.empty()) s.script = load_script(options.script);
        if (!options.settings_init.empty()) s.settings_seed = load_settings_seed(options.settings_init);
    } catch (const LoadError& e) {
        report(e);
        return kBadInput;
    }
    if (!options.scene.empty() && s.game->scene_index(options.scene) < 0) {
        std::cerr << "error: --scene " << options.scene << ": not in " << options.game << "'s scene list\n";
        return kBadInput;
    }
    if (!options.trace.empty()) {
        s.trace_out.open(options.trace, std::ios::binary | std::ios::trunc);
        if (!s.trace_out) {
            std::cerr << "error: " << options.trace << ": cannot write the trace file\n";
            return kBadInput;
        }
    }

    // A window where a display exists.
    bool windowed = !options.headless;
    if (windowed && !has_display()) {
        std::cout << "graveshift: no display: playing headless\n";
        windowed = false;
    }
    if (windowed && SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        std::cout << "graveshift: no display (" << SDL_GetError() << "): playing headless\n";
        windowed = false;
    }
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    auto close_window = [&] {
        if (context) SDL_GL_DeleteContext(context);
        if (window) SDL_DestroyWindow(window);
        if (windowed) SDL_Quit();
    };
    if (windowed) {
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
        Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE;
        if (options.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
        window = SDL_CreateWindow("Graveshift", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, options.width, options.height, flags);
        if (!window) {
            std::cerr << "error: cannot open a window: " << SDL_GetError() << '\n';
            close_window();
            return kRunFailed;
        }
        context = SDL_GL_CreateContext(window);
        if (!context || epoxy_gl_version() < 33 || !epoxy_is_desktop_gl()) {
            std::cerr << "error: cannot create an OpenGL 3.3 core context"
                      << (context ? " (the driver offers OpenGL " + std::to_string(epoxy_gl_version() / 10) + "." +
                                        std::to_string(epoxy_gl_version() % 10) + ")"
                                  : std::string(": ") + SDL_GetError())
                      << '\n';
            close_window();
            return kRunFailed;
        }
        SDL_GL_SetSwapInterval(0);  // the frames are paced by the clock, not the display
    } else {
        if (!options.screenshots.empty()) std::cout << "graveshift: headless: no screenshots are taken\n";
        if (options.bench_frames > 0) std::cout << "graveshift: headless: --bench-frames needs a window\n";
    }

    int status = kOk;
    try {
        EngineOptions eo;
        eo.fps = options.fps;
        eo.seed = options.seed;
        auto store = open_store(options, *s.game);
        if (!options.settings_init.empty()) apply_settings_seed(*store, s.settings_seed);
        s.engine = std::make_unique<Engine>(s.game, std::move(store), eo);
        Engine& engine = *s.engine;
        if (s.trace_out.is_open()) engine.trace().attach_stream(&s.trace_out);
        engine.trace().set_listener([&s, tl = Timeline()](const nlohmann::json& ev) mutable {
            if (auto line = tl.line(ev)) std::cout << *line << '\n';
            if (s.on_event) s.on_event(ev);
            else if (ev.value("event", "") == "quit") s.quit = true;
        });
        // As in a headless run: the game's set-up warnings before the first frame.
        for (const auto& w : setup_warnings(*s.game)) engine.log_warning(w.text());
        s.runner = std::make_unique<ScriptRunner>(engine, s.script);
        if (windowed) {
            WindowPlayer player(s, window);
            if (!player.setup()) {
                status = kRunFailed;
            } else {
                engine.start(options.scene);
                status = player.run();
            }
            s.on_event = nullptr;
        } else {
            engine.start(options.scene);
            status = play_headless(s);
        }
        s.runner.reset();
        s.engine.reset();
    } catch (const SettingsError& e) {
        std::cerr << "error: " << e.what() << '\n';
        status = kBadInput;
    } catch (const LoadError& e) {
        report(e);
        status = kRunFailed;
    }
    close_window();
    return status;
}

}  // namespace gs::window
