// Keyboard walks over the whole browser under Xvfb with the offline fixture web, with real keys: Tab and Shift+Tab move
// the focus through every control of the window that takes the keyboard, into the page's links and out again, in the
// default, the narrow and the wide window, with the find bar, the library sheet and the overview open, and in a second
// window. The first walk starts as a user found the window freeze: Ctrl+L on a page, then Tab. After every key the
// window still answers (a task posted to its loop runs within a second), and GTK, GLib and libadwaita log no warning.
#include "browser/navigation.hpp"
#include "browser/state.hpp"
#include "browser/tabs.hpp"
#include "chrome/context.hpp"
#include "chrome/tab_sidebar.hpp"
#include "chrome/window_root.hpp"
#include "native/tests/browser_window.hpp"
#include "qel_core/ambient.hpp"
#include "qel_toolkit_gtk/posting.hpp"

#include <adwaita.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// Last: its X11 header defines macros that clash with the others.
#include "native/tests/browser_driving.hpp"

namespace qelapp::chrome {
namespace {

namespace fs = std::filesystem;
namespace dt = qel_toolkit_gtk::display_testing;
namespace nd = native::display_testing;

// ---- What GTK logs ----

// Warnings and criticals of the toolkit's own domains, as its log writer receives them. A window caught in a loop of
// criticals never answers again: past a thousand of them the test ends at once rather than hang.
struct ToolkitLog {
    std::mutex mutex;
    std::vector<std::string> messages;
    std::atomic<int> criticals { 0 };
};

ToolkitLog& toolkit_log()
{
    static ToolkitLog log;
    return log;
}

bool toolkit_domain(std::string_view domain)
{
    for (std::string_view prefix : { "Gtk", "Gdk", "Gsk", "GLib", "Adwaita" })
        if (domain.starts_with(prefix))
            return true;
    return false;
}

GLogWriterOutput capture_toolkit_log(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer)
{
    if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) {
        std::string domain;
        std::string message;
        for (gsize i = 0; i < count; ++i) {
            std::string_view key = fields[i].key;
            const char* value = static_cast<const char*>(fields[i].value);
            if (!value)
                continue;
            std::string text = fields[i].length < 0 ? std::string(value) : std::string(value, size_t(fields[i].length));
            if (key == "GLIB_DOMAIN")
                domain = text;
            else if (key == "MESSAGE")
                message = text;
        }
        if (toolkit_domain(domain)) {
            ToolkitLog& log = toolkit_log();
            {
                std::lock_guard lock(log.mutex);
                if (log.messages.size() < 50)
                    log.messages.push_back(domain + ": " + message);
            }
            if (++log.criticals > 1000) {
                std::fprintf(
                    stderr, "the window logs criticals without end (%s: %s)\n", domain.c_str(), message.c_str());
                std::_Exit(1);
            }
        }
    }
    return g_log_writer_default(level, fields, count, nullptr);
}

// What start-up logged is left out: the walks begin with the log empty.
void clear_toolkit_log()
{
    std::lock_guard lock(toolkit_log().mutex);
    toolkit_log().messages.clear();
}

std::vector<std::string> toolkit_messages()
{
    std::lock_guard lock(toolkit_log().mutex);
    return toolkit_log().messages;
}

// ---- Driving ----

// Whether the window's loop still turns: a task posted to it runs within a second.
bool answers()
{
    auto ran = std::make_shared<bool>(false);
    qel_toolkit_gtk::post_idle([ran] { *ran = true; });
    return dt::spin_until([&] { return *ran; }, 1);
}

std::string xid_of(GtkWindow* window)
{
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    return surface && GDK_IS_X11_SURFACE(surface) ? std::to_string(gdk_x11_surface_get_xid(surface)) : std::string();
}

// Real keys into the window, which gets the keyboard first (another window of the browser may have it).
void keys_to(GtkWindow* window, const std::string& arguments)
{
    dt::hold_display_input();
    std::string xid = xid_of(window);
    ASSERT_FALSE(xid.empty());
    nd::run_while_spinning("xdotool windowraise " + xid + " windowfocus --sync " + xid);
    EXPECT_EQ(nd::run_while_spinning("xdotool " + arguments), 0) << arguments;
}

bool named(GtkWidget* widget)
{
    const char* name = gtk_widget_get_name(widget);
    return name && std::string_view(name) != G_OBJECT_TYPE_NAME(widget);
}

// A control as the walks tell them apart: the element id the chrome gave its widget, else its type beside the nearest
// such id above it (the entry's text inside "address", a tab of the tab bar inside "tabs").
std::string describe(GtkWidget* widget)
{
    if (named(widget))
        return gtk_widget_get_name(widget);
    std::string type = G_OBJECT_TYPE_NAME(widget);
    for (GtkWidget* above = gtk_widget_get_parent(widget); above; above = gtk_widget_get_parent(above))
        if (named(above))
            return type + " in " + gtk_widget_get_name(above);
    return type;
}

// Whether GTK's Tab order can stop on the widget: shown with a size, sensitive, focusable, and under no widget that
// keeps the focus from its descendants.
bool takes_keyboard(GtkWidget* widget, GtkWidget* root)
{
    if (!gtk_widget_get_mapped(widget) || !gtk_widget_is_sensitive(widget) || !gtk_widget_get_focusable(widget)
        || gtk_widget_get_width(widget) <= 0 || gtk_widget_get_height(widget) <= 0)
        return false;
    for (GtkWidget* at = widget; at && at != root; at = gtk_widget_get_parent(at))
        if (!gtk_widget_get_can_focus(at) || !gtk_widget_get_child_visible(at))
            return false;
    return true;
}

// Whether a control below the widget takes the keyboard.
bool holds_controls(GtkWidget* at, GtkWidget* root)
{
    for (GtkWidget* child = gtk_widget_get_first_child(at); child; child = gtk_widget_get_next_sibling(child))
        if (gtk_widget_get_mapped(child) && (takes_keyboard(child, root) || holds_controls(child, root)))
            return true;
    return false;
}

// Every control that takes the keyboard, but for the menu bar's items (F10 and the arrows reach them, not Tab) and
// for a scroller or a list with controls inside (GTK stops on those only when nothing inside takes the focus).
void collect_controls(GtkWidget* at, GtkWidget* root, std::set<std::string>& found)
{
    if (GTK_IS_POPOVER_MENU_BAR(at))
        return;
    bool container = GTK_IS_SCROLLED_WINDOW(at) || GTK_IS_LIST_VIEW(at);
    // GTK's list row takes the focus only when it is activatable and nothing inside it takes the focus instead (a
    // section header takes none).
    bool row = std::string_view(G_OBJECT_TYPE_NAME(at)) == "GtkListItemWidget";
    bool row_stop = !row || (gtk_widget_has_css_class(at, "activatable") && !holds_controls(at, root));
    if (takes_keyboard(at, root) && !(container && holds_controls(at, root)) && row_stop)
        found.insert(describe(at));
    for (GtkWidget* child = gtk_widget_get_first_child(at); child; child = gtk_widget_get_next_sibling(child))
        if (gtk_widget_get_mapped(child))
            collect_controls(child, root, found);
}

std::set<std::string> controls_under(GtkWidget* root)
{
    std::set<std::string> found;
    collect_controls(root, root, found);
    return found;
}

std::string join(const std::vector<std::string>& items)
{
    std::string text;
    for (const std::string& item : items)
        text += (text.empty() ? "" : ", ") + item;
    return text;
}

std::string join(const std::set<std::string>& items)
{
    return join(std::vector<std::string>(items.begin(), items.end()));
}

// Where the window's focus is: the control, "page:<id>" for the element of the page that has it, "nothing".
std::string focus_of(GtkWindow* window, const browser::Browser& browser)
{
    GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(window));
    if (!focus)
        return "nothing";
    if (std::string_view(G_OBJECT_TYPE_NAME(focus)) == "WebKitWebView") {
        auto tab = browser::selected_tab_untracked(browser);
        std::string id = tab ? nd::page_value(*tab, "document.activeElement ? document.activeElement.id : ''") : "";
        id.erase(std::remove(id.begin(), id.end(), '"'), id.end());
        return "page:" + id;
    }
    return describe(focus);
}

