// The container registry: where children land under tab views, view stacks, navigation views and three-pane splits.
#include "display_fixture.hpp"

#include "qel_toolkit_gtk/nav_views.hpp"
#include "qel_toolkit_gtk/qel_cell.hpp"
#include "qel_toolkit_gtk/widgets.hpp"

#include <adwaita.h>

#include <gtest/gtest.h>

namespace {

using namespace qel_toolkit_gtk::display_testing;

// A new child widget with a reference of the test's own.
GtkWidget* owned_label(const char* text)
{
    // A new label's reference is floating. Unless it is sunk here, the first container would take
    // it over, and detaching would free the label while the test still looks at it.
    GtkWidget* label = gtk_label_new(text);
    g_object_ref_sink(label);
    return label;
}

// Follows children through a tab container: index 0 goes to the accessory box, and index n from 1
// on becomes tab page n - 1. Attaching, retitling, detaching and unregistering are checked in that
// order on one container.
TEST(GtkContainers, TabViewsPutIndexZeroAboveTheBarAndTheRestInTitledPages)
{
    run_app("containers-tabs", [](App&) {
        GtkWidget* outer = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        g_object_ref_sink(outer);
        auto tabs = std::make_shared<TabRecord>();
        tabs->accessory = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        tabs->tab_view = GTK_WIDGET(adw_tab_view_new());
        tabs->tab_bar = GTK_WIDGET(adw_tab_bar_new());
        adw_tab_bar_set_view(ADW_TAB_BAR(tabs->tab_bar), ADW_TAB_VIEW(tabs->tab_view));
        for (GtkWidget* part : { tabs->accessory, tabs->tab_bar, tabs->tab_view })
            gtk_box_append(GTK_BOX(outer), part);
        // The flag is shared between the test and the registered container, so the test can see
        // its state after the attaches.
        auto updating = std::make_shared<bool>(false);
        EXPECT_FALSE(register_container(outer, tabs, updating));

        GtkWidget* stray = owned_label("stray");
        GtkWidget* plain_parent = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        g_object_ref_sink(plain_parent);
        // This parent was never registered: the call returns false and leaves the child without a
        // parent.
        EXPECT_FALSE(container_attach_child(plain_parent, stray, 1));
        EXPECT_EQ(gtk_widget_get_parent(stray), nullptr);

        // The lists describe tab pages only, so a child at index 1 takes the first title and the
        // first key, "First" and "a". The number 9 is what the selection target holds further
        // down.
        refresh_container_metadata(outer, 9, { "First", "Second" }, {}, { "a", "b" });
        GtkWidget* accessory = owned_label("accessory");
        GtkWidget* first = owned_label("first");
        GtkWidget* second = owned_label("second");
        EXPECT_TRUE(container_attach_child(outer, accessory, 0));
        EXPECT_TRUE(container_attach_child(outer, first, 1));
        EXPECT_TRUE(container_attach_child(outer, second, 2));
        // The flag must be down once the attaches are over, whatever happened to it in between.
        EXPECT_FALSE(*updating);
        // The accessory goes straight into the box, with no wrapper cell between them.
        EXPECT_EQ(gtk_widget_get_parent(accessory), tabs->accessory);
        // Three children were attached, but the one at index 0 isn't a page and isn't counted.
        EXPECT_EQ(container_child_count(outer), 2u);
        AdwTabView* view = ADW_TAB_VIEW(tabs->tab_view);
        ASSERT_EQ(adw_tab_view_get_n_pages(view), 2);
        EXPECT_STREQ(adw_tab_page_get_title(adw_tab_view_get_nth_page(view, 1)), "Second");
        // A page holds a wrapper cell and the cell holds the child. The page and its key are
        // therefore found through the wrapper, not through the label.
        GtkWidget* wrapper = gtk_widget_get_parent(first);
        EXPECT_TRUE(is_qel_cell(wrapper));
        EXPECT_EQ(adw_tab_page_get_child(adw_tab_view_get_nth_page(view, 0)), wrapper);
        EXPECT_EQ(*tabs->selection_target->borrow(), 9u);
        EXPECT_EQ(tab_page_key(wrapper), "a");

        // Titles follow the node's lists.
        refresh_container_metadata(first, 9, { "Uno", "Dos" }, {}, { "a", "b" });
        // The refresh was handed a page's child instead of the container, and still changed the
        // title of the page at position 0.
        EXPECT_STREQ(adw_tab_page_get_title(adw_tab_view_get_nth_page(view, 0)), "Uno");

        // Index 0 can be detached on its own: the two pages and their count stay as they were.
        EXPECT_TRUE(container_detach_child(outer, accessory));
        EXPECT_EQ(gtk_widget_get_parent(accessory), nullptr);
        EXPECT_TRUE(container_detach_child(outer, stray)); // not a child: nothing changes
        EXPECT_EQ(container_child_count(outer), 2u);
        // Detaching a page's child also closes the page, so the view drops from two pages to one
        // and the wrapper no longer has a key.
        EXPECT_TRUE(container_detach_child(outer, first));
        EXPECT_EQ(gtk_widget_get_parent(first), nullptr);
        EXPECT_EQ(adw_tab_view_get_n_pages(view), 1);
        EXPECT_EQ(container_child_count(outer), 1u);
        EXPECT_FALSE(tab_page_key(wrapper));
        // False means that the parent isn't a registered container. That differs from the stray
        // child above, where a registered container answers true although it had nothing to
        // detach.
        EXPECT_FALSE(container_detach_child(plain_parent, first));

        unregister_container(outer);
        // After unregistering, the count is absent rather than 0, which tells an unknown widget
        // from an empty container.
        EXPECT_FALSE(container_child_count(outer));
        for (GtkWidget* w : { stray, plain_parent, accessory, first, second, outer })
            g_object_unref(w);
    });
}

// Unlike a tab view, a stack keeps its index 0 child as a real page and hides it, so both the
// numbering of names and the child count include it.
TEST(GtkContainers, ViewStacksHideIndexZeroAndShowTheFirstRealPage)
{
    run_app("containers-stack", [](App&) {
        auto stack = std::make_shared<StackRecord>();
        stack->stack = adw_view_stack_new();
        g_object_ref_sink(stack->stack);
        register_container(stack->stack, stack, std::make_shared<bool>(false));
        // These two queries tell the kinds of container apart: a stack answers true here and has
        // no pane split, while the three-pane container further down answers the other way round.
        EXPECT_TRUE(container_is_stack_like(stack->stack));
        EXPECT_EQ(container_pane_split(stack->stack), nullptr);
        // Titles again start with the child at index 1: "Home" for index 1 and "Away" for index 2.
        // Without keys, the third list stays empty.
        refresh_container_metadata(stack->stack, 4, { "Home", "Away" }, {}, {});

        GtkWidget* hidden = owned_label("hidden");
        GtkWidget* home = owned_label("home");
        GtkWidget* away = owned_label("away");
        container_attach_child(stack->stack, hidden, 0);
        AdwViewStack* view = ADW_VIEW_STACK(stack->stack);
        GtkWidget* hidden_wrapper = gtk_widget_get_parent(hidden);
        // A page's name is "p" followed by the child's index, so index 0 is "p0" and index 2 is
        // "p2".
        EXPECT_EQ(adw_view_stack_get_child_by_name(view, "p0"), hidden_wrapper);
        // The stack's page and the wrapper widget each have a visible flag of their own, and both
        // have to be off.
        EXPECT_FALSE(adw_view_stack_page_get_visible(adw_view_stack_get_page(view, hidden_wrapper)));
        EXPECT_FALSE(gtk_widget_get_visible(hidden_wrapper));

        container_attach_child(stack->stack, home, 1);
        container_attach_child(stack->stack, away, 2);
        GtkWidget* home_wrapper = gtk_widget_get_parent(home);
        // The hidden page was added first, but the stack must show the first page with a real
        // index.
        EXPECT_EQ(adw_view_stack_get_visible_child(view), home_wrapper);
        EXPECT_STREQ(adw_view_stack_page_get_title(adw_view_stack_get_page(view, gtk_widget_get_parent(away))), "Away");
        // All three children count here, the hidden one included.
        EXPECT_EQ(container_child_count(stack->stack), 3u);

        EXPECT_TRUE(container_detach_child(stack->stack, away));
        EXPECT_EQ(gtk_widget_get_parent(away), nullptr);
        // The wrapper leaves the stack together with its child, so the name "p2" no longer finds
        // anything.
        EXPECT_EQ(adw_view_stack_get_child_by_name(view, "p2"), nullptr);

        unregister_container(stack->stack);
        for (GtkWidget* w : { hidden, home, away, stack->stack })
            g_object_unref(w);
    });
}

// The title shown in a pushed navigation page's header bar.
const char* page_title(GtkWidget* page)
{
    // The page's first child must be a header bar whose title widget is an AdwWindowTitle, or the
    // casts fail. The returned text belongs to that title widget, so use it before the page goes
    // or its title changes.
    GtkWidget* header = gtk_widget_get_first_child(page);
    return adw_window_title_get_title(ADW_WINDOW_TITLE(adw_header_bar_get_title_widget(ADW_HEADER_BAR(header))));
}

// The first page goes into the leaflet bare. Each later one in this test is built as a page
// holding a header bar and a wrapper cell, with the child inside the cell.
TEST(GtkContainers, NavigationPagesAfterTheFirstGetAHeaderBarWithoutWindowButtons)
{
    run_app("containers-nav", [](App&) {
        auto navigation = std::make_shared<NavigationRecord>();
        navigation->view = adw_leaflet_new();
        g_object_ref_sink(navigation->view);
        register_container(navigation->view, navigation, std::make_shared<bool>(false));

        GtkWidget* first = owned_label("first");
        GtkWidget* second = owned_label("second");
        // The title is recorded for the widget itself and isn't passed to the attach call, so the
        // test also has to forget it at the end.
        set_widget_title(second, "Details");
        container_attach_child(navigation->view, first, 1);
        EXPECT_EQ(gtk_widget_get_parent(first), navigation->view);
        container_attach_child(navigation->view, second, 2);
        AdwLeaflet* leaflet = ADW_LEAFLET(navigation->view);
        // Attaching also shows the new page, so the visible child is the one just built for the
        // second label.
        GtkWidget* page = adw_leaflet_get_visible_child(leaflet);
        GtkWidget* header = gtk_widget_get_first_child(page);
        // An assertion, because page_title and the checks below cast this widget to a header bar.
        ASSERT_TRUE(ADW_IS_HEADER_BAR(header));
        EXPECT_STREQ(page_title(page), "Details");
        EXPECT_FALSE(adw_header_bar_get_show_start_title_buttons(ADW_HEADER_BAR(header)));
        EXPECT_FALSE(adw_header_bar_get_show_end_title_buttons(ADW_HEADER_BAR(header)));
        GtkWidget* wrapper = gtk_widget_get_parent(second);
        EXPECT_TRUE(is_qel_cell(wrapper));
        // The chain is page, wrapper, label: the wrapper sits beside the header bar in the page.
        EXPECT_EQ(gtk_widget_get_parent(wrapper), page);

        // Detaching lets the wrapper go; the page stays until it is popped.
        EXPECT_TRUE(container_detach_child(navigation->view, second));
        EXPECT_EQ(gtk_widget_get_parent(second), nullptr);
        EXPECT_EQ(adw_leaflet_get_visible_child(leaflet), page);

        // A page whose node asks for no title is titled "Qel".
        GtkWidget* third = owned_label("third");
        container_attach_child(navigation->view, third, 3);
        EXPECT_STREQ(page_title(adw_leaflet_get_visible_child(leaflet)), "Qel");

        unregister_container(navigation->view);
        // Only this widget was given a title. The entry is dropped while the pointer is still
        // valid, before the loop gives up the references.
        forget_widget_title(second);
        for (GtkWidget* w : { first, second, third, navigation->view })
            g_object_unref(w);
    });
}

TEST(GtkContainers, ThreePaneChildrenGoToTheirSlotAndSlotTwoByDefault)
{
    run_app("containers-split", [](App&) {
        auto split = std::make_shared<SplitRecord>();
        // The loop variable is a reference to the pointer, so each new cell is stored in the
        // record. The panes aren't put into the outer widget, and the test owns them through the
        // sunk references.
        for (GtkWidget*& pane : split->panes) {
            pane = qel_cell_new();
            g_object_ref_sink(pane);
        }
        GtkWidget* outer = gtk_paned_new(GTK_ORIENTATION_HORIZONTAL);
        g_object_ref_sink(outer);
        register_container(outer, split, std::make_shared<bool>(false), 1);
        EXPECT_FALSE(container_is_stack_like(outer));
        EXPECT_EQ(container_pane_split(outer), split);

        GtkWidget* sidebar = owned_label("sidebar");
        GtkWidget* content = owned_label("content");
        // The slot is recorded on the child before it is attached. The content gets none and so
        // shows the default.
        set_pane_slot(sidebar, 0);
        container_attach_child(outer, sidebar, 1);
        container_attach_child(outer, content, 2);
        // The sidebar was attached at index 1 but lands in pane 0: the recorded slot decides, not
        // the index. The child's parent is the pane itself, with no wrapper between them.
        EXPECT_EQ(gtk_widget_get_parent(sidebar), split->panes[0]);
        EXPECT_EQ(gtk_widget_get_parent(content), split->panes[2]);
        EXPECT_TRUE(container_detach_child(outer, content));
        EXPECT_EQ(gtk_widget_get_parent(content), nullptr);
        // A released child leaves the container's list and its pane.
        container_attach_child(outer, content, 2);
        notify_widget_released(content);
        // Releasing does the work of a detach without the caller naming the container, and the
        // test's reference keeps the label readable.
        EXPECT_EQ(gtk_widget_get_parent(content), nullptr);
        // Only the sidebar remains of the two children.
        EXPECT_EQ(container_child_count(outer), 1u);

        // Releasing the container's widget drops its record and children.
        notify_widget_released(outer);
        EXPECT_FALSE(container_child_count(outer));
        // Takes the sidebar out of its pane by hand, so that it has no parent when the loop gives
        // up the references.
        gtk_widget_unparent(sidebar);
        for (GtkWidget* w : { sidebar, content, outer, split->panes[0], split->panes[1], split->panes[2] })
            g_object_unref(w);
    });
}

TEST(GtkContainers, ScrolledContentAndSizeReports)
{
    run_app("containers-scroll", [](App& app) {
        GtkWidget* scrolled = gtk_scrolled_window_new();
        g_object_ref_sink(scrolled);
        // The lookup goes as deep as the content reaches: an empty scrolled window gives itself,
        // one with an empty viewport gives the viewport, and a filled viewport gives its child.
        EXPECT_EQ(unwrap_scrolled_child(scrolled), scrolled);
        GtkWidget* viewport = gtk_viewport_new(nullptr, nullptr);
        gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scrolled), viewport);
        EXPECT_EQ(unwrap_scrolled_child(scrolled), viewport);
        GtkWidget* content = qel_fixed_new();
        gtk_viewport_set_child(GTK_VIEWPORT(viewport), content);
        EXPECT_EQ(unwrap_scrolled_child(scrolled), content);
        EXPECT_EQ(scrolled_window_of(scrolled), GTK_SCROLLED_WINDOW(scrolled));
        GtkWidget* overlay = gtk_overlay_new();
        g_object_ref_sink(overlay);
        // An overlay without a child has no scrolled window to offer, so the answer is null.
        EXPECT_EQ(scrolled_window_of(overlay), nullptr);
        gtk_overlay_set_child(GTK_OVERLAY(overlay), scrolled);
        EXPECT_EQ(scrolled_window_of(overlay), GTK_SCROLLED_WINDOW(scrolled));
        // The search goes down only, from an overlay to its child. The content lies inside the
        // scrolled window and still gets null.
        EXPECT_EQ(scrolled_window_of(content), nullptr);

        // A changed-size reporter on a wrapper cell in the window: one report per new non-zero size.
        LabelProps props = label_props_of("sized");
        NodeId node = build("qel.label", qel::ErasedRef::of(props));
        GtkWidget* cell = qel_cell_new(true);
        qel_fixed_put(app.widget(app.root()), cell, 0, 0);
        // Sizes of the cell are reported under the node's id, although the cell isn't the widget
        // that was built for that node.
        install_size_report_on_change(cell, node.word());
        // Counts the resize events of this node alone, since the app's list holds events for other
        // targets too.
        auto reports = [&] {
            return std::count_if(app.events.begin(), app.events.end(), [&](auto& e) {
                return e.first == node.word() && std::holds_alternative<qel_core::tree::event::Resize>(e.second);
            });
        };
        // A size of 0 by 0 must stay silent; the wait makes sure that an allocation had time to
        // happen.
        gtk_widget_set_size_request(cell, 0, 0);
        spin_for(50);
        EXPECT_EQ(reports(), 0);
        gtk_widget_set_size_request(cell, 30, 20);
        EXPECT_TRUE(spin_until([&] { return reports() == 1; }));
        // Forces another allocation at the same 30 by 20. The count must stay at 1, since a report
        // needs a changed size.
        gtk_widget_queue_allocate(cell);
        spin_for(50);
        EXPECT_EQ(reports(), 1);
        // Only the width changes, from 30 to 40, and that is enough for a second report.
        gtk_widget_set_size_request(cell, 40, 20);
        EXPECT_TRUE(spin_until([&] { return reports() == 2; }));
        qel_fixed_remove(app.widget(app.root()), cell);
        g_object_unref(overlay);
    });
}

} // namespace

