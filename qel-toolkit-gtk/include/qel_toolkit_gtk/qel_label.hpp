// `QelLabel`, the backend's text label: a GTK label that measures text shown on one line, cut with an ellipsis, by
// laying it out once. GTK's own label lays its whole text out again for each orientation asked, at its last width, at
// any width and at no width: rows rebound while a list is filtered set many texts in one frame, and that measuring was
// a large share of the frame. The sizes are GTK's own, to the pixel.
#pragma once

#include <gtk/gtk.h>

namespace qel_toolkit_gtk {

GType qel_label_get_type();

// A new floating label showing `text`.
GtkWidget* qel_label_new(const char* text);

} // namespace qel_toolkit_gtk