struct Walk {
    std::vector<std::string> stops;
    bool answered { true };
};

// Presses the key until the focus has gone once round (back where the first key put it) and a step further, or at
// most `limit` times; the window must answer after each key.
Walk walk(GtkWindow* window, const browser::Browser& browser, const std::string& key, size_t limit)
{
    Walk seen;
    std::string first;

    for (size_t step = 0; step < limit; ++step) {
        keys_to(window, "key " + key);
        if (!answers()) {
            seen.answered = false;
            break;
        }
        dt::spin_for(60);
        std::string at = focus_of(window, browser);
        seen.stops.push_back(at);
        if (at == "nothing")
            continue;
        if (first.empty())
            first = at;
        else if (at == first && seen.stops.size() > 2)
            break;
    }
    return seen;
}

std::set<std::string> missing_from(const std::set<std::string>& expected, const std::vector<std::string>& stops)
{
    std::set<std::string> missing;
    for (const std::string& control : expected)
        if (std::find(stops.begin(), stops.end(), control) == stops.end())
            missing.insert(control);
    return missing;
}

// Both walks over what `root` shows: every control that takes the keyboard is reached going forward and going back,
// the window answering throughout; with `page`, the page's two links are reached too, and the walk leaves the page.
void walk_both_ways(GtkWindow* window, const browser::Browser& browser, GtkWidget* root, const std::string& where,
    bool page, std::vector<std::string>& failures)
{
    std::set<std::string> expected = controls_under(root);
    std::printf("%s: controls %s\n", where.c_str(), join(expected).c_str());
    if (expected.empty())
        failures.push_back(where + ": no control takes the keyboard");
    size_t limit = 2 * expected.size() + 12;
    for (const std::string& key : { std::string("Tab"), std::string("shift+Tab") }) {
        Walk seen = walk(window, browser, key, limit);
        std::printf("%s, %s: %s\n", where.c_str(), key.c_str(), join(seen.stops).c_str());
        if (!seen.answered)
            failures.push_back(where + ", " + key + ": the window stopped answering after " + join(seen.stops));
        std::set<std::string> missing = missing_from(expected, seen.stops);
        if (page) {
            for (std::string link : { "page:about-link", "page:news-link" })
                if (std::find(seen.stops.begin(), seen.stops.end(), link) == seen.stops.end())
                    missing.insert(link);
        }
        if (!missing.empty())
            failures.push_back(
                where + ", " + key + ": never reached " + join(missing) + " (went " + join(seen.stops) + ")");
    }
}

