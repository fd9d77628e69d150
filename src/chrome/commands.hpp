// What the browser's commands do in a window, and the menu items, buttons and keys made from their table: an item
// takes its label, its action id and shortcut where it stands, its enabled rule and its action from the command.
// Never calls the toolkit.
#pragma once

#include "browser/commands.hpp"
#include "chrome/context.hpp"
#include "qel_pieces/menus.hpp"

#include <cstddef>
#include <string_view>

namespace qelapp::chrome {

// Where an item stands: the menu bar gives it its "menu_" id and its shortcut, the page and application menus their
// "more_" id where the table says they carry it; elsewhere it has neither.
enum class Placement : uint8_t {
    MenuBar,
    PageMenu,
    AppMenu,
    Other,
};

// Runs the command on the window; a command on the selected tab does nothing without one.
void run_command(const Chrome& chrome, Command command);
// Selects the tab at `position` (the last one for 8 or past the end).
void select_tab_number(const Chrome& chrome, size_t position);

// The command's item: its label (the menu bar's where it has its own), ids and shortcut for the placement, its
// enabled rule and its action.
qel_pieces::MenuItem command_item(const Chrome& chrome, Command command, Placement placement);
// The command's rule, for a button or an item built otherwise.
bool command_enabled(const Chrome& chrome, Command command);

} // namespace qelapp::chrome
