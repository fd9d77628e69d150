// Driving the whole browser in a display test as a person would: real keys into its window, real clicks on the
// widgets its chrome names by element id, what those widgets show, and screenshots. Include after browser_window.hpp;
// it brings in the X11 pointer helpers, whose header must come after every other.
#pragma once

#include "browser/state.hpp"
#include "chrome/window_root.hpp"
#include "native/tests/browser_window.hpp"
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

#include "display_pointer.hpp"

namespace qelapp::native::display_testing {

// The browser of the window built last.
inline browser::Browser window_browser()
{
    std::optional<chrome::Chrome> chrome = chrome::latest_window_chrome();
    EXPECT_TRUE(chrome);
    return chrome->browser;
}

// Whether the browser's window is on the screen, within 20 seconds.
inline bool window_shown()
{
    return qel_toolkit_gtk::display_testing::spin_until(
        [] { return run_while_spinning("xdotool search --name '^Wayvane' > /dev/null") == 0; }, 20);
}

// The selected tab has finished loading a page with this title.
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
    qel_toolkit_gtk::display_testing::spin_until([&] { return answer->has_value(); }, 10);
    return answer->value_or("no answer");
}

// Real key events through the X server into the browser's window, which is raised and given the keyboard focus first
// (another test's window may have taken it). `arguments` are xdotool's: "key ctrl+l", "type --delay 0 'text'", or
// several such commands in one run.
inline void keys(const std::string& arguments)
{
    qel_toolkit_gtk::display_testing::hold_display_input();
    run_while_spinning("xdotool search --onlyvisible --limit 1 --name '^Wayvane' windowraise windowfocus --sync");
    EXPECT_EQ(run_while_spinning("xdotool " + arguments), 0) << arguments;
}

// The widget of the node with the element id, while it has one.
inline GtkWidget* widget_of(std::string_view id)
{
    auto node = qel_core::tree::tree_find_by_id({ std::string(id) });
    if (!node)
        return nullptr;
    return qel_core::tree::with_tree([&](qel_core::tree::NativeTree& tree) -> GtkWidget* {
        auto* gtk = dynamic_cast<qel_toolkit_gtk::GtkTree*>(&tree);
        const auto* n = gtk ? gtk->node(*node) : nullptr;
        return n && n->widget ? n->widget.gtk() : nullptr;
    });
}

inline bool shown(std::string_view id)
{
    GtkWidget* widget = widget_of(id);
    return widget && gtk_widget_is_drawable(widget) && gtk_widget_get_width(widget) > 0;
}

// A real click with the first button at a point of the node's widget (its middle unless given).
inline void click(std::string_view id, std::optional<std::pair<double, double>> at = std::nullopt)
{
    ASSERT_TRUE(qel_toolkit_gtk::display_testing::spin_until([&] { return shown(id); }, 10)) << id;
    GtkWidget* widget = widget_of(id);
    qel_toolkit_gtk::display_testing::App app;
    app.window = GTK_WINDOW(gtk_widget_get_root(widget));
    auto [x, y] = at.value_or(std::pair(gtk_widget_get_width(widget) / 2.0, gtk_widget_get_height(widget) / 2.0));
    qel_toolkit_gtk::display_testing::click_widget_at(app, widget, x, y);
}

// Real keys into whatever window has the keyboard now (a dialog, the preferences), given the focus by the program.
inline void focused_keys(const std::string& arguments)
{
    qel_toolkit_gtk::display_testing::hold_display_input();
    EXPECT_EQ(run_while_spinning("xdotool " + arguments), 0) << arguments;
}

// Ctrl+L, the address typed key by key, Return.
inline void type_address(const std::string& text)
{
    keys("key --clearmodifiers ctrl+l");
    qel_toolkit_gtk::display_testing::spin_for(150);
    keys("type --delay 15 '" + text + "'");
    qel_toolkit_gtk::display_testing::spin_for(100);
    keys("key Return");
}

inline bool drawn(GtkWidget* widget)
{
    return widget && gtk_widget_is_drawable(widget) && gtk_widget_get_width(widget) > 0;
}

// The first mapped widget under `root` that `matches`, in tree order.
inline GtkWidget* mapped_widget_below(GtkWidget* root, const std::function<bool(GtkWidget*)>& matches)
{
    return root ? qel_toolkit_gtk::display_testing::widget_below(
               root, [&](GtkWidget* widget) { return gtk_widget_get_mapped(widget) && matches(widget); })
                : nullptr;
}

// Every mapped widget under `root` that `matches`, in tree order.
inline void mapped_widgets_below(
    GtkWidget* root, const std::function<bool(GtkWidget*)>& matches, std::vector<GtkWidget*>& out)
{
    qel_toolkit_gtk::display_testing::widget_below(root, [&](GtkWidget* widget) {
        if (gtk_widget_get_mapped(widget) && matches(widget))
            out.push_back(widget);
        return false;
    });
}

