// Navigation nodes, their pages, covers and two-pane layouts realised through the tree: where pages land (tab strip
// accessory, hidden stack page "p0", tab pages from native index 1), what the user's tab strip and stack actions send,
// pushing, popping and the back block of the page stack, covers over the main window, and the dividers.
#include "display_fixture.hpp"

#include "qel_core/tree/container_records.hpp"
#include "qel_toolkit_gtk/adw_compat.hpp"
#include "qel_toolkit_gtk/nav_views.hpp"
#include "qel_toolkit_gtk/panes.hpp"

#include <adwaita.h>
#include <array>
#include <gdk/x11/gdkx.h>
#include <unistd.h>

#include <X11/extensions/shape.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "display_pointer.hpp"

namespace {

using namespace qel_toolkit_gtk::display_testing;
namespace tree = qel_core::tree;

// Builds a node of the given kind from a props struct taken by value; the copy lives until build
// returns.
template<typename P> NodeId nav_views_build(std::string_view kind, P props)
{
    return build(kind, qel::ErasedRef::of(props));
}

NodeId nav_views_build_nav(const tree::NavNodeProps& props)
{
    return build("qel.nav", qel::ErasedRef::of(props));
}

// Builds a page and attaches it at once, so the order of the calls decides the pages' places. In a
// tab strip the first page becomes the accessory and the tabs follow; in a switcher the first is
// the hidden "p0".
NodeId nav_views_page_under(App& app, NodeId nav, std::string title)
{
    tree::NavPageProps props { std::move(title), tree::NavPageRole::Page };
    NodeId page = build("qel.nav_page", qel::ErasedRef::of(props));
    attach(nav, page);
    (void)app;
    return page;
}

// Passes a value to a node through the tree, which is the framework's side of each exchange. The
// tests use it to check that such changes are not reported back as if the user had made them.
void nav_views_set_value(NodeId node, qel::ErasedBox value)
{
    with_tree([&](NativeTree& t) { t.set_value(node, std::move(value), 0); });
}

// Counts named events over the whole log. The tests compare with an expected total, so a report
// sent twice is caught as well as one that is absent.
size_t nav_views_named_count(const App& app, std::string_view name)
{
    return size_t(std::count_if(app.events.begin(), app.events.end(), [&](const auto& e) {
        auto* named = std::get_if<event::Named>(&e.second);
        return named && named->name == name;
    }));
}

// Does nothing unless QEL_SCREENSHOT_DIR is set. It then captures the whole screen with
// ImageMagick's import; the result is ignored, so a failed capture does not fail the test.
void nav_views_screenshot(const char* name)
{
    if (const char* dir = std::getenv("QEL_SCREENSHOT_DIR")) {
        std::string command = std::string("import -window root ") + dir + "/" + name + ".png";
        (void)std::system(command.c_str());
    }
}

// Takes a tab strip through closing, removal, selection, the new-tab button and reordering. The
// user's actions become events of the navigation node, while the pages themselves change when the
// tree says so.
TEST(GtkNavViews, TabStripPlacesPagesByNativeIndexAndLeavesClosingToTheFramework)
{
    run_app("nav-tabs", [](App& app) {
        tree::NavNodeProps props;
        props.tabs = tree::NavTabStrip { "New Tab", "Close", 1 };
        NodeId nav = nav_views_build_nav(props);
        attach(app.root(), nav);
        with_tree([&](NativeTree& t) { t.set_root_size(app.root(), 400, 260); });
        // The first page attached is the accessory beside the strip. It does not count as a tab,
        // so the two pages made below give a tab view of two.
        NodeId accessory = nav_views_page_under(app, nav, "");
        // The labels come before the pages they name, which take their keys as they are attached.
        nav_views_set_value(nav, qel::ErasedBox::of(tree::NavPageLabels { { "Start", "Docs" }, {}, { "t1", "t2" } }));
        NodeId first = nav_views_page_under(app, nav, "");
        NodeId second = nav_views_page_under(app, nav, "");
        relayout();

        GtkWidget* outer = app.widget(nav);
        // The outer widget holds the accessory, the tab bar and the tab view in that order, which
        // is why the view is found as the last child and the bar, further down, as the second.
        auto* view = ADW_TAB_VIEW(gtk_widget_get_last_child(outer));
        ASSERT_EQ(adw_tab_view_get_n_pages(view), 2);
        EXPECT_EQ(gtk_widget_get_parent(app.widget(accessory)), gtk_widget_get_first_child(outer));
        EXPECT_STREQ(adw_tab_page_get_title(adw_tab_view_get_nth_page(view, 0)), "Start");
        EXPECT_STREQ(adw_tab_page_get_title(adw_tab_view_get_nth_page(view, 1)), "Docs");
        // The view's page wraps the node's widget in a container, so the widget is compared with
        // the first child of the page's child.
        EXPECT_EQ(
            gtk_widget_get_first_child(adw_tab_page_get_child(adw_tab_view_get_nth_page(view, 1))), app.widget(second));

        // The close is refused and reported; the page stays until its node goes, which sends nothing more.
        adw_tab_view_close_page(view, adw_tab_view_get_nth_page(view, 0));
        drain_idle();
        EXPECT_EQ(adw_tab_view_get_n_pages(view), 2);
        ASSERT_EQ(nav_views_named_count(app, "qel:tab-close"), 1u);
        auto close = std::find_if(app.events.begin(), app.events.end(),
            [](auto& e) { return std::holds_alternative<event::Named>(e.second); });
        EXPECT_EQ(std::get<event::Named>(close->second).value, "t1");
        // The event comes from the navigation node, not from the page; the page is named by its
        // key "t1" in the value.
        EXPECT_EQ(close->first, nav.word());
        with_tree([&](NativeTree& t) { t.remove_node(first); });
        drain_idle();
        EXPECT_EQ(adw_tab_view_get_n_pages(view), 1);
        // Still one report: removing the node also closes its tab, and that must not look like the
        // user closing it.
        EXPECT_EQ(nav_views_named_count(app, "qel:tab-close"), 1u);

        // Selecting and the new-tab button (a real click) become events of the node.
        size_t selections = events_of_kind(app, 6);
        // After the first page went, the list names the one left and the one about to be attached,
        // so "t2" stays with its page and the new page takes "t3".
        nav_views_set_value(nav, qel::ErasedBox::of(tree::NavPageLabels { { "Docs", "More" }, {}, { "t2", "t3" } }));
        NodeId third = nav_views_page_under(app, nav, "");
        relayout();
        ASSERT_EQ(adw_tab_view_get_n_pages(view), 2);
        adw_tab_view_set_selected_page(view, adw_tab_view_get_nth_page(view, 1));
        EXPECT_EQ(events_of_kind(app, 6), selections + 1);
        // The index counts from 0 among the tabs, without the accessory, so the second tab is 1.
        EXPECT_EQ(std::get<event::SelectIndex>(app.events.back().second).index, 1u);
        run_container_command(outer, { ContainerCommand::SelectPage { 0 } });
        EXPECT_EQ(events_of_kind(app, 6), selections + 1); // the framework's own change is not echoed
        // Two tabs exist, so 2 is one past the last. The selection must stay on tab 0.
        run_container_command(outer, { ContainerCommand::SelectPage { 2 } }); // beyond the pages
        EXPECT_EQ(adw_tab_view_get_selected_page(view), adw_tab_view_get_nth_page(view, 0));

        GtkWidget* bar = gtk_widget_get_next_sibling(gtk_widget_get_first_child(outer));
        GtkWidget* new_tab = adw_tab_bar_get_end_action_widget(ADW_TAB_BAR(bar));
        ASSERT_NE(new_tab, nullptr);
        click_widget_at(app, new_tab, 8, 8);
        ASSERT_TRUE(spin_until([&] { return nav_views_named_count(app, "qel:tab-new") == 1; }));
        nav_views_screenshot("nav-tabs");

        // Dragging a tab elsewhere reports its key and new place.
        adw_tab_view_reorder_page(view, adw_tab_view_get_nth_page(view, 1), 0);
        // Tab "t3" goes from place 1 to place 0, reported as its key in the value and the new
        // place in the number.
        ASSERT_EQ(nav_views_named_count(app, "qel:tab-move"), 1u);
        EXPECT_EQ(std::get<event::Named>(app.events.back().second).value, "t3");
        EXPECT_EQ(std::get<event::Named>(app.events.back().second).number, 0);
        (void)third;
        with_tree([&](NativeTree& t) { t.remove_node(nav); });
    });
}

// The tab bar's own widget of the tab that shows `title`.
GtkWidget* nav_views_tab_showing(GtkWidget* root, std::string_view title)
{
    // The tab's widget type is not part of libadwaita's public interface, so it is recognised by
    // its type name. Unmapped tabs are passed over, as the pointer could not reach them.
    return widget_below(root, [&](GtkWidget* w) {
        return std::string_view(G_OBJECT_TYPE_NAME(w)) == "AdwTab" && gtk_widget_get_mapped(w)
            && widget_below(
                w, [&](GtkWidget* part) { return GTK_IS_LABEL(part) && gtk_label_get_text(GTK_LABEL(part)) == title; });
    });
}

// Pages are identified by key, not by place. The test moves one page, sends label lists in several
// orders, and finally closes a tab by pointer to see that its own key is reported.
TEST(GtkNavViews, TabPagesKeepTheirKeysAndTitlesWhereverTheyStand)
{
    run_app("nav-tab-keys", [](App& app) {
        tree::NavNodeProps props;
        props.tabs = tree::NavTabStrip { "New Tab", "Close", 1 };
        NodeId nav = nav_views_build_nav(props);
        attach(app.root(), nav);
        // Room for the three tabs side by side, so the pointer finds each.
        gtk_widget_set_size_request(app.widget(nav), 390, 200);
        with_tree([&](NativeTree& t) { t.set_root_size(app.root(), 400, 260); });
        nav_views_page_under(app, nav, "");
        // The lists name the pages in the order their nodes are made: "c" comes last, then moves between the others.
        nav_views_set_value(
            nav, qel::ErasedBox::of(tree::NavPageLabels { { "Alpha", "Beta", "Gamma" }, {}, { "a", "b", "c" } }));
        NodeId a = nav_views_page_under(app, nav, "");
        NodeId b = nav_views_page_under(app, nav, "");
        NodeId c = nav_views_page_under(app, nav, "");
        // The list gives the new order by old places: 0, 2, 1 turns a, b, c into a, c, b. The
        // titles set before must move with their pages.
        nav_views_set_value(
            nav, qel::ErasedBox::of(tree::NavNodeValue { tree::NavNodeValue::Reorder { { 0, 2, 1 } } }));
        relayout();
        GtkWidget* outer = app.widget(nav);
        auto* view = ADW_TAB_VIEW(gtk_widget_get_last_child(outer));
        ASSERT_EQ(adw_tab_view_get_n_pages(view), 3);
        auto child_at = [&](int i) {
            return gtk_widget_get_first_child(adw_tab_page_get_child(adw_tab_view_get_nth_page(view, i)));
        };
        ASSERT_EQ(child_at(1), app.widget(c));
        auto titles = [&] {
            std::vector<std::string> shown;
            for (int i = 0; i < adw_tab_view_get_n_pages(view); ++i)
                shown.emplace_back(adw_tab_page_get_title(adw_tab_view_get_nth_page(view, i)));
            return shown;
        };
        EXPECT_EQ(titles(), (std::vector<std::string> { "Alpha", "Gamma", "Beta" }));

        // Retitled by lists in either order, or naming a key twice (the last title wins) or not at all, each page
        // takes the title listed under its own key.
        struct Case {
            std::vector<std::string> titles;
            std::vector<std::string> keys;
            std::vector<std::string> shown;
        };
        // The steps build on one another, and `shown` follows the tab order a, c, b. In the third,
        // b is named twice and ends as "New", a becomes "B4" and c keeps "C3". In the fourth, c
        // becomes "Only", while a has no title at its position in the list and keeps "B4".
        std::vector<Case> cases {
            { { "A2", "B2", "C2" }, { "a", "b", "c" }, { "A2", "C2", "B2" } },
            { { "A3", "C3", "B3" }, { "a", "c", "b" }, { "A3", "C3", "B3" } },
            { { "Old", "B4", "New" }, { "b", "a", "b" }, { "B4", "C3", "New" } },
            { { "Only" }, { "c", "a" }, { "B4", "Only", "New" } },
        };
        for (const Case& step : cases) {
            nav_views_set_value(nav, qel::ErasedBox::of(tree::NavPageLabels { step.titles, {}, step.keys }));
            EXPECT_EQ(titles(), step.shown) << step.keys.size();
        }

        // The close button of the tab in the middle, clicked with the pointer, asks to close that tab's key.
        adw_tab_view_set_selected_page(view, adw_tab_view_get_nth_page(view, 1));
        drain_idle();
        spin_for(300);
        GtkWidget* tab = nav_views_tab_showing(outer, "Only");
        ASSERT_NE(tab, nullptr);
        GtkWidget* close
            = widget_below(tab, [](GtkWidget* w) { return GTK_IS_BUTTON(w) && has_class(w, "tab-close-button"); });
        ASSERT_NE(close, nullptr);
        click_widget_at(app, close, double(gtk_widget_get_width(close)) / 2, double(gtk_widget_get_height(close)) / 2);
        nav_views_screenshot("nav-tab-keys");
        ASSERT_TRUE(spin_until([&] { return nav_views_named_count(app, "qel:tab-close") == 1; }));
        // Searched from the end, since the log may hold other events after the request and the
        // latest named one is wanted.
        auto asked = std::find_if(app.events.rbegin(), app.events.rend(),
            [](auto& e) { return std::holds_alternative<event::Named>(e.second); });
        // A node that went by the order in which its pages were made would report "b" for the
        // middle tab; the key has to follow the page that was moved there.
        EXPECT_EQ(std::get<event::Named>(asked->second).value, "c");
        EXPECT_EQ(adw_tab_view_get_n_pages(view), 3);
        (void)a;
        (void)b;
        with_tree([&](NativeTree& t) { t.remove_node(nav); });
    });
}

// A static inside a function, as the log writer is a plain C callback installed with null data and
// needs some place both it and the test can reach. The test clears it at the start of each case.
std::vector<std::string>& nav_views_warnings()
{
    static std::vector<std::string> warnings;
    return warnings;
}

// GDK's and libadwaita's warnings and criticals, kept as "domain: message", then written as usual.
GLogWriterOutput nav_views_keep_warning(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data)
{
    // The level is a set of flags, so it is tested by mask. Messages below a warning pass straight
    // to the default writer without being kept.
    if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) {
        std::string domain, message;
        for (gsize i = 0; i < count; ++i) {
            const char* value = static_cast<const char*>(fields[i].value);
            // GLib marks a nul-terminated field with a negative length; otherwise the length is a
            // byte count, and the value need not end in a nul.
            std::string text = fields[i].length < 0 ? std::string(value) : std::string(value, size_t(fields[i].length));
            if (std::string_view(fields[i].key) == "GLIB_DOMAIN")
                domain = text;
            else if (std::string_view(fields[i].key) == "MESSAGE")
                message = text;
        }
        nav_views_warnings().push_back(domain + ": " + message);
    }
    // Passing the record on keeps the output in the test's log, and the default writer's handling
    // of fatal messages stays in force.
    return g_log_writer_default(level, fields, count, data);
}

