// The browser's menus and tabs in a real window under Xvfb with the offline fixture web: the menu bar and the page
// menu opened with the real pointer run their first item, tabs are switched by a click on the tab bar (a tab selected
// again shows its own web view with its page's state, not a new load) and by Control+Tab, closed with their close
// button and moved by dragging one onto another, the tab overview shows a card per tab, and Control+N opens a second
// window whose tab, dragged onto the first window's tab bar, moves there with its back-forward history; that window
// shows the menu bar too, which acts there, also once the first window is closed. Twenty tabs in a window of the
// default size keep the selected tab and the bar's buttons in view, the bar scrolls with the wheel, and the overview
// and the library sheet show whole. A page is drawn for its overview card when its tab is left or, if it finished
// loading out of sight, when the overview opens, not again once its load has ended elsewhere. In a second window the
// library and the overview open there, and Escape closes them there. A selected tab dragged out of three leaves a
// window whose strip, page, address bar, reload key, typed addresses and stored session agree on the tab selected.
#include "browser/app_entry.hpp"
#include "browser/navigation.hpp"
#include "browser/session_store.hpp"
#include "browser/state.hpp"
#include "browser/tabs.hpp"
#include "chrome/context.hpp"
#include "chrome/window_root.hpp"
#include "main_loop.hpp"
#include "native/backend.hpp"
#include "native/tests/browser_window.hpp"
#include "native/tests/loopback_pages.hpp"
#include "qel_base_testing/own_process.hpp"
#include "qel_core/app/run.hpp"
#include "qel_core/lifecycle.hpp"
#include "qel_core/present/executor.hpp"
#include "qel_core/tree/access.hpp"
#include "qel_part_preferences/file.hpp"
#include "qel_reactive/owner.hpp"
#include "qel_toolkit_gtk/gtk_tree.hpp"
#include "qel_toolkit_gtk/posting.hpp"
#include "wayvane_model/tabs.hpp"

#include <adwaita.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

// Last: its X11 header defines macros that clash with the others.
#include "display_pointer.hpp"

