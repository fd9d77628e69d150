// Menus and keys under a real display: the application menu bar with its actions in every window, its accelerators
// and the "preferences" action; context menus that keep one gesture pair however often they change; the navigation
// menu's rows, section headers, row menus and selections; the keys a text field hands to its node.
#include "display_fixture.hpp"
#include "display_pointer.hpp"
#include "qel_spec/node_registry.hpp"
#include "qel_toolkit_gtk/menus.hpp"
#include "qel_toolkit_gtk/navigation_menu.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace qel_toolkit_gtk::display_testing;
using qel_core::tree::MenuItem;
using qel_core::tree::MenuSeparator;
using qel_core::tree::MenuShortcut;
using qel_core::tree::NavMenuRowValues;
using qel_core::tree::Submenu;

// Builds an entry with a label, an id and an optional standard role; the rest of the MenuItem
// keeps its defaults. A test that needs a shortcut, an id, or an enabled or checked state sets it
// afterwards through std::get<MenuItem>(entry.value). The id links both ends of a test: id 41 is
// activated as "qelmenu.a41" and comes back as 41 in a MenuAction event.
MenuEntry menu_item(
    std::string label, uint64_t action, qel_core::tree::StandardItem role = qel_core::tree::StandardItem::NotStandard)
{
    MenuItem item;
    item.label = std::move(label);
    item.action_id = action;
    item.standard_kind = role;
    return { item };
}

// Collects the ids of the MenuAction events in the order they were sent, whatever node they carry.
// The log keeps growing until a test clears app.events, so comparing the whole vector also catches
// an action sent twice or one that should have stayed silent.
std::vector<uint64_t> menu_actions_sent(const App& app)
{
    std::vector<uint64_t> out;
    for (auto& [node, payload] : app.events)
        if (auto* action = std::get_if<event::MenuAction>(&payload))
            out.push_back(action->action_id);
    return out;
}

// Walks depth first, testing the widget itself before its children, and returns the first match or
// null. The test is copied at each level, so a lambda that counts must capture its counter by
// reference; if it returns false throughout, the walk visits the whole subtree.
template<typename Test> GtkWidget* find_widget(GtkWidget* widget, Test test)
{
    if (test(widget))
        return widget;
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
        if (GtkWidget* found = find_widget(child, test))
            return found;
    return nullptr;
}

// Searches a menu model for an action by its full name, prefix included, such as "qelmenu.a41".
// The entries of a submenu or section are not items of the outer model but sit in linked models,
// so the search calls itself on those links.
bool model_has_action(GMenuModel* model, const std::string& action)
{
    for (int i = 0; i < g_menu_model_get_n_items(model); ++i) {
        char* value = nullptr;
        // The lookup fails for an item without a string "action" attribute, such as one that just
        // opens a submenu; nothing is allocated then. On success the string is the caller's, so it
        // is compared before it is freed and the result is kept in a bool.
        if (g_menu_model_get_item_attribute(model, i, "action", "s", &value)) {
            bool found = action == value;
            g_free(value);
            if (found)
                return true;
        }
        for (const char* link : { G_MENU_LINK_SECTION, G_MENU_LINK_SUBMENU }) {
            // A link comes back as a new reference, or null when the item has no link of that
            // kind. The reference is dropped before the early return below, so a match deep in the
            // menu releases the models on its way out.
            GMenuModel* inner = g_menu_model_get_item_link(model, i, link);
            bool found = inner && model_has_action(inner, action);
            if (inner)
                g_object_unref(inner);
            if (found)
                return true;
        }
    }
    return false;
}

