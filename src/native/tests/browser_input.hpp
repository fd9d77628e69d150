// What a display test of the whole browser does as its user would: real keys and clicks through the X server (xdotool)
// into the browser's windows, the widgets of the chrome's pieces found by their element ids, the pages asked what
// they show, and screenshots that are checked for size. Include it last: it brings display_pointer.hpp, whose X11
// header defines macros that clash with other headers.
#pragma once

#include "browser/state.hpp"
#include "chrome/context.hpp"
#include "native/tests/browser_window.hpp"
#include "qel_base/number_text.hpp"
#include "qel_core/present/executor.hpp"
#include "qel_core/tree/access.hpp"
#include "qel_toolkit_gtk/gobject_ptr.hpp"
#include "qel_toolkit_gtk/gtk_tree.hpp"

#include <adwaita.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "display_input_lock.hpp"
#include "main_loop.hpp"

#include "display_pointer.hpp"

namespace qelapp::native::display_testing {

namespace fs = std::filesystem;
using qel_toolkit_gtk::display_testing::spin_for;
using qel_toolkit_gtk::display_testing::spin_until;

// Real keys (xdotool arguments) into the browser's main window, which is given the keyboard focus first: a window that
// another test maps meanwhile may have taken it.
inline void browser_keys(const std::string& arguments)
{
    qel_toolkit_gtk::display_testing::hold_display_input();
    run_while_spinning("xdotool search --onlyvisible --limit 1 --name '^Wayvane' windowraise windowfocus --sync");
    EXPECT_EQ(run_while_spinning("xdotool " + arguments), 0) << arguments;
}

// Real keys into whatever window has the focus now (a dialog, the preferences).
inline void focused_keys(const std::string& arguments)
{
    qel_toolkit_gtk::display_testing::hold_display_input();
    EXPECT_EQ(run_while_spinning("xdotool " + arguments), 0) << arguments;
}

// Ctrl+L, the address typed key by key, Return.
inline void type_address(const std::string& text)
{
    browser_keys("key --clearmodifiers ctrl+l");
    spin_for(150);
    browser_keys("type --delay 15 '" + text + "'");
    spin_for(100);
    browser_keys("key Return");
}

// The widget of the node with the element id, while it has one.
inline GtkWidget* widget_of(std::string_view id)
{
    return qel_core::tree::with_tree([&](qel_core::tree::NativeTree& tree) -> GtkWidget* {
        auto* gtk = dynamic_cast<qel_toolkit_gtk::GtkTree*>(&tree);
        auto node = gtk ? gtk->find_by_id(id) : std::nullopt;
        const auto* record = node ? gtk->node(*node) : nullptr;
        return record && record->widget ? record->widget.gtk() : nullptr;
    });
}

inline bool drawn(GtkWidget* widget)
{
    return widget && gtk_widget_is_drawable(widget) && gtk_widget_get_width(widget) > 0;
}

inline bool shown(std::string_view id)
{
    return drawn(widget_of(id));
}

// The first mapped widget under `root` that `matches`, in tree order.
inline GtkWidget* find_widget(GtkWidget* root, const std::function<bool(GtkWidget*)>& matches)
{
    for (GtkWidget* child = root ? gtk_widget_get_first_child(root) : nullptr; child;
         child = gtk_widget_get_next_sibling(child)) {
        if (gtk_widget_get_mapped(child) && matches(child))
            return child;
        if (GtkWidget* found = find_widget(child, matches))
            return found;
    }
    return nullptr;
}

// Every mapped widget under `root` that `matches`, in tree order.
inline void find_widgets(GtkWidget* root, const std::function<bool(GtkWidget*)>& matches, std::vector<GtkWidget*>& out)
{
    for (GtkWidget* child = root ? gtk_widget_get_first_child(root) : nullptr; child;
         child = gtk_widget_get_next_sibling(child)) {
        if (gtk_widget_get_mapped(child) && matches(child))
            out.push_back(child);
        find_widgets(child, matches, out);
    }
}

// The first mapped widget of any window or popover whose label text `matches`.
inline GtkWidget* label_reading(const std::function<bool(std::string_view)>& matches)
{
    GtkWidget* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item && !found; item = item->next)
        found = find_widget(GTK_WIDGET(item->data),
            [&](GtkWidget* widget) { return GTK_IS_LABEL(widget) && matches(gtk_label_get_text(GTK_LABEL(widget))); });
    g_list_free(windows);
    return found;
}

// A real click in the middle of the widget, wherever it is shown: the point is taken in the X window of the surface
// that draws it (a window's, or a popover's of its own), and a window is raised first.
inline void click_widget(GtkWidget* widget)
{
    ASSERT_TRUE(widget);
    // Held while the loop turns: a rebuilt view may drop the widget meanwhile.
    qel_toolkit_gtk::GObjectPtr<GtkWidget> held = qel_toolkit_gtk::GObjectPtr<GtkWidget>::ref(widget);
    ASSERT_TRUE(spin_until([&] { return drawn(widget); }, 10));
    qel_toolkit_gtk::display_testing::hold_display_input();
    GtkNative* native = gtk_widget_get_native(widget);
    GdkSurface* surface = gtk_native_get_surface(native);
    ASSERT_TRUE(GDK_IS_X11_SURFACE(surface));
    std::string xid = std::to_string(gdk_x11_surface_get_xid(surface));
    if (GTK_IS_WINDOW(native))
        run_while_spinning("xdotool windowraise " + xid + " sleep 0.1");
    graphene_point_t middle
        = GRAPHENE_POINT_INIT(float(gtk_widget_get_width(widget)) / 2, float(gtk_widget_get_height(widget)) / 2);
    graphene_point_t point;
    ASSERT_TRUE(gtk_widget_compute_point(widget, GTK_WIDGET(native), &middle, &point));
    double dx = 0, dy = 0;
    gtk_native_get_surface_transform(native, &dx, &dy);
    std::string command = "xdotool mousemove --window " + xid + " " + std::to_string(int(point.x + dx)) + " "
        + std::to_string(int(point.y + dy)) + " sleep 0.1 click 1";
    EXPECT_EQ(run_while_spinning(command), 0) << command;
}

