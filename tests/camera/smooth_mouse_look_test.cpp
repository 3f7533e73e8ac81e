// Look control: angles, limits, recoil, smoothing, the teleport window and
// the cursor, with rotations checked against hand-computed values in the
// engine's left-handed, y-up frame (+z forward, +x right, positive yaw turns
// right, positive pitch raises the view).

#include "camera/smooth_mouse_look.h"
#include "platform/engine/engine.h"
#include "platform/core/entity.h"
#include "platform/fps/weapons.h"
#include "platform/services/input.h"
#include "support/scene_json.h"
#include "support/test_game.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace gs {
namespace {

using nlohmann::json;
using test::component;
using test::entity;

// About 0.7071, the sine and cosine of 45 degrees. It serves as a direction component for a pitch
// of -45, and as the half-angle term of a 90 degree yaw quaternion.
const double kHalf = std::sqrt(0.5);

// The player with its input; its child "pivot" carries the look control and
// the main camera. `look` adds fields to SmoothMouseLook; `player` extra keys
// to the player's entity (a base rotation).
json level(const json& look = json::object(), const json& player = json::object()) {
    // At time 0 a move at -10 is ten seconds old, far outside the 0.1 s window, so a level built
    // without kSnap eases toward its target.
    json fields = {{"playerMovedTime", -10.0}};  // no teleport window at the start
    // The caller's fields are written over the default, so kSnap's playerMovedTime of 1e6 replaces
    // the -10.
    for (auto it = look.begin(); it != look.end(); ++it) fields[it.key()] = it.value();
    json p = entity("player", {component("PlayerInput")}, {{"tag", "Player"}});
    for (auto it = player.begin(); it != player.end(); ++it) p[it.key()] = it.value();
    // The children are assigned after the extra keys are merged, so a "children" key in `player`
    // would be lost. A rotation given there becomes the orientation of the pivot's parent.
    p["children"] = json::array({entity("pivot", {component("Camera", {{"main", true}}),
                                                  component("CameraControl", {{"playerObj", "player"}}),
                                                  component("SmoothMouseLook", fields)})});
    return json::array({p});
}

// Takes the target at once: the teleport window never closes.
const json kSnap = {{"playerMovedTime", 1e6}, {"sensitivity", 1.0}};

// Tests call make() themselves instead of relying on a SetUp, so one test can build a new level
// per case. The other helpers dereference run_, which is null until the first make().
class Look : public ::testing::Test {
protected:
    // The new run is built before the old one is released. References taken from sml(), pivot() or
    // input() belong to the old run and must be fetched again after each call.
    void make(const json& look = kSnap, const json& player = json::object()) {
        run_ = std::make_unique<test::TestRun>(level(look, player));
    }
    // The look value stays in force for later frames until it is set again: look(10, 0) followed
    // by four frames turns the view by 40 degrees.
    void look(double x, double y) { run_->engine().input().set_look(x, y); }
    SmoothMouseLook& sml() { return run_->component<SmoothMouseLook>("pivot"); }
    Entity& pivot() { return run_->entity("pivot"); }
    test::TestRun& run() { return *run_; }
    // The view's pitch and yaw in degrees, read from its forward direction.
    double pitch() { return std::asin(pivot().forward().y) * 180.0 / 3.14159265358979323846; }
    // Zero along +z and growing toward +x, so a forward of (1, 0, 0) gives atan2(1, 0) = 90. Pitch
    // shortens x and z by the same factor and leaves the result unchanged. The range is -180 to
    // 180, so expected values must lie within it.
    double yaw() {
        const Vec3 f = pivot().forward();
        return std::atan2(f.x, f.z) * 180.0 / 3.14159265358979323846;
    }