// Installs a bar three times and follows the actions through: 41 through the first window, 42
// through the application's "preferences" action, 43 through a window opened later. The third
// bar's 44 is looked up in both windows' models but not activated, so the log ends as 41, 42, 43.
TEST(GtkMenus, TheMenuBarActsInEveryWindowWithItsAcceleratorsAndPreferences)
{
    run_app("menu_bar", [](App& app) {
        MenuEntry open = menu_item("Open Page", 41);
        std::get<MenuItem>(open.value).shortcut = MenuShortcut { "o", true };
        // The Preferences item has an empty label: its role is what ties it to the application's
        // own action, which the test activates further down by name.
        Submenu tools { "Tools",
            { open, { MenuSeparator {} }, menu_item("", 42, qel_core::tree::StandardItem::Preferences) } };
        with_tree([&](NativeTree& tree) { tree.install_menu_bar({ { tools } }); });

        // The name is looked up from the window widget, so a true result shows that the window can
        // reach the "qelmenu" group, and the event after it shows that the action's handler ran.
        EXPECT_TRUE(gtk_widget_activate_action(GTK_WIDGET(app.window), "qelmenu.a41", nullptr));
        EXPECT_EQ(menu_actions_sent(app), (std::vector<uint64_t> { 41 }));
        char** accels = gtk_application_get_accels_for_action(GTK_APPLICATION(app.shell->application), "qelmenu.a41");
        // An action without accelerators gives an array whose first element is null, so both the
        // array and its first string are checked before the comparison reads it.
        ASSERT_TRUE(accels && accels[0]);
        EXPECT_STREQ(accels[0], "<Control>o"); // GTK writes the primary modifier as this desktop's Control
        g_strfreev(accels);
        // Activated on the application's group itself, hence without a prefix. It has to report
        // 42, the id of the item that carries the Preferences role.
        g_action_group_activate_action(G_ACTION_GROUP(app.shell->application), "preferences", nullptr);
        EXPECT_EQ(menu_actions_sent(app), (std::vector<uint64_t> { 41, 42 }));

        auto is_bar = [](GtkWidget* w) { return GTK_IS_POPOVER_MENU_BAR(w); };
        GtkWidget* bar = find_widget(GTK_WIDGET(app.window), is_bar);
        ASSERT_TRUE(bar);
        EXPECT_TRUE(model_has_action(gtk_popover_menu_bar_get_menu_model(GTK_POPOVER_MENU_BAR(bar)), "qelmenu.a41"));

        // Installed again: one bar, the new actions; a window opened later has them too.
        with_tree([&](NativeTree& tree) {
            tree.install_menu_bar({ { Submenu { "Tools", { menu_item("Go", 43) } } } });
        });
        // The lambda answers false even for a bar, which keeps find_widget walking; stopping at
        // the first match would hide a bar left over from the earlier installation.
        int bars = 0;
        find_widget(GTK_WIDGET(app.window), [&](GtkWidget* w) {
            bars += GTK_IS_POPOVER_MENU_BAR(w) ? 1 : 0;
            return false;
        });
        EXPECT_EQ(bars, 1);
        qel_core::tree::WindowOpened later
            = app.tree->open_window_with(WindowOptions {}, qel_core::tree::WindowStyle::Application);
        // The tree knows the new window by its root node. The GTK root of that node's widget is
        // the window the action has to be activated on.
        GtkWidget* later_window = GTK_WIDGET(gtk_widget_get_root(app.widget(later.root)));
        EXPECT_TRUE(gtk_widget_activate_action(later_window, "qelmenu.a43", nullptr));
        // It shows the bar as well, and the bar installed next replaces it there too.
        GtkWidget* later_bar = find_widget(later_window, is_bar);
        ASSERT_TRUE(later_bar);
        EXPECT_TRUE(
            model_has_action(gtk_popover_menu_bar_get_menu_model(GTK_POPOVER_MENU_BAR(later_bar)), "qelmenu.a43"));
        // With two windows open, one installation has to reach both. The loop below counts the
        // bars in each and keeps the one found, so a count of 1 means `now` is the window's sole
        // bar.
        with_tree([&](NativeTree& tree) {
            tree.install_menu_bar({ { Submenu { "Tools", { menu_item("Stop", 44) } } } });
        });
        for (GtkWidget* shown : { GTK_WIDGET(app.window), later_window }) {
            int count = 0;
            GtkWidget* now = nullptr;
            find_widget(shown, [&](GtkWidget* w) {
                if (GTK_IS_POPOVER_MENU_BAR(w)) {
                    ++count;
                    now = w;
                }
                return false;
            });
            EXPECT_EQ(count, 1);
            ASSERT_TRUE(now);
            EXPECT_TRUE(
                model_has_action(gtk_popover_menu_bar_get_menu_model(GTK_POPOVER_MENU_BAR(now)), "qelmenu.a44"));
        }
        // The vector has one entry for each of the three activations, so installing or replacing a
        // bar sent no action by itself.
        EXPECT_EQ(menu_actions_sent(app), (std::vector<uint64_t> { 41, 42, 43 }));
        with_tree([&](NativeTree& tree) { tree.close_window(later.root); });
        with_tree([&](NativeTree& tree) { tree.destroy_root(later.root); });
    });
}

// A shortcut of Shift and a symbol's key is pressed as that key with Shift, which reports the shifted symbol: the real
// keys reach the item as they do for a letter.
TEST(GtkMenus, ShortcutsOfShiftAndASymbolAnswerTheirKeys)
{
    run_app("shifted_symbols", [](App& app) {
        // One row of the table: the shortcut as an item declares it, the chord to press for it and
        // the id that must arrive. In MenuShortcut the second value asks for the primary modifier
        // and the third for Shift.
        struct Case {
            MenuShortcut shortcut;
            const char* pressed; // xdotool's names
            uint64_t action;
        };
        // The letter is the plain case to compare the symbols with. The "+" entry leaves Shift
        // unset, as its shortcut names the symbol itself.
        const std::vector<Case> cases = {
            { MenuShortcut { "\\", true, true }, "ctrl+shift+backslash", 51 },
            { MenuShortcut { "]", true, true }, "ctrl+shift+bracketright", 52 },
            { MenuShortcut { "k", true, true }, "ctrl+shift+k", 53 },
            { MenuShortcut { "+", true }, "ctrl+plus", 54 },
        };
        // The four items share one bar, so a chord that triggered a neighbour's shortcut would
        // show up as the wrong id in the comparison below.
        std::vector<MenuEntry> items;
        for (const Case& c : cases) {
            MenuEntry item = menu_item("Item " + std::to_string(c.action), c.action);
            std::get<MenuItem>(item.value).shortcut = c.shortcut;
            items.push_back(item);
        }
        with_tree([&](NativeTree& tree) { tree.install_menu_bar({ { Submenu { "Keys", items } } }); });

        for (const Case& c : cases) {
            // The keyboard goes to whichever window has the X focus; tests beside this one may take it between tries.
            bool reached = false;
            for (int attempt = 0; attempt < 3 && !reached; ++attempt) {
                // Clearing before each try keeps the log to the presses of this case. Without it
                // the id of the previous case would satisfy the wait at once and the comparison
                // would fail.
                app.events.clear();
                press_keys(app, c.pressed);
                reached = spin_until([&] { return !menu_actions_sent(app).empty(); }, 2);
            }
            // This also covers the case where none of the three tries got through: the vector is
            // then empty and differs from the expected single id.
            EXPECT_EQ(menu_actions_sent(app), (std::vector<uint64_t> { c.action })) << c.pressed;
        }
        // The menu shows the shortcut as it was written.
        char** accels = gtk_application_get_accels_for_action(GTK_APPLICATION(app.shell->application), "qelmenu.a51");
        // The accelerator is kept as the unshifted key plus the Shift modifier, although pressing
        // the two together reports another symbol.
        ASSERT_TRUE(accels && accels[0]);
        EXPECT_STREQ(accels[0], "<Shift><Control>backslash");
        g_strfreev(accels);
    });
}

