// Real pointer clicks and key presses for the display tests, through xdotool on the test's own window. Include it
// after every other header: the X11 header it needs defines macros (None, Status) that clash with other headers.
#pragma once

#include "display_fixture.hpp"

#include <gtest/gtest.h>

#include <gdk/x11/gdkx.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace qel_toolkit_gtk::display_testing {

// The window's own X id: display tests running side by side share one screen and one window title.
inline std::string window_xid(App& app)
{
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(app.window));
    return GDK_IS_X11_SURFACE(surface) ? std::to_string(gdk_x11_surface_get_xid(surface)) : std::string();
}

// Moves the real pointer to the point of the widget and clicks `count` times with the first button. The window is
// first moved to a place of this test's own on the screen (`column`, and a row per process) and raised, so a window
// of a test running beside this one is not clicked instead.
inline void click_widget_at(App& app, GtkWidget* widget, double x, double y, int count, int column)
{
    // A widget shown a moment ago may not have its place yet.
    ASSERT_TRUE(spin_until([&] { return gtk_widget_get_width(widget) > 0; }));
    drain_idle();
    std::string window = window_xid(app);
    ASSERT_FALSE(window.empty());
    std::string place = "xdotool windowmove " + window + " " + std::to_string(column) + " "
        + std::to_string(340 * int(getpid() % 3)) + " windowraise " + window;
    ASSERT_EQ(std::system(place.c_str()), 0) << place;
    GtkNative* native = gtk_widget_get_native(widget);
    graphene_point_t inside = GRAPHENE_POINT_INIT(float(x), float(y));
    graphene_point_t point;
    ASSERT_TRUE(gtk_widget_compute_point(widget, GTK_WIDGET(native), &inside, &point));
    double dx = 0, dy = 0;
    gtk_native_get_surface_transform(native, &dx, &dy);
    std::string command = "xdotool mousemove --window " + window + " " + std::to_string(int(point.x + dx)) + " "
        + std::to_string(int(point.y + dy)) + " click --repeat " + std::to_string(count) + " --delay 80 1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Real key presses (xdotool key names) into the window, which is given the keyboard focus first.
inline void press_keys(App& app, const std::string& keys)
{
    std::string window = window_xid(app);
    ASSERT_FALSE(window.empty());
    std::string command = "xdotool windowfocus --sync " + window + " key --clearmodifiers " + keys;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

} // namespace qel_toolkit_gtk::display_testing
