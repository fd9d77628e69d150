// The window toolbar in the header bar under a real display: item order on both sides, the boxes' lifecycle, each
// item kind's widget and the event the user's action sends, and item updates that change widgets without echoes.
#include "display_fixture.hpp"

#include "qel_core/toolbar_records.hpp"
#include "qel_spec/symbol.hpp"
#include "qel_toolkit_gtk/named_icons.hpp"
#include "qel_toolkit_gtk/toolbar.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace qel_toolkit_gtk::display_testing;
using qel_core::toolbar::ToolbarEventBox;
using qel_core::tree::HeaderItems;
using qel_core::tree::MenuEntry;
using qel_core::tree::MenuItem;
using qel_spec::ToolbarItemSpec;
namespace kind = qel_spec::toolbar_kind;
namespace change = qel_spec::toolbar_update;
namespace op = qel_core::toolbar::op;
using Placement = qel_core::toolbar::ToolbarPlacement;

// The label is derived from the id ("A" gives "label A"), so the expected texts can be written
// down directly. A handler of 0 stands for an item without an action; other numbers come back in
// the reports.
ToolbarItem make_item(std::string id, qel_spec::ToolbarItemKind item_kind = kind::Button {},
    Placement placement = Placement::Trailing, uint64_t handler = 0)
{
    ToolbarItem item;
    item.spec.id = id;
    item.spec.label = "label " + id;
    item.spec.kind = std::move(item_kind);
    item.handler = handler;
    item.placement = placement;
    return item;
}

// Sends the changes to the main window's toolbar the way the framework does: through the tree, for the root node.
bool send(App& app, std::vector<ToolbarOp> ops)
{
    // All changes of one list travel in a single call and are applied in their order, so a later
    // index counts the items that earlier changes of the same list put in.
    auto items = std::make_shared<HeaderItems>(HeaderItems { std::move(ops) });
    return with_tree([&](NativeTree& tree) { return tree.set_header_items(app.root(), items); });
}

// Expects true for every update sent through here, including those for an unknown id or for a kind
// that does not take the change.
void update(App& app, ToolbarItemUpdate item_update)
{
    EXPECT_TRUE(with_tree([&](NativeTree& tree) { return tree.apply_toolbar_item(app.root(), item_update); }));
}

// The pointer is borrowed from the window's shell; a window without a registered shell gives null.
GtkWidget* header_of(App& app)
{
    auto shell = toolkit_state().window_shells.get(app.window);
    return shell ? (*shell)->header_bar : nullptr;
}

// Gives a borrowed pointer, or null when the window has no toolbar or the toolbar no such id. A
// test that replaces or removes the item must hold its own reference to look at the old widget.
GtkWidget* item_widget(App& app, const std::string& id)
{
    auto record = toolbar_record(app.window);
    if (!record)
        return nullptr;
    auto it = record->widgets.find(id);
    return it == record->widgets.end() ? nullptr : it->second.get();
}

// Copies the direct children in sibling order, so callers can index them and change them while
// looping.
std::vector<GtkWidget*> children(GtkWidget* widget)
{
    std::vector<GtkWidget*> out;
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
        out.push_back(child);
    return out;
}

// The ids of the items a box shows, in order.
std::vector<std::string> shown(App& app, bool start)
{
    auto record = toolbar_record(app.window);
    if (!record)
        return {};
    std::vector<std::string> ids;
    for (GtkWidget* child : children(start ? record->start_box.get() : record->end_box.get())) {
        // A widget in the box that the record does not know shows up as "?", so a leftover widget
        // fails the comparison instead of passing unnoticed.
        std::string id = "?";
        for (auto& [key, widget] : record->widgets)
            if (widget.get() == child)
                id = key;
        ids.push_back(id);
    }
    return ids;
}