// A menu's action ids follow its items' places: when one more item comes before the one with the shortcut, the id
// that had the shortcut now stands for the new item. The shortcut goes with its item, and the real keys reach it.
TEST(GtkMenus, AShortcutStaysWithItsItemWhenTheItemsMoveOn)
{
    run_app("moved_shortcut", [](App& app) {
        // Numbers the recent pages from 61 and gives "Show History" the next id. With one page the
        // ids are 61 for the page and 62 for the history item; with two pages they are 61 and 62
        // for the pages, and the history item moves to 63.
        auto bar_with = [](std::vector<std::string> recent) {
            std::vector<MenuEntry> entries;
            uint64_t id = 61;
            for (const std::string& title : recent)
                entries.push_back(menu_item(title, id++));
            // After the loop `id` is one past the last page, which is what makes the shortcut's
            // action name depend on the length of the list.
            MenuEntry history = menu_item("Show History", id);
            std::get<MenuItem>(history.value).shortcut = MenuShortcut { "y", true };
            return std::vector<MenuEntry> { { Submenu { "History",
                { { Submenu { "Recently Closed", std::move(entries) } }, { MenuSeparator {} }, history } } } };
        };
        // Copies the accelerators into strings and frees GTK's array, so that the tests can
        // compare a whole list. No accelerator gives an empty vector.
        auto accels_of = [&](const char* action) {
            std::vector<std::string> out;
            char** accels = gtk_application_get_accels_for_action(GTK_APPLICATION(app.shell->application), action);
            for (char** accel = accels; accel && *accel; ++accel)
                out.emplace_back(*accel);
            g_strfreev(accels);
            return out;
        };
        with_tree([&](NativeTree& tree) { tree.install_menu_bar(bar_with({ "First Page" })); });
        EXPECT_EQ(accels_of("qelmenu.a62"), (std::vector<std::string> { "<Control>y" }));
        // One more page turns a62 from the history item into "First Page". The old binding has to
        // be taken off a62 as well as added to a63, and the two checks below look at both halves.
        with_tree([&](NativeTree& tree) { tree.install_menu_bar(bar_with({ "Second Page", "First Page" })); });
        EXPECT_TRUE(accels_of("qelmenu.a62").empty()) << "the second closed page has no shortcut";
        EXPECT_EQ(accels_of("qelmenu.a63"), (std::vector<std::string> { "<Control>y" }));

        bool reached = false;
        for (int attempt = 0; attempt < 3 && !reached; ++attempt) {
            app.events.clear();
            press_keys(app, "ctrl+y");
            reached = spin_until([&] { return !menu_actions_sent(app).empty(); }, 2);
        }
        // A binding left on the old action would answer the same keys with 62, so the exact id
        // matters here, not merely that something arrived.
        EXPECT_EQ(menu_actions_sent(app), (std::vector<uint64_t> { 63 }));
    });
}