// The first mapped label of any window or popover whose text `matches`.
inline GtkWidget* label_reading(const std::function<bool(std::string_view)>& matches)
{
    GtkWidget* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item && !found; item = item->next)
        found = mapped_widget_below(GTK_WIDGET(item->data),
            [&](GtkWidget* widget) { return GTK_IS_LABEL(widget) && matches(gtk_label_get_text(GTK_LABEL(widget))); });
    g_list_free(windows);
    return found;
}

// A real click in the middle of the widget wherever it is shown, a popover of its own or another window included:
// the point is taken in the X window of the surface that draws it, and a window is raised first.
inline void click_widget(GtkWidget* widget)
{
    ASSERT_TRUE(widget);
    // Held while the loop turns: a rebuilt view may drop the widget meanwhile.
    auto held = qel_toolkit_gtk::GObjectPtr<GtkWidget>::ref(widget);
    ASSERT_TRUE(qel_toolkit_gtk::display_testing::spin_until([&] { return drawn(widget); }, 10));
    qel_toolkit_gtk::display_testing::hold_display_input();
    GtkNative* native = gtk_widget_get_native(widget);
    GdkSurface* surface = gtk_native_get_surface(native);
    ASSERT_TRUE(GDK_IS_X11_SURFACE(surface));
    std::string xid = std::to_string(gdk_x11_surface_get_xid(surface));
    if (GTK_IS_WINDOW(native))
        run_while_spinning("xdotool windowraise " + xid + " sleep 0.1");
    // A popover menu can still grow after its first frame, its items moving down by a row (the page menu does, more
    // often on a loaded machine): a click aimed before that lands on the item above. Aim once the point holds still.
    auto middle = [&] {
        return qel_toolkit_gtk::display_testing::window_point_of(
            widget, gtk_widget_get_width(widget) / 2.0, gtk_widget_get_height(widget) / 2.0);
    };
    std::pair<int, int> aimed = middle();
    for (int still = 0, checks = 0; still < 3 && checks < 50; ++checks) {
        qel_toolkit_gtk::display_testing::spin_for(100);
        std::pair<int, int> now = middle();
        still = now == aimed ? still + 1 : 0;
        aimed = now;
    }
    auto [x, y] = aimed;
    std::string command = "xdotool mousemove --window " + xid + " " + std::to_string(x) + " " + std::to_string(y)
        + " sleep 0.1 click 1";
    EXPECT_EQ(run_while_spinning(command), 0) << command;
}