// A window over the screen's point (x, y) that lets the pointer through (its input region is empty), as a compositor's
// output window or an overlay on the desktop does; the pointer's target below it is what counts.
Window nav_views_pass_through_window(GtkWidget* widget, int x, int y)
{
    Display* display = gdk_x11_display_get_xdisplay(gtk_widget_get_display(widget));
    XSetWindowAttributes attributes {};
    // Override-redirect tells the window manager to leave the window alone, so it appears exactly
    // where it is put, without a frame.
    attributes.override_redirect = True;
    attributes.background_pixel = 0x3584e4;
    // The window measures 240 by 160; taking off half of each, 120 and 80, centres it on (x, y).
    Window window = XCreateWindow(display, DefaultRootWindow(display), x - 120, y - 80, 240, 160, 0, CopyFromParent,
        InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    // Setting the input shape to zero rectangles leaves nothing of the window that takes the
    // pointer, while it stays visible. This is done before the window is mapped, so there is no
    // moment when it would catch events.
    XShapeCombineRectangles(display, window, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    XMapRaised(display, window);
    // Waits until the X server has handled the requests, so the window is in place before the drag
    // starts. The caller owns the window and destroys it.
    XSync(display, False);
    return window;
}

// A tab dragged with the real pointer out of its window and let go where no window takes the pointer (the bare
// screen, and a window that lets the pointer through) is put back in its place and its key asks the framework for a
// window of its own; the drag ends (no icon left, no warning) and the pointer goes on reaching the strip. Run again
// under a window manager, with and without a compositor (scripts/under-window-manager).
TEST(GtkNavViews, ATabLetGoOnTheBareScreenComesBackAndAsksForAWindowOfItsOwn)
{
    // GLib takes one writer per process, for good.
    static const bool kept = (g_log_set_writer_func(nav_views_keep_warning, nullptr, nullptr), true);
    (void)kept;
    run_app("nav-tab-out", [](App& app) {
        tree::NavNodeProps props;
        props.tabs = tree::NavTabStrip { "New Tab", "Close", 1 };
        NodeId nav = nav_views_build_nav(props);
        attach(app.root(), nav);
        gtk_widget_set_size_request(app.widget(nav), 390, 200);
        with_tree([&](NativeTree& t) { t.set_root_size(app.root(), 400, 260); });
        nav_views_page_under(app, nav, "");
        nav_views_set_value(
            nav, qel::ErasedBox::of(tree::NavPageLabels { { "Alpha", "Beta", "Gamma" }, {}, { "a", "b", "c" } }));
        for (int i = 0; i < 3; ++i)
            nav_views_page_under(app, nav, "");
        relayout();
        GtkWidget* outer = app.widget(nav);
        auto* view = ADW_TAB_VIEW(gtk_widget_get_last_child(outer));
        ASSERT_EQ(adw_tab_view_get_n_pages(view), 3);
        spin_for(300);
        expect_announced_window_manager(outer);

        // The same drag is done twice; the second time, a window that ignores the pointer lies
        // where the tab is let go.
        struct Case {
            const char* where;
            bool pass_through;
        };
        const Case cases[] = { { "the bare screen", false }, { "a window that lets the pointer through", true } };
        // The number of finished cases. The event log is kept from one case to the next, so each
        // expects its own report as number done + 1.
        size_t done = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.where);
            // Looked up again for each case, since the widget that showed the tab before it was
            // dragged out need not be the one that shows it now.
            GtkWidget* beta = nav_views_tab_showing(outer, "Beta");
            ASSERT_NE(beta, nullptr);

            // The window goes to the screen's lower right; the tab leaves the bar downwards and is let go left of it.
            nav_views_warnings().clear();
            pointer_at(app, beta, 30, double(gtk_widget_get_height(beta)) / 2, "");
            GdkRectangle screen = screen_geometry(beta);
            // Half of the width left of the window, so the point lies clear of it. On a screen
            // 1280 wide with a window of 400 that is (1280 - 400 - 16) / 2 = 432. The lower limit
            // of 0 covers a screen no wider than the window.
            int x = std::max(0, screen.width - gtk_widget_get_width(GTK_WIDGET(app.window)) - 16) / 2;
            int y = screen.height - 40;
            // The overlay is centred on the point of release: the four last moves of (-5, 5) add
            // up to (-20, 20) from (x, y).
            Window over = c.pass_through ? nav_views_pass_through_window(outer, x - 20, y + 20) : 0;
            // The drag is built in stages: ten moves of 8 pixels take the tab 80 pixels down and
            // out of the bar, one jump brings it to the open screen, and a few small moves let the
            // drag settle there before the button is released. The pauses give the application
            // time to follow each move.
            std::string steps = " mousedown 1";
            for (int i = 0; i < 10; ++i)
                steps += " mousemove_relative -- 1 8 sleep 0.05";
            steps += " mousemove " + std::to_string(x) + " " + std::to_string(y) + " sleep 0.2";
            for (int i = 0; i < 4; ++i)
                steps += " mousemove_relative -- -5 5 sleep 0.08";
            ASSERT_TRUE(run_xdotool_beside(steps + " sleep 0.4 mouseup 1"));
            EXPECT_TRUE(spin_until([&] { return nav_views_named_count(app, "qel:tab-detach") == done + 1; }))
                << "the tab did not ask for a window of its own";
            drain_idle();
            auto detach = std::find_if(app.events.rbegin(), app.events.rend(), [](auto& e) {
                auto* named = std::get_if<event::Named>(&e.second);
                return named && named->name == "qel:tab-detach";
            });
            // The check before this reports a missing event but lets the test go on, so the
            // iterator is tested before it is read.
            if (detach != app.events.rend()) {
                EXPECT_EQ(std::get<event::Named>(detach->second).value, "b");
            }
            nav_views_screenshot(c.pass_through ? "nav-tab-out-pass-through" : "nav-tab-out");
            // The overlay is taken away before the strip is examined and clicked; in the first
            // case there is none.
            if (over) {
                Display* display = gdk_x11_display_get_xdisplay(gtk_widget_get_display(outer));
                XDestroyWindow(display, over);
                XSync(display, False);
            }
            std::vector<std::string> titles;
            for (int i = 0; i < adw_tab_view_get_n_pages(view); ++i)
                titles.emplace_back(adw_tab_page_get_title(adw_tab_view_get_nth_page(view, i)));
            EXPECT_EQ(titles, (std::vector<std::string> { "Alpha", "Beta", "Gamma" })) << "back in its place";
            // The tab left the strip and was put back by the node, which must not be taken for the
            // user moving it.
            EXPECT_EQ(nav_views_named_count(app, "qel:tab-move"), 0u);
            // Comparing the whole list prints the messages themselves when the check fails, where
            // a count would hide them.
            EXPECT_EQ(nav_views_warnings(), std::vector<std::string> {});

            // The tab that came back slides into its place (under a compositor GTK first flies its drag image back):
            // the strip is clicked once it has stopped moving, as a user would see it.
            auto strip_bounds = [&] {
                std::vector<std::array<int, 4>> bounds;
                for (const char* title : { "Alpha", "Beta", "Gamma" }) {
                    graphene_rect_t r {};
                    GtkWidget* tab = nav_views_tab_showing(outer, title);
                    if (tab && gtk_widget_compute_bounds(tab, outer, &r))
                        bounds.push_back({ int(r.origin.x), int(r.origin.y), int(r.size.width), int(r.size.height) });
                }
                return bounds;
            };
            // Two samples 150 milliseconds apart must be equal and complete; tabs still sliding
            // give different positions and the wait goes on.
            EXPECT_TRUE(spin_until([&] {
                auto before = strip_bounds();
                spin_for(150);
                return before.size() == 3 && strip_bounds() == before;
            })) << "the strip never came to rest";

            // The view shows the tab it last told its node was selected: the one it showed while the tab was away.
            auto last_selection = std::find_if(app.events.rbegin(), app.events.rend(),
                [](auto& e) { return std::holds_alternative<event::SelectIndex>(e.second); });
            ASSERT_NE(last_selection, app.events.rend());
            AdwTabPage* shown = adw_tab_view_get_selected_page(view);
            // Without a selected page the position becomes -1, which no reported index equals, so
            // the check fails without passing null to libadwaita.
            EXPECT_EQ(shown ? adw_tab_view_get_page_position(view, shown) : -1,
                int(std::get<event::SelectIndex>(last_selection->second).index));

            // The pointer reaches the strip again: the first click on the tab that came back selects it, the new-tab
            // button answers.
            GtkWidget* beta_again = nav_views_tab_showing(outer, "Beta");
            ASSERT_NE(beta_again, nullptr);
            // Counted right before the click, so the wait below responds to this click and not to
            // selections from the drag.
            size_t selections = events_of_kind(app, 6);
            click_widget_at(app, beta_again, 30, double(gtk_widget_get_height(beta_again)) / 2);
            EXPECT_TRUE(spin_until([&] { return events_of_kind(app, 6) > selections; })) << "the tab took no click";
            // Guards the read of the last event: if the click sent nothing, that event may hold
            // another payload and std::get would throw.
            if (events_of_kind(app, 6) > selections) {
                EXPECT_EQ(std::get<event::SelectIndex>(app.events.back().second).index, 1u);
            }
            GtkWidget* bar = gtk_widget_get_next_sibling(gtk_widget_get_first_child(outer));
            GtkWidget* new_tab = adw_tab_bar_get_end_action_widget(ADW_TAB_BAR(bar));
            ASSERT_NE(new_tab, nullptr);
            click_widget_at(app, new_tab, 8, 8);
            EXPECT_TRUE(spin_until([&] { return nav_views_named_count(app, "qel:tab-new") == done + 1; }))
                << "the pointer no longer reaches the window";
            ++done;
        }
        with_tree([&](NativeTree& t) { t.remove_node(nav); });
    });
}

