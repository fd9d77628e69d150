// What the toolkit follows in every window's frames: work that keys started, held back until the frame that shows the
// keys has been drawn (the reactive runtime's key frame hook), and the frame trace's hooks.
#pragma once

#include <functional>

typedef struct _GtkWidget GtkWidget;

namespace qel_toolkit_gtk {

// Calls `watch` with every top-level window once it is realized (it has a frame clock then), those realized already
// included, and again when a window is realized anew.
void on_each_realized_window(std::function<void(GtkWidget*)> watch);

// Installs the key frame hook into the reactive runtime and follows the keys and frames of every window; once per
// process, after GTK is initialised.
void install_key_frames();

} // namespace qel_toolkit_gtk
