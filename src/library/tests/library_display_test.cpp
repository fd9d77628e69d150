// The library pane of the whole browser in a real window under Xvfb, offline on the fixture web with the library in
// memory: two pages are visited, the pane is opened from the toolbar and switched to
// History with the real pointer, a typed search filters it and a row's remove button deletes its entry.
#include "browser/app_entry.hpp"
#include "browser/navigation.hpp"
#include "browser/state.hpp"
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

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

#include "display_pointer.hpp"

namespace qelapp::library {
namespace {

namespace fs = std::filesystem;
using chrome::Browser;
using qel_toolkit_gtk::display_testing::App;
using qel_toolkit_gtk::display_testing::spin_for;
using qel_toolkit_gtk::display_testing::spin_until;

using native::display_testing::run_while_spinning;

std::optional<qel_core::tree::NodeId> library_display_node(std::string_view id)
{
    return qel_core::tree::with_tree([&](qel_core::tree::NativeTree& tree) { return tree.find_by_id(id); });
}

GtkWidget* library_display_widget(std::string_view id)
{
    auto node = library_display_node(id);
    if (!node)
        return nullptr;
    return qel_core::tree::with_tree([&](qel_core::tree::NativeTree& tree) -> GtkWidget* {
        auto* gtk = dynamic_cast<qel_toolkit_gtk::GtkTree*>(&tree);
        const auto* n = gtk ? gtk->node(*node) : nullptr;
        return n && n->widget ? static_cast<GtkWidget*>(n->widget.get()) : nullptr;
    });
}

// The browser's window as the pointer helpers take it.
App library_display_app(GtkWidget* inside)
{
    App app;
    app.window = GTK_WINDOW(gtk_widget_get_root(inside));
    return app;
}

void library_display_click(std::string_view id, double fx = 0.5, double fy = 0.5)
{
    GtkWidget* widget = library_display_widget(id);
    ASSERT_TRUE(widget) << id;
    App app = library_display_app(widget);
    spin_until([&] { return gtk_widget_get_mapped(widget) && gtk_widget_get_width(widget) > 0; }, 10);
    qel_toolkit_gtk::display_testing::click_widget_at(
        app, widget, gtk_widget_get_width(widget) * fx, gtk_widget_get_height(widget) * fy);
}

void library_display_type(std::string_view any_id, const std::string& text)
{
    GtkWidget* widget = library_display_widget(any_id);
    ASSERT_TRUE(widget) << any_id;
    App app = library_display_app(widget);
    qel_toolkit_gtk::display_testing::hold_display_input();
    std::string command = "xdotool windowfocus --sync " + qel_toolkit_gtk::display_testing::window_xid(app)
        + " type --delay 20 '" + text + "'";
    EXPECT_EQ(run_while_spinning(command), 0) << command;
}

bool library_display_loaded(const Browser& browser, std::string_view title)
{
    auto tab = browser::selected_tab_untracked(browser);
    return tab && tab->title.get_untracked() == title && !tab->progress.get_untracked().loading;
}

// Visits a fixture page in the selected tab as a followed link would, and waits for its title.
void library_display_visit(const Browser& browser, const std::string& address, std::string_view title)
{
    browser::navigate_selected(browser, address, false);
    EXPECT_TRUE(spin_until([&] { return library_display_loaded(browser, title); }, 30)) << address;
}

// The history rows shown, by record id (the fixture library is fresh: ids start at 1).
std::vector<int> library_display_rows()
{
    std::vector<int> shown;
    for (int id = 1; id <= 8; ++id) {
        if (library_display_node("history_row:" + std::to_string(id)))
            shown.push_back(id);
    }
    return shown;
}

void library_display_shot(const fs::path& shot)
{
    EXPECT_EQ(run_while_spinning("import -window root '" + shot.string() + "'"), 0);
    std::printf("screenshot %s\n", shot.c_str());
}

struct LibraryDisplaySeen {
    bool ran { false };
    std::vector<int> rows_at_open;
    std::vector<int> rows_filtered;
    std::vector<int> rows_after_delete;
    int deleted { 0 };
    std::string filtered_url;
};

void library_display_drive(LibraryDisplaySeen& seen, const fs::path& folder)
{
    std::optional<chrome::Chrome> window = chrome::latest_window_chrome();
    ASSERT_TRUE(window);
    Browser browser = window->browser;
    ASSERT_TRUE(spin_until([] { return library_display_widget("address") != nullptr; }, 20));
    spin_for(500);

    library_display_visit(browser, "https://example.com/", "Example Domain");
    library_display_visit(browser, "https://example.net/", "Example Net");

    // The toolbar's library button opens the pane; the middle of the section switcher is History.
    library_display_click("library");
    ASSERT_TRUE(spin_until([] { return library_display_widget("library_page") != nullptr; }, 10));
    spin_for(300);
    library_display_click("library_page", 0.5, 0.5);
    EXPECT_TRUE(spin_until([] { return library_display_rows().size() == 2; }, 20));
    seen.rows_at_open = library_display_rows();
    spin_for(300);
    library_display_shot(folder / "library-history.png");

    // Typing into the search field filters the history.
    library_display_click("library_search");
    library_display_type("library_search", "example.net");
    EXPECT_TRUE(spin_until([] { return library_display_rows().size() == 1; }, 20));
    seen.rows_filtered = library_display_rows();
    spin_for(300);
    library_display_shot(folder / "library-filtered.png");

    // The shown row's remove button deletes its entry while the filter is active: the list is empty then and says
    // that nothing matches.
    std::vector<int> rows = library_display_rows();
    ASSERT_EQ(rows.size(), 1u);
    seen.deleted = rows.front();
    library_display_click("history_remove:" + std::to_string(seen.deleted));
    EXPECT_TRUE(spin_until([] { return library_display_node("history_empty").has_value(); }, 20));
    seen.rows_after_delete = library_display_rows();
    spin_for(300);
    library_display_shot(folder / "library-deleted.png");
    seen.ran = true;
}

TEST(LibraryDisplay, HistoryShowsVisitedPagesFiltersAndDeletesByTheRowButton)
{
    qel_toolkit_gtk::display_testing::hold_display_input();
    fs::path home = native::display_testing::prepare_browser_home("library");
    LibraryDisplaySeen seen;
    native::display_testing::run_browser_window(1100, 720, [&] { library_display_drive(seen, home); });

    ASSERT_TRUE(seen.ran);
    EXPECT_EQ(seen.rows_at_open.size(), 2u);
    ASSERT_EQ(seen.rows_filtered.size(), 1u);
    EXPECT_TRUE(seen.rows_after_delete.empty()) << "the deleted entry's row is gone";
}

} // namespace
} // namespace qelapp::library
