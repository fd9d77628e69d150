/*
 * Turns a status item's declaration into what the bus shows and turns bus events back into
 * framework actions, without keeping state between calls. Laying out a menu yields the rows and a
 * flat table from row id to action; a later click is looked up in that table, so the event must be
 * matched against the layout that was announced. Comparing two declarations together with their
 * layouts tells the caller which announcements to send.
 */
#include "tray_model.hpp"

#include "qel_core/menu.hpp"
#include "qel_platform_linux/tray_menu.hpp"

namespace qel_toolkit_gtk {

using qel_core::tree::CheckState;
using qel_core::tree::MenuItem;
using qel_core::tree::MenuSeparator;
using qel_core::tree::StandardItem;
using qel_core::tree::Submenu;
using qel_platform_linux::TrayMenuItem;

namespace {

// The menu item's check state as the bus row's toggle (0 none, 1 on, 2 off).
uint8_t toggle_of(CheckState checked)
{
    switch (checked) {
    case CheckState::Unchecked:
        return 2;
    case CheckState::Checked:
        return 1;
    default:
        return 0;
    }
}

// The counter and the action table are shared by reference through the recursion, while each
// submenu fills its own row list. A submenu with two items followed by a separator gets ids 1, 2,
// 3 and 4, with the items' actions in the one table whatever their depth.
void lay_out(const std::vector<MenuEntry>& entries, int32_t& next_id, std::vector<TrayMenuItem>& rows,
    std::vector<TrayMenuAction>& actions)
{
    for (const MenuEntry& entry : entries) {
        int32_t id = next_id++;
        if (auto* submenu = std::get_if<Submenu>(&entry.value)) {
            TrayMenuItem row { .label = submenu->title, .id = id };
            lay_out(submenu->entries, next_id, row.children, actions);
            rows.push_back(std::move(row));
        } else if (std::holds_alternative<MenuSeparator>(entry.value)) {
            rows.push_back(qel_platform_linux::separator_menu_item(id));
        } else {
            const MenuItem& item = std::get<MenuItem>(entry.value);
            TrayMenuItem row {
                .label = item.label, .id = id, .enabled = item.enabled != 0, .toggle = toggle_of(item.checked)
            };
            // An action of its own wins over the quit role, so a Quit item with action 7 is sent
            // as action 7 and does not quit directly.
            if (item.action_id != 0) {
                actions.push_back({ id, TrayActionKind::Action, item.action_id });
            } else if (item.standard_kind == StandardItem::Quit) {
                if (row.label.empty())
                    row.label = "Quit";
                actions.push_back({ id, TrayActionKind::Quit, 0 });
            } else {
                // Skips the push below, so the row is neither shown nor clickable.
                continue;
            }
            rows.push_back(std::move(row));
        }
    }
}

} // namespace

TrayMenuLayout tray_menu_layout(const std::vector<MenuEntry>& entries)
{
    TrayMenuLayout layout;
    int32_t next_id = 1;
    lay_out(entries, next_id, layout.items, layout.actions);
    return layout;
}

std::string tray_title(const StatusItem& item)
{
    return item.title.empty() ? item.tooltip : item.title;
}

qel_platform_linux::TrayProperties tray_properties(
    const StatusItem& item, std::string icon_name, std::vector<qel_platform_linux::TrayPixmap> pixmaps)
{
    qel_platform_linux::TrayProperties properties;
    properties.id = item.id;
    properties.title = tray_title(item);
    properties.tooltip = item.tooltip;
    properties.icon_name = std::move(icon_name);
    properties.icon_pixmaps = std::move(pixmaps);
    // Without an activation action an activation finds nothing to run, so the item is declared as
    // menu only.
    properties.item_is_menu = item.activation_action == 0;
    return properties;
}

TrayChanges tray_changes(const StatusItem& shown, const TrayMenuLayout& shown_layout, const StatusItem& wanted,
    const TrayMenuLayout& wanted_layout)
{
    TrayChanges changes;
    // The action table is compared too: a row whose action goes from 7 to 9 counts as a menu
    // change even when its label stays the same.
    changes.menu = shown_layout != wanted_layout;
    changes.icon = shown.icon != wanted.icon || shown.symbolic != wanted.symbolic;
    // An untitled item shows its tooltip as its title, so a new tooltip is then a new title too.
    changes.title = tray_title(shown) != tray_title(wanted);
    changes.tooltip = shown.tooltip != wanted.tooltip;
    return changes;
}

std::optional<FoundTrayAction> find_tray_action(
    uint64_t activation_action, const TrayMenuLayout& layout, const qel_platform_linux::TrayEvent& event)
{
    if (std::holds_alternative<qel_platform_linux::TrayActivate>(event)) {
        if (activation_action == 0)
            return std::nullopt;
        return FoundTrayAction { TrayActionKind::Action, activation_action, true };
    }
    if (auto* clicked = std::get_if<qel_platform_linux::TrayMenuClicked>(&event)) {
        // Ids of separators and submenus are not in the table, so a click on one falls through to
        // no action.
        for (const TrayMenuAction& row : layout.actions)
            if (row.menu_id == clicked->id)
                return FoundTrayAction { row.kind, row.action_id, false };
    }
    return std::nullopt;
}

} // namespace qel_toolkit_gtk