GtkWidget* shown_element(std::string_view id)
{
    GtkWidget* widget = nd::widget_of(id);
    return widget && gtk_widget_get_mapped(widget) ? widget : nullptr;
}

GtkWindow* other_window(GtkWindow* than)
{
    GtkWindow* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item && !found; item = item->next) {
        auto* window = GTK_WINDOW(item->data);
        if (window != than && ADW_IS_APPLICATION_WINDOW(window) && gtk_widget_get_mapped(GTK_WIDGET(window)))
            found = window;
    }
    g_list_free(windows);
    return found;
}

struct WalksSeen {
    bool ran { false };
    bool page_loaded { false };
    bool answered_after_ctrl_l_tab { false };
    bool menu_by_f10 { false };
    std::string after_ctrl_l_tab;
    bool narrow { false };
    bool wide { false };
    bool find_bar { false };
    bool library { false };
    bool overview { false };
    bool second_window { false };
    std::vector<std::string> failures;
};

void drive_walks(WalksSeen& seen, const fs::path& home)
{
    GtkWindow* window = dt::mapped_application_window();
    ASSERT_TRUE(window);
    browser::Browser browser = nd::window_browser();
    browser::navigate_selected(browser, "https://example.com/", true);
    seen.page_loaded = dt::spin_until([&] { return nd::loaded_title(browser, "Example Domain"); }, 30);
    ASSERT_TRUE(seen.page_loaded);
    dt::spin_for(300);

    clear_toolkit_log();
    // As the user met it: the address edited, then one Tab.
    keys_to(window, "key --clearmodifiers ctrl+l");
    dt::spin_for(200);
    keys_to(window, "key Tab");
    seen.answered_after_ctrl_l_tab = answers();
    ASSERT_TRUE(seen.answered_after_ctrl_l_tab);
    dt::spin_for(100);
    seen.after_ctrl_l_tab = focus_of(window, browser);
    nd::screenshot(home / "after-ctrl-l-tab.png");

    walk_both_ways(window, browser, GTK_WIDGET(window), "default window", true, seen.failures);

    // F10 opens the menus, which the Tab order leaves out.
    keys_to(window, "key F10");
    seen.menu_by_f10 = dt::spin_until(
        [] { return nd::label_reading([](std::string_view text) { return text == "New Window"; }) != nullptr; }, 5);
    keys_to(window, "key Escape");
    dt::spin_until([] { return !nd::label_reading([](std::string_view text) { return text == "New Window"; }); }, 5);

    // The find bar joins the window's order.
    keys_to(window, "key --clearmodifiers ctrl+f");
    seen.find_bar = dt::spin_until([] { return shown_element("find_bar") != nullptr; }, 5);
    if (seen.find_bar) {
        nd::screenshot(home / "find-bar.png");
        walk_both_ways(window, browser, GTK_WIDGET(window), "find bar", true, seen.failures);
        nd::click("find_done");
        dt::spin_until([] { return shown_element("find_bar") == nullptr; }, 5);
    }

    // The library sheet keeps the keyboard inside itself while it shows.
    keys_to(window, "key --clearmodifiers ctrl+y");
    seen.library = dt::spin_until([] { return shown_element("library_pane") != nullptr; }, 5);
    if (seen.library) {
        dt::spin_for(300);
        nd::screenshot(home / "library.png");
        walk_both_ways(window, browser, shown_element("library_pane"), "library sheet", false, seen.failures);
        keys_to(window, "key Escape");
        dt::spin_until([] { return shown_element("library_pane") == nullptr; }, 5);
    }

    // So does the overview.
    browser::show_tab_overview(browser);
    seen.overview = dt::spin_until([] { return shown_element("overview") != nullptr; }, 5);
    if (seen.overview) {
        dt::spin_for(300);
        nd::screenshot(home / "overview.png");
        walk_both_ways(window, browser, shown_element("overview"), "overview", false, seen.failures);
        keys_to(window, "key Escape");
        dt::spin_until([] { return shown_element("overview") == nullptr; }, 5);
    }

    // The narrow window: the buttons at the bottom.
    nd::resize_browser_window(360, 720);
    seen.narrow = dt::spin_until([] { return window_is_compact(*latest_window_chrome()); }, 5);
    dt::spin_for(500);
    nd::screenshot(home / "narrow.png");
    walk_both_ways(window, browser, GTK_WIDGET(window), "narrow window", true, seen.failures);

    // The wide window: the tabs in the sidebar. A screen narrower than that keeps the window narrower: it counts as
    // that wide.
    nd::resize_browser_window(1700, 900);
    dt::spin_for(500);
    if (gtk_widget_get_width(GTK_WIDGET(window)) < 1600)
        qel_core::ambient::override_size_classes(tab_sidebar_width_class, 1);
    seen.wide = dt::spin_until([] { return shown_element("tab_sidebar") != nullptr; }, 5);
    dt::spin_for(500);
    nd::screenshot(home / "wide.png");
    walk_both_ways(window, browser, GTK_WIDGET(window), "wide window", true, seen.failures);
    qel_core::ambient::clear_size_class_override();
    nd::resize_browser_window(1024, 700);

    // A second window has its own order, on its own page.
    keys_to(window, "key --clearmodifiers ctrl+n");
    GtkWindow* second = nullptr;
    seen.second_window = dt::spin_until([&] { return (second = other_window(window)) != nullptr; }, 10);
    if (second) {
        dt::spin_for(500);
        browser::Browser other = nd::window_browser();
        browser::navigate_selected(other, "https://example.com/", true);
        dt::spin_until([&] { return nd::loaded_title(other, "Example Domain"); }, 30);
        dt::spin_for(300);
        nd::screenshot(home / "second-window.png");
        walk_both_ways(second, other, GTK_WIDGET(second), "second window", true, seen.failures);
    }
    seen.ran = true;
}