// What the toolbar items reported to the application, as short texts.
std::vector<std::string> reports(App& app)
{
    // Keeps the order in which the events came and skips other kinds of event, so one comparison
    // checks content, order and the absence of extra reports.
    std::vector<std::string> out;
    for (auto& [node, payload] : app.events) {
        if (auto* action = std::get_if<event::MenuAction>(&payload)) {
            // Toolbar events are expected under the all-ones node word, which means no particular
            // node. One sent under another word gets " (node)" appended and so fails the
            // comparison.
            out.push_back("action " + std::to_string(action->action_id) + (node == ~uint64_t(0) ? "" : " (node)"));
            continue;
        }
        auto* item = std::get_if<event::ToolbarItem>(&payload);
        if (!item)
            continue;
        std::string where = node == ~uint64_t(0) ? "" : " (node)";
        // The payload is type-erased; one that is missing or of another type is listed as
        // "unknown" rather than dropped.
        const ToolbarEventBox* box = item->update ? item->update->downcast<ToolbarEventBox>() : nullptr;
        if (!box) {
            out.push_back("unknown");
            continue;
        }
        std::string id = std::to_string(item->toolbar_id) + " ";
        std::visit(
            [&](const auto& e) {
                using T = std::decay_t<decltype(e)>;
                // The last branch takes whatever is left and reads its index, so a new event type
                // without an index would not compile here.
                if constexpr (std::is_same_v<T, qel_core::toolbar::event::Text>)
                    out.push_back(id + "text " + e.text + where);
                else if constexpr (std::is_same_v<T, qel_core::toolbar::event::Activated>)
                    out.push_back(id + "submitted" + where);
                else if constexpr (std::is_same_v<T, qel_core::toolbar::event::Toggled>)
                    out.push_back(id + "toggled " + std::to_string(e.on) + where);
                else
                    out.push_back(id + "selected " + std::to_string(e.index) + where);
            },
            box->event);
    }
    return out;
}

// Compares the nearest header bar above the box with the given one; a box that was taken out has
// no such ancestor and gives false.
bool in_header(GtkWidget* header, GtkWidget* box)
{
    return box && gtk_widget_get_ancestor(box, ADW_TYPE_HEADER_BAR) == header;
}

