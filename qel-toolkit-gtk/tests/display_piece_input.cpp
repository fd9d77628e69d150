// Pieces reached through the GTK tree's routing in a real window: a key typed into a wrapped field reaches the
// wrapper's handler, scroll requests move the scrolled view to what they name (a node found through a decorated
// piece's link among them), a node's context menu opens under a real secondary click and runs its item, work a key
// started waits for the frame that shows the key, and a navigation menu's toggle shows its state and asks under a real
// click.
#include "display_fixture.hpp"

#include "qel_core/text_value.hpp"
#include "qel_core/tree/ops.hpp"
#include "qel_pieces/decorator_methods.hpp"
#include "qel_pieces/kinds/button.hpp"
#include "qel_pieces/kinds/containers.hpp"
#include "qel_pieces/kinds/label.hpp"
#include "qel_pieces/kinds/scroll.hpp"
#include "qel_pieces/kinds/text_field.hpp"
#include "qel_pieces/menus.hpp"
#include "qel_pieces/nav/menu.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/hooks.hpp"
#include "qel_reactive/signal.hpp"
#include "qel_toolkit_gtk/navigation_menu.hpp"
#include "qel_toolkit_gtk/signal.hpp"

#include <gtest/gtest.h>

#include "display_pointer.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace qel_toolkit_gtk::display_testing;
using qel_pieces::PieceBox;
using qel_pieces::ScrollTarget;

NodeId native_below(NodeId node)
{
    return *with_tree([&](NativeTree& tree) { return tree.native_node_below(node); });
}

void settle()
{
    qel_reactive::run_reactive_turn();
    relayout();
    drain_idle();
}

TEST(GtkPieceInput, AKeyTypedIntoAWrappedFieldReachesTheHandlersOfItsWrappers)
{
    run_app("piece_wrapped_keys", [](App& app) {
        auto text = qel_reactive::create_signal(std::string());
        std::vector<std::string> keys;
        // The key handler sits on the padding's node, which has no widget of its own: the field's widget reports
        // the key for the field's node.
        NodeId outer = qel_pieces::text_field(text)
                           .padding(12)
                           .on_key([&](const event::Key& key) { keys.push_back(key.name); })
                           .fill(qel_pieces::FillAxes::Horizontal)
                           .build(app.root());
        settle();
        NodeId field = native_below(outer);
        ASSERT_NE(field, outer);
        EXPECT_FALSE(with_tree([&](NativeTree& tree) { return tree.handler_chain(field); }).empty());
        GtkWidget* entry = app.widget(field);
        click_widget_at(app, entry, 10, 10);
        ASSERT_TRUE(spin_until([&] {
            GtkRoot* root = gtk_widget_get_root(entry);
            GtkWidget* focus = root ? gtk_root_get_focus(root) : nullptr;
            return focus && (focus == entry || gtk_widget_is_ancestor(focus, entry));
        }));
        press_keys(app, "a b Down Escape");
        ASSERT_TRUE(spin_until([&] { return keys.size() >= 2; }));
        EXPECT_EQ(keys, (std::vector<std::string> { "ArrowDown", "Escape" }));
        EXPECT_EQ(text.get_untracked(), "ab") << "typing still reaches the field";
        EXPECT_TRUE(with_tree([&](NativeTree& tree) { return tree.node_snapshot(outer)->focused; }))
            << "the wrapper reads as focused with its field";
    });
}

// A label on a padded row: the padding's node carries the row's id once the row's own node links to it.
PieceBox numbered_row(int i)
{
    return qel_pieces::box_record(qel_pieces::label(qel_core::text_fixed("Row " + std::to_string(i)))
                                      .padding(qel_pieces::Insets { 6, 12, 6, 12 }));
}

// Where the widget is in the scrolled window's view, in the view's coordinates.
graphene_rect_t bounds_in(GtkWidget* widget, GtkWidget* scrolled)
{
    graphene_rect_t bounds {};
    EXPECT_TRUE(gtk_widget_compute_bounds(widget, scrolled, &bounds));
    return bounds;
}

