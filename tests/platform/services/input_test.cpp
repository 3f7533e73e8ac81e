/*
 * Checks that input set between frames takes effect when sample() starts the next one. Setters
 * such as set_button, press_key and set_look store a value, sample() turns it into the state of
 * one frame, and the queries read that state, so the tests step through frames by calling
 * sample(). The cursor settings are read back without a sample.
 */
#include "platform/services/input.h"

#include <gtest/gtest.h>

namespace gs {
namespace {

TEST(Input, ButtonsAreHeldUntilReleasedAndGoDownOnceAtThePressEdge) {
    Input in;
    in.set_button("Use", true);
    EXPECT_FALSE(in.button("Use"));  // not before the frame samples it
    struct Frame {
        bool held, down, up;
    };
    std::vector<Frame> seen;
    // Three frames under one press: down is true in the first, while held stays true in all three.
    for (int f = 0; f < 3; ++f) {
        in.sample();
        seen.push_back({in.button("Use"), in.button_down("Use"), in.button_up("Use")});
    }
    in.set_button("Use", false);
    in.sample();
    seen.push_back({in.button("Use"), in.button_down("Use"), in.button_up("Use")});
    // With no new input the up edge ends after one frame, as the down edge did.
    in.sample();
    seen.push_back({in.button("Use"), in.button_down("Use"), in.button_up("Use")});
    const std::vector<Frame> want{{true, true, false}, {true, false, false}, {true, false, false}, {false, false, true},
                                  {false, false, false}};
    ASSERT_EQ(seen.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].held, want[i].held);
        EXPECT_EQ(seen[i].down, want[i].down);
        EXPECT_EQ(seen[i].up, want[i].up);
    }
    EXPECT_FALSE(in.button("use"));  // names are exact
}

TEST(Input, AKeyPressIsDownForExactlyOneFrame) {
    Input in;
    in.press_key("P");
    in.sample();
    EXPECT_TRUE(in.key_down("P"));
    EXPECT_FALSE(in.key_down("Escape"));
    in.sample();
    EXPECT_FALSE(in.key_down("P"));
    // Two presses before one sample are one press.
    in.press_key("L");
    in.press_key("L");
    in.sample();
    EXPECT_TRUE(in.key_down("L"));
    in.sample();
    EXPECT_FALSE(in.key_down("L"));
}

TEST(Input, LookAxesAndCursorState) {
    Input in;
    in.set_look(0.5, -1.0);
    EXPECT_EQ(in.look_x(), 0.0);
    in.sample();
    EXPECT_EQ(in.look_x(), 0.5);
    // The second argument of set_look is read by axis name here.
    EXPECT_EQ(in.axis("Mouse Y"), -1.0);
    in.sample();
    EXPECT_EQ(in.look_x(), 0.5);  // kept until changed
    in.set_cursor_lock(CursorLock::Locked);
    in.set_cursor_visible(false);
    EXPECT_EQ(in.cursor_lock(), CursorLock::Locked);
    EXPECT_FALSE(in.cursor_visible());
}

}  // namespace
}  // namespace gs