namespace qelapp::chrome {
namespace {

namespace fs = std::filesystem;
namespace dt = qel_toolkit_gtk::display_testing;

using native::display_testing::run_while_spinning;

// Every widget under `root` whose type name is `type`, in tree order.
void tabs_collect(GtkWidget* root, std::string_view type, std::vector<GtkWidget*>& found)
{
    for (GtkWidget* child = gtk_widget_get_first_child(root); child; child = gtk_widget_get_next_sibling(child)) {
        if (G_OBJECT_TYPE_NAME(child) == type && gtk_widget_get_mapped(child))
            found.push_back(child);
        tabs_collect(child, type, found);
    }
}

std::vector<GtkWidget*> tabs_widgets(GtkWindow* window, std::string_view type)
{
    std::vector<GtkWidget*> found;
    tabs_collect(GTK_WIDGET(window), type, found);
    return found;
}

// The tab bar's own widget of the tab titled `title` in the window.
GtkWidget* bar_tab_showing(GtkWindow* window, std::string_view title)
{
    return dt::widget_below(GTK_WIDGET(window), [&](GtkWidget* w) {
        return std::string_view(G_OBJECT_TYPE_NAME(w)) == "AdwTab" && gtk_widget_get_mapped(w)
            && dt::widget_below(
                w, [&](GtkWidget* part) { return GTK_IS_LABEL(part) && gtk_label_get_text(GTK_LABEL(part)) == title; });
    });
}

// A tab's close button in the tab bar.
GtkWidget* bar_tab_close(GtkWidget* tab)
{
    return tab ? dt::widget_below(
               tab, [](GtkWidget* w) { return GTK_IS_BUTTON(w) && gtk_widget_has_css_class(w, "tab-close-button"); })
               : nullptr;
}

GtkWidget* element_widget(std::string_view id)
{
    return qel_core::tree::with_tree([&](qel_core::tree::NativeTree& tree) -> GtkWidget* {
        auto* gtk = dynamic_cast<qel_toolkit_gtk::GtkTree*>(&tree);
        auto node = gtk ? gtk->find_by_id(id) : std::nullopt;
        const auto* record = node ? gtk->node(*node) : nullptr;
        return record ? record->widget.gtk() : nullptr;
    });
}

// The mapped widget under the window that carries the element id (GTK names a node's widget after it).
GtkWidget* named_in(GtkWindow* window, std::string_view id)
{
    return dt::widget_below(GTK_WIDGET(window),
        [&](GtkWidget* w) { return gtk_widget_get_mapped(w) && std::string_view(gtk_widget_get_name(w)) == id; });
}

// The last button under the widget: the "more" button at the end of the toolbar and of the tab strip.
GtkWidget* last_button_in(GtkWidget* root)
{
    std::vector<GtkWidget*> found;
    if (root)
        tabs_collect(root, "GtkButton", found);
    return found.empty() ? nullptr : found.back();
}

// A real drag with the first button from one tab button to the middle of another. One xdotool run presses and makes
// the first small moves at once, so a loaded machine cannot stretch the press into a long press (which opens the tab's
// menu); the main loop turns meanwhile.
bool tabs_drag(dt::App& app, GtkWidget* from, GtkWidget* to)
{
    dt::pointer_at(app, from, 40, 15, "");
    auto [x, y] = dt::window_point_of(to, double(gtk_widget_get_width(to)) / 2, 15);
    std::string command = "xdotool mousedown 1";
    for (int i = 0; i < 6; ++i)
        command += " mousemove_relative -- 4 1 sleep 0.05";
    command += " mousemove --window " + dt::window_xid(app) + " " + std::to_string(x - 3) + " " + std::to_string(y)
        + " sleep 0.2 mousemove_relative -- 3 0 sleep 0.3 mouseup 1";
    return run_while_spinning(command) == 0;
}

// A real drag from a tab button of one window to a tab button of another: the target's window goes to the screen's
// upper right, the source's below it at the lower left and raised, so each strip stays in view whatever height a
// window keeps (a window does not shrink below its minimum); one xdotool run presses, moves in small steps, crosses
// over and lets go.
bool tabs_drag_between(dt::App& from_app, GtkWidget* from, dt::App& to_app, GtkWidget* to)
{
    dt::pointer_at(to_app, to, 20, 15, "");
    std::string source = dt::window_xid(from_app);
    std::string target = dt::window_xid(to_app);
    GdkRectangle screen = dt::screen_geometry(from);
    int source_height = gtk_widget_get_height(GTK_WIDGET(from_app.window));
    int right = std::max(0, screen.width - gtk_widget_get_width(GTK_WIDGET(to_app.window)) - 16);
    int low = std::max(0, screen.height - std::min(source_height, 480) - 16);
    if (run_while_spinning("xdotool windowsize " + source + " 1024 260 windowmove " + target + " "
            + std::to_string(right) + " 0 windowmove " + source + " 0 " + std::to_string(low) + " windowraise " + source
            + " sleep 0.3")
        != 0)
        return false;
    dt::spin_for(300);
    auto [fx, fy] = dt::window_point_of(from, 40, 15);
    auto [tx, ty] = dt::window_point_of(to, double(gtk_widget_get_width(to)) / 2, 15);
    std::string command = "xdotool mousemove --window " + source + " " + std::to_string(fx) + " " + std::to_string(fy)
        + " sleep 0.2 mousedown 1";
    // Down out of the bar first, so the tab leaves it as a drag rather than moving along it.
    for (int i = 0; i < 10; ++i)
        command += " mousemove_relative -- 1 8 sleep 0.05";
    command += " mousemove --window " + target + " " + std::to_string(tx - 40) + " " + std::to_string(ty + 30)
        + " sleep 0.2";
    for (int i = 0; i < 6; ++i)
        command += " mousemove_relative -- 6 -5 sleep 0.08";
    command += " sleep 0.4 mousemove_relative -- 3 0 sleep 0.4";
    return run_while_spinning(command + " mouseup 1") == 0;
}

// A real drag of a tab button down out of its bar and on to the point (x, y) of the screen, where it is let go. One
// xdotool run presses, leaves the bar in small steps, crosses over and lets go.
bool tabs_drag_out(dt::App& app, GtkWidget* from, int x, int y)
{
    dt::pointer_at(app, from, 40, 15, "");
    std::string command = "xdotool mousedown 1";
    for (int i = 0; i < 10; ++i)
        command += " mousemove_relative -- 1 8 sleep 0.05";
    command += " mousemove " + std::to_string(x + 20) + " " + std::to_string(y - 20) + " sleep 0.2";
    for (int i = 0; i < 4; ++i)
        command += " mousemove_relative -- -5 5 sleep 0.08";
    return run_while_spinning(command + " sleep 0.4 mouseup 1") == 0;
}

bool page_loaded(const TabState& tab, std::string_view title)
{
    return tab.title.get_untracked() == title && !tab.progress.get_untracked().loading;
}

qel::Task<void> tabs_ask_page(TabState tab, std::string script, std::shared_ptr<std::optional<std::string>> answer)
{
    auto reply = co_await tab.web_view->evaluate(std::move(script));
    *answer = reply ? *reply : std::string("error");
}

// The page's answer to a script, as JSON text.
std::string tabs_page_value(const TabState& tab, std::string script)
{
    auto answer = std::make_shared<std::optional<std::string>>();
    qel_core::present::spawn_local_task(tabs_ask_page(tab, std::move(script), answer));
    dt::spin_until([&] { return answer->has_value(); }, 10);
    return answer->value_or("no answer");
}

// The one web view shown in the window, if exactly one is.
GtkWidget* shown_web_view(GtkWindow* window)
{
    auto views = tabs_widgets(window, "WebKitWebView");
    return views.size() == 1 ? views[0] : nullptr;
}

struct TabsSeen {
    bool ran { false };
    bool state_set { false };
    bool reselected_same_view { false };
    bool reselected_no_load { false };
    std::string reselected_value;
    size_t tabs_after_menu_bar { 0 };
    size_t tabs_after_page_menu { 0 };
    bool click_selected { false };
    bool control_tab_selected { false };
    bool closed_by_button { false };
    bool dragged { false };
    bool kept_page { false };
    bool kept_view { false };
    size_t cards { 0 };
    bool tab_menu_shown { false };
    bool tab_menu_duplicated { false };
    bool second_window { false };
    bool own_tab_ids { false };
    bool moved_between_windows { false };
    bool moved_with_history { false };
    bool went_back_there { false };
    std::string arrived_history;
    bool second_window_bar { false };
    bool second_menu_bar_acted_there { false };
    bool second_accelerator_acted_there { false };
    bool first_closed { false };
    bool menu_bar_after_close { false };
    std::vector<std::string> shots;
};

void shoot(TabsSeen& seen, const fs::path& shot)
{
    EXPECT_EQ(run_while_spinning("import -window root '" + shot.string() + "'"), 0);
    seen.shots.push_back(shot.string());
    std::printf("screenshot %s\n", shot.c_str());
}

// The program's window as a test drives it: its chrome, its GTK window and the handle real input goes through.
struct DrivenWindow {
    Chrome chrome;
    GtkWindow* window { nullptr };
    dt::App app;
};

std::optional<DrivenWindow> driven_window()
{
    std::optional<Chrome> chrome = latest_window_chrome();
    GtkWindow* window = dt::mapped_application_window();
    if (!chrome || !window)
        return std::nullopt;
    return DrivenWindow { *chrome, window, dt::App { nullptr, window, nullptr, {} } };
}

void drive_tabs(TabsSeen& seen, const fs::path& home)
{
    std::optional<DrivenWindow> driven = driven_window();
    ASSERT_TRUE(driven);
    Browser browser = driven->chrome.browser;
    GtkWindow* window = driven->window;
    dt::App& app = driven->app;
    auto count = [&] { return browser.order().get_untracked().size(); };

    // The start tab shows a fixture page.
    browser::navigate_selected(browser, "https://example.org/", true);
    auto first = browser::selected_tab_untracked(browser);
    ASSERT_TRUE(first);
    EXPECT_TRUE(dt::spin_until([&] { return page_loaded(*first, "Example Org"); }, 30));
    // The page gets state of its own: a script value and a title of its own, both lost if the page loaded again.
    tabs_page_value(*first, "window.wayvaneKept = 'kept'; document.title = 'Kept State'; 1");
    seen.state_set = dt::spin_until([&] { return page_loaded(*first, "Kept State"); }, 10);
    dt::spin_until([&] { return shown_web_view(window) != nullptr; }, 5);
    GtkWidget* first_view = shown_web_view(window);
    uint64_t first_loads = first->navigation_count.get_untracked();

    // The menu bar: File opens under the pointer, its first item (New Tab) runs.
    auto bars = tabs_widgets(window, "GtkPopoverMenuBar");
    ASSERT_EQ(bars.size(), 1u);
    dt::click_widget_at(app, bars[0], 14, double(gtk_widget_get_height(bars[0])) / 2);
    dt::spin_for(400);
    shoot(seen, home / "menu-bar.png");
    dt::press_keys(app, "Down Return");
    dt::spin_until([&] { return count() == 2; }, 5);
    seen.tabs_after_menu_bar = count();

    // The page menu of the toolbar's "more" button: its first item opens another tab.
    GtkWidget* more = last_button_in(element_widget("toolbar"));
    ASSERT_TRUE(more);
    dt::click_widget_at(app, more, double(gtk_widget_get_width(more)) / 2, double(gtk_widget_get_height(more)) / 2);
    dt::spin_for(400);
    shoot(seen, home / "page-menu.png");
    dt::press_keys(app, "Down Return");
    dt::spin_until([&] { return count() == 3; }, 5);
    seen.tabs_after_page_menu = count();
    dt::press_keys(app, "Escape");
    dt::spin_for(200);

    // The third tab loads another page; a click on the first tab of the tab bar selects it again.
    browser::navigate_selected(browser, "https://bay-news.example/", true);
    auto third = browser::selected_tab_untracked(browser);
    ASSERT_TRUE(third);
    EXPECT_TRUE(dt::spin_until([&] { return page_loaded(*third, "Bay News"); }, 30));
    std::vector<std::string> order = browser.order().get_untracked();
    ASSERT_EQ(order.size(), 3u);
    GtkWidget* first_button = bar_tab_showing(window, "Kept State");
    ASSERT_TRUE(first_button);
    dt::click_widget_at(app, first_button, 30, double(gtk_widget_get_height(first_button)) / 2);
    seen.click_selected = dt::spin_until([&] { return browser.selected().get_untracked() == order[0]; }, 5);
    dt::spin_for(300);
    shoot(seen, home / "tabs.png");
    // Selected again, the first tab shows the web view it had, on the same page with its state.
    dt::spin_until([&] { return shown_web_view(window) == first_view; }, 5);
    seen.reselected_same_view = first_view && shown_web_view(window) == first_view;
    seen.reselected_no_load
        = page_loaded(*first, "Kept State") && first->navigation_count.get_untracked() == first_loads;
    seen.reselected_value = tabs_page_value(*first, "window.wayvaneKept");

    // Control+Tab: the next tab.
    dt::press_keys(app, "ctrl+Tab");
    seen.control_tab_selected = dt::spin_until([&] { return browser.selected().get_untracked() == order[1]; }, 5);

    // The pointer over the second (blank) tab shows its close button, which closes it.
    GtkWidget* second_button = bar_tab_showing(window, "New Tab");
    ASSERT_TRUE(second_button);
    dt::pointer_at(app, second_button, 30, double(gtk_widget_get_height(second_button)) / 2, "sleep 0.2");
    GtkWidget* close = nullptr;
    dt::spin_until([&] { return (close = bar_tab_close(second_button)) && gtk_widget_get_mapped(close); }, 5);
    ASSERT_TRUE(close);
    shoot(seen, home / "tab-hover.png");
    dt::click_widget_at(app, close, double(gtk_widget_get_width(close)) / 2, double(gtk_widget_get_height(close)) / 2);
    seen.closed_by_button = dt::spin_until([&] { return count() == 2; }, 5)
        && browser.order().get_untracked() == std::vector<std::string> { order[0], order[2] };

    // The first tab dragged with the pointer onto the other moves behind it and keeps its page: the same view, no
    // load of its own.
    dt::click_widget_at(app, bar_tab_showing(window, "Kept State"), 30, 15);
    dt::spin_until([&] { return browser.selected().get_untracked() == order[0]; }, 5);
    dt::spin_for(300);
    auto views = tabs_widgets(window, "WebKitWebView");
    uint64_t navigations = first->navigation_count.get_untracked();
    GtkWidget* dragged = bar_tab_showing(window, "Kept State");
    GtkWidget* onto = bar_tab_showing(window, "Bay News");
    ASSERT_TRUE(dragged && onto);
    ASSERT_TRUE(tabs_drag(app, dragged, onto));
    seen.dragged = dt::spin_until(
        [&] {
            return browser.order().get_untracked() == std::vector<std::string> { order[2], order[0] };
        },
        10);
    dt::spin_for(400);
    shoot(seen, home / "tab-dragged.png");
    seen.kept_page = browser.selected().get_untracked() == order[0] && page_loaded(*first, "Kept State")
        && first->navigation_count.get_untracked() == navigations;
    seen.kept_view = !views.empty() && tabs_widgets(window, "WebKitWebView") == views;

    // The tab overview: a card per tab.
    browser::show_tab_overview(browser);
    dt::spin_until([&] { return element_widget("overview") != nullptr; }, 5);
    dt::spin_for(400);
    for (const auto& id : browser.order().get_untracked()) {
        GtkWidget* card = element_widget("tab_card:" + id);
        if (card && gtk_widget_get_mapped(card))
            ++seen.cards;
    }
    shoot(seen, home / "overview.png");
    browser.overview_open.set(false);
    dt::spin_for(300);
    shoot(seen, home / "after.png");

    // Control+N opens a second window with tabs of its own.
    dt::press_keys(app, "ctrl+n");
    GtkWindow* second = nullptr;
    seen.second_window = dt::spin_until(
        [&] { return (second = native::display_testing::other_mapped_browser_window(window)) != nullptr; }, 20);
    ASSERT_TRUE(second);
    std::optional<Chrome> second_chrome = latest_window_chrome();
    ASSERT_TRUE(second_chrome);
    ASSERT_NE(second_chrome->strip, driven->chrome.strip);
    Browser other = second_chrome->browser;
    dt::App other_app { nullptr, second, nullptr, {} };
    std::vector<std::string> other_order = other.order().get_untracked();
    std::vector<std::string> first_order = browser.order().get_untracked();
    seen.own_tab_ids = other_order.size() == 1 && std::ranges::count(first_order, other_order[0]) == 0;

    // Its tab goes through two pages, then is dragged onto the first window's strip: it moves there with its history.
    browser::navigate_selected(other, "https://example.org/", true);
    auto travelling = browser::selected_tab_untracked(other);
    ASSERT_TRUE(travelling);
    EXPECT_TRUE(dt::spin_until([&] { return page_loaded(*travelling, "Example Org"); }, 30));
    browser::navigate_selected(other, "https://bay-news.example/", true);
    EXPECT_TRUE(dt::spin_until([&] { return page_loaded(*travelling, "Bay News"); }, 30));
    // A tab bar lets its only tab go only to a window of its own: the second window gets a second tab.
    browser::insert_new_tab(other, browser::NewTab {}, browser::Select::Background);
    dt::spin_for(300);
    shoot(seen, home / "second-window.png");
    std::vector<std::string> before = browser.order().get_untracked();
    GtkWidget* from = bar_tab_showing(second, "Bay News");
    GtkWidget* onto_last = bar_tab_showing(window, "Kept State");
    ASSERT_TRUE(from && onto_last);
    ASSERT_TRUE(tabs_drag_between(other_app, from, app, onto_last));
    seen.moved_between_windows = dt::spin_until(
        [&] {
            return browser.order().get_untracked().size() == before.size() + 1
                && !browser::tab_by_id_untracked(other, other_order[0]);
        },
        10);
    std::optional<TabState> arrived;
    if (seen.moved_between_windows)
        arrived = browser::selected_tab_untracked(browser);
    if (arrived) {
        seen.moved_with_history = dt::spin_until(
            [&] { return page_loaded(*arrived, "Bay News") && arrived->can_go_back.get_untracked(); }, 30);
        dt::spin_for(300);
        shoot(seen, home / "moved-between-windows.png");
        seen.arrived_history = tabs_page_value(*arrived, "history.length");
        browser::tab_go_back(*arrived);
        seen.went_back_there = dt::spin_until([&] { return page_loaded(*arrived, "Example Org"); }, 30);
        std::printf("after going back: %s, %s\n", arrived->title.get_untracked().c_str(),
            browser::tab_url_untracked(*arrived).c_str());
    }

    // The second window shows the menu bar too, and the menu acts on the window it is used in: File ▸ New Tab from
    // the second window's bar and New Private Tab's accelerator pressed there open their tabs there.
    auto tabs_of_second = [&] { return other.order().get_untracked().size(); };
    run_while_spinning("xdotool windowfocus --sync " + dt::window_xid(other_app));
    dt::spin_until([&] { return gtk_window_is_active(second); }, 5);
    auto other_bars = tabs_widgets(second, "GtkPopoverMenuBar");
    seen.second_window_bar = other_bars.size() == 1;
    ASSERT_TRUE(seen.second_window_bar);
    size_t first_tabs = count(), second_tabs = tabs_of_second();
    dt::click_widget_at(other_app, other_bars[0], 14, double(gtk_widget_get_height(other_bars[0])) / 2);
    dt::spin_for(400);
    shoot(seen, home / "second-window-menu.png");
    dt::press_keys(other_app, "Down Return");
    seen.second_menu_bar_acted_there
        = dt::spin_until([&] { return tabs_of_second() == second_tabs + 1; }, 5) && count() == first_tabs;
    dt::press_keys(other_app, "ctrl+shift+n");
    seen.second_accelerator_acted_there
        = dt::spin_until([&] { return tabs_of_second() == second_tabs + 2; }, 5) && count() == first_tabs;

    // A secondary click on a tab of the bar opens its menu, whose first item duplicates that tab.
    GtkWidget* kept = bar_tab_showing(window, "Kept State");
    ASSERT_TRUE(kept);
    size_t before_menu = count();
    auto menu_open = [&] { return !tabs_widgets(window, "GtkPopoverMenu").empty(); };
    run_while_spinning("xdotool windowfocus --sync " + dt::window_xid(app));
    dt::pointer_at(app, kept, 30, double(gtk_widget_get_height(kept)) / 2, "sleep 0.2 click 3");
    seen.tab_menu_shown = dt::spin_until(menu_open, 5);
    dt::spin_for(300);
    shoot(seen, home / "tab-menu.png");
    // Its first item clicked with the pointer, on the menu's own surface.
    auto popovers = tabs_widgets(window, "GtkPopoverMenu");
    GtkWidget* duplicate = popovers.empty() ? nullptr : dt::widget_below(popovers[0], [](GtkWidget* w) {
        return GTK_IS_LABEL(w) && gtk_widget_get_mapped(w)
            && std::string_view(gtk_label_get_text(GTK_LABEL(w))) == "Duplicate Tab";
    });
    if (duplicate) {
        GdkSurface* surface = gtk_native_get_surface(gtk_widget_get_native(duplicate));
        auto [x, y] = dt::window_point_of(duplicate, 10, double(gtk_widget_get_height(duplicate)) / 2);
        if (GDK_IS_X11_SURFACE(surface))
            run_while_spinning("xdotool mousemove --window " + std::to_string(gdk_x11_surface_get_xid(surface)) + " "
                + std::to_string(x) + " " + std::to_string(y) + " sleep 0.2 click 1");
    }
    seen.tab_menu_duplicated = dt::spin_until([&] { return count() == before_menu + 1; }, 5);
    dt::spin_for(300);

    // The first window closes: the bar of the one left still works, there.
    GtkWindow* closing = window;
    g_object_add_weak_pointer(G_OBJECT(closing), reinterpret_cast<gpointer*>(&closing));
    gtk_window_close(window);
    seen.first_closed = dt::spin_until([&] { return closing == nullptr; }, 10);
    if (closing)
        g_object_remove_weak_pointer(G_OBJECT(closing), reinterpret_cast<gpointer*>(&closing));
    dt::spin_for(300);
    run_while_spinning("xdotool windowfocus --sync " + dt::window_xid(other_app));
    other_bars = tabs_widgets(second, "GtkPopoverMenuBar");
    if (seen.first_closed && other_bars.size() == 1) {
        second_tabs = tabs_of_second();
        dt::click_widget_at(other_app, other_bars[0], 14, double(gtk_widget_get_height(other_bars[0])) / 2);
        dt::spin_for(400);
        dt::press_keys(other_app, "Down Return");
        seen.menu_bar_after_close = dt::spin_until([&] { return tabs_of_second() == second_tabs + 1; }, 5);
        dt::spin_for(300);
        shoot(seen, home / "after-first-closed.png");
    }

    seen.ran = true;
}

// The widget's bounds in the window's coordinates.
graphene_rect_t bounds_in(GtkWidget* widget, GtkWindow* window)
{
    graphene_rect_t bounds;
    if (!widget || !gtk_widget_compute_bounds(widget, GTK_WIDGET(window), &bounds))
        graphene_rect_init(&bounds, -1, -1, 0, 0);
    return bounds;
}

// Wholly inside the window and drawn with a size.
bool inside_window(GtkWidget* widget, GtkWindow* window)
{
    graphene_rect_t b = bounds_in(widget, window);
    return widget && gtk_widget_get_mapped(widget) && b.size.width > 0 && b.size.height > 0 && b.origin.x >= 0
        && b.origin.y >= 0 && b.origin.x + b.size.width <= gtk_widget_get_width(GTK_WIDGET(window)) + 0.5
        && b.origin.y + b.size.height <= gtk_widget_get_height(GTK_WIDGET(window)) + 0.5;
}

// Wholly inside `outer`'s bounds, both in the window's coordinates.
bool within(GtkWidget* widget, GtkWidget* outer, GtkWindow* window)
{
    graphene_rect_t b = bounds_in(widget, window), o = bounds_in(outer, window);
    return b.size.width > 0 && b.origin.x >= o.origin.x - 0.5
        && b.origin.x + b.size.width <= o.origin.x + o.size.width + 0.5;
}

// The tab bar's own widget for each tab, in strip order, and the selected one.
std::vector<GtkWidget*> bar_tabs(GtkWindow* window)
{
    std::vector<GtkWidget*> tabs;
    tabs_collect(GTK_WIDGET(window), "AdwTab", tabs);
    return tabs;
}

GtkWidget* selected_bar_tab(GtkWindow* window)
{
    for (GtkWidget* tab : bar_tabs(window)) {
        if (gtk_widget_get_state_flags(tab) & GTK_STATE_FLAG_SELECTED)
            return tab;
    }
    return nullptr;
}

GtkWidget* tab_bar_of(GtkWindow* window)
{
    auto bars = tabs_widgets(window, "AdwTabBar");
    return bars.size() == 1 ? bars[0] : nullptr;
}

// A screenshot of the screen, which must hold the whole window.
void shoot_checked(TabsSeen& seen, GtkWindow* window, const fs::path& shot)
{
    shoot(seen, shot);
    GError* error = nullptr;
    GdkTexture* texture = gdk_texture_new_from_filename(shot.c_str(), &error);
    ASSERT_TRUE(texture) << (error ? error->message : shot.c_str());
    EXPECT_GE(gdk_texture_get_width(texture), gtk_widget_get_width(GTK_WIDGET(window))) << shot;
    EXPECT_GE(gdk_texture_get_height(texture), gtk_widget_get_height(GTK_WIDGET(window))) << shot;
    g_object_unref(texture);
}

struct ManyTabsSeen {
    size_t tabs { 0 };
    bool selected_in_view { false };
    bool buttons_in_view { false };
    bool first_out_of_view { false };
    bool wheel_scrolled { false };
    bool clicked_selected { false };
    bool overview_header_in_view { false };
    bool overview_escaped { false };
    bool library_shown { false };
    bool library_escaped { false };
    bool library_by_key { false };
};

void drive_tab_bar(
    ManyTabsSeen& many, TabsSeen& seen, dt::App& app, const Browser& browser, GtkWidget* bar, const fs::path& home)
{
    GtkWindow* window = app.window;
    GtkWidget* selected = selected_bar_tab(window);
    many.selected_in_view = inside_window(selected, window) && within(selected, bar, window);
    GtkWidget* new_tab = adw_tab_bar_get_end_action_widget(ADW_TAB_BAR(bar));
    many.buttons_in_view = inside_window(new_tab, window) && inside_window(bar, window);
    auto tabs = bar_tabs(window);
    ASSERT_FALSE(tabs.empty());
    GtkWidget* first = tabs.front();
    auto first_shown = [&] {
        GtkWidget* viewport = gtk_widget_get_ancestor(first, GTK_TYPE_SCROLLED_WINDOW);
        return viewport && within(first, viewport, window) && inside_window(first, window);
    };
    many.first_out_of_view = !first_shown();

    graphene_rect_t bar_box = bounds_in(bar, window);
    for (int i = 0; i < 10 && !first_shown(); ++i) {
        dt::pointer_at(app, bar, bar_box.size.width / 2, bar_box.size.height / 2, "click --repeat 6 --delay 40 4");
        dt::spin_for(400);
    }
    many.wheel_scrolled = first_shown();
    shoot_checked(seen, window, home / "twenty-tabs-scrolled.png");
    std::string first_id = browser.order().get_untracked().front();
    if (many.wheel_scrolled) {
        dt::click_widget_at(app, first, 30, double(gtk_widget_get_height(first)) / 2);
        many.clicked_selected = dt::spin_until([&] { return browser.selected().get_untracked() == first_id; }, 5);
    }
}

// Opens the next of a run of tabs with Control+T, as a user would: before the second tab, a click on the page puts the
// window's focus there (the start page that held it at start has just given way to the web view). Answers whether the
// tab came within the wait.
bool open_next_tab_with_keys(dt::App& app, GtkWindow* window, size_t open_now, const std::function<size_t()>& count)
{
    if (open_now == 1) {
        if (!dt::spin_until([&] { return shown_web_view(window) != nullptr; }, 5))
            return false;
        GtkWidget* view = shown_web_view(window);
        dt::click_widget_at(app, view, double(gtk_widget_get_width(view)) / 2, double(gtk_widget_get_height(view)) / 2);
        dt::spin_for(200);
    }
    dt::press_keys(app, "ctrl+t");
    return dt::spin_until([&] { return count() == open_now + 1; }, 15);
}

void drive_many_tabs(ManyTabsSeen& many, TabsSeen& seen, const fs::path& home)
{
    std::optional<DrivenWindow> driven = driven_window();
    ASSERT_TRUE(driven);
    Browser browser = driven->chrome.browser;
    GtkWindow* window = driven->window;
    dt::App& app = driven->app;
    auto count = [&] { return browser.order().get_untracked().size(); };

    // Four tabs with long titles, then new tabs up to 20, each opened with Control+T.
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            ASSERT_TRUE(open_next_tab_with_keys(app, window, size_t(i), count));
        }
        browser::navigate_selected(browser, "https://example.org/", true);
        auto tab = browser::selected_tab_untracked(browser);
        ASSERT_TRUE(tab);
        ASSERT_TRUE(dt::spin_until([&] { return page_loaded(*tab, "Example Org"); }, 30));
        tabs_page_value(*tab,
            "document.title = 'A page whose title is far too long to fit on any tab of a tab strip " + std::to_string(i)
                + "'; 1");
        dt::spin_until([&] { return tab->title.get_untracked().starts_with("A page whose"); }, 10);
    }
    while (count() < 20) {
        size_t before = count();
        dt::press_keys(app, "ctrl+t");
        ASSERT_TRUE(dt::spin_until([&] { return count() == before + 1; }, 15));
    }
    dt::press_keys(app, "Escape");
    dt::spin_for(600);
    many.tabs = count();
    shoot_checked(seen, window, home / "twenty-tabs.png");

