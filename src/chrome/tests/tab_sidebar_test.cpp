#include "browser/tabs.hpp"
#include "chrome/tab_sidebar.hpp"
#include "chrome_fixture.hpp"
#include "qel_core/ambient.hpp"
#include "qel_core_testing/recording_tree.hpp"
#include "qel_pieces/row_model.hpp"

#include <gtest/gtest.h>

namespace qelapp::chrome {
namespace {

using testing::ChromeWindow;
using testing::run_chrome_test;
using testing::send;
using namespace qel_core::tree;

std::vector<uint64_t> sidebar_selection(ChromeWindow& window)
{
    const auto* widget = window.tree->list_widget(window.node("tab_sidebar"));
    return widget ? widget->selection : std::vector<uint64_t> { 99 };
}

TEST(TabSidebar, ShownInAWideWindowItsSelectionFollowsTheSelectedTabBothWays)
{
    run_chrome_test([](BrowserHarness& harness, ChromeWindow& window) {
        Browser browser = window.browser();
        auto order = open_background_tabs(harness, browser, 3);
        EXPECT_FALSE(window.find("tab_sidebar")) << "1024 wide: the tab bar lists the tabs";
        EXPECT_EQ(testing::tab_bar_shown(window), true);

        qel_core::ambient::override_size_classes(tab_sidebar_width_class, 1);
        harness.settle();
        ASSERT_TRUE(window.find("tab_sidebar"));
        EXPECT_EQ(testing::tab_bar_shown(window), false) << "the tab bar stands aside";
        EXPECT_EQ(sidebar_selection(window), std::vector<uint64_t> { 0 });

        // The selected tab changed elsewhere: the list selects its row once the posted task ran.
        browser::select_tab(browser, order[2]);
        harness.settle();
        EXPECT_EQ(sidebar_selection(window), std::vector<uint64_t> { 2 });

        // The list's own selection selects the tab; a row no tab has changes nothing.
        send(harness, window.node("tab_sidebar"), event::SelectIndex { 1 });
        EXPECT_EQ(browser.selected().get_untracked(), order[1]);
        send(harness, window.node("tab_sidebar"), event::SelectIndex { 7 });
        EXPECT_EQ(browser.selected().get_untracked(), order[1]);

        // Closing the selected tab selects the row of the tab that takes its place.
        browser::close_tab_by_id(browser, order[1]);
        harness.settle();
        auto left = browser.order().get_untracked();
        ASSERT_EQ(left.size(), 2u);
        auto selected = browser.selected().get_untracked();
        ASSERT_TRUE(selected);
        uint64_t position = *selected == left[0] ? 0 : 1;
        EXPECT_EQ(sidebar_selection(window), std::vector<uint64_t> { position });

        // Narrower again: the tab bar comes back.
        qel_core::ambient::override_size_classes(2, 1);
        harness.settle();
        EXPECT_FALSE(window.find("tab_sidebar"));
        EXPECT_EQ(testing::tab_bar_shown(window), true);
    });
}

TEST(TabSidebar, BoundValuesAreTheRowKeysOfTabNumbers)
{
    run_chrome_test([](BrowserHarness& harness, ChromeWindow& window) {
        Browser browser = window.browser();
        auto order = open_background_tabs(harness, browser, 2);
        uint64_t second = browser::parse_tab_id(order[1]).value().number;
        tab_sidebar_select(browser, qel_pieces::row_key(second));
        EXPECT_EQ(browser.selected().get_untracked(), order[1]);
        EXPECT_EQ(qel_reactive::untrack([&] { return tab_sidebar_selected_key(browser); }),
            std::optional<uint64_t>(qel_pieces::row_key(second)));
        // A key no open tab has, and none, select nothing.
        tab_sidebar_select(browser, second);
        tab_sidebar_select(browser, std::nullopt);
        EXPECT_EQ(browser.selected().get_untracked(), order[1]);
    });
}

} // namespace
} // namespace qelapp::chrome
