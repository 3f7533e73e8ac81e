// The window, end to end: graveshift play under a virtual X server with
// Mesa's software renderer, driven by scripts and by real key and mouse
// events, checked through screenshots for what a player would see and
// through the trace against a headless replay of the recorded session.
//
// Where no virtual X server can start (no xvfb-run, no Xvfb), the tests that
// need one skip and say why; scripts/install-deps installs what they need.

#include "support/picture.h"
#include "support/run_program.h"
#include "support/test_game.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <sys/wait.h>

namespace gs {
namespace {

using test::Picture;
using test::read_bmp;
using test::slurp;

std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

struct Result {
    int status;
    std::string out;
    std::string err;
};

Result shell(const std::string& command, const std::filesystem::path& dir) {
    const auto out = dir / "stdout.txt", err = dir / "stderr.txt";
    const int raw = std::system((command + " >" + quote(out.string()) + " 2>" + quote(err.string())).c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
}

std::string graveshift_line(const std::vector<std::string>& args) {
    std::string cmd = quote(GS_BINARY);
    for (const auto& a : args) {
        cmd += ' ';
        cmd += quote(a);
    }
    return cmd;
}

// A command run inside a fresh virtual X server of 1280 x 720 pixels, with
// SDL's silent audio driver unless `audio` names another (its environment
// settings, as "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=mix.raw"). Under the
// address sanitizer the window's programs do not check for leaks: the GL
// driver and the desktop bus library keep allocations to the end of the
// process, by design.
std::string under_xvfb(const std::string& command, const std::string& audio = "SDL_AUDIODRIVER=dummy") {
    return audio + " ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" "
           "xvfb-run -a -s '-screen 0 1280x720x24 -nolisten tcp' sh -c " +
           quote(command);
}

// Empty when a virtual X server starts here, else why not.
const std::string& xvfb_missing() {
    static const std::string why = [] {
        test::TempDir dir;
        if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) return std::string("xvfb-run is not installed");
        const Result r = shell(under_xvfb("true"), dir.path());
        return r.status == 0 ? std::string() : "xvfb-run cannot start an X server: " + r.err;
    }();
    return why;
}

#define REQUIRE_XVFB()                                                                              \
    do {                                                                                            \
        if (!xvfb_missing().empty()) GTEST_SKIP() << "window tests skipped: " << xvfb_missing(); \
    } while (0)

bool reddish(Picture::Pixel p) { return p.r > 120 && p.g < 60 && p.b < 60; }
bool greenish(Picture::Pixel p) { return p.g > 150 && p.r < 100 && p.b < 100; }
bool yellowish(Picture::Pixel p) { return p.r > 150 && p.g > 150 && p.b < 90; }
bool blueish(Picture::Pixel p) { return p.b > 150 && p.r < 60 && p.g < 60; }
bool magenta(Picture::Pixel p) { return p.r > 150 && p.b > 150 && p.g < 80; }
bool whitish(Picture::Pixel p) { return p.r > 200 && p.g > 200 && p.b > 200; }

// A level seen from the player's eyes (a red wall ahead, a green counter in
// the top right corner, a food item under the player's feet, a button at the
// bottom left) and a menu (a yellow title at the top left, a blue button in
// the middle).
class Window : public ::testing::Test {
protected:
    void SetUp() override {
        using nlohmann::json;
        json level = test::scene_of(json::array({
            {{"id", "player"}, {"tag", "Player"}, {"position", {0, 1, 0}},
             {"components", {{{"type", "CharacterController"}, {"radius", 0.5}, {"height", 2}}}}},
            {{"id", "wall"}, {"position", {0, 1, 8}},
             {"components",
              {{{"type", "BoxCollider"}, {"size", {6, 6, 1}}},
               {{"type", "MeshRenderer"}, {"materials", {{{"name", "Red"}, {"colors", {{"_Color", {1, 0, 0, 1}}}}}}}}}}},
            {{"id", "counter"},
             {"components",
              {{{"type", "Text"}, {"text", "0"}, {"anchor", "top-right"}, {"position", {-40, 30}}, {"fontSize", 48},
                {"color", {0, 1, 0, 1}}},
               {{"type", "FoodMission"}, {"ObjTrigger", "done"}}}}},
            {{"id", "food"}, {"tag", "Food"}, {"position", {0, 1, 0}},
             {"components",
              {{{"type", "BoxCollider"}, {"size", {3, 3, 3}}, {"isTrigger", true}},
               {{"type", "FoodCollect"}, {"foodSound", "pickup"},
                {"onDie", {{{"target", "counter"}, {"component", "FoodMission"}, {"op", "SaveCivilian"}}}}}}}},
            {{"id", "note"},
             {"components",
              {{{"type", "Text"}, {"text", "- a long objective line across the top of the screen -"}, {"anchor", "top-left"},
                {"position", {20, 20}}}}}},
            {{"id", "message"}, {"components", {{{"type", "Text"}, {"text", "MESSAGE"}, {"color", {1, 1, 0, 1}}}}}},
            {{"id", "hud"},
             {"components",
              {{{"type", "Button"}, {"anchor", "bottom-left"}, {"position", {40, -40}}, {"size", {300, 100}},
                {"onClick", {{{"target", "note"}, {"component", "Text"}, {"op", "SetText"}, {"arg", "clicked"}}}}}}}},
            {{"id", "done"}, {"active", false}},
            {{"id", "pause"}, {"components", {{{"type", "PauseMenu"}, {"pauseMenu", "pausePanel"}}}}},
            {{"id", "pausePanel"},
             {"active", false},
             {"components",
              {{{"type", "Image"}, {"color", {0, 0, 0, 0.5}}},
               {{"type", "Text"}, {"text", "PAUSED"}, {"anchor", "center"}, {"position", {0, -120}}, {"fontSize", 64},
                {"color", {1, 0, 1, 1}}}}},
             {"children",
              {{{"id", "resume"},
                {"components",
                 {{{"type", "Text"}, {"text", "Resume"}},
                  {{"type", "Button"}, {"color", {0, 0, 1, 1}},
                   {"onClick", {{{"target", "pause"}, {"component", "PauseMenu"}, {"op", "ResumeGame"}}}}}}}}}}},
        }));
        json menu = test::scene_of(json::array({
            {{"id", "title"},
             {"components",
              {{{"type", "Text"}, {"text", "WINDOW TEST"}, {"anchor", "top-left"}, {"position", {40, 40}}, {"fontSize", 48},
                {"color", {1, 1, 0, 1}}}}}},
            {{"id", "go"},
             {"components", {{{"type", "Button"}, {"anchor", "center"}, {"size", {400, 120}}, {"color", {0, 0, 1, 1}}}}}},
        }));
        // The level again, with a strong glitch effect on its picture.
        json glitch = level;
        glitch["entities"].push_back(
            {{"id", "effect"}, {"components", {{{"type", "GlitchEffect"}, {"shader", "Hidden/GlitchShader"}, {"intensity", 3.0}}}}});
        game_ = test::write_game(dir_.path() / "game", {{"scenes", {"level", "menu", "glitch"}}, {"clips", {"pickup"}}},
                                 {{"level", level}, {"menu", menu}, {"glitch", glitch}});
    }