    // The selected (last opened) tab and the bar's new-tab button are in view; the first tab is scrolled away. The
    // wheel over the bar scrolls it back to the first tab, which a click then selects.
    if (GtkWidget* bar = tab_bar_of(window))
        drive_tab_bar(many, seen, app, browser, bar, home);

    // The overview, opened with the tabs button: its header with Done stays in the window over the cards, and Escape
    // closes it.
    GtkWidget* tabs_button = element_widget("tabs_button");
    ASSERT_TRUE(tabs_button);
    dt::click_widget_at(app, tabs_button, double(gtk_widget_get_width(tabs_button)) / 2,
        double(gtk_widget_get_height(tabs_button)) / 2);
    ASSERT_TRUE(dt::spin_until([&] { return browser.overview_open.get_untracked(); }, 5));
    dt::spin_for(600);
    shoot_checked(seen, window, home / "twenty-tabs-overview.png");
    many.overview_header_in_view = inside_window(element_widget("overview_done"), window)
        && inside_window(element_widget("overview_new"), window);
    dt::press_keys(app, "Escape");
    many.overview_escaped = dt::spin_until([&] { return !browser.overview_open.get_untracked(); }, 5);
    dt::spin_for(400);

    // The library button shows the library sheet; Escape closes it, and Control+Y shows it again.
    GtkWidget* library = element_widget("library");
    ASSERT_TRUE(library);
    dt::click_widget_at(
        app, library, double(gtk_widget_get_width(library)) / 2, double(gtk_widget_get_height(library)) / 2);
    auto library_in_view = [&] { return inside_window(element_widget("library_pane"), window); };
    many.library_shown = dt::spin_until(library_in_view, 5);
    dt::spin_for(400);
    shoot_checked(seen, window, home / "twenty-tabs-library.png");
    dt::press_keys(app, "Escape");
    many.library_escaped
        = dt::spin_until([&] { return browser.library_section.get_untracked() == browser::LibrarySection::Closed; }, 5);
    dt::spin_for(400);
    dt::press_keys(app, "ctrl+y");
    many.library_by_key
        = dt::spin_until([&] { return browser.library_section.get_untracked() == browser::LibrarySection::History; }, 5)
        && dt::spin_until(library_in_view, 5);
    dt::spin_for(400);
    shoot_checked(seen, window, home / "twenty-tabs-history.png");
    seen.ran = true;
}

