// The tab sidebar of the widest browser windows under Xvfb with the offline fixture web: it lists the window's tabs in
// order and its selected row follows the selected tab as tabs are opened (Control+T), switched (a click on a row, then
// Control+Tab) and closed; the tab bar stands aside while it shows, and a narrower window shows the tab bar again.
#include "browser/navigation.hpp"
#include "browser/state.hpp"
#include "browser/tabs.hpp"
#include "chrome/context.hpp"
#include "chrome/tab_sidebar.hpp"
#include "chrome/window_root.hpp"
#include "native/tests/browser_window.hpp"
#include "qel_core/ambient.hpp"
#include "qel_core/tree/access.hpp"
#include "qel_toolkit_gtk/gtk_tree.hpp"

#include <adwaita.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Last: its X11 header defines macros that clash with the others.
#include "display_pointer.hpp"

namespace qelapp::chrome {
namespace {

namespace fs = std::filesystem;
namespace dt = qel_toolkit_gtk::display_testing;

using native::display_testing::run_while_spinning;

GtkWidget* sidebar_element(std::string_view id)
{
    return qel_core::tree::with_tree([&](qel_core::tree::NativeTree& tree) -> GtkWidget* {
        auto* gtk = dynamic_cast<qel_toolkit_gtk::GtkTree*>(&tree);
        auto node = gtk ? gtk->find_by_id(id) : std::nullopt;
        const auto* record = node ? gtk->node(*node) : nullptr;
        return record ? record->widget.gtk() : nullptr;
    });
}

bool sidebar_mapped(std::string_view id)
{
    GtkWidget* widget = sidebar_element(id);
    return widget && gtk_widget_get_mapped(widget);
}

bool tab_bar_mapped(GtkWindow* window)
{
    GtkWidget* bar = dt::widget_below(GTK_WIDGET(window), [](GtkWidget* w) { return ADW_IS_TAB_BAR(w); });
    return bar && gtk_widget_get_mapped(bar);
}

GtkListView* sidebar_find_list(GtkWidget* root)
{
    if (!root)
        return nullptr;
    if (GTK_IS_LIST_VIEW(root))
        return GTK_LIST_VIEW(root);
    for (GtkWidget* child = gtk_widget_get_first_child(root); child; child = gtk_widget_get_next_sibling(child)) {
        if (GtkListView* found = sidebar_find_list(child))
            return found;
    }
    return nullptr;
}

// What the sidebar's native list shows: its number of rows and its selected position (none without a selection).
struct SidebarListState {
    guint rows { 0 };
    std::optional<guint> selected;
    friend bool operator==(const SidebarListState&, const SidebarListState&) = default;
};

SidebarListState sidebar_list_state()
{
    GtkListView* view = sidebar_find_list(sidebar_element("tab_sidebar"));
    if (!view)
        return {};
    GtkSelectionModel* model = gtk_list_view_get_model(view);
    SidebarListState state;
    state.rows = g_list_model_get_n_items(G_LIST_MODEL(model));
    if (GTK_IS_SINGLE_SELECTION(model)) {
        guint position = gtk_single_selection_get_selected(GTK_SINGLE_SELECTION(model));
        if (position != GTK_INVALID_LIST_POSITION)
            state.selected = position;
    }
    return state;
}

struct SidebarSeen {
    bool ran { false };
    bool shown_wide { false };
    bool strip_aside { false };
    SidebarListState at_start;
    SidebarListState after_open;
    bool rows_named { false };
    SidebarListState after_click;
    SidebarListState after_control_tab;
    SidebarListState after_close;
    bool closed_row_gone { false };
    bool narrow_hides { false };
    bool narrow_strip { false };
};

void sidebar_shoot(const fs::path& shot)
{
    EXPECT_EQ(run_while_spinning("import -window root '" + shot.string() + "'"), 0);
    std::printf("screenshot %s\n", shot.c_str());
}

void drive_sidebar(SidebarSeen& seen, const fs::path& home)
{
    std::optional<Chrome> window_chrome = latest_window_chrome();
    ASSERT_TRUE(window_chrome);
    Browser browser = window_chrome->browser;
    GtkWindow* window = dt::mapped_application_window();
    ASSERT_TRUE(window);
    dt::App app { nullptr, window, nullptr, {} };
    auto order = [&] { return browser.order().get_untracked(); };
    auto position_of_selected = [&]() -> std::optional<guint> {
        auto ids = order();
        auto selected = browser.selected().get_untracked();
        for (size_t i = 0; i < ids.size(); ++i) {
            if (selected && ids[i] == *selected)
                return guint(i);
        }
        return std::nullopt;
    };
    // Waits until the native list shows `rows` rows with the selected tab's row selected.
    auto follows = [&](size_t rows) {
        return dt::spin_until(
            [&] {
                SidebarListState state = sidebar_list_state();
                return state.rows == rows && state.selected == position_of_selected();
            },
            10);
    };

    // The screen is narrower than the sidebar's width class: the window counts as that wide.
    EXPECT_FALSE(sidebar_mapped("tab_sidebar"));
    qel_core::ambient::override_size_classes(tab_sidebar_width_class, 1);
    seen.shown_wide = dt::spin_until([] { return sidebar_mapped("tab_sidebar"); }, 10);
    seen.strip_aside = dt::spin_until([&] { return !tab_bar_mapped(window); }, 5);
    browser::navigate_selected(browser, "https://example.org/", true);
    follows(1);
    seen.at_start = sidebar_list_state();

    // Control+T opens a tab: a second row, selected.
    dt::press_keys(app, "ctrl+t");
    dt::spin_until([&] { return order().size() == 2; }, 5);
    browser::navigate_selected(browser, "https://bay-news.example/", true);
    follows(2);
    seen.after_open = sidebar_list_state();
    dt::spin_for(500);
    std::vector<std::string> ids = order();
    ASSERT_EQ(ids.size(), 2u);
    seen.rows_named = sidebar_mapped("sidebar:" + ids[0]) && sidebar_mapped("sidebar:" + ids[1]);
    sidebar_shoot(home / "sidebar-open.png");

    // A click on the first row selects its tab; Control+Tab moves on to the second, and the list follows.
    GtkWidget* first_row = sidebar_element("tab:" + ids[0]);
    ASSERT_TRUE(first_row);
    dt::click_widget_at(app, first_row, 40, double(gtk_widget_get_height(first_row)) / 2);
    dt::spin_until([&] { return browser.selected().get_untracked() == ids[0]; }, 5);
    follows(2);
    seen.after_click = sidebar_list_state();
    dt::spin_for(500);
    sidebar_shoot(home / "sidebar-switched.png");
    dt::press_keys(app, "ctrl+Tab");
    dt::spin_until([&] { return browser.selected().get_untracked() == ids[1]; }, 5);
    follows(2);
    seen.after_control_tab = sidebar_list_state();

    // Closing the selected tab removes its row; the remaining tab is selected in the list.
    browser::close_tab_by_id(browser, ids[1]);
    follows(1);
    seen.after_close = sidebar_list_state();
    seen.closed_row_gone = dt::spin_until([&] { return !sidebar_mapped("sidebar:" + ids[1]); }, 5);
    dt::spin_for(300);
    sidebar_shoot(home / "sidebar-closed.png");

    // At its own width again the window shows the tab bar and no sidebar.
    qel_core::ambient::clear_size_class_override();
    seen.narrow_hides = dt::spin_until([] { return !sidebar_mapped("tab_sidebar"); }, 10);
    seen.narrow_strip = dt::spin_until([&] { return tab_bar_mapped(window); }, 10);
    dt::spin_for(300);
    sidebar_shoot(home / "sidebar-narrow.png");
    seen.ran = true;
}

TEST(TabSidebarDisplay, FollowsOpeningSwitchingAndClosingTabs)
{
    dt::hold_display_input();
    fs::path home = native::display_testing::prepare_browser_home("sidebar");
    SidebarSeen seen;
    native::display_testing::run_browser_window(1260, 760, [&] { drive_sidebar(seen, home); });

    ASSERT_TRUE(seen.ran);
    EXPECT_TRUE(seen.shown_wide) << "a window of the widest class shows the sidebar";
    EXPECT_TRUE(seen.strip_aside) << "and no tab bar";
    EXPECT_EQ(seen.at_start, (SidebarListState { 1, 0 }));
    EXPECT_EQ(seen.after_open, (SidebarListState { 2, 1 })) << "Control+T";
    EXPECT_TRUE(seen.rows_named) << "rows identified by their tab ids";
    EXPECT_EQ(seen.after_click, (SidebarListState { 2, 0 })) << "a click on the first row";
    EXPECT_EQ(seen.after_control_tab, (SidebarListState { 2, 1 })) << "Control+Tab";
    EXPECT_EQ(seen.after_close, (SidebarListState { 1, 0 })) << "the selected tab closed";
    EXPECT_TRUE(seen.closed_row_gone);
    EXPECT_TRUE(seen.narrow_hides) << "1260 wide: no sidebar";
    EXPECT_TRUE(seen.narrow_strip) << "1260 wide: the tab bar again";
}

} // namespace
} // namespace qelapp::chrome
