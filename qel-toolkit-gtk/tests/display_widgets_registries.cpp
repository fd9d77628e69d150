// Widget registries under a real display: what releasing a widget takes with it, buttons with menus, two-slot
// containers, the sidebar collapse check and picture image states.
#include "display_fixture.hpp"

#include "qel_toolkit_gtk/menus.hpp"
#include "qel_toolkit_gtk/panes.hpp"
#include "qel_toolkit_gtk/registries.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

using namespace qel_toolkit_gtk::display_testing;
using qel_core::tree::MenuItem;

// Turns the floating reference of a new widget into one the test holds. The widget then survives
// being unparented or released, and each call needs a g_object_unref at the end.
GtkWidget* owned(GtkWidget* widget)
{
    g_object_ref_sink(widget);
    return widget;
}

// The release is announced by hand with notify_widget_released while the widgets are still alive.
// That separates what the registries clean up from what GTK does when a widget is destroyed.
TEST(GtkRegistries, ReleasingAWidgetTakesItsSurfaceProviderAndPopoverAlong)
{
    run_app("registries-release", [](App& app) {
        // No surface style: the background colour and radius are the container's own.
        qel_core::tree::ContainerProps tinted { Rgba { 0.2, 0.4, 0.6, 1 }, 6, false };
        NodeId node = build("qel.container", qel::ErasedRef::of(tinted));
        attach(app.root(), node);
        GtkWidget* surface = app.widget(node);
        // Outlives the block below, whose strong reference must be gone before the later checks;
        // optional, since there is no provider to watch until then.
        std::optional<Watch> provider;
        {
            // This reference lasts only to the end of the block. Held any longer, it would keep
            // the provider alive and gone() could not become true.
            GObjectPtr<GtkCssProvider> installed = surface_provider_get(surface);
            ASSERT_TRUE(installed);
            provider.emplace(installed.get());
        }
        EXPECT_FALSE(provider->gone()); // the display holds it
        notify_widget_released(surface);
        EXPECT_FALSE(surface_provider_get(surface));
        EXPECT_TRUE(provider->gone());

        GtkWidget* anchor = owned(gtk_button_new());
        GtkWidget* first = owned(gtk_popover_new());
        GtkWidget* second = owned(gtk_popover_new());
        gtk_widget_set_parent(first, anchor);
        EXPECT_FALSE(popover_store(anchor, first));
        // Storing a second popover for the same anchor hands the first one back and does not touch
        // its parent.
        GObjectPtr<GtkWidget> replaced = popover_store(anchor, second);
        EXPECT_EQ(replaced.get(), first);
        EXPECT_EQ(gtk_widget_get_parent(first), anchor); // the caller takes a replaced one out
        gtk_widget_unparent(first);
        gtk_widget_set_parent(second, anchor);
        // Releasing the anchor both forgets the stored popover and unparents it. GTK expects such
        // a child to be unparented before its parent is finalized.
        notify_widget_released(anchor);
        EXPECT_FALSE(popover_get(anchor));
        EXPECT_EQ(gtk_widget_get_parent(second), nullptr);
        popover_take(anchor); // nothing left: nothing happens
        for (GtkWidget* w : { anchor, first, second })
            g_object_unref(w);
    });
}