// Twenty tabs in a window of the default size: the tab bar keeps the selected tab and its buttons in view and
// scrolls with the wheel, and the overview and the library sheet still show whole.
TEST(TabsDisplay, TwentyTabsInTheDefaultWindow)
{
    dt::hold_display_input();
    fs::path home = native::display_testing::prepare_browser_home("many-tabs");
    TabsSeen seen;
    ManyTabsSeen many;
    native::display_testing::run_browser_window(1280, 840, [&] { drive_many_tabs(many, seen, home); });

    ASSERT_TRUE(seen.ran);
    EXPECT_EQ(many.tabs, 20u);
    EXPECT_TRUE(many.selected_in_view) << "the selected tab inside the window and the bar";
    EXPECT_TRUE(many.buttons_in_view) << "the bar's new-tab button inside the window";
    EXPECT_TRUE(many.first_out_of_view) << "twenty tabs do not all fit: the bar scrolls";
    EXPECT_TRUE(many.wheel_scrolled) << "the wheel brought the first tab into view";
    EXPECT_TRUE(many.clicked_selected) << "a click on the first tab selected it";
    EXPECT_TRUE(many.overview_header_in_view) << "the overview's header with Done inside the window";
    EXPECT_TRUE(many.overview_escaped) << "Escape closed the overview";
    EXPECT_TRUE(many.library_shown) << "the library sheet appeared";
    EXPECT_TRUE(many.library_escaped) << "Escape closed the library";
    EXPECT_TRUE(many.library_by_key) << "Control+Y showed the history";
}

