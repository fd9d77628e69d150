// The browser's menus and tabs in a real window under Xvfb with the offline fixture web: the menu bar and the page
// menu opened with the real pointer run their first item, tabs are switched by a click on the tab strip and by
// Control+Tab and closed with their close button, and the tab overview shows a card per tab.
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
#include "qel_core/tree/access.hpp"
#include "qel_reactive/owner.hpp"
#include "qel_toolkit_gtk/gtk_tree.hpp"
#include "qel_toolkit_gtk/posting.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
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
        return record ? static_cast<GtkWidget*>(record->widget.get()) : nullptr;
    });
}

bool page_loaded(const TabState& tab, std::string_view title)
{
    return tab.title.get_untracked() == title && !tab.progress.get_untracked().loading;
}

struct TabsSeen {
    bool ran { false };
    size_t tabs_after_menu_bar { 0 };
    size_t tabs_after_page_menu { 0 };
    bool click_selected { false };
    bool control_tab_selected { false };
    bool closed_by_button { false };
    size_t cards { 0 };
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
    GtkWindow* window = nullptr;
    ASSERT_TRUE(dt::spin_until(
        [&] {
            GList* windows = gtk_window_list_toplevels();
            for (GList* l = windows; l; l = l->next) {
                if (GTK_IS_APPLICATION_WINDOW(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data)))
                    window = GTK_WINDOW(l->data);
            }
            g_list_free(windows);
            return window != nullptr;
        },
        20));
    dt::App app { nullptr, window, nullptr, {} };
    auto count = [&] { return browser.order().get_untracked().size(); };

    // The start tab shows a fixture page.
    browser::navigate_selected(browser, "https://example.org/", true);
    auto first = browser::selected_tab_untracked(browser);
    ASSERT_TRUE(first);
    EXPECT_TRUE(dt::spin_until([&] { return page_loaded(*first, "Example Org"); }, 30));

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
    GtkWidget* more = element_widget("more");
    ASSERT_TRUE(more);
    dt::click_widget_at(app, more, double(gtk_widget_get_width(more)) / 2, double(gtk_widget_get_height(more)) / 2);
    dt::spin_for(400);
    shoot(seen, home / "page-menu.png");
    dt::press_keys(app, "Down Return");
    dt::spin_until([&] { return count() == 3; }, 5);
    seen.tabs_after_page_menu = count();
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
    EXPECT_TRUE(seen.click_selected);
    EXPECT_TRUE(seen.control_tab_selected);
    EXPECT_TRUE(seen.closed_by_button);
    EXPECT_EQ(seen.cards, 2u);
}

} // namespace
} // namespace qelapp::chrome