// The colour a shown widget paints at its centre, read back from a rendering of it: red, green, blue.
std::array<int, 3> painted_centre(GtkWidget* widget)
{
    // Uses the allocated size, so the widget must have been shown and laid out before; the tests
    // wait for a width above zero first.
    int width = gtk_widget_get_width(widget);
    int height = gtk_widget_get_height(widget);
    GdkPaintable* paintable = gtk_widget_paintable_new(widget);
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, snapshot, width, height);
    g_object_unref(paintable);
    // Consumes the snapshot, so there is nothing else to free, and gives null when nothing was
    // drawn. The colour then stays at -1, which no real pixel can equal.
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    std::array<int, 3> colour { -1, -1, -1 };
    // The cairo renderer works in software and can be realized without a surface, so the reading
    // does not depend on the window's own renderer.
    GskRenderer* renderer = gsk_cairo_renderer_new();
    if (node && gsk_renderer_realize(renderer, nullptr, nullptr)) {
        graphene_rect_t area = GRAPHENE_RECT_INIT(0, 0, float(width), float(height));
        GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &area);
        // Four bytes for each pixel, with no gap between rows: a widget 24 wide has a stride of
        // 96, and 24 rows take 2304 bytes.
        size_t stride = size_t(width) * 4;
        std::vector<guchar> pixels(stride * size_t(height));
        gdk_texture_download(texture, pixels.data(), stride);
        // Downloads are in the cairo order: blue, green, red, alpha on little-endian machines.
        const guchar* centre = &pixels[size_t(height / 2) * stride + size_t(width / 2) * 4];
        // In a 24 by 24 widget the centre is row 12, column 12, at byte 12 * 96 + 12 * 4 = 1200.
        // Alpha is left out, and the channels are premultiplied by it, so a translucent colour
        // reads darker than its nominal value.
        colour = { centre[2], centre[1], centre[0] };
        g_object_unref(texture);
        // GSK requires a realized renderer to be unrealized before its last reference goes.
        gsk_renderer_unrealize(renderer);
    }
    g_object_unref(renderer);
    if (node)
        gsk_render_node_unref(node);
    return colour;
}

// Leaves out all classes but those naming a surface style, so the comparisons do not depend on
// what else GTK or the toolkit put on the widget. An empty result means that no such style is
// applied.
std::vector<std::string> surface_classes(GtkWidget* widget)
{
    std::vector<std::string> found;
    for (const std::string& name : css_classes(widget)) {
        if (name.starts_with("qel-surface-"))
            found.push_back(name);
    }
    return found;
}

// Two widgets go from red and red to blue and red, then to blue and blue. The provider pointers
// show who shares a style, the rendered pixels show that it takes effect, and the watch shows when
// an unused style is dropped.
TEST(GtkRegistries, SurfacesOfTheSameStyleShareItAndOneChangingStyleLeavesTheOthersAsTheyWere)
{
    run_app("registries-shared-surfaces", [](App&) {
        GtkWidget* window = gtk_window_new();
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        gtk_window_set_child(GTK_WINDOW(window), box);
        GtkWidget* surfaces[2];
        for (GtkWidget*& surface : surfaces) {
            // A plain GtkFixed, so the colour has to come from a style; a container made with
            // qel_fixed_new can draw a plain colour itself.
            surface = gtk_fixed_new();
            gtk_widget_set_size_request(surface, 24, 24);
            gtk_box_append(GTK_BOX(box), surface);
        }
        auto [first, second] = surfaces;
        const Rgba red { 1, 0, 0, 1 }, blue { 0, 0, 1, 1 };
        // Colour, clipping and radius are the same in both calls, which is what lets the two
        // widgets share one provider and one class.
        apply_surface_style(first, red, false, 4);
        apply_surface_style(second, red, false, 4);
        gtk_window_present(GTK_WINDOW(window));
        ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(second) && gtk_widget_get_width(second) > 0; }));
        GObjectPtr<GtkCssProvider> shared = surface_provider_get(first);
        ASSERT_TRUE(shared);
        EXPECT_EQ(surface_provider_get(second).get(), shared.get());
        EXPECT_EQ(surface_classes(first), surface_classes(second));
        Watch red_style(shared.get());
        // Drops the test's own reference. From here on only the users of the style can keep it, as
        // the checks on red_style need.
        shared = {};

        // One of them turning blue: the other stays red, and the first keeps no trace of red.
        apply_surface_style(first, blue, false, 4);
        // A changed style reaches the widget's rendering only after the main loop has run.
        spin_for(50);
        EXPECT_NE(surface_provider_get(first).get(), surface_provider_get(second).get());
        // The old class must go when the new one comes, or the widget would match both rules.
        EXPECT_EQ(surface_classes(first).size(), 1u);
        EXPECT_NE(surface_classes(first), surface_classes(second));
        // A radius of 4 on a square of 24 touches only the corners, so the centre shows the pure
        // colour.
        EXPECT_EQ(painted_centre(first), (std::array<int, 3> { 0, 0, 255 }));
        EXPECT_EQ(painted_centre(second), (std::array<int, 3> { 255, 0, 0 }));
        // The second widget still uses red, so the first one leaving must not remove it.
        EXPECT_FALSE(red_style.gone());

        // Both blue: the red style, shown by nobody, goes.
        apply_surface_style(second, blue, false, 4);
        spin_for(50);
        // The second widget joins the blue style that the first already has; no second provider is
        // made for the same look.
        EXPECT_EQ(surface_provider_get(first).get(), surface_provider_get(second).get());
        EXPECT_EQ(painted_centre(second), (std::array<int, 3> { 0, 0, 255 }));
        EXPECT_TRUE(red_style.gone());
        gtk_window_destroy(GTK_WINDOW(window));
    });
}