TEST(FocusWalk, TabAndShiftTabReachEveryControlAndTheWindowAnswers)
{
    g_log_set_writer_func(capture_toolkit_log, nullptr, nullptr);
    dt::hold_display_input();
    fs::path home = nd::prepare_browser_home("focus-walk");
    WalksSeen seen;
    nd::run_browser_window(1024, 700, [&] { drive_walks(seen, home); });

    ASSERT_TRUE(seen.ran);
    EXPECT_TRUE(seen.answered_after_ctrl_l_tab);
    EXPECT_EQ(seen.after_ctrl_l_tab, "reload") << "Tab out of the address lands on the button after it";
    EXPECT_TRUE(seen.menu_by_f10) << "F10 opened the first menu";
    EXPECT_TRUE(seen.find_bar);
    EXPECT_TRUE(seen.library);
    EXPECT_TRUE(seen.overview);
    EXPECT_TRUE(seen.narrow);
    EXPECT_TRUE(seen.wide);
    EXPECT_TRUE(seen.second_window);
    for (const std::string& failure : seen.failures)
        ADD_FAILURE() << failure;
    std::vector<std::string> logged = toolkit_messages();
    EXPECT_TRUE(logged.empty()) << join(logged);
}

} // namespace
} // namespace qelapp::chrome