// Tells an update in place from a rebuild by comparing the addresses of the bar and its model.
// Switching enabled and checked must keep both; changing a label must give another model.
TEST(GtkMenus, TheMenuBarFollowsItemsTurningOnAndOffWithoutBeingBuiltAgain)
{
    run_app("menu_bar_states", [](App& app) {
        // Varies just the two flags; labels, ids, order and the shortcut stay the same between
        // calls, so a rebuild after calling it again could not be put down to a change of content.
        auto bar_with = [](bool stop_enabled, bool checked) {
            MenuEntry stop = menu_item("Stop", 51);
            std::get<MenuItem>(stop.value).enabled = stop_enabled;
            std::get<MenuItem>(stop.value).shortcut = MenuShortcut { ".", true };
            MenuEntry wide = menu_item("Wide", 52);
            std::get<MenuItem>(wide.value).checked
                = checked ? qel_core::tree::CheckState::Checked : qel_core::tree::CheckState::Unchecked;
            return std::vector<MenuEntry> { { Submenu { "View", { stop, wide } } } };
        };
        auto is_bar = [](GtkWidget* w) { return GTK_IS_POPOVER_MENU_BAR(w); };
        with_tree([&](NativeTree& tree) { tree.install_menu_bar(bar_with(false, false)); });
        GtkWidget* bar = find_widget(GTK_WIDGET(app.window), is_bar);
        ASSERT_TRUE(bar);
        // Borrowed from the bar and kept for its address, which later comparisons use to tell
        // whether the menu was built again.
        GMenuModel* model = gtk_popover_menu_bar_get_menu_model(GTK_POPOVER_MENU_BAR(bar));
        // A disabled item does nothing, as a greyed one in the menu.
        gtk_widget_activate_action(GTK_WIDGET(app.window), "qelmenu.a51", nullptr);
        EXPECT_TRUE(menu_actions_sent(app).empty());
        // Reads the state straight from the shell's action group, where names have no "qelmenu."
        // prefix. An action without a state gives null and counts as off; otherwise the returned
        // variant is the caller's to release.
        auto state_of = [&](const char* action) {
            GVariant* state = g_action_group_get_action_state(G_ACTION_GROUP(app.shell->menu_actions.get()), action);
            bool on = state && g_variant_get_boolean(state);
            if (state)
                g_variant_unref(state);
            return on;
        };
        EXPECT_FALSE(state_of("a52"));

        // Both flags change in one installation: Stop becomes enabled and Wide becomes checked,
        // and each is verified on its own below.
        with_tree([&](NativeTree& tree) { tree.install_menu_bar(bar_with(true, true)); });
        // The same bar and model, its actions in their new states.
        EXPECT_EQ(find_widget(GTK_WIDGET(app.window), is_bar), bar);
        EXPECT_EQ(gtk_popover_menu_bar_get_menu_model(GTK_POPOVER_MENU_BAR(bar)), model);
        EXPECT_TRUE(gtk_widget_activate_action(GTK_WIDGET(app.window), "qelmenu.a51", nullptr));
        EXPECT_EQ(menu_actions_sent(app), (std::vector<uint64_t> { 51 }));
        EXPECT_TRUE(state_of("a52"));

        // Stop is disabled again while Wide stays checked. The log is not cleared, so it must
        // still hold the single 51 from the activation before.
        with_tree([&](NativeTree& tree) { tree.install_menu_bar(bar_with(false, true)); });
        gtk_widget_activate_action(GTK_WIDGET(app.window), "qelmenu.a51", nullptr);
        EXPECT_EQ(menu_actions_sent(app), (std::vector<uint64_t> { 51 }));

        // Anything else changed builds the bar again.
        auto renamed = bar_with(true, true);
        // Path to the label: the first top-level entry is the "View" submenu, and its first entry
        // is Stop. Id, shortcut and flags are untouched, so the new label is the sole difference.
        std::get<MenuItem>(std::get<Submenu>(renamed[0].value).entries[0].value).label = "Stop Loading";
        with_tree([&](NativeTree& tree) { tree.install_menu_bar(renamed); });
        GtkWidget* rebuilt = find_widget(GTK_WIDGET(app.window), is_bar);
        ASSERT_TRUE(rebuilt);
        EXPECT_NE(gtk_popover_menu_bar_get_menu_model(GTK_POPOVER_MENU_BAR(rebuilt)), model);
        EXPECT_TRUE(gtk_widget_activate_action(GTK_WIDGET(app.window), "qelmenu.a51", nullptr));
        // The second 51 shows that the rebuilt bar's item is wired to the same id and came up
        // enabled.
        EXPECT_EQ(menu_actions_sent(app), (std::vector<uint64_t> { 51, 51 }));
    });
}

// Counts the event controllers on a widget. Widgets bring controllers of their own, so callers
// compare with a count taken beforehand instead of a fixed number. The observing list belongs to
// the caller and is released here.
guint controllers_of(GtkWidget* widget)
{
    GListModel* list = gtk_widget_observe_controllers(widget);
    guint count = g_list_model_get_n_items(list);
    g_object_unref(list);
    return count;
}

// Looks among the direct children, since a popover is parented to the widget it is shown on. The
// pointer is borrowed, and null means that no menu is attached at the moment.
GtkWidget* popover_child(GtkWidget* widget)
{
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
        if (GTK_IS_POPOVER_MENU(child))
            return child;
    return nullptr;
}

// Presses the widget's secondary-click gesture as a pointer would, at (x, y).
void secondary_press(GtkWidget* widget, double x, double y)
{
    GListModel* list = gtk_widget_observe_controllers(widget);
    for (guint i = 0; i < g_list_model_get_n_items(list); ++i) {
        // Each item comes with its own reference, dropped at the end of the pass whether or not
        // the controller matched.
        auto* controller = static_cast<GObject*>(g_list_model_get_item(list, i));
        // Filtering by button leaves other click gestures alone. Emitting the signal runs the
        // handlers directly without a pointer event, so a test may pass coordinates that lie far
        // outside the widget.
        if (GTK_IS_GESTURE_CLICK(controller)
            && gtk_gesture_single_get_button(GTK_GESTURE_SINGLE(controller)) == GDK_BUTTON_SECONDARY)
            g_signal_emit_by_name(controller, "pressed", 1, x, y);
        g_object_unref(controller);
    }
    g_object_unref(list);
}

