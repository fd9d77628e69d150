/*
 * Keeps the commands in a compile-time table and answers questions from it. command_spec indexes
 * the table by the command's numeric value, so the order of the rows matters and is checked when
 * compiling, while window_command_for scans the rows for a pressed key. command_enabled takes the
 * rule from the command's row and has rule_holds evaluate it against the browser's signals, so a
 * tracked caller is evaluated again when they change.
 */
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
// Shortcut::matches compares the key's text exactly, so a press reported as "T" does not match
// control_shift("t").
constexpr Shortcut control_shift(std::string_view key)
{
    return { key, ControlKey | Shift };
}

// A new command goes at the same position here and in `Command`. A row that leaves out `enabled`
// gets Always, and one that leaves out `more_in` appears in neither of the two "more_" menus.
constexpr auto commands = std::to_array<CommandSpec>({
    { .command = Command::NewWindow, .shortcut = control("n") },
    { .command = Command::NewTab,
        .label = "new_tab",
        .menu_id = "menu_new_tab",
        .more_id = "more_new_tab",
        .more_in = M::PageMenu,
        .shortcut = control("t"),
        .window_runs = Command::NewTab },
    { .command = Command::NewPrivateTab,
        .label = "new_private_tab",
        .menu_id = "menu_new_private_tab",
        .more_id = "more_private_tab",
        .more_in = M::PageMenu,
        .shortcut = control_shift("n") },
    { .command = Command::OpenLocation,
        .label = "open_location",
        .menu_id = "menu_open_location",
        .shortcut = control("l"),
        .window_runs = Command::OpenLocation },
    { .command = Command::CloseTab, .label = "close_tab", .menu_id = "menu_close_tab", .shortcut = control("w") },
    { .command = Command::ReopenClosedTab,
        .label = "reopen_closed_tab",
        .menu_id = "menu_reopen_tab",
        .shortcut = control_shift("t"),
        .enabled = R::CanReopen },
    { .command = Command::FindOnPage,
        .label = "find_on_page",
        .menu_id = "menu_find",
        .more_id = "more_find",
        .more_in = M::PageMenu,
        .shortcut = control("f"),
        .enabled = R::HasPage,
        .window_runs = Command::FindOnPage },
    // The window's key stops a load as well, as the application menu's Reload Page does.
    { .command = Command::Reload,
        .label = "reload",
        .menu_id = "menu_reload",
        .shortcut = control("r"),
        .enabled = R::HasPage,
        .window_runs = Command::ReloadOrStop },
    { .command = Command::StopLoading, .label = "stop_loading", .shortcut = control("."), .enabled = R::Loading },
    { .command = Command::ReloadOrStop, .label = "reload", .enabled = R::HasPage },
    { .command = Command::ZoomIn,
        .label = "zoom_in",
        .menu_id = "menu_zoom_in",
        .more_id = "more_zoom_in",
        .more_in = M::PageMenu,
        .shortcut = control("+"),
        .enabled = R::HasPage },
    { .command = Command::ZoomOut,
        .label = "zoom_out",
        .menu_id = "menu_zoom_out",
        .more_id = "more_zoom_out",
        .more_in = M::PageMenu,
        .shortcut = control("-"),
        .enabled = R::HasPage },
    { .command = Command::ZoomReset,
        .label = "actual_size",
        .menu_id = "menu_zoom_reset",
        .more_id = "more_zoom_reset",
        .more_in = M::PageMenu,
        .shortcut = control("0"),
        .enabled = R::HasPage },
    { .command = Command::Back,
        .label = "back",
        .menu_id = "menu_back",
        .shortcut = control("["),
        .enabled = R::CanGoBack },
    { .command = Command::Forward,
        .label = "forward",
        .menu_id = "menu_forward",
        .more_id = "more_forward",
        .more_in = M::AppMenu,
        .shortcut = control("]"),
        .enabled = R::CanGoForward },
    { .command = Command::Home, .label = "home", .menu_id = "menu_home", .shortcut = control_shift("h") },
    { .command = Command::ShowHistory,
        .label = "history",
        .bar_label = "show_all_history",
        .menu_id = "menu_history",
        .more_id = "more_history",
        .more_in = M::Both,
        .shortcut = control("y") },
    { .command = Command::ToggleBookmark,
        .label = "add_bookmark",
        .menu_id = "menu_add_bookmark",
        .shortcut = control("d"),
        .enabled = R::HasPage },
    { .command = Command::ShowBookmarks,
        .label = "bookmarks",
        .bar_label = "show_bookmarks",
        .menu_id = "menu_bookmarks",
        .shortcut = Shortcut { "b", ControlKey | Alt } },
    { .command = Command::ShowAllTabs,
        .label = "show_all_tabs",
        .menu_id = "menu_show_tabs",
        .shortcut = control_shift("\\") },
    { .command = Command::NextTab, .label = "next_tab", .menu_id = "menu_next_tab", .shortcut = control_shift("]") },
    { .command = Command::PreviousTab,
        .label = "previous_tab",
        .menu_id = "menu_previous_tab",
        .shortcut = control_shift("[") },
    // The key is the tab number's digit.
    { .command = Command::SelectTabNumber, .label = "tab_number", .shortcut = control("") },
    { .command = Command::RequestDesktopSite,
        .label = "request_desktop_site",
        .more_id = "more_desktop_site",
        .more_in = M::PageMenu,
        .enabled = R::NeverFollowingPage },
    { .command = Command::DesktopSite, .label = "desktop_site", .enabled = R::HasPage },
    { .command = Command::HideToolbar,
        .label = "hide_toolbar",
        .more_id = "more_hide_toolbar",
        .more_in = M::PageMenu,
        .enabled = R::HasPageInNarrowWindow },
    { .command = Command::CopyLink,
        .label = "copy_link",
        .more_id = "more_copy_link",
        .more_in = M::PageMenu,
        .enabled = R::HasPage },
    { .command = Command::Settings, .label = "settings", .more_id = "more_settings", .more_in = M::Both },
});