struct SnapshotsSeen {
    bool ran { false };
    bool left_snapshot { false };
    bool left_kept { false };
    bool loaded_out_of_sight_left_alone { false };
    bool overview_took { false };
};

void drive_snapshots(SnapshotsSeen& seen)
{
    std::optional<DrivenWindow> driven = driven_window();
    ASSERT_TRUE(driven);
    Browser browser = driven->chrome.browser;
    auto first = browser::selected_tab_untracked(browser);
    ASSERT_TRUE(first);
    auto is_png = [&] {
        auto shot = first->snapshot.get_untracked();
        return shot && (*shot)->starts_with("\x89PNG");
    };
    auto current = [&] { return first->snapshot_page.get_untracked() == first->navigation_count.get_untracked(); };

    // A page left once loaded: Control+T takes its snapshot on the way out, and nothing draws it again after.
    browser::navigate_selected(browser, "https://example.org/", true);
    ASSERT_TRUE(dt::spin_until([&] { return page_loaded(*first, "Example Org"); }, 30));
    dt::press_keys(driven->app, "ctrl+t");
    seen.left_snapshot = dt::spin_until([&] { return is_png() && current(); }, 10);
    auto taken = first->snapshot.get_untracked();
    dt::spin_for(2000);
    seen.left_kept = first->snapshot.get_untracked() == taken;

    // A page left while it loads: its snapshot on the way out shows it unfinished, and the load ends out of sight
    // with none; the overview takes it.
    browser::select_tab(browser, first->id.text());
    browser::navigate_selected(browser, "https://bay-news.example/", true);
    browser::insert_new_tab(browser, browser::NewTab {}, browser::Select::Foreground);
    ASSERT_TRUE(dt::spin_until([&] { return page_loaded(*first, "Bay News"); }, 30));
    dt::spin_for(2000);
    seen.loaded_out_of_sight_left_alone = !current();
    browser::show_tab_overview(browser);
    seen.overview_took = dt::spin_until([&] { return is_png() && current(); }, 10);
    browser.overview_open.set(false);
    seen.ran = true;
}

TEST(TabsDisplay, LeftPagesAreDrawnForTheOverviewOnlyWhenNeeded)
{
    dt::hold_display_input();
    native::display_testing::prepare_browser_home("tab-snapshots");
    SnapshotsSeen seen;
    native::display_testing::run_browser_window(1024, 700, [&] { drive_snapshots(seen); });

    ASSERT_TRUE(seen.ran);
    EXPECT_TRUE(seen.left_snapshot) << "Control+T took the left page's snapshot";
    EXPECT_TRUE(seen.left_kept) << "no second snapshot once its load had ended";
    EXPECT_TRUE(seen.loaded_out_of_sight_left_alone) << "no snapshot of a page that finished loading out of sight";
    EXPECT_TRUE(seen.overview_took) << "the overview took the snapshot it lacked";
}

TEST(TabsDisplay, MenusTabsAndOverview)
{
    dt::hold_display_input();
    fs::path home = native::display_testing::prepare_browser_home("tabs");
    TabsSeen seen;
    native::display_testing::run_browser_window(1024, 700, [&] { drive_tabs(seen, home); });

    ASSERT_TRUE(seen.ran);
    EXPECT_EQ(seen.tabs_after_menu_bar, 2u) << "File ▸ New Tab";
    EXPECT_EQ(seen.tabs_after_page_menu, 3u) << "page menu ▸ New Tab";
    EXPECT_TRUE(seen.state_set) << "the script retitled the page";
    EXPECT_TRUE(seen.click_selected);
    EXPECT_TRUE(seen.reselected_same_view) << "the tab's own web view again";
    EXPECT_TRUE(seen.reselected_no_load) << "no new load, the page's own title kept";
    EXPECT_EQ(seen.reselected_value, "\"kept\"") << "the page's script state kept";
    EXPECT_TRUE(seen.control_tab_selected);
    EXPECT_TRUE(seen.closed_by_button);
    EXPECT_TRUE(seen.dragged) << "tab dragged behind the other";
    EXPECT_TRUE(seen.kept_page) << "still selected, on its page, no new load";
    EXPECT_TRUE(seen.kept_view) << "the same web view";
    EXPECT_EQ(seen.cards, 2u);
    EXPECT_TRUE(seen.tab_menu_shown) << "a secondary click on a tab opens its menu";
    EXPECT_TRUE(seen.tab_menu_duplicated) << "its Duplicate Tab opened a copy";
    EXPECT_TRUE(seen.second_window) << "Control+N";
    EXPECT_TRUE(seen.own_tab_ids) << "the second window's tab has an id of its own";
    EXPECT_TRUE(seen.moved_between_windows) << "dragged onto the first window's strip";
    EXPECT_TRUE(seen.moved_with_history) << "on its page, able to go back";
    EXPECT_EQ(seen.arrived_history, "2") << "the engine's history came along";
    EXPECT_TRUE(seen.went_back_there) << "back to the page it came from";
    EXPECT_TRUE(seen.second_window_bar) << "the second window shows the menu bar";
    EXPECT_TRUE(seen.second_menu_bar_acted_there) << "File ▸ New Tab in the second window";
    EXPECT_TRUE(seen.second_accelerator_acted_there) << "Control+Shift+N in the second window";
    EXPECT_TRUE(seen.first_closed);
    EXPECT_TRUE(seen.menu_bar_after_close) << "the menu bar works once the first window is gone";
}

// What the toolkit logged at warning level or above while a test ran: GDK's and libadwaita's complaints about a drag
// show here.
std::vector<std::string>& toolkit_warnings()
{
    static std::vector<std::string> warnings;
    return warnings;
}

// GLib takes one writer per process, for good.
void record_toolkit_warnings()
{
    static bool installed = false;
    if (std::exchange(installed, true))
        return;
    g_log_set_writer_func(
        [](GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data) {
            if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) {
                std::string domain, message;
                for (gsize i = 0; i < count; ++i) {
                    std::string_view key = fields[i].key;
                    auto text = [&] {
                        return fields[i].length < 0
                            ? std::string(static_cast<const char*>(fields[i].value))
                            : std::string(static_cast<const char*>(fields[i].value), size_t(fields[i].length));
                    };
                    if (key == "GLIB_DOMAIN")
                        domain = text();
                    else if (key == "MESSAGE")
                        message = text();
                }
                toolkit_warnings().push_back(domain + ": " + message);
            }
            return g_log_writer_default(level, fields, count, data);
        },
        nullptr, nullptr);
}

struct TabOutSeen {
    bool ran { false };
    bool second_window { false };
    bool moved_alone { false };
    bool moved_with_history { false };
    bool left_behind { false };
    std::vector<std::string> warnings;
    bool bar_clicks_answer { false };
    bool tab_click_selects { false };
    bool new_window_focused { false };
    bool new_window_takes_keys { false };
    bool history_there { false };
    TabsSeen shots;
};

