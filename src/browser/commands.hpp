// The browser's commands in one table: each with its label key, the action ids the menus give it, its shortcut and
// its enabled rule. The menus, the window's shortcuts, the toolbar buttons, the tab menus and the declared id
// families all read them from here; what each command does is the chrome's (it acts on a window's chrome).
#pragma once

#include "qel_core/ambient.hpp"
#include "qel_core/tree/node_id.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace qelapp::browser {

struct Browser;

using qel_core::tree::KeyModifier;
using qel_core::tree::KeyModifiers;

// A key and its modifiers; in a menu, Control stands for the platform's command key.
struct Shortcut {
    std::string_view key;
    KeyModifiers modifiers;
    constexpr bool matches(std::string_view pressed, KeyModifiers held) const
    {
        return pressed == key && held == modifiers;
    }
};

// When a command can run; every rule but `Always` reads the window's state tracked.
enum class EnabledRule : uint8_t {
    Always,
    // The selected tab shows a page.
    HasPage,
    // The selected tab is loading.
    Loading,
    // The window has closed tabs to reopen.
    CanReopen,
    CanGoBack,
    CanGoForward,
    // A page, in a window narrower than the compact width.
    HasPageInNarrowWindow,
    // Never: desktop pages cannot be asked for on this platform. The rule still follows the page, so a menu showing
    // it is evaluated again when the page changes.
    NeverFollowingPage,
};

// The menus that carry a command's "more_" id.
enum class MenuPlaces : uint8_t {
    None = 0,
    PageMenu = 1,
    AppMenu = 2,
    Both = 3,
};

enum class Command : uint8_t {
    NewWindow,
    NewTab,
    NewPrivateTab,
    OpenLocation,
    CloseTab,
    ReopenClosedTab,
    FindOnPage,
    // The menu bar's: reloads unless loading.
    Reload,
    StopLoading,
    // The application menu's and the window's key: stops a load, else reloads.
    ReloadOrStop,
    ZoomIn,
    ZoomOut,
    ZoomReset,
    Back,
    Forward,
    Home,
    ShowHistory,
    ToggleBookmark,
    ShowBookmarks,
    ShowAllTabs,
    NextTab,
    PreviousTab,
    // One command per tab number, 1 to 9; its key is the number's digit.
    SelectTabNumber,
    RequestDesktopSite,
    DesktopSite,
    HideToolbar,
    CopyLink,
    Settings,
};

struct CommandSpec {
    Command command {};
    // Catalog key of its label; empty for a standard item, which the framework labels.
    std::string_view label {};
    // The menu bar's label, where it differs.
    std::string_view bar_label {};
    // The menu bar's action id ("menu_…"), and the page and application menus' ("more_…") with where they carry it.
    std::string_view menu_id {};
    std::string_view more_id {};
    MenuPlaces more_in { MenuPlaces::None };
    // The menu bar's accelerator.
    std::optional<Shortcut> shortcut {};
    EnabledRule enabled { EnabledRule::Always };
    // What the window runs when the shortcut is pressed anywhere in it, menu bar or not; none leaves the key to the
    // menu bar.
    std::optional<Command> window_runs {};
};

// Every command, in the order of `Command`.
std::span<const CommandSpec> command_table();
// The command the window runs for the key, from the table's `window_runs`; none for any other key.
std::optional<Command> window_command_for(std::string_view key, KeyModifiers modifiers);
const CommandSpec& command_spec(Command command);
// The command's rule for the browser's window `window`, read tracked.
bool command_enabled(const Browser& browser, Command command, qel_core::tree::NodeId window);
bool rule_holds(const Browser& browser, EnabledRule rule, qel_core::tree::NodeId window);

// The size classes of `window`, read tracked. Without one, those of the window being built, else the main window's:
// a rule read again after the build would follow the main window's width.
qel_core::ambient::SizeClasses window_size_classes(qel_core::tree::NodeId window);

} // namespace qelapp::browser
