// The window content: the page frame with the tab overview, library and sign-in covers over it, each presented by the
// window's own flag or section and by its route, and taken down only once the toolkit reports the dismissal done.
#include "browser/navigation.hpp"
#include "browser/profile_notices.hpp"
#include "browser/tabs.hpp"
#include "chrome/commands.hpp"
#include "chrome/tab_sidebar.hpp"
#include "chrome/tests/chrome_fixture.hpp"
#include "chrome/window_root.hpp"
#include "library/completions.hpp"
#include "qel_base/utf8.hpp"
#include "qel_core/ambient.hpp"
#include "qel_core/nav.hpp"
#include "qel_core/tree/container_records.hpp"
#include "qel_core/windows.hpp"
#include "qel_part_preferences/file.hpp"
#include "qel_reactive/effect.hpp"
#include "wayvane_model/address.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace qelapp::chrome {
namespace {

using namespace qelapp::chrome::testing;
namespace event = qel_core::tree::event;
namespace tree = qel_core::tree;

// The cover nodes among the children of the window content's overlay, in order.
std::vector<NodeId> window_covers(const ChromeWindow& window)
{
    std::vector<NodeId> covers;
    std::vector<NodeId> pending { window.root };
    while (!pending.empty()) {
        NodeId node = pending.back();
        pending.pop_back();
        const auto* recorded = window.tree->node(node);
        if (!recorded)
            continue;
        for (NodeId child : recorded->children) {
            if (window.tree->node(child) && window.tree->node(child)->kind == "qel.cover")
                covers.push_back(child);
        }
        if (!covers.empty())
            return covers;
        for (auto it = recorded->children.rbegin(); it != recorded->children.rend(); ++it)
            pending.push_back(*it);
    }
    return covers;
}

// What a cover node was last told: "present" (as a sheet, or with the colour it lies in), "dismiss", or "" before
// anything.
std::string last_cover_update(const ChromeWindow& window, NodeId cover)
{
    auto updates = window.tree->values_of<tree::kinds::Cover>(cover);
    if (updates.empty())
        return "";
    if (auto* present = std::get_if<tree::cover_update::Present>(&updates.back().change))
        return !present->frame                       ? "present"
            : *present->frame == tree::CoverFrame {} ? "present sheet"
                                                     : "present colour";
    return "dismiss";
}

bool inside(const ChromeWindow& window, NodeId node, NodeId ancestor)
{
    for (const auto* n = window.tree->node(node); n; n = window.tree->node(n->parent)) {
        if (n->parent == ancestor)
            return true;
        if (n->parent == NodeId {})
            break;
    }
    return false;
}

TEST(WindowCovers, ThreeCoversOverThePageFrameInOrder)
{
    run_chrome_test([](BrowserHarness&, ChromeWindow& window) {
        std::vector<NodeId> covers = window_covers(window);
        ASSERT_EQ(covers.size(), 3u);
        // The page frame comes first, under the covers.
        const auto* overlay = window.tree->node(window.tree->node(covers[0])->parent);
        ASSERT_TRUE(overlay);
        EXPECT_EQ(overlay->children.size(), 4u);
        EXPECT_EQ(overlay->children.back(), covers[2]);
        ASSERT_TRUE(window.find("address"));
        EXPECT_TRUE(inside(window, window.node("address"), overlay->children.front()));
        for (NodeId cover : covers) {
            EXPECT_EQ(tree::tree_child_count(cover), 0u) << "nothing is built while dismissed";
            EXPECT_EQ(last_cover_update(window, cover), "");
        }
    });
}

TEST(WindowCovers, RoutesPresentAndBackDismisses)
{
    struct Case {
        std::string route;
        size_t cover;
        const char* shown_id;
        const char* update;
    };
    // The overview lies in the window's colour; the library and sign-in covers are sheets (the recording tree, like
    // GTK, has no native sheet, so the cover draws its own).
    const std::vector<Case> cases {
        { "tabs", 0, "overview_done", "present colour" },
        { "bookmarks", 1, "bookmarks_list", "present sheet" },
        { "history", 1, "history_list", "present sheet" },
        { "downloads", 1, "downloads_list", "present sheet" },
        { "sign-in", 2, "sign_in_page", "present sheet" },
    };
    for (const Case& c : cases) {
        run_chrome_test([&](BrowserHarness& harness, ChromeWindow& window) {
            std::vector<NodeId> covers = window_covers(window);
            ASSERT_EQ(covers.size(), 3u);
            EXPECT_TRUE(qel_core::nav::navigate_route(c.route)) << c.route;
            harness.settle();
            ASSERT_TRUE(window.find(c.shown_id)) << c.route;
            EXPECT_TRUE(inside(window, window.node(c.shown_id), covers[c.cover])) << c.route;
            EXPECT_EQ(last_cover_update(window, covers[c.cover]), c.update) << c.route;
            Browser browser = window.browser();
            if (c.cover == 0) {
                EXPECT_TRUE(browser.overview_open.get_untracked());
            } else if (c.cover == 1) {
                EXPECT_EQ(browser.library_section.get_untracked(), browser::LibrarySection(&c - &cases[1]));
            } else if (c.cover == 2) {
                EXPECT_TRUE(window.chrome.sign_in_open.get_untracked());
            }

            EXPECT_TRUE(qel_core::nav::navigate_back()) << c.route;
            harness.settle();
            EXPECT_EQ(last_cover_update(window, covers[c.cover]), "dismiss") << c.route;
            EXPECT_FALSE(window.find(c.shown_id)) << "taken down once the dismissal is reported: " << c.route;
            EXPECT_FALSE(browser.overview_open.get_untracked());
            EXPECT_EQ(browser.library_section.get_untracked(), browser::LibrarySection::Closed);
            EXPECT_FALSE(window.chrome.sign_in_open.get_untracked());
            EXPECT_FALSE(qel_core::nav::navigate_back()) << "nothing left to dismiss: " << c.route;
        });
    }
    run_chrome_test([](BrowserHarness&, ChromeWindow&) {
        EXPECT_FALSE(qel_core::nav::navigate_route("settings-of-nothing")) << "no cover takes another route";
    });
}

TEST(WindowCovers, TheWindowsFlagsPresentTheCoversAndTheirButtonsCloseThem)
{
    run_chrome_test([](BrowserHarness& harness, ChromeWindow& window) {
        Browser browser = window.browser();
        std::vector<NodeId> covers = window_covers(window);
        ASSERT_EQ(covers.size(), 3u);

        browser::show_tab_overview(browser);
        harness.settle();
        ASSERT_TRUE(window.find("overview_done"));
        send(harness, window.node("overview_done"), event::Activate {});
        EXPECT_FALSE(browser.overview_open.get_untracked());
        EXPECT_FALSE(window.find("overview_done"));
        EXPECT_EQ(tree::tree_child_count(covers[0]), 0u);

        // The library opens on the section asked for; its picker moves to another, its Done closes it.
        browser.library_section.set(browser::LibrarySection::Downloads);
        harness.settle();
        ASSERT_TRUE(window.find("downloads_list"));
        send(harness, window.node("library_page"), event::SelectIndex { 1 });
        EXPECT_EQ(browser.library_section.get_untracked(), browser::LibrarySection::History);
        EXPECT_TRUE(window.find("history_list"));
        EXPECT_FALSE(window.find("downloads_list"));
        EXPECT_EQ(last_cover_update(window, covers[1]), "present sheet");
        send(harness, window.node("library_done"), event::Activate {});
        EXPECT_EQ(browser.library_section.get_untracked(), browser::LibrarySection::Closed);
        EXPECT_FALSE(window.find("library_pane"));

        // A back request from the toolkit (Escape on a sheet) closes the cover it reaches.
        browser.library_section.set(browser::LibrarySection::Bookmarks);
        harness.settle();
        ASSERT_TRUE(window.find("bookmarks_list"));
        send(harness, covers[1], event::Back {});
        EXPECT_EQ(browser.library_section.get_untracked(), browser::LibrarySection::Closed);
        EXPECT_FALSE(window.find("library_pane"));
    });
}

TEST(WindowCovers, TheOverviewLiesInTheWindowsColour)
{
    run_chrome_test([](BrowserHarness& harness, ChromeWindow& window) {
        Color colour = palette(PaletteRole::Background);
        EXPECT_EQ(tabs_cover_colour("").words,
            (std::array<double, 4> { colour.red, colour.green, colour.blue, colour.alpha }));
        window.browser().overview_open.set(true);
        harness.settle();
        std::vector<NodeId> covers = window_covers(window);
        ASSERT_EQ(covers.size(), 3u);
        auto updates = window.tree->values_of<tree::kinds::Cover>(covers[0]);
        ASSERT_FALSE(updates.empty());
        auto* present = std::get_if<tree::cover_update::Present>(&updates.back().change);
        ASSERT_TRUE(present && present->frame);
        EXPECT_EQ(*present->frame, tabs_cover_colour(""));
    });
}

// The node with the element id in the window under `root`, its cells' rows left aside.
std::optional<NodeId> element_under(const ChromeTree& tree, NodeId root, std::string_view id)
{
    std::vector<NodeId> pending { root };
    while (!pending.empty()) {
        NodeId node = pending.back();
        pending.pop_back();
        const auto* recorded = tree.node(node);
        if (!recorded)
            continue;
        if (recorded->id == id)
            return node;
        pending.insert(pending.end(), recorded->children.begin(), recorded->children.end());
    }
    return std::nullopt;
}

// Two windows of different widths side by side: each lays out its bars, its tab strip or sidebar and its narrow-window
// command by its own width, also when the other is resized after both were built.
TEST(WindowLayout, EachWindowFollowsItsOwnWidth)
{
    run_chrome_test([](BrowserHarness& harness, ChromeWindow& window) {
        NodeId second_root = window.tree->add("test.root");
        window.tree->add_root(second_root, 360, 700);
        qel_core::ambient::set_window_size_classes(window.root, 2, 1);
        qel_core::ambient::set_window_size_classes(second_root, 0, 1);
        qel_reactive::NodeKey owner = qel_reactive::create_child_owner_of(qel_reactive::root_owner());
        Chrome second = qel_reactive::with_owner(owner, [&] {
            Chrome chrome = start_window_chrome(harness);
            chrome.window = second_root;
            qel_core::with_current_window(
                second_root, [&] { std::move(*build_window_content(chrome)).build(second_root); });
            return chrome;
        });
        struct Seen {
            Chrome chrome;
            NodeId root;
            // The narrow-window command's rule as an effect reads it again.
            bool hide_toolbar { false };
        };
        std::array<Seen, 2> windows { Seen { window.chrome, window.root }, Seen { second, second_root } };
        for (Seen& seen : windows) {
            browser::navigate_selected(seen.chrome.browser, "https://example.com/", false);
            qel_reactive::with_owner(owner, [&] {
                qel_reactive::create_effect(
                    [&seen] { seen.hide_toolbar = command_enabled(seen.chrome, Command::HideToolbar); });
            });
        }
        harness.settle();

        struct Step {
            uint8_t first, second;
        };
        for (Step step : { Step { 2, 0 }, Step { 0, 4 }, Step { 4, 0 }, Step { 0, 2 }, Step { 3, 3 } }) {
            qel_core::ambient::set_window_size_classes(window.root, step.first, 1);
            harness.settle();
            qel_core::ambient::set_window_size_classes(second_root, step.second, 1);
            harness.settle();
            for (size_t i = 0; i < windows.size(); ++i) {
                uint8_t width = i == 0 ? step.first : step.second;
                bool compact = width == 0, sidebar = width >= tab_sidebar_width_class;
                auto shown
                    = [&](std::string_view id) { return element_under(*window.tree, windows[i].root, id).has_value(); };
                std::string where = "window " + std::to_string(i + 1) + " at width class " + std::to_string(width)
                    + " beside " + std::to_string(i == 0 ? step.second : step.first);
                EXPECT_EQ(shown("toolbar"), !compact) << where;
                EXPECT_EQ(shown("bottom_bar"), compact) << where;
                EXPECT_EQ(shown("tab_sidebar"), sidebar) << where;
                EXPECT_EQ(windows[i].hide_toolbar, compact) << where;
                std::optional<bool> strip;
                if (auto tabs = element_under(*window.tree, windows[i].root, "tabs"))
                    for (const tree::NavNodeValue& nav :
                        window.tree->values_of<tree::kinds::Nav, tree::NavNodeValue>(*tabs))
                        if (const auto* bar = std::get_if<tree::NavNodeValue::TabBar>(&nav.change))
                            strip = bar->shown;
                EXPECT_EQ(strip, !compact && !sidebar) << where;
            }
        }
        qel_reactive::dispose_owner(owner);
        harness.settle();
    });
}

// The keys the window takes wherever the focus is are those the command table gives it; the others go on to the menu
// bar.
TEST(WindowShortcuts, TheWindowRunsTheCommandsTheTableGivesIt)
{
    run_chrome_test([](BrowserHarness& harness, ChromeWindow& window) {
        Browser browser = window.browser();
        browser::navigate_selected(browser, "https://example.com/", false);
        harness.settle();
        TabState tab = *browser::selected_tab_untracked(browser);
        tab.progress.set(browser::LoadState { false, 1.0 });
        auto& commands = harness.web->commands[tab.id];
        size_t before = commands.size();
        // The window's reload key stops a load as well, and F5 is the same key.
        EXPECT_TRUE(window_shortcut(window.chrome, "r", KeyModifier::ControlKey));
        harness.settle();
        EXPECT_TRUE(window_shortcut(window.chrome, "F5", KeyModifiers()));
        harness.settle();
        EXPECT_EQ(std::vector<std::string>(commands.begin() + before, commands.end()),
            (std::vector<std::string> { "reload", "stop" }));

        EXPECT_TRUE(window_shortcut(window.chrome, "f", KeyModifier::ControlKey));
        harness.settle();
        auto find = find_state_of(window.chrome, tab.id);
        EXPECT_TRUE(find && find->open.get_untracked());
        for (int press = 0; press < 2; ++press) {
            EXPECT_TRUE(window_shortcut(window.chrome, "l", KeyModifier::ControlKey)) << press;
            harness.settle();
            EXPECT_TRUE(browser.address_bar.editing.get_untracked()) << press;
        }

        size_t tabs = browser.order().get_untracked().size();
        for (auto [key, modifiers] : { std::pair { "w", KeyModifiers(KeyModifier::ControlKey) },
                 std::pair { "y", KeyModifiers(KeyModifier::ControlKey) },
                 std::pair { "t", KeyModifier::ControlKey | KeyModifier::Shift } })
            EXPECT_FALSE(window_shortcut(window.chrome, key, modifiers)) << key << ": the menu bar's";
        EXPECT_EQ(browser.order().get_untracked().size(), tabs);
        EXPECT_TRUE(window_shortcut(window.chrome, "t", KeyModifier::ControlKey));
        harness.settle();
        EXPECT_EQ(browser.order().get_untracked().size(), tabs + 1);
    });
}

TEST(WindowShortcuts, EscapeClosesTheOverviewAndOnlyIt)
{
    run_chrome_test([](BrowserHarness& harness, ChromeWindow& window) {
        Browser browser = window.browser();
        EXPECT_FALSE(window_shortcut(window.chrome, "Escape", KeyModifiers())) << "nothing open: the key goes on";
        browser.overview_open.set(true);
        harness.settle();
        EXPECT_FALSE(window_shortcut(window.chrome, "Escape", KeyModifier::ControlKey)) << "with Control";
        EXPECT_TRUE(browser.overview_open.get_untracked());
        EXPECT_TRUE(window_shortcut(window.chrome, "Escape", KeyModifiers()));
        harness.settle();
        EXPECT_FALSE(browser.overview_open.get_untracked());
    });
}

// The new tab's edit begins once the old tab's has ended: the entry is asked for the keyboard once, not given it, taken
// it back and given it again in the same turn.
TEST(WindowShortcuts, NewTabAsksForTheFocusOnce)
{
    run_chrome_test([](BrowserHarness& harness, ChromeWindow& window) {
        Browser browser = window.browser();
        browser::navigate_selected(browser, "https://example.com/", false);
        harness.settle();
        auto before = browser.selected().get_untracked();
        window.tree->clear_calls();
        qel_reactive::batch([&] { run_command(window.chrome, Command::NewTab); });
        harness.settle();
        EXPECT_NE(browser.selected().get_untracked(), before);
        EXPECT_TRUE(browser.address_bar.editing.get_untracked());
        EXPECT_EQ(std::ranges::count(window.tree->calls(), std::string("focus_node")), 1);
    });
}

// What assistive technology is told sits on the node that carries the id, so automation reads it there.
TEST(WindowAccessibility, LockAndTabButtonsCarryTheirLabels)
{
    run_chrome_test([](BrowserHarness& harness, ChromeWindow& window) {
        Browser browser = window.browser();
        browser::navigate_selected(browser, "https://example.com/", false);
        harness.settle();
        TabState tab = window.selected();
        tab.title.set("Example Domain");
        harness.settle();
        ASSERT_TRUE(window.find("address_lock"));
        EXPECT_EQ(window.tree->node(window.node("address_lock"))->accessibility.label,
            std::optional<std::string>("Secure connection"));
        // The tab bar names the tab by its title under its key.
        std::optional<tree::NavPageLabels> labels;
        for (const tree::NavPageLabels& sent :
            window.tree->values_of<tree::kinds::Nav, tree::NavPageLabels>(window.node("tabs")))
            labels = sent;
        ASSERT_TRUE(labels);
        EXPECT_EQ(labels->keys, std::vector<std::string> { tab.id.text() });
        EXPECT_EQ(labels->titles, std::vector<std::string> { "Example Domain" });
        {
            // The tab's button, as the tab sidebar lists it.
            std::move(*build_tab_button(window.chrome, tab.id.text())).build(window.root);
            harness.settle();
            std::string tab_id = "tab:" + tab.id.text();
            ASSERT_TRUE(window.find(tab_id));
            EXPECT_EQ(window.tree->node(window.node(tab_id))->accessibility.label,
                std::optional<std::string>("Example Domain"));
        }

        // The tabs button tells how many tabs are open, and follows the count.
        auto tabs_label = [&] { return window.tree->node(window.node("tabs_button"))->accessibility.label; };
        EXPECT_EQ(tabs_label(), std::optional<std::string>("1 Tab"));
        for (int i = 0; i < 2; ++i)
            browser::insert_new_tab(browser,
                browser::NewTab { std::nullopt, "https://example.com/" + std::to_string(i), "", false, false },
                browser::Select::Background);
        harness.settle();
        // The count is isolated from the text around it, as the catalog's placeables are.
        EXPECT_EQ(tabs_label(), std::optional<std::string>("\u20683\u2069 Tabs"));
    });
}

// What the window tells about the profile's files shows above the page, one notice of each kind, each until its own
// button dismisses it; the library's notice names where its unreadable file was set aside.
TEST(WindowNotices, ProfileNoticesShowUntilDismissed)
{
    run_chrome_test([](BrowserHarness& harness, ChromeWindow& window) {
        using browser::ProfileNoticeKind;
        auto text_of = [&](std::string_view id) {
            auto node = window.find(id);
            return node ? window.tree->props_of<tree::kinds::Label>(*node)->text : std::string("no notice");
        };
        EXPECT_FALSE(window.find("library_notice"));
        EXPECT_FALSE(window.find("settings_notice"));
        browser::show_profile_notice({ ProfileNoticeKind::SettingsUnkept, {} });
        browser::show_profile_notice(
            { ProfileNoticeKind::LibraryRenewed, "/home/ada/.local/share/wayvane/library.db.damaged-20240101-000000" });
        harness.settle();
        EXPECT_EQ(text_of("library_notice"),
            "Your history and bookmarks could not be read. The damaged file was kept as "
            "\u2068/home/ada/.local/share/wayvane/library.db.damaged-20240101-000000\u2069, and a new one keeps what "
            "you visit and bookmark from now on.");
        EXPECT_EQ(text_of("settings_notice"),
            "Your settings cannot be saved: changes to them and your open tabs will be lost when Wayvane quits.");
        // Above the page: the page frame's first rows, before the tabs' pages.
        EXPECT_FALSE(inside(window, window.node("library_notice"), window.node("tabs")));

        send(harness, window.node("library_notice_dismiss"), event::Activate {});
        EXPECT_FALSE(window.find("library_notice"));
        EXPECT_TRUE(window.find("settings_notice"));
        browser::show_profile_notice({ ProfileNoticeKind::LibraryUnkept, {} });
        harness.settle();
        EXPECT_EQ(text_of("library_notice"),
            "Your history and bookmarks cannot be saved: what you visit and bookmark now will be lost when Wayvane "
            "quits.");
        // A store set aside as it could not be read is told beside one that refuses writes, each with its own button.
        browser::show_profile_notice(
            { ProfileNoticeKind::SettingsReset, "/home/ada/.config/wayvane/preferences.store.unreadable" });
        harness.settle();
        EXPECT_EQ(text_of("settings_reset_notice"),
            "Some or all of your settings and saved tabs could not be read and were reset. The unreadable file was "
            "kept as \u2068/home/ada/.config/wayvane/preferences.store.unreadable\u2069.");
        send(harness, window.node("settings_reset_notice_dismiss"), event::Activate {});
        EXPECT_FALSE(window.find("settings_reset_notice"));
        send(harness, window.node("settings_notice_dismiss"), event::Activate {});
        EXPECT_FALSE(window.find("settings_notice"));
        EXPECT_EQ(browser::profile_notices_signal().get_untracked(),
            (std::vector<browser::ProfileNotice> { { ProfileNoticeKind::LibraryUnkept, {} } }));
    });
}

// A new window a tab's page was refused is told above the page while that tab is shown, naming the address as the
// browser shows addresses (bounded, look-alike hosts in their ASCII form), until the user dismisses it, opens it in a
// tab of its own, or the tab moves to another page.
TEST(WindowNotices, ARefusedWindowIsToldForItsTabUntilDismissedOpenedOrLeft)
{
    run_chrome_test([](BrowserHarness& harness, ChromeWindow& window) {
        Browser browser = window.browser();
        TabState tab = window.selected();
        // The notice's words as shown now: the last text pushed to its label, else the one it was built with.
        auto told = [&] {
            auto node = window.find("window_refused_notice");
            if (!node)
                return std::string("none");
            std::string text = window.tree->props_of<tree::kinds::Label>(*node)->text;
            for (const auto* update : window.tree->node(*node)->kind_values<tree::kinds::Label, tree::LabelValue>()) {
                if (const auto* pushed = std::get_if<tree::LabelValue::Text>(&update->change))
                    text = pushed->text;
            }
            return text;
        };
        EXPECT_EQ(told(), "none");
        tab.refused_window.set("https://files.example/tide.bin");
        harness.settle();
        EXPECT_EQ(told(), "This page was kept from opening a window: \u2068https://files.example/tide.bin\u2069");
        EXPECT_FALSE(inside(window, window.node("window_refused_notice"), window.node("tabs")));

        // Another tab shown: not its notice.
        browser::insert_new_tab(browser, browser::NewTab { std::nullopt, "https://other.example/", "", false, false },
            browser::Select::Foreground);
        harness.settle();
        EXPECT_EQ(told(), "none");
        browser::select_tab(browser, tab.id.text());
        harness.settle();
        EXPECT_NE(told(), "none");

        send(harness, window.node("window_refused_dismiss"), event::Activate {});
        EXPECT_EQ(told(), "none");
        EXPECT_FALSE(tab.refused_window.get_untracked());

        // The address as the browser shows every address: a look-alike host in the form that passes for no other,
        // a long address or host cut to a bound, the host shown by its end, which names the site.
        const std::string before = "This page was kept from opening a window: \u2068";
        const std::string after = "\u2069";
        struct Shown {
            std::string address;
            std::string starts;
            std::string ends;
        };
        const Shown shown_cases[] = {
            { "https://" + std::string(64000, 'a') + ".example/tide.bin", "https://\u2026aaa", "aaa.example/tide.bin" },
            { "https://files.example/?" + std::string(64 * 1024, 'q'), "https://files.example/?qqq", "qqq\u2026" },
            { "https://xn--pple-43d.com/tide.bin", "https://xn--pple-43d.com/tide.bin", "" },
            { "https://\u0430pple.com/tide.bin", "https://xn--pple-43d.com/tide.bin", "" },
        };
        for (const Shown& c : shown_cases) {
            SCOPED_TRACE(c.address.substr(0, 40));
            tab.refused_window.set(c.address);
            harness.settle();
            std::string notice = told();
            ASSERT_TRUE(notice.starts_with(before) && notice.ends_with(after)) << notice.substr(0, 200);
            std::string address = notice.substr(before.size(), notice.size() - before.size() - after.size());
            EXPECT_TRUE(address.starts_with(c.starts)) << address.substr(0, 200);
            EXPECT_TRUE(c.ends.empty() ? address == c.starts : address.ends_with(c.ends)) << address.substr(0, 200);
            EXPECT_LE(qel::utf8::scalar_count(address), wayvane_model::max_shown_address_length);
        }
        browser::on_page_committed(tab);
        harness.settle();
        EXPECT_EQ(told(), "none") << "the next page is not the one that asked";

        tab.refused_window.set("https://files.example/tide.bin");
        harness.settle();
        size_t tabs = browser.order().get_untracked().size();
        send(harness, window.node("window_refused_open"), event::Activate {});
        EXPECT_EQ(told(), "none");
        std::vector<std::string> order = browser.order().get_untracked();
        ASSERT_EQ(order.size(), tabs + 1);
        auto opened = browser::tab_by_id_untracked(browser, browser.selected().get_untracked().value_or(""));
        ASSERT_TRUE(opened);
        EXPECT_EQ(opened->opener, std::optional(tab.id));
        EXPECT_EQ(browser::tab_url_untracked(*opened), "https://files.example/tide.bin");
    });
}

// What befell the preference store before the first window was built is told in that window as it opens: a store
// that could not be read, set aside by a write that came first (its notice names where it went), and writes refused
// before anyone watched.
TEST(WindowNotices, WhatTheStoreMetBeforeTheWindowIsToldInIt)
{
    std::string aside;
    run_chrome_test_after(
        [&] {
            auto store = qel_part_preferences::prefs_file_path();
            ASSERT_TRUE(store);
            std::ofstream(*store, std::ios::binary) << "wayvane.zoom=150\nwayvane.session={\"title\":\"Caf\xe9\"}\n";
            ASSERT_TRUE(qel_part_preferences::prefs_set("wayvane.test", "early"));
            aside = store->string() + ".unreadable";
            ASSERT_TRUE(std::filesystem::exists(aside));
            std::filesystem::create_directory(qel_part_preferences::prefs_temp_path(*store));
            EXPECT_FALSE(qel_part_preferences::prefs_set("wayvane.test", "refused"));
        },
        [&](BrowserHarness& harness, ChromeWindow& window) {
            harness.settle();
            auto reset = window.find("settings_reset_notice");
            ASSERT_TRUE(reset) << "the store set aside is not told";
            EXPECT_EQ(window.tree->props_of<tree::kinds::Label>(*reset)->text,
                "Some or all of your settings and saved tabs could not be read and were reset. The unreadable file "
                "was kept as \u2068"
                    + aside + "\u2069.");
            EXPECT_TRUE(window.find("settings_notice")) << "the refused write is not told";
            std::filesystem::remove(qel_part_preferences::prefs_temp_path(*qel_part_preferences::prefs_file_path()));
        });
}

// A preference store that refuses a write (a folder where its file should be) is told in the window; so is a library
// that opened anew or in memory only, and one that opened as asked is not; so is, once, a library write that found
// the file damaged, and a write that failed otherwise is not.
TEST(WindowNotices, TheFilesThatCannotKeepTheProfileAreTold)
{
    run_chrome_test([](BrowserHarness& harness, ChromeWindow& window) {
        auto store = qel_part_preferences::prefs_file_path();
        ASSERT_TRUE(store);
        ASSERT_TRUE(qel_part_preferences::prefs_set("wayvane.test", "taken"));
        harness.settle();
        EXPECT_FALSE(window.find("settings_notice"));
        std::filesystem::remove(*store);
        std::filesystem::create_directory(*store);
        EXPECT_FALSE(qel_part_preferences::prefs_set("wayvane.test", "refused"));
        harness.settle();
        EXPECT_TRUE(window.find("settings_notice"));
        std::filesystem::remove(*store);
        EXPECT_TRUE(qel_part_preferences::prefs_set("wayvane.test", "taken again"));

        using store::LibraryKeeping;
        EXPECT_EQ(browser::library_notice({ nullptr, LibraryKeeping::Kept, std::nullopt }), std::nullopt);
        EXPECT_EQ(browser::library_notice({ nullptr, LibraryKeeping::Renewed, "/data/library.db.damaged-x" }),
            (browser::ProfileNotice { browser::ProfileNoticeKind::LibraryRenewed, "/data/library.db.damaged-x" }));
        EXPECT_EQ(browser::library_notice({ nullptr, LibraryKeeping::Unkept, std::nullopt }),
            (browser::ProfileNotice { browser::ProfileNoticeKind::LibraryUnkept, {} }));

        using qel_persistence::ErrorKind;
        library::note_failed_write({ ErrorKind::Busy, "database worker queue is full" });
        library::note_failed_write({ ErrorKind::Driver, "UNIQUE constraint failed: history.url in `INSERT INTO …`" });
        harness.settle();
        EXPECT_FALSE(window.find("library_damaged_notice"));
        library::note_failed_write(
            { ErrorKind::Driver, "database disk image is malformed in `UPDATE \"history\" SET \"visits\" = ?`" });
        harness.settle();
        auto damaged = window.find("library_damaged_notice");
        ASSERT_TRUE(damaged);
        EXPECT_EQ(window.tree->props_of<tree::kinds::Label>(*damaged)->text,
            "Your history and bookmarks cannot be saved because their file is damaged. What you visit and bookmark "
            "now is not kept.");
        send(harness, window.node("library_damaged_notice_dismiss"), event::Activate {});
        EXPECT_FALSE(window.find("library_damaged_notice"));
        library::note_failed_write({ ErrorKind::CommittedRefreshFailed, "Driver: file is not a database" });
        harness.settle();
        EXPECT_FALSE(window.find("library_damaged_notice")) << "told once a run";
    });
}

} // namespace
} // namespace qelapp::chrome
