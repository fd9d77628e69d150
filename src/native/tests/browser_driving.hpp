// Driving the whole browser in a display test as a person would: real keys into its window, real clicks on the
// widgets its chrome names by element id, what those widgets show, and screenshots. Include after browser_window.hpp;
// it brings in the X11 pointer helpers, whose header must come after every other.
#pragma once

#include "browser/state.hpp"
#include "chrome/window_root.hpp"
#include "native/tests/browser_window.hpp"
#include "qel_core/present/executor.hpp"
#include "qel_core/tree/access.hpp"
#include "qel_toolkit_gtk/gtk_tree.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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