    std::filesystem::path file(const std::string& name) const { return dir_.path() / name; }

    test::TempDir dir_;
    std::filesystem::path game_;
};

TEST_F(Window, ScreenshotsShowTheViewTheHudAndTheMenu) {
    REQUIRE_XVFB();
    const std::string level = file("level.bmp").string(), menu = file("menu.bmp").string();
    const Result a = shell(under_xvfb(graveshift_line({"play", game_.string(), "--settings", ":memory:", "--frames", "6",
                                                        "--screenshot-at", "5:" + level})),
                           dir_.path());
    ASSERT_EQ(a.status, 0) << a.err;
    const Result b = shell(under_xvfb(graveshift_line({"play", game_.string(), "--scene", "menu", "--settings", ":memory:",
                                                        "--frames", "3", "--screenshot-at", "2:" + menu})),
                           dir_.path());
    ASSERT_EQ(b.status, 0) << b.err;

    // Escape pauses the level: the pause menu over a dimmed view.
    const std::string paused = file("paused.bmp").string();
    const auto escape = file("escape.json");
    std::ofstream(escape) << R"({"steps": [{"frame": 3, "do": "press", "key": "Escape"}]})";
    const Result c = shell(under_xvfb(graveshift_line({"play", game_.string(), "--settings", ":memory:", "--frames", "8",
                                                        "--script", escape.string(), "--screenshot-at", "7:" + paused})),
                           dir_.path());
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_NE(c.out.find("pausePanel switched on"), std::string::npos) << c.out;

    const Picture lp = read_bmp(level), mp = read_bmp(menu), pp = read_bmp(paused);
    ASSERT_EQ(lp.width, 1280);
    ASSERT_EQ(lp.height, 720);
    ASSERT_EQ(mp.width, 1280);
    const int cx = 640, cy = 360;
    struct Probe {
        const char* what;
        const Picture* pic;
        int x0, y0, x1, y1;
        bool (*pred)(Picture::Pixel);
        int at_least;  // pixels that must match
        int at_most;   // and the most that may
    };
    const Probe probes[] = {
        {"crosshair arms around the centre", &lp, cx - 20, cy - 3, cx + 20, cy + 3, whitish, 12, 1000},
        {"no crosshair away from the centre", &lp, cx - 200, cy - 3, cx - 100, cy + 3, whitish, 0, 0},
        {"the red wall in the middle of the view", &lp, cx - 120, cy + 40, cx - 40, cy + 120, reddish, 6000, 6400},
        {"sky, not the wall, at the top of the view", &lp, cx - 40, 5, cx + 40, 60, reddish, 0, 0},
        {"the counter's green digit in the top right corner", &lp, 1100, 10, 1260, 110, greenish, 40, 5000},
        {"no green text in the top left corner", &lp, 0, 0, 300, 200, greenish, 0, 0},
        {"the level's unplaced message not over the line placed at the top", &lp, cx - 120, 0, cx + 120, 56, yellowish, 0, 0},
        {"but just under it", &lp, cx - 120, 56, cx + 120, 130, yellowish, 100, 5000},
        {"the menu title's yellow text at the top left", &mp, 30, 30, 500, 110, yellowish, 100, 20000},
        {"the blue button face in the middle", &mp, cx - 150, cy - 40, cx + 150, cy + 40, blueish, 20000, 24000},
        {"no button face at the bottom", &mp, cx - 150, 600, cx + 150, 700, blueish, 0, 0},
        {"no pause menu while playing", &lp, cx - 200, cy - 180, cx + 200, cy - 60, magenta, 0, 0},
        {"the pause menu's title above the middle after Escape", &pp, cx - 200, cy - 180, cx + 200, cy - 60, magenta, 200, 20000},
        {"its Resume button in the middle", &pp, cx - 130, cy, cx + 130, cy + 80, blueish, 3000, 20800},
        {"the level dimmed behind it", &pp, cx - 120, cy + 140, cx - 40, cy + 200, reddish, 0, 0},
        {"no crosshair over the pause menu", &pp, cx - 20, cy - 3, cx + 20, cy + 3, whitish, 0, 0},
    };
    for (const Probe& p : probes) {
        const int n = p.pic->count(p.x0, p.y0, p.x1, p.y1, p.pred);
        EXPECT_GE(n, p.at_least) << p.what;
        EXPECT_LE(n, p.at_most) << p.what;
    }
}

// The glitch effect's parameters distort the picture: tears, jumping rows and
// colour fringes move many pixels away from the plain picture of the scene.
TEST_F(Window, ImageEffectsDistortThePicture) {
    REQUIRE_XVFB();
    const std::string plain = file("plain.bmp").string(), torn = file("torn.bmp").string();
    for (const auto& [scene, path] : {std::pair{"level", plain}, std::pair{"glitch", torn}}) {
        const Result r = shell(under_xvfb(graveshift_line({"play", game_.string(), "--scene", scene, "--settings", ":memory:",
                                                            "--frames", "31", "--screenshot-at", "30:" + path})),
                               dir_.path());
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const Picture a = read_bmp(plain), b = read_bmp(torn);
    ASSERT_EQ(a.rgb.size(), b.rgb.size());
    ASSERT_FALSE(a.rgb.empty());
    int moved = 0;
    for (std::size_t i = 0; i + 2 < a.rgb.size(); i += 3)
        moved += std::abs(a.rgb[i] - b.rgb[i]) + std::abs(a.rgb[i + 1] - b.rgb[i + 1]) + std::abs(a.rgb[i + 2] - b.rgb[i + 2]) > 60;
    EXPECT_GT(moved, a.width * a.height / 100) << "the effect left the picture almost as it was";
}

// Real key and mouse events (xdotool through the X server's test extension):
// a click on a HUD button, a click into the view and mouse travel to look,
// E held to take the food item, W to walk. The recorded script replayed
// headless gives the trace the window wrote, byte for byte.
TEST_F(Window, RecordedSessionReplaysHeadlessToTheSameTrace) {
    REQUIRE_XVFB();
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
    const std::string rec = file("session.json").string(), play_trace = file("play.jsonl").string(),
                      run_trace = file("run.jsonl").string();
    const std::string out = file("play.out").string();
    // The events go once the window says it shows its first picture; the
    // session lasts 12 s so that a loaded machine still delivers them all.
    const std::string driver =
        graveshift_line({"play", game_.string(), "--settings", ":memory:", "--frames", "720", "--record", rec, "--trace",
                         play_trace}) +
        " >" + quote(out) + " & pid=$!; "
        "for i in $(seq 1 300); do grep -q 'playing in a window' " + quote(out) + " && break; sleep 0.05; done; "
        "sleep 0.2; "
        "xdotool mousemove 190 630 click 1; sleep 0.2; "
        "xdotool mousemove 640 300 click 1; sleep 0.2; "
        "for i in 1 2 3 4 5; do xdotool mousemove_relative 20 0; sleep 0.05; done; "
        "xdotool keydown e; sleep 0.5; xdotool keyup e; "
        "xdotool keydown w; sleep 0.2; xdotool keyup w; "
        "xdotool key --delay 0 e; sleep 0.1; xdotool key --delay 0 e; sleep 0.1; xdotool click 1; sleep 0.1; "
        "wait $pid";
    const Result played = shell(under_xvfb(driver), dir_.path());
    ASSERT_EQ(played.status, 0) << played.err;
    ASSERT_NE(slurp(out).find("graveshift: playing in a window of 1280x720"), std::string::npos) << slurp(out);

    const std::string trace = slurp(play_trace), script = slurp(rec);
    EXPECT_NE(trace.find(R"("event":"text","entity":"note","text":"clicked")"), std::string::npos) << trace;
    EXPECT_NE(trace.find(R"("event":"text","entity":"counter","text":"1")"), std::string::npos) << trace;
    for (const char* step : {R"("do":"click","entity":"hud")", R"("do":"hold","button":"Use")",
                             R"("do":"release","button":"Use")", R"("do":"look")", R"("do":"axis","name":"Vertical","value":1.0)",
                             R"("frame":720,"do":"stop")"})
        EXPECT_NE(script.find(step), std::string::npos) << step << " not in\n" << script;

    // A tap shorter than a frame (the last two E's, the click into the view
    // that fires) still holds its button for a frame: no release lands in the
    // frame of its hold.
    std::map<std::string, std::int64_t> held_at;
    int use_holds = 0;
    const nlohmann::json recorded = nlohmann::json::parse(script);
    for (const nlohmann::json& st : recorded["steps"]) {
        const std::string what = st.value("do", "");
        if (what == "hold") {
            held_at[st["button"]] = st["frame"].get<std::int64_t>();
            use_holds += st["button"] == "Use" ? 1 : 0;
        } else if (what == "release") {
            ASSERT_TRUE(held_at.count(st["button"])) << st.dump();
            EXPECT_GT(st["frame"].get<std::int64_t>(), held_at[st["button"]]) << "released in the frame of its hold: " << st.dump();
        }
    }
    EXPECT_EQ(use_holds, 3) << script;
    EXPECT_TRUE(held_at.count("Fire")) << script;

    const Result replay =
        shell(graveshift_line({"run", game_.string(), "--settings", ":memory:", "--script", rec, "--trace", run_trace}),
              dir_.path());
    ASSERT_EQ(replay.status, 0) << replay.err;
    EXPECT_EQ(slurp(run_trace), trace);
}

// The demo's session recorded in the window: headless it reaches its level
// (the script's own expectations), and played again in the window it writes
// the trace of the headless run.
TEST_F(Window, TheDemoSessionReplaysHeadlessAndInTheWindow) {
    const auto demo = std::filesystem::path(GS_SOURCE_DIR) / "games" / "demo";
    const std::string script = (demo / "scripts" / "window-session.json").string();
    const std::string run_trace = file("run.jsonl").string(), play_trace = file("play.jsonl").string();
    const Result run = shell(graveshift_line({"run", demo.string(), "--script", script, "--settings", ":memory:",
                                              "--trace", run_trace, "--timeline"}),
                             dir_.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(R"(scene "level1" loaded)"), std::string::npos) << run.out;
    REQUIRE_XVFB();
    // The pointer rests in the middle of the screen, over the menu's buttons:
    // resting there is no input.
    const Result play = shell(under_xvfb(graveshift_line({"play", demo.string(), "--script", script, "--settings",
                                                           ":memory:", "--frames", "400", "--trace", play_trace})),
                              dir_.path());
    ASSERT_EQ(play.status, 0) << play.err;
    EXPECT_EQ(slurp(play_trace), slurp(run_trace));
}

TEST_F(Window, ACorruptSoundFilePlaysATone) {
    REQUIRE_XVFB();
    std::filesystem::create_directories(game_ / "sounds");
    std::ofstream(game_ / "sounds" / "pickup.wav") << "RIFF not really a wave";
    const auto script = file("use.json");
    std::ofstream(script) << R"({"steps": [{"frame": 1, "do": "hold", "button": "Use"}]})";
    const Result r = shell(under_xvfb(graveshift_line({"play", game_.string(), "--settings", ":memory:", "--frames", "120",
                                                        "--script", script.string()})),
                           dir_.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("sound pickup"), std::string::npos) << r.out;
    const std::string warning = (game_ / "sounds" / "pickup.wav").string() + ": not a readable wav file";
    const auto first = r.err.find(warning);
    EXPECT_NE(first, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(warning, first + 1), std::string::npos) << "warned more than once:\n" << r.err;
}

// What the window's audio device played, as SDL's disk driver writes it: the
// device's own format, 32-bit float stereo at 48 kHz, left and right
// interleaved.
struct Mix {
    static constexpr double kRate = 48000.0;
    std::vector<float> lr;

    static Mix read(const std::filesystem::path& p) {
        const std::string d = slurp(p);
        Mix m;
        m.lr.resize(d.size() / sizeof(float) / 2 * 2);
        std::memcpy(m.lr.data(), d.data(), m.lr.size() * sizeof(float));
        return m;
    }
    [[nodiscard]] std::size_t frames() const { return lr.size() / 2; }
    [[nodiscard]] double seconds() const { return static_cast<double>(frames()) / kRate; }
    [[nodiscard]] std::size_t at(double t) const {
        return std::min(frames(), static_cast<std::size_t>(std::max(0.0, t) * kRate));
    }
    // The time of the first frame from `from` on where a channel reaches `level`; -1 if none.
    [[nodiscard]] double onset(float level, double from = 0.0) const {
        for (std::size_t i = at(from); i < frames(); ++i)
            if (std::abs(lr[2 * i]) >= level || std::abs(lr[2 * i + 1]) >= level) return static_cast<double>(i) / kRate;
        return -1.0;
    }
    // Of one channel (0 left, 1 right) over [from, to) seconds.
    [[nodiscard]] float peak(double from, double to, int channel) const {
        float p = 0.f;
        for (std::size_t i = at(from); i < at(to); ++i) p = std::max(p, std::abs(lr[2 * i + channel]));
        return p;
    }
    [[nodiscard]] double rms(double from, double to, int channel) const {
        double sum = 0.0;
        const std::size_t a = at(from), b = at(to);
        for (std::size_t i = a; i < b; ++i) sum += double(lr[2 * i + channel]) * lr[2 * i + channel];
        return b > a ? std::sqrt(sum / static_cast<double>(b - a)) : 0.0;
    }
};

// The demo's gunshot heard in the window: a level where nothing else makes a
// sound, the player fires once, and then a source six metres to the player's
// right plays a scream. The mix is silent up to the shot and loud after it,
// centred; the scream comes from the right and quieter for its distance.
// With the master volume at 0 (the volume behaviour's SetVolume) nothing is
// heard at all, though the trace shows both sounds playing.
TEST_F(Window, TheMixHoldsTheShotAndTheMutedMasterVolumeSilencesIt) {
    REQUIRE_XVFB();
    using nlohmann::json;
    const json range = test::scene_of(json::array({
        {{"id", "player"}, {"tag", "Player"}, {"position", {0, 1, 0}},
         {"components",
          {{{"type", "CharacterController"}, {"radius", 0.4}, {"height", 1.8}},
           {{"type", "PlayerController"}},
           {{"type", "PlayerWeapons"}, {"currentWeapon", "pistol"}}}},
         {"children",
          {{{"id", "view"}, {"position", {0, 0.5, 0}},
            {"components", {{{"type", "Camera"}, {"main", true}}, {{"type", "CameraControl"}, {"playerObj", "player"}}}}},
           {{"id", "pistol"},
            {"components", {{{"type", "Weapon"}, {"damage", 25}, {"range", 60}, {"fireRate", 0.25}, {"fireSound", "shot"}}}}}}}},
        {{"id", "floor"}, {"position", {0, -0.5, 0}}, {"components", {{{"type", "BoxCollider"}, {"size", {40, 1, 40}}}}}},
        {{"id", "volume"}, {"components", {{{"type", "VolumeValueChange"}}}}},
        {{"id", "right"}, {"position", {6, 1.5, 0}},
         {"components",
          {{{"type", "AudioSource"}, {"clip", "scream"}, {"spatialBlend", 1.0}, {"minDistance", 1.0}, {"maxDistance", 100.0}}}}},
    }));
    const auto game = test::write_game(dir_.path() / "range", {{"clips", {"shot", "scream"}}}, {{"range", range}});
    std::filesystem::create_directories(game / "sounds");
    for (const char* clip : {"shot.wav", "scream.wav"})
        std::filesystem::copy_file(std::filesystem::path(GS_SOURCE_DIR) / "games" / "demo" / "sounds" / clip,
                                   game / "sounds" / clip);

    const auto play = [&](const std::string& name, const std::string& first_steps) {
        const auto script = file(name + ".json"), mix = file(name + ".raw"), trace = file(name + ".jsonl");
        std::ofstream(script) << R"({"steps": [)" << first_steps
                              << R"({"frame": 60, "do": "fire"},
                                    {"frame": 150, "do": "call", "entity": "right", "component": "AudioSource", "op": "Play"}]})";
        const Result r = shell(under_xvfb(graveshift_line({"play", game.string(), "--settings", ":memory:", "--frames", "260",
                                                           "--script", script.string(), "--trace", trace.string()}),
                                          "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + quote(mix.string())),
                               dir_.path());
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string t = slurp(trace);
        EXPECT_NE(t.find(R"("clip":"shot")"), std::string::npos) << name << ": the shot did not play\n" << t;
        EXPECT_NE(t.find(R"("clip":"scream")"), std::string::npos) << name << ": the scream did not play\n" << t;
        return Mix::read(mix);
    };

