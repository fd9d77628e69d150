#include "browser/commands.hpp"

#include "browser/state.hpp"
#include "qel_base/panic.hpp"
#include "qel_core/ambient.hpp"

#include <array>

namespace qelapp::browser {

namespace {

using enum KeyModifier;
using M = MenuPlaces;
using R = EnabledRule;

constexpr Shortcut control(std::string_view key)
{
    return { key, ControlKey };
}
constexpr Shortcut control_shift(std::string_view key)
{
    return { key, ControlKey | Shift };
}

constexpr auto commands = std::to_array<CommandSpec>({
    { Command::NewWindow, "", "", "", "", M::None, control("n"), R::Always },
    { Command::NewTab, "new_tab", "", "menu_new_tab", "more_new_tab", M::PageMenu, control("t"), R::Always },
    { Command::NewPrivateTab, "new_private_tab", "", "menu_new_private_tab", "more_private_tab", M::PageMenu,
        control_shift("n"), R::Always },
    { Command::OpenLocation, "open_location", "", "menu_open_location", "", M::None, control("l"), R::Always },
    { Command::CloseTab, "close_tab", "", "menu_close_tab", "", M::None, control("w"), R::Always },
    { Command::ReopenClosedTab, "reopen_closed_tab", "", "menu_reopen_tab", "", M::None, control_shift("t"),
        R::CanReopen },
    { Command::FindOnPage, "find_on_page", "", "menu_find", "more_find", M::PageMenu, control("f"), R::HasPage },
    { Command::Reload, "reload", "", "menu_reload", "", M::None, control("r"), R::HasPage },
    { Command::StopLoading, "stop_loading", "", "", "", M::None, control("."), R::Loading },
    { Command::ReloadOrStop, "reload", "", "", "", M::None, std::nullopt, R::HasPage },
    { Command::ZoomIn, "zoom_in", "", "menu_zoom_in", "more_zoom_in", M::PageMenu, control("+"), R::HasPage },
    { Command::ZoomOut, "zoom_out", "", "menu_zoom_out", "more_zoom_out", M::PageMenu, control("-"), R::HasPage },
    { Command::ZoomReset, "actual_size", "", "menu_zoom_reset", "more_zoom_reset", M::PageMenu, control("0"),
        R::HasPage },
    { Command::Back, "back", "", "menu_back", "", M::None, control("["), R::CanGoBack },
    { Command::Forward, "forward", "", "menu_forward", "more_forward", M::AppMenu, control("]"), R::CanGoForward },
    { Command::Home, "home", "", "menu_home", "", M::None, control_shift("h"), R::Always },
    { Command::ShowHistory, "history", "show_all_history", "menu_history", "more_history", M::Both, control("y"),
        R::Always },
    { Command::ToggleBookmark, "add_bookmark", "", "menu_add_bookmark", "", M::None, control("d"), R::HasPage },
    { Command::ShowBookmarks, "bookmarks", "show_bookmarks", "menu_bookmarks", "", M::None,
        Shortcut { "b", ControlKey | Alt }, R::Always },
    { Command::ShowAllTabs, "show_all_tabs", "", "menu_show_tabs", "", M::None, control_shift("\\"), R::Always },
    { Command::NextTab, "next_tab", "", "menu_next_tab", "", M::None, control_shift("]"), R::Always },
    { Command::PreviousTab, "previous_tab", "", "menu_previous_tab", "", M::None, control_shift("["), R::Always },
    // The key is the tab number's digit.
    { Command::SelectTabNumber, "tab_number", "", "", "", M::None, control(""), R::Always },
    { Command::RequestDesktopSite, "request_desktop_site", "", "", "more_desktop_site", M::PageMenu, std::nullopt,
        R::NeverFollowingPage },
    { Command::DesktopSite, "desktop_site", "", "", "", M::None, std::nullopt, R::HasPage },
    { Command::HideToolbar, "hide_toolbar", "", "", "more_hide_toolbar", M::PageMenu, std::nullopt,
        R::HasPageInNarrowWindow },
    { Command::CopyLink, "copy_link", "", "", "more_copy_link", M::PageMenu, std::nullopt, R::HasPage },
    { Command::Settings, "settings", "", "", "more_settings", M::Both, std::nullopt, R::Always },
});

constexpr bool in_enumeration_order()
{
    for (size_t i = 0; i < commands.size(); ++i) {
        if (size_t(commands[i].command) != i)
            return false;
    }
    return true;
}
static_assert(in_enumeration_order(), "one row per command, in the order of the enumeration");
static_assert(commands.back().command == Command::Settings, "every command has its row");

bool has_page(const Browser& browser)
{
    auto tab = selected_tab(browser);
    return tab && tab_has_page(*tab);
}

} // namespace

std::span<const CommandSpec> command_table()
{
    return commands;
}

const CommandSpec& command_spec(Command command)
{
    return commands[size_t(command)];
}

bool rule_holds(const Browser& browser, EnabledRule rule)
{
    switch (rule) {
    case EnabledRule::Always:
        return true;
    case EnabledRule::HasPage:
        return has_page(browser);
    case EnabledRule::Loading: {
        auto tab = selected_tab(browser);
        return tab && tab->progress.get().loading;
    }
    case EnabledRule::CanReopen:
        return closed_tab_count(browser) != 0;
    case EnabledRule::CanGoBack: {
        auto tab = selected_tab(browser);
        return tab && tab_can_go_back(*tab);
    }
    case EnabledRule::CanGoForward: {
        auto tab = selected_tab(browser);
        return tab && tab_can_go_forward(*tab);
    }
    case EnabledRule::HasPageInNarrowWindow: {
        auto classes = qel_core::ambient::current_window_size_classes();
        return has_page(browser) && classes.known() && classes.width == 0;
    }
    case EnabledRule::NeverFollowingPage:
        has_page(browser);
        return false;
    }
    qel::panic("unknown enabled rule");
}

bool command_enabled(const Browser& browser, Command command)
{
    return rule_holds(browser, command_spec(command).enabled);
}

} // namespace qelapp::browser
