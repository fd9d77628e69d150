// A node shown first in the main window, then opened in a real window of its own: the widget moves into the new
// window, which is as tall as its content when that is shorter than the window asked for. A window opened as a cover
// over the main window instead shows there and closes away.
#include "display_fixture.hpp"

#include "qel_core/text_value.hpp"
#include "qel_core/tree/typed_ops.hpp"
#include "qel_core/windows.hpp"
#include "qel_pieces/decorator_methods.hpp"
#include "qel_pieces/kinds/label.hpp"
#include "qel_pieces/nav/window_with_node.hpp"
#include "qel_reactive/owner.hpp"
#include "qel_toolkit_gtk/posting.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

using namespace qel_toolkit_gtk::display_testing;

qel_spec::WindowSpec window_with_node_spec(std::string title, double width, double height)
{
    qel_spec::WindowSpec spec = qel_spec::default_app_spec();
    spec.title = std::move(title);
    spec.window_key = spec.title;
    spec.default_width = width;
    spec.default_height = height;
    spec.size_to_content = 1;
    return spec;
}

// The widget of the node, or of its first descendant that has one (a frame decorator's node has none).
GtkWidget* widget_within(App& app, NodeId node)
{
    while (node.is_some()) {
        if (GtkWidget* widget = app.widget(node))
            return widget;
        node = with_tree([&](NativeTree& tree) { return tree.first_child(node); }).value_or(NodeId {});
    }
    return nullptr;
}

GtkWindow* window_showing(GtkWidget* widget)
{
    GtkRoot* root = gtk_widget_get_root(widget);
    return root && GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr;
}

} // namespace

TEST(GtkPieceWindows, ANodeOpenedInAWindowOfItsOwnMovesThereAndTheWindowFitsItsHeight)
{
    run_app("window_with_node", [](App& app) {
        // Closing a window posts its removal to the main loop.
        qel_toolkit_gtk::install_posters();
        NodeId shorter = qel_pieces::label(qel_core::text_fixed("A short inspector")).frame(320, 120).build(app.root());
        NodeId taller = qel_pieces::label(qel_core::text_fixed("A tall inspector")).frame(320, 700).build(app.root());
        relayout();
        GtkWidget* shorter_widget = widget_within(app, shorter);
        ASSERT_TRUE(shorter_widget);
        EXPECT_EQ(window_showing(shorter_widget), app.window);

        NodeId short_root = qel_pieces::nav::open_window_with_node(window_with_node_spec("Short", 400, 500), shorter);
        NodeId tall_root = qel_pieces::nav::open_window_with_node(window_with_node_spec("Tall", 400, 500), taller);
        GtkWindow* short_window = window_showing(app.widget(short_root));
        GtkWindow* tall_window = window_showing(app.widget(tall_root));
        ASSERT_TRUE(short_window && tall_window);
        EXPECT_NE(short_window, app.window);
        EXPECT_STREQ(gtk_window_get_title(short_window), "Short");
        // The same widget, now in the new window.
        EXPECT_EQ(widget_within(app, shorter), shorter_widget);
        EXPECT_EQ(window_showing(shorter_widget), short_window);
        EXPECT_EQ(window_showing(widget_within(app, taller)), tall_window);

        // Shown, the shorter content's window is as tall as the content; the taller content's keeps what it asked.
        EXPECT_TRUE(spin_until(
            [&] {
                return gtk_widget_get_mapped(GTK_WIDGET(short_window)) && gtk_widget_get_height(shorter_widget) > 0;
            },
            10));
        EXPECT_TRUE(spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(tall_window)); }, 10));
        spin_for(200);
        int width = 0, height = 0;
        gtk_window_get_default_size(short_window, &width, &height);
        EXPECT_EQ(std::pair(width, height), std::pair(400, 120));
        gtk_window_get_default_size(tall_window, &width, &height);
        EXPECT_EQ(std::pair(width, height), std::pair(400, 500));
        EXPECT_EQ(gtk_widget_get_height(shorter_widget), 120);
        EXPECT_LT(gtk_widget_get_height(GTK_WIDGET(short_window)), gtk_widget_get_height(GTK_WIDGET(tall_window)));
        if (const char* folder = std::getenv("QEL_DISPLAY_SNAPSHOTS")) {
            EXPECT_EQ(std::system((std::string("import -window root ") + folder + "/window-with-node.png").c_str()), 0);
        }

        // Asked again under its key, the open window comes to the front and keeps what it shows.
        EXPECT_EQ(qel_pieces::nav::open_window_with_node(window_with_node_spec("Short", 400, 500), taller), short_root);
        EXPECT_EQ(window_showing(widget_within(app, taller)), tall_window);

        for (NodeId root : { short_root, tall_root })
            qel_core::windows::windows_close(root);
        EXPECT_TRUE(spin_until([] { return qel_core::windows::window_roots().empty(); }, 10));
    });
}

// What the framework opens when the toolkit has no native window for it: a cover of the toolkit's own kind, shown over
// the main window on the window's background with its content, and gone from the window table once closed.
TEST(GtkPieceWindows, AWindowOpenedAsACoverShowsOverTheMainWindowAndClosesAway)
{
    run_app("window_cover", [](App& app) {
        qel_toolkit_gtk::install_posters();
        qel_reactive::NodeKey owner = qel_reactive::create_child_owner_of(qel_reactive::root_owner());
        NodeId text {};
        qel_core::tree::LayoutParams fill;
        fill.fills_width = true;
        fill.fills_height = true;
        NodeId cover = qel_core::windows::windows_open("cover-window", 0, owner, qel_core::WindowContentBuilder([&] {
            return text = qel_core::tree::build_kind_detached<qel_core::tree::kinds::Label>(
                       label_props_of("A window as a cover"), fill);
        }));
        relayout();
        GtkWidget* cover_widget = app.widget(cover);
        ASSERT_TRUE(cover_widget);
        EXPECT_TRUE(spin_until(
            [&] {
                GtkWidget* shown = widget_within(app, text);
                return gtk_widget_get_mapped(cover_widget) && shown && gtk_widget_get_mapped(shown)
                    && gtk_widget_get_width(shown) > 0;
            },
            10));
        EXPECT_EQ(window_showing(cover_widget), app.window);
        EXPECT_TRUE(has_class(cover_widget, "background"));
        std::vector<std::string> placeholders = qel_spec::placeholder_reports();
        EXPECT_EQ(std::count(placeholders.begin(), placeholders.end(), "qel.cover"), 0);
        if (const char* folder = std::getenv("QEL_DISPLAY_SNAPSHOTS")) {
            spin_for(200);
            EXPECT_EQ(std::system((std::string("import -window root ") + folder + "/window-cover.png").c_str()), 0);
        }

        g_object_ref(cover_widget);
        qel_core::windows::windows_close(cover);
        EXPECT_TRUE(spin_until([] { return !qel_core::windows::windows_find_by_key("cover-window"); }, 10));
        EXPECT_FALSE(gtk_widget_get_visible(cover_widget));
        g_object_unref(cover_widget);
    });
}