// A plain colour on a container of ours is drawn by the container, as the style would paint it, without a style of its
// own; rounded corners or clipping still take the style, and dropping them takes it away again.
TEST(GtkRegistries, AContainersPlainColourIsDrawnWithoutAStyleAndPaintsAsOne)
{
    run_app("registries-drawn-colour", [](App&) {
        GtkWidget* window = gtk_window_new();
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        gtk_window_set_child(GTK_WINDOW(window), box);
        // The GtkFixed painted by CSS serves as the reference, and the container from
        // qel_fixed_new is held against it pixel for pixel.
        GtkWidget* styled = gtk_fixed_new();
        GtkWidget* drawn = qel_fixed_new();
        for (GtkWidget* surface : { styled, drawn }) {
            gtk_widget_set_size_request(surface, 24, 24);
            gtk_box_append(GTK_BOX(box), surface);
        }
        gtk_window_present(GTK_WINDOW(window));
        ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(drawn) && gtk_widget_get_width(drawn) > 0; }));
        // One opaque colour and two translucent ones whose channels fall between byte values, for
        // example 0.93 * 255 = 237.15. The container's own drawing must therefore round and blend
        // exactly as the style does.
        for (const Rgba& colour :
            { Rgba { 1, 0, 0, 1 }, Rgba { 0.2, 0.6, 0.5, 0.5 }, Rgba { 0.93, 0.41, 0.07, 0.8 } }) {
            apply_surface_style(styled, colour, false, 0);
            apply_surface_style(drawn, colour, false, 0);
            spin_for(50);
            EXPECT_EQ(painted_centre(drawn), painted_centre(styled)) << colour.r << " " << colour.a;
            // The equal pixels come without a provider or a class, so the colour was indeed drawn
            // by the container.
            EXPECT_FALSE(surface_provider_get(drawn));
            EXPECT_TRUE(surface_classes(drawn).empty());
        }
        const Rgba blue { 0, 0, 1, 1 };
        apply_surface_style(drawn, blue, false, 4);
        spin_for(50);
        EXPECT_TRUE(surface_provider_get(drawn)) << "rounded corners take a style";
        EXPECT_EQ(painted_centre(drawn), (std::array<int, 3> { 0, 0, 255 }));
        // With the colour taken away, blue at the centre could only be a leftover from the
        // container's own drawing or from the previous style.
        apply_surface_style(drawn, std::nullopt, false, 4);
        spin_for(50);
        EXPECT_NE(painted_centre(drawn), (std::array<int, 3> { 0, 0, 255 })) << "no colour left drawn under the style";
        // Back to a radius of 0: the style and its class have to go, and the container takes over
        // the drawing again.
        apply_surface_style(drawn, blue, false, 0);
        spin_for(50);
        EXPECT_FALSE(surface_provider_get(drawn));
        EXPECT_TRUE(surface_classes(drawn).empty());
        EXPECT_EQ(painted_centre(drawn), (std::array<int, 3> { 0, 0, 255 }));
        gtk_window_destroy(GTK_WINDOW(window));
    });
}