    const Mix loud = play("loud", "");
    ASSERT_GT(loud.seconds(), 4.0) << "the mix is shorter than the session";
    // The shot goes off at 1 s of game time; the audio device runs from before the first frame.
    const double shot = loud.onset(0.02f);
    ASSERT_GE(shot, 0.9) << "sound before the shot";
    EXPECT_LT(loud.peak(0.0, shot - 0.005, 0), 1e-4f) << "the mix is not silent before the shot";
    EXPECT_LT(loud.peak(0.0, shot - 0.005, 1), 1e-4f) << "the mix is not silent before the shot";
    const double left = loud.rms(shot, shot + 0.2, 0), right = loud.rms(shot, shot + 0.2, 1);
    EXPECT_GT(left, 0.05) << "the shot is too quiet";
    EXPECT_NEAR(left / right, 1.0, 0.05) << "a shot at the listener is not centred";
    EXPECT_GT(loud.peak(shot, shot + 0.1, 0), 0.5f);

    // The scream, 1.5 s of game time after the shot (the shot's tail is gone by then).
    const double scream = loud.onset(0.01f, shot + 1.2);
    ASSERT_GT(scream, 0.0) << "the scream is not in the mix";
    const double sl = loud.rms(scream, scream + 1.0, 0), sr = loud.rms(scream, scream + 1.0, 1);
    EXPECT_GT(sr, 10.0 * sl) << "a sound on the right is not heard on the right (left " << sl << ", right " << sr << ")";
    EXPECT_LT(loud.peak(scream, scream + 1.5, 1), 0.5f * loud.peak(shot, shot + 0.2, 1))
        << "a sound six metres away is as loud as one at the listener";

