// List and tree views: "qel.list" and "qel.tree" nodes as virtualised GTK list views in a scrolled window. Only the
// rows on screen have widgets: GTK gives each list item one row cell, and the installed row source fills it whenever
// GTK binds the item to another row. A list knows its rows by position (a model of empty strings), a tree by key (a
// tree list model over strings holding the keys in decimal). Changes the backend makes to a view's selection or
// expansion run on idle with the view's busy flag set, so they never come back as events. Interface thread only; the
// records leave with the view's widget.
#pragma once

#include "qel_toolkit_gtk/backend.hpp"
#include "qel_toolkit_gtk/row_sources.hpp"

#include <gtk/gtk.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace qel_toolkit_gtk {

// Realisation: the outer widget (a scrolled window, or an overlay around it when rows pin).
GtkWidget* build_list_view(const ListNodeProps& props, uint64_t node);
GtkWidget* build_tree_view(const TreeNodeProps& props, uint64_t node);

// Installing a row source reloads the view from it; a widget that is no such view drops it.
void list_install_row_source(GtkWidget* outer, std::shared_ptr<const ListRowSource> source);
void tree_install_row_source(GtkWidget* outer, std::shared_ptr<const TreeRowSource> source);

// The commands; a widget that is no such view ignores them.
void list_apply_update(GtkWidget* outer, const ListUpdate& update);
void tree_apply_update(GtkWidget* outer, const TreeUpdate& update);

// The list view inside a view's outer widget (through an overlay and a scrolled window), or null.
GtkListView* list_view_inside(GtkWidget* outer);
// The row a list shows as selected for the framework (none when nothing is), and whether it has a pinned row host.
std::optional<uint32_t> list_remembered_row(GtkWidget* outer);
GtkWidget* list_pinned_cell(GtkWidget* outer);
// The row position a list's row cell shows, none for a cell that shows no row.
std::optional<uint64_t> list_cell_position(GtkWidget* cell);
// The tree's expanded and selected keys as it will restore them.
std::vector<uint64_t> tree_expanded_keys(GtkWidget* outer);
std::vector<uint64_t> tree_selected_keys(GtkWidget* outer);

// A row drag in progress: the list it started in (its outer widget) and the dragged row.
struct RowDrag {
    GtkWidget* list { nullptr }; // identity only
    uint64_t position { 0 };
};
std::optional<RowDrag> current_row_drag();

} // namespace qel_toolkit_gtk
