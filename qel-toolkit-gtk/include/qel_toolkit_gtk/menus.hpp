// Menus from the framework's menu descriptions: a GMenu model whose items name actions of a group inserted as
// "qelmenu", popover menus anchored on a widget, and a button's drop-down menu. Activating an item reports its action
// id as a menu-action event to no node; items with a standard role and no action of their own use GTK's built-in
// actions. Interface thread only.
#pragma once

#include "qel_base/shared_fn.hpp"
#include "qel_core/tree/records.hpp"
#include "qel_toolkit_gtk/gobject_ptr.hpp"

#include <gtk/gtk.h>

#include <optional>
#include <string_view>
#include <vector>

namespace qel_toolkit_gtk {

using qel_core::tree::MenuEntry;
using qel_core::tree::MenuFn;

// The label a standard role shows when the item's own is empty; empty for `None`.
std::string_view standard_role_label(qel_core::tree::StandardItem role);
// GTK's action for a standard role, or null when the role has none.
const char* standard_role_action(qel_core::tree::StandardItem role);

// Builds the model of `entries`, adding an action "a<id>" to `group` for every item with an action id; submenus share
// the group. Separators start a new section; empty sections are never added.
GObjectPtr<GMenu> menu_model_build(const std::vector<MenuEntry>& entries, GSimpleActionGroup* group);
// When `wanted` differs from `built` (what `group`'s model was built from) only in which items are enabled or checked,
// sets those states on the group's actions, which every menu shown from the model follows, and answers true; answers
// false and changes nothing when the model has to be built again.
bool menu_states_update(
    const std::vector<MenuEntry>& built, const std::vector<MenuEntry>& wanted, GSimpleActionGroup* group);

// Parents the popover to `anchor` for as long as the anchor stands: when the anchor is destroyed, released or not
// (its window closed, its list emptied), the popover leaves it first, so no widget is finalised with it still inside.
void parent_popover(GtkWidget* popover, GtkWidget* anchor);

// A popover menu parented to `anchor`, its actions inserted into the anchor as "qelmenu" (replacing those of an
// earlier menu). Once closed, it leaves the anchor on idle.
GObjectPtr<GtkWidget> popover_menu_for_entries(GtkWidget* anchor, const std::vector<MenuEntry>& entries);

// Sets the application accelerator of "qelmenu.a<id>" for every item, at any depth, with an action id and a shortcut.
void install_menu_accels(GtkApplication* application, const std::vector<MenuEntry>& entries);
// The action id of the first Preferences item (role 9) with an action id, depth first; none without one.
std::optional<uint64_t> find_preferences_action(const std::vector<MenuEntry>& entries);

// A fixed context menu for the widget, replacing the one before; no entries removes it. A secondary click or a long
// press opens it at the pointer.
void show_popover_menu(GtkWidget* widget, const std::vector<MenuEntry>& entries);
// An on-demand context menu: the provider is asked for the entries each time the menu opens (none: nothing opens).
void set_context_menu_provider(GtkWidget* widget, MenuFn provider);

// The provider's entries for the widget: none when it yields nothing or the widget no longer has a menu registered.
std::optional<std::vector<MenuEntry>> menu_entries_for_widget(GtkWidget* widget, const MenuFn& provider);

// A context menu's two recognisers on the widget: a secondary click, and a long press for touch. `open` shows the menu
// at the press position (in the widget's coordinates) and answers whether it did; a press that opened one is claimed.
void add_context_menu_gestures(GtkWidget* widget, qel::SharedFn<bool(GtkWidget* widget, double x, double y)> open);

// Points the popover at the 1×1 rectangle at (x, y) in its anchor's coordinates (saturated to 32 bits, no number as
// 0) and pops it up.
void popup_menu_at(GtkWidget* popover, double x, double y);

// Opens the provider's menu below the whole anchor; the anchor keeps the popover (in the popover registry) until it
// closes or the anchor goes.
void show_menu_below(GtkWidget* anchor, const MenuFn& provider);

} // namespace qel_toolkit_gtk