    const Mix muted = play("muted", R"({"frame": 10, "do": "call", "entity": "volume", "component": "VolumeValueChange", "op": "SetVolume", "arg": 0.0},)");
    ASSERT_GT(muted.seconds(), 4.0);
    EXPECT_LT(muted.peak(0.0, muted.seconds(), 0), 1e-4f) << "heard with the master volume at 0";
    EXPECT_LT(muted.peak(0.0, muted.seconds(), 1), 1e-4f) << "heard with the master volume at 0";
}

// The level's music through its own source, as the pause menu switches it:
// heard from the start, silent while the game is paused (the menu switches
// the level sound entity off), and back when it resumes.
TEST_F(Window, TheLevelMusicFallsSilentWhileThePauseMenuIsUp) {
    REQUIRE_XVFB();
    using nlohmann::json;
    const json level = test::scene_of(json::array({
        {{"id", "music"}, {"components", {{{"type", "AudioSource"}, {"clip", "music"}, {"loop", true}, {"playOnAwake", true}}}}},
        {{"id", "pause"}, {"components", {{{"type", "PauseMenu"}, {"pauseMenu", "pausePanel"}, {"LevelSound", "music"}}}}},
        {{"id", "pausePanel"}, {"active", false}, {"components", {{{"type", "Text"}, {"text", "PAUSED"}}}}},
    }));
    const auto game = test::write_game(dir_.path() / "paused", {{"clips", {"music"}}}, {{"level", level}});
    std::filesystem::create_directories(game / "sounds");
    std::filesystem::copy_file(std::filesystem::path(GS_SOURCE_DIR) / "games" / "demo" / "sounds" / "music.wav",
                               game / "sounds" / "music.wav");
    const auto script = file("pause.json"), mix_file = file("pause.raw");
    std::ofstream(script) << R"({"steps": [{"frame": 90, "do": "press", "key": "Escape"},
                                          {"frame": 180, "do": "call", "entity": "pause", "component": "PauseMenu", "op": "ResumeGame"}]})";
    const Result r = shell(under_xvfb(graveshift_line({"play", game.string(), "--settings", ":memory:", "--frames", "270",
                                                       "--script", script.string()}),
                                      "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + quote(mix_file.string())),
                           dir_.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("pausePanel switched on"), std::string::npos) << r.out;
    const Mix mix = Mix::read(mix_file);
    ASSERT_GT(mix.seconds(), 4.0);
    // Loud, then silent for the pause (1.5 s of frames), then loud again.
    const double start = mix.onset(0.01f);
    ASSERT_GE(start, 0.0) << "no music at all";
    double quiet_from = -1.0, quiet_to = -1.0;
    for (double t = start; t + 0.05 < mix.seconds(); t += 0.05) {
        const bool silent = mix.peak(t, t + 0.05, 0) == 0.f && mix.peak(t, t + 0.05, 1) == 0.f;
        if (silent && quiet_from < 0.0) quiet_from = t;
        if (!silent && quiet_from >= 0.0) {
            quiet_to = t;
            break;
        }
    }
    ASSERT_GE(quiet_from, 0.0) << "the music went on through the pause";
    ASSERT_GT(quiet_from, start + 1.0) << "the music stopped before the pause";
    ASSERT_GT(quiet_to, 0.0) << "the music did not come back after the pause";
    EXPECT_GT(quiet_to - quiet_from, 1.0) << "the pause was not silent";
    EXPECT_GT(mix.rms(start, start + 1.0, 0), 0.02) << "the music before the pause is too quiet";
    EXPECT_GT(mix.rms(quiet_to, quiet_to + 0.5, 0), 0.02) << "the music after the pause is too quiet";
}

