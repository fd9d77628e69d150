// The tray's decisions, apart from the toolkit and the bus: a status item's menu laid out for the bus with the table
// of its clickable rows, the properties the bus item shows, what changed between two declarations of an item, and
// which framework action a tray event asks for. Included only by the shell's sources and their tests.
#pragma once

#include "qel_core/tree/status_items.hpp"
#include "qel_platform_linux/tray.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qel_toolkit_gtk {

using qel_core::tree::MenuEntry;
using qel_core::tree::StatusItem;

enum class TrayActionKind : uint8_t {
    Action = 0, // a framework action
    Quit = 1, // the quit role without an action of its own
};

// One clickable row of a tray menu.
struct TrayMenuAction {
    int32_t menu_id { 0 };
    TrayActionKind kind { TrayActionKind::Action };
    uint64_t action_id { 0 };
    friend bool operator==(const TrayMenuAction&, const TrayMenuAction&) = default;
};

struct TrayMenuLayout {
    std::vector<qel_platform_linux::TrayMenuItem> items;
    std::vector<TrayMenuAction> actions;
    friend bool operator==(const TrayMenuLayout&, const TrayMenuLayout&) = default;
};

// Ids run from 1 in depth-first order, one per entry (a submenu before its entries); an item with neither an action
// nor the quit role is left out but keeps its id used up.
TrayMenuLayout tray_menu_layout(const std::vector<MenuEntry>& entries);

// The Title the bus item shows: the title, or the tooltip when the title is empty.
std::string tray_title(const StatusItem& item);
qel_platform_linux::TrayProperties tray_properties(
    const StatusItem& item, std::string icon_name, std::vector<qel_platform_linux::TrayPixmap> pixmaps);

// Which announcements take a shown item from one declaration to the next. Changes of the activation action, the raw
// image or menu details the bus does not show need none.
struct TrayChanges {
    bool menu { false };
    bool icon { false };
    bool title { false };
    bool tooltip { false };
    friend bool operator==(const TrayChanges&, const TrayChanges&) = default;
};
TrayChanges tray_changes(const StatusItem& shown, const TrayMenuLayout& shown_layout, const StatusItem& wanted,
    const TrayMenuLayout& wanted_layout);

struct FoundTrayAction {
    TrayActionKind kind { TrayActionKind::Action };
    uint64_t value { 0 };
    bool direct { false }; // an activation: run the action now instead of sending it as a menu event
    friend bool operator==(const FoundTrayAction&, const FoundTrayAction&) = default;
};
// An activation runs the item's activation action (none without one); a menu click its row's action; other events
// ask for nothing.
std::optional<FoundTrayAction> find_tray_action(
    uint64_t activation_action, const TrayMenuLayout& layout, const qel_platform_linux::TrayEvent& event);

// The icon a status item shows. Interface thread (reads the icon theme and the appearance).
struct TrayIcon {
    std::string name;
    std::vector<qel_platform_linux::TrayPixmap> pixmaps;
};
inline constexpr int tray_icon_sizes[] = { 16, 22, 32, 48 };
TrayIcon tray_icon_for_item(const StatusItem& item);

// The shown item's events, on the interface thread; `generation` tells the item apart from a later one of the same id.
void tray_action_received(const std::string& item_id, uint64_t generation, const qel_platform_linux::TrayEvent& event);

} // namespace qel_toolkit_gtk