TEST(GtkShellToolbar, ItemsGoInOrderIntoTheirSideAndTheBoxesLeaveWithTheLastItem)
{
    run_app("toolbar_order", [](App& app) {
        GtkWidget* header = header_of(app);
        ASSERT_TRUE(header);
        // The record comes with the first item, so a window that has had none has no record.
        EXPECT_FALSE(toolbar_record_exists(app.window));

        ASSERT_TRUE(send(app, { op::Insert { make_item("A"), 0 } }));
        ASSERT_TRUE(send(app, { op::Insert { make_item("B"), 1 } }));
        EXPECT_EQ(shown(app, false), (std::vector<std::string> { "A", "B" }));
        // Index 0 puts C before both items already there, so the list is C, A, B.
        ASSERT_TRUE(send(app, { op::Insert { make_item("C"), 0 } }));
        EXPECT_EQ(shown(app, false), (std::vector<std::string> { "C", "A", "B" }));

        // Start-side items are anchored on the nearest earlier start-side item, whatever lies between.
        ASSERT_TRUE(send(app,
            { op::Insert { make_item("S", kind::Button {}, Placement::LeadingFirst), 2 },
                op::Insert { make_item("T", kind::Button {}, Placement::Leading), 4 },
                op::Insert { make_item("U", kind::Button {}, Placement::LeadingFirst), 0 },
                op::Insert { make_item("D", kind::Button {}, Placement::TrailingLast), 9 } }));
        // Traced from C, A, B: S at 2 gives C, A, S, B; T at 4 gives C, A, S, B, T; U at 0 goes
        // first; D at 9 is past the end and goes last. Filtered by side that is U, S, T at the
        // start and C, A, B, D at the end. T follows S although B lies between them.
        EXPECT_EQ(shown(app, true), (std::vector<std::string> { "U", "S", "T" }));
        EXPECT_EQ(shown(app, false), (std::vector<std::string> { "C", "A", "B", "D" }));

        auto first = toolbar_record(app.window);
        ASSERT_TRUE(first);
        // The boxes get references of their own, so their parents can still be checked after the
        // toolbar has let go of them.
        auto old_start = first->start_box;
        auto old_end = first->end_box;
        EXPECT_TRUE(in_header(header, old_start.get()));
        EXPECT_TRUE(in_header(header, old_end.get()));
        // Lets go of the record, so that the test holds just the two boxes while the toolbar is
        // emptied.
        first.reset();

        // An unknown id removes nothing; removing everything takes both boxes out and forgets the record.
        ASSERT_TRUE(send(app, { op::Remove { "nope" }, op::Remove { "A" } }));
        // The unknown id does not stop the list: A, named after it, is still removed.
        EXPECT_EQ(shown(app, false), (std::vector<std::string> { "C", "B", "D" }));
        ASSERT_TRUE(send(app,
            { op::Remove { "C" }, op::Remove { "B" }, op::Remove { "D" }, op::Remove { "S" }, op::Remove { "T" },
                op::Remove { "U" } }));
        EXPECT_FALSE(toolbar_record_exists(app.window));
        EXPECT_FALSE(gtk_widget_get_parent(old_start.get()));
        EXPECT_FALSE(gtk_widget_get_parent(old_end.get()));

        // The next insertion builds new boxes.
        ASSERT_TRUE(send(app, { op::Insert { make_item("A"), 0 } }));
        auto second = toolbar_record(app.window);
        ASSERT_TRUE(second);
        // The old box is still held, so its address cannot have been reused and a different
        // pointer really means a new box.
        EXPECT_NE(second->end_box.get(), old_end.get());
        EXPECT_TRUE(in_header(header, second->end_box.get()));
        EXPECT_EQ(shown(app, false), (std::vector<std::string> { "A" }));

        // A second insertion for a shown id replaces its widget; the old one leaves the box.
        GObjectPtr<GtkWidget> old_widget = GObjectPtr<GtkWidget>::ref(item_widget(app, "A"));
        ASSERT_TRUE(send(app, { op::Insert { make_item("A", kind::Label {}), 0 } }));
        // The old button is held for the same reason: a different address then proves that the
        // widget was replaced.
        EXPECT_NE(item_widget(app, "A"), old_widget.get());
        EXPECT_TRUE(GTK_IS_LABEL(item_widget(app, "A")));
        EXPECT_FALSE(gtk_widget_get_parent(old_widget.get()));
        EXPECT_EQ(shown(app, false), (std::vector<std::string> { "A" }));
        // The item list must follow too: the new A takes the place of the old entry instead of
        // joining it.
        EXPECT_EQ(second->items.size(), 1u);

        // A list that only removes what is not there leaves no boxes behind either.
        ASSERT_TRUE(send(app, { op::Remove { "A" } }));
        // By now the toolbar is already gone, so this removal meets a window without one, and the
        // call must still answer true.
        ASSERT_TRUE(send(app, { op::Remove { "A" } }));
        EXPECT_FALSE(toolbar_record_exists(app.window));
        // The record held in the test outlives the toolbar, which lets the box be checked: it has
        // to be empty as well as out of the header bar.
        EXPECT_EQ(children(second->end_box.get()).size(), 0u);
        EXPECT_FALSE(gtk_widget_get_parent(second->end_box.get()));
    });
}

TEST(GtkShellToolbar, AWindowThatGoesTakesItsToolbarWithIt)
{
    run_app("toolbar_window_gone", [](App& app) {
        qel_spec::WindowSpec spec;
        spec.title = "Second";
        auto opened = with_tree(
            [&](NativeTree& tree) { return tree.open_window(spec, qel_core::tree::WindowStyle::Application); });
        ASSERT_EQ(opened.kind, qel_core::tree::WindowOpened::Kind::Opened);
        // The fixture's own window is not used here, because this one has to go during the test;
        // it is found through its root's content widget.
        GtkRoot* root = gtk_widget_get_root(app.widget(opened.root));
        ASSERT_TRUE(root && GTK_IS_WINDOW(root));
        // Held so the window's address stays its own while the registry is asked about it.
        auto window = GObjectPtr<GtkWindow>::ref(GTK_WINDOW(root));
        auto items = std::make_shared<HeaderItems>(HeaderItems { { op::Insert { make_item("A"), 0 } } });
        ASSERT_TRUE(with_tree([&](NativeTree& tree) { return tree.set_header_items(opened.root, items); }));
        auto record = toolbar_record(window.get());
        ASSERT_TRUE(record);
        // Just the box is kept. It must be seen to leave its parent, while the record is released
        // so that the test does not hold on to it.
        GObjectPtr<GtkWidget> end_box = record->end_box;
        record.reset();

        // The window goes when the next layout pass releases the root's widgets.
        with_tree([&](NativeTree& tree) { tree.destroy_root(opened.root); });
        // Destroying the root does not take the toolbar down by itself; the record is still there
        // until the layout pass below.
        EXPECT_TRUE(toolbar_record_exists(window.get()));
        relayout();
        EXPECT_FALSE(toolbar_record_exists(window.get()));
        EXPECT_FALSE(gtk_widget_get_parent(end_box.get()));
    });
}