TEST_F(Window, WithoutAnOpenGl33ContextPlayStopsWithAClearError) {
    REQUIRE_XVFB();
    const Result r = shell(under_xvfb("MESA_GL_VERSION_OVERRIDE=3.0 " +
                                      graveshift_line({"play", game_.string(), "--settings", ":memory:", "--frames", "3"})),
                           dir_.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot create an OpenGL 3.3 core context"), std::string::npos) << r.err;
}

// No X server needed from here on.

TEST_F(Window, WithoutADisplayPlayIsHeadlessAndSaysSo) {
    const Result r = shell("env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER " +
                               graveshift_line({"play", game_.string(), "--settings", ":memory:", "--frames", "5"}),
                           dir_.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("graveshift: no display: playing headless\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(R"(scene "level" loaded)"), std::string::npos) << r.out;
}

TEST_F(Window, BadPlayArgumentsAreRefusedBeforeAnyFrame) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{"--screenshot-at", "shot.png"}, "expected FRAME:PATH"},
        {{"--screenshot-at", "0:shot.png"}, "FRAME is a frame number, 1 or more"},
        {{"--screenshot-at", "x:shot.png"}, "FRAME is a frame number, 1 or more"},
        {{"--screenshot-at", "5:shot.jpg"}, "the picture is a .png or a .bmp file"},
        {{"--scene", "nowhere"}, "--scene nowhere: not in"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"play", game_.string(), "--headless", "--settings", ":memory:"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = shell(graveshift_line(args), dir_.path());
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("loaded"), std::string::npos) << "a frame ran: " << r.out;
    }
}

