// The navigation menu: a "qel.nav_menu" node as a list box in a scrolled window, its rows built from the node's row
// lists (a plain title, or an icon, title, value and trailing icon), section headers above the rows that start a
// section, and each row's own context menu. Row changes apply in place where a row can take them, else the rows are
// built again; the framework's selections never come back as events, nor does choosing the row already chosen. A
// toggle below the rows appears once the menu is given its state; pressing it reports `NavMenuToggle` and leaves the
// state shown as it was until the next state arrives.
// Interface thread only; the records leave with the outer widget.
#pragma once

#include "qel_core/tree/records.hpp"

#include <gtk/gtk.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qel_toolkit_gtk {

// The outer widget: a vertical box holding the scrolled rows and the toggle.
GtkWidget* build_navigation_menu(const qel_core::tree::NavMenuProps& props, uint64_t node);
void navigation_menu_apply(GtkWidget* outer, const qel_core::tree::NavMenuValue& value);
// Numbers shown at the end of the rows: a spinner for a row listed without a number, a ring swept by its number (0 to
// 1) for one with; rows not listed show none. They stay through later row changes until replaced.
void navigation_menu_set_row_values(GtkWidget* outer, const qel_core::tree::NavMenuRowValues& values);
void navigation_menu_set_toggle(GtkWidget* outer, const qel_core::tree::NavMenuToggleValue& value);

// Appends one row per title to the list box, rows with menu entries getting their context menu, and stores the
// section headers for the list box's header function. The popovers of earlier rows must be released first.
void list_box_set_rows(GtkListBox* list_box, const qel_core::tree::NavMenuRows& rows);
// Unparents the popovers of the list box's rows and forgets them.
void list_box_popovers_release(GtkListBox* list_box);

// The toggle inside a navigation menu's outer widget, or null; the height it takes below the rows (0 while hidden).
GtkToggleButton* navigation_menu_toggle(GtkWidget* outer);
double navigation_menu_toggle_height(GtkWidget* outer);
// The list box inside a navigation menu's outer widget, or null; its row keys; its titles, node and leading icons.
GtkListBox* navigation_menu_list_box(GtkWidget* outer);
std::vector<std::string> nav_menu_keys_get(GtkWidget* outer);
struct NavMenuTitles {
    std::vector<std::string> titles;
    uint64_t node { 0 };
    std::vector<std::optional<std::string>> icons;
};
std::optional<NavMenuTitles> nav_menu_titles_get(GtkWidget* outer);
// The selection the menu remembers: whether a row is meant to be selected, and which.
std::pair<bool, int32_t> nav_menu_remembered(GtkWidget* outer);

} // namespace qel_toolkit_gtk
