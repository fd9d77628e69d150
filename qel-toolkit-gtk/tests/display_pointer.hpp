// Real pointer clicks and key presses for the display tests, through xdotool on the test's own window. Include it
// after every other header: the X11 header it needs defines macros (None, Status) that clash with other headers.
#pragma once

#include "display_fixture.hpp"
#include "display_input_lock.hpp"
#include "screen_geometry.hpp"

#include <gtest/gtest.h>

#include <gdk/x11/gdkx.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace qel_toolkit_gtk::display_testing {

// The program's application window once it is mapped (the last one mapped when several are), or null when none
// showed within the wait.
inline GtkWindow* mapped_application_window(int seconds = 20)
{
    GtkWindow* window = nullptr;
    spin_until(
        [&] {
            GList* windows = gtk_window_list_toplevels();
            for (GList* l = windows; l; l = l->next) {
                if (GTK_IS_APPLICATION_WINDOW(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data)))
                    window = GTK_WINDOW(l->data);
            }
            g_list_free(windows);
            return window != nullptr;
        },
        seconds);
    return window;
}

// The window's own X id: display tests running side by side share one screen and one window title.
inline std::string window_xid(App& app)
{
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(app.window));
    return GDK_IS_X11_SURFACE(surface) ? std::to_string(gdk_x11_surface_get_xid(surface)) : std::string();
}

// Under scripts/under-window-manager, which names what it started in QEL_TEST_WINDOW_MANAGER, checks that a window
// manager manages the widget's screen and that a compositor composites it where one was started: otherwise a test run
// there would prove nothing more than one on the bare X server.
inline void expect_announced_window_manager(GtkWidget* widget)
{
    const char* announced = std::getenv("QEL_TEST_WINDOW_MANAGER");
    if (!announced)
        return;
    GdkDisplay* display = gtk_widget_get_display(widget);
    ASSERT_TRUE(GDK_IS_X11_DISPLAY(display));
    EXPECT_STREQ(gdk_x11_screen_get_window_manager_name(gdk_x11_display_get_screen(display)), "Openbox");
    EXPECT_EQ(bool(gdk_display_is_composited(display)), std::string(announced) == "openbox+picom") << announced;
}

// Moves the window to the screen's lower right corner (new windows of tests running beside this one appear at the upper
// left) and raises it, moves the real pointer to the point of the widget, then runs the xdotool steps `then` there.
inline void pointer_at(App& app, GtkWidget* widget, double x, double y, const std::string& then)
{
    hold_display_input();
    // A widget shown a moment ago may not have its place yet.
    ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(widget) && gtk_widget_get_width(widget) > 0; }));
    drain_idle();
    std::string window = window_xid(app);
    ASSERT_FALSE(window.empty());
    GdkRectangle screen = screen_geometry(widget);
    GtkNative* native = gtk_widget_get_native(widget);
    int left = std::max(0, screen.width - gtk_widget_get_width(GTK_WIDGET(native)) - 16);
    int top = std::max(0, screen.height - gtk_widget_get_height(GTK_WIDGET(native)) - 16);
    std::string place = "xdotool windowmove " + window + " " + std::to_string(left) + " " + std::to_string(top)
        + " windowraise " + window + " sleep 0.1";
    ASSERT_EQ(std::system(place.c_str()), 0) << place;
    graphene_point_t inside = GRAPHENE_POINT_INIT(float(x), float(y));
    graphene_point_t point;
    ASSERT_TRUE(gtk_widget_compute_point(widget, GTK_WIDGET(native), &inside, &point));
    double dx = 0, dy = 0;
    gtk_native_get_surface_transform(native, &dx, &dy);
    std::string command = "xdotool mousemove --window " + window + " " + std::to_string(int(point.x + dx)) + " "
        + std::to_string(int(point.y + dy)) + " " + then;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The point of the widget in the root window's coordinates, as xdotool's "mousemove --window" takes it.
inline std::pair<int, int> window_point_of(GtkWidget* widget, double x, double y)
{
    GtkNative* native = gtk_widget_get_native(widget);
    graphene_point_t inside = GRAPHENE_POINT_INIT(float(x), float(y));
    graphene_point_t point = inside;
    EXPECT_TRUE(gtk_widget_compute_point(widget, GTK_WIDGET(native), &inside, &point));
    double dx = 0, dy = 0;
    gtk_native_get_surface_transform(native, &dx, &dy);
    return { int(point.x + dx), int(point.y + dy) };
}

// Runs an xdotool command beside this process's main loop, which keeps running; answers whether it ran cleanly.
inline bool run_xdotool_beside(const std::string& command)
{
    std::string line = "xdotool" + command;
    char* argv[] = { const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), line.data(), nullptr };
    GPid pid = 0;
    if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, nullptr))
        return false;
    auto finished = std::make_shared<std::optional<int>>();
    g_child_watch_add(
        pid,
        [](GPid child, int status, gpointer data) {
            **static_cast<std::shared_ptr<std::optional<int>>*>(data) = status;
            g_spawn_close_pid(child);
            delete static_cast<std::shared_ptr<std::optional<int>>*>(data);
        },
        new std::shared_ptr<std::optional<int>>(finished));
    return spin_until([&] { return finished->has_value(); }, 10) && **finished == 0;
}

// A real drag with the first button from a point of `from` to a point of `to`. GTK on X11 starts a drag only from
// motion it sees after the press, so the pointer moves in small steps with short waits, while this process's main
// loop keeps running (xdotool runs beside it). Answers once the button is up again.
// `hovering`, when given, answers once the target has seen the drag over it: the button is released only then, as
// on a loaded machine the drag's hand-shake with the target can lag behind the pointer.
inline bool drag_pointer_between(App& app, GtkWidget* from, double fx, double fy, GtkWidget* to, double tx, double ty,
    const std::function<bool()>& hovering = {})
{
    pointer_at(app, from, fx, fy, "mousedown 1");
    auto [x, y] = window_point_of(to, tx, ty);
    std::string steps;
    for (int i = 0; i < 6; ++i)
        steps += " mousemove_relative -- 4 1 sleep 0.05";
    if (!run_xdotool_beside(steps + " mousemove --window " + window_xid(app) + " " + std::to_string(x - 3) + " "
            + std::to_string(y) + " sleep 0.2 mousemove_relative -- 3 0"))
        return false;
    if (hovering)
        (void)spin_until(hovering, 10);
    return run_xdotool_beside(" sleep 0.3 mouseup 1");
}

// Clicks `count` times with the first button at the point of the widget.
inline void click_widget_at(App& app, GtkWidget* widget, double x, double y, int count = 1)
{
    pointer_at(app, widget, x, y, "click --repeat " + std::to_string(count) + " --delay 80 1");
}

// Real key presses (xdotool key names) into the window, which is given the keyboard focus first.
inline void press_keys(App& app, const std::string& keys)
{
    hold_display_input();
    std::string window = window_xid(app);
    ASSERT_FALSE(window.empty());
    std::string command = "xdotool windowfocus --sync " + window + " key --clearmodifiers " + keys;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

} // namespace qel_toolkit_gtk::display_testing