// The use prompt names a use trigger the player stands in while holding Use
// would still act: a switch that swaps a closed door for an open one shows it
// until the door is open, and then no more.
TEST(WindowPrompt, AUseTriggerShowsItsPromptUntilItHasActed) {
    REQUIRE_XVFB();
    using nlohmann::json;
    test::TempDir dir;
    const json scene = test::scene_of(json::array({
        {{"id", "player"}, {"tag", "Player"}, {"position", {0, 0.95, 0}},
         {"components",
          {{{"type", "CharacterController"}, {"radius", 0.4}, {"height", 1.8}},
           {{"type", "PlayerController"}},
           {{"type", "PlayerInput"}}}},
         {"children",
          {{{"id", "view"}, {"position", {0, 0.7, 0}},
            {"components", {{{"type", "Camera"}, {"main", true}}, {{"type", "CameraControl"}, {"playerObj", "player"}}}}}}}},
        {{"id", "ground"}, {"position", {0, -0.5, 0}}, {"components", {{{"type", "BoxCollider"}, {"size", {10, 1, 10}}}}}},
        {{"id", "doorSwitch"}, {"position", {0, 1, 0}},
         {"components",
          {{{"type", "BoxCollider"}, {"size", {4, 2, 4}}, {"isTrigger", true}},
           {{"type", "NewTrigger2a"}, {"ObjTrigger", "doorOpen"}, {"ObjTrigger2", "doorClosed"}}}}},
        {{"id", "doorClosed"}},
        {{"id", "doorOpen"}, {"active", false}},
    }));
    const auto game = test::write_game(dir.path() / "game", {{"scenes", {"level"}}}, {{"level", scene}});
    const auto steps = dir.path() / "use.json";
    std::ofstream(steps) << R"({"steps": [{"frame": 20, "do": "hold", "button": "Use"}, {"frame": 22, "do": "release", "button": "Use"}]})";
    const std::string before = (dir.path() / "before.bmp").string(), after = (dir.path() / "after.bmp").string();
    const Result r = shell(under_xvfb(graveshift_line({"play", game.string(), "--settings", ":memory:", "--frames", "31",
                                                        "--script", steps.string(), "--screenshot-at", "15:" + before,
                                                        "--screenshot-at", "30:" + after})),
                           dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("doorOpen switched on"), std::string::npos) << r.out;
    // The prompt's light text on its dark box, under the middle of the view.
    auto text = [](Picture::Pixel p) { return p.r > 200 && p.g > 180 && p.b > 110 && p.b < 215; };
    const Picture b = read_bmp(before), a = read_bmp(after);
    EXPECT_GE(b.count(440, 412, 840, 460, text), 150) << "no prompt while standing in the switch";
    EXPECT_EQ(a.count(440, 412, 840, 460, text), 0) << "the prompt stays once the door is open";
}

