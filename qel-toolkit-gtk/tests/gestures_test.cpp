// The arithmetic of the input reports: rotations kept continuous across ±π, and which scrolls are reported with what
// deltas.
#include "qel_toolkit_gtk/gestures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

using qel_toolkit_gtk::RotationUnwrap;
using qel_toolkit_gtk::scroll_delta;

TEST(GestureRotation, AccumulatesAcrossTheJumpAtHalfATurn)
{
    RotationUnwrap unwrap;
    EXPECT_DOUBLE_EQ(unwrap.step(3.0), 3.0);
    // GTK wraps 3.3 to 3.3 - 2π; the report goes on from 3.0 to 3.3.
    EXPECT_NEAR(unwrap.step(3.3 - 2 * std::numbers::pi), 3.3, 1e-12);
    EXPECT_NEAR(unwrap.step(3.5 - 2 * std::numbers::pi), 3.5, 1e-12);
    // And back down through the jump.
    EXPECT_NEAR(unwrap.step(2.9), 2.9, 1e-12);
    EXPECT_NEAR(unwrap.step(0.5), 0.5, 1e-12);
    EXPECT_NEAR(unwrap.total, 0.5, 1e-12);
}

TEST(GestureScroll, WheelNotchesScaleAndVerticalScrollsPassOnOutsideDrawings)
{
    struct Case {
        double dx, dy;
        bool wheel, pass_vertical;
        std::optional<std::pair<double, double>> expected;
    };
    const Case cases[] = {
        { 0, 1, true, true, std::nullopt }, // a vertical notch over an ordinary widget scrolls what is around it
        { 1, 0, true, true, std::pair(-40.0, -0.0) },
        { 1, 1, true, true, std::nullopt }, // as vertical as horizontal: passed on
        { 0, 1, true, false, std::pair(-0.0, -40.0) }, // a drawing area takes both axes
        { 2.5, -1, false, true, std::pair(-2.5, 1.0) }, // touchpad pixels are not scaled
    };
    for (const Case& c : cases) {
        auto got = scroll_delta(c.dx, c.dy, c.wheel, c.pass_vertical);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.dx << "," << c.dy;
        if (got) {
            EXPECT_DOUBLE_EQ(got->first, c.expected->first);
            EXPECT_DOUBLE_EQ(got->second, c.expected->second);
        }
    }
}

} // namespace