// Three buttons are compared: one without a menu reports its click, one with an empty menu does
// nothing at all, and one with an entry opens a popover. The last part removes the menu and
// expects ordinary clicks again.
TEST(GtkRegistries, AButtonWithAMenuOpensItBelowInsteadOfReportingTheClick)
{
    run_app("registries-button-menu", [](App& app) {
        ButtonProps plain_props = button_props_of("Plain");
        ButtonProps menu_props = button_props_of("Menu");
        ButtonProps empty_props = button_props_of("Empty");
        NodeId plain = build("qel.button", qel::ErasedRef::of(plain_props));
        NodeId menu_button = build("qel.button", qel::ErasedRef::of(menu_props));
        NodeId empty_button = build("qel.button", qel::ErasedRef::of(empty_props));
        for (NodeId node : { plain, menu_button, empty_button })
            attach(app.root(), node);
        relayout();
        GtkWidget* with_menu = app.widget(menu_button);
        GtkWidget* with_empty_menu = app.widget(empty_button);
        // The popover is later compared with the button's size, which says something only once the
        // button has been allocated.
        ASSERT_TRUE(spin_until([&] { return gtk_widget_get_width(with_menu) > 0; }));

        int asked = 0;
        MenuItem open;
        open.label = "Open";
        open.action_id = 5;
        // Through the tree, as the framework sets a button's menu.
        with_tree([&](NativeTree& tree) {
            // The menu is given as a function asked when the button is clicked, not as a fixed
            // list. It refers to the local counter, so the menu has to be forgotten before this
            // scope ends, as happens further down.
            tree.set_button_menu(menu_button, [&asked, open] {
                ++asked;
                return std::vector<MenuEntry> { { open } };
            });
        });
        // Registered directly, without the tree. The function returns no entries, so a click opens
        // no popover, yet it is not reported as an activation either.
        button_menu_register(with_empty_menu, { [] { return std::vector<MenuEntry> {}; }, 0 });

        auto clicks_of = [&](NodeId node) {
            return std::count_if(app.events.begin(), app.events.end(),
                [&](auto& e) { return e.first == node.word() && std::holds_alternative<event::Activate>(e.second); });
        };
        g_signal_emit_by_name(app.widget(plain), "clicked");
        EXPECT_EQ(clicks_of(plain), 1);

        g_signal_emit_by_name(with_empty_menu, "clicked");
        EXPECT_EQ(clicks_of(empty_button), 0);
        EXPECT_FALSE(popover_get(with_empty_menu));

        g_signal_emit_by_name(with_menu, "clicked");
        EXPECT_EQ(clicks_of(menu_button), 0);
        EXPECT_EQ(asked, 1);
        // Holds a reference of its own, so the popover can still be examined after it has been
        // closed and taken off the button.
        GObjectPtr<GtkWidget> popover = popover_get(with_menu);
        ASSERT_TRUE(popover);
        EXPECT_TRUE(GTK_IS_POPOVER_MENU(popover.get()));
        EXPECT_EQ(gtk_widget_get_parent(popover.get()), with_menu);
        EXPECT_EQ(gtk_popover_get_position(GTK_POPOVER(popover.get())), GTK_POS_BOTTOM);
        GdkRectangle pointing {};
        // The rectangle pointed to must be set and cover the whole button. Together with the
        // bottom position this places the menu under the button's lower edge.
        ASSERT_TRUE(gtk_popover_get_pointing_to(GTK_POPOVER(popover.get()), &pointing));
        EXPECT_EQ(pointing.width, gtk_widget_get_width(with_menu));
        EXPECT_EQ(pointing.height, gtk_widget_get_height(with_menu));

        // The name ends in the entry's action_id, 5. GTK searches the widget and its ancestors for
        // the action, so finding it from the button shows that the group is installed there.
        EXPECT_TRUE(gtk_widget_activate_action(with_menu, "qelmenu.a5", nullptr));
        // A menu choice is logged under a target with all 64 bits set instead of the button's
        // node, so events_for with the button would miss it.
        EXPECT_TRUE(std::any_of(app.events.begin(), app.events.end(), [](auto& e) {
            auto* action = std::get_if<event::MenuAction>(&e.second);
            return e.first == ~uint64_t(0) && action && action->action_id == 5;
        }));

        // A closed menu leaves its button once the main loop is idle.
        gtk_popover_popdown(GTK_POPOVER(popover.get()));
        EXPECT_TRUE(spin_until([&] { return !gtk_widget_get_parent(popover.get()); }));
        EXPECT_FALSE(popover_get(with_menu));

        // Without its menu the button reports clicks again.
        button_menu_forget(with_menu);
        // The earlier click on this button was not counted, so the total is 1 and not 2.
        g_signal_emit_by_name(with_menu, "clicked");
        EXPECT_EQ(clicks_of(menu_button), 1);
    });
}

