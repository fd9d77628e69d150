/*
 * Checks the plain values of the spec library: window defaults, merged accessibility properties,
 * and the conversions for dates, clock times and URL schemes. The tests share no state. Dates and
 * times run through tables of inputs with their expected results, so a new edge case is one more
 * row.
 */
#include "qel_spec/spec_values.hpp"
#include "qel_spec/window_spec.hpp"

#include <gtest/gtest.h>

using namespace qel_spec;

TEST(SpecValues, DefaultAppSpec)
{
    WindowSpec spec = default_app_spec();
    EXPECT_EQ(spec.title, "Qel");
    // The optional fields are tested together; a value in any one of them fails the check.
    EXPECT_FALSE(spec.app_name || spec.version || spec.frame_key || spec.window_key || spec.min_size);
    EXPECT_EQ(spec.default_width, 480);
    EXPECT_EQ(spec.default_height, 640);
    EXPECT_TRUE(spec.default_locale.empty());
    EXPECT_TRUE(spec.catalogs.empty());
    EXPECT_FALSE(spec.title_callback);
    EXPECT_EQ(spec.size_to_content, 0);
    EXPECT_EQ(spec.auxiliary, 0);
    EXPECT_EQ(spec.decorated, 1);
    EXPECT_EQ(spec.resizable, 1);
    EXPECT_EQ(spec.start_hidden, 0);
    EXPECT_EQ(spec.background_style, WindowMaterial::Standard);
}

TEST(SpecValues, MergeAccessibleProps)
{
    AccessibleProps target;
    target.label = "old";
    target.description = "d";
    target.help_text = "h";
    target.identifier = "id";
    target.role = AccessibleRole { 3, 2 };
    target.hidden = true;
    target.selected = true;

    AccessibleProps update;
    update.label = "new";
    merge_accessible_props(target, update);
    EXPECT_EQ(target.label, "new");
    EXPECT_EQ(target.description, "d");
    EXPECT_EQ(target.help_text, "h");
    EXPECT_EQ(target.identifier, "id");
    EXPECT_EQ(target.role, (AccessibleRole { 3, 2 }));
    // The update left hidden at its default, and that does not clear a flag already set.
    EXPECT_TRUE(target.hidden);
    EXPECT_EQ(target.selected, true);

    // Starting afresh keeps the earlier label out of the second merge.
    update = {};
    update.role = AccessibleRole { 1, 0 };
    update.second_flag = true;
    // An explicit false counts as a value and overwrites true, whereas the first merge left
    // selected unset and kept it.
    update.selected = false;
    merge_accessible_props(target, update);
    EXPECT_EQ(target.role, (AccessibleRole { 1, 0 }));
    EXPECT_TRUE(target.second_flag);
    EXPECT_TRUE(target.hidden);
    EXPECT_EQ(target.selected, false);
}

TEST(SpecValues, Dates)
{
    struct Case {
        int32_t year;
        uint8_t month, day;
        bool exists;
    };
    // Centuries are leap years only when divisible by 400, so 1900 fails and 2000 passes. The same
    // rule runs on below zero: -100 fails, -400 passes.
    const Case cases[] = {
        { 2024, 2, 29, true },
        { 2000, 2, 29, true },
        { 2023, 2, 29, false },
        { 1900, 2, 29, false },
        { 2024, 4, 31, false },
        { 2024, 4, 30, true },
        { 2024, 12, 31, true },
        { 2024, 13, 1, false },
        { 2024, 0, 1, false },
        { 2024, 1, 0, false },
        { -4, 2, 29, true },
        { -100, 2, 29, false },
        { -400, 2, 29, true },
    };
    for (const Case& c : cases)
        EXPECT_EQ(date_from_ymd(c.year, c.month, c.day).has_value(), c.exists)
            << c.year << "-" << int(c.month) << "-" << int(c.day);
    EXPECT_EQ(date_text(*date_from_ymd(2026, 3, 7)), "2026-03-07");
    // Years are padded to four digits, so 5 prints as 0005.
    EXPECT_EQ(date_text(*date_from_ymd(5, 11, 12)), "0005-11-12");
}

TEST(SpecValues, ClockTimes)
{
    // Seconds wrap around the day in both directions: -1 becomes 86399, or 23:59:59, and three
    // days back plus 60 seconds becomes 00:01. The seconds part is printed only when it is not
    // zero.
    const std::pair<int64_t, const char*> cases[] = {
        { 86'400, "00:00" },
        { 3'661, "01:01:01" },
        { -1, "23:59:59" },
        { 9 * 3600 + 5 * 60, "09:05" },
        { 9 * 3600 + 5 * 60 + 30, "09:05:30" },
        { -86'400 * 3 + 60, "00:01" },
    };
    for (auto& [seconds, expected] : cases)
        EXPECT_EQ(clock_time_text(clock_time_from_seconds(seconds)), expected) << seconds;
}

TEST(SpecValues, SplitUrlScheme)
{
    EXPECT_EQ(split_url_scheme("demo://settings/general"), "settings/general");
    // The split is at the first "://", so a later one stays in the result. Text without a
    // separator comes back whole.
    EXPECT_EQ(split_url_scheme("a://b://c"), "b://c");
    EXPECT_EQ(split_url_scheme("settings"), "settings");
    EXPECT_EQ(split_url_scheme("x://"), "");
}