TEST(GtkShellToolbar, WidgetsOutsideAWindowWithAHeaderBarGetNoToolbar)
{
    run_app("toolbar_no_header", [](App& app) {
        HeaderItems items { { op::Insert { make_item("A"), 0 } } };
        // A new widget has a floating reference; sinking it makes it the test's own, so the unref
        // below frees the button.
        GtkWidget* loose = g_object_ref_sink(gtk_button_new());
        EXPECT_FALSE(install_header_bar_slots(loose, items));
        g_object_unref(loose);

        // A window whose header bar is not shown (an overlay title bar) has no place for items either.
        WindowOptions options;
        options.title_bar_style = qel_core::tree::TitleBarStyle::Overlay;
        // Built directly rather than through the tree, so no root node owns this window and the
        // test has to destroy it.
        WindowParts overlay = build_main_window(app.shell->application, options, false, 0);
        EXPECT_FALSE(install_header_bar_slots(overlay.content, items));
        EXPECT_FALSE(toolbar_record_exists(overlay.window));
        // Called directly and not through update(), which expects true: without a toolbar the
        // answer has to be false.
        EXPECT_FALSE(apply_toolbar_item_update(overlay.window, { "A", change::SetEnabled { false } }));
        gtk_window_destroy(overlay.window);

        // The main window's content does have one.
        EXPECT_TRUE(install_header_bar_slots(app.widget(app.root()), items));
        // The same items that were refused twice are accepted here, so the refusals came from the
        // place and not from the items.
        EXPECT_TRUE(toolbar_record_exists(app.window));
    });
}