TEST(GtkPieceInput, ScrollRequestsMoveTheViewToWhatTheyName)
{
    run_app("piece_scroll_requests", [](App& app) {
        install_posters();
        auto request = qel_reactive::create_signal(std::optional<ScrollTarget>());
        std::vector<PieceBox> rows;
        for (int i = 0; i < 40; ++i)
            rows.push_back(numbered_row(i));
        NodeId scroll = qel_pieces::scroll(qel_pieces::column(std::move(rows), 4.0))
                            .scroll_request(request)
                            .fill(qel_pieces::FillAxes::Both)
                            .build(app.root());
        scroll = native_below(scroll);
        settle();
        GtkWidget* scrolled = app.widget(scroll);
        ASSERT_TRUE(GTK_IS_SCROLLED_WINDOW(scrolled));
        GtkAdjustment* adjustment = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scrolled));
        ASSERT_TRUE(spin_until(
            [&] { return gtk_adjustment_get_upper(adjustment) > 2 * gtk_adjustment_get_page_size(adjustment); }));
        double page = gtk_adjustment_get_page_size(adjustment);
        auto settled_at = [&](double wanted) {
            return spin_until([&] { return std::fabs(gtk_adjustment_get_value(adjustment) - wanted) < 1; }, 5);
        };
        auto ask = [&](ScrollTarget target) {
            request.set(std::move(target));
            qel_reactive::run_reactive_turn();
        };

        // Row 30 is far below the view; its own node links to its padding, which takes the id.
        NodeId content = *with_tree([&](NativeTree& tree) { return tree.first_child(scroll); });
        std::vector<NodeId> row_nodes = app.tree->node(content)->children;
        ASSERT_EQ(row_nodes.size(), 40u);
        NodeId row30 = row_nodes[30];
        NodeId label30 = native_below(row30);
        ASSERT_NE(label30, row30);
        EXPECT_EQ(with_tree([&](NativeTree& tree) { return tree.resolve_link(label30); }), row30);
        qel_core::tree::tree_set_linked_node_id(label30, "row:30");
        EXPECT_EQ(with_tree([&](NativeTree& tree) { return tree.find_by_id("row:30"); }), row30);

        GtkWidget* label = app.widget(label30);
        ask(ScrollTarget { ScrollTarget::Id { "row:30" } });
        // The least movement that shows the whole padded row: its bottom edge at the view's bottom.
        qel_core::tree::Rect frame = *app.tree->node(row30)->frame;
        ASSERT_TRUE(settled_at(frame.y + frame.height - page)) << gtk_adjustment_get_value(adjustment);
        graphene_rect_t shown = bounds_in(label, scrolled);
        EXPECT_GE(shown.origin.y, 0);
        EXPECT_LE(shown.origin.y + shown.size.height, page + 0.5);
        EXPECT_FALSE(request.get_untracked()) << "a request is reset once posted";

        ask(ScrollTarget { ScrollTarget::Top {} });
        ASSERT_TRUE(settled_at(0));
        ask(ScrollTarget { ScrollTarget::Bottom {} });
        ASSERT_TRUE(settled_at(gtk_adjustment_get_upper(adjustment) - page));
        // The same target again scrolls again, from wherever the user left the view.
        gtk_adjustment_set_value(adjustment, 10);
        ask(ScrollTarget { ScrollTarget::Bottom {} });
        ASSERT_TRUE(settled_at(gtk_adjustment_get_upper(adjustment) - page));
        ask(ScrollTarget { ScrollTarget::Point { 0, 120 } });
        ASSERT_TRUE(settled_at(120));
        // An id no node carries leaves the view where it is.
        ask(ScrollTarget { ScrollTarget::Id { "row:99" } });
        drain_idle();
        spin_for(300);
        EXPECT_NEAR(gtk_adjustment_get_value(adjustment), 120, 1);
    });
}

