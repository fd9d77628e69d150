#include "browser/navigation.hpp"
#include "browser/tabs.hpp"
#include "chrome/tab_drop.hpp"
#include "chrome/tab_list.hpp"
#include "chrome/tests/chrome_fixture.hpp"
#include "qel_core/ambient.hpp"
#include "qel_core/tree/ops.hpp"
#include "qel_core/windows.hpp"
#include "qel_pieces/decorators/drag_drop.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace qelapp::chrome {
namespace {

using namespace qelapp::chrome::testing;
namespace event = qel_core::tree::event;

// What a tab's drag carries, as its drag source writes it.
std::string document_tab_payload(uint64_t strip, std::string_view tab)
{
    return tab_drop_items(qel_pieces::document_tab_transfer(strip, tab)).at(0).second;
}

NodeId strip_build(ChromeWindow& window, PieceBox piece)
{
    return std::move(*piece).build(window.root);
}

// The buttons of the tabs, as the tab sidebar's rows hold them, built under the window's root.
void build_tab_buttons(ChromeWindow& window, const Chrome& chrome, const std::vector<std::string>& ids)
{
    for (const std::string& id : ids)
        strip_build(window, build_tab_button(chrome, id));
}

TEST(TabButtons, ButtonsPerTabWithCloseOnHover)
{
    run_chrome_test([](BrowserHarness& harness, ChromeWindow& window) {
        Browser browser = window.browser();
        auto order = open_background_tabs(harness, browser, 3);
        build_tab_buttons(window, window.chrome, order);
        harness.settle();
        for (const auto& id : order) {
            EXPECT_TRUE(window.find("tab:" + id)) << id;
            EXPECT_FALSE(window.find("tab_close:" + id)) << "no close button before the pointer comes";
        }
        NodeId second = window.node("tab:" + order[1]);
        send(harness, second, event::Hover { 1, 1, qel_core::tree::HoverPhase::Enter });
        ASSERT_TRUE(window.find("tab_close:" + order[1]));
        EXPECT_FALSE(window.find("tab_close:" + order[0]));
        send(harness, second, event::Hover { 2, 2, qel_core::tree::HoverPhase::Motion });
        send(harness, second, event::Hover { 2, 2, qel_core::tree::HoverPhase::Leave });
        EXPECT_FALSE(window.find("tab_close:" + order[1])) << "leaving hides it";

        // A tap selects; the close button closes that tab.
        send(harness, second, event::Tap {});
        EXPECT_EQ(browser.selected().get_untracked(), order[1]);
        send(harness, window.node("tab:" + order[2]), event::Hover { 1, 1, qel_core::tree::HoverPhase::Enter });
        send(harness, window.node("tab_close:" + order[2]), event::Activate {});
        EXPECT_EQ(browser.order().get_untracked(), (std::vector<std::string> { order[0], order[1] }));

        strip_build(window, build_tab_button(window.chrome, "77"));
        EXPECT_FALSE(window.find("tab:77")) << "an id without a tab gives an empty piece";
    });
}

// The nodes of that kind, and those with an id starting with the prefix, in the subtree of `node`.
size_t strip_count(ChromeWindow& window, NodeId node, std::string_view kind, std::string_view id_prefix = {})
{
    const auto* recorded = window.tree->node(node);
    if (!recorded)
        return 0;
    bool counted = id_prefix.empty() ? recorded->kind == kind : recorded->id && recorded->id->starts_with(id_prefix);
    size_t count = counted ? 1 : 0;
    for (NodeId child : recorded->children)
        count += strip_count(window, child, kind, id_prefix);
    return count;
}

// Whether the element `prefix` + `id` has a canvas drawn within its wrappers, below the line that holds it: the
// selected card's outline, the selected tab's mark.
bool drawn_over(ChromeWindow& window, std::string_view prefix, const std::string& id)
{
    NodeId element = window.node(std::string(prefix) + id);
    while (true) {
        NodeId parent = window.tree->node(element)->parent;
        if (!window.tree->node(parent) || strip_count(window, parent, {}, prefix) > 1)
            break;
        element = parent;
    }
    return strip_count(window, element, "qel.canvas") != 0;
}

bool card_outlined(ChromeWindow& window, const std::string& id)
{
    return drawn_over(window, "tab_card:", id);
}

TEST(TabButtons, IconsShowTheFaviconOnceTheTabHasOne)
{
    run_chrome_test([](BrowserHarness& harness, ChromeWindow& window) {
        Browser browser = window.browser();
        auto order = open_background_tabs(harness, browser, 2);
        build_tab_buttons(window, window.chrome, order);
        harness.settle();
        NodeId button = window.node("tab:" + order[0]);
        EXPECT_EQ(strip_count(window, button, "qel.image"), 0u) << "a page without an icon shows its monogram";
        auto tab = browser::tab_by_id_untracked(browser, order[0]);
        ASSERT_TRUE(tab);
        tab->favicon.set(std::make_shared<const std::string>("\x89PNG\r\n\x1a\n"));
        harness.settle();
        EXPECT_EQ(strip_count(window, window.node("tab:" + order[0]), "qel.image"), 1u);
        EXPECT_EQ(strip_count(window, window.node("tab:" + order[1]), "qel.image"), 0u);
    });
}

TEST(TabButtons, TheSelectedTabAloneCarriesTheMark)
{
    run_chrome_test([](BrowserHarness& harness, ChromeWindow& window) {
        Browser browser = window.browser();
        auto order = open_background_tabs(harness, browser, 3);
        build_tab_buttons(window, window.chrome, order);
        harness.settle();
        ASSERT_EQ(order.size(), 3u);
        auto marked = [&] {
            std::vector<std::string> ids;
            for (const std::string& id : browser.order().get_untracked()) {
                if (drawn_over(window, "tab:", id))
                    ids.push_back(id);
            }
            return ids;
        };
        EXPECT_EQ(marked(), std::vector<std::string> { order[0] });
        // The mark follows the selection.
        for (size_t pick : { 2u, 1u }) {
            browser::select_tab(browser, order[pick]);
            harness.settle();
            EXPECT_EQ(marked(), std::vector<std::string> { order[pick] }) << pick;
        }
        // Closing the selected tab hands the mark to the tab selected next.
        browser::close_tab_by_id(browser, order[1]);
        harness.settle();
        ASSERT_TRUE(browser.selected().get_untracked());
        EXPECT_EQ(marked(), std::vector<std::string> { *browser.selected().get_untracked() });
    });
}

TEST(TabButtons, Colours)
{
    run_chrome_test([](BrowserHarness&, ChromeWindow&) {
        // The light appearance.
        EXPECT_EQ(tab_button_fill(true), (Color { 1, 1, 1, 1 }));
        EXPECT_EQ(tab_button_fill(false), (Color { 0, 0, 0, 0 }));
        EXPECT_EQ(tab_button_overlay(true, true), (Color { 0, 0, 0, 0 }));
        EXPECT_EQ(tab_button_overlay(false, true), (Color { 0, 0, 0, 0.05 }));
        EXPECT_EQ(tab_button_overlay(false, false), (Color { 0, 0, 0, 0 }));
    });
}

// The tab whose page the tab view was told to show last: the pages stand in tab order.
std::optional<std::string> shown_tab(ChromeWindow& window)
{
    std::optional<uint64_t> shown;
    namespace t = qel_core::tree;
    for (const t::NavNodeValue& nav : window.tree->values_of<t::kinds::Nav, t::NavNodeValue>(window.node("tabs"))) {
        if (const auto* show = std::get_if<t::NavNodeValue::Show>(&nav.change))
            shown = show->index;
    }
    auto order = window.browser().order().get_untracked();
    return shown && *shown < order.size() ? std::optional(order[*shown]) : std::nullopt;
}

TEST(TabPages, EveryTabKeepsItsWebViewAndOnlyTheSelectedIsShown)
{
    run_chrome_test([](BrowserHarness& harness, ChromeWindow& window) {
        Browser browser = window.browser();
        auto order = open_background_tabs(harness, browser, 3);
        for (const auto& id : order) {
            browser::select_tab(browser, id);
            harness.settle();
        }
        browser::select_tab(browser, order[0]);
        harness.settle();
        std::vector<NodeId> views;
        for (const auto& id : order)
            views.push_back(window.node("webview:" + id));
        auto shown = [&] {
            std::vector<std::optional<bool>> flags;
            for (const auto& id : order)
                flags.push_back(shown_tab(window) == id);
            return flags;
        };
        using Flags = std::vector<std::optional<bool>>;
        EXPECT_EQ(shown(), (Flags { true, false, false }));

        // Selecting another tab and back hides and shows the same views: nothing is rebuilt.
        uint64_t loads = browser::tab_by_id_untracked(browser, order[0])->navigation_count.get_untracked();
        size_t nodes = window.tree->live_nodes();
        for (const auto& id : { order[1], order[2], order[0] }) {
            browser::select_tab(browser, id);
            harness.settle();
        }
        for (size_t i = 0; i < order.size(); ++i)
            EXPECT_EQ(window.find("webview:" + order[i]), views[i]) << order[i];
        EXPECT_EQ(shown(), (Flags { true, false, false }));
        EXPECT_EQ(window.tree->live_nodes(), nodes);
        EXPECT_EQ(browser::tab_by_id_untracked(browser, order[0])->navigation_count.get_untracked(), loads);
        browser::select_tab(browser, order[2]);
        harness.settle();
        EXPECT_EQ(shown(), (Flags { false, false, true }));

        // A moved tab keeps its page; a closed one takes its page along.
        browser::move_tab_id(browser.tabs_model, order[2], 0);
        harness.settle();
        EXPECT_EQ(window.find("webview:" + order[2]), views[2]);
        browser::close_tab_by_id(browser, order[1]);
        harness.settle();
        EXPECT_FALSE(window.tree->contains(views[1]));
        EXPECT_EQ(window.find("webview:" + order[0]), views[0]);
        EXPECT_EQ(window.find("webview:" + order[2]), views[2]);
    });
}

// Whether a menu is the application menu.
bool is_app_menu(const std::vector<qel_core::tree::MenuEntry>& entries)
{
    return entries.size() == 16 && std::holds_alternative<qel_core::tree::MenuItem>(entries[0].value)
        && std::get<qel_core::tree::MenuItem>(entries[0].value).id == "more_forward";
}

// The menu buttons a window shows: the page menu's, in the toolbar ("more") or in the narrow address bar
// ("page_menu"), and how many live buttons open the application menu.
struct MenuButtons {
    bool more { false };
    bool page_menu { false };
    size_t application { 0 };
    friend bool operator==(const MenuButtons&, const MenuButtons&) = default;
};

MenuButtons menu_buttons(ChromeWindow& window)
{
    MenuButtons found { window.find("more").has_value(), window.find("page_menu").has_value(), 0 };
    for (const auto& entry : window.tree->button_menus)
        if (window.tree->contains(entry.first) && is_app_menu(entry.second()))
            ++found.application;
    return found;
}

TEST(MenuButtons, OneInEveryWidthAndState)
{
    run_chrome_test([](BrowserHarness& harness, ChromeWindow& window) {
        // A wide window has the menu bar, and the toolbar ends with the page menu's button and the application
        // menu's.
        EXPECT_EQ(menu_buttons(window), (MenuButtons { true, false, 1 }));
        EXPECT_EQ(tab_bar_shown(window), true);
        // A compact window hides the tab bar; the address bar has the page menu, there while the address is edited
        // too, when Cancel shows beside the capsule; the application menu's button ends the row of buttons under it,
        // which gives way to the keyboard while the address is edited.
        qel_core::ambient::override_size_classes(0, 1);
        harness.settle();
        EXPECT_EQ(tab_bar_shown(window), false);
        EXPECT_EQ(menu_buttons(window), (MenuButtons { false, true, 1 }));
        window.browser().address_bar.editing.set(true);
        harness.settle();
        EXPECT_EQ(menu_buttons(window), (MenuButtons { false, true, 0 }));
        EXPECT_TRUE(window.find("address_cancel"));
        window.browser().address_bar.editing.set(false);
        harness.settle();
        EXPECT_EQ(menu_buttons(window), (MenuButtons { false, true, 1 }));
        qel_core::ambient::clear_size_class_override();
        harness.settle();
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
        auto order = open_background_tabs(harness, browser, 3);
        EXPECT_FALSE(window.find("overview"));
        browser.overview_open.set(true);
        ASSERT_TRUE(harness.settle_until([&] { return window.find("overview").has_value(); }));
        for (const auto& id : order) {
            EXPECT_TRUE(window.find("tab_card:" + id)) << id;
            EXPECT_TRUE(window.find("card_close:" + id)) << id;
        }
        ASSERT_TRUE(window.find("tab_grid"));
        ASSERT_TRUE(window.find("tab_count"));

        // The selected card alone is outlined; the outline follows the selection.
        auto outlined = [&](const std::string& id) { return card_outlined(window, id); };
        EXPECT_TRUE(outlined(order[0]));
        EXPECT_FALSE(outlined(order[1]));
        browser::select_tab(browser, order[1]);
        harness.settle();
        EXPECT_FALSE(outlined(order[0]));
        EXPECT_TRUE(outlined(order[1]));
        browser::select_tab(browser, order[0]);
        harness.settle();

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

// The overview's lines as the tree holds them: for each line, its cards' ids and its number of cells (cards and
// fillers). With more than one line, the lines are the children of the cards' nearest common holder; a line's cells
// are the children of its first holder of more than one.
struct OverviewLine {
    std::vector<std::string> ids;
    size_t cells { 0 };
    friend bool operator==(const OverviewLine&, const OverviewLine&) = default;
    friend void PrintTo(const OverviewLine& line, std::ostream* out)
    {
        *out << "{";
        for (const std::string& id : line.ids)
            *out << " " << id;
        *out << " in " << line.cells << " cells }";
    }
};

std::vector<OverviewLine> overview_lines_shown(const ChromeWindow& window, const std::vector<std::string>& ids)
{
    const ChromeTree& tree = *window.tree;
    // Each card's holders, the outermost first.
    std::vector<std::vector<NodeId>> paths;
    for (const std::string& id : ids) {
        std::vector<NodeId> path;
        for (std::optional<NodeId> at = window.find("tab_card:" + id); at && tree.node(*at);
             at = tree.node(*at)->parent.is_some() ? std::optional(tree.node(*at)->parent) : std::nullopt)
            path.insert(path.begin(), *at);
        if (path.empty())
            return {};
        paths.push_back(std::move(path));
    }
    size_t shared = 0;
    while (std::ranges::all_of(
        paths, [&](const auto& path) { return path.size() > shared + 1 && path[shared] == paths.front()[shared]; }))
        ++shared;
    std::vector<std::pair<NodeId, OverviewLine>> lines;
    for (size_t i = 0; i < paths.size(); ++i) {
        NodeId line = paths[i][shared];
        if (lines.empty() || lines.back().first != line) {
            NodeId cells = line;
            while (tree.node(cells)->children.size() == 1)
                cells = tree.node(cells)->children.front();
            lines.push_back({ line, OverviewLine { {}, tree.node(cells)->children.size() } });
        }
        lines.back().second.ids.push_back(ids[i]);
    }
    std::vector<OverviewLine> shown;
    for (auto& line : lines)
        shown.push_back(std::move(line.second));
    return shown;
}

// The ids in lines of `columns` cards, each line of `columns` cells: a last line that is short keeps its key when the
// column count changes (five tabs: "5" in both) and still takes the new count.
std::vector<OverviewLine> expected_lines(const std::vector<std::string>& ids, size_t columns)
{
    std::vector<OverviewLine> lines;
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i % columns == 0)
            lines.push_back({ {}, columns });
        lines.back().ids.push_back(ids[i]);
    }
    return lines;
}

TEST(TabOverview, ColumnsFollowTheWindowsWidth)
{
    run_chrome_test([](BrowserHarness& harness, ChromeWindow& window) {
        Browser browser = window.browser();
        auto order = open_background_tabs(harness, browser, 5);
        qel_core::ambient::set_window_size_classes(window.root, 0, 1);
        harness.settle();
        browser.overview_open.set(true);
        ASSERT_TRUE(harness.settle_until([&] { return window.find("overview").has_value(); }));
        EXPECT_EQ(overview_lines_shown(window, order), expected_lines(order, 2)) << "opened in a compact window";

        // Resized while the overview is open.
        for (uint8_t width : { 2, 0, 2 }) {
            qel_core::ambient::set_window_size_classes(window.root, width, 1);
            harness.settle();
            EXPECT_EQ(overview_lines_shown(window, order), expected_lines(order, width == 0 ? 2 : 4))
                << "resized to width class " << int(width);
        }

        // A compact second window beside the wide first one: each overview follows its own window, also when a new
        // tab reruns its lines outside the window's build.
        NodeId root = window.tree->add("test.root");
        window.tree->add_root(root, 360, 700);
        qel_core::ambient::set_window_size_classes(root, 0, 1);
        qel_reactive::NodeKey owner = qel_reactive::create_child_owner_of(qel_reactive::root_owner());
        Chrome other = qel_reactive::with_owner(owner, [&] {
            Chrome chrome = start_window_chrome(harness);
            qel_core::with_current_window(root, [&] { std::move(*build_window_content(chrome)).build(root); });
            return chrome;
        });
        harness.settle();
        auto other_order = open_background_tabs(harness, other.browser, 5);
        other.browser.overview_open.set(true);
        ASSERT_TRUE(harness.settle_until([&] { return window.find("tab_card:" + other_order[4]).has_value(); }));
        EXPECT_EQ(overview_lines_shown(window, other_order), expected_lines(other_order, 2)) << "the compact window";
        browser::insert_new_tab(other.browser,
            browser::NewTab { std::nullopt, "https://example.net/", "", false, false }, browser::Select::Background);
        harness.settle();
        other_order = other.browser.order().get_untracked();
        ASSERT_EQ(other_order.size(), 6u);
        EXPECT_EQ(overview_lines_shown(window, other_order), expected_lines(other_order, 2))
            << "the compact window with a tab more";
        EXPECT_EQ(overview_lines_shown(window, order), expected_lines(order, 4)) << "the wide window";
        qel_reactive::dispose_owner(owner);
        harness.settle();
    });
}

TEST(TabOverview, CellTapOfAClosedTabOnlyClosesTheOverview)
{
    run_chrome_test([](BrowserHarness& harness, ChromeWindow& window) {
        Browser browser = window.browser();
        auto order = open_background_tabs(harness, browser, 2);
        browser.overview_open.set(true);
        overview_cell_tap(browser, browser::TabId { 999 });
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
        auto order = open_background_tabs(harness, browser, 3);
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
        auto order = open_background_tabs(harness, browser, 3);
        struct Step {
            const char* key;
            KeyModifiers modifiers;
            bool taken;
            size_t selected;
        };
        constexpr KeyModifiers control = KeyModifier::ControlKey;
        for (Step step : { Step { "Tab", control, true, 1 }, Step { "Tab", control, true, 2 },
                 Step { "Tab", control, true, 0 }, Step { "ISO_Left_Tab", control | KeyModifier::Shift, true, 2 },
                 Step { "Tab", {}, false, 2 }, Step { "Tab", KeyModifier::Alt, false, 2 } }) {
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
        auto order = open_background_tabs(harness, browser, 4);
        std::string type(document_tab_type);
        using qel_core::tree::DropAction;
        EXPECT_EQ(document_tab_drop_accept({ { "text/plain", type }, true }), DropAction::Move);
        EXPECT_EQ(document_tab_drop_accept({ { type }, false }), DropAction::NoDrop) << "from another application";
        EXPECT_EQ(document_tab_drop_accept({ { "text/plain" }, true }), DropAction::NoDrop);
        EXPECT_EQ(document_tab_drop_accept({ { type + "x" }, true }), DropAction::NoDrop);

        TabDropTarget target { order[2], browser.tabs_model, 7, std::nullopt };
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

// The tab button's node (its content) or the nearest wrapper around it that is in `nodes`.
template<typename Map> std::optional<NodeId> drop_wrapper_of(ChromeWindow& window, const Map& nodes, NodeId button)
{
    for (NodeId at = button; window.tree->node(at); at = window.tree->node(at)->parent) {
        if (nodes.contains(at))
            return at;
    }
    return std::nullopt;
}

qel_spec::TransferPayload dragged_transfer(ChromeWindow& window, NodeId button)
{
    auto source = drop_wrapper_of(window, window.tree->drag_sources, button);
    if (!source)
        return {};
    qel_core::tree::EventData data = window.tree->drag_sources.at(*source)();
    const auto* payload = data ? data->downcast<qel_spec::TransferPayload>() : nullptr;
    return payload ? *payload : qel_spec::TransferPayload();
}

TEST(TabDrop, TabButtonsDragTheirTabAndTakeDropsOfThisWindow)
{
    run_chrome_test([](BrowserHarness& harness, ChromeWindow& window) {
        Browser browser = window.browser();
        auto order = open_background_tabs(harness, browser, 3);
        build_tab_buttons(window, window.chrome, order);
        harness.settle();
        std::string type(document_tab_type);
        std::string strip = std::to_string(window.chrome.strip);
        for (const auto& id : order) {
            NodeId button = window.node("tab:" + id);
            auto target = drop_wrapper_of(window, window.tree->drop_targets, button);
            ASSERT_TRUE(target) << id;
            EXPECT_EQ(window.tree->drop_targets.at(*target)->accepted_types, std::vector<std::string> { type });
            EXPECT_EQ(tab_drop_items(dragged_transfer(window, button)),
                (std::vector<std::pair<std::string, std::string>> { { type, strip + ":" + id } }));
        }

        auto last = drop_wrapper_of(window, window.tree->drop_targets, window.node("tab:" + order[2]));
        ASSERT_TRUE(last);
        auto target = window.tree->drop_targets.at(*last);
        qel_spec::TransferPayload first = dragged_transfer(window, window.node("tab:" + order[0]));
        // What hovers: this window's tab; another application's offer (its data not read yet); something else.
        auto offer = [](std::string mime, std::string text) {
            return qel_spec::TransferPayload { qel_spec::TransferItem {
                { { std::move(mime), qel_spec::make_shared_bytes({ text.begin(), text.end() }) } } } };
        };
        using qel_core::tree::DropAction;
        EXPECT_EQ(target->hover(first), DropAction::Move);
        EXPECT_EQ(target->hover(offer(type, "")), DropAction::NoDrop);
        EXPECT_EQ(target->hover(offer("text/plain", strip + ":" + order[0])), DropAction::NoDrop);

        // A tab of a strip that no window shows is not taken: the order stays.
        Chrome other = qel_reactive::with_owner(qel_reactive::root_owner(), [&] { return chrome_new(browser); });
        EXPECT_NE(other.strip, window.chrome.strip);
        EXPECT_FALSE(target->drop(offer(type, std::to_string(other.strip) + ":" + order[0])));
        EXPECT_EQ(browser.order().get_untracked(), order);

        // The first tab dropped on the last moves behind it and keeps its record and page.
        auto moved = browser::tab_by_id_untracked(browser, order[0]);
        ASSERT_TRUE(moved);
        NodeId moved_button = window.node("tab:" + order[0]);
        EXPECT_TRUE(target->drop(first));
        harness.settle();
        EXPECT_EQ(browser.order().get_untracked(), (std::vector<std::string> { order[1], order[2], order[0] }));
        auto after = browser::tab_by_id_untracked(browser, order[0]);
        ASSERT_TRUE(after);
        EXPECT_EQ(after->url.key(), moved->url.key());
        EXPECT_EQ(browser::tab_url_untracked(*after), "https://example.com/0");
        EXPECT_EQ(browser.selected().get_untracked(), order[0]);
        // Its button moved with it rather than being built anew.
        EXPECT_EQ(window.node("tab:" + order[0]), moved_button);
    });
}

TEST(TabDrop, ATabOfAnotherWindowMovesInWithItsHistory)
{
    run_chrome_test([](BrowserHarness& harness, ChromeWindow& window) {
        Browser browser = window.browser();
        auto order = open_background_tabs(harness, browser, 2);
        NodeId root = window.tree->add("test.root");
        window.tree->add_root(root, 1024, 700);
        qel_reactive::NodeKey owner = qel_reactive::create_child_owner_of(qel_reactive::root_owner());
        Chrome other = build_second_window(harness, owner, root);
        harness.settle();
        Browser second = other.browser;
        browser::navigate_selected(second, "https://example.net/a", false);
        harness.settle();
        std::vector<std::string> second_order = second.order().get_untracked();
        ASSERT_EQ(second_order.size(), 1u);
        std::string dragged = second_order[0];
        qel_reactive::with_owner(owner, [&] { std::move(*build_tab_button(other, dragged)).build(root); });
        build_tab_buttons(window, window.chrome, order);
        harness.settle();
        EXPECT_EQ(std::ranges::count(order, dragged), 0) << "tab ids are not shared between windows";
        EXPECT_FALSE(browser.persists_session && second.persists_session) << "one window keeps the session";

        // The second window's tab dropped on the first window's second tab.
        qel_spec::TransferPayload payload = dragged_transfer(window, window.node("tab:" + dragged));
        EXPECT_EQ(tab_drop_items(payload),
            (std::vector<std::pair<std::string, std::string>> {
                { std::string(document_tab_type), document_tab_payload(other.strip, dragged) } }));
        auto wrapper = drop_wrapper_of(window, window.tree->drop_targets, window.node("tab:" + order[1]));
        ASSERT_TRUE(wrapper);
        auto target = window.tree->drop_targets.at(*wrapper);
        EXPECT_EQ(target->hover(payload), qel_core::tree::DropAction::Move);
        EXPECT_TRUE(target->drop(payload));
        harness.settle();

        // Its page's history is asked for first; the tab stays until it comes.
        auto asked = harness.web->pending(R"("history")");
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0]->tab, browser::parse_tab_id(dragged));
        EXPECT_TRUE(asked[0]->data);
        EXPECT_EQ(second.order().get_untracked(), second_order);
        asked[0]->answer->resolve(std::string(R"("SElTVE9SWQ==")"));
        harness.settle();

        // It left the other window (not as a closed tab; that window's last tab gives way to a fresh one) and opened
        // here, selected, where it was dropped, on its page, and the view took over its history.
        std::vector<std::string> now = browser.order().get_untracked();
        ASSERT_EQ(now.size(), 3u);
        EXPECT_EQ(now[0], order[0]);
        EXPECT_EQ(now[2], order[1]);
        EXPECT_EQ(browser.selected().get_untracked(), now[1]);
        auto arrived = browser::tab_by_id_untracked(browser, now[1]);
        ASSERT_TRUE(arrived);
        EXPECT_EQ(browser::tab_url_untracked(*arrived), "https://example.net/a");
        EXPECT_FALSE(browser::tab_by_id_untracked(second, dragged));
        EXPECT_EQ(second.order().get_untracked().size(), 1u);
        EXPECT_EQ(browser::closed_tab_count(second), 0u);
        auto restored = harness.web->pending("restore-history");
        ASSERT_EQ(restored.size(), 1u);
        EXPECT_EQ(restored[0]->tab, arrived->id);
        EXPECT_EQ(restored[0]->text, R"({"history":"SElTVE9SWQ==","operation":"restore-history"})");

        // Once the other window is gone, a drag it started is refused and the tabs stay.
        std::string other_tab = second.order().get_untracked()[0];
        qel_reactive::dispose_owner(owner);
        harness.settle();
        EXPECT_FALSE(strip_window(other.strip));
        std::string stale = document_tab_payload(other.strip, other_tab);
        EXPECT_FALSE(target->drop(qel_spec::TransferPayload { qel_spec::TransferItem {
            { { std::string(document_tab_type), qel_spec::make_shared_bytes({ stale.begin(), stale.end() }) } } } }));
        EXPECT_EQ(browser.order().get_untracked(), now);
    });
}

TEST(TabDrop, ATabWithoutALivePageMovesWithoutHistory)
{
    run_chrome_test([](BrowserHarness& harness, ChromeWindow& window) {
        Browser browser = window.browser();
        auto order = open_background_tabs(harness, browser, 1);
        NodeId root = window.tree->add("test.root");
        window.tree->add_root(root, 1024, 700);
        qel_reactive::NodeKey owner = qel_reactive::create_child_owner_of(qel_reactive::root_owner());
        Chrome other = build_second_window(harness, owner, root);
        harness.settle();
        // A blank tab of the other window.
        std::string blank = browser::insert_new_tab(other.browser, browser::NewTab {}, browser::Select::Foreground);
        harness.settle();
        size_t others = other.browser.order().get_untracked().size();
        EXPECT_TRUE(move_tab_to_window(other.browser, *browser::parse_tab_id(blank), browser, 0));
        harness.settle();
        EXPECT_EQ(harness.web->pending("history").size(), 0u) << "a tab without a page has no history to ask for";
        EXPECT_EQ(browser.order().get_untracked().size(), 2u);
        auto arrived = browser::tab_by_id_untracked(browser, browser.order().get_untracked()[0]);
        ASSERT_TRUE(arrived);
        EXPECT_TRUE(arrived->blank.get_untracked());
        EXPECT_EQ(other.browser.order().get_untracked().size(), others - 1);
        EXPECT_FALSE(move_tab_to_window(other.browser, TabId { 999 }, browser, 0)) << "no such tab";

        // A tab dropped on the tab bar is looked for in every window: the other window's moves in, where it was
        // dropped; one of this window's, or none, moves nowhere.
        std::string another = browser::insert_new_tab(other.browser, browser::NewTab {}, browser::Select::Foreground);
        harness.settle();
        EXPECT_TRUE(move_tab_in_from_any_window(browser, *browser::parse_tab_id(another), 1));
        harness.settle();
        EXPECT_EQ(browser.order().get_untracked().size(), 3u);
        EXPECT_FALSE(browser::tab_by_id_untracked(other.browser, another));
        EXPECT_FALSE(
            move_tab_in_from_any_window(browser, *browser::parse_tab_id(browser.order().get_untracked()[0]), 0));
        EXPECT_FALSE(move_tab_in_from_any_window(browser, TabId { 999 }, 0));
        EXPECT_EQ(browser.order().get_untracked().size(), 3u);
        qel_reactive::dispose_owner(owner);
        harness.settle();
    });
}

// A tab let go outside every window asks for a window of its own only while its window keeps another tab, and leaves
// only for a window that opened: with none to open (no application here), it stays where it was.
TEST(TabDrop, ATabLetGoOutsideEveryWindowLeavesOnlyForAWindowOfItsOwn)
{
    run_chrome_test([](BrowserHarness& harness, ChromeWindow& window) {
        Browser browser = window.browser();
        auto order = open_background_tabs(harness, browser, 1);
        ASSERT_EQ(order.size(), 1u);
        EXPECT_FALSE(move_tab_to_new_window(browser, *browser::parse_tab_id(order[0]))) << "a window's only tab stays";
        EXPECT_FALSE(move_tab_to_new_window(browser, TabId { 999 })) << "no such tab";
        harness.settle();
        EXPECT_EQ(harness.web->pending("history").size(), 0u);

        order = open_background_tabs(harness, browser, 2);
        EXPECT_TRUE(move_tab_to_new_window(browser, *browser::parse_tab_id(order[0])));
        harness.settle();
        auto asked = harness.web->pending(R"("history")");
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0]->tab, browser::parse_tab_id(order[0]));
        asked[0]->answer->resolve(std::string(R"("SElTVE9SWQ==")"));
        harness.settle();
        EXPECT_EQ(browser.order().get_untracked(), order);
        EXPECT_EQ(browser::closed_tab_count(browser), 0u);
    });
}

} // namespace
} // namespace qelapp::chrome
