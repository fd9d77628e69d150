/*
 * These tests pin the colour arithmetic with known values: conversion from hue, saturation and
 * lightness, the choice of black or white text on a background, and the text form of a colour.
 * Much of the table data lies outside the normal ranges, because wrapping, clamping and NaN
 * handling are part of the contract. Selection clamping is checked here as well.
 */
#include "qel_spec/color.hpp"

#include <cmath>
#include <gtest/gtest.h>

using namespace qel_spec;

namespace {

// The colour channels are computed, so they get a small tolerance. Alpha is passed through and
// must match exactly.
void expect_color(const Color& actual, const Color& expected)
{
    EXPECT_NEAR(actual.red, expected.red, 1e-12);
    EXPECT_NEAR(actual.green, expected.green, 1e-12);
    EXPECT_NEAR(actual.blue, expected.blue, 1e-12);
    EXPECT_EQ(actual.alpha, expected.alpha);
}

} // namespace

TEST(Color, FromHsl)
{
    struct Case {
        double h, s, l;
        Color expected;
    };
    // Hue wraps round the circle: -120 equals 240 and 480 equals 120. Saturation and lightness are
    // clamped instead, so 1.5 acts as 1 and -0.2 as 0.
    const Case cases[] = {
        { 0, 1, 0.5, { 1, 0, 0, 1 } },
        { 120, 1, 0.5, { 0, 1, 0, 1 } },
        { 240, 1, 0.5, { 0, 0, 1, 1 } },
        { -120, 1, 0.5, { 0, 0, 1, 1 } },
        { 480, 1, 0.5, { 0, 1, 0, 1 } },
        { 77, 0, 0.3, { 0.3, 0.3, 0.3, 1 } },
        { 0, 1.5, 0.5, { 1, 0, 0, 1 } },
        { 200, 1, -0.2, { 0, 0, 0, 1 } },
        { 30, 1, 0.5, { 1, 0.5, 0, 1 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.h << " " << c.s << " " << c.l);
        expect_color(color_hsl(c.h, c.s, c.l), c.expected);
    }
    // Alpha isn't clamped, unlike saturation and lightness.
    EXPECT_EQ(color_hsla(0, 1, 0.5, 2.0).alpha, 2.0);
    Color nan_hue = color_hsl(NAN, 1, 0.25);
    EXPECT_EQ(nan_hue.red, 0);
    EXPECT_EQ(nan_hue.green, 0);
    EXPECT_EQ(nan_hue.blue, 0);
}

TEST(Color, ContrastChoosesBlackOrWhite)
{
    const Color black { 0, 0, 0, 1 };
    const Color white { 1, 1, 1, 1 };
    struct Case {
        Color background;
        Color expected;
    };
    // A NaN channel leads to white text. Alpha plays no part: the fully transparent entry still
    // gets black for its bright channels.
    const Case cases[] = {
        { white, black },
        { black, white },
        { { 0.5, 0.5, 0.5, 1 }, black },
        { { 0, 0, 1, 1 }, white },
        { { 0, 1, 0, 1 }, black },
        { { NAN, 1, 1, 1 }, white },
        { { 2, 2, 2, 0 }, black },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(color_text(c.background));
        EXPECT_EQ(contrast_text_color(c.background), c.expected);
    }
    // The switch lies at a luminance of about 0.1791: greys just below and above it fall on either side.
    EXPECT_EQ(contrast_text_color({ 0.45, 0.45, 0.45, 1 }), white);
    // The channels are converted from sRGB to linear light first: 0.45 becomes about 0.171 and
    // 0.47 about 0.187.
    EXPECT_EQ(contrast_text_color({ 0.47, 0.47, 0.47, 1 }), black);
}

TEST(Color, TextAndSelection)
{
    EXPECT_EQ(color_text({ 1, 0.5, 0, 1 }), "1 0.5 0 1");
    EXPECT_EQ(color_text({ NAN, INFINITY, -INFINITY, 0.1 }), "NaN inf -inf 0.1");
    // Reversed ends are put in order, then both are limited to the text length. That length counts
    // characters, so the last case stops at 5 although its text takes 6 bytes.
    EXPECT_EQ(clamp_selection_range(5, 2, "0123456789"), std::make_pair(size_t(2), size_t(5)));
    EXPECT_EQ(clamp_selection_range(3, 40, "0123456789"), std::make_pair(size_t(3), size_t(10)));
    EXPECT_EQ(clamp_selection_range(9, 9, "h\u00e9llo"), std::make_pair(size_t(5), size_t(5)));
}
