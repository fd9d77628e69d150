// The browser's menus and tabs in a real window under Xvfb with the offline fixture web: the menu bar and the page
// menu opened with the real pointer run their first item, tabs are switched by a click on the tab strip (a tab
// selected again shows its own web view with its page's state, not a new load) and by Control+Tab, closed with their
// close button and moved by dragging one onto another, the tab overview shows a card per tab, and Control+N opens a
// second window whose tab, dragged onto the first window's strip, moves there with its back-forward history; that
// window shows the menu bar too, which acts there, also once the first window is closed.
#include "browser/app_entry.hpp"
#include "browser/navigation.hpp"
#include "browser/state.hpp"
#include "browser/tabs.hpp"
#include "chrome/context.hpp"
#include "chrome/window_root.hpp"
#include "main_loop.hpp"
#include "native/backend.hpp"
#include "native/tests/browser_window.hpp"
#include "qel_core/app/run.hpp"
#include "qel_core/lifecycle.hpp"
#include "qel_core/present/executor.hpp"
#include "qel_core/tree/access.hpp"
#include "qel_reactive/owner.hpp"
#include "qel_toolkit_gtk/gtk_tree.hpp"
#include "qel_toolkit_gtk/posting.hpp"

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

GtkWidget* element_widget(std::string_view id)
{
    return qel_core::tree::with_tree([&](qel_core::tree::NativeTree& tree) -> GtkWidget* {
        auto* gtk = dynamic_cast<qel_toolkit_gtk::GtkTree*>(&tree);
        auto node = gtk ? gtk->find_by_id(id) : std::nullopt;
        const auto* record = node ? gtk->node(*node) : nullptr;
        return record ? record->widget.gtk() : nullptr;
    });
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
    for (int i = 0; i < 6; ++i)
        command += " mousemove_relative -- 4 1 sleep 0.05";
    command += " mousemove --window " + target + " " + std::to_string(tx - 3) + " " + std::to_string(ty)
        + " sleep 0.3 mousemove_relative -- 3 0 sleep 0.4 mouseup 1";
    return run_while_spinning(command) == 0;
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
    bool app_menu_shown { false };
    bool dragged { false };
    bool kept_page { false };
    bool kept_view { false };
    size_t cards { 0 };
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

void drive_tabs(TabsSeen& seen, const fs::path& home)
{
    std::optional<Chrome> window_chrome = latest_window_chrome();
    ASSERT_TRUE(window_chrome);
    Browser browser = window_chrome->browser;
    GtkWindow* window = dt::mapped_application_window();
    ASSERT_TRUE(window);
    dt::App app { nullptr, window, nullptr, {} };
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

    // The strip's "more" button opens the application menu.
    GtkWidget* app_more = last_button_in(element_widget("tab_strip"));
    ASSERT_TRUE(app_more);
    dt::click_widget_at(
        app, app_more, double(gtk_widget_get_width(app_more)) / 2, double(gtk_widget_get_height(app_more)) / 2);
    dt::spin_for(400);
    seen.app_menu_shown = !tabs_widgets(window, "GtkPopoverMenu").empty();
    shoot(seen, home / "app-menu.png");
    dt::press_keys(app, "Escape");
    dt::spin_for(200);

    // The third tab loads another page; a click on the first tab of the strip selects it again.
    browser::navigate_selected(browser, "https://bay-news.example/", true);
    auto third = browser::selected_tab_untracked(browser);
    ASSERT_TRUE(third);
    EXPECT_TRUE(dt::spin_until([&] { return page_loaded(*third, "Bay News"); }, 30));
    std::vector<std::string> order = browser.order().get_untracked();
    ASSERT_EQ(order.size(), 3u);
    GtkWidget* first_button = element_widget("tab:" + order[0]);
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
    GtkWidget* second_button = element_widget("tab:" + order[1]);
    ASSERT_TRUE(second_button);
    dt::pointer_at(app, second_button, 30, double(gtk_widget_get_height(second_button)) / 2, "sleep 0.2");
    GtkWidget* close = nullptr;
    dt::spin_until(
        [&] { return (close = element_widget("tab_close:" + order[1])) && gtk_widget_get_mapped(close); }, 5);
    ASSERT_TRUE(close);
    shoot(seen, home / "tab-hover.png");
    dt::click_widget_at(app, close, double(gtk_widget_get_width(close)) / 2, double(gtk_widget_get_height(close)) / 2);
    seen.closed_by_button = dt::spin_until([&] { return count() == 2; }, 5)
        && browser.order().get_untracked() == std::vector<std::string> { order[0], order[2] };

    // The first tab dragged with the pointer onto the other moves behind it and keeps its page: the same view, no
    // load of its own.
    dt::click_widget_at(app, element_widget("tab:" + order[0]), 30, 15);
    dt::spin_until([&] { return browser.selected().get_untracked() == order[0]; }, 5);
    dt::spin_for(300);
    auto views = tabs_widgets(window, "WebKitWebView");
    uint64_t navigations = first->navigation_count.get_untracked();
    GtkWidget* dragged = element_widget("tab:" + order[0]);
    GtkWidget* onto = element_widget("tab:" + order[2]);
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
    ASSERT_TRUE(second);
    std::optional<Chrome> second_chrome = latest_window_chrome();
    ASSERT_TRUE(second_chrome);
    ASSERT_NE(second_chrome->strip, window_chrome->strip);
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
    dt::spin_for(300);
    shoot(seen, home / "second-window.png");
    std::vector<std::string> before = browser.order().get_untracked();
    GtkWidget* from = element_widget("tab:" + other_order[0]);
    GtkWidget* onto_last = element_widget("tab:" + before.back());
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
    EXPECT_TRUE(seen.app_menu_shown);
    EXPECT_TRUE(seen.dragged) << "tab dragged behind the other";
    EXPECT_TRUE(seen.kept_page) << "still selected, on its page, no new load";
    EXPECT_TRUE(seen.kept_view) << "the same web view";
    EXPECT_EQ(seen.cards, 2u);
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

} // namespace
} // namespace qelapp::chrome
