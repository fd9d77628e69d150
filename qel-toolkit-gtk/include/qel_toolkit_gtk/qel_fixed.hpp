// `QelFixed`, the backend's container for children the framework's layout places. Each child lies at its position
// (with an optional transform) and, once the layout pass has given it one, at its frame's size. The frame is held
// beside the child, never as its size request: a child measured by GTK answers with its own content, so a label given
// shorter text can become narrower again.
#pragma once

#include <gtk/gtk.h>

namespace qel_toolkit_gtk {

GType qel_fixed_get_type();
bool is_qel_fixed(GtkWidget* widget);

// A new floating container.
GtkWidget* qel_fixed_new();
// Adds the child at a position, at the size it was last given in such a container (its minimum size until it has one).
void qel_fixed_put(GtkWidget* fixed, GtkWidget* child, double x, double y);
// Unparents the child when the container is still its parent; the child keeps its size for the next container.
void qel_fixed_remove(GtkWidget* fixed, GtkWidget* child);
// Places the child at a position: a plain translation, replacing any transform it had.
void qel_fixed_move(GtkWidget* fixed, GtkWidget* child, double x, double y);
// The child's whole transform from the container's origin (null: at the origin); the container takes a reference.
void qel_fixed_set_child_transform(GtkWidget* fixed, GtkWidget* child, GskTransform* transform);
// The child's transform, borrowed (null when the child is at the origin or is not the container's).
GskTransform* qel_fixed_child_transform(GtkWidget* fixed, GtkWidget* child);
// The size the child is shown at (never below its minimum); a queued resize follows a change.
void qel_fixed_set_child_size(GtkWidget* fixed, GtkWidget* child, int width, int height);
// The colour the container is filled with under its children, drawn without a style of its own (null: none), so that
// rows rebound to other colours are drawn again without being styled again.
void qel_fixed_set_background(GtkWidget* fixed, const GdkRGBA* colour);
// The child is shown at the container's whole size.
void qel_fixed_set_child_fills(GtkWidget* fixed, GtkWidget* child);

} // namespace qel_toolkit_gtk
