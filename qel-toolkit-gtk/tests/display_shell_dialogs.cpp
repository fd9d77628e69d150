// Dialog windows under a real display: built with their first content, presented once at their content size, closed
// with one report whoever closes them, gone when closed before they were ever shown; and the application menu's
// actions in every new window.
#include "display_fixture.hpp"

#include <gtest/gtest.h>

namespace {

using namespace qel_toolkit_gtk::display_testing;
using qel_core::tree::WindowOpened;
using qel_core::tree::WindowStyle;

// Events stay in the list for the whole run, so this is a running total for the node: a count that
// is still 1 after a second close proves that no further report came.
size_t close_reports(const App& app, NodeId node)
{
    return size_t(std::count_if(app.events.begin(), app.events.end(),
        [&](auto& e) { return e.first == node.word() && std::holds_alternative<event::CloseRequest>(e.second); }));
}

// Climbs from the root's content widget to the window around it. While the content sits in no
// window the answer is null, which is how the size test tells that the dialog has not been built
// yet. It works the same for application windows.
GtkWindow* dialog_of(App& app, NodeId root)
{
    GtkRoot* native = gtk_widget_get_root(app.widget(root));
    return native && GTK_IS_WINDOW(native) ? GTK_WINDOW(native) : nullptr;
}

// Searches depth-first, the widget itself before its children, so the first header bar in child
// order wins.
GtkWidget* header_bar_in(GtkWidget* widget)
{
    if (ADW_IS_HEADER_BAR(widget))
        return widget;
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
        if (GtkWidget* found = header_bar_in(child))
            return found;
    return nullptr;
}

// Asks for the natural height with no width given (-1). A missing bar gives -1, which the caller's
// check for a height above 0 catches; a bar that measures 0 counts as 47.
int header_height(GtkWindow* dialog)
{
    GtkWidget* bar = header_bar_in(GTK_WIDGET(dialog));
    if (!bar)
        return -1;
    int minimum = 0, natural = 0;
    gtk_widget_measure(bar, GTK_ORIENTATION_VERTICAL, -1, &minimum, &natural, nullptr, nullptr);
    return natural > 0 ? natural : 47;
}

// The default size is what the window asks for, not what the display gave it, so it can be
// compared exactly right after a change.
std::pair<int, int> default_size(GtkWindow* window)
{
    int width = 0, height = 0;
    gtk_window_get_default_size(window, &width, &height);
    return { width, height };
}

// With WindowStyle::Dialog the window comes once the root has content and a layout pass has run;
// with DialogBuiltAtOnce dialog_of finds it as soon as this returns.
WindowOpened open_dialog(App& app, double width, double height, WindowStyle style, bool hidden = false)
{
    WindowOptions options;
    options.title = "Details";
    options.width = width;
    options.height = height;
    options.hidden = hidden;
    return app.tree->open_window_with(options, style);
}

TEST(GtkShellDialogs, ADialogIsBuiltWithItsContentAndSizedFromTheContentAndItsHeaderBar)
{
    run_app("dialog_size", [](App& app) {
        WindowOpened opened = open_dialog(app, 300, 200, WindowStyle::Dialog);
        ASSERT_EQ(opened.kind, WindowOpened::Kind::Opened);
        ASSERT_TRUE(is_qel_fixed(app.widget(opened.root)));
        EXPECT_EQ(dialog_of(app, opened.root), nullptr); // nothing to show before the root has content

        LabelProps inside = label_props_of("Inside");
        NodeId label = build("qel.label", qel::ErasedRef::of(inside));
        attach(opened.root, label);
        // The window is built in this pass: before the label was attached the same root had no
        // window around it.
        relayout();
        GtkWindow* dialog = dialog_of(app, opened.root);
        ASSERT_TRUE(dialog);
        ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(dialog)); }));
        EXPECT_TRUE(gtk_window_get_modal(dialog));
        EXPECT_EQ(gtk_window_get_transient_for(dialog), app.window);
        int header = header_height(dialog);
        ASSERT_GT(header, 0);
        // Width and height follow different rules: the 300 asked for comes out as 640, while the
        // height of 200 is kept and the header bar is added to it. With a bar of 47 that makes 640
        // by 247.
        EXPECT_EQ(default_size(dialog), std::pair(640, 200 + header));

        // 900.4 is above 640, so it is taken, less its fraction.
        with_tree([&](NativeTree& tree) { tree.set_window_size(opened.root, 900.4, 300); });
        EXPECT_EQ(default_size(dialog), std::pair(900, 300 + header));
        // A width that is not a number ends at 640 as well, and a height as small as 10 is not
        // raised.
        with_tree([&](NativeTree& tree) { tree.set_window_size(opened.root, std::nan(""), 10); });
        EXPECT_EQ(default_size(dialog), std::pair(640, 10 + header));

        with_tree([&](NativeTree& tree) { tree.close_window(opened.root); });
        with_tree([&](NativeTree& tree) { tree.destroy_root(opened.root); });
    });
}