// Shows how places translate between the two sides: the stack names its pages from "p0", which
// stays hidden, while commands and events count from 0 starting at "p1".
TEST(GtkNavViews, ViewSwitcherHidesPageZeroAndReportsPagesFromOne)
{
    run_app("nav-stack", [](App& app) {
        tree::NavNodeProps props;
        props.presentation = tree::NavPresentation::Switcher;
        NodeId nav = nav_views_build_nav(props);
        attach(app.root(), nav);
        // Three pages but two labels below: the first page is the hidden one and takes no label,
        // so "One" goes to "p1" and "Two" to "p2".
        nav_views_page_under(app, nav, "");
        nav_views_page_under(app, nav, "");
        nav_views_page_under(app, nav, "");
        nav_views_set_value(
            nav, qel::ErasedBox::of(tree::NavPageLabels { { "One", "Two" }, { std::nullopt, std::nullopt }, {} }));
        relayout();
        GtkWidget* box = app.widget(nav);
        auto* stack = ADW_VIEW_STACK(gtk_widget_get_last_child(box));
        EXPECT_STREQ(adw_view_stack_get_visible_child_name(stack), "p1");
        // The hidden page is still a child of the stack and can be found by name; it is its page's
        // visible flag that keeps it out of the switcher.
        GtkWidget* hidden = adw_view_stack_get_child_by_name(stack, "p0");
        ASSERT_NE(hidden, nullptr);
        EXPECT_FALSE(adw_view_stack_page_get_visible(adw_view_stack_get_page(stack, hidden)));
        EXPECT_STREQ(adw_view_stack_page_get_title(
                         adw_view_stack_get_page(stack, adw_view_stack_get_child_by_name(stack, "p2"))),
            "Two");

        size_t before = events_of_kind(app, 6);
        // Page 1 on the framework's side is "p2". The stack changes without an event, whereas the
        // direct change to "p1" below stands for the user's and is reported as index 0.
        run_container_command(box, { ContainerCommand::SelectPage { 1 } });
        EXPECT_STREQ(adw_view_stack_get_visible_child_name(stack), "p2");
        EXPECT_EQ(events_of_kind(app, 6), before);
        adw_view_stack_set_visible_child_name(stack, "p1");
        ASSERT_EQ(events_of_kind(app, 6), before + 1);
        EXPECT_EQ(std::get<event::SelectIndex>(app.events.back().second).index, 0u);

        // Refused are the hidden page itself, names without a number after the "p" and a name with
        // another first letter.
        for (std::string_view name : { "p0", "p", "page", "p+", "q1" })
            EXPECT_FALSE(stack_page_position(name)) << name;
        // One is taken off the number in the name, so "p3" gives 2. A plus sign before the digits
        // is accepted, hence 3 for "p+4".
        EXPECT_EQ(stack_page_position("p3"), 2u);
        EXPECT_EQ(stack_page_position("p+4"), 3u);
        with_tree([&](NativeTree& t) { t.remove_node(nav); });
    });
}