    std::unique_ptr<test::TestRun> run_;
};

void expect_vec(const Vec3& got, const Vec3& want, const char* what) {
    EXPECT_NEAR(got.x, want.x, 1e-5) << what;
    EXPECT_NEAR(got.y, want.y, 1e-5) << what;
    EXPECT_NEAR(got.z, want.z, 1e-5) << what;
}

// Forward is (cos pitch x sin yaw, sin pitch, cos pitch x cos yaw). With yaw -90 and pitch -45
// that is (-0.7071, -0.7071, 0). Right depends on yaw alone, because pitch turns about that axis.
// In the rolled case a right vector with y = 0 shows that the 40 degrees of roll were dropped.
TEST_F(Look, RotationsMatchHandComputedDirections) {
    struct Case {
        const char* what;
        double look_x, look_y;
        // Null stands for no rotation key at all, which make() receives as an empty object.
        json player_rotation;  // the base orientation, from the pivot's parent
        Vec3 forward, right;
    };
    const Case cases[] = {
        {"yaw 90 turns right", 90, 0, nullptr, {1, 0, 0}, {0, 0, -1}},
        {"yaw -90 turns left", -90, 0, nullptr, {-1, 0, 0}, {0, 0, 1}},
        {"pitch 30 raises the view", 0, 30, nullptr, {0, 0.5, std::sqrt(0.75)}, {1, 0, 0}},
        {"yaw 90 then pitch 30", 90, 30, nullptr, {std::sqrt(0.75), 0.5, 0}, {0, 0, -1}},
        {"yaw -90, pitch -45", -90, -45, nullptr, {-kHalf, -kHalf, 0}, {0, 0, 1}},
        {"base yaw 90, pitch 30", 0, 30, json{0, 90, 0}, {std::sqrt(0.75), 0.5, 0}, {0, 0, -1}},
        {"a rolled base keeps only its yaw", 0, 0, json{0, 90, 40}, {1, 0, 0}, {0, 0, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        make(kSnap, c.player_rotation.is_null() ? json::object() : json{{"rotation", c.player_rotation}});
        look(c.look_x, c.look_y);
        // One frame is enough because kSnap keeps the teleport window open; with easing the view
        // would cover 35 % of the turn.
        run().frame();
        expect_vec(pivot().forward(), c.forward, "forward");
        expect_vec(pivot().right(), c.right, "right");
    }
}

TEST_F(Look, TheQuaternionsAreYawAboutUpAndPitchAboutMinusX) {
    make();
    look(90, 30);
    run().frame();
    // yaw 90 about (0, 1, 0): (cos 45, 0, sin 45, 0); pitch 30 about (-1, 0, 0): (cos 15, -sin 15, 0, 0).
    const double c15 = std::cos(15.0 * 3.14159265358979323846 / 180.0);
    const double s15 = std::sin(15.0 * 3.14159265358979323846 / 180.0);
    // The names follow the look axis and not the rotation axis: xQuaternion holds yaw, with its
    // vector part in y, and yQuaternion holds pitch, with its vector part in x.
    const Quat& x = sml().xQuaternion;
    const Quat& y = sml().yQuaternion;
    EXPECT_NEAR(x.w, kHalf, 1e-6);
    EXPECT_NEAR(x.y, kHalf, 1e-6);
    EXPECT_NEAR(x.x, 0.0, 1e-9);
    EXPECT_NEAR(y.w, c15, 1e-6);
    // The minus sign is what makes positive pitch raise the view: a positive turn about +x would
    // carry +z toward -y.
    EXPECT_NEAR(y.x, -s15, 1e-6);
    EXPECT_NEAR(y.y, 0.0, 1e-9);
}

// The limit applies to the sum inputY = rotationY + recoil. From 80, a look of 10 asks for 90;
// with recoil 2 the angle stops at 85 - 2 = 83 and the sum at 85. Downward it stops at -85 - 2 =
// -87, so the sum is -85 and the recoil cannot hold the view short of the limit.
TEST_F(Look, PitchStopsAtTheLimitsLessThePendingRecoil) {
    struct Case {
        const char* what;
        float start;  // pitch before the frame
        double look_y;
        double recoil_y;
        float rotationY, inputY;
    };
    const Case cases[] = {
        {"up past 85", 80, 10, 0, 85, 85},
        {"down past -85", -80, -10, 0, -85, -85},
        {"up with recoil 2 pending", 80, 10, 2, 83, 85},
        {"down with recoil 2 pending", -80, -10, 2, -87, -85},
        {"inside the limits", 30, 10, 2, 40, 42},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        make();
        // Set before the run's first frame, whose set-up must leave the angle alone: the last case
        // counts on 30 + 10 = 40.
        sml().rotationY = c.start;
        sml().add_recoil(c.recoil_y, 0.0);
        look(0, c.look_y);
        run().frame();
        EXPECT_FLOAT_EQ(sml().rotationY, c.rotationY);
        EXPECT_FLOAT_EQ(sml().inputY, c.inputY);
        EXPECT_NEAR(pitch(), c.inputY, 1e-4) << "the view shows the pitch with its recoil";
    }
}

// The angle keeps its sign when reduced: -370 becomes -10, while -180 is left as it is. The change
// is wrapped separately into the range above -180 up to and including 180, so going from 350 to 10
// reads as 20 and not as -340.
TEST_F(Look, YawIsReducedModulo360AndItsChangeStaysInsideAHalfTurn) {
    struct Case {
        float start;
        double look_x;
        float rotationX, horizontalDelta;
    };
    const Case cases[] = {
        {0, 370, 10, 10},     // one frame of 370 degrees
        {0, -370, -10, -10},
        {350, 20, 10, 20},    // a sweep past the full turn: no jump of 360
        {-350, -20, -10, -20},
        {0, -180, -180, 180},  // exactly a half turn back reads as +180
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + " + " + std::to_string(c.look_x));
        make();
        sml().rotationX = c.start;
        look(c.look_x, 0);
        run().frame();
        EXPECT_FLOAT_EQ(sml().rotationX, c.rotationX);
        EXPECT_FLOAT_EQ(sml().horizontalDelta, c.horizontalDelta);
    }
    // The reduction modulo 360 comes before the bounds: 725 becomes 5 and then fits, where
    // clamping first would give 360. An angle of -95 is unchanged by the reduction and stops at
    // -85.
    EXPECT_FLOAT_EQ(SmoothMouseLook::ClampAngle(725.0f, -360.0f, 360.0f), 5.0f);
    EXPECT_FLOAT_EQ(SmoothMouseLook::ClampAngle(-95.0f, -85.0f, 85.0f), -85.0f);
    // Bounds the wrong way round (an editor's minimumY above maximumY): the
    // lower bound applies first, then the upper, so the upper one wins.
    for (float angle : {-50.0f, 0.0f, 50.0f, 400.0f})
        EXPECT_FLOAT_EQ(SmoothMouseLook::ClampAngle(angle, 10.0f, -10.0f), -10.0f) << angle;
}

TEST_F(Look, InvertedVerticalLookLowersTheView) {
    make(json{{"playerMovedTime", 1e6}, {"sensitivity", 1.0}, {"invertVerticalLook", true}});
    look(0, 20);
    run().frame();
    EXPECT_FLOAT_EQ(sml().rotationY, -20.0f);
    EXPECT_NEAR(pitch(), -20.0, 1e-4);
}

// The level has no open teleport window, so the view eases. The look of 30 stays set for all 61
// frames, and yet the final yaw of 4 and pitch of 10 come from the recoil alone, which shows that
// input is ignored in each frame and not just the first.
TEST_F(Look, AimingHoldsTheInputButRecoilIsFoldedInAndTheViewStillEases) {
    make(json{{"sensitivity", 1.0}, {"dzAiming", true}});
    sml().add_recoil(10.0, 4.0);
    look(30, 30);
    run().frame();
    EXPECT_FLOAT_EQ(sml().rotationX, 0.0f);
    EXPECT_FLOAT_EQ(sml().rotationY, 0.0f);
    EXPECT_FLOAT_EQ(sml().inputY, 10.0f);
    // 35 % of the way toward pitch 10 and yaw 4 in the first frame.
    EXPECT_GT(pitch(), 2.0);
    EXPECT_LT(pitch(), 5.0);
    // After 61 frames the remainder is 10 x 0.65^61, far below the tolerance of 1e-3.
    for (int i = 0; i < 60; ++i) run().frame();
    EXPECT_NEAR(pitch(), 10.0, 1e-3);
    EXPECT_NEAR(yaw(), 4.0, 1e-3);
}

// Recoil stays pending while the limit less this frame's look input has room for it; otherwise it
// is added to the angle and cleared. With look 84 the room is 1, less than 2, so 84 + 2 = 86 is
// cut to 85. The room is not measured from the angle: in the limits test, look 10 from pitch 80
// leaves recoil 2 pending.
TEST_F(Look, RecoilIsMovedIntoTheAnglesWhenTheLimitLeavesNoRoomForIt) {
    struct Case {
        const char* what;
        double look_x, look_y, recoil_x, recoil_y;
        float rotationX, rotationY, recoilX, recoilY;
    };
    const Case cases[] = {
        {"small recoil stays pending", 0, 0, 1, 2, 0, 0, 1, 2},
        {"recoil beyond the pitch limit", 0, 0, 0, 90, 0, 85, 0, 0},
        {"a steep look up leaves no room", 0, 84, 0, 2, 0, 85, 0, 0},  // 85 - 84 < 2
        {"recoil beyond the yaw bound", 0, 0, 400, 0, 40, 0, 0, 0},     // 360 < 400, then modulo
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        make();
        // add_recoil takes the vertical part first, the reverse of the x, y order used by look()
        // and by the table.
        sml().add_recoil(c.recoil_y, c.recoil_x);
        look(c.look_x, c.look_y);
        run().frame();
        EXPECT_FLOAT_EQ(sml().rotationX, c.rotationX);
        EXPECT_FLOAT_EQ(sml().rotationY, c.rotationY);
        EXPECT_FLOAT_EQ(sml().recoilX, c.recoilX);
        EXPECT_FLOAT_EQ(sml().recoilY, c.recoilY);
    }
}

// Each frame closes 35 % of the remaining angle, per 1/60 s of real time,
// whatever the time scale: the look input is scaled by the time scale, the
// easing is not.
TEST_F(Look, SmoothingRunsAtRealTimeSpeedInSlowMotion) {
    for (const double scale : {1.0, 0.5, 0.25}) {
        SCOPED_TRACE(scale);
        make(json{{"sensitivity", 1.0}});
        run().engine().set_time_scale(scale);
        // At scale 0.25 the input is 40, which the time scale brings back to 10, so the target is
        // the same for each scale and the easing can be compared alone.
        look(10.0 / scale, 0);  // 10 degrees of yaw at any scale
        run().frame();
        // Without this the held input would move the target by another 10 degrees in each later
        // frame.
        look(0, 0);
        EXPECT_FLOAT_EQ(sml().rotationX, 10.0f);
        // Frame 1 leaves 6.5 degrees, a yaw of 3.5. By frame 5 the remainder is 10 x 0.65^5, about
        // 1.16, a yaw of about 8.84.
        double remaining = 10.0 * 0.65;
        EXPECT_NEAR(yaw(), 10.0 - remaining, 1e-4) << "frame 1";
        for (int f = 2; f <= 5; ++f) {
            run().frame();
            remaining *= 0.65;
            EXPECT_NEAR(yaw(), 10.0 - remaining, 1e-4) << "frame " << f;
        }
    }
}

TEST_F(Look, ForATenthOfASecondAfterATeleportTheViewTakesTheTargetAtOnce) {
    make(json{{"sensitivity", 1.0}});
    run().frames(10);
    const double now = run().engine().time().time;
    // The window is compared with game time, so the mark is taken from the engine's clock after
    // ten frames, when the view is at rest at yaw 0.
    sml().playerMovedTime = static_cast<float>(now);
    look(20, 0);
    // 1/60 s a frame: frames 1 to 5 after the teleport are inside the 0.1 s
    // (frame 6 is on its edge), frame 7 is past it.
    run().frame();
    EXPECT_NEAR(yaw(), 20.0, 1e-4);
    look(10, 0);
    // The target moves to 20 + 4 x 10 = 60, and an eased view would trail behind it.
    for (int f = 2; f <= 5; ++f) run().frame();
    EXPECT_NEAR(yaw(), 60.0, 1e-3) << "inside the window: no easing";
    // The bounds are wide because frame 6 may fall on either side of the edge. If it still snaps,
    // frame 7 ends near 73.5; if it already eases, near 69.3. Both lie between 60 and 79.
    run().frames(2);
    EXPECT_FLOAT_EQ(sml().rotationX, 80.0f);
    EXPECT_LT(yaw(), 80.0 - 1.0) << "eased again";
    EXPECT_GT(yaw(), 60.0);
}

// Pausing overrides cursorLocked without clearing it, so the cursor is free while the flag stays
// true. The key press is ignored in the same frame as the look input.
TEST_F(Look, AFrozenGameFreesTheCursorAndHoldsTheView) {
    make(json{{"sensitivity", 1.0}, {"cursorLocked", true}});
    run().frame();
    Input& in = run().engine().input();
    EXPECT_EQ(in.cursor_lock(), CursorLock::Locked);
    EXPECT_FALSE(in.cursor_visible());
    const Quat before = pivot().rotation();

    run().engine().set_time_scale(0.0);
    look(45, 45);
    in.press_key("L");
    run().frame();
    EXPECT_EQ(in.cursor_lock(), CursorLock::None);
    EXPECT_TRUE(in.cursor_visible());
    EXPECT_TRUE(sml().cursorLocked) << "L while paused has no effect";
    EXPECT_FLOAT_EQ(sml().rotationX, 0.0f);
    EXPECT_EQ(pivot().rotation(), before);
    EXPECT_FALSE(std::isnan(pivot().rotation().w));

    // An almost frozen game eases at most all the way, never beyond.
    run().engine().set_time_scale(1e-9);
    look(0, 0);
    run().frames(3);
    EXPECT_FALSE(std::isnan(pivot().rotation().w));
}

// The frame applies the cursor state before it reads the key, so a press takes two frames to show:
// one to flip the flag, one to apply it. The same delay holds for unlocking, hence the two frames
// after the second press.
TEST_F(Look, PressingLLocksTheCursorFromTheNextFrame) {
    make();
    Input& in = run().engine().input();
    run().frame();
    in.press_key("L");
    run().frame();
    EXPECT_TRUE(sml().cursorLocked);
    EXPECT_EQ(in.cursor_lock(), CursorLock::None) << "still free in the frame of the press";
    run().frame();
    EXPECT_EQ(in.cursor_lock(), CursorLock::Locked);
    EXPECT_FALSE(in.cursor_visible());
    in.press_key("L");
    run().frame();
    run().frame();
    EXPECT_EQ(in.cursor_lock(), CursorLock::None);
    EXPECT_TRUE(in.cursor_visible());
}

TEST_F(Look, ThirdPersonMovesTheAnglesButNotThePivot) {
    make(json{{"playerMovedTime", 1e6}, {"sensitivity", 1.0}, {"thirdPerson", true}});
    look(30, 10);
    run().frame();
    EXPECT_FLOAT_EQ(sml().rotationX, 30.0f);
    EXPECT_FLOAT_EQ(sml().horizontalDelta, 30.0f);
    expect_vec(pivot().forward(), {0, 0, 1}, "forward");
}

// Uses its own level because the shot needs a player with a controller and a weapon, which the
// Look fixture lacks. The open teleport window lets the recoil of 2 appear as exactly 2 degrees of
// pitch.
TEST(LookRecoil, AShotHandsItsRecoilToTheLookControlOnTheView) {
    json p = entity("player",
                    {component("CharacterController"), component("PlayerController"), component("PlayerInput"),
                     component("PlayerWeapons", {{"currentWeapon", "gun"}})},
                    {{"tag", "Player"}, {"position", {0, 1, 0}}});
    p["children"] = json::array(
        {entity("pivot", {component("Camera", {{"main", true}}), component("CameraControl", {{"playerObj", "player"}}),
                          component("SmoothMouseLook", {{"playerMovedTime", 1e6}})}),
         entity("gun", {component("Weapon", {{"recoil", 2}})})});
    test::TestRun run(json::array({p}));
    run.frame();
    run.component<PlayerWeapons>("player").request_fire();
    run.frame();
    ASSERT_EQ(run.component<PlayerWeapons>("player").shots(), 1);
    auto& look = run.component<SmoothMouseLook>("pivot");
    EXPECT_FLOAT_EQ(look.recoilY, 2.0f);
    // A further frame is run before inputY is read, so the check does not depend on whether the
    // weapon or the look control updates first.
    run.frame();
    EXPECT_FLOAT_EQ(look.inputY, 2.0f);
    EXPECT_NEAR(std::asin(run.entity("pivot").forward().y) * 180.0 / 3.14159265358979323846, 2.0, 1e-4);
}

TEST_F(Look, SetUpFindsThePlayerThroughTheMainCameraAndCopiesTheSensitivity) {
    make(json{{"sensitivity", 2.5}});
    run().frame();
    EXPECT_EQ(sml().playerObj.get(), &run().entity("player"));
    EXPECT_NE(sml().InputComponent.get(), nullptr);
    EXPECT_FLOAT_EQ(sml().sensitivityAmt, 2.5f);
    EXPECT_EQ(sml().myTransform.get(), &pivot());
}

// The pivot has neither Camera nor CameraControl, so the lookup fails even though its parent is
// tagged as the player. The run is local; run_ stays null here and the fixture's helpers cannot be
// used.
TEST_F(Look, WithoutAMainCameraItWarnsOnceAndStillTakesRecoil) {
    test::TestRun r(json::array({entity(
        "player", {component("PlayerInput")},
        {{"tag", "Player"},
         {"children", json::array({entity("pivot", {component("SmoothMouseLook", kSnap)})})}})}));
    r.engine().input().set_look(30, 30);
    r.frame();
    auto& s = r.component<SmoothMouseLook>("pivot");
    s.add_recoil(10.0, 0.0);
    r.frames(3);
    // Four frames have passed by now, so a warning given per frame would be counted four times.
    // Matching at position 0 counts warning lines and not lines that merely contain the word.
    int warnings = 0;
    for (const auto& l : r.log())
        if (l.rfind("warning: ", 0) == 0) {
            ++warnings;
            EXPECT_NE(l.find("SmoothMouseLook on 'pivot'"), std::string::npos) << l;
        }
    EXPECT_EQ(warnings, 1);
    EXPECT_FLOAT_EQ(s.rotationY, 0.0f) << "no look input without the player";
    EXPECT_FLOAT_EQ(s.inputY, 10.0f);
}

}  // namespace
}  // namespace gs