TEST(GtkShellDialogs, ClosingADialogReportsOnceWhoeverClosesIt)
{
    run_app("dialog_close", [](App& app) {
        // Closed by the framework once on screen.
        WindowOpened shown = open_dialog(app, 400, 300, WindowStyle::DialogBuiltAtOnce);
        GtkWindow* dialog = dialog_of(app, shown.root);
        ASSERT_TRUE(dialog);
        ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(dialog)); }));
        // A weak reference, so that the test itself does not keep the dialog alive and the wait
        // below can see it go.
        WeakObject shown_window(dialog);
        with_tree([&](NativeTree& tree) { tree.close_window(shown.root); });
        ASSERT_TRUE(drain_idle());
        EXPECT_EQ(close_reports(app, shown.root), 1u);
        // Closing the same root again must be harmless: the total stays at 1.
        with_tree([&](NativeTree& tree) { tree.close_window(shown.root); });
        ASSERT_TRUE(drain_idle());
        EXPECT_EQ(close_reports(app, shown.root), 1u);
        // Either outcome will do, a destroyed window or one that is merely hidden. The strong
        // reference taken here keeps the window alive while its visibility is read.
        EXPECT_TRUE(spin_until([&] {
            GObjectPtr<GObject> alive = shown_window.get();
            return !alive || !gtk_widget_get_visible(GTK_WIDGET(alive.get()));
        }));

        // Closed by the user.
        WindowOpened user = open_dialog(app, 400, 300, WindowStyle::DialogBuiltAtOnce);
        GtkWindow* user_dialog = dialog_of(app, user.root);
        ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(user_dialog)); }));
        // Sends the window's close-request signal, as its close button does.
        gtk_window_close(user_dialog);
        ASSERT_TRUE(drain_idle());
        EXPECT_EQ(close_reports(app, user.root), 1u);
        // The framework closing a dialog that the user has already closed must not add a second
        // report.
        with_tree([&](NativeTree& tree) { tree.close_window(user.root); });
        ASSERT_TRUE(drain_idle());
        EXPECT_EQ(close_reports(app, user.root), 1u);

        // Never on screen: the dialog goes at once and the report follows on idle, once.
        WindowOpened hidden = open_dialog(app, 400, 300, WindowStyle::DialogBuiltAtOnce, true);
        GtkWindow* hidden_dialog = dialog_of(app, hidden.root);
        ASSERT_TRUE(hidden_dialog);
        ASSERT_TRUE(drain_idle());
        // The main loop has had its turn, so a dialog opened as hidden is not presented later by
        // idle work.
        EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(hidden_dialog)));
        // Taken before the close, because the plain pointer may dangle afterwards.
        WeakObject hidden_window(hidden_dialog);
        with_tree([&](NativeTree& tree) { tree.close_window(hidden.root); });
        EXPECT_FALSE(hidden_window.get()) << "a dialog closed before it was shown must not live on hidden";
        // Nothing may be reported from inside close_window itself; the count goes from 0 to 1 only
        // once idle work has run.
        EXPECT_EQ(close_reports(app, hidden.root), 0u);
        ASSERT_TRUE(drain_idle());
        EXPECT_EQ(close_reports(app, hidden.root), 1u);
        with_tree([&](NativeTree& tree) { tree.close_window(hidden.root); });
        ASSERT_TRUE(drain_idle());
        EXPECT_EQ(close_reports(app, hidden.root), 1u);

        // Never built: closing still reports once.
        WindowOpened empty = open_dialog(app, 400, 300, WindowStyle::Dialog);
        with_tree([&](NativeTree& tree) { tree.close_window(empty.root); });
        ASSERT_TRUE(drain_idle());
        EXPECT_EQ(close_reports(app, empty.root), 1u);

        for (NodeId root : { shown.root, user.root, hidden.root, empty.root })
            with_tree([&](NativeTree& tree) { tree.destroy_root(root); });
    });
}

TEST(GtkShellDialogs, NewWindowsAndDialogsCarryTheApplicationMenuActions)
{
    run_app("menu_actions", [](App& app) {
        auto group = GObjectPtr<GSimpleActionGroup>::adopt(g_simple_action_group_new());
        GSimpleAction* action = g_simple_action_new("a5", nullptr);
        int activations = 0;
        // The handler writes through the address of a local, so it has to be disconnected before
        // this function returns.
        g_signal_connect(action, "activate",
            G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer count) { ++*static_cast<int*>(count); }), &activations);
        g_action_map_add_action(G_ACTION_MAP(group.get()), G_ACTION(action));
        g_object_unref(action);
        // Set before the windows are opened, since the test is about what new windows pick up.
        app.shell->menu_actions = group;

        WindowOpened window = app.tree->open_window_with(WindowOptions {}, WindowStyle::Application);
        GtkWindow* top = dialog_of(app, window.root);
        ASSERT_TRUE(top);
        // The name is the group's prefix "qelmenu" followed by the action "a5". The call gives
        // true only if an action of that name is found from this window.
        EXPECT_TRUE(gtk_widget_activate_action(GTK_WIDGET(top), "qelmenu.a5", nullptr));
        EXPECT_EQ(activations, 1);

        WindowOpened dialog = open_dialog(app, 400, 300, WindowStyle::DialogBuiltAtOnce);
        GtkWindow* dialog_window = dialog_of(app, dialog.root);
        ASSERT_TRUE(dialog_window);
        EXPECT_TRUE(gtk_widget_activate_action(GTK_WIDGET(dialog_window), "qelmenu.a5", nullptr));
        // Both windows reach the same action, so one counter rises from 1 to 2.
        EXPECT_EQ(activations, 2);

        app.shell->menu_actions = {};
        for (NodeId root : { window.root, dialog.root }) {
            with_tree([&](NativeTree& tree) { tree.close_window(root); });
            with_tree([&](NativeTree& tree) { tree.destroy_root(root); });
        }
        // The group is still held here, so the action can be looked up again by name; matching on
        // the data pointer finds the handler without its id.
        g_signal_handlers_disconnect_matched(g_action_map_lookup_action(G_ACTION_MAP(group.get()), "a5"),
            G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &activations);
    });
}

} // namespace
