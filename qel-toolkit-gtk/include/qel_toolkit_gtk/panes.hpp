// Paned layouts: the two-slot containers (splits and inspectors) whose children go into one of two pane cells, and
// the three-pane layout's allocation hook that collapses its sidebar when the window is too narrow for it. Interface
// thread only; the two-slot records leave with their container widget.
#pragma once

#include "qel_base/borrow_cell.hpp"
#include "qel_toolkit_gtk/widgets.hpp"

#include <gtk/gtk.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace qel_toolkit_gtk {

struct PaneChild {
    GtkWidget* child { nullptr }; // identity only
    uint64_t node { 0 };
    uint8_t slot { 0 };
};

struct PanePair {
    GtkWidget* paned { nullptr }; // GtkPaned
    std::array<GtkWidget*, 2> panes {}; // QelCells: start, end
    qel::BorrowCell<std::vector<PaneChild>> children; // in attach order
};

// Registers the container's pair of panes, answering the record it replaces.
std::shared_ptr<PanePair> register_pane_pair(GtkWidget* widget, std::shared_ptr<PanePair> record);
std::shared_ptr<PanePair> pane_pair_get(GtkWidget* widget);

// The slot a child of a two-slot container asks for, with the child's node id.
void pane_slot_register(GtkWidget* child, uint64_t node, uint8_t slot);
std::optional<std::pair<uint64_t, uint8_t>> pane_slot_get(GtkWidget* child);

// Places the child in its slot's pane (without a slot: native index 1 the end pane, any other the start pane); false
// when the parent is no two-slot container.
bool pane_pair_attach_child(GtkWidget* parent, GtkWidget* child, uint64_t native_index);
// Takes the child out of its pane; false when the parent is no two-slot container.
bool pane_pair_detach_child(GtkWidget* parent, GtkWidget* child);

// The collapse check for an allocated width: true when the sidebar's collapsed state changed. A hidden sidebar and an
// empty allocation change nothing.
bool sidebar_collapse_check(SplitRecord& record, int width);
// Shows the collapsed state: the sidebar pane is visible only when neither collapsed nor hidden, and comes back at
// the divider position the user left.
void sidebar_collapse_apply(SplitRecord& record);
// Installs the collapse check as the layout's outer cell's allocate hook; a change is applied on idle.
void install_split_hook(GtkWidget* cell, std::shared_ptr<SplitRecord> record);

} // namespace qel_toolkit_gtk
