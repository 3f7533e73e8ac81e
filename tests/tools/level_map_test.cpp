// The level picture: pixels where a known collider, volume, body and player
// must be, from above and from the side; the refusals of `graveshift map`.

#include "tools/level_map.h"

#include "support/run_program.h"
#include "support/scene_json.h"
#include "support/test_game.h"

#include <algorithm>
#include <cairo.h>
#include <gtest/gtest.h>


namespace gs::tools {
namespace {

using nlohmann::json;
using test::component;

// Entities without ids: nothing is labelled, so no text covers a pixel looked at.
json at(json position, json components, json extra = json::object()) {
    json e = {{"position", std::move(position)}, {"components", std::move(components)}};
    for (auto it = extra.begin(); it != extra.end(); ++it) e[it.key()] = it.value();
    return e;
}

json small_level() {
    return json::array({
        at({0, 0, 0}, {component("BoxCollider", {{"size", {4, 1, 4}}})}),                          // a static block
        at({10, 0, 0}, {component("BoxCollider", {{"size", {2, 2, 2}}, {"isTrigger", true}}),
                        component("FoodCollect")}, {{"tag", "Food"}}),                             // a mission item's volume
        at({0, 0, 8}, {component("BoxCollider", {{"size", {2, 2, 2}}}), component("Rigidbody")}),  // a crate
        at({-6, 0, 0}, {component("CharacterController")}, {{"tag", "Player"}}),
    });
}

struct Kind {
    const char* what;
    bool (*is)(const Rgb&);
};
const Kind kGrey{"static grey", [](const Rgb& c) { return c.r > 110 && c.r < 170 && c.r == c.g && c.g == c.b; }};
const Kind kOrange{"mission orange", [](const Rgb& c) { return c.r > 200 && c.r - c.b > 120 && c.g > 90 && c.g < 190; }};
const Kind kTan{"rigid-body tan", [](const Rgb& c) { return c.r > 180 && c.g > 140 && c.g < 190 && c.b < 130; }};
const Kind kGreen{"player green", [](const Rgb& c) { return c.g > 130 && c.r < 80 && c.b < 100; }};
const Kind kLight{"background or a volume's light inside", [](const Rgb& c) { return c.r > 215 && c.g > 215 && c.b > 200; }};

std::string show(const Rgb& c) {
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
}

std::shared_ptr<GameDef> game_of(const test::TempDir& dir, const json& entities) {
    return load_game(test::write_game(dir.path() / "g", json::object(),
                                      {{"main", test::scene_of(entities)}, {"empty", test::scene_of(json::array())}}));
}

TEST(LevelMap, DrawsEachThingWhereItIsFromAboveAndFromTheSide) {
    test::TempDir dir;
    const auto game = game_of(dir, small_level());
    struct Probe {
        bool side;
        Vec3 world;
        Kind kind;
    };
    const std::vector<Probe> probes = {
        {false, {-1.5, 0, -1.5}, kGrey},   // inside the block
        {false, {1.5, 0, 1.5}, kGrey},
        {false, {9.0, 0, 0.0}, kOrange},   // the volume's outline
        {false, {10.5, 0, 0.5}, kLight},   // a volume is outlined, not filled grey
        {false, {0.5, 0, 8.5}, kTan},      // the crate
        {false, {-6.0, 0, 0.0}, kGreen},   // the player
        {false, {5.3, 0, 5.3}, kLight},    // nothing
        {false, {-1.5, 0, 2.6}, kLight},   // just outside the block
        {true, {-1.5, 0.25, 0}, kGrey},    // the side view runs along x (the longer axis), y up
        {true, {9.0, 0.0, 0}, kOrange},
        {true, {-1.5, 0.8, 0}, kLight},    // above the block (it is 1 m high)
        {true, {0.5, 0.5, 0}, kTan},       // the crate, in front of the block from the side
    };
    const LevelMap above(*game, "main", {false});
    const LevelMap side(*game, "main", {true});
    for (const auto& p : probes) {
        const LevelMap& map = p.side ? side : above;
        const auto [x, y] = map.to_pixel(p.world);
        const Rgb c = map.pixel(x, y);
        EXPECT_TRUE(p.kind.is(c)) << (p.side ? "side" : "above") << " at (" << p.world.x << ", " << p.world.y << ", "
                                  << p.world.z << ") pixel " << x << "," << y << ": " << show(c) << " is not "
                                  << p.kind.what;
    }
}

TEST(LevelMap, TheGroundIsDrawnLightUnderTheRestAndLeftOutOfTheExtent) {
    test::TempDir dir;
    const json level = json::array({
        at({0, -0.5, 0}, {component("BoxCollider", {{"size", {200, 1, 200}}})}),  // the ground
        at({0, 1, 0}, {component("BoxCollider", {{"size", {4, 2, 4}}})}),         // a block standing on it
        at({-6, 1, 0}, {component("CharacterController")}, {{"tag", "Player"}}),  // feet at 0
    });
    const auto game = game_of(dir, level);
    const LevelMap map(*game, "main");
    // The scale fits the block and the player, not 200 m of ground (4 pixels a metre).
    EXPECT_GT(map.to_pixel({1, 0, 0}).first - map.to_pixel({0, 0, 0}).first, 20);
    const auto [bx, by] = map.to_pixel({-1.5, 0, -1.5});
    EXPECT_TRUE(kGrey.is(map.pixel(bx, by))) << show(map.pixel(bx, by));
    const auto [gx, gy] = map.to_pixel({-3.5, 0, 1.5});
    const Rgb ground = map.pixel(gx, gy);
    EXPECT_TRUE(kLight.is(ground) && !kGrey.is(ground)) << show(ground);
}

TEST(LevelMap, TheWrittenPictureIsThePngOfTheMap) {
    test::TempDir dir;
    const auto game = game_of(dir, small_level());
    const LevelMap map(*game, "main");
    const auto file = dir.path() / "level.png";
    map.write_png(file);
    cairo_surface_t* png = cairo_image_surface_create_from_png(file.c_str());
    ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(png), map.width());
    EXPECT_EQ(cairo_image_surface_get_height(png), map.height());
    cairo_surface_destroy(png);