// Row i must hold the command whose value is i. If the rows of Back (13) and Forward (14) were
// swapped, row 13 would hold 14 and the build would stop.
constexpr bool in_enumeration_order()
{
    for (size_t i = 0; i < commands.size(); ++i) {
        if (size_t(commands[i].command) != i)
            return false;
    }
    return true;
}
static_assert(in_enumeration_order(), "one row per command, in the order of the enumeration");
// The order check alone would pass a table that ends too early; this one catches rows missing at
// the end. It names the last enumerator, so a command added after Settings has to be named here
// instead.
static_assert(commands.back().command == Command::Settings, "every command has its row");

// False when no tab is selected. The reads are tracked, which the rules built on this function
// depend on.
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

std::optional<Command> window_command_for(std::string_view key, KeyModifiers modifiers)
{
    // The first match wins, and the result is the row's `window_runs`, not its own command:
    // Control+R matches the row of Reload and gives ReloadOrStop. Modifiers must be equal, so
    // Control+Shift+T gives none: the row of NewTab wants Control alone, and that of
    // ReopenClosedTab has no `window_runs`.
    for (const CommandSpec& spec : commands) {
        if (spec.window_runs && spec.shortcut && spec.shortcut->matches(key, modifiers))
            return spec.window_runs;
    }
    return std::nullopt;
}

const CommandSpec& command_spec(Command command)
{
    // The two static assertions keep this index in range for every enumerator.
    return commands[size_t(command)];
}

qel_core::ambient::SizeClasses window_size_classes(qel_core::tree::NodeId window)
{
    return window.is_some() ? qel_core::ambient::window_size_classes_of(window)
                            : qel_core::ambient::current_window_size_classes();
}

// `window` matters to HasPageInNarrowWindow alone; the other rules take their state from the
// browser.
bool rule_holds(const Browser& browser, EnabledRule rule, qel_core::tree::NodeId window)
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
        // Read ahead of the && below, so that the rule follows the window's width even while the
        // tab has no page. Size classes that are not known yet count as not narrow.
        auto classes = window_size_classes(window);
        return has_page(browser) && classes.known() && classes.width == 0;
    }
    case EnabledRule::NeverFollowingPage:
        // Called for its tracked read; the result is dropped.
        has_page(browser);
        return false;
    }
    // Reached only by a value outside the enumeration. The switch has no default label, so a
    // compiler can warn about a rule that lacks its case.
    qel::panic("unknown enabled rule");
}

bool command_enabled(const Browser& browser, Command command, qel_core::tree::NodeId window)
{
    return rule_holds(browser, command_spec(command).enabled, window);
}

} // namespace qelapp::browser