TEST(GtkPieceInput, ANodesContextMenuOpensUnderARealSecondaryClickAndRunsItsItem)
{
    run_app("piece_context_menu", [](App& app) {
        int renamed = 0;
        qel_pieces::MenuItem rename;
        rename.label = qel_core::text_fixed("Rename");
        rename.id = "row:rename";
        rename.action = qel::SharedFn<void()>([&] { ++renamed; });
        qel_pieces::MenuItem remove;
        remove.label = qel_core::text_fixed("Remove");
        remove.action = qel::SharedFn<void()>([] {});
        NodeId node = qel_pieces::label(qel_core::text_fixed("Right-click this row"))
                          .padding(8)
                          .context_menu({ rename, remove })
                          .build(app.root());
        settle();
        NodeId label = native_below(node);
        // What the automation asks: the menu that answers for the node, nearest first.
        auto menu = with_tree([&](NativeTree& tree) { return tree.menu_for_node(label); });
        ASSERT_TRUE(menu);
        std::vector<qel_core::tree::MenuEntry> entries = (*menu)();
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(std::get<qel_core::tree::MenuItem>(entries[0].value).label, "Rename");

        GtkWidget* widget = app.widget(label);
        pointer_at(app, widget, 8, 8, "click 3");
        GtkWidget* popover = nullptr;
        ASSERT_TRUE(spin_until([&] {
            for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
                 child = gtk_widget_get_next_sibling(child))
                if (GTK_IS_POPOVER_MENU(child) && gtk_widget_get_mapped(child))
                    popover = child;
            return popover != nullptr;
        }));
        GtkWidget* item = nullptr;
        ASSERT_TRUE(spin_until([&] {
            item = nullptr;
            std::vector<GtkWidget*> stack { popover };
            while (!stack.empty() && !item) {
                GtkWidget* w = stack.back();
                stack.pop_back();
                if (GTK_IS_LABEL(w) && std::string_view(gtk_label_get_text(GTK_LABEL(w))) == "Rename"
                    && gtk_widget_get_mapped(w))
                    item = w;
                for (GtkWidget* c = gtk_widget_get_first_child(w); c; c = gtk_widget_get_next_sibling(c))
                    stack.push_back(c);
            }
            return item && gtk_widget_get_width(item) > 0;
        }));
        // The menu is a popup surface of its own, placed relative to the window's: the pointer goes there without
        // moving the window, which would close the menu.
        GtkNative* menu_native = gtk_widget_get_native(item);
        graphene_point_t inside = GRAPHENE_POINT_INIT(6.f, 6.f);
        graphene_point_t in_menu;
        ASSERT_TRUE(gtk_widget_compute_point(item, GTK_WIDGET(menu_native), &inside, &in_menu));
        double sx = 0, sy = 0;
        gtk_native_get_surface_transform(menu_native, &sx, &sy);
        GdkSurface* menu_surface = gtk_native_get_surface(menu_native);
        ASSERT_TRUE(GDK_IS_POPUP(menu_surface));
        int x = int(gdk_popup_get_position_x(GDK_POPUP(menu_surface)) + sx + in_menu.x);
        int y = int(gdk_popup_get_position_y(GDK_POPUP(menu_surface)) + sy + in_menu.y);
        ASSERT_TRUE(run_xdotool_beside(" mousemove --window " + window_xid(app) + " " + std::to_string(x) + " "
            + std::to_string(y) + " sleep 0.1 click 1"));
        ASSERT_TRUE(spin_until([&] { return renamed == 1; }));
        EXPECT_TRUE(spin_until([&] { return !gtk_widget_get_mapped(popover); })) << "the menu closes once chosen";
    });
}

// A press that lands the instant the pointer arrives, as a touchscreen tap does, on a button inside a row that has a
// menu: the button acts, and no menu opens on the row a while later; a press held on the row opens it.
TEST(GtkPieceInput, AButtonPressedTheInstantThePointerArrivesOpensNoMenuOnItsRow)
{
    run_app("button_in_menu_row", [](App& app) {
        int asked = 0;
        int pressed = 0;
        qel_pieces::MenuItem open;
        open.label = qel_core::text_fixed("Open");
        open.action = qel::SharedFn<void()>([] {});
        std::vector<PieceBox> parts;
        parts.push_back(qel_pieces::box_record(qel_pieces::label(qel_core::text_fixed("A visited page"))));
        parts.push_back(
            qel_pieces::box_record(qel_pieces::button(qel_core::text_fixed("Remove")).action([&] { ++pressed; })));
        NodeId node = qel_pieces::arranged(std::move(parts), qel_pieces::Arrangement::Row, 6)
                          .padding(8)
                          .context_menu_fn([&] {
                              ++asked;
                              return std::vector<qel_pieces::MenuItem> { open };
                          })
                          .build(app.root());
        settle();
        GtkWidget* row = app.widget(native_below(node));
        GtkWidget* button = widget_below(row, [](GtkWidget* w) { return GTK_IS_BUTTON(w); });
        ASSERT_TRUE(button);

        // xdotool moves the pointer and presses in one step: the window sees no motion over the button first.
        pointer_at(app, button, gtk_widget_get_width(button) / 2.0, gtk_widget_get_height(button) / 2.0, "click 1");
        ASSERT_TRUE(spin_until([&] { return pressed == 1; }));
        // Well past the long-press time.
        spin_for(1500);
        EXPECT_EQ(asked, 0) << "the row's menu was asked for after its button was pressed";
        auto open_menu = [&] {
            for (GtkWidget* child = gtk_widget_get_first_child(row); child; child = gtk_widget_get_next_sibling(child))
                if (GTK_IS_POPOVER(child) && gtk_widget_get_mapped(child))
                    return child;
            return static_cast<GtkWidget*>(nullptr);
        };
        EXPECT_FALSE(open_menu()) << "a menu opened on the row";

        // Held down on the row itself, the press still opens its menu.
        GtkWidget* label = widget_below(row, [](GtkWidget* w) { return GTK_IS_LABEL(w); });
        ASSERT_TRUE(label);
        pointer_at(app, label, 4, 4, "sleep 0.1");
        ASSERT_TRUE(run_xdotool_beside(" mousedown 1 sleep 1 mouseup 1"));
        ASSERT_TRUE(spin_until([&] { return open_menu() != nullptr; })) << "a long press opened no menu";
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(pressed, 1);
        // The open menu holds the pointer and keys; the tests after this one need them.
        gtk_popover_popdown(GTK_POPOVER(open_menu()));
        EXPECT_TRUE(spin_until([&] { return open_menu() == nullptr; }));
    });
}

