// The value texts of the six controls, character by character.
#include "qel_toolkit_gtk/control_props.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace qel_toolkit_gtk::controls;

TEST(ControlTexts, StepperAndColourWriteTheShortestDecimal)
{
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = { { 3, "3" }, { 2.5, "2.5" }, { -0.25, "-0.25" }, { 0.0001, "0.0001" }, { -0.0, "-0" },
        { 1e21, "1000000000000000000000" }, { 0.1 + 0.2, "0.30000000000000004" } };
    for (const Case& c : cases)
        EXPECT_EQ(stepper_value_text(c.value), c.text) << c.text;

    EXPECT_EQ(colour_value_text(1, 0, 0, 1), "1 0 0 1");
    EXPECT_EQ(colour_value_text(0, 0, 0, 1), "0 0 0 1");
    // Channels are single precision: 0.1 reads back as the float nearest to it, widened.
    EXPECT_EQ(colour_value_text(0.1f, 0.5f, 0.25f, 1), "0.10000000149011612 0.5 0.25 1");
}

TEST(ControlTexts, DatesAreGregorianAndPadded)
{
    EXPECT_EQ(date_value_text(2024, 3, 7), "2024-03-07");
    EXPECT_EQ(date_value_text(42, 1, 9), "0042-01-09");
    EXPECT_EQ(date_value_text(12345, 12, 31), "12345-12-31");
    struct Case {
        int32_t year;
        int month, day;
        bool valid;
    };
    const Case cases[] = { { 2024, 2, 29, true }, { 2023, 2, 29, false }, { 2023, 2, 30, false },
        { 1900, 2, 29, false }, { 2000, 2, 29, true }, { 2024, 4, 31, false }, { 2024, 12, 31, true },
        { 2024, 0, 1, false }, { 2024, 13, 1, false }, { 2024, 1, 0, false } };
    for (const Case& c : cases)
        EXPECT_EQ(is_valid_date(c.year, c.month, c.day), c.valid) << c.year << '-' << c.month << '-' << c.day;
}

TEST(ControlTexts, TimesWrapAtMidnightAndShowSecondsOnlyWhenSet)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double hours, minutes, seconds;
        bool has_seconds;
        const char* text;
    };
    const Case cases[] = {
        { 10, 0, 0, true, "10:00" }, { 10, 0, 1, true, "10:00:01" }, { 9, 5, 30, true, "09:05:30" },
        { 9, 5, 30, false, "09:05" }, // without a seconds field its value does not count
        { 23, 59, 0, false, "23:59" }, { 23, 59, 60, true, "00:00" }, // past midnight wraps
        { 0, 0, -1, true, "23:59:59" }, // a negative total wraps back
        { 7.9, 30.99, 0, false, "07:30" }, // truncated
        { nan, 15, 0, false, "00:15" },
        { 1e300, 0, 0, false, "16:00" }, // bounded before it is summed, never overflowing
    };
    for (const Case& c : cases)
        EXPECT_EQ(time_value_text(c.hours, c.minutes, c.seconds, c.has_seconds), c.text) << c.text;
}

} // namespace
