/*
 * Turns a command value into work on one window, and builds the menu items that trigger it. A menu
 * item made here carries a copy of the window's Chrome and its command, and activating it goes
 * through the same dispatch as a direct call. Commands on the selected tab look that tab up when
 * they run, not when the item is built, so an item keeps working as the selection changes. Labels,
 * ids, shortcuts and enabled rules come from the command table, while the switch decides what
 * happens.
 */
#include "chrome/commands.hpp"

#include "browser/navigation.hpp"
#include "browser/tabs.hpp"
#include "chrome/menus.hpp"
#include "chrome/toolbar.hpp"
#include "qel_base/panic.hpp"
#include "qel_core/windows.hpp"
#include "settings/prefs.hpp"

#include <string>

namespace qelapp::chrome {

namespace {

// Looks the tab up once and hands it to the action; with no selected tab the action isn't called
// and nothing is reported.
template<typename F> void on_selected(const Chrome& chrome, F action)
{
    if (auto tab = acting_tab(chrome))
        action(*tab);
}

// The step function maps the tab's current zoom to the next one, so zooming in and out differ just
// in the function passed. The zoom is read untracked because this runs as an action and must not
// subscribe a caller to it.
void zoom_with(const Chrome& chrome, int64_t (*step)(int64_t))
{
    on_selected(chrome, [&](const TabState& tab) { browser::set_page_zoom(tab, step(tab.zoom.get_untracked())); });
}

} // namespace

void run_command(const Chrome& chrome, Command command)
{
    const Browser& browser = chrome.browser;
    switch (command) {
    case Command::NewWindow:
        return open_browser_window();
    case Command::NewTab:
        return open_new_tab(chrome);
    case Command::NewPrivateTab:
        return open_private_tab(chrome);
    case Command::OpenLocation:
        return edit_address(chrome);
    case Command::CloseTab:
        return close_selected_tab(chrome);
    case Command::ReopenClosedTab:
        return browser::tabs_reopen_last_closed(browser);
    case Command::FindOnPage:
        return open_find_bar(chrome);
    // Reload and StopLoading share one call that does either, so each checks the loading flag
    // first. Without this check, Reload during a load would stop it.
    case Command::Reload:
        return on_selected(chrome, [](const TabState& tab) {
            if (!tab.progress.get_untracked().loading)
                browser::reload_or_stop(tab);
        });
    // The mirror of Reload: on an idle tab it does nothing, where the bare call would start a
    // reload.
    case Command::StopLoading:
        return on_selected(chrome, [](const TabState& tab) {
            if (tab.progress.get_untracked().loading)
                browser::reload_or_stop(tab);
        });
    case Command::ReloadOrStop:
        return on_selected(chrome, [](const TabState& tab) { browser::reload_or_stop(tab); });
    case Command::ZoomIn:
        return zoom_with(chrome, zoom_step_in);
    case Command::ZoomOut:
        return zoom_with(chrome, zoom_step_out);
    case Command::ZoomReset:
        // Resets to the current zoom preference rather than to a fixed value, so a changed
        // preference takes effect on the next reset.
        return on_selected(chrome,
            [](const TabState& tab) { browser::set_page_zoom(tab, settings::zoom_pref.signal().get_untracked()); });
    case Command::Back:
        return on_selected(chrome, [](const TabState& tab) { browser::tab_go_back(tab); });
    case Command::Forward:
        return on_selected(chrome, [](const TabState& tab) { browser::tab_history_navigate(tab); });
    case Command::Home:
        return browser::go_home(browser);
    case Command::ShowHistory:
        return browser::show_library(browser, browser::LibrarySection::History);
    case Command::ToggleBookmark:
        return toggle_bookmark_of_selected_tab(chrome);
    case Command::ShowBookmarks:
        return browser::show_library(browser, browser::LibrarySection::Bookmarks);
    case Command::ShowAllTabs:
        return browser::show_tab_overview(browser);
    case Command::NextTab:
        return browser::select_adjacent_tab(browser, false);
    case Command::PreviousTab:
        return browser::select_adjacent_tab(browser, true);
    case Command::SelectTabNumber:
        // Only with its number.
        return;
    case Command::RequestDesktopSite:
    case Command::DesktopSite:
        return on_selected(chrome, [](const TabState& tab) { tab.desktop.update([](bool& on) { on = !on; }); });
    case Command::HideToolbar:
        return hide_toolbar(chrome);
    case Command::CopyLink:
        return copy_page_address(chrome);
    case Command::Settings:
        qel_core::windows::open_preferences();
        return;
    }
    // Every case above returns, so this is reached just by a value that has no case. A new command
    // needs its own case here, or choosing it panics.
    qel::panic("unknown browser command");
}

void select_tab_number(const Chrome& chrome, size_t position)
{
    browser::select_tab_number(chrome.browser, position);
}

bool command_enabled(const Chrome& chrome, Command command)
{
    return browser::command_enabled(chrome.browser, command, chrome.window);
}

qel_pieces::MenuItem command_item(const Chrome& chrome, Command command, Placement placement)
{
    const browser::CommandSpec& spec = browser::command_spec(command);
    // The bar label wins only in the menu bar and only when it isn't empty; the same command in
    // the page menu shows the general label.
    std::string_view label = placement == Placement::MenuBar && !spec.bar_label.empty() ? spec.bar_label : spec.label;
    // New Window is the framework's standard item, labelled by it.
    qel_pieces::MenuItem item = command == Command::NewWindow
        ? qel_pieces::menu_role_item(qel_pieces::MenuRole::NewWindow)
        : qel_pieces::menu_item(message(label));
    // The places are bit flags, so one command can belong to both menus: the test keeps the bits
    // shared with the given place, and a nonzero result means it is carried there.
    auto carried_in = [&](browser::MenuPlaces place) { return (uint8_t(spec.more_in) & uint8_t(place)) != 0; };
    if (placement == Placement::MenuBar) {
        if (!spec.menu_id.empty())
            item.id = std::string(spec.menu_id);
        if (spec.shortcut)
            item.accelerator = qel_core::tree::MenuShortcut::of(spec.shortcut->key, spec.shortcut->modifiers);
    } else if ((placement == Placement::PageMenu && carried_in(browser::MenuPlaces::PageMenu))
        || (placement == Placement::AppMenu && carried_in(browser::MenuPlaces::AppMenu))) {
        item.id = std::string(spec.more_id);
    }
    // The rule and the handles it needs are captured by value, since the function is called after
    // this one has returned. Commands that are always enabled get no function at all.
    if (spec.enabled != browser::EnabledRule::Always) {
        item = std::move(item).item_enabled_fn([browser = chrome.browser, rule = spec.enabled, window = chrome.window] {
            return browser::rule_holds(browser, rule, window);
        });
    }
    return std::move(item).on_activate([chrome, command] { run_command(chrome, command); });
}

} // namespace qelapp::chrome
