// Shared set-up of the pieces' display tests (settings, web view): the real application with the piece's renderers,
// the GTK tree over the main window's content, every named event kept for the test before it is delivered as the
// application delivers it, and the body on the main loop once the window is up; then the application quits. Also a
// real pointer click through the X server on a point of a widget.
#pragma once

#include "qel_core/tree/access.hpp"
#include "qel_core/tree/native_event.hpp"
#include "qel_core/tree/pump.hpp"
#include "qel_toolkit_gtk/dispatch.hpp"
#include "qel_toolkit_gtk/gtk_tree.hpp"
#include "qel_toolkit_gtk/posting.hpp"
#include "qel_toolkit_gtk/renderers.hpp"
#include "qel_toolkit_gtk/shell.hpp"

#include "display_input_lock.hpp"
#include "main_loop.hpp"
#include "screen_geometry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <concepts>
#include <cstdlib>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace qel_toolkit_gtk::display_testing {

struct PieceApp {
    GtkTree* tree { nullptr };
    GtkWindow* window { nullptr };
    // The named events the toolkit dispatched, with their nodes, in order.
    std::vector<std::pair<uint64_t, qel_core::tree::event::Named>> events;
};

struct PieceAppOptions {
    std::string app_id; // unique per test, so tests running side by side do not meet on the bus
    std::string title; // unique per test, so real clicks find their own window
    int width { 640 };
    int height { 480 };
    std::span<const RendererFactory> renderers;
    std::function<void()> on_start; // after the tree is installed, before the body
};

// `App` is `PieceApp` or a test's own app record built on it.
template<typename App>
requires std::derived_from<App, PieceApp>
void run_piece_app(const PieceAppOptions& options, std::function<void(App&)> body)
{
    setenv("QEL_APP_ID", options.app_id.c_str(), 1);
    WindowOptions window_options;
    window_options.title = options.title;
    window_options.width = options.width;
    window_options.height = options.height;
    App app;
    bool ran = false;
    run_gtk_application(collect_renderers(options.renderers), window_options,
        [&](std::shared_ptr<ShellRecord> shell, GtkWindow* window, double usable) {
            auto tree = std::make_unique<GtkTree>(
                make_gtk_backend(shell), widget_ref(shell->main_content), options.width, usable);
            app.tree = tree.get();
            app.window = window;
            qel_core::tree::install_tree(std::move(tree));
            install_posters();
            if (options.on_start)
                options.on_start();
            toolkit_set_event_handler([&app](uint64_t node, qel_core::tree::EventPayload payload) {
                if (auto* named = std::get_if<qel_core::tree::event::Named>(&payload))
                    app.events.emplace_back(node, *named);
                qel_core::tree::deliver_backend_event(node, std::move(payload));
            });
            g_object_ref(window);
            post_idle_once([&, shell, window] {
                spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); });
                body(app);
                ran = true;
                toolkit_clear_event_handler();
                qel_core::tree::install_tree(nullptr);
                g_application_quit(G_APPLICATION(shell->application));
                g_object_unref(window);
            });
        });
    EXPECT_TRUE(ran);
}

// The X id of a surface on an X11 display, empty elsewhere. Looked up by name so this header needs no X11 header
// (its macros clash with the headers the tests include after it).
extern "C" unsigned long gdk_x11_surface_get_xid(GdkSurface* surface);
inline std::string x11_window_id(GdkSurface* surface)
{
    GType x11_surface = g_type_from_name("GdkX11Surface");
    if (!surface || !x11_surface || !G_TYPE_CHECK_INSTANCE_TYPE(surface, x11_surface))
        return {};
    return std::to_string(gdk_x11_surface_get_xid(surface));
}

// Moves the widget's window to the screen's lower right corner (new windows of tests running beside this one appear at
// the upper left) and raises it, moves the real pointer to the point of the widget and clicks once with the first
// button, holding the modifiers ("ctrl", "ctrl+shift"). The move, the raise and the click happen under one lock that
// every click of these tests takes, so no other test raises its window in between.
inline void click_widget_at(GtkWidget* widget, double x, double y, const std::string& modifiers = {})
{
    hold_display_input();
    ASSERT_TRUE(spin_until([&] { return gtk_widget_get_width(widget) > 0; }));
    drain_idle();
    GtkNative* native = gtk_widget_get_native(widget);
    graphene_point_t inside = GRAPHENE_POINT_INIT(float(x), float(y));
    graphene_point_t point;
    ASSERT_TRUE(gtk_widget_compute_point(widget, GTK_WIDGET(native), &inside, &point));
    double dx = 0, dy = 0;
    gtk_native_get_surface_transform(native, &dx, &dy);
    GdkRectangle screen = screen_geometry(widget);
    int left = std::max(0, screen.width - gtk_widget_get_width(GTK_WIDGET(native)) - 16);
    int top = std::max(0, screen.height - gtk_widget_get_height(GTK_WIDGET(native)) - 16);
    // The window's own X id: tests running side by side open windows of one title, so a search by title can find
    // another test's window.
    std::string window = x11_window_id(gtk_native_get_surface(native));
    ASSERT_FALSE(window.empty());
    std::string click
        = modifiers.empty() ? std::string("click 1") : "keydown " + modifiers + " click 1 keyup " + modifiers;
    std::string command = "flock /tmp/qel-display-clicks.lock sh -c \"xdotool windowmove " + window + " "
        + std::to_string(left) + " " + std::to_string(top) + " windowraise " + window + " sleep 0.1 mousemove --window "
        + window + " " + std::to_string(int(point.x + dx)) + " " + std::to_string(int(point.y + dy)) + " " + click
        + " sleep 0.05\"";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

} // namespace qel_toolkit_gtk::display_testing