// A tab let go outside every window, on the bare screen, opens in a window of its own with its page and history and
// the focus; the window it left keeps its other tab and answers the pointer as before. Run again under a window
// manager, with and without a compositor (scripts/under-window-manager).
void drive_tab_out(TabOutSeen& seen, const fs::path& home)
{
    std::optional<DrivenWindow> driven = driven_window();
    ASSERT_TRUE(driven);
    Browser browser = driven->chrome.browser;
    GtkWindow* window = driven->window;
    dt::App& app = driven->app;

    browser::navigate_selected(browser, "https://example.org/", true);
    auto travelling = browser::selected_tab_untracked(browser);
    ASSERT_TRUE(travelling);
    EXPECT_TRUE(dt::spin_until([&] { return page_loaded(*travelling, "Example Org"); }, 30));
    browser::navigate_selected(browser, "https://bay-news.example/", true);
    EXPECT_TRUE(dt::spin_until([&] { return page_loaded(*travelling, "Bay News"); }, 30));
    std::string travelling_id = travelling->id.text();
    browser::insert_new_tab(browser, browser::NewTab {}, browser::Select::Background);
    dt::spin_for(300);
    GtkWidget* from = bar_tab_showing(window, "Bay News");
    ASSERT_TRUE(from);
    dt::expect_announced_window_manager(from);

    // The window goes to the screen's lower right; the tab is let go left of it, where no window is.
    GdkRectangle screen = dt::screen_geometry(from);
    int left = std::max(0, screen.width - gtk_widget_get_width(GTK_WIDGET(window)) - 16);
    toolkit_warnings().clear();
    ASSERT_TRUE(tabs_drag_out(app, from, left / 2, screen.height - 40));
    GtkWindow* second = nullptr;
    seen.second_window = dt::spin_until(
        [&] {
            GList* windows = gtk_window_list_toplevels();
            for (GList* l = windows; l; l = l->next) {
                if (GTK_IS_APPLICATION_WINDOW(l->data) && l->data != window
                    && gtk_widget_get_mapped(GTK_WIDGET(l->data)))
                    second = GTK_WINDOW(l->data);
            }
            g_list_free(windows);
            return second != nullptr;
        },
        20);
    std::optional<Chrome> second_chrome = seen.second_window ? latest_window_chrome() : std::nullopt;
    if (second_chrome && second_chrome->strip != driven->chrome.strip) {
        Browser other = second_chrome->browser;
        auto arrived = browser::selected_tab_untracked(other);
        seen.moved_alone = other.order().get_untracked().size() == 1 && arrived;
        if (arrived)
            seen.moved_with_history = dt::spin_until(
                [&] { return page_loaded(*arrived, "Bay News") && arrived->can_go_back.get_untracked(); }, 30);
        // It has the keyboard focus without being given it.
        seen.new_window_focused = dt::spin_until([&] { return gtk_window_is_active(second); }, 5);
        dt::spin_for(400);
        shoot_checked(seen.shots, second, home / "tab-out-new-window.png");
        // The new window takes keys: Control+T opens a tab there.
        dt::App other_app { nullptr, second, nullptr, {} };
        dt::press_keys(other_app, "ctrl+t");
        seen.new_window_takes_keys = dt::spin_until([&] { return other.order().get_untracked().size() == 2; }, 5);
        // Control+Y there shows the history there, not in the window the tab left.
        dt::press_keys(other_app, "ctrl+y");
        seen.history_there = dt::spin_until([&] { return named_in(second, "library_pane") != nullptr; }, 5)
            && !named_in(window, "library_pane");
        dt::press_keys(other_app, "Escape");
        dt::spin_until([&] { return !named_in(second, "library_pane"); }, 5);
    }
    seen.left_behind = dt::spin_until(
        [&] {
            std::vector<std::string> order = browser.order().get_untracked();
            return order.size() == 1 && order[0] != travelling_id;
        },
        10);
    seen.warnings = toolkit_warnings();

    // The window the tab left answers the pointer: its bar's new-tab button opens a tab, a click on a tab selects it.
    GtkWidget* bar = tab_bar_of(window);
    GtkWidget* add = bar
        ? dt::widget_below(bar,
            [](GtkWidget* w) {
                return GTK_IS_BUTTON(w) && gtk_widget_get_mapped(w)
                    && std::string_view(gtk_widget_get_tooltip_text(w) ? gtk_widget_get_tooltip_text(w) : "")
                    == "New Tab";
            })
        : nullptr;
    ASSERT_TRUE(add);
    dt::click_widget_at(app, add, double(gtk_widget_get_width(add)) / 2, double(gtk_widget_get_height(add)) / 2);
    seen.bar_clicks_answer = dt::spin_until([&] { return browser.order().get_untracked().size() == 2; }, 5);
    std::vector<GtkWidget*> tabs = bar_tabs(window);
    std::vector<std::string> order = browser.order().get_untracked();
    if (tabs.size() == 2 && order.size() == 2) {
        dt::click_widget_at(app, tabs[0], 30, double(gtk_widget_get_height(tabs[0])) / 2);
        seen.tab_click_selects = dt::spin_until([&] { return browser.selected().get_untracked() == order[0]; }, 5);
    }
    dt::spin_for(300);
    shoot_checked(seen.shots, window, home / "tab-out-left-window.png");
    seen.ran = true;
}

TEST(TabsDisplay, ATabLetGoOutsideEveryWindowOpensInAWindowOfItsOwn)
{
    record_toolkit_warnings();
    dt::hold_display_input();
    fs::path home = native::display_testing::prepare_browser_home("tab-out");
    TabOutSeen seen;
    native::display_testing::run_browser_window(800, 500, [&] { drive_tab_out(seen, home); });

    ASSERT_TRUE(seen.ran);
    EXPECT_TRUE(seen.second_window) << "no window opened for the tab";
    EXPECT_TRUE(seen.moved_alone) << "the new window holds the one tab";
    EXPECT_TRUE(seen.moved_with_history) << "on its page, able to go back";
    EXPECT_TRUE(seen.new_window_focused) << "the new window has the focus";
    EXPECT_TRUE(seen.new_window_takes_keys) << "Control+T in the new window";
    EXPECT_TRUE(seen.history_there) << "Control+Y in the new window";
    EXPECT_TRUE(seen.left_behind) << "the tab left its window, which keeps its other tab";
    EXPECT_EQ(seen.warnings, std::vector<std::string> {}) << "GDK or libadwaita complained about the drag";
    EXPECT_TRUE(seen.bar_clicks_answer) << "the new-tab button of the window left behind";
    EXPECT_TRUE(seen.tab_click_selects) << "a click on a tab of the window left behind";
}

struct SecondWindowSeen {
    bool ran { false };
    // Per command, what it failed to do: shown in the second window, closed there by Escape, the first untouched.
    std::vector<std::string> failures;
    size_t cards { 0 };
    size_t second_tabs { 0 };
    TabsSeen shots;
};

// The window's selected tab has finished loading the page titled so.
bool selected_loaded(const Browser& browser, std::string_view title)
{
    auto tab = browser::selected_tab_untracked(browser);
    return tab && page_loaded(*tab, title);
}

// In a second window opened with Control+N, the commands that open the library or the tab overview open it there,
// over that window's own tabs, and Escape closes it there; the first window, behind, shows neither.
void drive_second_window_commands(SecondWindowSeen& seen, const fs::path& home)
{
    std::optional<DrivenWindow> driven = driven_window();
    ASSERT_TRUE(driven);
    Browser first = driven->chrome.browser;
    GtkWindow* window = driven->window;
    browser::navigate_selected(first, "https://example.org/", true);
    ASSERT_TRUE(dt::spin_until([&] { return selected_loaded(first, "Example Org"); }, 30));

    dt::press_keys(driven->app, "ctrl+n");
    GtkWindow* second = nullptr;
    ASSERT_TRUE(dt::spin_until(
        [&] { return (second = native::display_testing::other_mapped_browser_window(window)) != nullptr; }, 20));
    std::optional<Chrome> second_chrome = latest_window_chrome();
    ASSERT_TRUE(second_chrome && second_chrome->strip != driven->chrome.strip);
    Browser other = second_chrome->browser;
    dt::App other_app { nullptr, second, nullptr, {} };
    // Two tabs of its own, the first on a page, so that its overview differs from the first window's.
    browser::navigate_selected(other, "https://bay-news.example/", true);
    ASSERT_TRUE(dt::spin_until([&] { return selected_loaded(other, "Bay News"); }, 30));
    dt::press_keys(other_app, "ctrl+t");
    ASSERT_TRUE(dt::spin_until([&] { return other.order().get_untracked().size() == 2; }, 10));
    dt::press_keys(other_app, "Escape");
    dt::spin_for(300);
    seen.second_tabs = other.order().get_untracked().size();

    auto first_untouched = [&] {
        return first.library_section.get_untracked() == browser::LibrarySection::Closed
            && !first.overview_open.get_untracked() && !named_in(window, "library_pane")
            && !named_in(window, "overview");
    };
    struct Case {
        std::string name;
        std::function<void()> use;
        std::string shows;
    };
    const std::vector<Case> cases = {
        { "Control+Y", [&] { dt::press_keys(other_app, "ctrl+y"); }, "library_pane" },
        { "Control+Alt+B", [&] { dt::press_keys(other_app, "ctrl+alt+b"); }, "library_pane" },
        { "the library button",
            [&] {
                GtkWidget* button = named_in(second, "library");
                ASSERT_TRUE(button);
                dt::click_widget_at(other_app, button, double(gtk_widget_get_width(button)) / 2,
                    double(gtk_widget_get_height(button)) / 2);
            },
            "library_pane" },
        { "Control+Shift+backslash", [&] { dt::press_keys(other_app, "ctrl+shift+backslash"); }, "overview" },
    };
    for (const Case& command : cases) {
        command.use();
        if (!dt::spin_until([&] { return inside_window(named_in(second, command.shows), second); }, 5))
            seen.failures.push_back(command.name + ": not shown in the second window");
        dt::spin_for(400);
        if (command.shows == "overview") {
            for (const std::string& id : other.order().get_untracked())
                seen.cards += named_in(second, "tab_card:" + id) ? 1 : 0;
        }
        if (!first_untouched())
            seen.failures.push_back(command.name + ": the first window changed");
        shoot_checked(seen.shots, second, home / ("second-window-" + std::to_string(&command - cases.data()) + ".png"));
        dt::press_keys(other_app, "Escape");
        if (!dt::spin_until([&] { return !named_in(second, command.shows); }, 5))
            seen.failures.push_back(command.name + ": Escape left it open");
        dt::spin_for(300);
    }
    seen.ran = true;
}

