// The screen a display test's windows are placed on, for tests that move windows or the pointer to its corners.
#pragma once

#include <gtk/gtk.h>

namespace qel_toolkit_gtk::display_testing {

// The first monitor's geometry on the widget's display; Xvfb's usual screen while none is known.
inline GdkRectangle screen_geometry(GtkWidget* widget)
{
    GdkRectangle screen { 0, 0, 1280, 1024 };
    GListModel* monitors = gdk_display_get_monitors(gtk_widget_get_display(widget));
    if (g_list_model_get_n_items(monitors) > 0) {
        auto* monitor = GDK_MONITOR(g_list_model_get_item(monitors, 0));
        gdk_monitor_get_geometry(monitor, &screen);
        g_object_unref(monitor);
    }
    return screen;
}

} // namespace qel_toolkit_gtk::display_testing