// --- Models and light ----------------------------------------------------------------

// Scenes seen from a camera at (0, 1.2, -3) looking along +z: the demo's
// zombie (its body parts, its skin, its animator) and the same body parts
// without the skin; a grey wall under a dim moon with a lamp off and on; the
// demo's crate whole and half dissolved.
class WindowModels : public ::testing::Test {
protected:
    void SetUp() override {
        using nlohmann::json;
        const json camera = {{"id", "view"}, {"position", {0, 1.2, -3}},
                             {"components", {{{"type", "Camera"}, {"main", true}}}}};
        std::ifstream demo(std::string(GS_SOURCE_DIR) + "/games/demo/scenes/graveyard.json");
        const json graveyard = json::parse(demo);
        json zombie;
        for (const json& e : graveyard["entities"])
            if (e["id"] == "zombie1") zombie = e;
        // Only its animator and body: the NPC's behaviours would walk it away.
        json animator;
        for (const json& c : zombie["components"])
            if (c["type"] == "Animator") animator = c;
        zombie["components"] = json::array({animator});
        zombie["position"] = {0, 0, 0};
        zombie["rotation"] = {0, 180, 0};
        json parts = json::array(), skin;
        for (const json& c : zombie["children"]) {
            if (c["name"] == "Gun") continue;
            (c["name"] == "Skin" ? skin : parts).push_back(c);
        }
        json bare = zombie;
        bare["children"] = parts;
        zombie["children"] = parts;
        zombie["children"].push_back(skin[0]);

        auto wall_scene = [&](bool lamp_on) {
            return test::scene_of(json::array({
                camera,
                {{"id", "moon"}, {"rotation", {50, 0, 0}},
                 {"components", {{{"type", "Light"}, {"kind", "directional"}, {"color", {1, 1, 1, 1}}, {"intensity", 0.2},
                                  {"ambient", {0.15, 0.15, 0.15, 1}}, {"fogColor", {0, 0, 0, 1}}, {"fogStart", 50}, {"fogEnd", 100}}}}},
                // The wall is a model: its front faces the lamp only if the
                // mesh's faces wind the right way round.
                {{"id", "wall"}, {"position", {0, 1.5, 4}},
                 {"components", {{{"type", "MeshRenderer"}, {"primitive", "box"}, {"model", "models/wall.glb"}, {"size", {10, 5, 0.4}},
                                  {"materials", {{{"name", "Grey"}, {"colors", {{"_Color", {0.7, 0.7, 0.7, 1}}}}}}}}}}},
                {{"id", "lamp"}, {"active", lamp_on}, {"position", {2.5, 1.2, 3.2}},
                 {"components", {{{"type", "Light"}, {"kind", "point"}, {"color", {1, 0.9, 0.7, 1}}, {"intensity", 2}, {"range", 4}}}}},
            }));
        };
        auto crate_scene = [&](double amount) {
            return test::scene_of(json::array({
                camera,
                {{"id", "crate"}, {"position", {0, 1.2, 1}},
                 {"components", {{{"type", "MeshRenderer"}, {"primitive", "box"}, {"model", "models/crate.glb"}, {"size", {2, 2, 2}},
                                  {"materials", {{{"name", "Burning"}, {"shader", "Dissolve"},
                                                  {"floats", {{"_DissolveAmount", amount}, {"_DissolveWidth", 0.05}}},
                                                  {"colors", {{"_DissolveColor", {0, 0, 1, 1}}}}}}}}}}},
            }));
        };
        game_ = test::write_game(dir_.path() / "game", {{"clips", json::array()}},
                                 {{"empty", test::scene_of(json::array({camera}))},
                                  {"figure", test::scene_of(json::array({camera, zombie}))},
                                  {"boxes", test::scene_of(json::array({camera, bare}))},
                                  {"lamp_off", wall_scene(false)},
                                  {"lamp_on", wall_scene(true)},
                                  {"crate", crate_scene(0.0)},
                                  {"burning", crate_scene(0.5)}});
    }

    // The scene's picture after a few frames (`es`: through an OpenGL ES 3.0
    // context, the browser's dialect).
    Picture shot(const std::string& scene, bool es = false) {
        const std::string path = (dir_.path() / (scene + (es ? "-es" : "") + ".bmp")).string();
        const std::string line = graveshift_line(
            {"play", game_.string(), "--scene", scene, "--settings", ":memory:", "--frames", "6", "--screenshot-at", "5:" + path});
        const Result r = shell(under_xvfb((es ? "GRAVESHIFT_GLES=1 " : "") + line), dir_.path());
        EXPECT_EQ(r.status, 0) << r.err;
        return read_bmp(path);
    }

    test::TempDir dir_;
    test::GameFiles files_{{{"models/zombie.glb", std::string(GS_SOURCE_DIR) + "/games/demo/models/zombie.glb"},
                            {"models/crate.glb", std::string(GS_SOURCE_DIR) + "/games/demo/models/crate.glb"},
                            {"models/wall.glb", std::string(GS_SOURCE_DIR) + "/games/demo/models/wall.glb"}}};
    std::filesystem::path game_;
};

int differ(Picture::Pixel a, Picture::Pixel b) { return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b); }