// Works on a hand-made pane pair and calls the backend's insert and remove as the tree would. A
// registered slot decides first; without one the child's index picks the pane.
TEST(GtkRegistries, TwoSlotContainersPlaceChildrenBySlotElseByIndex)
{
    run_app("registries-pane-pair", [](App& app) {
        GtkWidget* outer = owned(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));
        auto pair = std::make_shared<PanePair>();
        pair->paned = gtk_paned_new(GTK_ORIENTATION_HORIZONTAL);
        // The position in this array is the slot number: 0 is the start pane and 1 the end pane.
        pair->panes = { qel_cell_new(), qel_cell_new() };
        gtk_paned_set_start_child(GTK_PANED(pair->paned), pair->panes[0]);
        gtk_paned_set_end_child(GTK_PANED(pair->paned), pair->panes[1]);
        gtk_box_append(GTK_BOX(outer), pair->paned);
        // The result is the pair registered before for this widget; here there was none.
        EXPECT_EQ(register_pane_pair(outer, pair), nullptr);

        GtkWidget* slotted = owned(gtk_label_new("slotted"));
        GtkWidget* second = owned(gtk_label_new("second"));
        GtkWidget* third = owned(gtk_label_new("third"));
        // The three children cover what may be known: slotted has a node and a slot, third only a
        // node id, second neither.
        pane_slot_register(slotted, 41, 1);
        toolkit_state().widget_node_ids.insert(third, 43);
        Backend& backend = app.tree->backend();
        WidgetRef parent = widget_ref(outer);
        struct Case {
            GtkWidget* child;
            uint64_t index;
            GtkWidget* pane;
        };
        for (Case c : { Case { slotted, 0, pair->panes[1] }, Case { second, 1, pair->panes[1] },
                 Case { third, 2, pair->panes[0] } }) {
            // slotted goes to pane 1 despite its index 0, because its slot wins. second follows
            // its index 1 into the same pane, and third with index 2 ends in pane 0, so a high
            // index is not clamped to the last pane.
            backend.insert_child_widget(parent, widget_ref(c.child), c.index);
            EXPECT_EQ(gtk_widget_get_parent(c.child), c.pane) << gtk_label_get_text(GTK_LABEL(c.child));
        }
        auto nodes_and_slots = [&] {
            std::vector<std::pair<uint64_t, uint8_t>> out;
            for (const PaneChild& entry : *pair->children.borrow())
                out.emplace_back(entry.node, entry.slot);
            return out;
        };
        // Entries stay in order of insertion and store the slot actually used. The child without a
        // node id is listed with node 0.
        EXPECT_EQ(nodes_and_slots(), (std::vector<std::pair<uint64_t, uint8_t>> { { 41, 1 }, { 0, 1 }, { 43, 0 } }));

        backend.remove_child_widget(parent, widget_ref(slotted));
        EXPECT_EQ(gtk_widget_get_parent(slotted), nullptr);
        EXPECT_EQ(nodes_and_slots(), (std::vector<std::pair<uint64_t, uint8_t>> { { 0, 1 }, { 43, 0 } }));

        // A released child leaves the list with its widget.
        notify_widget_released(second);
        // second has no node id of its own, so its entry has to be found by the widget that was
        // released.
        EXPECT_EQ(nodes_and_slots(), (std::vector<std::pair<uint64_t, uint8_t>> { { 43, 0 } }));

        // Released, the container no longer takes children.
        notify_widget_released(outer);
        EXPECT_EQ(pane_pair_get(outer), nullptr);
        // Attaching and detaching both answer false once the pair is gone, which tells the caller
        // that the child was not handled here.
        EXPECT_FALSE(pane_pair_attach_child(outer, slotted, 0));
        EXPECT_FALSE(pane_pair_detach_child(outer, second));
        for (GtkWidget* w : { slotted, second, third, outer })
            g_object_unref(w);
    });
}