// Takes one label through a fixed menu, its replacement, its removal and then a provider function.
// The controller count is compared with the one taken first: installing twice must add two
// controllers, not four.
TEST(GtkMenus, ContextMenusKeepOneGesturePairAndOpenTheCurrentMenu)
{
    run_app("context_menus", [](App& app) {
        LabelProps target = label_props_of("Right-click me");
        NodeId label = build("qel.label", qel::ErasedRef::of(target));
        attach(app.root(), label);
        relayout();
        GtkWidget* widget = app.widget(label);
        guint before = controllers_of(widget);

        with_tree([&](NativeTree& tree) { tree.set_context_menu(label, { menu_item("Copy Link", 51) }); });
        with_tree([&](NativeTree& tree) { tree.set_context_menu(label, { menu_item("Rename", 52) }); });
        EXPECT_EQ(controllers_of(widget), before + 2);
        GtkWidget* popover = popover_child(widget);
        ASSERT_TRUE(popover);
        EXPECT_TRUE(model_has_action(gtk_popover_menu_get_menu_model(GTK_POPOVER_MENU(popover)), "qelmenu.a52"));
        secondary_press(widget, 4, 4);
        EXPECT_TRUE(gtk_widget_get_visible(popover));
        gtk_popover_popdown(GTK_POPOVER(popover));

        // An empty list takes the menu away at once: the popover is gone without running the main
        // loop.
        with_tree([&](NativeTree& tree) { tree.set_context_menu(label, {}); });
        EXPECT_EQ(popover_child(widget), nullptr);

        // A provider is asked each time the menu opens; an empty answer opens nothing.
        int asked = 0;
        // Captured by reference in the provider, so clearing this vector later changes what the
        // next press is offered.
        std::vector<MenuEntry> offered { menu_item("Delete", 53) };
        with_tree([&](NativeTree& tree) {
            tree.set_context_menu_fn(label, qel_core::tree::MenuFn([&] {
                ++asked;
                return offered;
            }));
        });
        EXPECT_EQ(controllers_of(widget), before + 2);
        // An x of 1e12 does not fit the int fields of a GdkRectangle, and converting such a double
        // directly is undefined in C++. The value must therefore be limited before the popover is
        // pointed at it.
        secondary_press(widget, 1e12, 3);
        // Exactly one call so far: setting the provider did not ask it, the press did.
        EXPECT_EQ(asked, 1);
        GtkWidget* shown = popover_child(widget);
        ASSERT_TRUE(shown);
        EXPECT_TRUE(model_has_action(gtk_popover_menu_get_menu_model(GTK_POPOVER_MENU(shown)), "qelmenu.a53"));
        GdkRectangle pointing {};
        ASSERT_TRUE(gtk_popover_get_pointing_to(GTK_POPOVER(shown), &pointing));
        EXPECT_EQ(pointing.x, 2147483647); // far beyond the 32-bit range: saturated
        gtk_popover_popdown(GTK_POPOVER(shown));
        // Closing takes effect through the main loop, so the popover's removal is waited for.
        // Otherwise the last check, that an empty answer opens nothing, could find this one.
        ASSERT_TRUE(spin_until([&] { return popover_child(widget) == nullptr; })) << "a closed popover leaves";
        offered.clear();
        secondary_press(widget, 3, 3);
        EXPECT_EQ(asked, 2);
        EXPECT_EQ(popover_child(widget), nullptr);
    });
}