// Text that wraps is taller at its least width than at its natural one: the container's natural height must still be
// at least its minimum, or GTK warns at every measure (it did, some fifty times, as the filter lists page opened).
TEST(GtkContainers, AFixedContainersNaturalSizeIsNeverBelowItsMinimum)
{
    run_app("containers-fixed-measure", [](App&) {
        struct Case {
            const char* name;
            GskTransform* transform; // none: moved only
        };
        // In the scaled case the child is scaled first and then moved, so its point (10, 10) lands
        // at (4 + 15, 6 + 15) = (19, 21). Its minimum and natural sizes have to be taken through
        // the same transform.
        graphene_point_t offset = GRAPHENE_POINT_INIT(4, 6);
        for (const Case& c : { Case { "moved", nullptr },
                 Case { "scaled", gsk_transform_scale(gsk_transform_translate(nullptr, &offset), 1.5f, 1.5f) } }) {
            // Adds the case's name to any failure inside the loop, which otherwise would not tell
            // the moved case from the scaled one.
            SCOPED_TRACE(c.name);
            GtkWidget* fixed = g_object_ref_sink(qel_fixed_new());
            GtkWidget* label = gtk_label_new("Lists of filters that block advertising and tracking, kept up to date "
                                             "from their publishers every few days");
            // Without wrapping, the label's minimum and natural widths would nearly agree, and the
            // height could not shrink as the width grows.
            gtk_label_set_wrap(GTK_LABEL(label), TRUE);
            qel_fixed_put(fixed, label, 0, 12);
            if (c.transform)
                qel_fixed_set_child_transform(fixed, label, c.transform);
            for (GtkOrientation orientation : { GTK_ORIENTATION_HORIZONTAL, GTK_ORIENTATION_VERTICAL }) {
                int minimum = 0, natural = 0, minimum_baseline = 0, natural_baseline = 0;
                // The class's own answer: GTK's measure would mend it after warning.
                GTK_WIDGET_GET_CLASS(fixed)->measure(
                    fixed, orientation, -1, &minimum, &natural, &minimum_baseline, &natural_baseline);
                // Guards the next check: a measure that left both values at 0 would satisfy
                // natural >= minimum without showing anything.
                EXPECT_GT(minimum, 0);
                EXPECT_GE(natural, minimum) << (orientation == GTK_ORIENTATION_VERTICAL ? "height" : "width");
            }
            // Releases the case's own reference. The scale call took over the one from the
            // translate call, so a single unref covers the chain.
            if (c.transform)
                gsk_transform_unref(c.transform);
            g_object_unref(fixed);
        }
    });
}
