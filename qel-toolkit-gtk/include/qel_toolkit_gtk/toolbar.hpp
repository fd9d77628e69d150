// The window toolbar in the libadwaita header bar: per window, a start box and an end box packed into the header bar,
// the item list as the framework last described it and one widget per item. Item widgets report what the user does
// as events to no node; changes the framework makes to them are applied under the toolbar's updating flag, so they
// never come back as user input. Interface thread only; never reads the framework's toolbar tables.
#pragma once

#include "qel_core/toolbar_records.hpp"
#include "qel_spec/symbol.hpp"
#include "qel_toolkit_gtk/gobject_ptr.hpp"

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace qel_toolkit_gtk {

using qel_core::toolbar::ToolbarItem;
using qel_core::toolbar::ToolbarOp;
using qel_spec::ToolbarItemUpdate;

// The node word events from toolbar items go to: the application as a whole.
inline constexpr uint64_t toolbar_event_node = ~uint64_t(0);

struct ToolbarRecord {
    std::vector<ToolbarItem> items;
    GObjectPtr<GtkWidget> header_bar;
    GObjectPtr<GtkWidget> start_box;
    GObjectPtr<GtkWidget> end_box;
    // Item id (exact bytes) to the item's widget.
    std::unordered_map<std::string, GObjectPtr<GtkWidget>> widgets;
    // Set while the backend itself changes item widgets; their handlers then send nothing.
    std::shared_ptr<bool> updating;
};

// The leading group goes to the start box, every other placement to the end box.
inline bool toolbar_item_at_start(const ToolbarItem& item)
{
    using qel_core::toolbar::ToolbarPlacement;
    return item.placement == ToolbarPlacement::LeadingFirst || item.placement == ToolbarPlacement::Leading;
}

bool toolbar_record_exists(GtkWindow* window);
// Registers an empty record for the window; answers the record it replaced, if any.
std::shared_ptr<ToolbarRecord> toolbar_record_create(
    GtkWindow* window, GtkWidget* header_bar, GtkWidget* start_box, GtkWidget* end_box);
// Applies the changes in order; true when the toolbar has no items afterwards. A window without a record changes
// nothing and answers false.
bool toolbar_apply_changes(GtkWindow* window, std::span<const ToolbarOp> changes);
// Takes the window's record out; the boxes leave the header bar and nothing is answered.
void toolbar_record_take(GtkWindow* window);
// A copy of the window's record handle, for inspection.
std::shared_ptr<ToolbarRecord> toolbar_record(GtkWindow* window);

// Applies the changes to the toolbar of the window that holds the widget, creating the boxes on first use and taking
// them out when the toolbar empties; false (and nothing changed) when that window has no header bar of its own.
bool install_header_bar_slots(GtkWidget* widget, const qel_core::tree::HeaderItems& items);

// The widget of one item (a new floating reference), its handlers connected.
GtkWidget* build_toolbar_item_widget(const ToolbarItem& item, std::shared_ptr<bool> updating);

// Applies the update to the window's item list, then to the item's widget; false when the window has no toolbar.
bool apply_toolbar_item_update(GtkWindow* window, const ToolbarItemUpdate& update);
// The same for the window that holds the widget; nothing outside a window.
void route_toolbar_item_update(GtkWidget* widget, const ToolbarItemUpdate& update);

// The built-in symbol a toolbar icon text names ("Add", "ZoomIn"), none for any other text.
std::optional<qel_spec::Symbol> toolbar_symbol_number(std::string_view icon);

} // namespace qel_toolkit_gtk