TEST(GtkShellToolbar, EachKindBuildsItsWidget)
{
    run_app("toolbar_kinds", [](App&) {
        // The widgets are built on their own, without a window or a toolbar. The builder hands
        // over a reference, which the adopting pointer releases again.
        auto flag = std::make_shared<bool>(false);
        auto build_one
            = [&](ToolbarItem item) { return GObjectPtr<GtkWidget>::adopt(build_toolbar_item_widget(item, flag)); };

        // Buttons: the tooltip falls back to the label; the enabled flag is the sensitivity.
        ToolbarItem plain = make_item("plain");
        plain.spec.enabled = false;
        auto button = build_one(plain);
        ASSERT_TRUE(GTK_IS_BUTTON(button.get()));
        EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(button.get())), "label plain");
        EXPECT_STREQ(gtk_widget_get_tooltip_text(button.get()), "label plain");
        EXPECT_TRUE(has_class(button.get(), "flat"));
        EXPECT_FALSE(gtk_widget_get_sensitive(button.get()));

        // Icons: a symbol with a theme icon shows it, else its own drawing; a symbol without candidates always its
        // drawing; an icon that resolves to nothing falls back to the label.
        ToolbarItem add = make_item("add");
        add.spec.symbol = "Add";
        add.spec.tooltip = "Add one";
        auto add_button = build_one(add);
        EXPECT_STREQ(gtk_widget_get_tooltip_text(add_button.get()), "Add one");
        // Whether the icon exists depends on the installed theme, so the test asks the same lookup
        // and accepts either result: the theme's icon name, or an image as the button's child.
        if (auto themed = lookup_named_icon(qel_spec::Symbol::Add)) {
            EXPECT_EQ(gtk_button_get_icon_name(GTK_BUTTON(add_button.get())), *themed);
        } else {
            EXPECT_TRUE(GTK_IS_IMAGE(gtk_button_get_child(GTK_BUTTON(add_button.get()))));
        }
        ToolbarItem circle = make_item("circle");
        circle.spec.symbol = std::string(*qel_spec::symbol_name(48));
        auto circle_button = build_one(circle);
        EXPECT_TRUE(GTK_IS_IMAGE(gtk_button_get_child(GTK_BUTTON(circle_button.get()))));
        // A button that holds a child widget reports no label, which shows that the drawing
        // replaced the text and was not put beside it.
        EXPECT_FALSE(gtk_button_get_label(GTK_BUTTON(circle_button.get())));
        ToolbarItem missing = make_item("missing");
        missing.spec.symbol = "qel-no-such-icon-anywhere";
        // The button is a temporary that lives to the end of the comparison, so the label it owns
        // is still valid when it is read.
        EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(build_one(missing).get())), "label missing");

        auto toggle = build_one(make_item("t", kind::Toggle { true }));
        ASSERT_TRUE(GTK_IS_TOGGLE_BUTTON(toggle.get()));
        EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(toggle.get())));

        // Search fields: text, a placeholder only when one is given, 24 characters at most.
        auto search = build_one(make_item("s", kind::Search { "abc", "Find pages", {} }));
        ASSERT_TRUE(GTK_IS_SEARCH_ENTRY(search.get()));
        EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(search.get())), "abc");
        // This limits the width the entry asks for, not the length of the text that can be typed.
        EXPECT_EQ(gtk_editable_get_max_width_chars(GTK_EDITABLE(search.get())), 24);
        auto placeholder = [](GtkWidget* entry) {
            char* text = nullptr;
            // The property comes back as a copy that the caller must free; a null is turned into
            // "(none)" so that it can be compared as a string.
            g_object_get(entry, "placeholder-text", &text, nullptr);
            std::string out = text ? text : "(none)";
            g_free(text);
            return out;
        };
        EXPECT_EQ(placeholder(search.get()), "Find pages");
        auto bare = build_one(make_item("s2", kind::Search { "", "", {} }));
        // A plain search entry gives the expected value, so the test does not depend on what GTK
        // uses when no placeholder is set.
        auto reference = GObjectPtr<GtkWidget>::adopt(gtk_search_entry_new());
        EXPECT_EQ(placeholder(bare.get()), placeholder(reference.get()));

        // A segmented choice: a linked box of flat toggles, the selected one pressed.
        auto segmented
            = build_one(make_item("seg", kind::Segmented { { { "One", {} }, { "Two", {} }, { "Three", {} } }, 1 }));
        ASSERT_TRUE(GTK_IS_BOX(segmented.get()));
        EXPECT_TRUE(has_class(segmented.get(), "linked"));
        std::vector<bool> pressed;
        for (GtkWidget* child : children(segmented.get())) {
            ASSERT_TRUE(GTK_IS_TOGGLE_BUTTON(child));
            EXPECT_TRUE(has_class(child, "flat"));
            pressed.push_back(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(child)));
        }
        // The selected index counts from 0, so 1 presses the middle segment.
        EXPECT_EQ(pressed, (std::vector<bool> { false, true, false }));
        // A segment's text is also its tooltip.
        EXPECT_STREQ(gtk_widget_get_tooltip_text(children(segmented.get())[2]), "Three");

        auto label = build_one(make_item("l", kind::Label {}));
        ASSERT_TRUE(GTK_IS_LABEL(label.get()));
        EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(label.get())), "label l");
        EXPECT_TRUE(has_class(label.get(), "dim-label"));
        auto separator = build_one(make_item("sep", kind::Separator {}));
        ASSERT_TRUE(GTK_IS_SEPARATOR(separator.get()));
        // The line has to stand upright, since the items lie side by side.
        EXPECT_EQ(gtk_orientable_get_orientation(GTK_ORIENTABLE(separator.get())), GTK_ORIENTATION_VERTICAL);

        // A menu button's menu: one item per entry.
        MenuItem open;
        open.label = "Open";
        open.action_id = 7;
        MenuItem close;
        close.label = "Close";
        close.action_id = 8;
        auto menu = build_one(make_item(
            "m", kind::Menu { qel_spec::ToolbarMenuEntries::of(std::vector<MenuEntry> { { open }, { close } }) }));
        ASSERT_TRUE(GTK_IS_MENU_BUTTON(menu.get()));
        GMenuModel* model = gtk_menu_button_get_menu_model(GTK_MENU_BUTTON(menu.get()));
        ASSERT_TRUE(model);
        // The entries are not at the top level: the model holds a single section, and both entries
        // are inside it.
        ASSERT_EQ(g_menu_model_get_n_items(model), 1); // one section
        // The link comes back as a new reference, hence the unref below.
        GMenuModel* section = g_menu_model_get_item_link(model, 0, G_MENU_LINK_SECTION);
        EXPECT_EQ(g_menu_model_get_n_items(section), 2);
        g_object_unref(section);
        EXPECT_STREQ(gtk_menu_button_get_label(GTK_MENU_BUTTON(menu.get())), "label m");
    });
}