// Work a key starts and hands to the key frame hook runs only once the frame that shows the key has been drawn; with no
// key waiting for its frame, the hook takes nothing; a key that changes nothing on the screen still lets it go.
TEST(GtkPieceInput, WorkAKeyStartedWaitsForTheFrameThatShowsTheKey)
{
    run_app("piece_key_frames", [](App& app) {
        auto text = qel_reactive::create_signal(std::string());
        NodeId outer = qel_pieces::text_field(text).fill(qel_pieces::FillAxes::Horizontal).build(app.root());
        settle();
        GtkWidget* entry = app.widget(native_below(outer));
        click_widget_at(app, entry, 10, 10);
        ASSERT_TRUE(spin_until([&] {
            GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(app.window));
            return focus && (focus == entry || gtk_widget_is_ancestor(focus, entry));
        }));
        spin_for(300);

        // What each frame drew the field with, read as the frame ends.
        std::vector<std::string> painted;
        GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(app.window));
        gulong watch = connect_signal<void(GdkFrameClock*)>(clock, "after-paint",
            [&](GdkFrameClock*) { painted.emplace_back(gtk_editable_get_text(GTK_EDITABLE(entry))); });
        struct Deferred {
            std::string text; // the field's text when the work was handed over
            bool taken { false };
            std::optional<size_t> ran_after; // frames painted when it ran
        };
        std::vector<std::shared_ptr<Deferred>> deferred;
        gulong changed = connect_signal<void(GtkEditable*)>(entry, "changed", [&](GtkEditable* editable) {
            auto work = std::make_shared<Deferred>();
            work->text = gtk_editable_get_text(editable);
            qel_reactive::Callback run = [&, work] { work->ran_after = painted.size(); };
            work->taken = qel_reactive::defer_past_key_frame(run);
            deferred.push_back(work);
        });

        hold_display_input();
        ASSERT_TRUE(run_xdotool_beside(" windowfocus --sync " + window_xid(app) + " key --delay 120 a b c"));
        ASSERT_TRUE(spin_until([&] {
            return deferred.size() == 3
                && std::all_of(deferred.begin(), deferred.end(), [](const auto& work) { return work->ran_after; });
        }));
        for (const auto& work : deferred) {
            EXPECT_TRUE(work->taken) << work->text;
            // The frames drawn before the work ran include one showing the key's text, or a later key's when the next
            // key came before a frame could be drawn (a loaded machine).
            auto shown = std::find_if(painted.begin(), painted.end(),
                [&](const std::string& drawn) { return drawn.starts_with(work->text); });
            EXPECT_TRUE(shown != painted.end() && size_t(shown - painted.begin()) < *work->ran_after)
                << "\"" << work->text << "\" ran after " << *work->ran_after << " frames";
        }

        // Once the keys' frames are drawn, nothing waits.
        spin_for(200);
        qel_reactive::Callback unused = [] {};
        EXPECT_FALSE(qel_reactive::defer_past_key_frame(unused));
        EXPECT_TRUE(unused) << "left with the caller";

        // A key that changes nothing on the screen brings a frame of its own for what waits on it.
        bool ran = false;
        size_t frames_before = 0;
        auto controller = gtk_event_controller_key_new();
        connect_signal<gboolean(GtkEventControllerKey*, guint, guint, GdkModifierType)>(
            controller, "key-pressed", gboolean(FALSE), [&](GtkEventControllerKey*, guint, guint, GdkModifierType) {
                frames_before = painted.size();
                qel_reactive::Callback run = [&] { ran = true; };
                EXPECT_TRUE(qel_reactive::defer_past_key_frame(run));
                return gboolean(FALSE);
            });
        gtk_widget_add_controller(entry, controller);
        ASSERT_TRUE(run_xdotool_beside(" windowfocus --sync " + window_xid(app) + " key shift"));
        ASSERT_TRUE(spin_until([&] { return ran; }));
        EXPECT_GT(painted.size(), frames_before);
        gtk_widget_remove_controller(entry, controller);
        g_signal_handler_disconnect(entry, changed);
        g_signal_handler_disconnect(clock, watch);
    });
}

} // namespace

