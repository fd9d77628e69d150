// GTK 4 keeps an application's windows, mapped, after the application has quit; in a process that runs several
// applications one after another (every test of a display test program) they would stay on the screen and among the
// toplevels the next application sees. A test's run ends by destroying them.
#pragma once

#include "main_loop.hpp"
#include "qel_toolkit_gtk/nav_views.hpp"

#include <gtk/gtk.h>

#include <vector>

namespace qel_toolkit_gtk::display_testing {

inline void destroy_leftover_windows()
{
    std::vector<GtkWindow*> windows;
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i)
        windows.push_back(GTK_WINDOW(g_list_model_get_item(toplevels, i)));
    for (GtkWindow* window : windows) {
        gtk_window_destroy(window);
        g_object_unref(window);
    }
    // What the windows' destruction posted (a web view's process let go, a surface's last frame) runs now.
    drain_idle();
    // Covers left shown went with their windows.
    forget_covers_for_testing();
}

} // namespace qel_toolkit_gtk::display_testing
