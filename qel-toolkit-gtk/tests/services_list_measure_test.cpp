// Scroll targets of list views: the estimate, the end of the content, and a list's knowledge of its bound rows.
#include "qel_toolkit_gtk/list_measure.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace qel_toolkit_gtk;

TEST(ListScrollTarget, EstimateAndEnd)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double value, upper, page;
        uint32_t rows;
        uint8_t mode;
        uint32_t row;
        double expected;
    };
    for (Case c : std::initializer_list<Case> {
             { 0, 2000, 500, 20, 1, 10, 1000 }, // row 10 of 20
             { 0, 2000, 500, 20, 1, 19, 1500 }, // capped at the end
             { 0, 300, 500, 20, 0, 3, -200 }, // the end, negative for short content, unchanged
             { 0, 300, 500, 20, 7, 3, -200 }, // any mode but 1 means the end
             { 0, 2000, 500, 0, 1, 3, 1500 }, // no rows: an infinite estimate gives the end
             { 0, 2000, nan, 20, 1, 10, 1000 }, // an unknown end leaves the estimate
         })
        EXPECT_EQ(list_scroll_target(c.value, c.upper, c.page, c.rows, c.mode, c.row, nullptr), c.expected)
            << c.upper << " " << c.rows << " " << int(c.mode) << " " << c.row;
}

TEST(ListScrollTarget, BoundRowsAndPinnedOverlayAreClamped)
{
    ListScrollState state;
    state.row_offset = [](uint32_t row) -> std::optional<double> {
        if (row == 4)
            return 120.0;
        return std::nullopt;
    };
    state.pinned_overlay_height = [](uint32_t row) { return row == 0 ? 500.0 : 30.0; };
    // A bound row: its offset plus the current value, less the overlay.
    EXPECT_EQ(list_scroll_target(300, 2000, 500, 20, 1, 4, &state), 390);
    // An unbound row: the estimate less the overlay.
    EXPECT_EQ(list_scroll_target(0, 2000, 500, 20, 1, 10, &state), 970);
    EXPECT_EQ(list_scroll_target(0, 2000, 500, 20, 1, 19, &state), 1500); // 1870 clamped to the end
    EXPECT_EQ(list_scroll_target(0, 2000, 500, 20, 1, 0, &state), 0); // -500 clamped to the top
    EXPECT_EQ(list_scroll_target(0, 300, 500, 20, 1, 10, &state), 0); // short content: no range at all
    EXPECT_EQ(list_scroll_target(0, 2000, 500, 0, 1, 0, &state), 0); // 0 x infinity is no number: the top
    EXPECT_EQ(list_scroll_target(0, 2000, 500, 20, 0, 10, &state), 1500); // mode 0 ignores the state
}

} // namespace
