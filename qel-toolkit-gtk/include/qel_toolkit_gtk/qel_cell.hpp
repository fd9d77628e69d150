// `QelCell`, the backend's own widget class for children placed by the framework's layout rather than a GTK layout
// manager. A positioning cell places each child at its recorded frame and asks a width hook to lay its subtree out
// when its width changes; a wrapper cell holds one content widget at its whole size and reports each allocation.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>

namespace qel_toolkit_gtk {

struct CellFrame {
    double x { 0 };
    double y { 0 };
    double width { 0 };
    double height { 0 };
};

using CellWidthHook = std::shared_ptr<std::function<void(GtkWidget* cell, double width)>>;
using CellHeightCallback = std::shared_ptr<std::function<double(GtkWidget* cell)>>;
using CellAllocateCallback = std::shared_ptr<std::function<void(int width, int height)>>;

GType qel_cell_get_type();
bool is_qel_cell(GtkWidget* widget);

// A new floating cell; a wrapper cell hides its overflow.
GtkWidget* qel_cell_new(bool wrapper = false);
void qel_cell_install_callbacks(GtkWidget* cell, CellWidthHook width_hook, CellHeightCallback height_callback);
void qel_cell_set_allocate_callback(GtkWidget* cell, CellAllocateCallback callback);
// Records the child's frame; queues a resize unless the cell is inside its own width hook.
void qel_cell_set_frame(GtkWidget* cell, GtkWidget* child, const CellFrame& frame);
// Forgets the child's frame and unparents it when the cell is still its parent.
void cell_remove_child(GtkWidget* cell, GtkWidget* child);
bool qel_cell_in_width_hook(GtkWidget* cell);

} // namespace qel_toolkit_gtk