namespace {

qel_pieces::nav::NavMenuProps menu_props(std::vector<std::string> ids)
{
    namespace nav = qel_pieces::nav;
    std::vector<std::variant<nav::NavEntry, nav::NavGroup>> entries;
    for (const std::string& id : ids) {
        nav::NavEntry entry;
        entry.row.id = id;
        entry.row.label = qel_core::text_fixed(id);
        entries.emplace_back(std::move(entry));
    }
    nav::NavMenuProps props;
    props.table = nav::nav_flatten_rows(*nav::nav_spec(std::move(entries), std::nullopt));
    props.menu_node = std::make_shared<NodeId>();
    props.row_ids = std::make_shared<std::vector<std::optional<std::string>>>(props.table.ids);
    props.page_names = std::make_shared<std::vector<std::string>>(props.table.labels);
    props.selection = qel_reactive::create_signal(std::optional<std::string>());
    return props;
}

} // namespace

// The toggle appears only on a menu that has one. A real click asks without changing what is shown; the state shown
// is the one the menu's owner answers with: still off when the action declines, on once it turns the state on.
TEST(GtkPieceInput, ANavigationMenusToggleShowsItsStateAndAsksUnderARealClick)
{
    run_app("piece_nav_menu_toggle", [](App& app) {
        namespace nav = qel_pieces::nav;
        NodeId plain = nav::nav_menu_build(menu_props({ "inbox" }), app.root());
        settle();
        EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(navigation_menu_toggle(app.widget(plain)))));
        qel_core::tree::tree_remove_node_and_sync(plain);

        auto on = qel_reactive::create_signal(false);
        bool allow = false;
        int asked = 0;
        nav::NavMenuProps props = menu_props({ "mail", "news" });
        props.on_toggle = nav::NavMenuToggle { qel_pieces::FlagSource::computed([on] { return on.get(); }), [&, on] {
                                                  ++asked;
                                                  if (allow)
                                                      on.set(true);
                                              } };
        NodeId menu = nav::nav_menu_build(std::move(props), app.root());
        settle();
        GtkToggleButton* toggle = navigation_menu_toggle(app.widget(menu));
        ASSERT_TRUE(toggle);
        ASSERT_TRUE(gtk_widget_get_visible(GTK_WIDGET(toggle)));
        EXPECT_FALSE(gtk_toggle_button_get_active(toggle));
        auto click = [&] {
            GtkWidget* button = GTK_WIDGET(toggle);
            click_widget_at(app, button, gtk_widget_get_width(button) / 2.0, gtk_widget_get_height(button) / 2.0);
        };
        auto presses = [&] {
            return std::count_if(app.events.begin(), app.events.end(), [&](const auto& event) {
                return event.first == menu.word() && std::holds_alternative<event::NavMenuToggle>(event.second);
            });
        };

        click();
        ASSERT_TRUE(spin_until([&] { return presses() == 1; }));
        settle();
        EXPECT_EQ(asked, 1);
        EXPECT_FALSE(gtk_toggle_button_get_active(toggle)) << "declined: the click alone does not turn it on";

        allow = true;
        click();
        ASSERT_TRUE(spin_until([&] { return presses() == 2; }));
        settle();
        EXPECT_EQ(asked, 2);
        EXPECT_TRUE(gtk_toggle_button_get_active(toggle));
        // Pressed while on: nothing is asked and it stays on.
        click();
        ASSERT_TRUE(spin_until([&] { return presses() == 3; }));
        settle();
        EXPECT_EQ(asked, 2);
        EXPECT_TRUE(gtk_toggle_button_get_active(toggle));
        // Turned off elsewhere: shown off, with nothing reported.
        on.set(false);
        settle();
        EXPECT_FALSE(gtk_toggle_button_get_active(toggle));
        EXPECT_EQ(presses(), 3);
    });
}