// Tells the framework's own pops from the user's way back. The former must stay silent; the latter
// must send a Back event from the navigation node.
TEST(GtkNavViews, PageStackPushesPopsAndBlocksGoingBack)
{
    run_app("nav-pages", [](App& app) {
        tree::NavNodeProps props;
        props.presentation = tree::NavPresentation::Stacked;
        NodeId nav = nav_views_build_nav(props);
        attach(app.root(), nav);
        with_tree([&](NativeTree& t) { t.set_root_size(app.root(), 400, 260); });
        NodeId root_page = nav_views_page_under(app, nav, "Home");
        NodeId pushed = nav_views_page_under(app, nav, "Details");
        nav_views_set_value(
            nav, qel::ErasedBox::of(tree::NavNodeValue { tree::NavNodeValue::Pushed { "Details", true } }));
        relayout();
        GtkWidget* view = app.widget(nav);
        GtkWidget* top = adw_compat::navigation_view_visible_page(view);
        // A pushed page is wrapped, and its node's widget sits two levels below the page the view
        // shows. The root page is not: after the pop the view shows that node's widget itself.
        EXPECT_EQ(top, gtk_widget_get_parent(gtk_widget_get_parent(app.widget(pushed))));
        EXPECT_TRUE(adw_leaflet_get_can_navigate_back(ADW_LEAFLET(view)));
        drain_idle();
        nav_views_screenshot("nav-pushed");

        // The block switches off the view's own way back without touching the pages; lifting it
        // restores it.
        run_container_command(view, { ContainerCommand::BlockBack { true } });
        EXPECT_FALSE(adw_leaflet_get_can_navigate_back(ADW_LEAFLET(view)));
        run_container_command(view, { ContainerCommand::BlockBack { false } });
        EXPECT_TRUE(adw_leaflet_get_can_navigate_back(ADW_LEAFLET(view)));

        // The framework's pop sends nothing back; the page leaves the view when its node goes.
        size_t backs = events_of_kind(app, 23);
        nav_views_set_value(nav, qel::ErasedBox::of(tree::NavNodeValue { tree::NavNodeValue::Pop {} }));
        EXPECT_EQ(adw_compat::navigation_view_visible_page(view), app.widget(root_page));
        EXPECT_EQ(events_of_kind(app, 23), backs);
        // A reference of the test's own keeps the page valid after its node is removed, so that
        // its parent can still be asked for. It is given back right after the check.
        g_object_ref(top);
        with_tree([&](NativeTree& t) { t.remove_node(pushed); });
        EXPECT_EQ(gtk_widget_get_parent(top), nullptr);
        g_object_unref(top);

        // A page the user leaves with the back gesture or button is reported as dismissed by a pop.
        NodeId again = nav_views_page_under(app, nav, "Again");
        relayout();
        // Navigating the leaflet directly stands for the user's gesture or button. The report is
        // waited for because it may come after the transition.
        adw_leaflet_navigate(ADW_LEAFLET(view), ADW_NAVIGATION_DIRECTION_BACK);
        ASSERT_TRUE(spin_until([&] { return events_of_kind(app, 23) == backs + 1; }));
        EXPECT_EQ(std::get<event::Back>(app.events.back().second).flag, 1);
        EXPECT_EQ(app.events.back().first, nav.word());
        (void)again;
        with_tree([&](NativeTree& t) { t.remove_node(nav); });
    });
}

