#include "browser/navigation.hpp"
#include "browser/tabs.hpp"
#include "chrome/tab_drop.hpp"
#include "chrome/tab_list.hpp"
#include "chrome/tests/chrome_fixture.hpp"
#include "qel_core/tree/ops.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace qelapp::chrome {
namespace {

using namespace qelapp::chrome::testing;
namespace event = qel_core::tree::event;

// Tabs 2.. opened in the background after the start tab, each on its own page.
std::vector<std::string> strip_open_tabs(BrowserHarness& harness, const Browser& browser, int count)
{
    browser::navigate_selected(browser, "https://example.com/0", false);
    for (int i = 1; i < count; ++i) {
        browser::insert_new_tab(browser,
            browser::NewTab { std::nullopt, "https://example.com/" + std::to_string(i), "", false, false },
            browser::Select::Background);
    }
    harness.settle();
    return browser.order().get_untracked();
}

NodeId strip_build(ChromeWindow& window, PieceBox piece)
{
    return std::move(*piece).build(window.root);
}

TEST(TabStrip, ButtonsPerTabWithCloseOnHover)
{
    run_chrome_test([](BrowserHarness& harness, ChromeWindow& window) {
        Browser browser = window.browser();
        auto order = strip_open_tabs(harness, browser, 3);
        // The page frame of a wide window shows the strip.
        ASSERT_TRUE(window.find("tab_strip"));
        for (const auto& id : order) {
            EXPECT_TRUE(window.find("tab:" + id)) << id;
            EXPECT_FALSE(window.find("tab_close:" + id)) << "no close button before the pointer comes";
        }
        NodeId second = window.node("tab:" + order[1]);
        send(harness, second, event::Hover { 1, 1, 0 });
        ASSERT_TRUE(window.find("tab_close:" + order[1]));
        EXPECT_FALSE(window.find("tab_close:" + order[0]));
        send(harness, second, event::Hover { 2, 2, 1 });
        send(harness, second, event::Hover { 2, 2, 2 });
        EXPECT_FALSE(window.find("tab_close:" + order[1])) << "leaving hides it";

        // A tap selects; the close button closes that tab.
        send(harness, second, event::Tap {});
        EXPECT_EQ(browser.selected().get_untracked(), order[1]);
        send(harness, window.node("tab:" + order[2]), event::Hover { 1, 1, 0 });
        send(harness, window.node("tab_close:" + order[2]), event::Activate {});
        EXPECT_EQ(browser.order().get_untracked(), (std::vector<std::string> { order[0], order[1] }));
        EXPECT_FALSE(window.find("tab:" + order[2]));

        // Moving a tab moves its button: the same node, now first.
        NodeId moved = window.node("tab:" + order[1]);
        browser::move_tab_id(browser.tabs_model, order[1], 0);
        harness.settle();
        EXPECT_EQ(window.node("tab:" + order[1]), moved);

        strip_build(window, build_tab_button(window.chrome, "77"));
        EXPECT_FALSE(window.find("tab:77")) << "an id without a tab gives an empty piece";
    });
}

TEST(TabStrip, Colours)
{
    run_chrome_test([](BrowserHarness&, ChromeWindow&) {
        // The light appearance.
        EXPECT_EQ(tab_strip_tint(), (Color { 0, 0, 0, 0.07 }));
        EXPECT_EQ(tab_strip_shade(), (Color { 0, 0, 0, 0 }));
        EXPECT_EQ(tab_button_fill(true), (Color { 1, 1, 1, 1 }));
        EXPECT_EQ(tab_button_fill(false), (Color { 0, 0, 0, 0 }));
        EXPECT_EQ(tab_button_overlay(true, true), (Color { 0, 0, 0, 0 }));
        EXPECT_EQ(tab_button_overlay(false, true), (Color { 0, 0, 0, 0.05 }));
        EXPECT_EQ(tab_button_overlay(false, false), (Color { 0, 0, 0, 0 }));
    });
}

TEST(TabOverview, LinesAndColumns)
{
    std::vector<std::string> five { "1", "2", "3", "4", "5" };
    auto wide = overview_lines(five, 4);
    ASSERT_EQ(wide.size(), 2u);
    EXPECT_EQ(overview_line_key(wide[0]), "1,2,3,4");
    EXPECT_EQ(overview_line_key(wide[1]), "5");
    auto narrow = overview_lines(five, 2);
    std::vector<std::string> keys;
    for (const auto& line : narrow)
        keys.push_back(overview_line_key(line));
    EXPECT_EQ(keys, (std::vector<std::string> { "1,2", "3,4", "5" }));
    EXPECT_TRUE(overview_lines({}, 4).empty());
}

TEST(TabOverview, CardsSelectAndClose)
{
    run_chrome_test([](BrowserHarness& harness, ChromeWindow& window) {
        Browser browser = window.browser();
        auto order = strip_open_tabs(harness, browser, 3);
        EXPECT_FALSE(window.find("overview"));
        browser.overview_open.set(true);
        ASSERT_TRUE(harness.settle_until([&] { return window.find("overview").has_value(); }));
        for (const auto& id : order) {
            EXPECT_TRUE(window.find("tab_card:" + id)) << id;
            EXPECT_TRUE(window.find("card_close:" + id)) << id;
        }
        ASSERT_TRUE(window.find("tab_grid"));
        ASSERT_TRUE(window.find("tab_count"));

        // A card's close button closes its tab; its card goes.
        send(harness, window.node("card_close:" + order[2]), event::Activate {});
        EXPECT_FALSE(window.find("tab_card:" + order[2]));
        EXPECT_EQ(browser.order().get_untracked().size(), 2u);

        // A tap on a card selects its tab and closes the overview.
        send(harness, window.node("tab_card:" + order[1]), event::Tap {});
        EXPECT_EQ(browser.selected().get_untracked(), order[1]);
        EXPECT_FALSE(browser.overview_open.get_untracked());
        EXPECT_FALSE(window.find("overview"));

        // Done closes it without changing the selection.
        browser.overview_open.set(true);
        ASSERT_TRUE(harness.settle_until([&] { return window.find("overview").has_value(); }));
        send(harness, window.node("overview_done"), event::Activate {});
        EXPECT_FALSE(browser.overview_open.get_untracked());
        EXPECT_EQ(browser.selected().get_untracked(), order[1]);
        EXPECT_FALSE(window.find("overview"));
    });
}

TEST(TabOverview, CellTapOfAClosedTabOnlyClosesTheOverview)
{
    run_chrome_test([](BrowserHarness& harness, ChromeWindow& window) {
        Browser browser = window.browser();
        auto order = strip_open_tabs(harness, browser, 2);
        browser.overview_open.set(true);
        overview_cell_tap(browser, "999");
        EXPECT_EQ(browser.selected().get_untracked(), order[0]);
        EXPECT_FALSE(browser.overview_open.get_untracked());
    });
}

TEST(TabOverview, OverlayFlagMirrorsAndDismisses)
{
    run_chrome_test([](BrowserHarness& harness, ChromeWindow& window) {
        Browser browser = window.browser();
        Signal<bool> overlay = qel_reactive::create_signal(false);
        tab_overview_effects(browser, overlay);
        harness.settle();
        browser.overview_open.set(true);
        harness.settle();
        EXPECT_TRUE(overlay.get_untracked());
        overlay.set(false);
        harness.settle();
        EXPECT_FALSE(browser.overview_open.get_untracked()) << "dismissing the overlay lowers the window's flag";
        overlay.set(true);
        harness.settle();
        EXPECT_FALSE(browser.overview_open.get_untracked()) << "raising the overlay does not raise it";
    });
}

TEST(TabView, StripCommandsReachTheTabs)
{
    run_chrome_test([](BrowserHarness& harness, ChromeWindow& window) {
        Browser browser = window.browser();
        auto order = strip_open_tabs(harness, browser, 3);
        // Under an owner of its own, gone before the window's signals are.
        qel_reactive::NodeKey owner = qel_reactive::create_child_owner_of(qel_reactive::root_owner());
        qel_reactive::with_owner(owner, [&] { strip_build(window, build_tab_list(window.chrome).piece); });
        harness.settle();
        NodeId tabs = window.node("tabs");
        auto command = [&](std::string id, std::string_view name, double number) {
            send(harness, tabs, event::Named { std::move(id), std::string(name), number });
        };
        command(order[0], "qel:tab-move", 2.7);
        EXPECT_EQ(browser.order().get_untracked(), (std::vector<std::string> { order[1], order[2], order[0] }));
        command(order[0], "qel:tab-move", -1);
        command(order[0], "qel:tab-move", std::nan(""));
        EXPECT_EQ(browser.order().get_untracked().back(), order[0]);
        command("999", "qel:tab-close", 0);
        EXPECT_EQ(browser.order().get_untracked().size(), 3u);
        command(order[1], "qel:tab-close", 0);
        EXPECT_EQ(browser.order().get_untracked(), (std::vector<std::string> { order[2], order[0] }));
        command({}, "qel:tab-new", 0);
        EXPECT_EQ(browser.order().get_untracked().size(), 3u);
        qel_reactive::dispose_owner(owner);
    });
}

TEST(TabShortcuts, ControlTabCyclesTheTabs)
{
    run_chrome_test([](BrowserHarness& harness, ChromeWindow& window) {
        Browser browser = window.browser();
        auto order = strip_open_tabs(harness, browser, 3);
        struct Step {
            const char* key;
            uint8_t modifiers;
            bool taken;
            size_t selected;
        };
        for (Step step : { Step { "Tab", 10, true, 1 }, Step { "Tab", 10, true, 2 }, Step { "Tab", 10, true, 0 },
                 Step { "ISO_Left_Tab", 11, true, 2 }, Step { "Tab", 0, false, 2 }, Step { "Tab", 4, false, 2 } }) {
            EXPECT_EQ(tab_switch_shortcut(browser, step.key, step.modifiers), step.taken) << step.key;
            harness.settle();
            EXPECT_EQ(browser.selected().get_untracked(), order[step.selected]) << step.key;
        }
    });
}

TEST(TabDrop, AcceptAndMove)
{
    run_chrome_test([](BrowserHarness& harness, ChromeWindow& window) {
        Browser browser = window.browser();
        auto order = strip_open_tabs(harness, browser, 4);
        std::string type(document_tab_type);
        EXPECT_EQ(document_tab_drop_accept({ { "text/plain", type }, true }), 2);
        EXPECT_EQ(document_tab_drop_accept({ { type }, false }), 0) << "from another application";
        EXPECT_EQ(document_tab_drop_accept({ { "text/plain" }, true }), 0);
        EXPECT_EQ(document_tab_drop_accept({ { type + "x" }, true }), 0);

        TabDropTarget target { order[2], browser.tabs_model, 7 };
        auto drop = [&](std::string payload) {
            return document_tab_drop(target, { { "text/plain", "x" }, { type, std::move(payload) } });
        };
        EXPECT_FALSE(drop(document_tab_payload(8, order[0]))) << "another strip";
        EXPECT_FALSE(drop("7:999"));
        EXPECT_FALSE(drop(std::string("7:\xff\xfe")));
        EXPECT_FALSE(document_tab_drop(target, {}));
        EXPECT_FALSE(document_tab_drop(target, { { "text/plain", document_tab_payload(7, order[0]) } }));
        EXPECT_EQ(browser.order().get_untracked(), order);
        EXPECT_TRUE(drop(document_tab_payload(7, order[2]))) << "onto itself";
        EXPECT_EQ(browser.order().get_untracked(), order);

        // From before the target it lands after it; from after, before it.
        EXPECT_TRUE(drop(document_tab_payload(7, order[0])));
        EXPECT_EQ(
            browser.order().get_untracked(), (std::vector<std::string> { order[1], order[2], order[0], order[3] }));
        EXPECT_TRUE(drop(document_tab_payload(7, order[3])));
        EXPECT_EQ(
            browser.order().get_untracked(), (std::vector<std::string> { order[1], order[3], order[2], order[0] }));
        EXPECT_EQ(document_tab_payload(3, "a:b"), "3:a:b");
    });
}

} // namespace
} // namespace qelapp::chrome