TEST(GtkShellToolbar, UserActionsOnItemsReachTheApplication)
{
    run_app("toolbar_events", [](App& app) {
        MenuItem open;
        open.label = "Open";
        open.action_id = 7;
        // Items that should report by number get different handlers, 41 to 44, so each report
        // names its source. "mute" and "more" keep 0: the first has nothing to send, and the
        // second reports the action id of the chosen menu entry.
        ASSERT_TRUE(send(app,
            { op::Insert { make_item("go", kind::Button {}, Placement::Trailing, 41), 0 },
                op::Insert { make_item("mute", kind::Button {}), 1 },
                op::Insert { make_item("pin", kind::Toggle { false }, Placement::Trailing, 42), 2 },
                op::Insert { make_item("find", kind::Search {}, Placement::LeadingFirst, 43), 3 },
                op::Insert { make_item("view", kind::Segmented { { { "A", {} }, { "B", {} }, { "C", {} } }, 1 },
                                 Placement::Trailing, 44),
                    4 },
                op::Insert { make_item("more",
                                 kind::Menu { qel_spec::ToolbarMenuEntries::of(std::vector<MenuEntry> { { open } }) }),
                    5 } }));
        // Drops whatever building the toolbar and its window reported, so the comparison below
        // covers the user's actions alone.
        app.events.clear();

        g_signal_emit_by_name(item_widget(app, "go"), "clicked");
        g_signal_emit_by_name(item_widget(app, "mute"), "clicked"); // no action id: nothing
        // Setting the state from code emits the same "toggled" signal as a click, and it is not
        // sent as an update, so it counts as the user's action.
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(item_widget(app, "pin")), TRUE);
        // The text report is expected ahead of "submitted" with no turn of the main loop between
        // them, so it has to go out at the change itself and not after a delay.
        gtk_editable_set_text(GTK_EDITABLE(item_widget(app, "find")), "cats");
        g_signal_emit_by_name(item_widget(app, "find"), "activate");
        // Picking the third segment: the second one going inactive stays silent.
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(children(item_widget(app, "view"))[2]), TRUE);
        // The action's name is "a" plus the entry's action id, here 7, under the prefix "qelmenu".
        // It is activated from the button, so the group must be reachable from there.
        gtk_widget_activate_action(item_widget(app, "more"), "qelmenu.a7", nullptr);

        // Seven actions give six reports, as "mute" adds none. Picking the third segment changes
        // two toggles, yet just the pressed one reports, with its index 2.
        EXPECT_EQ(reports(app),
            (std::vector<std::string> {
                "action 41", "42 toggled 1", "43 text cats", "43 submitted", "44 selected 2", "action 7" }));
    });
}