// Sends each kind of navigation value to a page stack, then to a three-pane split, and reads the
// effect off the widgets. The same values mean different things to the two, so each is checked in
// its own presentation.
TEST(GtkNavViews, NavigationValuesRetitleShowContentAndStackPanes)
{
    run_app("nav-values", [](App& app) {
        // A page stack: the title reaches the top page's header; the content flag goes to the last or first page
        // without taking pages out and without a report.
        tree::NavNodeProps props;
        props.presentation = tree::NavPresentation::Stacked;
        NodeId nav = nav_views_build_nav(props);
        attach(app.root(), nav);
        with_tree([&](NativeTree& t) { t.set_root_size(app.root(), 400, 260); });
        NodeId home = nav_views_page_under(app, nav, "Home");
        NodeId detail = nav_views_page_under(app, nav, "Details");
        relayout();
        GtkWidget* view = app.widget(nav);
        GtkWidget* top = adw_compat::navigation_view_visible_page(view);
        ASSERT_EQ(top, gtk_widget_get_parent(gtk_widget_get_parent(app.widget(detail))));
        nav_views_set_value(nav, qel::ErasedBox::of(tree::NavNodeValue { tree::NavNodeValue::Title { "Renamed" } }));
        // In a pushed page the header bar is the first child, and its title widget carries the
        // text that the value changes.
        GtkWidget* title = adw_header_bar_get_title_widget(ADW_HEADER_BAR(gtk_widget_get_first_child(top)));
        EXPECT_STREQ(adw_window_title_get_title(ADW_WINDOW_TITLE(title)), "Renamed");

        size_t backs = events_of_kind(app, 23);
        // With the flag off the view returns to the first page, yet the page on top keeps the view
        // as its parent; switching the flag on again can therefore show it without a push.
        nav_views_set_value(nav, qel::ErasedBox::of(tree::NavNodeValue { tree::NavNodeValue::Gated { false } }));
        EXPECT_EQ(adw_compat::navigation_view_visible_page(view), app.widget(home));
        EXPECT_EQ(gtk_widget_get_parent(top), view);
        nav_views_set_value(nav, qel::ErasedBox::of(tree::NavNodeValue { tree::NavNodeValue::Gated { true } }));
        EXPECT_EQ(adw_compat::navigation_view_visible_page(view), top);
        // A stack does not turn into a split while it runs; the value must leave its visible page
        // alone.
        nav_views_set_value(nav,
            qel::ErasedBox::of(
                tree::NavNodeValue { tree::NavNodeValue::Presentation { tree::NavPresentation::Split } }));
        EXPECT_EQ(adw_compat::navigation_view_visible_page(view), top); // built for its presentation
        // While held, the top page cannot be left.
        nav_views_set_value(nav, qel::ErasedBox::of(tree::NavHoldValue { 1 }));
        EXPECT_FALSE(adw_leaflet_get_can_navigate_back(ADW_LEAFLET(view)));
        nav_views_set_value(nav, qel::ErasedBox::of(tree::NavHoldValue { 0 }));
        EXPECT_TRUE(adw_leaflet_get_can_navigate_back(ADW_LEAFLET(view)));
        drain_idle();
        // Neither the flag, the presentation nor the hold may have sent a Back event. The idle
        // queue is drained first, so a late one would be counted.
        EXPECT_EQ(events_of_kind(app, 23), backs);
        with_tree([&](NativeTree& t) { t.remove_node(nav); });

        // A three-pane split: stacked, it shows the sidebar alone, or the detail alone while the content shows;
        // side by side again, every pane its flags allow.
        tree::NavNodeProps split_props;
        split_props.presentation = tree::NavPresentation::Split;
        split_props.has_middle = true;
        split_props.middle_shown = true;
        split_props.middle_width = 200;
        NodeId split = nav_views_build_nav(split_props);
        attach(app.root(), split);
        with_tree([&](NativeTree& t) { t.set_root_size(app.root(), 1000, 280); });
        relayout();
        // The record gives access to the split's widgets: the three panes, the outer and inner
        // dividers, and the outer position to return to.
        std::shared_ptr<SplitRecord> record = container_pane_split(app.widget(split));
        ASSERT_TRUE(record);
        // The pieces' page record places a page by its role; a widget without a slot answers 255.
        NodeId sidebar_page
            = nav_views_build("qel.nav_page", tree::NavPageProps { "Sidebar", tree::NavPageRole::Sidebar });
        NodeId detail_page
            = nav_views_build("qel.nav_page", tree::NavPageProps { "Detail", tree::NavPageRole::Middle });
        EXPECT_EQ(pane_slot_of(app.widget(sidebar_page)), 0);
        EXPECT_EQ(pane_slot_of(app.widget(detail_page)), 1);
        EXPECT_EQ(pane_slot_of(app.widget(split)), 255);
        attach(split, sidebar_page);
        attach(split, detail_page);
        EXPECT_EQ(container_slot_nodes(app.widget(split), 1), std::vector<uint64_t> { detail_page.word() });
        // The visibility flags in the order sidebar, middle, detail, so each step can be compared
        // as one triple.
        auto shown = [&] {
            return std::array<bool, 3> { bool(gtk_widget_get_visible(record->panes[0])),
                bool(gtk_widget_get_visible(record->panes[1])), bool(gtk_widget_get_visible(record->panes[2])) };
        };
        using Shown = std::array<bool, 3>;
        EXPECT_EQ(shown(), (Shown { true, true, true }));
        auto send = [&](tree::NavNodeValue value) { nav_views_set_value(split, qel::ErasedBox::of(std::move(value))); };
        send({ tree::NavNodeValue::Gated { true } }); // side by side the flag changes nothing
        EXPECT_EQ(shown(), (Shown { true, true, true }));
        // While the panes are side by side the flag has no visible effect, but it is remembered:
        // once the split is stacked, it decides that the sidebar shows and not the detail.
        send({ tree::NavNodeValue::Gated { false } });
        send({ tree::NavNodeValue::Presentation { tree::NavPresentation::Stacked } });
        EXPECT_EQ(shown(), (Shown { true, false, false }));
        // The inner divider holds the middle and detail panes. With both hidden it has to go as
        // well, so the sidebar gets the whole space.
        EXPECT_FALSE(gtk_widget_get_visible(record->inner));
        send({ tree::NavNodeValue::Gated { true } });
        EXPECT_EQ(shown(), (Shown { false, false, true }));
        send({ tree::NavNodeValue::Middle { true } }); // the middle pane waits for the side-by-side presentation
        EXPECT_EQ(shown(), (Shown { false, false, true }));
        send({ tree::NavNodeValue::Presentation { tree::NavPresentation::Split } });
        EXPECT_EQ(shown(), (Shown { true, true, true }));
        EXPECT_TRUE(gtk_widget_get_visible(record->inner));
        // The outer divider is back at its remembered position, not where hiding the panes may
        // have left it.
        EXPECT_EQ(gtk_paned_get_position(GTK_PANED(record->outer)), record->remembered_outer);
        with_tree([&](NativeTree& t) { t.remove_node(split); });
    });
}

