/*
 * Checks the small readers and tests through which a sidebar row shows its label, badge, icons and
 * values. Each is made from a SidebarRow, whose signal holds the display row, so replacing the row
 * in that signal changes the answers without rebuilding the reader. The value tests also take a
 * function that yields records and match them by the row's id.
 */
#include "qel_core_testing/fixture.hpp"
#include "qel_pieces/nav/row_readers.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/runtime.hpp"

#include <gtest/gtest.h>

using namespace qel_pieces;
using namespace qel_pieces::nav;
using qel_core::testing::run_fresh;

namespace {

NavDisplayRow sidebar_item(std::string id, std::optional<std::string> icon, std::optional<std::string> trailing)
{
    NavDisplayRow row;
    row.id = id;
    row.display_id = "item:" + id;
    row.label = "Label " + id;
    row.icon = std::move(icon);
    row.trailing_icon = std::move(trailing);
    return row;
}

SidebarRow sidebar_state(NavDisplayRow row)
{
    // The id is copied out first because the row is moved into its signal on the next line.
    std::string id = row.display_id;
    return SidebarRow { qel_reactive::create_signal(std::move(row)), qel_reactive::create_signal(std::move(id)) };
}

} // namespace

TEST(NavRowReaders, TextsAndTestsFollowTheRow)
{
    run_fresh([] {
        SidebarRow row = sidebar_state(sidebar_item("a", std::string("/icons/a.svg"), std::string("star")));
        std::vector<std::string> labels;
        auto label = nav_label_reader(row);
        // The effect runs once on creation, which gives "Label a", and again when the row's signal
        // changes. One reader therefore serves both rows.
        qel_reactive::create_effect([&, label] { labels.push_back(label()); });

        EXPECT_EQ(nav_badge_reader(row)(), "");
        EXPECT_TRUE(nav_path_test(row, RowText::Icon)());
        // The text "star" is present but is not a path, so this test and the presence test below
        // differ on the same field.
        EXPECT_FALSE(nav_path_test(row, RowText::TrailingIcon)());
        EXPECT_TRUE(nav_presence_test(row, RowText::TrailingIcon)());
        EXPECT_FALSE(nav_header_test(row)());

        NavDisplayRow next = sidebar_item("b", std::string(""), std::nullopt);
        next.badge = "4";
        row.row.set(next);
        qel_reactive::run_reactive_turn();
        EXPECT_EQ(labels, (std::vector<std::string> { "Label a", "Label b" }));
        EXPECT_EQ(nav_badge_reader(row)(), "4");
        EXPECT_FALSE(nav_path_test(row, RowText::Icon)()); // the empty text is no path
        EXPECT_FALSE(nav_path_test(row, RowText::TrailingIcon)()); // nor is an absent one
        EXPECT_FALSE(nav_presence_test(row, RowText::TrailingIcon)());
    });
}

TEST(NavRowReaders, ValueTestsLookTheRowUpInTheRecords)
{
    run_fresh([] {
        // Record "a" has a number and "b" exists without one, so the two tests can disagree; "c"
        // has no record at all.
        RowValues values = [] {
            return std::vector<RowValueRecord> { { std::string("a"), 0.5 }, { std::string("b"), std::nullopt } };
        };
        auto tests = [&](NavDisplayRow shown) {
            SidebarRow row = sidebar_state(std::move(shown));
            return std::pair(nav_number_test(row, values)(), nav_record_test(row, values)());
        };
        EXPECT_EQ(tests(sidebar_item("a", std::nullopt, std::nullopt)), std::pair(true, true));
        EXPECT_EQ(tests(sidebar_item("b", std::nullopt, std::nullopt)), std::pair(false, true));
        EXPECT_EQ(tests(sidebar_item("c", std::nullopt, std::nullopt)), std::pair(false, false));
        // The header has no id. Its display id contains "a", yet it must not match the record of
        // that name.
        NavDisplayRow header;
        header.header = true;
        header.display_id = "header:a";
        EXPECT_EQ(tests(header), std::pair(false, false));
    });
}