// Compares whole ids, so "menu_recent" does not match "menu_recent:1". The test below relies on
// that to tell a family's id from those of its members.
bool has_id(const std::vector<std::string>& ids, std::string_view id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The items the menu bar and a context menu show are mounted, for automation to find: their ids by family, those of
// submenus too. The context menu is opened with the real pointer, on a wrapper whose widget lies below it.
TEST(GtkMenus, TheItemsOfTheMenuBarAndOfAContextMenuAreMounted)
{
    run_app("menu_ids", [](App& app) {
        // Adds an automation id to an ordinary item; the action id and the automation id are
        // independent of each other.
        auto with_id = [](std::string label, uint64_t action, std::string id) {
            MenuEntry entry = menu_item(std::move(label), action);
            std::get<MenuItem>(entry.value).id = std::move(id);
            return entry;
        };
        // Two items share the family "menu_recent", one level down in a nested submenu. They are
        // to be found under the part before the colon, and the full "menu_recent:1" must be
        // absent.
        Submenu history { "History",
            { with_id("Back", 71, "menu_back"),
                { Submenu { "Recently Closed",
                    { with_id("One", 72, "menu_recent:1"), with_id("Two", 73, "menu_recent:2") } } } } };
        with_tree([&](NativeTree& tree) {
            tree.install_menu_bar({ { Submenu { "File", { with_id("New Tab", 74, "menu_new_tab") } } }, { history } });
        });
        GtkWidget* bar = find_widget(GTK_WIDGET(app.window), [](GtkWidget* w) { return GTK_IS_POPOVER_MENU_BAR(w); });
        ASSERT_TRUE(bar);
        GMenuModel* model = gtk_popover_menu_bar_get_menu_model(GTK_POPOVER_MENU_BAR(bar));
        for (const char* action : { "qelmenu.a72", "qelmenu.a74" })
            EXPECT_TRUE(model_has_action(model, action)) << action;
        std::vector<std::string> ids = with_tree([](NativeTree& tree) { return tree.node_ids(); });
        for (const char* id : { "menu_back", "menu_recent", "menu_new_tab" })
            EXPECT_TRUE(has_id(ids, id)) << id << " is not mounted";
        EXPECT_FALSE(has_id(ids, "menu_recent:1"));

        // A plain layout node without content of its own. The context menu is set on it while the
        // pointer presses on the label inside, so the press has to find the menu of an enclosing
        // node.
        NodeId wrapper = with_tree([](NativeTree& tree) {
            return tree.build_piece(
                "qel.layout", qel::ErasedRef {}, qel_core::tree::plain_layout(), {}, false, false, {});
        });
        LabelProps target = label_props_of("Right-click me");
        NodeId label = build("qel.label", qel::ErasedRef::of(target));
        attach(app.root(), wrapper);
        attach(wrapper, label);
        relayout();
        with_tree([&](NativeTree& tree) { tree.set_context_menu(wrapper, { with_id("Copy Link", 75, "link_copy") }); });
        GtkWidget* widget = app.widget(label);
        // Button 3 is the secondary button in X. The popover is then expected on the label's
        // widget, though the menu was set on the wrapper.
        pointer_at(app, widget, 4, 4, "click 3");
        // The child is looked up afresh on each pass, because the popover may not exist until the
        // press has been handled.
        ASSERT_TRUE(spin_until([&] {
            GtkWidget* popover = popover_child(widget);
            return popover && gtk_widget_get_visible(popover);
        })) << "the context menu did not open";
        EXPECT_TRUE(
            model_has_action(gtk_popover_menu_get_menu_model(GTK_POPOVER_MENU(popover_child(widget))), "qelmenu.a75"));
        gtk_popover_popdown(GTK_POPOVER(popover_child(widget)));
        // The ids are read again after the menu opened; the list taken earlier predates the
        // context menu.
        ids = with_tree([](NativeTree& tree) { return tree.node_ids(); });
        EXPECT_TRUE(has_id(ids, "link_copy")) << "the context menu's item is not mounted";
    });
}

TEST(GtkMenus, AMenuStillOpenWhenItsAnchorGoesLeavesWithIt)
{
    run_app("menu_anchor_gone", [](App&) {
        // A list view keeps children it did not add itself when it is disposed.
        GtkWidget* anchor = g_object_ref_sink(gtk_list_view_new(nullptr, nullptr));
        GObjectPtr<GtkWidget> popover = popover_menu_for_entries(anchor, { menu_item("Open", 61) });
        // A weak pointer watches the popover without keeping it alive. Once the strong pointer is
        // reset below, the test no longer holds the menu, and what remains must end with the
        // anchor.
        WeakObject menu(popover.get());
        popover = GObjectPtr<GtkWidget> {};
        g_object_unref(anchor);
        EXPECT_FALSE(menu.get()) << "the menu outlived the widget it was shown on";
    });
}

// Goes through the rows until the index runs out and notes each header's text, with "" for a row
// that has none. The result has one entry per row, so a header on the wrong row shows as a shifted
// list.
std::vector<std::string> header_titles(GtkListBox* list_box)
{
    std::vector<std::string> out;
    for (int i = 0; GtkListBoxRow* row = gtk_list_box_get_row_at_index(list_box, i); ++i) {
        GtkWidget* header = gtk_list_box_row_get_header(row);
        out.push_back(header ? gtk_label_get_text(GTK_LABEL(header)) : "");
    }
    return out;
}

// Gives the row's child: a bare label for a plain title, a box when something stands beside the
// title. The index must be that of an existing row.
GtkWidget* row_content(GtkListBox* list_box, int index)
{
    return gtk_list_box_row_get_child(gtk_list_box_get_row_at_index(list_box, index));
}

// Follows one menu from its build through selections, a refill of one row and a full rebuild. User
// selections must be reported once; those set through the tree must not come back as events.
TEST(GtkNavigationMenu, RowsHeadersRowMenusAndSelectionsWithoutEchoes)
{
    run_app("nav_menu", [](App& app) {
        NavMenuProps props;
        props.rows.titles = { "Inbox", "Sent", "Drafts", "Trash" };
        // The lists may be shorter than the titles: four rows get two values and one menu, and the
        // rows beyond simply have none.
        props.rows.values = { std::nullopt, std::string("3") };
        props.rows.headers = { std::string("Mail"), std::nullopt, std::nullopt, std::string("Other") };
        props.rows.menus = { { menu_item("Mark All Read", 61) } };
        props.keys = { "inbox", "sent", "drafts", "trash" };
        props.selected = 1;
        NodeId node = build("qel.nav_menu", qel::ErasedRef::of(props));
        attach(app.root(), node);
        relayout();
        GtkWidget* outer = app.widget(node);
        GtkListBox* list_box = navigation_menu_list_box(outer);
        ASSERT_TRUE(list_box);
        EXPECT_TRUE(has_class(GTK_WIDGET(list_box), "navigation-sidebar"));
        EXPECT_EQ(gtk_list_box_row_get_index(gtk_list_box_get_selected_row(list_box)), 1);
        EXPECT_EQ(nav_menu_keys_get(outer), props.keys);
        EXPECT_EQ(header_titles(list_box), (std::vector<std::string> { "Mail", "", "", "Other" }));
        // The first header sits close to the top with a margin of 2; a header further down gets 10
        // to set its section apart from the rows above.
        EXPECT_EQ(
            gtk_widget_get_margin_top(gtk_list_box_row_get_header(gtk_list_box_get_row_at_index(list_box, 0))), 2);
        EXPECT_EQ(
            gtk_widget_get_margin_top(gtk_list_box_row_get_header(gtk_list_box_get_row_at_index(list_box, 3))), 10);
        EXPECT_TRUE(GTK_IS_LABEL(row_content(list_box, 0)));
        EXPECT_TRUE(GTK_IS_BOX(row_content(list_box, 1)));
        GtkWidget* row_menu = popover_child(row_content(list_box, 0));
        ASSERT_TRUE(row_menu);
        // Keeps the popover object alive past the rebuild, so its parent can still be examined
        // once the old rows are gone. Released at the end of the test.
        g_object_ref(row_menu);

        // Picks the SelectIndex events addressed to this node, so selections of other nodes would
        // not count.
        auto selections = [&] {
            std::vector<uint64_t> out;
            for (auto& [target, payload] : app.events)
                if (auto* select = std::get_if<event::SelectIndex>(&payload); select && target == node.word())
                    out.push_back(select->index);
            return out;
        };
        EXPECT_TRUE(selections().empty());
        // Selecting row 2 twice must give one event, since the second call changes nothing.
        gtk_list_box_select_row(list_box, gtk_list_box_get_row_at_index(list_box, 2));
        gtk_list_box_select_row(list_box, gtk_list_box_get_row_at_index(list_box, 2));
        EXPECT_EQ(selections(), (std::vector<uint64_t> { 2 }));
        auto apply = [&](NavMenuValue value) {
            with_tree([&](NativeTree& tree) { tree.set_value(node, qel::ErasedBox::of(std::move(value)), 0); });
        };
        // Neither selection is echoed. Index 7 lies beyond the four rows: no row is selected then,
        // but the number is remembered, which the pair (true, 7) shows.
        apply({ NavMenuValue::Selection { 0 } });
        apply({ NavMenuValue::Selection { 7 } });
        EXPECT_EQ(gtk_list_box_get_selected_row(list_box), nullptr);
        EXPECT_EQ(nav_menu_remembered(outer), std::pair(true, 7));
        EXPECT_EQ(selections(), (std::vector<uint64_t> { 2 }));

        // A changed value of a row that shows one is refilled in place; the other rows stay.
        GtkWidget* first = row_content(list_box, 0);
        // The first field lists the rows that changed, here row 1, and the last leaves the
        // selection out. The full rows are sent along even though one value differs.
        NavMenuValue::Rows changed { std::vector<uint64_t> { 1 }, props.rows, props.keys, std::nullopt };
        changed.rows.values = { std::nullopt, std::string("4") };
        apply({ changed });
        // The same widget pointer shows that row 0 was left as it was; its menu is checked for a
        // parent below for the same reason.
        EXPECT_EQ(row_content(list_box, 0), first);
        GtkWidget* value = gtk_widget_get_last_child(row_content(list_box, 1));
        EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(value)), "4");
        EXPECT_TRUE(gtk_widget_get_parent(row_menu));
        // A value for a row that had none cannot be added in place: the rows are built again.
        changed.changed = std::vector<uint64_t> { 0 };
        // Row 0 is a bare label with no place for a value, so "9" requires a box. The rebuild then
        // replaces its content and has to release the menu attached to the old one.
        changed.rows.values = { std::string("9"), std::string("4") };
        changed.selected = 3;
        apply({ changed });
        EXPECT_TRUE(GTK_IS_BOX(row_content(list_box, 0)));
        EXPECT_EQ(gtk_widget_get_parent(row_menu), nullptr) << "the old rows' menus are released";
        EXPECT_EQ(gtk_list_box_row_get_index(gtk_list_box_get_selected_row(list_box)), 3);
        // Still the single user selection of row 2: selecting row 3 as part of the rebuild was not
        // reported.
        EXPECT_EQ(selections(), (std::vector<uint64_t> { 2 }));
        g_object_unref(row_menu);
    });
}