// The first search entry under the widget, depth first.
GtkWidget* nav_views_search_entry(GtkWidget* widget)
{
    // The widget itself is tested first, so the function may be called on the entry or on anything
    // that contains it; null means there is none.
    if (GTK_IS_SEARCH_ENTRY(widget))
        return widget;
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
        if (GtkWidget* found = nav_views_search_entry(child))
            return found;
    return nullptr;
}

// Checks the search field in both directions: what comes through the tree is shown silently, while
// typing, Return and a chosen suggestion are reported by the navigation node.
TEST(GtkNavViews, AnInlineSearchFieldHeadsTheSplitAndReportsTypingOnce)
{
    run_app("nav-search", [](App& app) {
        tree::NavNodeProps props;
        props.presentation = tree::NavPresentation::Split;
        tree::NavSearchSnapshot search;
        search.query = "do";
        search.placeholder = "Search Pages";
        search.scopes = { "All", "Open" };
        search.selected_scope = 1;
        search.mode = tree::NavSearchMode::Inline;
        props.search = search;
        NodeId nav = nav_views_build_nav(props);
        attach(app.root(), nav);
        with_tree([&](NativeTree& t) { t.set_root_size(app.root(), 400, 260); });
        relayout();
        GtkWidget* entry = nav_views_search_entry(app.widget(nav));
        ASSERT_TRUE(entry);
        EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(entry)), "do");
        // The scopes' drop-down stands right after the entry. The snapshot's scope 1 has to be
        // selected from the start.
        GtkWidget* scopes = gtk_widget_get_next_sibling(entry);
        ASSERT_TRUE(scopes && GTK_IS_DROP_DOWN(scopes));
        EXPECT_EQ(gtk_drop_down_get_selected(GTK_DROP_DOWN(scopes)), 1u);
        // The field has to be on screen before it can take the focus and real keys further down.
        ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(entry); }));

        // The texts reported by this node in order. The whole log is read, so an echo of the
        // earlier updates would show up here.
        auto typed = [&] {
            std::vector<std::string> out;
            for (auto& [target, payload] : app.events)
                if (auto* text = std::get_if<event::TextChanged>(&payload); text && target == nav.word())
                    out.push_back(text->text);
            return out;
        };
        // What the framework sets is shown and not echoed; the user's typing is reported.
        nav_views_set_value(nav, qel::ErasedBox::of(tree::SearchUpdate { tree::SearchUpdate::Text { "docs" } }));
        EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(entry)), "docs");
        nav_views_set_value(nav, qel::ErasedBox::of(tree::SearchUpdate { tree::SearchUpdate::Scope { 0 } }));
        EXPECT_EQ(gtk_drop_down_get_selected(GTK_DROP_DOWN(scopes)), 0u);
        EXPECT_TRUE(typed().empty());
        gtk_widget_grab_focus(entry);
        // Position -1 puts the cursor at the end with nothing selected, so the "s" is appended:
        // "docs" becomes "docss".
        gtk_editable_set_position(GTK_EDITABLE(entry), -1);
        press_keys(app, "s");
        ASSERT_TRUE(spin_until([&] { return !typed().empty(); }));
        EXPECT_EQ(typed().back(), "docss");
        // The kind is taken from the variant itself by asking a Submit payload for its index, and
        // the count before Return is the base for the wait.
        size_t submits = events_of_kind(app, EventPayload(event::Submit {}).index());
        press_keys(app, "Return");
        EXPECT_TRUE(
            spin_until([&] { return events_of_kind(app, EventPayload(event::Submit {}).index()) == submits + 1; }));

        // Suggestions drop down under the focused field; taking one types it.
        nav_views_set_value(nav,
            qel::ErasedBox::of(tree::SearchUpdate { tree::SearchUpdate::Suggestions { { "docs.html", "doctor" } } }));
        GtkWidget* popover = nullptr;
        // The suggestions' popover is a direct child of the entry, made known by its type.
        for (GtkWidget* child = gtk_widget_get_first_child(entry); child; child = gtk_widget_get_next_sibling(child))
            if (GTK_IS_POPOVER(child))
                popover = child;
        ASSERT_TRUE(popover);
        EXPECT_TRUE(spin_until([&] { return gtk_widget_get_visible(popover); }));
        GtkWidget* list = gtk_popover_get_child(GTK_POPOVER(popover));
        GtkListBoxRow* second = gtk_list_box_get_row_at_index(GTK_LIST_BOX(list), 1);
        ASSERT_TRUE(second);
        // Stands for the user choosing the second row. Unlike a text set through the tree, the
        // choice must be reported as typed text, which the last entry of typed() shows.
        g_signal_emit_by_name(list, "row-activated", second);
        EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(entry)), "doctor");
        EXPECT_EQ(typed().back(), "doctor");
        nav_views_screenshot("nav-inline-search");
        // An empty list closes the popover but keeps it: the pointer is still used for the check
        // after it.
        nav_views_set_value(nav, qel::ErasedBox::of(tree::SearchUpdate { tree::SearchUpdate::Suggestions { {} } }));
        EXPECT_FALSE(gtk_widget_get_visible(popover));

        // Without an inline search the split has no field.
        tree::NavNodeProps plain;
        plain.presentation = tree::NavPresentation::Split;
        NodeId bare = nav_views_build_nav(plain);
        EXPECT_EQ(nav_views_search_entry(app.widget(bare)), nullptr);
    });
}