// sidebar_collapse_check only decides and sets the flag, while sidebar_collapse_apply shows or
// hides the sidebar and restores its position. The test calls them by hand first and then through
// the hook on a real allocation.
TEST(GtkRegistries, TheSidebarCollapsesWithoutRoomAndReturnsOnlyWithAMargin)
{
    run_app("registries-collapse", [](App& app) {
        auto record = std::make_shared<SplitRecord>();
        // The test keeps its own reference, because this paned later gets a cell as parent and
        // must outlast the removal of that cell.
        record->outer = owned(gtk_paned_new(GTK_ORIENTATION_HORIZONTAL));
        record->inner = gtk_paned_new(GTK_ORIENTATION_HORIZONTAL);
        record->panes = { qel_cell_new(), qel_cell_new(), qel_cell_new() };
        // The size requests fix the minimum widths that the check works with: 160 for the sidebar
        // and 400 for the inner paned.
        gtk_widget_set_size_request(record->panes[0], 160, -1);
        gtk_widget_set_size_request(record->inner, 400, -1);
        gtk_paned_set_start_child(GTK_PANED(record->outer), record->panes[0]);
        gtk_paned_set_end_child(GTK_PANED(record->outer), record->inner);
        gtk_paned_set_start_child(GTK_PANED(record->inner), record->panes[1]);
        gtk_paned_set_end_child(GTK_PANED(record->inner), record->panes[2]);

        struct Step {
            int width;
            bool changed;
            bool collapsed;
        };
        // Expanded it needs inner + sidebar + 1; collapsed it waits for the remembered position + inner + 25.
        for (Step step : { Step { 0, false, false }, Step { 561, false, false }, Step { 560, true, true },
                 Step { 561, false, true }, Step { 664, false, true }, Step { 665, true, false } }) {
            // 400 + 160 + 1 = 561 still fits and 560 does not. The way back opens at 665, which is
            // 240 + 400 + 25 with the initial remembered position of 240. Between 561 and 664
            // nothing flips, so small resizes do not make the sidebar flicker. A width of 0
            // decides nothing.
            EXPECT_EQ(sidebar_collapse_check(*record, step.width), step.changed) << step.width;
            EXPECT_EQ(record->sidebar_collapsed, step.collapsed) << step.width;
        }

        // Moves the point of return to 300 + 400 + 25 = 725, so 724 must still leave the sidebar
        // collapsed.
        record->remembered_outer = 300;
        EXPECT_TRUE(sidebar_collapse_check(*record, 300));
        sidebar_collapse_apply(*record);
        EXPECT_FALSE(gtk_widget_get_visible(record->panes[0]));
        EXPECT_FALSE(sidebar_collapse_check(*record, 724));
        EXPECT_TRUE(sidebar_collapse_check(*record, 725));
        sidebar_collapse_apply(*record);
        EXPECT_TRUE(gtk_widget_get_visible(record->panes[0]));
        // The remembered position is put back on the paned, so the sidebar returns at 300 and not
        // at its minimum.
        EXPECT_EQ(gtk_paned_get_position(GTK_PANED(record->outer)), 300);

        // A sidebar the node hid is no business of the check.
        record->sidebar_hidden = true;
        EXPECT_FALSE(sidebar_collapse_check(*record, 10));
        EXPECT_FALSE(record->sidebar_collapsed);

        // Installed on the layout's outer cell, a narrow allocation collapses the sidebar once the loop is idle.
        record->sidebar_hidden = false;
        GtkWidget* cell = qel_cell_new(true);
        gtk_widget_set_parent(record->outer, cell);
        // 300 is below the 561 that the expanded layout needs, so the first allocation has to
        // trigger the collapse.
        gtk_widget_set_size_request(cell, 300, 200);
        install_split_hook(cell, record);
        // The cell needs a place in the shown tree, since the hook acts on the width it is
        // allocated.
        qel_fixed_put(app.widget(app.root()), cell, 0, 0);
        EXPECT_TRUE(spin_until([&] { return !gtk_widget_get_visible(record->panes[0]); }));
        EXPECT_TRUE(record->sidebar_collapsed);
        qel_fixed_remove(app.widget(app.root()), cell);
        g_object_unref(record->outer);
    });
}