TEST(TabsDisplay, CommandsUsedInASecondWindowActThere)
{
    dt::hold_display_input();
    fs::path home = native::display_testing::prepare_browser_home("second-window-commands");
    SecondWindowSeen seen;
    native::display_testing::run_browser_window(1024, 700, [&] { drive_second_window_commands(seen, home); });

    ASSERT_TRUE(seen.ran);
    EXPECT_EQ(seen.failures, std::vector<std::string> {});
    EXPECT_EQ(seen.cards, seen.second_tabs) << "the overview shows the second window's tabs";
}

struct TabOutOfThreeSeen {
    bool ran { false };
    bool moved { false };
    // What each part of the window left behind names as its selected tab (a title), or why it names none.
    std::string strip;
    std::string page;
    std::string address_bar;
    std::string reloaded;
    std::string typed_into;
    std::string typed_wanted;
    std::string session;
    size_t strip_tabs { 0 };
    TabsSeen shots;
};

// The tab whose web view the window shows, by the view's name ("webview:" and the tab's id).
std::optional<TabState> shown_tab(GtkWindow* window, const Browser& browser)
{
    GtkWidget* view = shown_web_view(window);
    std::string_view name = view ? gtk_widget_get_name(view) : "";
    if (!name.starts_with("webview:"))
        return std::nullopt;
    return browser::tab_by_id_untracked(browser, name.substr(8));
}

std::string bar_tab_title(GtkWidget* tab)
{
    GtkWidget* label = tab
        ? dt::widget_below(tab, [](GtkWidget* w) { return GTK_IS_LABEL(w) && *gtk_label_get_text(GTK_LABEL(w)) != 0; })
        : nullptr;
    return label ? gtk_label_get_text(GTK_LABEL(label)) : "no tab";
}

// Three tabs, each on a page of its own server; the selected one is dragged out of the strip and let go outside
// every window. The window it left then agrees on one selected tab everywhere: the strip's, the page it shows, the
// address its bar reads, the page Control+R fetches again (the servers' request logs), the tab an address typed into
// the bar loads in, and the tab the session stored at quitting selects.
void drive_tab_out_of_three(TabOutOfThreeSeen& seen, size_t dragged, std::vector<loopback_pages::Server>& servers,
    const std::vector<std::string>& titles, const fs::path& home)
{
    std::optional<DrivenWindow> driven = driven_window();
    ASSERT_TRUE(driven);
    Browser browser = driven->chrome.browser;
    GtkWindow* window = driven->window;
    dt::App& app = driven->app;
    for (size_t i = 0; i < servers.size(); ++i) {
        if (i > 0)
            browser::insert_new_tab(browser, browser::NewTab {}, browser::Select::Foreground);
        browser::navigate_selected(browser, servers[i].url("/"), true);
        auto tab = browser::selected_tab_untracked(browser);
        ASSERT_TRUE(tab);
        ASSERT_TRUE(dt::spin_until([&] { return page_loaded(*tab, titles[i]); }, 30)) << titles[i];
    }
    dt::spin_for(300);
    GtkWidget* from = bar_tab_showing(window, titles[dragged]);
    ASSERT_TRUE(from);
    dt::click_widget_at(app, from, 30, double(gtk_widget_get_height(from)) / 2);
    std::string dragged_id = browser.order().get_untracked()[dragged];
    ASSERT_TRUE(dt::spin_until([&] { return browser.selected().get_untracked() == dragged_id; }, 5));
    dt::expect_announced_window_manager(from);

    GdkRectangle screen = dt::screen_geometry(from);
    int left = std::max(0, screen.width - gtk_widget_get_width(GTK_WIDGET(window)) - 16);
    ASSERT_TRUE(tabs_drag_out(app, from, left / 2, screen.height - 40));
    GtkWindow* second = nullptr;
    seen.moved = dt::spin_until(
        [&] {
            second = native::display_testing::other_mapped_browser_window(window);
            return second && browser.order().get_untracked().size() == 2
                && !browser::tab_by_id_untracked(browser, dragged_id);
        },
        20);
    ASSERT_TRUE(seen.moved);
    dt::spin_for(600);
    shoot_checked(seen.shots, window, home / "left-behind.png");
    run_while_spinning("xdotool windowfocus --sync " + dt::window_xid(app));
    auto server_of = [&](std::string_view title) -> loopback_pages::Server* {
        auto at = std::ranges::find(titles, title);
        return at == titles.end() ? nullptr : &servers[size_t(at - titles.begin())];
    };

    seen.strip_tabs = bar_tabs(window).size();
    seen.strip = bar_tab_title(selected_bar_tab(window));
    std::optional<TabState> page = shown_tab(window, browser);
    seen.page = page ? page->title.get_untracked() : "no page shown";
    // The bar at rest reads the page's host and port, which names its server.
    GtkWidget* entry = named_in(window, "address");
    std::string resting = entry && GTK_IS_EDITABLE(entry) ? gtk_editable_get_text(GTK_EDITABLE(entry)) : "no bar";
    seen.address_bar = "reads " + resting;
    for (size_t i = 0; i < servers.size(); ++i) {
        if (resting == "127.0.0.1:" + std::to_string(servers[i].port))
            seen.address_bar = titles[i];
    }

    // Control+R: the server whose page is fetched again names the tab reloaded.
    std::vector<size_t> asked;
    for (auto& server : servers)
        asked.push_back(server.count("get /"));
    dt::press_keys(app, "ctrl+r");
    seen.reloaded = "none";
    dt::spin_until(
        [&] {
            for (size_t i = 0; i < servers.size(); ++i) {
                if (servers[i].count("get /") > asked[i])
                    seen.reloaded = titles[i];
            }
            return seen.reloaded != "none";
        },
        10);
    dt::spin_for(500);

    // An address typed into the bar: another server's page, which then titles the tab it loaded in.
    loopback_pages::Server* strip_server = server_of(seen.strip);
    ASSERT_TRUE(strip_server);
    size_t other = strip_server == &servers[0] ? 1 : 0;
    std::vector<GtkWidget*> tabs = bar_tabs(window);
    size_t at = size_t(std::ranges::find(tabs, selected_bar_tab(window)) - tabs.begin());
    dt::press_keys(app, "ctrl+l");
    dt::spin_for(200);
    std::string typed = "/typed-" + std::to_string(dragged);
    run_while_spinning("xdotool type --delay 15 '" + servers[other].url(typed) + "'");
    dt::press_keys(app, "Return");
    ASSERT_TRUE(dt::spin_until([&] { return servers[other].count("get " + typed) == 1; }, 20));
    dt::spin_until([&] { return bar_tab_title(selected_bar_tab(window)) == titles[other]; }, 10);
    dt::spin_for(500);
    tabs = bar_tabs(window);
    seen.typed_into = at < tabs.size() ? bar_tab_title(tabs[at]) + " at " + std::to_string(at) : "no tab";
    seen.typed_wanted = titles[other] + " at " + std::to_string(at);
    shoot_checked(seen.shots, window, home / "left-behind-typed.png");

    seen.ran = true;
}

// The stored session's selected tab as the file holds it once the application has quit (its title, held for the pace
// of title writes if it came just before, is written by then), or how many tabs it holds when not the window's two.
std::string stored_selected_tab()
{
    std::optional<std::string> stored = qel_part_preferences::prefs_file_read(browser::session_key);
    wayvane_model::Session session = wayvane_model::session_from_json(stored.value_or(""));
    return session.selected < session.tabs.size() && session.tabs.size() == 2
        ? session.tabs[session.selected].title + " at " + std::to_string(session.selected)
        : std::to_string(session.tabs.size()) + " tabs";
}

