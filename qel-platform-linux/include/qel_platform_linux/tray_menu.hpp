// The tray item's menu as com.canonical.dbusmenu at "/MenuBar": layout and property queries and click events, read
// from the item's shared state. The menu is only ever replaced whole, by the shell.
#pragma once

#include "qel_platform_linux/tray.hpp"

namespace qel_platform_linux {

std::shared_ptr<dbus::ObjectHandler> dbusmenu_object(std::shared_ptr<TrayState> state);

// Replaces the menu, adds one to the revision, then announces "LayoutUpdated" (revision, parent 0).
[[nodiscard]] dbus::BusResult<void> emit_layout_updated(TrayRegistration& registration, std::vector<TrayMenuItem> menu);

TrayMenuItem separator_menu_item(int32_t id);
// Depth-first, each item before its children; id 0 is never found.
const TrayMenuItem* find_tray_menu_item(const std::vector<TrayMenuItem>& menu, int32_t id);

} // namespace qel_platform_linux
