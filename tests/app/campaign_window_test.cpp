// The demo campaign in the real window, as a new player meets it: under a
// virtual X server, real mouse clicks and keys (xdotool) go from the title
// screen through the consent dialog and the advertisement to the level-select
// screen, into the first level, through a pause and out of its exit into the
// second level. Buttons are found where the window says it laid them out
// (--layout-log); at each checkpoint the window takes a screenshot (F12 with
// --screenshot-key) that is checked for what a player would see there.

#include "support/picture.h"
#include "support/run_program.h"
#include "support/test_game.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace gs {
namespace {

using nlohmann::json;
using test::Picture;
using test::read_bmp;
using test::slurp;
namespace fs = std::filesystem;

std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Polls `done` every 50 ms for up to `seconds`.
bool wait_for(double seconds, const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

// A process of our own in its own process group, ended (group and all) when
// the object goes.
class Background {
public:
    explicit Background(const std::string& command) {
        pid_ = fork();
        if (pid_ == 0) {
            setsid();
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;
    ~Background() { stop(); }
    // The exit status once it has ended by itself within `seconds`, else none.
    std::optional<int> wait(double seconds) {
        std::optional<int> status;
        wait_for(seconds, [&] {
            int raw = 0;
            if (pid_ > 0 && waitpid(pid_, &raw, WNOHANG) == pid_) {
                status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
                pid_ = -1;
            }
            return status.has_value() || pid_ <= 0;
        });
        return status;
    }
    void stop() {
        if (pid_ <= 0) return;
        kill(-pid_, SIGTERM);
        int raw = 0;
        if (!wait_for(5, [&] { return waitpid(pid_, &raw, WNOHANG) == pid_; })) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, &raw, 0);
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// A virtual X server of 1280 x 720 for as long as the object lives.
class VirtualDisplay {
public:
    explicit VirtualDisplay(const fs::path& dir)
        : file_(dir / "display.txt"),
          server_("xvfb-run -a -s '-screen 0 1280x720x24 -nolisten tcp' sh -c 'echo \"$DISPLAY $XAUTHORITY\" > " +
                  file_.string() + ".part && mv " + file_.string() + ".part " + file_.string() +
                  "; exec sleep 600' >/dev/null 2>&1") {
        wait_for(20, [&] {
            std::istringstream in(slurp(file_));
            in >> name_ >> auth_;
            return !name_.empty();
        });
    }
    [[nodiscard]] const std::string& name() const noexcept { return name_; }
    // The environment that reaches this display: "DISPLAY=... XAUTHORITY=...".
    [[nodiscard]] std::string env() const { return "DISPLAY=" + name_ + (auth_.empty() ? "" : " XAUTHORITY=" + quote(auth_)); }
    // Runs an xdotool command line on this display.
    bool xdotool(const std::string& args) const {
        return std::system((env() + " xdotool " + args + " >/dev/null 2>&1").c_str()) == 0;
    }

private:
    fs::path file_;
    Background server_;
    std::string name_, auth_;
};

bool whitish(Picture::Pixel p) { return p.r > 200 && p.g > 200 && p.b > 200; }
bool greenish(Picture::Pixel p) { return p.g > 100 && p.g > p.r + 40 && p.g > p.b + 40; }
bool brightness_at_least(Picture::Pixel p, int v) { return p.r + p.g + p.b >= 3 * v; }

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    [[nodiscard]] int cx() const { return x + w / 2; }
    [[nodiscard]] int cy() const { return y + h / 2; }
};

// The window session under test: its layout log, its screenshots, the clicks.
class Session {
public:
    Session(const VirtualDisplay& display, const fs::path& dir)
        : display_(display), dir_(dir), layout_(dir / "layout.jsonl"), shots_(dir / "shots"), out_(dir / "play.out") {
        fs::create_directories(shots_);
        const auto demo = fs::path(GS_SOURCE_DIR) / "games" / "demo";
        const std::string cmd = display.env() +
                                " SDL_AUDIODRIVER=dummy ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" " +
                                quote(GS_BINARY) + " play " + quote(demo.string()) + " --settings " +
                                quote((dir / "store.db").string()) + " --frames 20000 --layout-log " +
                                quote(layout_.string()) + " --screenshot-key " + quote(shots_.string()) + " >" +
                                quote(out_.string()) + " 2>&1";
        play_.emplace(cmd);
    }
    bool started() {
        return wait_for(30, [&] { return slurp(out_).find("playing in a window") != std::string::npos; });
    }
    [[nodiscard]] std::string output() const { return slurp(out_); }

    // The latest layout the window wrote.
    [[nodiscard]] json layout() const {
        std::istringstream lines(slurp(layout_));
        json last;
        for (std::string line; std::getline(lines, line);)
            if (!line.empty()) last = json::parse(line, nullptr, false);
        return last;
    }
    bool wait_scene(const std::string& scene, double seconds = 30) {
        return wait_for(seconds, [&] { return layout().value("scene", "") == scene; });
    }
    // The rectangle of the clickable element or dialog button named `name` in the latest layout.
    [[nodiscard]] std::optional<Rect> find(const std::string& name) const {
        const json l = layout();
        for (const char* list : {"overlays", "items"}) {
            if (!l.contains(list)) continue;
            for (const json& it : l[list])
                if (it.value("entity", it.value("button", "")) == name) {
                    const json& r = it["rect"];
                    return Rect{r[0].get<int>(), r[1].get<int>(), r[2].get<int>(), r[3].get<int>()};
                }
        }
        return std::nullopt;
    }
    std::optional<Rect> wait_find(const std::string& name, double seconds = 20) {
        std::optional<Rect> r;
        wait_for(seconds, [&] { return (r = find(name)).has_value(); });
        return r;
    }
    // Moves the pointer onto a button found from the layout and clicks it.
    bool click(const std::string& name) {
        const auto r = wait_find(name);
        if (!r) return false;
        display_.xdotool("mousemove " + std::to_string(r->cx()) + " " + std::to_string(r->cy()));
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        return display_.xdotool("click 1");
    }
    // F12: the window writes its picture as the next numbered file.
    Picture shot(const std::string& what) {
        ++shot_count_;
        char name[16];
        std::snprintf(name, sizeof name, "%03d.bmp", shot_count_);
        const fs::path file = shots_ / name;
        display_.xdotool("key F12");
        Picture pic;
        wait_for(10, [&] { return fs::exists(file) && (pic = read_bmp(file)).width > 0; });
        if (pic.width > 0) fs::copy_file(file, shots_ / (what + ".bmp"), fs::copy_options::overwrite_existing);
        // GS_KEEP_SCREENSHOTS=DIR keeps the checkpoints' pictures for a person to look at.
        if (const char* keep = std::getenv("GS_KEEP_SCREENSHOTS"); keep && pic.width > 0)
            fs::copy_file(file, fs::path(keep) / (what + ".bmp"), fs::copy_options::overwrite_existing);
        return pic;
    }
    void stop() { play_.reset(); }

private:
    const VirtualDisplay& display_;
    fs::path dir_, layout_, shots_, out_;
    std::optional<Background> play_;
    int shot_count_ = 0;
};

bool have(const char* tool) { return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0; }

TEST(CampaignWindow, ANewPlayerGoesFromTheTitleScreenThroughTheFirstLevel) {
    if (!have("xvfb-run") || !have("xdotool")) GTEST_SKIP() << "xvfb-run and xdotool are needed (scripts/install-deps)";
    test::TempDir dir;
    VirtualDisplay display(dir.path());
    if (display.name().empty()) GTEST_SKIP() << "xvfb-run cannot start an X server here";
    Session s(display, dir.path());
    ASSERT_TRUE(s.started()) << s.output();

    // The title screen of a fresh install: the consent dialog over the menu.
    ASSERT_TRUE(s.wait_scene("level0")) << s.output();
    ASSERT_TRUE(s.wait_find("Close")) << "the consent dialog's Close button\n" << s.layout().dump();
    Picture title = s.shot("title");
    ASSERT_GT(title.width, 0) << s.output();
    EXPECT_GT(title.colours(), 8) << "not a blank picture";
    ASSERT_TRUE(s.click("Close"));
    ASSERT_TRUE(wait_for(10, [&] { return !s.find("Close"); }));
    title = s.shot("title-menu");
    const auto play = s.find("play");
    ASSERT_TRUE(play);
    EXPECT_GT(title.count(play->x, play->y, play->x + play->w, play->y + play->h, whitish), 40)
        << "the Play button shows its label";

    // Play: the advertisement, watched; then the level-select screen.
    ASSERT_TRUE(s.click("play"));
    ASSERT_TRUE(s.click("Watched")) << s.layout().dump();
    ASSERT_TRUE(s.wait_scene("levelselect")) << s.layout().dump();
    const auto one = s.wait_find("level1Button");
    const auto two = s.find("level2Button");
    ASSERT_TRUE(one && two);
    display.xdotool("mousemove " + std::to_string(one->cx()) + " " + std::to_string(one->cy()));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const Picture select = s.shot("levelselect");
    EXPECT_GT(select.count(one->x, one->y, one->x + one->w, one->y + one->h, whitish), 40) << "level 1's label";
    auto face = [&](const Rect& r) {  // a strip of the face beside the label
        return select.count(r.x + 4, r.y + 4, r.x + 24, r.y + r.h - 4, [](Picture::Pixel p) { return brightness_at_least(p, 70); });
    };
    EXPECT_GT(face(*one), face(*two)) << "the open button under the pointer is lit, the locked one is dim";

    // The first level: the objective on screen, the food crate ahead, the health bar.
    ASSERT_TRUE(s.click("level1Button"));
    ASSERT_TRUE(s.wait_scene("level1"));
    // The level fades in from black (0.8 s, then 1.5 s of game time): while
    // the fade still hides the view it hides the HUD too.
    const Picture fading = s.shot("level1-fading");
    auto red_bar = [](Picture::Pixel p) { return p.r > 150 && p.g < 90; };
    if (fading.width > 0 && fading.count(540, 300, 740, 420, [](Picture::Pixel p) { return brightness_at_least(p, 12); }) == 0) {
        EXPECT_EQ(fading.count(20, 640, 300, 710, red_bar), 0) << "the health bar drawn over the fade";
    }
    Picture level;
    ASSERT_TRUE(wait_for(20, [&] {
        level = s.shot("level1");
        return level.count(20, 10, 700, 50, whitish) > 200;
    })) << "the objective in the top left, once the level has faded in";
    EXPECT_GT(level.colours(), 8);
    EXPECT_GT(level.count(540, 360, 740, 560, greenish), 2000) << "the first food crate ahead";
    EXPECT_GT(level.count(20, 640, 300, 710, red_bar), 200)
        << "the health bar in the bottom left";

    // Into the view, walk holding Use; pause on the way.
    display.xdotool("mousemove 640 360 click 1");
    display.xdotool("keydown e keydown w");
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    display.xdotool("key Escape");
    ASSERT_TRUE(s.wait_find("pauseResume")) << s.layout().dump();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const Picture paused = s.shot("paused");
    const auto resume = s.find("pauseResume");
    ASSERT_TRUE(resume);
    EXPECT_GT(paused.count(resume->x, resume->y, resume->x + resume->w, resume->y + resume->h, whitish), 40)
        << "Resume shows its label";
    // The panel is opaque and the crosshair is gone while the menu is up.
    EXPECT_EQ(paused.count(360, 180, 380, 200, [](Picture::Pixel p) { return p.r + p.g + p.b > 120; }), 0)
        << "nothing of the level shows through the panel";
    EXPECT_LT(paused.count(630, 350, 650, 370, whitish), 10) << "no crosshair over the menu";
    ASSERT_TRUE(s.click("pauseResume"));
    ASSERT_TRUE(wait_for(10, [&] { return !s.find("pauseResume"); }));
    display.xdotool("mousemove 640 360 click 1");

    // On through both crates to the exit, which leads to the second level.
    ASSERT_TRUE(s.wait_scene("level2", 40)) << s.layout().dump();
    display.xdotool("keyup e keyup w");
    Picture second;
    EXPECT_TRUE(wait_for(20, [&] {
        second = s.shot("level2");
        return second.count(1000, 10, 1270, 50, whitish) > 100;
    })) << "the briefcase counter in the top right";
    EXPECT_GT(second.colours(), 8);
    s.stop();
}

}  // namespace
}  // namespace gs