TEST(TabsDisplay, TheWindowATabLeftAgreesOnItsSelectedTab)
{
    dt::hold_display_input();
    const std::vector<std::string> titles = { "Alpha Page", "Beta Page", "Gamma Page" };
    // The middle tab, after which its window shows the tab after it; the last, after which it shows the one before. The
    // browser runs once per process: each in a process of its own.
    for (size_t dragged : { size_t(1), size_t(2) }) {
        std::string which = "the tab dragged out is " + titles[dragged];
        qel::testing::run_in_own_process(which, [&] {
            SCOPED_TRACE(which);
            std::vector<loopback_pages::Server> servers;
            for (const std::string& title : titles) {
                servers.push_back(loopback_pages::start(title));
                ASSERT_TRUE(servers.back().process) << "python3 could not serve the pages";
            }
            fs::path home
                = native::display_testing::prepare_browser_home("tab-out-of-three-" + std::to_string(dragged));
            // The session is stored only off the fixture web.
            native::display_testing::leave_fixture_web();
            TabOutOfThreeSeen seen;
            native::display_testing::run_browser_window(
                800, 500, [&] { drive_tab_out_of_three(seen, dragged, servers, titles, home); });
            seen.session = stored_selected_tab();

            ASSERT_TRUE(seen.ran);
            EXPECT_EQ(seen.strip_tabs, 2u);
            EXPECT_EQ(seen.page, seen.strip) << "the page shown";
            EXPECT_EQ(seen.address_bar, seen.strip) << "the address bar";
            EXPECT_EQ(seen.reloaded, seen.strip) << "Control+R";
            EXPECT_EQ(seen.typed_into, seen.typed_wanted) << "the typed address loads in the strip's selected tab";
            EXPECT_EQ(seen.session, seen.typed_wanted) << "the stored session";
        });
    }
}

struct ClosedTabsSeen {
    bool ran { false };
    size_t closed { 0 };
    size_t tabs_before_key { 0 };
    size_t tabs_after_key { 0 };
    bool history_by_key { false };
    std::vector<std::string> recent_titles;
    std::vector<std::string> recent_shortcuts; // each recently closed entry's shortcut as its menu shows it
    std::vector<std::string> history_shortcut; // the same of Show All History
};

// A real click in the middle of the widget, on the surface that draws it (a popover's own).
void click_on_own_surface(GtkWidget* widget)
{
    GdkSurface* surface = gtk_native_get_surface(gtk_widget_get_native(widget));
    ASSERT_TRUE(GDK_IS_X11_SURFACE(surface));
    auto [x, y] = dt::window_point_of(
        widget, double(gtk_widget_get_width(widget)) / 2, double(gtk_widget_get_height(widget)) / 2);
    run_while_spinning("xdotool mousemove --window " + std::to_string(gdk_x11_surface_get_xid(surface)) + " "
        + std::to_string(x) + " " + std::to_string(y) + " sleep 0.2 click 1");
}

// The mapped label reading `text` in any popover menu of the window.
GtkWidget* popover_label(GtkWindow* window, std::string_view text)
{
    for (GtkWidget* popover : tabs_widgets(window, "GtkPopoverMenu")) {
        if (GtkWidget* label = dt::widget_below(popover, [&](GtkWidget* w) {
                return GTK_IS_LABEL(w) && gtk_widget_get_mapped(w) && gtk_label_get_text(GTK_LABEL(w)) == text;
            }))
            return label;
    }
    return nullptr;
}

// The shortcut a menu shows beside the item labelled by `label`: its item's other label, if one is shown.
std::string shown_shortcut(GtkWidget* label)
{
    GtkWidget* item = label;
    while (item && std::string_view(G_OBJECT_TYPE_NAME(item)) != "GtkModelButton")
        item = gtk_widget_get_parent(item);
    GtkWidget* shortcut = item
        ? dt::widget_below(item,
            [&](GtkWidget* w) {
                return w != label && GTK_IS_LABEL(w) && gtk_widget_get_mapped(w) && *gtk_label_get_text(GTK_LABEL(w));
            })
        : nullptr;
    return shortcut ? gtk_label_get_text(GTK_LABEL(shortcut)) : "";
}

// Two tabs closed with Control+W: Control+Y still shows the history, and History ▸ Recently Closed lists them with no
// shortcut beside them, while Show All History keeps its own.
void drive_closed_tabs(ClosedTabsSeen& seen, const fs::path& home)
{
    std::optional<DrivenWindow> driven = driven_window();
    ASSERT_TRUE(driven);
    Browser browser = driven->chrome.browser;
    GtkWindow* window = driven->window;
    dt::App& app = driven->app;
    auto count = [&] { return browser.order().get_untracked().size(); };
    TabsSeen shots;

    // Four tabs on pages, the last three opened with Control+T.
    const std::vector<std::pair<std::string, std::string>> pages
        = { { "https://example.org/", "Example Org" }, { "https://bay-news.example/", "Bay News" },
              { "https://example.org/", "Example Org" }, { "https://bay-news.example/", "Bay News" } };
    for (size_t i = 0; i < pages.size(); ++i) {
        if (i > 0) {
            ASSERT_TRUE(open_next_tab_with_keys(app, window, i, count));
        }
        browser::navigate_selected(browser, pages[i].first, true);
        auto tab = browser::selected_tab_untracked(browser);
        ASSERT_TRUE(tab);
        ASSERT_TRUE(dt::spin_until([&] { return page_loaded(*tab, pages[i].second); }, 30));
    }
    // Two closed with Control+W, the page's keys going to the window first.
    for (size_t left = pages.size() - 1; left >= pages.size() - 2; --left) {
        dt::press_keys(app, "ctrl+w");
        ASSERT_TRUE(dt::spin_until([&] { return count() == left; }, 10));
    }
    seen.closed = browser::closed_tab_count(browser);
    dt::spin_for(500);

    seen.tabs_before_key = count();
    dt::press_keys(app, "ctrl+y");
    seen.history_by_key = dt::spin_until(
        [&] { return browser.library_section.get_untracked() == browser::LibrarySection::History; }, 5);
    dt::spin_for(500);
    seen.tabs_after_key = count();
    shoot(shots, home / "control-y.png");
    dt::press_keys(app, "Escape");
    dt::spin_until([&] { return browser.library_section.get_untracked() == browser::LibrarySection::Closed; }, 5);
    dt::spin_for(300);

    // History ▸ Recently Closed, opened with the pointer.
    auto bars = tabs_widgets(window, "GtkPopoverMenuBar");
    ASSERT_EQ(bars.size(), 1u);
    GtkWidget* history = dt::widget_below(bars[0], [](GtkWidget* w) {
        return GTK_IS_LABEL(w) && gtk_widget_get_mapped(w)
            && std::string_view(gtk_label_get_text(GTK_LABEL(w))) == "History";
    });
    ASSERT_TRUE(history);
    dt::click_widget_at(
        app, history, double(gtk_widget_get_width(history)) / 2, double(gtk_widget_get_height(history)) / 2);
    GtkWidget* recent = nullptr;
    ASSERT_TRUE(dt::spin_until([&] { return (recent = popover_label(window, "Recently Closed")); }, 5));
    dt::spin_for(300);
    if (GtkWidget* all = popover_label(window, "Show All History"))
        seen.history_shortcut.push_back(shown_shortcut(all));
    click_on_own_surface(recent);
    for (const auto& [title, url] : browser::closed_tab_list(browser)) {
        GtkWidget* entry = nullptr;
        dt::spin_until([&] { return (entry = popover_label(window, title)) != nullptr; }, 5);
        seen.recent_titles.push_back(title);
        seen.recent_shortcuts.push_back(entry ? shown_shortcut(entry) : "not shown");
    }
    dt::spin_for(300);
    shoot(shots, home / "recently-closed.png");
    dt::press_keys(app, "Escape Escape");
    seen.ran = true;
}

TEST(TabsDisplay, ControlYShowsTheHistoryOnceTabsWereClosed)
{
    dt::hold_display_input();
    fs::path home = native::display_testing::prepare_browser_home("closed-tabs");
    ClosedTabsSeen seen;
    native::display_testing::run_browser_window(1024, 700, [&] { drive_closed_tabs(seen, home); });

    ASSERT_TRUE(seen.ran);
    EXPECT_EQ(seen.closed, 2u);
    EXPECT_TRUE(seen.history_by_key) << "Control+Y showed the history";
    EXPECT_EQ(seen.tabs_after_key, seen.tabs_before_key) << "Control+Y reopened no tab";
    EXPECT_EQ(seen.recent_titles, (std::vector<std::string> { "Example Org", "Bay News" }));
    EXPECT_EQ(seen.recent_shortcuts, (std::vector<std::string> { "", "" })) << "no shortcut beside a closed tab";
    EXPECT_EQ(seen.history_shortcut, (std::vector<std::string> { "Ctrl+Y" }));
}

} // namespace
} // namespace qelapp::chrome