// The button of a mapped alert that reads `label`, if one is up.
inline GtkWidget* dialog_button(std::string_view label)
{
    GtkWidget* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item && !found; item = item->next) {
        GtkWidget* window = GTK_WIDGET(item->data);
        if (!ADW_IS_MESSAGE_DIALOG(window) || !gtk_widget_get_mapped(window))
            continue;
        found = mapped_widget_below(window, [&](GtkWidget* widget) {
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

// The text a label shows, or the first label under the widget.
inline std::string widget_text(GtkWidget* widget)
{
    if (widget && GTK_IS_LABEL(widget))
        return gtk_label_get_text(GTK_LABEL(widget));
    if (GtkWidget* label = mapped_widget_below(widget, [](GtkWidget* w) { return GTK_IS_LABEL(w); }))
        return gtk_label_get_text(GTK_LABEL(label));
    return {};
}

// What the node and the nodes under it tell assistive technology as their labels.
inline std::vector<std::string> accessible_labels_under(std::string_view id)
{
    std::vector<std::string> labels;
    auto root = qel_core::tree::tree_find_by_id({ std::string(id) });
    qel_core::tree::with_tree([&](qel_core::tree::NativeTree& tree) {
        auto* gtk = dynamic_cast<qel_toolkit_gtk::GtkTree*>(&tree);
        std::vector<qel_core::tree::NodeId> pending;
        if (root && gtk)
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

// What the address entry shows, and the part of it that is not selected (the text typed, when an inline completion
// has added a selected rest).
struct EntryText {
    std::string text;
    std::string unselected;
};

inline EntryText address_entry_text()
{
    GtkWidget* entry = widget_of("address");
    if (!entry || !GTK_IS_EDITABLE(entry))
        return { "no entry", "no entry" };
    EntryText shown { gtk_editable_get_text(GTK_EDITABLE(entry)), {} };
    int start = 0, end = 0;
    if (gtk_editable_get_selection_bounds(GTK_EDITABLE(entry), &start, &end)) {
        char* before = gtk_editable_get_chars(GTK_EDITABLE(entry), 0, start);
        char* after = gtk_editable_get_chars(GTK_EDITABLE(entry), end, -1);
        shown.unselected = std::string(before) + after;
        g_free(before);
        g_free(after);
    } else {
        shown.unselected = shown.text;
    }
    return shown;
}

// The title the window's tab bar shows for the selected tab.
inline std::string shown_tab_title()
{
    GtkWindow* window = qel_toolkit_gtk::display_testing::mapped_application_window();
    GtkWidget* view = window ? qel_toolkit_gtk::display_testing::widget_below(
                          GTK_WIDGET(window), [](GtkWidget* w) { return ADW_IS_TAB_VIEW(w); })
                             : nullptr;
    AdwTabPage* page = view ? adw_tab_view_get_selected_page(ADW_TAB_VIEW(view)) : nullptr;
    const char* title = page ? adw_tab_page_get_title(page) : nullptr;
    return title ? title : "no tab";
}

// The preferences window, once it is mapped.
inline GtkWidget* preferences_window()
{
    GtkWidget* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item; item = item->next) {
        if (ADW_IS_PREFERENCES_WINDOW(item->data) && gtk_widget_get_mapped(GTK_WIDGET(item->data)))
            found = GTK_WIDGET(item->data);
    }
    g_list_free(windows);
    return found;
}

// Waits until the window keeps its size for half a second: the preferences window fits itself to its content after it
// shows, and its page switcher moves from the header to the foot as it narrows.
inline void settle_window(GtkWidget* window)
{
    int width = -1, height = -1;
    for (int still = 0; still < 5;) {
        qel_toolkit_gtk::display_testing::spin_for(100);
        int w = gtk_widget_get_width(window), h = gtk_widget_get_height(window);
        still = (w == width && h == height) ? still + 1 : 0;
        width = w;
        height = h;
    }
    qel_toolkit_gtk::display_testing::spin_for(300);
}

// The label reading `text` that lies lowest in the window: the page switcher's, at the window's foot, rather than a
// page title of the same word.
inline GtkWidget* label_in(GtkWidget* root, std::string_view text)
{
    std::vector<GtkWidget*> labels;
    mapped_widgets_below(
        root,
        [&](GtkWidget* widget) {
            return GTK_IS_LABEL(widget) && std::string_view(gtk_label_get_text(GTK_LABEL(widget))) == text
                && gtk_widget_get_width(widget) > 0;
        },
        labels);
    GtkWidget* lowest = nullptr;
    float lowest_y = -1;
    for (GtkWidget* label : labels) {
        graphene_point_t origin = GRAPHENE_POINT_INIT(0, 0), at;
        if (gtk_widget_compute_point(label, root, &origin, &at) && at.y > lowest_y) {
            lowest = label;
            lowest_y = at.y;
        }
    }
    return lowest;
}

// Turns the wheel over the window until the widget lies wholly inside the part of it that scrolls (the window when
// none does): the rows at the foot of a page are below the fold of the preferences window, and the page switcher at
// its foot would take a click meant for them.
inline void wheel_into_view(GtkWidget* window, GtkWidget* widget)
{
    ASSERT_TRUE(window && widget);
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    ASSERT_TRUE(GDK_IS_X11_SURFACE(surface));
    std::string xid = std::to_string(gdk_x11_surface_get_xid(surface));
    GtkWidget* frame = gtk_widget_get_ancestor(widget, GTK_TYPE_SCROLLED_WINDOW);
    if (!frame)
        frame = window;
    for (int turn = 0; turn < 30; ++turn) {
        graphene_point_t foot = GRAPHENE_POINT_INIT(0, float(gtk_widget_get_height(widget))), at;
        if (!gtk_widget_compute_point(widget, frame, &foot, &at) || at.y <= gtk_widget_get_height(frame) - 8)
            return;
        run_while_spinning("xdotool mousemove --window " + xid + " " + std::to_string(gtk_widget_get_width(window) / 2)
            + " " + std::to_string(gtk_widget_get_height(window) / 2) + " click 5");
        qel_toolkit_gtk::display_testing::spin_for(150);
    }
}

// A screenshot of the whole screen into `shot`; checks that something was drawn at the size of the screen, and prints
// where it is, to be looked at.
inline void screenshot(const std::filesystem::path& shot)
{
    EXPECT_EQ(run_while_spinning("import -window root '" + shot.string() + "'"), 0);
    std::error_code error;
    uintmax_t bytes = std::filesystem::file_size(shot, error);
    std::string size_file = shot.string() + ".size";
    run_while_spinning("identify -format '%wx%h' '" + shot.string() + "' > '" + size_file + "'");
    std::string size;
    std::ifstream(size_file) >> size;
    int width = 0, height = 0;
    EXPECT_EQ(std::sscanf(size.c_str(), "%dx%d", &width, &height), 2) << size;
    EXPECT_GE(width, 640);
    EXPECT_GE(height, 480);
    EXPECT_GT(bytes, 2000u) << "a window was drawn";
    std::printf("screenshot %s (%s, %ju bytes)\n", shot.c_str(), size.c_str(), bytes);
}

} // namespace qelapp::native::display_testing