// Presents a cover over the lower half and a full one above it, then resizes, dismisses by Escape
// and dismisses through the tree. Events must come from the cover concerned, and the stack of
// floating covers must be empty at the end.
TEST(GtkNavViews, CoversLieOverTheWindowAndFollowItsSize)
{
    run_app("nav-covers", [](App& app) {
        // The cover piece's record: the lower half, not a sheet.
        NodeId half = nav_views_build("qel.cover", tree::CoverProps { 0, 1, 0 });
        NodeId full = nav_views_build("qel.cover", tree::CoverProps { 1, 0, 0 }); // a sheet: Escape dismisses it
        // The half cover sits one level down in a container, so presenting it has to move its
        // widget from there to the window's content layer.
        NodeId holder = nav_views_build("qel.container", tree::ContainerProps {});
        attach(app.root(), holder);
        attach(holder, half);
        attach(app.root(), full);
        NodeId text = nav_views_build("qel.label", label_props_of("A cover over the lower half"));
        attach(half, text);
        relayout();
        GtkWidget* layer = app.shell->main_content;
        int layer_width = gtk_widget_get_width(layer);
        int layer_height = gtk_widget_get_height(layer);
        ASSERT_GT(layer_height, 0);
        // This cover is presented with a frame and must have the "background" class; the full one
        // is presented below without a frame and must not have it.
        nav_views_set_value(half,
            qel::ErasedBox::of(tree::CoverUpdate {
                tree::cover_update::Present { tree::CoverFrame { { 0.21, 0.37, 0.65, 1 } }, false } }));
        EXPECT_EQ(gtk_widget_get_parent(app.widget(half)), layer);
        EXPECT_TRUE(gtk_widget_get_visible(app.widget(half)));
        EXPECT_TRUE(has_class(app.widget(half), "background"));
        EXPECT_EQ(events_of_kind(app, 22) > 0, true);
        // The tree's layout of the cover's node leaves the shown cover where the cover layout put it.
        relayout();
        graphene_rect_t shown;
        EXPECT_TRUE(spin_until(
            [&] { return gtk_widget_compute_bounds(app.widget(half), layer, &shown) && shown.size.height > 0; }));
        // The height is halved in whole pixels and the cover starts at what remains above it, so
        // with an odd height the upper part gets the extra pixel.
        EXPECT_EQ(shown.origin.y, layer_height - layer_height / 2);
        EXPECT_EQ(shown.size.width, layer_width);
        EXPECT_EQ(shown.size.height, layer_height / 2);
        EXPECT_TRUE(gtk_widget_get_mapped(app.widget(text)));
        drain_idle();
        nav_views_screenshot("nav-cover-half");

        size_t before = app.events.size();
        // With 601 pixels the cover gets 601 / 2 = 300 and starts at 601 - 300 = 301. Exactly one
        // event follows, as the full cover is not presented yet.
        covers_relayout(layer, 800, 601);
        ASSERT_EQ(app.events.size(), before + 1);
        EXPECT_EQ(app.events.back().second, EventPayload(event::Resize { 800, 300 }));
        graphene_rect_t bounds;
        EXPECT_TRUE(spin_until([&] {
            return gtk_widget_compute_bounds(app.widget(half), layer, &bounds) && bounds.origin.y == 301;
        })) << bounds.origin.y;
        EXPECT_EQ(std::pair(bounds.size.width, bounds.size.height), std::pair(800.0f, 300.0f));

        // Escape dismisses the topmost cover only when it is dismissable.
        nav_views_set_value(
            full, qel::ErasedBox::of(tree::CoverUpdate { tree::cover_update::Present { std::nullopt, false } }));
        EXPECT_FALSE(has_class(app.widget(full), "background"));
        size_t backs = events_of_kind(app, 23);
        press_keys(app, "Escape");
        // Escape asks for the dismissal with a Back event and does not carry it out; the cover
        // goes when the tree sends Dismiss below.
        ASSERT_TRUE(spin_until([&] { return events_of_kind(app, 23) == backs + 1; }));
        EXPECT_EQ(app.events.back().first, full.word());
        nav_views_screenshot("nav-covers");

        nav_views_set_value(full, qel::ErasedBox::of(tree::CoverUpdate { tree::cover_update::Dismiss {} }));
        // The dismissal sends its closing event at once and takes the widget out of the layer, so
        // the half cover becomes the topmost again.
        EXPECT_EQ(app.events.back().second, EventPayload(event::Empty50 {}));
        EXPECT_FALSE(gtk_widget_get_visible(app.widget(full)));
        EXPECT_NE(gtk_widget_get_parent(app.widget(full)), layer);
        press_keys(app, "Escape"); // the half cover on top is not dismissable
        drain_idle();
        EXPECT_EQ(events_of_kind(app, 23), backs + 1);
        nav_views_set_value(
            half, qel::ErasedBox::of(tree::CoverUpdate { tree::cover_update::SetFlag { true } })); // nothing native
        EXPECT_TRUE(gtk_widget_get_visible(app.widget(half)));
        nav_views_set_value(half, qel::ErasedBox::of(tree::CoverUpdate { tree::cover_update::Dismiss {} }));
        EXPECT_EQ(app.events.back(), std::pair(half.word(), EventPayload(event::Empty50 {})));
        EXPECT_FALSE(gtk_widget_get_visible(app.widget(half)));
        // Each presented cover has to leave the shared toolkit state when dismissed; an entry left
        // behind would still be there for Escape to find.
        EXPECT_TRUE(toolkit_state().floating_stack.borrow()->empty());
    });
}