// What a row shows for its number: "none", a running "spinner" or a "ring".
std::string row_number_kind(GtkListBox* list_box, int index)
{
    GtkWidget* content = row_content(list_box, index);
    GtkWidget* last = GTK_IS_BOX(content) ? gtk_widget_get_last_child(content) : nullptr;
    // The indicator is told from other last children by its style class. A row's value text can
    // also be last in its box, and it must count as "none".
    if (!last || !gtk_widget_has_css_class(last, "qel-row-value"))
        return "none";
    // A spinner that stands still gets its own answer, so it fails a comparison with "spinner"
    // instead of passing as a running one.
    if (GTK_IS_SPINNER(last))
        return gtk_spinner_get_spinning(GTK_SPINNER(last)) ? "spinner" : "stopped spinner";
    return GTK_IS_DRAWING_AREA(last) ? "ring" : "other";
}

// Sends sets of row numbers and checks the indicators after each, then rebuilds and refills rows
// to see that the numbers survive. In a set, a pair without a number asks for a spinner and one
// with a number for a ring.
TEST(GtkNavigationMenu, RowNumbersShowAsSpinnersAndRingsAndOutliveRowChanges)
{
    run_app("nav_menu_numbers", [](App& app) {
        NavMenuProps props;
        props.rows.titles = { "Downloads", "Library", "Sync" };
        props.rows.values = { std::nullopt, std::string("12") };
        props.rows.menus = { { menu_item("Clear", 62) } };
        props.keys = { "downloads", "library", "sync" };
        NodeId node = build("qel.nav_menu", qel::ErasedRef::of(props));
        attach(app.root(), node);
        relayout();
        GtkListBox* list_box = navigation_menu_list_box(app.widget(node));
        ASSERT_TRUE(list_box);
        GtkWidget* title = row_content(list_box, 0);
        // Each call sends a complete set: a row missing from it loses its indicator. The wait for
        // the list box to be mapped precedes the checks that follow.
        auto numbers = [&](NavMenuRowValues values) {
            with_tree([&](NativeTree& tree) { tree.set_value(node, qel::ErasedBox::of(std::move(values)), 0); });
            ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(list_box)); }));
        };
        auto kind_of = [&](int index) { return row_number_kind(list_box, index); };

        // Row 0 has no number and spins, row 2 is half done, and row 1 is left out although it has
        // the value text "12".
        numbers({ { { 0, std::nullopt }, { 2, 0.5 } } });
        EXPECT_EQ(kind_of(0), "spinner");
        EXPECT_EQ(kind_of(1), "none");
        EXPECT_EQ(kind_of(2), "ring");
        // The plain title moved into a box beside its spinner and kept its menu.
        EXPECT_EQ(gtk_widget_get_first_child(row_content(list_box, 0)), title);
        EXPECT_TRUE(popover_child(title));
        // The row's value text stays where it was, the number after it.
        GtkWidget* value = gtk_widget_get_prev_sibling(gtk_widget_get_last_child(row_content(list_box, 1)));
        EXPECT_EQ(kind_of(1), "none");
        EXPECT_TRUE(value);

        // The new set names row 1 alone, so the indicators of rows 0 and 2 must go. With the ring
        // last in its box, the text "12" is the sibling before it.
        numbers({ { { 1, 0.25 } } });
        EXPECT_EQ(kind_of(0), "none");
        EXPECT_EQ(kind_of(1), "ring");
        EXPECT_EQ(kind_of(2), "none");
        EXPECT_STREQ(gtk_label_get_text(
                         GTK_LABEL(gtk_widget_get_prev_sibling(gtk_widget_get_last_child(row_content(list_box, 1))))),
            "12");

        // Rows built again show their numbers again; a row refilled in place too.
        NavMenuValue::Rows rebuilt { std::nullopt, props.rows, props.keys, std::nullopt };
        rebuilt.rows.titles = { "Downloads", "Library", "Sync", "Trash" };
        with_tree([&](NativeTree& tree) { tree.set_value(node, qel::ErasedBox::of(NavMenuValue { rebuilt }), 0); });
        EXPECT_EQ(kind_of(1), "ring");
        // This time row 1 is named as changed and refilled with "13"; its ring has to stay through
        // that path too.
        NavMenuValue::Rows refilled { std::vector<uint64_t> { 1 }, rebuilt.rows, props.keys, std::nullopt };
        refilled.rows.values = { std::nullopt, std::string("13") };
        with_tree([&](NativeTree& tree) { tree.set_value(node, qel::ErasedBox::of(NavMenuValue { refilled }), 0); });
        EXPECT_EQ(kind_of(1), "ring");
        EXPECT_EQ(kind_of(3), "none");

        // A number outside 0 to 1 is drawn clamped; no numbers remove every indicator.
        numbers({ { { 3, 7.0 } } });
        EXPECT_EQ(kind_of(3), "ring");
        numbers({});
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(kind_of(i), "none") << i;
    });
}