inline void click(std::string_view id)
{
    ASSERT_TRUE(spin_until([&] { return shown(id); }, 10)) << id;
    // Whatever the view still had to build is built, so the widget found is the one shown.
    qel_toolkit_gtk::display_testing::drain_idle();
    ASSERT_TRUE(spin_until([&] { return shown(id); }, 10)) << id;
    click_widget(widget_of(id));
}

// The button of a mapped dialog (an alert) that reads `label`, if one is up.
inline GtkWidget* dialog_button(std::string_view label)
{
    GtkWidget* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item && !found; item = item->next) {
        GtkWidget* window = GTK_WIDGET(item->data);
        if (!ADW_IS_MESSAGE_DIALOG(window) || !gtk_widget_get_mapped(window))
            continue;
        found = find_widget(window, [&](GtkWidget* widget) {
            const char* text = GTK_IS_BUTTON(widget) ? gtk_button_get_label(GTK_BUTTON(widget)) : nullptr;
            return text && std::string_view(text) == label;
        });
    }
    g_list_free(windows);
    return found;
}

// The text without the marks (U+2068, U+2069) that isolate the arguments of a localized message.
inline std::string without_isolation_marks(std::string text)
{
    for (std::string_view mark : { "\u2068", "\u2069" })
        for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark))
            text.erase(at, mark.size());
    return text;
}

// The text a label's widget shows, or the placeholder of an entry.
inline std::string widget_text(GtkWidget* widget)
{
    if (widget && GTK_IS_LABEL(widget))
        return gtk_label_get_text(GTK_LABEL(widget));
    if (GtkWidget* label = find_widget(widget, [](GtkWidget* w) { return GTK_IS_LABEL(w); }))
        return gtk_label_get_text(GTK_LABEL(label));
    return {};
}

// What the node and the nodes under it tell assistive technology as their labels, as their widgets hold them.
inline std::vector<std::string> accessible_labels_under(std::string_view id)
{
    std::vector<std::string> labels;
    qel_core::tree::with_tree([&](qel_core::tree::NativeTree& tree) {
        auto* gtk = dynamic_cast<qel_toolkit_gtk::GtkTree*>(&tree);
        auto root = gtk ? gtk->find_by_id(id) : std::nullopt;
        std::vector<qel_core::tree::NodeId> pending;
        if (root)
            pending.push_back(*root);
        while (!pending.empty()) {
            qel_core::tree::NodeId node = pending.back();
            pending.pop_back();
            if (auto state = tree.native_state(node); state && state->label && !state->label->empty())
                labels.push_back(*state->label);
            if (const auto* record = gtk->node(node))
                pending.insert(pending.end(), record->children.begin(), record->children.end());
        }
    });
    return labels;
}

inline bool window_shown()
{
    return spin_until([] { return run_while_spinning("xdotool search --name '^Wayvane' > /dev/null") == 0; }, 20);
}

inline bool loaded_title(const browser::Browser& browser, std::string_view title)
{
    auto tab = browser::selected_tab_untracked(browser);
    return tab && tab->title.get_untracked() == title && !tab->progress.get_untracked().loading;
}

inline qel::Task<void> ask_page(
    browser::TabState tab, std::string script, std::shared_ptr<std::optional<std::string>> answer)
{
    auto reply = co_await tab.web_view->evaluate(std::move(script));
    *answer = reply ? *reply : std::string("error");
}

// The page's answer to a script, as JSON text.
inline std::string page_value(const browser::TabState& tab, std::string script)
{
    auto answer = std::make_shared<std::optional<std::string>>();
    qel_core::present::spawn_local_task(ask_page(tab, std::move(script), answer));
    spin_until([&] { return answer->has_value(); }, 10);
    return answer->value_or("no answer");
}

// A screenshot of the whole screen, checked to hold a drawn window; "WIDTHxHEIGHT" of the picture.
inline void screenshot(const fs::path& shot)
{
    EXPECT_EQ(run_while_spinning("import -window root '" + shot.string() + "'"), 0);
    std::error_code error;
    uintmax_t bytes = fs::file_size(shot, error);
    std::string size_file = shot.string() + ".size";
    run_while_spinning("identify -format '%wx%h' '" + shot.string() + "' > '" + size_file + "'");
    std::string size;
    std::ifstream(size_file) >> size;
    std::printf("screenshot %s (%s, %ju bytes)\n", shot.c_str(), size.c_str(), bytes);
    EXPECT_GT(bytes, 2000u) << shot;
    int width = 0, height = 0;
    EXPECT_EQ(std::sscanf(size.c_str(), "%dx%d", &width, &height), 2) << size;
    EXPECT_GE(width, 640) << shot;
    EXPECT_GE(height, 480) << shot;
}

} // namespace qelapp::native::display_testing