// First moves the outer divider of a navigation split past both of its limits and toggles the
// sidebar, then checks how a plain split converts between pixels and a fraction.
TEST(GtkNavViews, DividersKeepTheirLimitsAndSplitsReportTheirFraction)
{
    run_app("nav-panes", [](App& app) {
        // Three panes: the outer divider snaps back to 400 and is remembered from 160 on.
        tree::NavNodeProps props;
        props.presentation = tree::NavPresentation::Split;
        NodeId nav = nav_views_build_nav(props);
        attach(app.root(), nav);
        with_tree([&](NativeTree& t) { t.set_root_size(app.root(), 1000, 280); });
        relayout();
        // The window is resized from outside through its X id, so there is room for a split 1000
        // pixels wide; a narrower one would limit the dividers by itself.
        GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(app.window));
        std::string resize = "xdotool windowsize " + std::to_string(gdk_x11_surface_get_xid(surface)) + " 1100 400";
        ASSERT_EQ(std::system(resize.c_str()), 0);
        gtk_widget_set_size_request(app.widget(nav), 1000, 280);
        std::shared_ptr<SplitRecord> record = container_pane_split(app.widget(nav));
        ASSERT_TRUE(record);
        EXPECT_EQ(gtk_paned_get_position(GTK_PANED(record->outer)), 240);
        EXPECT_EQ(gtk_paned_get_position(GTK_PANED(record->inner)), 300);
        // The middle pane was not asked for in the props, so it is hidden although the record has
        // a place for it.
        EXPECT_FALSE(gtk_widget_get_visible(record->panes[1]));
        // The divider's range depends on the allocated width, so the layout has to be done before
        // positions are set.
        ASSERT_TRUE(spin_until([&] { return gtk_widget_get_width(record->outer) > 900; }));
        // 450 is beyond the limit of 400, and the correction is waited for because it may follow
        // through the main loop.
        gtk_paned_set_position(GTK_PANED(record->outer), 450);
        ASSERT_TRUE(spin_until([&] { return gtk_paned_get_position(GTK_PANED(record->outer)) == 400; }));
        drain_idle();
        gtk_paned_set_position(GTK_PANED(record->outer), 100);
        drain_idle();
        EXPECT_GE(record->remembered_outer, 160); // shown, never remembered below the sidebar's minimum
        // The exact value is left open and read here, since the check after the toggles is that
        // the divider returns to whatever was remembered.
        int remembered = record->remembered_outer;

        // Toggling the sidebar twice comes back at the remembered divider.
        EXPECT_TRUE(toggle_split_sidebar(app.widget(nav)));
        EXPECT_FALSE(gtk_widget_get_visible(record->panes[0]));
        EXPECT_TRUE(toggle_split_sidebar(app.widget(nav)));
        EXPECT_TRUE(gtk_widget_get_visible(record->panes[0]));
        EXPECT_EQ(gtk_paned_get_position(GTK_PANED(record->outer)), remembered);
        // A widget that is not such a split answers false.
        EXPECT_FALSE(toggle_split_sidebar(app.widget(app.root())));
        with_tree([&](NativeTree& t) { t.remove_node(nav); });

        // A split places its divider once at its fraction, then reports the user's moves as a fraction.
        NodeId split = nav_views_build("qel.split", tree::SplitProps { 0.25, 80, false });
        attach(app.root(), split);
        NodeId left = nav_views_build("qel.split_pane", tree::PaneProps { tree::PaneSide::First });
        NodeId right = nav_views_build("qel.split_pane", tree::PaneProps { tree::PaneSide::Second });
        attach(split, left);
        attach(split, right);
        relayout();
        GtkWidget* host = app.widget(split);
        // 801 is chosen so that 800 pixels remain to divide, as `extent` has it: the fraction 0.25
        // then puts the divider at 200.
        gtk_widget_set_size_request(host, 801, 200);
        GtkWidget* paned = gtk_widget_get_first_child(host);
        ASSERT_TRUE(spin_until([&] { return gtk_widget_get_width(paned) == 801; }));
        int extent = 800;
        ASSERT_TRUE(
            spin_until([&] { return gtk_paned_get_position(GTK_PANED(paned)) == int(std::round(extent * 0.25)); }));
        size_t values = events_of_kind(app, 4);
        // Moving the divider to 400 of 800 must give one report of about 0.5. The tolerance allows
        // for whole pixels in the conversion.
        gtk_paned_set_position(GTK_PANED(paned), extent / 2);
        ASSERT_EQ(events_of_kind(app, 4), values + 1);
        EXPECT_NEAR(std::get<event::RangeValue>(app.events.back().second).value, 0.5, 0.01);
        EXPECT_EQ(app.events.back().first, split.word());
        // A fraction of 1.7 is beyond the full width and is kept as 1.0.
        nav_views_set_value(split, qel::ErasedBox::of(tree::SplitChange { tree::SplitChange::Fraction { 1.7 } }));
        EXPECT_EQ(split_fraction(host), 1.0);
        // The pane made for the second side must have its widget in the pair's second place; the
        // sides come from the props.
        EXPECT_EQ(gtk_widget_get_parent(app.widget(right)), pane_pair_get(host)->panes[1]);
        nav_views_screenshot("nav-split");
        with_tree([&](NativeTree& t) { t.remove_node(split); });
    });
}

} // namespace