    EXPECT_THROW(map.write_png(dir.path() / "missing" / "level.png"), MapError);
    EXPECT_THROW(LevelMap(*game, "nowhere"), MapError);
}

TEST(LevelMap, AnEmptySceneIsAGridAroundTheOrigin) {
    test::TempDir dir;
    const auto game = game_of(dir, small_level());
    const LevelMap map(*game, "empty");
    EXPECT_TRUE(map.drawn().empty());
    for (double u : {-4.5, 0.5, 4.5}) {
        const auto [x, y] = map.to_pixel({u, 0, u});
        EXPECT_GE(x, 0);
        EXPECT_LT(x, map.width());
        EXPECT_TRUE(kLight.is(map.pixel(x, y)));
    }
}

TEST(LevelMap, ThingsTooFarToDrawAreLeftOutAndListed) {
    test::TempDir dir;
    json level = small_level();
    level.push_back(at({5000, 0, 0}, {component("BoxCollider")}, {{"id", "outpost"}}));
    level.push_back(at({1e300, 0, -1e300}, {component("BoxCollider")}, {{"id", "far"}}));
    level.push_back(at({1e300, 0, 0}, {component("BoxCollider")}, {{"id", "beyond"}, {"scale", {1e300, 1, 1}}}));
    level.push_back(at({-5000, 0, 0}, json::array(), {{"tag", "Flesh"}}));
    const auto game = game_of(dir, level);
    for (bool side : {false, true}) {
        SCOPED_TRACE(side ? "from the side" : "from above");
        const LevelMap map(*game, "main", {side});
        EXPECT_LE(map.width(), 1000 * 4 + 2 * 40 + 260 + 1) << "at most 1000 m at 4 pixels a metre, with margins and legend";
        auto left = map.left_out();
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"an NPC", "label 'beyond'", "label 'far'", "label 'outpost'",
                                                  "static collider 'beyond'", "static collider 'far'",
                                                  "static collider 'outpost'"}));
        // The level around the player is drawn as before.
        const auto [x, y] = map.to_pixel({0, 0, 0});
        EXPECT_FALSE(kLight.is(map.pixel(x, y))) << show(map.pixel(x, y));
    }
    // A level that fits leaves nothing out.
    EXPECT_TRUE(LevelMap(*game_of(dir, small_level()), "main").left_out().empty());
}

TEST(LevelMapCli, RefusesWhatItCannotDrawWithExitStatus2) {
    test::TempDir dir;
    const auto folder = dir.path() / "g";
    (void)game_of(dir, small_level());
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;  // on stderr, or "" for none
    };
    const std::string out = (dir.path() / "level.png").string();
    const std::vector<Case> cases = {
        {{"main", "-o", out}, 0, ""},
        {{"main", "-o", out, "--side"}, 0, ""},
        {{"empty", "-o", out}, 0, ""},
        {{"cellar", "-o", out}, 2, "error: no scene 'cellar' in " + (folder / "game.json").string() + "'s scene list"},
        {{"main", "-o", (dir.path() / "nope" / "level.png").string()}, 2, "no folder " + (dir.path() / "nope").string()},
        {{"main"}, 2, "--output is required"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"map", folder.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = test::graveshift(args, dir.path());
        EXPECT_EQ(r.status, c.status) << c.args[0] << "\n" << r.err;
        if (!c.message.empty()) EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        else EXPECT_EQ(r.err, "");
    }
}

// The font caches that the pictures' text fills are freed at the end, as the program does.
class FontCaches : public ::testing::Environment {
public:
    void TearDown() override { release_font_caches(); }
};
[[maybe_unused]] ::testing::Environment* const kFontCaches = ::testing::AddGlobalTestEnvironment(new FontCaches);

}  // namespace
}  // namespace gs::tools