// A state remembers its picture without owning it. The first half reads the state of an image
// built from props; the second replaces, copies and assigns states and then frees the picture
// under them.
TEST(GtkRegistries, PictureStatesFollowThePictureWithoutKeepingItAlive)
{
    run_app("registries-images", [](App& app) {
        ImageProps props;
        // The asset does not exist, and the state is registered all the same with its name and
        // fit.
        props.source = std::string("no-such-asset");
        props.tint = Rgba { 1, 0, 0, 1 };
        props.fit = qel_core::tree::ContentFit::Fill;
        NodeId node = build("qel.image", qel::ErasedRef::of(props));
        GtkWidget* realised = app.widget(node);
        std::optional<ImageState> state = image_state_get(realised);
        ASSERT_TRUE(state);
        EXPECT_EQ(state->asset(), "no-such-asset");
        EXPECT_EQ(state->geometry().fit, qel_core::tree::ContentFit::Fill);
        EXPECT_EQ(state->picture().get(), realised);

        GtkWidget* picture = owned(gtk_picture_new());
        EXPECT_FALSE(image_register(picture, "first", {}, true));
        // Registering again for the same picture replaces the state and returns the old one, which
        // stays usable by itself.
        std::optional<ImageState> previous = image_register(picture, "second", {}, false);
        ASSERT_TRUE(previous);
        EXPECT_EQ(previous->asset(), "first");
        std::optional<ImageState> copy = image_state_get(picture);
        // Copied first and then overwritten, so both ways of taking over another state's link to
        // the picture are covered.
        ImageState assigned = *previous;
        assigned = *copy;
        previous.reset(); // dropping one state leaves the others following the picture
        EXPECT_EQ(copy->picture().get(), picture);
        EXPECT_EQ(assigned.picture().get(), picture);
        g_object_unref(picture);
        // The test held the last reference, so the picture is freed by the line above. Every
        // surviving state must then answer null instead of a dangling pointer.
        EXPECT_EQ(copy->picture().get(), nullptr);
        EXPECT_EQ(assigned.picture().get(), nullptr);
        // The asset name outlives the picture, and it is the name taken over by the assignment,
        // not the "first" from the copy.
        EXPECT_EQ(assigned.asset(), "second");
    });
}

} // namespace

// The key identifies the connection, not the widget: keeping a new one under key 7 disconnects the
// old one even though it sits on another button.
TEST(GtkRegistries, AConnectionKeptUnderAKeyReplacesTheOneKeptThereBefore)
{
    run_app("registries-keyed", [](App&) {
        int first = 0, second = 0;
        GtkWidget* button = g_object_ref_sink(gtk_button_new());
        GtkWidget* other = g_object_ref_sink(gtk_button_new());
        // The handler gets the address of a counter as its data, so each button's clicks are
        // counted apart.
        auto count = [](GtkButton*, gpointer counter) { ++*static_cast<int*>(counter); };
        gulong a = g_signal_connect(button, "clicked", G_CALLBACK(+count), &first);
        keep_keyed_connection(7, button, a);
        gulong b = g_signal_connect(other, "clicked", G_CALLBACK(+count), &second);
        keep_keyed_connection(7, other, b);
        EXPECT_FALSE(g_signal_handler_is_connected(button, a));
        g_signal_emit_by_name(button, "clicked");
        g_signal_emit_by_name(other, "clicked");
        // Both buttons were clicked, but the first one's handler had been disconnected by then,
        // which leaves 0 and 1.
        EXPECT_EQ(std::pair(first, second), std::pair(0, 1));
        // Another key leaves the first alone; a widget that went is passed over.
        gulong c = g_signal_connect(button, "clicked", G_CALLBACK(+count), &first);
        keep_keyed_connection(8, button, c);
        EXPECT_TRUE(g_signal_handler_is_connected(other, b));
        // This was the last reference, so the button is finalized with its handler while key 7
        // still stands for that connection.
        g_object_unref(other);
        // Replacing the entry now must not try to disconnect from the freed button. The new
        // handler id is 0, which GObject gives to no real connection.
        keep_keyed_connection(7, button, 0);
        EXPECT_TRUE(g_signal_handler_is_connected(button, c));
        g_object_unref(button);
    });
}
