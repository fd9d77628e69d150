/*
 * Checks that color_channel_byte scales a component by 255, drops the fraction and clamps to
 * 0..255, with NaN giving 0.
 */
#include "qel_base/color_channel.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(ColorChannel, TruncatesAndClamps)
{
    struct Case {
        double component;
        int expected;
    };
    // 0.999 * 255 = 254.745 gives 254, where rounding would give 255.
    const Case cases[] = {
        { 0.0, 0 },
        { 1.0, 255 },
        { 0.5, 127 }, // truncated, not rounded
        { 0.999, 254 },
        { 1.5, 255 },
        { -0.2, 0 },
        { std::nan(""), 0 },
        { std::numeric_limits<double>::infinity(), 255 },
        { -std::numeric_limits<double>::infinity(), 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(qel::color_channel_byte(c.component), c.expected) << c.component;
}

} // namespace