TEST(GtkShellToolbar, UpdatesChangeItemsWithoutEchoes)
{
    run_app("toolbar_updates", [](App& app) {
        ToolbarItem icon = make_item("icon");
        icon.spec.symbol = std::string(*qel_spec::symbol_name(48));
        ASSERT_TRUE(send(app,
            { op::Insert { icon, 0 }, op::Insert { make_item("text"), 1 },
                op::Insert { make_item("pin", kind::Toggle { false }, Placement::Trailing, 42), 2 },
                op::Insert { make_item("find", kind::Search { "abc", "", {} }, Placement::Trailing, 43), 3 },
                op::Insert { make_item("view", kind::Segmented { { { "A", {} }, { "B", {} }, { "C", {} } }, 0 },
                                 Placement::Trailing, 44),
                    4 },
                op::Insert { make_item("note", kind::Label {}), 5 } }));
        // From here on an entry in the reports would be an echo of an update.
        app.events.clear();
        auto record = toolbar_record(app.window);
        ASSERT_TRUE(record);
        // Looks the item up in the live list at each call, so it shows what the latest update
        // stored. An unknown id throws, which fails the test instead of comparing against nothing.
        auto spec_of = [&](const std::string& id) -> const ToolbarItemSpec& {
            for (const ToolbarItem& item : record->items)
                if (item.spec.id == id)
                    return item.spec;
            throw std::runtime_error("no item " + id);
        };
        // These pointers are read once and used to the end, so the checks also rely on updates
        // changing the widgets in place and not replacing them.
        GtkWidget* find = item_widget(app, "find");
        GtkWidget* pin = item_widget(app, "pin");
        GtkWidget* view = item_widget(app, "view");

        // The first text equals the one already shown, the second differs; neither may come back
        // as a text report.
        update(app, { "find", change::SetText { "abc" } });
        update(app, { "find", change::SetText { "dogs" } });
        EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(find)), "dogs");
        // The stored item has to follow the widget.
        EXPECT_EQ(std::get<kind::Search>(spec_of("find").kind).text, "dogs");
        // Again one update without a change and one with a change. The second flips the toggle,
        // which in the test of user actions gives a "toggled" report and here must not.
        update(app, { "pin", change::SetOn { false } });
        update(app, { "pin", change::SetOn { true } });
        EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(pin)));
        EXPECT_TRUE(std::get<kind::Toggle>(spec_of("pin").kind).on);

        auto pressed = [&] {
            std::vector<bool> out;
            for (GtkWidget* child : children(view))
                out.push_back(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(child)));
            return out;
        };
        // Moving from segment 0 to 1 releases one toggle and presses another, and both changes
        // have to stay silent.
        update(app, { "view", change::Select { 1 } });
        EXPECT_EQ(pressed(), (std::vector<bool> { false, true, false }));
        update(app, { "view", change::Select { 7 } }); // past the end: every segment released
        EXPECT_EQ(pressed(), (std::vector<bool> { false, false, false }));
        // The stored choice does not take the index 7: it stays at 1, the last one in range,
        // although no segment is pressed any more.
        EXPECT_EQ(std::get<kind::Segmented>(spec_of("view").kind).selected, 1u);
        EXPECT_EQ(reports(app), std::vector<std::string> {});

        // Labels: an icon-only button stays icon-only; the tooltip is the tooltip when given, else the label.
        update(app, { "icon", change::SetLabel { "Circle it", std::nullopt } });
        // The new label goes into the tooltip instead, as no explicit one is given; putting it on
        // the button would replace the drawing.
        EXPECT_FALSE(gtk_button_get_label(GTK_BUTTON(item_widget(app, "icon"))));
        EXPECT_STREQ(gtk_widget_get_tooltip_text(item_widget(app, "icon")), "Circle it");
        update(app, { "text", change::SetLabel { "Renamed", std::string("Renamed item") } });
        EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(item_widget(app, "text"))), "Renamed");
        EXPECT_STREQ(gtk_widget_get_tooltip_text(item_widget(app, "text")), "Renamed item");
        // An explicit tooltip is stored with the item too, not just set on the widget.
        EXPECT_EQ(spec_of("text").tooltip, "Renamed item");
        update(app, { "note", change::SetLabel { "3 items", std::nullopt } });
        EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(item_widget(app, "note"))), "3 items");

        update(app, { "find", change::SetPlaceholder { "Search tabs" } });
        char* placeholder = nullptr;
        g_object_get(find, "placeholder-text", &placeholder, nullptr);
        EXPECT_STREQ(placeholder, "Search tabs");
        g_free(placeholder);
        update(app, { "pin", change::SetEnabled { false } });
        EXPECT_FALSE(gtk_widget_get_sensitive(pin));
        // A kind that does not take the update leaves the widget alone.
        update(app, { "pin", change::SetText { "x" } });
        update(app, { "find", change::Focus {} });
        // A search entry passes the focus on to a text widget inside it, so a focused descendant
        // counts as well as the entry itself.
        GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(app.window));
        EXPECT_TRUE(focus && (focus == find || gtk_widget_is_ancestor(focus, find)));

        // An id without a widget only changes the list; a window without a toolbar answers false.
        update(app, { "nope", change::SetEnabled { false } });
        // Covers the updates since the last check too: labels, placeholder, sensitivity, the
        // unsuitable text, focus and the unknown id send nothing either.
        EXPECT_EQ(reports(app), std::vector<std::string> {});
    });
}

} // namespace
