/*
 * Builds the window's menus in a test browser, converts them to the framework's entry types, then
 * checks titles, labels, shortcuts, marks and enabled flags and runs items by their action ids. A
 * built menu is a snapshot: after a change the tests settle the harness and build the menu again
 * before reading its flags. The tests of the installed menu bar instead read the list the tree
 * holds, whose last element is the current bar. Entries are often picked by position, so adding or
 * moving an item in a menu means updating the indexes and sizes expected here.
 */
#include "adblock/levels.hpp"
#include "browser/navigation.hpp"
#include "browser/startup.hpp"
#include "browser/tabs.hpp"
#include "chrome/commands.hpp"
#include "chrome/library_actions.hpp"
#include "chrome/menus.hpp"
#include "chrome/tests/chrome_fixture.hpp"
#include "chrome/toolbar.hpp"
#include "qel_base/scope_guard.hpp"
#include "qel_core/ambient.hpp"
#include "qel_core/menu.hpp"
#include "qel_core/tree/entry_points.hpp"
#include "qel_core/tree/handler_scopes.hpp"
#include "qel_core/windows.hpp"
#include "qel_localization/catalog.hpp"
#include "settings/prefs.hpp"
#include "store/stored_forms.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace qelapp::chrome {
namespace {

using namespace qelapp::chrome::testing;
using qel_core::tree::MenuEntry;
using MenuLeaf = qel_core::tree::MenuItem;
using qel_core::tree::Submenu;

// Takes the items by value and moves them on, so the returned entries stand alone. The result has
// the same entry type as the installed menu bars, which lets menu_find search both.
std::vector<MenuEntry> menu_convert(std::vector<MenuItem> items)
{
    return qel_pieces::menu_entries_from_items(std::move(items));
}

// For entries known to be plain items. std::get throws std::bad_variant_access on a submenu or
// separator, so a wrong index ends the test instead of reading another kind of entry. The
// reference points into the entry and must not outlive it.
const MenuLeaf& menu_leaf(const MenuEntry& entry)
{
    return std::get<MenuLeaf>(entry.value);
}

// The submenu counterpart of menu_leaf, with the same throw on another kind of entry and the same
// lifetime for the reference.
const Submenu& menu_sub(const MenuEntry& entry)
{
    return std::get<Submenu>(entry.value);
}

// Labels with inserted values, such as "Tab 3" or "Actual Size (100%)", are compared through this,
// so the expected text can be written without isolation marks.
std::string menu_plain(std::string_view text)
{
    return qel_localization::strip_isolation_marks(text);
}

// The item with this id anywhere in the menus.
const MenuLeaf* menu_find(const std::vector<MenuEntry>& entries, std::string_view id)
{
    // Searches depth first in menu order and returns the first match. The pointer points into the
    // entries passed in, so the caller must keep that vector alive, and unchanged, while using it.
    for (const MenuEntry& entry : entries) {
        // The id is optional, and an empty optional never equals a string, so items without an id,
        // such as New Window, are passed over here.
        if (auto* item = std::get_if<MenuLeaf>(&entry.value); item && item->id == id)
            return item;
        if (auto* sub = std::get_if<Submenu>(&entry.value)) {
            if (auto* found = menu_find(sub->entries, id))
                return found;
        }
    }
    return nullptr;
}

// Navigates the selected tab instead of opening another, and settles before returning, so a menu
// built afterwards reflects the state that follows the navigation.
void menu_open_page(BrowserHarness& harness, const Browser& browser, std::string_view url)
{
    browser::navigate_selected(browser, url, false);
    harness.settle();
}

// Checks the fixed shape of the menu bar: the order of its menus, the accelerators, the
// framework's standard items and the numbered tab items. One build on a blank tab serves all of
// it.
TEST(Menus, MenuBarEntriesAndAccelerators)
{
    run_chrome_test([](BrowserHarness&, ChromeWindow& window) {
        auto bar = menu_convert(build_menu_bar(window.chrome));
        std::vector<std::string> titles;
        // Each top-level entry has to be a submenu; menu_sub throws on anything else.
        for (const MenuEntry& entry : bar)
            titles.push_back(menu_sub(entry).title);
        EXPECT_EQ(titles, (std::vector<std::string> { "File", "Edit", "View", "History", "Bookmarks", "Tabs" }));

        struct Row {
            const char* id;
            const char* key;
            bool shift;
            bool alt;
        };
        for (Row row : { Row { "menu_new_tab", "t", false, false }, Row { "menu_new_private_tab", "n", true, false },
                 Row { "menu_open_location", "l", false, false }, Row { "menu_close_tab", "w", false, false },
                 Row { "menu_reopen_tab", "t", true, false }, Row { "menu_find", "f", false, false },
                 Row { "menu_reload", "r", false, false }, Row { "menu_zoom_in", "+", false, false },
                 Row { "menu_zoom_out", "-", false, false }, Row { "menu_zoom_reset", "0", false, false },
                 Row { "menu_back", "[", false, false }, Row { "menu_forward", "]", false, false },
                 Row { "menu_home", "h", true, false }, Row { "menu_history", "y", false, false },
                 Row { "menu_add_bookmark", "d", false, false }, Row { "menu_bookmarks", "b", false, true },
                 Row { "menu_show_tabs", "\\", true, false }, Row { "menu_next_tab", "]", true, false },
                 Row { "menu_previous_tab", "[", true, false } }) {
            const MenuLeaf* item = menu_find(bar, row.id);
            // The ASSERT forms return from the lambda before a null item or an absent shortcut is
            // dereferenced below. The streamed id tells which row failed.
            ASSERT_TRUE(item) << row.id;
            ASSERT_TRUE(item->shortcut) << row.id;
            EXPECT_EQ(item->shortcut->key, row.key) << row.id;
            EXPECT_TRUE(item->shortcut->primary) << row.id;
            EXPECT_EQ(item->shortcut->shift, row.shift) << row.id;
            EXPECT_EQ(item->shortcut->alt, row.alt) << row.id;
            // The primary modifier and control are separate flags, so an accelerator that asked
            // for both would fail here even though its key and primary flag match.
            EXPECT_FALSE(item->shortcut->control) << row.id;
        }

        // The standard items keep the framework's ids: File's New Window (labelled by the framework, acting through
        // the browser) and Close, and Edit's editing commands.
        const auto& file = menu_sub(bar[0]).entries;
        // The size is asserted first because the fixed indexes up to 7 below would otherwise read
        // past the end of a shorter menu.
        ASSERT_EQ(file.size(), 8u);
        EXPECT_EQ(menu_leaf(file[0]).standard_kind, qel_core::menu::StandardItem::NewWindow);
        EXPECT_EQ(menu_plain(menu_leaf(file[0]).label), "New Window");
        EXPECT_EQ(menu_leaf(file[0]).id, std::nullopt) << "the framework names it";
        ASSERT_TRUE(menu_leaf(file[0]).shortcut);
        EXPECT_EQ(menu_leaf(file[0]).shortcut->key, "n");
        EXPECT_TRUE(menu_leaf(file[0]).shortcut->primary);
        EXPECT_FALSE(menu_leaf(file[0]).shortcut->shift);
        // A standard item may still carry an action of its own: New Window has both a standard
        // kind and a nonzero action id.
        EXPECT_NE(menu_leaf(file[0]).action_id, 0u);
        EXPECT_EQ(menu_leaf(file[0]).enabled, 1);
        EXPECT_EQ(menu_leaf(file[7]).standard_kind, qel_core::menu::StandardItem::Close);
        EXPECT_TRUE(std::holds_alternative<qel_core::tree::MenuSeparator>(file[4].value));
        const auto& edit = menu_sub(bar[1]).entries;
        ASSERT_EQ(edit.size(), 9u);
        using K = qel_core::menu::StandardItem;
        // Collects the plain items only. Seven kinds out of nine entries leave two that are not
        // items, and NotStandard at the end stands for the one item here that belongs to the
        // browser and not to the framework.
        std::vector<K> kinds;
        for (const MenuEntry& entry : edit) {
            if (auto* item = std::get_if<MenuLeaf>(&entry.value))
                kinds.push_back(item->standard_kind);
        }
        EXPECT_EQ(
            kinds, (std::vector<K> { K::Undo, K::Redo, K::Cut, K::Copy, K::Paste, K::SelectAll, K::NotStandard }));

        // Tabs: nine numbered items, Primary+1 to Primary+9, the last "Last Tab".
        const auto& tabs = menu_sub(bar[5]).entries;
        ASSERT_EQ(tabs.size(), 14u);
        // The numbered items follow five other entries, hence 5 + 9 = 14. For i = 0 the item is
        // tabs[5] with key "1" and label "Tab 1"; for i = 8 it is tabs[13] with key "9" and label
        // "Last Tab".
        for (size_t i = 0; i < 9; ++i) {
            const MenuLeaf& item = menu_leaf(tabs[5 + i]);
            EXPECT_EQ(item.shortcut->key, std::string(1, char('1' + i)));
            EXPECT_EQ(menu_plain(item.label), i < 8 ? "Tab " + std::to_string(i + 1) : std::string("Last Tab"));
        }
    });
}

// Follows the enabled flags from a blank tab, to a loaded page, to a window with closed tabs, and
// checks what the list of recently closed tabs holds at each end of that path.
TEST(Menus, EnabledRulesFollowTheTabAndTheClosedTabs)
{
    run_chrome_test([](BrowserHarness& harness, ChromeWindow& window) {
        Browser browser = window.browser();
        // Builds the bar anew on each call, since a converted menu keeps the flags it was built
        // with. An id that is not found counts as not enabled.
        auto enabled = [&](std::string_view id) {
            auto bar = menu_convert(build_menu_bar(window.chrome));
            const MenuLeaf* item = menu_find(bar, id);
            return item && item->enabled == 1;
        };
        for (const char* id : { "menu_find", "menu_reload", "menu_zoom_in", "menu_add_bookmark", "menu_back",
                 "menu_forward", "menu_reopen_tab" })
            EXPECT_FALSE(enabled(id)) << id << " on a blank tab with nothing closed";
        for (const char* id : { "menu_new_tab", "menu_home", "menu_history", "menu_show_tabs" })
            EXPECT_TRUE(enabled(id)) << id;

        // Returns a copy of the submenu's entries, because the bar they came from is destroyed
        // when the lambda returns. The submenu is the fifth entry of History, the fourth menu in
        // the bar.
        auto history_recent = [&] {
            auto bar = menu_convert(build_menu_bar(window.chrome));
            return menu_sub(menu_sub(bar[3]).entries[4]).entries;
        };
        auto recent = history_recent();
        // With nothing closed the submenu is not empty: it holds one disabled item that says so.
        ASSERT_EQ(recent.size(), 1u);
        EXPECT_EQ(menu_leaf(recent[0]).label, "No Recently Closed Tabs");
        EXPECT_EQ(menu_leaf(recent[0]).enabled, 0);

        menu_open_page(harness, browser, "https://example.com/one");
        for (const char* id : { "menu_find", "menu_reload", "menu_zoom_in", "menu_add_bookmark" })
            EXPECT_TRUE(enabled(id)) << id << " with a page";

        // Fifteen closed tabs: twelve listed, newest first; a blank title lists the full address.
        for (int i = 0; i < 15; ++i) {
            // Opening in the foreground makes the new tab the selected one, so the close below
            // hits this tab and leaves the page opened earlier in place.
            browser::insert_new_tab(browser,
                browser::NewTab { std::nullopt, "https://example.com/p" + std::to_string(i),
                    i == 14 ? "   " : "Page " + std::to_string(i), false, false },
                browser::Select::Foreground);
            harness.settle();
            browser::close_tab_by_id(browser, *browser.selected().get_untracked());
            harness.settle();
        }
        EXPECT_TRUE(enabled("menu_reopen_tab"));
        recent = history_recent();
        // Of p0 to p14 the list keeps p14 down to p3. The last one closed has a title of spaces
        // only, so it comes first under its address, and "Page 13" follows.
        ASSERT_EQ(recent.size(), 12u);
        EXPECT_EQ(menu_leaf(recent[0]).label, "https://example.com/p14");
        EXPECT_EQ(menu_leaf(recent[1]).label, "Page 13");
        // The third newest reopens.
        qel_core::menu::activate_menu_action(menu_leaf(recent[2]).action_id);
        harness.settle();
        // The selection is read after reopening, so this also checks that the reopened tab becomes
        // the selected one. Index 0 is p14 and index 1 is p13, which makes index 2 p12.
        auto tab = window.selected();
        EXPECT_EQ(browser::tab_url_untracked(tab), "https://example.com/p12");
    });
}

// Walks one window through six states and compares every command with a table of expected flags,
// first through command_enabled and then through the menu items that carry the command.
TEST(Commands, EveryCommandsEnabledRuleThroughTheWindowsStates)
{
    run_chrome_test([](BrowserHarness& harness, ChromeWindow& window) {
        Browser browser = window.browser();
        // The first tab's state is kept here because the later steps set its signals directly. It
        // has to be the selected tab again whenever the flags are read.
        TabState start = window.selected();
        // Each state builds on the one before.
        struct State {
            const char* what;
            std::function<void()> enter;
        };
        // The order matters: the states add up, and a state's position here is the column it has
        // in each row of flags below.
        const std::vector<State> states {
            { "a blank tab, nothing closed", [] {} },
            { "a page",
                [&] {
                    // Opening the page may leave load and history state behind. The signals are
                    // then set by hand, so the expected flags for this state rest on known values:
                    // not loading, and nowhere to go back or forward.
                    menu_open_page(harness, browser, "https://example.com/one");
                    start.progress.set(wayvane_model::LoadState {});
                    start.can_go_back.set(false);
                    start.back_to_new_tab_page.set(false);
                    start.can_go_forward.set(false);
                } },
            { "the page loading",
                [&] {
                    // The only state in which a load is running, and so the only column where
                    // StopLoading is expected to be enabled. ReloadOrStop stays enabled before,
                    // during and after it.
                    start.progress.set(wayvane_model::LoadState { true, 0.5 });
                } },
            { "loaded, with history both ways",
                [&] {
                    start.progress.set(wayvane_model::LoadState {});
                    start.can_go_back.set(true);
                    start.can_go_forward.set(true);
                } },
            { "a tab closed",
                [&] {
                    // Opens and closes a second tab to leave something to reopen. The page
                    // commands are expected to stay enabled afterwards, which needs the selection
                    // to fall back to the first tab with its page and history.
                    browser::insert_new_tab(browser,
                        browser::NewTab { std::nullopt, "https://example.com/two", "Two", false, false },
                        browser::Select::Foreground);
                    harness.settle();
                    browser::close_tab_by_id(browser, *browser.selected().get_untracked());
                } },
            { "a narrow window", [] { qel_core::ambient::override_size_classes(0, 1); } },
        };
        // Enabled in each state, in order.
        using Flags = std::array<bool, 6>;
        // Each array has one flag per state. For example, with_history turns true at index 3, the
        // state that sets can_go_back and can_go_forward, and stays true because the later states
        // keep both.
        constexpr Flags always { true, true, true, true, true, true };
        // Empty braces value-initialise the array, so all six flags are false.
        constexpr Flags never {};
        constexpr Flags with_page { false, true, true, true, true, true };
        constexpr Flags with_history { false, false, false, true, true, true };
        struct Row {
            Command command;
            Flags enabled;
        };
        // The rows without a shared pattern show the state they depend on: ReopenClosedTab is true
        // from index 4, once a tab was closed, and HideToolbar only at index 5, in the narrow
        // window.
        const std::vector<Row> rows {
            { Command::NewWindow, always },
            { Command::NewTab, always },
            { Command::NewPrivateTab, always },
            { Command::OpenLocation, always },
            { Command::CloseTab, always },
            { Command::ReopenClosedTab, { false, false, false, false, true, true } },
            { Command::FindOnPage, with_page },
            { Command::Reload, with_page },
            { Command::StopLoading, { false, false, true, false, false, false } },
            { Command::ReloadOrStop, with_page },
            { Command::ZoomIn, with_page },
            { Command::ZoomOut, with_page },
            { Command::ZoomReset, with_page },
            { Command::Back, with_history },
            { Command::Forward, with_history },
            { Command::Home, always },
            { Command::ShowHistory, always },
            { Command::ToggleBookmark, with_page },
            { Command::ShowBookmarks, always },
            { Command::ShowAllTabs, always },
            { Command::NextTab, always },
            { Command::PreviousTab, always },
            { Command::SelectTabNumber, always },
            { Command::RequestDesktopSite, never },
            { Command::DesktopSite, with_page },
            { Command::HideToolbar, { false, false, false, false, false, true } },
            { Command::CopyLink, with_page },
            { Command::Settings, always },
        };
        // A command added to the command table without a row here fails at this line, before its
        // rule can go untested.
        ASSERT_EQ(rows.size(), browser::command_table().size()) << "a row for every command";
        for (size_t at = 0; at < states.size(); ++at) {
            states[at].enter();
            harness.settle();
            // Both menus are built after the state has settled and once for each state, so their
            // flags belong to the same moment as the command_enabled results below.
            auto bar = menu_convert(build_menu_bar(window.chrome));
            auto page = menu_convert(build_page_menu(window.chrome));
            for (const Row& row : rows) {
                const browser::CommandSpec& spec = browser::command_spec(row.command);
                // Checks the rule itself first. When only the item checks below fail, the fault
                // lies in how a menu takes up the rule and not in the rule.
                EXPECT_EQ(command_enabled(window.chrome, row.command), row.enabled[at])
                    << spec.label << ", " << states[at].what;
                // The menus carry the rule: the menu bar's item, and the page menu's where it has one.
                if (!spec.menu_id.empty()) {
                    const MenuLeaf* item = menu_find(bar, spec.menu_id);
                    ASSERT_TRUE(item) << spec.menu_id;
                    EXPECT_EQ(item->enabled, row.enabled[at]) << spec.menu_id << ", " << states[at].what;
                }
                // The places form a set of bits, so a command may belong to several menus at once.
                // The casts are there because a scoped enum has no bitwise operators of its own.
                if (uint8_t(spec.more_in) & uint8_t(browser::MenuPlaces::PageMenu)) {
                    const MenuLeaf* item = menu_find(page, spec.more_id);
                    ASSERT_TRUE(item) << spec.more_id;
                    EXPECT_EQ(item->enabled, row.enabled[at]) << spec.more_id << ", " << states[at].what;
                }
            }
        }
    });
}

// Every item of the window's menus acts when chosen (the framework's standard items act through their role), with
// and without a page.
TEST(Menus, EveryItemHasAnAction)
{
    run_chrome_test([](BrowserHarness& harness, ChromeWindow& window) {
        // A std::function, and not auto, because the lambda calls itself through this name, which
        // it captures by reference.
        std::function<void(const std::vector<MenuEntry>&, const std::string&)> check
            = [&](const std::vector<MenuEntry>& entries, const std::string& where) {
                  for (const MenuEntry& entry : entries) {
                      if (auto* sub = std::get_if<Submenu>(&entry.value)) {
                          // The path grows at each level, so a failure names the whole way to the
                          // item, in the form "menu bar > History > ...".
                          check(sub->entries, where + " > " + menu_plain(sub->title));
                      } else if (auto* item = std::get_if<MenuLeaf>(&entry.value);
                                 item && item->standard_kind == qel_core::menu::StandardItem::NotStandard) {
                          // An action id of zero means the item has nothing to run. Separators
                          // match neither branch and are skipped.
                          EXPECT_NE(item->action_id, 0u) << where << " > " << menu_plain(item->label);
                      }
                  }
              };
        // The blank tab has to come first, since the page opened in the second round stays. Items
        // that are disabled in one of the rounds still need an action.
        for (bool page : { false, true }) {
            if (page)
                menu_open_page(harness, window.browser(), "https://example.com/");
            check(menu_convert(build_menu_bar(window.chrome)), "menu bar");
            check(menu_convert(build_page_menu(window.chrome)), "page menu");
            check(menu_convert(build_app_menu(window.chrome)), "application menu");
            check(menu_convert(build_tabs_menu(window.chrome)), "tabs menu");
            check(menu_convert(build_tab_context_menu(window.chrome, *window.browser().selected().get_untracked())),
                "tab menu");
        }
    });
}

// The installed menu bar's item with this id, as the tree last received it.
const MenuLeaf* installed_menu_item(const ChromeWindow& window, std::string_view id)
{
    // The newest bar is the last in the list; before the first install the list is empty and the
    // answer is null. The pointer points into that list, so look the item up again after anything
    // that may install a bar.
    const auto& bars = window.tree->services.menu_bars;
    return bars.empty() ? nullptr : menu_find(bars.back(), id);
}

// Runs the installed menu bar's item, as a click or its accelerator would; answers whether it was there to run.
bool run_installed_menu_item(BrowserHarness& harness, const ChromeWindow& window, std::string_view id)
{
    // The item is looked up for each run, so its action id comes from the bar installed last. Its
    // enabled flag is not consulted: a disabled item would be run as well.
    const MenuLeaf* item = installed_menu_item(window, id);
    if (!item)
        return false;
    qel_core::menu::activate_menu_action(item->action_id);
    harness.settle();
    return true;
}

// Several browser windows share one installed menu bar. The test switches the active window, runs
// New Tab from that bar, and tells from the tab counts which window the menu acted on.
TEST(Menus, TheMenuBarActsOnTheActiveBrowserWindowAndPassesOnWhenItCloses)
{
    run_chrome_test([](BrowserHarness& harness, ChromeWindow& window) {
        namespace windows = qel_core::windows;
        Browser first = window.browser();
        // Each window gets its own owner directly under the root, so one window's reactive state
        // can end without taking another's with it.
        qel_reactive::NodeKey first_owner = qel_reactive::create_child_owner_of(qel_reactive::root_owner());
        windows::windows_register(window.root, std::nullopt, 0, first_owner, qel_core::NativeWindowKind {});
        // The install runs under the window's owner, which ties what it creates to that window's
        // lifetime and not to the test's.
        qel_reactive::with_owner(first_owner, [&] { install_window_menu_bar(window.chrome, window.root); });
        harness.settle();

        // A second browser window opens and becomes active; its tab closed once leaves it something to reopen.
        NodeId second_root = window.tree->add("test.root");
        window.tree->add_root(second_root, 1024, 700);
        qel_reactive::NodeKey second_owner = qel_reactive::create_child_owner_of(qel_reactive::root_owner());
        Chrome other = build_second_window(harness, second_owner, second_root);
        windows::windows_register(second_root, std::nullopt, 0, second_owner, qel_core::NativeWindowKind {});
        qel_reactive::with_owner(second_owner, [&] { install_window_menu_bar(other, second_root); });
        harness.settle();
        Browser second = other.browser;
        browser::insert_new_tab(second, browser::NewTab { std::nullopt, "https://example.net/a", "A", false, false },
            browser::Select::Foreground);
        harness.settle();
        browser::close_tab_by_id(second, *second.selected().get_untracked());
        harness.settle();
        auto tabs = [](const Browser& browser) { return browser.order().get_untracked().size(); };
        // Only the second window has closed a tab, so this flag shows which window's state the
        // installed bar reads: true for the second, false for the first.
        auto reopen_enabled = [&] {
            const MenuLeaf* item = installed_menu_item(window, "menu_reopen_tab");
            return item && item->enabled == 1;
        };

        struct Step {
            const char* what;
            std::function<void()> change;
            bool acts_on_second;
        };
        // Declared outside the steps because the last step fills it in and the window is closed by
        // this id after the loop.
        NodeId settings_root;
        // The steps run in order, each from the state the one before left. When no window is
        // active, or a settings window is, the menu is expected to stay with the browser window
        // that was active last: the second in the one case, the first in the other.
        std::vector<Step> steps {
            { "the second window is active", [] {}, true },
            { "the first window becomes active",
                [&] { windows::on_window_native_event(window.root, qel_core::tree::event::WindowActive { 1 }); },
                false },
            { "the second window becomes active again",
                [&] { windows::on_window_native_event(second_root, qel_core::tree::event::WindowActive { 1 }); },
                true },
            { "no window is active",
                [&] { windows::on_window_native_event(second_root, qel_core::tree::event::WindowActive { 0 }); },
                true },
            { "the first window is active again",
                [&] { windows::on_window_native_event(window.root, qel_core::tree::event::WindowActive { 1 }); },
                false },
            { "a settings window is active",
                [&] {
                    settings_root = window.tree->add("test.root");
                    window.tree->add_root(settings_root, 400, 300);
                    windows::windows_register(settings_root, std::string("settings"), 1,
                        qel_reactive::create_child_owner_of(qel_reactive::root_owner()), qel_core::NativeWindowKind {});
                },
                false },
        };
        for (const Step& step : steps) {
            step.change();
            harness.settle();
            // The counts are taken anew in each step, since every run of New Tab adds one. If the
            // step acts on the second window, its count must rise by one while the first window's
            // stays the same, and the other way round.
            size_t first_tabs = tabs(first), second_tabs = tabs(second);
            EXPECT_EQ(reopen_enabled(), step.acts_on_second) << step.what << ": the rules read that window";
            ASSERT_TRUE(run_installed_menu_item(harness, window, "menu_new_tab")) << step.what;
            EXPECT_EQ(tabs(first), first_tabs + (step.acts_on_second ? 0 : 1)) << step.what;
            EXPECT_EQ(tabs(second), second_tabs + (step.acts_on_second ? 1 : 0)) << step.what;
        }
        windows::close_window_by_id(settings_root);
        harness.settle();

        // The second window, active, closes: the menu never reads its state again and acts on the first one.
        windows::on_window_native_event(second_root, qel_core::tree::event::WindowActive { 1 });
        harness.settle();
        // Counted just before the close, so that the growth checked below can come only from
        // closing the window.
        size_t installs = window.tree->services.menu_bars.size();
        windows::close_window_by_id(second_root);
        harness.settle();
        EXPECT_GT(window.tree->services.menu_bars.size(), installs) << "the menu was installed again";
        EXPECT_FALSE(reopen_enabled()) << "the first window has closed nothing";
        size_t first_tabs = tabs(first);
        ASSERT_TRUE(run_installed_menu_item(harness, window, "menu_new_tab"));
        EXPECT_EQ(tabs(first), first_tabs + 1);

        // A window that closes while another is acted on changes nothing.
        NodeId third_root = window.tree->add("test.root");
        window.tree->add_root(third_root, 1024, 700);
        qel_reactive::NodeKey third_owner = qel_reactive::create_child_owner_of(qel_reactive::root_owner());
        Chrome third = build_second_window(harness, third_owner, third_root);
        windows::windows_register(third_root, std::nullopt, 0, third_owner, qel_core::NativeWindowKind {});
        qel_reactive::with_owner(third_owner, [&] { install_window_menu_bar(third, third_root); });
        // The first window is made active before the third closes, so the menu is not acting on
        // the third when it goes away.
        windows::on_window_native_event(window.root, qel_core::tree::event::WindowActive { 1 });
        harness.settle();
        windows::close_window_by_id(third_root);
        harness.settle();
        first_tabs = tabs(first);
        ASSERT_TRUE(run_installed_menu_item(harness, window, "menu_new_tab"));
        EXPECT_EQ(tabs(first), first_tabs + 1);
        // The test closes the second and third windows but not this one, so it disposes the owner
        // it made for it.
        qel_reactive::dispose_owner(first_owner);
    });
}

// Zooming goes to the nearest step strictly above or below the current value, which need not be a
// step itself, and stays put when there is none in that direction.
TEST(Menus, ZoomSteps)
{
    struct Step {
        int64_t from;
        int64_t in;
        int64_t out;
    };
    // From 280 the neighbours are 300 and 250; from 101 they are 115 and 100. At the ends the
    // value holds: 40 and 50 do not go lower, 300 and 320 do not go higher, yet 40 still steps in
    // to 50 and 320 out to 300.
    for (Step s : { Step { 100, 115, 85 }, Step { 250, 300, 200 }, Step { 280, 300, 250 }, Step { 40, 50, 40 },
             Step { 50, 75, 50 }, Step { 320, 320, 300 }, Step { 300, 300, 250 }, Step { 101, 115, 100 } }) {
        EXPECT_EQ(zoom_step_in(s.from), s.in) << s.from;
        EXPECT_EQ(zoom_step_out(s.from), s.out) << s.from;
    }
}

// Checks the page menu on a blank tab and then with a page, and afterwards the application menu,
// whose desktop item switches the same tab state that the page menu's label shows.
TEST(Menus, PageAndApplicationMenus)
{
    run_chrome_test([](BrowserHarness& harness, ChromeWindow& window) {
        Browser browser = window.browser();
        auto page = menu_convert(build_page_menu(window.chrome));
        ASSERT_EQ(page.size(), 16u);
        std::vector<std::string> ids;
        for (const MenuEntry& entry : page) {
            // Submenus and separators are left out, so eleven ids stand for sixteen entries. An
            // item without an id would show up as an empty string and fail the comparison.
            if (auto* item = std::get_if<MenuLeaf>(&entry.value))
                ids.push_back(item->id.value_or(""));
        }
        EXPECT_EQ(ids,
            (std::vector<std::string> { "more_new_tab", "more_private_tab", "more_find", "more_zoom_in",
                "more_zoom_out", "more_zoom_reset", "more_desktop_site", "more_hide_toolbar", "more_copy_link",
                "more_history", "more_settings" }));
        EXPECT_EQ(menu_plain(menu_find(page, "more_zoom_reset")->label), "Actual Size (100%)");
        EXPECT_EQ(menu_find(page, "more_desktop_site")->label, "Request Desktop Website");
        for (const char* id : { "more_find", "more_zoom_in", "more_copy_link", "more_hide_toolbar" })
            EXPECT_EQ(menu_find(page, id)->enabled, 0) << id << " on a blank tab";
        EXPECT_EQ(menu_sub(page[9]).title, "Blocking on This Site");

        menu_open_page(harness, browser, "https://example.com/");
        // Taken after the navigation; the zoom and desktop signals read below belong to this tab.
        TabState tab = window.selected();
        page = menu_convert(build_page_menu(window.chrome));
        EXPECT_EQ(menu_find(page, "more_find")->enabled, 1);
        // The window is wide: no toolbar hiding; desktop pages are never asked for here.
        EXPECT_EQ(menu_find(page, "more_hide_toolbar")->enabled, 0);
        EXPECT_EQ(menu_find(page, "more_desktop_site")->enabled, 0);
        // One step in from the 100% shown above gives 115, in agreement with the zoom steps tested
        // on their own.
        qel_core::menu::activate_menu_action(menu_find(page, "more_zoom_in")->action_id);
        harness.settle();
        EXPECT_EQ(tab.zoom.get_untracked(), 115);

        auto app = menu_convert(build_app_menu(window.chrome));
        ASSERT_EQ(app.size(), 16u);
        // Refers into app, so it may be used only until app is assigned again below. Unlike the
        // page menu's desktop item, which stays disabled, this one is enabled once there is a
        // page.
        const MenuLeaf& desktop = menu_leaf(app[13]);
        EXPECT_EQ(desktop.label, "Desktop site");
        EXPECT_EQ(desktop.enabled, 1);
        EXPECT_EQ(desktop.checked, qel_core::tree::CheckState::Unchecked);
        qel_core::menu::activate_menu_action(desktop.action_id);
        harness.settle();
        EXPECT_TRUE(tab.desktop.get_untracked());
        app = menu_convert(build_app_menu(window.chrome));
        EXPECT_EQ(menu_leaf(app[13]).checked, qel_core::tree::CheckState::Checked);
        // The label follows the tab's desktop state even though this item is disabled, so the menu
        // has to be built again to see the new wording.
        page = menu_convert(build_page_menu(window.chrome));
        EXPECT_EQ(menu_find(page, "more_desktop_site")->label, "Request Mobile Website");
        EXPECT_EQ(menu_sub(app[11]).entries.size(), 3u) << "Text Size: in, out, actual size";
        EXPECT_EQ(menu_leaf(app[0]).id, "more_forward");
        EXPECT_EQ(menu_leaf(app[15]).id, "more_settings");
    });
}

// Covers the per-site blocking level: choosing it from the menu, the key it is stored under, its
// return to the default, and how the marks follow the stored value.
TEST(Menus, BlockingSubmenuLevelsPerSite)
{
    run_chrome_test([](BrowserHarness& harness, ChromeWindow& window) {
        Browser browser = window.browser();
        auto blocking = [&] { return menu_convert(build_blocking_menu(window.chrome)); };
        // Gives one number for each checkable item, 1 for checked and 0 for unchecked. The five
        // marks stand for menu[2] to menu[6], so choosing menu[5] shows up as the fourth mark.
        auto checked = [&] {
            std::vector<int> marks;
            for (const MenuEntry& entry : blocking()) {
                if (auto* item = std::get_if<MenuLeaf>(&entry.value);
                    item && item->checked != qel_core::tree::CheckState::NotCheckable)
                    marks.push_back(int(item->checked));
            }
            return marks;
        };
        auto menu = blocking();
        ASSERT_EQ(menu.size(), 7u);
        EXPECT_EQ(menu_plain(menu_leaf(menu[0]).label), "0 items blocked");
        EXPECT_EQ(menu_leaf(menu[0]).enabled, 0);
        EXPECT_EQ(menu_plain(menu_leaf(menu[2]).label), "Use Default (Light)");
        // A blank tab: the default checked, and choosing a level stores nothing.
        EXPECT_EQ(checked(), (std::vector<int> { 1, 0, 0, 0, 0 }));
        // The blank tab has no site to store a level for, so the action runs and the preference
        // stays empty.
        qel_core::menu::activate_menu_action(menu_leaf(menu[5]).action_id);
        harness.settle();
        EXPECT_TRUE(settings::blocking_sites_pref.signal().get_untracked().empty());

        menu_open_page(harness, browser, "https://www.example.org/news");
        // Built again after the navigation, so that the action chosen belongs to the page and not
        // to the blank tab.
        menu = blocking();
        qel_core::menu::activate_menu_action(menu_leaf(menu[5]).action_id);
        harness.settle();
        auto sites = settings::blocking_sites_pref.signal().get_untracked();
        ASSERT_EQ(sites.count("example.org"), 1u);
        EXPECT_EQ(wayvane_adblock::level_word(sites.at("example.org")), "strong");
        EXPECT_EQ(checked(), (std::vector<int> { 0, 0, 0, 1, 0 }));

        // Another page of the site, reached without "www.", shows the same level; another site keeps its own.
        menu_open_page(harness, browser, "https://example.org/other");
        EXPECT_EQ(checked(), (std::vector<int> { 0, 0, 0, 1, 0 }));
        // Gives a second site a level of its own, so the checks below can tell removing one site's
        // entry from clearing them all.
        adblock::set_site_level("https://example.net/", wayvane_adblock::Level::off());
        menu = blocking();
        // "Use Default" removes the site's entry instead of storing the default level, so the site
        // follows the global level from then on.
        qel_core::menu::activate_menu_action(menu_leaf(menu[2]).action_id);
        harness.settle();
        sites = settings::blocking_sites_pref.signal().get_untracked();
        EXPECT_EQ(sites.count("example.org"), 0u);
        EXPECT_EQ(sites.count("example.net"), 1u);
        EXPECT_EQ(checked(), (std::vector<int> { 1, 0, 0, 0, 0 }));

        // A custom level checks nothing; the default follows the global level.
        sites["example.org"] = wayvane_adblock::Level::custom({});
        // A site with a custom level still has an entry, so "Use Default" is not marked either and
        // all five marks are 0.
        adblock::store_site_levels(sites);
        EXPECT_EQ(checked(), (std::vector<int> { 0, 0, 0, 0, 0 }));
        settings::blocking_level_pref.set(settings::BlockingLevel::Off);
        EXPECT_EQ(menu_plain(menu_leaf(blocking()[2]).label), "Use Default (Off)");

        // Set directly on the tab to reach the singular form of the label without having to block
        // anything.
        window.selected().blocked_count.set(1);
        EXPECT_EQ(menu_plain(menu_leaf(blocking()[0]).label), "1 item blocked");
    });
}

// Checks the menu of a tab in the middle of the row: closing the others, the order they are
// remembered in, reopening them in place, and duplicating.
TEST(Menus, TabContextMenuClosesOthersFromTheEnd)
{
    run_chrome_test([](BrowserHarness& harness, ChromeWindow& window) {
        Browser browser = window.browser();
        menu_open_page(harness, browser, "https://example.com/0");
        // Background tabs leave the first tab selected, so the menu built for order[2] below
        // belongs to a tab that is not the selected one.
        for (int i = 1; i < 5; ++i) {
            browser::insert_new_tab(browser,
                browser::NewTab { std::nullopt, "https://example.com/" + std::to_string(i), "", false, false },
                browser::Select::Background);
            harness.settle();
        }
        std::vector<std::string> order = browser.order().get_untracked();
        ASSERT_EQ(order.size(), 5u);
        auto menu = menu_convert(build_tab_context_menu(window.chrome, order[2]));
        ASSERT_EQ(menu.size(), 5u);
        std::vector<std::string> labels;
        for (const MenuEntry& entry : menu) {
            // Five entries give four labels, so one entry is a separator or submenu. That is why
            // "Close Other Tabs" is menu[3] although it is the third label.
            if (auto* item = std::get_if<MenuLeaf>(&entry.value))
                labels.push_back(item->label);
        }
        EXPECT_EQ(labels,
            (std::vector<std::string> { "Duplicate Tab", "Close Tab", "Close Other Tabs", "Reopen Closed Tab" }));
        EXPECT_EQ(menu_leaf(menu[4]).enabled, 0) << "nothing closed yet";

        qel_core::menu::activate_menu_action(menu_leaf(menu[3]).action_id);
        harness.settle();
        EXPECT_EQ(browser.order().get_untracked(), std::vector<std::string> { order[2] });
        // Closed from the end: the first tab is the newest closed, so reopening puts each back at its place.
        auto closed = browser::closed_tab_list(browser);
        ASSERT_EQ(closed.size(), 4u);
        EXPECT_EQ(closed[0].second, "https://example.com/0");
        EXPECT_EQ(closed[3].second, "https://example.com/4");
        menu = menu_convert(build_tab_context_menu(window.chrome, order[2]));
        EXPECT_EQ(menu_leaf(menu[4]).enabled, 1);
        // Reopening takes the newest closed first: 0, 1, 3, then 4. The row grows from 2 to 0 2,
        // then 0 1 2, 0 1 2 3 and 0 1 2 3 4, which is the order it began with.
        for (int i = 0; i < 4; ++i) {
            browser::tabs_reopen_last_closed(browser);
            harness.settle();
        }
        std::vector<std::string> urls;
        // Wrapped in untrack because open_tabs is called here outside any effect and the list is
        // wanted only once.
        for (const auto& tab : qel_reactive::untrack([&] { return browser::open_tabs(browser); }))
            urls.push_back(browser::tab_url_untracked(tab));
        EXPECT_EQ(urls,
            (std::vector<std::string> { "https://example.com/0", "https://example.com/1", "https://example.com/2",
                "https://example.com/3", "https://example.com/4" }));

        // Close Other Tabs on the only tab closes nothing; an unknown id does nothing either.
        order = browser.order().get_untracked();
        // An id that matches no tab must not be taken to mean that all five tabs are "others" to
        // close.
        browser::tabs_close_others(browser, "999");
        EXPECT_EQ(browser.order().get_untracked().size(), 5u);

        // Duplicate opens the copy right after the tab.
        menu = menu_convert(build_tab_context_menu(window.chrome, order[1]));
        qel_core::menu::activate_menu_action(menu_leaf(menu[0]).action_id);
        harness.settle();
        // The copy of order[1] is expected at index 2, which pushes the tabs after it one place
        // on.
        auto now = browser.order().get_untracked();
        ASSERT_EQ(now.size(), 6u);
        auto copy = browser::tab_by_id_untracked(browser, now[2]);
        ASSERT_TRUE(copy);
        EXPECT_EQ(browser::tab_url_untracked(*copy), "https://example.com/1");
    });
}

// One menu is built and two of its items are run. The close item was built while the first tab was
// selected but has to close the private tab selected by then, so its action must look up the
// selection when it runs.
TEST(Menus, TabsButtonMenuActsOnTheSelectedTab)
{
    run_chrome_test([](BrowserHarness& harness, ChromeWindow& window) {
        Browser browser = window.browser();
        auto menu = menu_convert(build_tabs_menu(window.chrome));
        ASSERT_EQ(menu.size(), 4u);
        qel_core::menu::activate_menu_action(menu_leaf(menu[1]).action_id);
        harness.settle();
        EXPECT_TRUE(window.selected().private_tab);
        EXPECT_EQ(browser.order().get_untracked().size(), 2u);
        EXPECT_TRUE(browser.address_bar.editing.get_untracked()) << "the new tab's address is edited";
        // A copy of the id, kept because the selection changes when the tab closes. The tab that
        // remains must not be this one.
        std::string private_id = *browser.selected().get_untracked();
        qel_core::menu::activate_menu_action(menu_leaf(menu[3]).action_id);
        harness.settle();
        auto order = browser.order().get_untracked();
        EXPECT_EQ(order.size(), 1u);
        EXPECT_NE(order[0], private_id);
    });
}

// Effects that watch bars_hidden record the animation in force at the moment of the change. This
// is checked for hiding the bars and for bringing them back through the mini bar.
TEST(Menus, HideToolbarAndTheMiniBarMoveTheBarsUnderTheirAnimation)
{
    run_chrome_test([](BrowserHarness& harness, ChromeWindow& window) {
        using qel_core::tree::TransitionSpec;
        Browser browser = window.browser();
        // The animation the views see the change under.
        auto seen = std::make_shared<std::vector<std::optional<TransitionSpec>>>();
        qel_reactive::with_owner(qel_reactive::root_owner(), [&] {
            // An effect runs once when created. The bars are still shown then, so that run only
            // reads the signal, which subscribes the effect, and returns without recording.
            qel_reactive::create_effect([seen, hidden = browser.bars_hidden] {
                if (!hidden.get())
                    return;
                // The ambient value has two layers, an optional holding a pointer, and either may
                // be empty. Both cases are recorded as no animation, so a change made without one
                // fails the comparison below and is not missed.
                auto ambient = qel_core::tree::ambient_animation();
                seen->push_back(ambient && *ambient ? std::optional(*static_cast<const TransitionSpec*>(ambient->get()))
                                                    : std::nullopt);
            });
        });
        hide_toolbar(window.chrome);
        harness.settle();
        EXPECT_TRUE(browser.bars_hidden.get_untracked());
        // One entry means the bars were hidden by a single change. Two changes to the signal could
        // show up as a second entry.
        ASSERT_EQ(seen->size(), 1u);
        EXPECT_EQ(seen->front(), (TransitionSpec { qel_core::tree::TransitionCurve::EaseOut, 220 }));
        EXPECT_FALSE(qel_core::tree::ambient_animation().has_value()) << "later changes are not animated";

        // In a compact window the hidden bars leave the mini bar, whose tap brings them back the same way.
        qel_core::ambient::override_size_classes(0, 1);
        harness.settle();
        NodeId mini_bar = window.node("mini_bar");
        auto shown = std::make_shared<std::vector<std::optional<TransitionSpec>>>();
        qel_reactive::with_owner(qel_reactive::root_owner(), [&] {
            // The mirror of the effect above: it records when the bars are shown. The first effect
            // is still subscribed, but returns early for that change.
            qel_reactive::create_effect([shown, hidden = browser.bars_hidden] {
                if (hidden.get())
                    return;
                auto ambient = qel_core::tree::ambient_animation();
                shown->push_back(ambient && *ambient
                        ? std::optional(*static_cast<const TransitionSpec*>(ambient->get()))
                        : std::nullopt);
            });
        });
        // Drops whatever was recorded before the tap, so the single entry checked below can come
        // only from it.
        shown->clear();
        send(harness, mini_bar, qel_core::tree::event::Tap {});
        EXPECT_FALSE(browser.bars_hidden.get_untracked());
        ASSERT_EQ(shown->size(), 1u);
        EXPECT_EQ(shown->front(), (TransitionSpec { qel_core::tree::TransitionCurve::EaseOut, 220 }));
        EXPECT_FALSE(window.find("mini_bar"));
    });
}

// Covers the small menus outside the menu bar: a favourite's tile, the actions for the current
// page, and the share button of the compact toolbar, which offers those same actions.
TEST(Menus, FavouriteTileAndPageActions)
{
    run_chrome_test([](BrowserHarness& harness, ChromeWindow& window) {
        Browser browser = window.browser();
        EXPECT_TRUE(bookmark_actions(window.chrome).empty()) << "a blank tab has no page actions";

        // Puts the library pane in a known section first, so the check after opening the tile can
        // notice a change to it.
        browser.library_section.set(browser::LibrarySection::History);
        auto tile = menu_convert(favourite_tile_menu(window.chrome, "https://example.com/fav", 4));
        ASSERT_EQ(tile.size(), 3u);
        EXPECT_EQ(menu_leaf(tile[0]).label, "Open in New Tab");
        EXPECT_EQ(menu_leaf(tile[2]).label, "Remove Bookmark");
        qel_core::menu::activate_menu_action(menu_leaf(tile[0]).action_id);
        harness.settle();
        EXPECT_EQ(browser.order().get_untracked().size(), 2u);
        EXPECT_EQ(browser::tab_url_untracked(window.selected()), "https://example.com/fav");
        EXPECT_EQ(browser.library_section.get_untracked(), browser::LibrarySection::History)
            << "the tile leaves the library pane alone";

        menu_open_page(harness, browser, "https://example.com/page");
        auto actions = menu_convert(bookmark_actions(window.chrome));
        ASSERT_EQ(actions.size(), 2u);
        EXPECT_EQ(menu_leaf(actions[0]).label, "Add Bookmark");
        EXPECT_EQ(menu_leaf(actions[1]).label, "Find on Page");

        // The compact toolbar's share button opens the same group (the full toolbar's waits for a platform share
        // facility); its find item opens the find bar.
        NodeId compact = window.tree->add("test.root");
        qel_reactive::NodeKey owner = qel_reactive::create_child_owner_of(qel_reactive::root_owner());
        // Declared before the build, so the owner is disposed on every way out, including the
        // early return of a failed ASSERT below.
        qel::ScopeGuard dispose([owner] { qel_reactive::dispose_owner(owner); });
        qel_reactive::with_owner(owner, [&] { std::move(*build_compact_toolbar(window.chrome)).build(compact); });
        // Each entry pairs a node with a function that builds its menu when called. The node must
        // still exist and have the id "share", and its menu must have items, so a share button
        // with an empty menu is passed over.
        auto menu = std::ranges::find_if(window.tree->button_menus, [&](const auto& entry) {
            const auto* node = window.tree->node(entry.first);
            return node && node->id == "share" && !entry.second().empty();
        });
        ASSERT_NE(menu, window.tree->button_menus.end());
        // Calls the function once more to get the entries; the ones built during the search above
        // were discarded.
        auto shown = menu->second();
        ASSERT_EQ(shown.size(), 2u);
        EXPECT_EQ(menu_leaf(shown[1]).label, "Find on Page");
        qel_core::menu::activate_menu_action(menu_leaf(shown[1]).action_id);
        harness.settle();
        // The find state is looked up by tab id and may be null, so it is tested before its open
        // signal is read.
        auto find = find_state_of(window.chrome, window.selected().id);
        EXPECT_TRUE(find && find->open.get_untracked());
    });
}

} // namespace
} // namespace qelapp::chrome