// Presses a key on the widget's capture-phase key controller; answers whether the key was taken.
bool press_key(GtkWidget* widget, guint keyval, GdkModifierType state)
{
    // Stays false when no controller matches, so a field without a capture-phase key controller
    // reads as one that did not take the key.
    gboolean taken = FALSE;
    GListModel* list = gtk_widget_observe_controllers(widget);
    for (guint i = 0; i < g_list_model_get_n_items(list); ++i) {
        auto* controller = static_cast<GtkEventController*>(g_list_model_get_item(list, i));
        // Other key controllers on the field are passed over. The capture phase runs before the
        // field's own handling, which is where a key can be taken away from it.
        if (GTK_IS_EVENT_CONTROLLER_KEY(controller)
            && gtk_event_controller_get_propagation_phase(controller) == GTK_PHASE_CAPTURE)
            g_signal_emit_by_name(controller, "key-pressed", keyval, 0u, state, &taken);
        g_object_unref(controller);
    }
    g_object_unref(list);
    return taken;
}

// Sends keys to the same field before and after its node is marked as taking keys. Taken keys must
// arrive under their names, and the others must be left to the field.
TEST(GtkKeys, ATextFieldHandsEscapeAndTheArrowsToANodeThatTakesKeys)
{
    run_app("field_keys", [](App& app) {
        TextFieldProps props;
        NodeId field = build("qel.text_field", qel::ErasedRef::of(props));
        attach(app.root(), field);
        relayout();
        GtkWidget* entry = app.widget(field);
        auto keys_sent = [&] {
            std::vector<std::string> out;
            for (auto& [target, payload] : app.events)
                if (auto* key = std::get_if<event::Key>(&payload); key && target == field.word())
                    out.push_back(key->name);
            return out;
        };
        EXPECT_FALSE(press_key(entry, GDK_KEY_Escape, GdkModifierType(0))) << "a node that takes no keys";
        // The field was built before this call, so the mark has to be consulted when a key is
        // pressed, not when the widget is made.
        qel_spec::mark_key_node(field);
        EXPECT_TRUE(press_key(entry, GDK_KEY_Escape, GdkModifierType(0)));
        // The keypad's arrow has a key value of its own but is reported under the same name as the
        // ordinary one, "ArrowUp".
        EXPECT_TRUE(press_key(entry, GDK_KEY_KP_Up, GdkModifierType(0)));
        EXPECT_TRUE(press_key(entry, GDK_KEY_Down, GDK_LOCK_MASK)) << "Caps Lock is no modifier";
        // With Shift held, Escape is not taken, and a letter is left for typing. Neither may
        // appear in the list compared below.
        EXPECT_FALSE(press_key(entry, GDK_KEY_Escape, GDK_SHIFT_MASK));
        EXPECT_FALSE(press_key(entry, GDK_KEY_a, GdkModifierType(0)));
        EXPECT_EQ(keys_sent(), (std::vector<std::string> { "Escape", "ArrowUp", "ArrowDown" }));
    });
}

} // namespace