// Rows spanned by the pixels that differ from the empty scene's, and how many do.
struct Silhouette {
    int top = 100000, bottom = -1, pixels = 0;
};
Silhouette silhouette(const Picture& pic, const Picture& empty) {
    Silhouette s;
    for (int y = 0; y < pic.height; ++y)
        for (int x = 0; x < pic.width; ++x)
            if (differ(pic.at(x, y), empty.at(x, y)) > 40) {
                s.top = std::min(s.top, y);
                s.bottom = std::max(s.bottom, y);
                ++s.pixels;
            }
    return s;
}

// The zombie is drawn as its skinned mesh: the figure stands over its body
// parts (the same height on screen), its red eyes show, and its parts'
// colliders are not drawn as the green boxes they are without the skin.
TEST_F(WindowModels, ASkinnedZombieIsDrawnAsItsFigureOverItsBodyParts) {
    REQUIRE_XVFB();
    const Picture empty = shot("empty"), figure = shot("figure"), boxes = shot("boxes");
    ASSERT_EQ(figure.width, 1280);
    ASSERT_EQ(boxes.width, 1280);
    const Silhouette f = silhouette(figure, empty), b = silhouette(boxes, empty);
    ASSERT_GT(b.pixels, 5000) << "the body parts are not in view";
    ASSERT_GT(f.pixels, 5000) << "the figure is not drawn";
    EXPECT_NEAR(f.top, b.top, 40) << "the skin does not follow its bones";
    EXPECT_NEAR(f.bottom, b.bottom, 40) << "the skin does not follow its bones";
    auto green_box = [](Picture::Pixel p) { return p.g > 70 && p.g > p.r + 15 && p.g > p.b + 25; };
    auto eye = [](Picture::Pixel p) { return p.r > 150 && p.g < 90 && p.b < 90; };
    EXPECT_GT(boxes.count(0, 0, 1280, 720, green_box), 10000) << "the bare body parts show as green boxes";
    EXPECT_LT(figure.count(0, 0, 1280, 720, green_box), boxes.count(0, 0, 1280, 720, green_box) / 4)
        << "the parts' boxes are drawn over the figure";
    EXPECT_GT(figure.count(0, f.top, 1280, f.top + (f.bottom - f.top) / 4, eye), 4) << "no red eyes in the head";
    EXPECT_EQ(boxes.count(0, 0, 1280, 720, eye), 0);
}

// A point light switched on (its entity made active) brightens the wall near
// it, and only there: the far side of the wall stays as the moon lights it.
// The wall is a model seen from its front.
TEST_F(WindowModels, APointLightSwitchedOnBrightensTheWallNearIt) {
    REQUIRE_XVFB();
    const Picture off = shot("lamp_off"), on = shot("lamp_on");
    ASSERT_EQ(off.width, 1280);
    ASSERT_EQ(on.width, 1280);
    auto brightness = [](const Picture& p, int x0, int x1) {
        long sum = 0;
        for (int y = 300; y < 420; ++y)
            for (int x = x0; x < x1; ++x) {
                const Picture::Pixel c = p.at(x, y);
                sum += c.r + c.g + c.b;
            }
        return static_cast<double>(sum) / ((x1 - x0) * 120 * 3);
    };
    // The lamp stands right of the middle, just before the wall.
    const double near_off = brightness(off, 850, 1000), near_on = brightness(on, 850, 1000);
    const double far_off = brightness(off, 150, 300), far_on = brightness(on, 150, 300);
    EXPECT_GT(near_off, 10.0) << "the moon and the ambient light leave the wall black";
    EXPECT_GT(near_on, near_off * 2.0 + 20.0) << "the lamp does not light the wall near it";
    EXPECT_NEAR(far_on, far_off, 3.0) << "the lamp lights the wall beyond its range";
}

// The dissolve burns the mesh away where its noise is below the amount, and
// edges what is left in the dissolve colour.
TEST_F(WindowModels, TheDissolveBurnsTheMeshAwayWithAGlowingEdge) {
    REQUIRE_XVFB();
    const Picture empty = shot("empty"), whole = shot("crate"), half = shot("burning");
    const Silhouette w = silhouette(whole, empty), h = silhouette(half, empty);
    ASSERT_GT(w.pixels, 50000) << "the crate is not in view";
    EXPECT_GT(h.pixels, w.pixels / 5) << "too little is left at a half";
    EXPECT_LT(h.pixels, w.pixels * 4 / 5) << "too much is left at a half";
    auto glow = [](Picture::Pixel p) { return p.b > 140 && p.r < 80 && p.g < 80; };
    EXPECT_GT(half.count(0, 0, 1280, 720, glow), 200) << "no glowing edge";
    EXPECT_EQ(whole.count(0, 0, 1280, 720, glow), 0) << "an edge glows before the burning starts";
}

// Every scene shader also compiles and draws the same through OpenGL ES 3.0
// (the browser's version and precision lines in front of each): the figure,
// the lamp's light with the moon's shadows, the dissolve.
TEST_F(WindowModels, TheShadersDrawTheSameThroughOpenGlEs) {
    REQUIRE_XVFB();
    for (const char* scene : {"figure", "lamp_on", "burning"}) {
        const Picture desktop = shot(scene), es = shot(scene, true);
        ASSERT_EQ(es.width, 1280) << scene;
        ASSERT_EQ(desktop.rgb.size(), es.rgb.size()) << scene;
        int off = 0;
        for (int y = 0; y < es.height; ++y)
            for (int x = 0; x < es.width; ++x) off += differ(desktop.at(x, y), es.at(x, y)) > 30;
        EXPECT_LT(off, es.width * es.height / 200) << scene << ": the ES picture differs";
    }
}

}  // namespace
}  // namespace gs
