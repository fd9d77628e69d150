/*
 * Builds split views in a recording tree and compares what reaches the native side with what the
 * reactive state says. SplitRig owns the signals that each split reads and the list of page ids
 * built; a test adjusts the props, builds the view, then writes a signal or injects an event.
 * Where a reaction runs through effects, flush_now must come between the change and the checks.
 * The helpers turn recorded values and child nodes into short texts and counts, and clearing a
 * node's values beforehand limits a comparison to one step.
 */
#include "nav_hook_fixture.hpp"
#include "nav_split_fixture.hpp"
#include "qel_core/ambient.hpp"
#include "qel_core/list.hpp"
#include "qel_core/nav.hpp"
#include "qel_core/toolbar.hpp"
#include "qel_core/tree/node_records.hpp"
#include "qel_core/tree/ops.hpp"
#include "qel_core_testing/fixture.hpp"
#include "qel_pieces/kinds/nav_page.hpp"
#include "qel_pieces/nav/context.hpp"
#include "qel_pieces/nav/sidebar_rows.hpp"
#include "qel_pieces/nav/split.hpp"
#include "qel_pieces/row_model.hpp"
#include "qel_reactive/effect.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

using namespace qel_pieces;
using qel_core::testing::inject_event;
using qel_core::testing::run_fresh;
using qel_core::tree::FeatureSupport;
using qel_core::tree::NavNodeValue;
namespace event = qel_core::tree::event;

namespace {

using SplitTestHook = qel_pieces::testing::NavTestHook;

// Keeps the order in which the values were sent, so a test can check the sequence as well as the
// content. Values from the build are included unless the test clears them first.
std::vector<std::string> split_values(qel_core::testing::RecordingTree& tree, NodeId nav)
{
    std::vector<std::string> out;
    for (const NavNodeValue* nav_value : tree.node(nav)->kind_values<qel_core::tree::kinds::Nav, NavNodeValue>()) {
        std::visit(
            [&](const auto& change) {
                using C = std::decay_t<decltype(change)>;
                // The alternatives have different fields, so the branch has to be picked at
                // compile time. A change without its own branch becomes "other" and still makes an
                // exact comparison fail.
                if constexpr (std::is_same_v<C, NavNodeValue::Pop>)
                    out.push_back("pop");
                else if constexpr (std::is_same_v<C, NavNodeValue::Pushed>)
                    out.push_back("push:" + change.title);
                else if constexpr (std::is_same_v<C, NavNodeValue::Show>)
                    out.push_back("show:" + std::to_string(change.index));
                else if constexpr (std::is_same_v<C, NavNodeValue::Gated>)
                    out.push_back(std::string("gated:") + (change.open ? "1" : "0"));
                else if constexpr (std::is_same_v<C, NavNodeValue::Reorder>) {
                    // The former indexes are joined without a separator: { 2, 0, 1, 3 } gives
                    // "reorder:2013". The text is unambiguous as long as each index has one digit.
                    std::string text = "reorder:";
                    for (uint64_t k : change.former)
                        text += std::to_string(k);
                    out.push_back(text);
                } else
                    out.push_back("other");
            },
            nav_value->change);
    }
    return out;
}

// The content pages (role 2) under the node.
size_t split_content_pages(qel_core::testing::RecordingTree& tree, NodeId nav)
{
    // Pages are recognised by kind alone, so the page of a middle column is counted too.
    size_t count = 0;
    for (NodeId child : tree.node(nav)->children) {
        if (tree.node(child)->kind == "qel.nav_page")
            ++count;
    }
    // One page child is not content and is taken off. The node must have at least one page,
    // because the unsigned result would wrap at zero.
    return count - 1;
}

// The selection last sent to the navigation menu.
std::optional<uint64_t> split_menu_selection(qel_core::testing::RecordingTree& tree, NodeId menu)
{
    // Replays the values in order and lets the last one win. A Rows value replaces the selection
    // along with the rows, so it overrides an earlier Selection even when it carries none. The
    // result is also empty when nothing was sent.
    std::optional<uint64_t> selected;
    for (const qel_core::tree::NavMenuValue* menu_value :
        tree.node(menu)->kind_values<qel_core::tree::kinds::NavMenu, qel_core::tree::NavMenuValue>()) {
        if (const auto* selection = std::get_if<qel_core::tree::NavMenuValue::Selection>(&menu_value->change))
            selected = selection->index;
        else
            selected = std::get<qel_core::tree::NavMenuValue::Rows>(menu_value->change).selected;
    }
    return selected;
}

// Walks the subtree depth first, starting with the node itself. A missing menu gives a default id,
// which the tests recognise by index 0.
NodeId split_menu_node(qel_core::testing::RecordingTree& tree, NodeId nav)
{
    std::vector<NodeId> todo { nav };
    while (!todo.empty()) {
        NodeId next = todo.back();
        todo.pop_back();
        if (tree.node(next)->kind == "qel.nav_menu")
            return next;
        for (NodeId child : tree.node(next)->children)
            todo.push_back(child);
    }
    return {};
}

// The state shared by one test. It is created inside run_fresh, and its signals stay at hand so
// that the test can change them after the view is built.
struct SplitRig {
    // Has to be declared before root: members are initialised in declaration order, and root is
    // added to this tree.
    qel_core::testing::RecordingTree& tree;
    NodeId root;
    qel_reactive::Signal<std::optional<std::string>> selection;
    qel_reactive::Signal<std::vector<std::string>> rows;
    // Shared with the fallback page function, which appends an id for each page it makes. A page
    // that is reused adds nothing, so the length tells building from showing again.
    std::shared_ptr<std::vector<std::string>> built = std::make_shared<std::vector<std::string>>();

    SplitRig()
        : tree(qel_core::testing::install_recording_tree())
        , root(tree.add("qel.root"))
        , selection(qel_reactive::create_signal(std::optional<std::string>()))
        , rows(qel_reactive::create_signal(std::vector<std::string> { "a", "b", "c" }))
    {
        // The initialisers have run by now, so the root node exists when it is registered with the
        // tree.
        qel_core::testing::install_queue_posters();
        qel_core::tree::tree_add_root(root);
    }

    // Each call gives new props over the same signals and the same list, so a test can alter the
    // props before it builds.
    nav::NavSplitProps props(std::optional<nav::NavPresentation> presentation)
    {
        return qel_pieces::testing::split_rows_props(selection, rows, built, presentation);
    }
};

} // namespace

TEST(NavSplit, SwitchableViewsBuildEveryPageOnceAndShowTheSelectedOne)
{
    run_fresh([] {
        SplitRig rig;
        // The GTK answers with a new record: switchable views, the first row selected.
        NodeId nav = nav::nav_split_build(rig.props(std::nullopt), rig.root);
        // The menu lies somewhere below the split node, so it is searched for instead of being
        // read from a fixed child position.
        NodeId menu = split_menu_node(rig.tree, nav);
        ASSERT_NE(menu.index, 0u);
        EXPECT_EQ(rig.selection.get_untracked(), std::optional<std::string>("a"));
        EXPECT_EQ(*rig.built, (std::vector<std::string> { "a", "b", "c" }));
        EXPECT_EQ(split_content_pages(rig.tree, nav), 3u);
        EXPECT_EQ(split_menu_selection(rig.tree, menu), std::optional<uint64_t>(0));

        // Drops what the build sent, leaving just the two selection changes to compare.
        rig.tree.node(nav)->values.clear();
        // Flushed separately from the next change, so each selection sends its own value: row b is
        // index 1, then row a is index 0.
        rig.selection.set("b");
        qel_reactive::flush_now();
        rig.selection.set("a");
        qel_reactive::flush_now();
        EXPECT_EQ(split_values(rig.tree, nav), (std::vector<std::string> { "show:1", "show:0" }));
        // Still the three pages from the build: switching shows an existing page and does not make
        // another.
        EXPECT_EQ(rig.built->size(), 3u);

        // Reordered rows reorder the pages; a new row gets its page.
        rig.tree.node(nav)->values.clear();
        // Row a stays selected while its position changes from 0 to 1, and d is new.
        rig.rows.set({ "c", "a", "b", "d" });
        qel_reactive::flush_now();
        // Page d first joins at index 3. The reorder then lists the old index for each new
        // position: c was 2, a was 0, b was 1, d stays 3. The last value shows a at its new index
        // 1.
        EXPECT_EQ(split_values(rig.tree, nav), (std::vector<std::string> { "show:3", "reorder:2013", "show:1" }));
        EXPECT_EQ(split_menu_selection(rig.tree, menu), std::optional<uint64_t>(1));
    });
}

// In the stacked form, changing the selection replaces the one content page, and a back event ends
// in an empty selection.
TEST(NavSplit, OnePaneAtATimeKeepsOnePageAndOneBackAction)
{
    run_fresh([] {
        SplitRig rig;
        NodeId nav = nav::nav_split_build(rig.props(nav::NavPresentation::Stacked), rig.root);
        // Stacked without a middle column: nothing is selected by itself.
        EXPECT_EQ(rig.selection.get_untracked(), std::nullopt);
        // Without a selection there is no content page, not even an empty one.
        EXPECT_EQ(split_content_pages(rig.tree, nav), 0u);

        // Flushed and cleared before the next change, so the comparison below covers the step from
        // a to b and not the first push.
        rig.selection.set("a");
        qel_reactive::flush_now();
        rig.tree.node(nav)->values.clear();
        rig.selection.set("b");
        qel_reactive::flush_now();
        // Page a is popped before b is pushed, so the depth stays at one. The title is the row's
        // label, not its id.
        EXPECT_EQ(split_values(rig.tree, nav), (std::vector<std::string> { "pop", "push:Row b" }));
        EXPECT_EQ(split_content_pages(rig.tree, nav), 1u);

        // The native view's back (it popped the page itself) clears the selection.
        inject_event(nav, event::Back { 1 });
        qel_reactive::flush_now();
        // The page follows the selection: once the event has cleared it, the content page goes as
        // well.
        EXPECT_EQ(rig.selection.get_untracked(), std::nullopt);
        EXPECT_EQ(split_content_pages(rig.tree, nav), 0u);
        // Nothing left to go back from.
        inject_event(nav, event::Back { 0 });
        qel_reactive::flush_now();
        EXPECT_EQ(rig.selection.get_untracked(), std::nullopt);
    });
}

// A selected row that disappears from the list is handled in two ways, depending on keep_unlisted.
TEST(NavSplit, RemovingTheSelectedRowClosesItsPageUnlessKept)
{
    for (bool keep : { false, true }) {
        run_fresh([keep] {
            SplitRig rig;
            // Set before the build, so the view starts on b instead of choosing the first row.
            // That is why b is the first id in the built list.
            rig.selection.set("b");
            nav::NavSplitProps props = rig.props(nav::NavPresentation::Split);
            // The predicate is asked about an id that is no longer listed, and true lets it stay
            // selected. The other round leaves it unset.
            if (keep)
                props.keep_unlisted = [](const std::string& id) { return id == "b"; };
            NodeId nav = nav::nav_split_build(std::move(props), rig.root);
            EXPECT_EQ(split_content_pages(rig.tree, nav), 1u);
            // Removes b, the selected row, and leaves its two neighbours.
            rig.rows.set({ "a", "c" });
            qel_reactive::flush_now();
            if (keep) {
                EXPECT_EQ(rig.selection.get_untracked(), std::optional<std::string>("b"));
                EXPECT_EQ(split_content_pages(rig.tree, nav), 1u);
                // A single entry shows that the page itself survived and was not built a second
                // time.
                EXPECT_EQ(*rig.built, (std::vector<std::string> { "b" }));
            } else {
                // Side by side, the first remaining row becomes selected.
                EXPECT_EQ(rig.selection.get_untracked(), std::optional<std::string>("a"));
                // Page a is built as the replacement, and the count below shows that the page of b
                // did not stay beside it.
                EXPECT_EQ(*rig.built, (std::vector<std::string> { "b", "a" }));
                EXPECT_EQ(split_content_pages(rig.tree, nav), 1u);
            }
        });
    }
}

// A saved selection is restored at build time, later selections are stored, and a deep link in the
// environment keeps the saved one from being used.
TEST(NavSplit, RoutesReachARoutedSplitViewAndItsSelectionIsSavedAndRestored)
{
    // The variable is set before run_fresh and removed after it, so it is in place for the whole
    // build and does not leak into later tests.
    for (bool deeplink : { false, true }) {
        if (deeplink)
            setenv("QEL_DEEPLINK", "elsewhere", 1);
        run_fresh([deeplink] {
            SplitRig rig;
            auto hook = std::make_shared<SplitTestHook>();
            // Must use the same key as route_key below, and the hook has to be installed before
            // the build that reads it.
            hook->saved["prefs"] = "c";
            qel_core::nav::install_nav_hook(hook);
            nav::NavSplitProps props = rig.props(nav::NavPresentation::Split);
            props.routed = true;
            props.route_key = "prefs";
            nav::nav_split_build(std::move(props), rig.root);
            if (deeplink) {
                // The saved "c" is passed over and the side by side default applies: the first
                // row.
                EXPECT_EQ(rig.selection.get_untracked(), std::optional<std::string>("a"));
                // Leaves the lambda and not the test, so the variable is still removed below.
                return;
            }
            EXPECT_EQ(rig.selection.get_untracked(), std::optional<std::string>("c"));
            // A route that names a row is accepted and becomes the selection.
            EXPECT_TRUE(qel_core::nav::navigate_route("b"));
            qel_reactive::flush_now();
            EXPECT_EQ(rig.selection.get_untracked(), std::optional<std::string>("b"));
            EXPECT_EQ(qel_core::nav::current_route(), std::optional<std::string>("b"));
            // No row has this id, so the call reports failure and the selection stays on b.
            EXPECT_FALSE(qel_core::nav::navigate_route("nowhere"));
            EXPECT_EQ(rig.selection.get_untracked(), std::optional<std::string>("b"));
            // The restored selection is stored again as "prefs=c", then the route change as
            // "prefs=b". The refused route leaves no entry.
            EXPECT_EQ(hook->stored, (std::vector<std::string> { "prefs=c", "prefs=b" }));
        });
        unsetenv("QEL_DEEPLINK");
    }
}

// Selecting a row and building its page are separate steps here: the closed gate delays the page
// but not the selection.
TEST(NavSplit, AGatedRowWaitsForItsGate)
{
    run_fresh([] {
        SplitRig rig;
        // Declared before the build, so that the view finds a middle column supported.
        rig.tree.set_support(nav::feature_middle_column, FeatureSupport::Partial);
        auto gate = qel_reactive::create_signal(false);
        nav::NavSplitProps props = rig.props(nav::NavPresentation::Stacked);
        props.gate = gate;
        props.middle = [] { return nav::nav_empty_page(); };
        NodeId nav = nav::nav_split_build(std::move(props), rig.root);
        // With a middle column even a stacked view selects the first row; its page waits behind the gate.
        EXPECT_EQ(rig.selection.get_untracked(), std::optional<std::string>("a"));
        // The selection is already a, yet its page function has not run.
        EXPECT_TRUE(rig.built->empty());
        EXPECT_EQ(split_values(rig.tree, nav), (std::vector<std::string> { "gated:1", "gated:1" }));

        // Opening the gate is enough to build the waiting page; the selection is not set again.
        gate.set(true);
        qel_reactive::flush_now();
        EXPECT_EQ(*rig.built, (std::vector<std::string> { "a" }));
        // Beside the middle page.
        EXPECT_EQ(split_content_pages(rig.tree, nav), 2u);
        // Closing the gate takes the content page away and leaves the middle page, so the count
        // goes from 2 to 1. The selection is kept.
        gate.set(false);
        qel_reactive::flush_now();
        EXPECT_EQ(split_content_pages(rig.tree, nav), 1u);
        EXPECT_EQ(rig.selection.get_untracked(), std::optional<std::string>("a"));
    });
}

namespace {

// Places children and keeps their frames.
class SplitLayoutContext final : public qel_core::layout::LayoutContext {
public:
    // Keyed by the node's index. A later placement overwrites the earlier frame, so one context
    // serves several layout passes.
    std::map<uint32_t, qel_core::layout::NodeFrame> frames;
    // Children report an empty size, so the widths expected below come from the layout and not
    // from measuring.
    qel_core::layout::Size measure_child(NodeId, qel_core::layout::ProposedSize) override { return {}; }
    // Both placement methods store the frame alike, so the test does not depend on which one the
    // layout picks.
    void place_child(NodeId child, qel_core::layout::NodeFrame frame) override { frames[child.index] = frame; }
    void place_child_unmirrored(NodeId child, qel_core::layout::NodeFrame frame) override
    {
        frames[child.index] = frame;
    }
    qel_core::layout::LayoutTraits traits(NodeId) override { return {}; }
    std::vector<NodeId> children(NodeId) override { return {}; }
    qel_core::layout::Size measure_self(qel_core::layout::ProposedSize) override { return {}; }
    std::optional<double> child_baseline(NodeId, double, double) override { return std::nullopt; }
    void set_content_size(double, double) override { }
    double scroll_bar_thickness(bool) override { return 0; }
    void report_overflow(double) override { }
};

} // namespace

// Calls the layout directly on hand-made ids, without building a view. The cells stand for the
// state that a built split would share with its layout.
TEST(NavSplit, TheLayoutGivesTheSidebarTheMiddleColumnAndTheContentTheirWidths)
{
    // The ids need different indexes, because the recorded frames are looked up by index.
    NodeId sidebar { 1, 1 }, middle { 1, 2 }, content { 1, 3 }, sized { 1, 4 };
    nav::NavLayoutCells cells;
    // Takes the size map from a new scope, so that there is one to borrow when the entry for the
    // sized page is written below.
    cells.page_sizes = nav_scope_new({}).page_sizes;
    *cells.sidebar = sidebar;
    *cells.middle = middle;
    (*cells.page_sizes->borrow_mut())[sized] = { 50, 60 };
    nav::NavLayout layout(cells);
    SplitLayoutContext cx;
    // With nothing proposed, the layout falls back to 480 by 640.
    EXPECT_EQ(layout.measure(cx, {}, {}), (qel_core::layout::Size { 480, 640 }));

    struct Case {
        nav::NavPresentation presentation;
        bool middle_shown;
        double width;
        double sidebar, middle, content;
    };
    // Side by side, content gets what is left after the columns and one more unit: 1000 - 240 -
    // 300 - 1 = 459, or 1000 - 240 - 1 = 759 with the middle hidden. At width 200 the remainder is
    // negative and becomes 0. Stacked gives each pane the full width, while the switcher gives it
    // to the content alone.
    for (const Case& c : { Case { nav::NavPresentation::Split, true, 1000, 240, 300, 459 },
             Case { nav::NavPresentation::Split, false, 1000, 240, 300, 759 },
             Case { nav::NavPresentation::Split, true, 200, 240, 300, 0 },
             Case { nav::NavPresentation::Stacked, true, 1000, 1000, 1000, 1000 },
             Case { nav::NavPresentation::Switcher, true, 1000, 240, 300, 1000 } }) {
        *cells.presentation = c.presentation;
        *cells.middle_shown = c.middle_shown;
        // The layout was made before these cells were written, so it has to read them at placement
        // time for the cases to differ.
        layout.place(cx, { sidebar, middle, content, sized }, { 0, 0, c.width, 700 });
        EXPECT_EQ(cx.frames[sidebar.index].width, c.sidebar);
        EXPECT_EQ(cx.frames[middle.index].width, c.middle);
        EXPECT_EQ(cx.frames[content.index].width, c.content);
        EXPECT_EQ(cx.frames[content.index].height, 700);
        // A page with a recorded size gets exactly that size at the origin, whatever the
        // presentation and the width.
        EXPECT_EQ(cx.frames[sized.index], (qel_core::layout::NodeFrame { 0, 0, 50, 60 }));
    }
}

// One built view changes its presentation when the window's size class changes, and keeps the
// pages it can still use.
TEST(NavSplit, AnAdaptingViewFollowsTheWindowsWidthClass)
{
    run_fresh([] {
        SplitRig rig;
        // Support and the first size class are set before the build, because the build already
        // decides on a presentation.
        rig.tree.set_support(nav::feature_adaptive, FeatureSupport::Native);
        NodeId window = qel_core::toolbar::current_window_id();
        qel_core::ambient::set_window_size_classes(window, 4, 1);
        // No fixed presentation is given; the policy set below makes the choice follow the window.
        nav::NavSplitProps props = rig.props(std::nullopt);
        props.presentation_policy = uint8_t(nav::PresentationPolicy::Adaptive);
        NodeId nav = nav::nav_split_build(std::move(props), rig.root);
        // Class 4 starts side by side, with a page for the selected first row and no other.
        EXPECT_EQ(split_content_pages(rig.tree, nav), 1u);
        EXPECT_EQ(*rig.built, (std::vector<std::string> { "a" }));

        // A medium width switches to views: every row gets its page.
        qel_core::ambient::set_window_size_classes(window, 1, 1);
        qel_reactive::flush_now();
        // Pages b and c are added after a, which is kept and not built again.
        EXPECT_EQ(*rig.built, (std::vector<std::string> { "a", "b", "c" }));
        EXPECT_EQ(split_content_pages(rig.tree, nav), 3u);

        // Back to side by side: the shown page alone stays.
        rig.selection.set("b");
        qel_reactive::flush_now();
        qel_core::ambient::set_window_size_classes(window, 3, 1);
        qel_reactive::flush_now();
        EXPECT_EQ(split_content_pages(rig.tree, nav), 1u);
        EXPECT_EQ(rig.selection.get_untracked(), std::optional<std::string>("b"));
        // Page b was built for the switchable views and is reused; the other two are dropped
        // without a rebuild.
        EXPECT_EQ(rig.built->size(), 3u);
    });
}

namespace {

// The same depth-first walk for a kind given by the caller. Children are taken from the end, so
// with several matches a later child's subtree is found first. No match gives a default id with
// index 0.
NodeId split_find_kind(qel_core::testing::RecordingTree& tree, NodeId from, std::string_view kind)
{
    std::vector<NodeId> todo { from };
    while (!todo.empty()) {
        NodeId next = todo.back();
        todo.pop_back();
        if (tree.node(next)->kind == kind)
            return next;
        for (NodeId child : tree.node(next)->children)
            todo.push_back(child);
    }
    return {};
}

} // namespace

// Setting reorder replaces the menu with a list, and a move is checked against the rows before the
// callback hears of it.
TEST(NavSplit, WithRowMovesTheSidebarIsAListWhoseMovesAreChecked)
{
    run_fresh([] {
        SplitRig rig;
        auto moves = std::make_shared<std::vector<std::string>>();
        nav::NavSplitProps props = rig.props(nav::NavPresentation::Split);
        // Row c is fixed. Everything else is movable, an empty id included, since an empty
        // optional does not equal "c".
        props.reorder = nav::NavReorder { [](const std::optional<std::string>& id) {
                                             return id == "c" ? nav::RowMobility::Fixed : nav::RowMobility::Movable;
                                         },
            qel::SharedFn<void(std::optional<std::string>, std::optional<std::string>)>(
                [moves](std::optional<std::string> moving, std::optional<std::string> target) {
                    // Writes a move as "moving>target", with "-" for an id that is absent.
                    moves->push_back(moving.value_or("-") + ">" + target.value_or("-"));
                }) };
        NodeId nav = nav::nav_split_build(std::move(props), rig.root);
        EXPECT_EQ(split_find_kind(rig.tree, nav, "qel.nav_menu").index, 0u);
        NodeId list = split_find_kind(rig.tree, nav, "qel.list");
        ASSERT_NE(list.index, 0u);

        // The result is a number when the move is accepted and a text when it is refused. Row 0 is
        // a and row 1 is b.
        EXPECT_TRUE(std::holds_alternative<uint64_t>(qel_core::list::list_reorder_row_checked(list, 0, 1)));
        // The fixed row refuses.
        EXPECT_TRUE(std::holds_alternative<std::string>(qel_core::list::list_reorder_row_checked(list, 1, 2)));
        // The attempt that involved row c did not reach the callback.
        EXPECT_EQ(*moves, (std::vector<std::string> { "a>b" }));
    });
}

// Builds one sidebar row by itself, without a split around it, and then gives the same node
// different content.
TEST(NavSidebarRows, AListRowSelectsOnATapAndCarriesItsIdAndMenu)
{
    run_fresh([] {
        SplitRig rig;
        std::vector<std::string> routes;
        // Notes each reported route with its title, or "-" without one. The list is captured by
        // reference and must outlive the events injected below.
        qel_core::nav::install_route_observer(
            qel_core::RouteObserver([&](std::string_view text, std::optional<std::string_view> title) {
                routes.push_back(std::string(text) + " " + std::string(title.value_or("-")));
            }));
        nav::NavDisplayRow item;
        item.id = "a b";
        item.display_id = "item:a b";
        item.label = "Alpha";
        item.badge = "3";
        item.menu.push_back(qel_core::tree::MenuEntry {});
        // The row's content sits in a signal, so a later write can turn the existing node into
        // another row.
        nav::SidebarRow row { qel_reactive::create_signal(item), qel_reactive::create_signal(std::string("item:a b")) };
        NodeId node = nav::nav_list_row_build({ row, rig.selection, std::nullopt }, rig.root);
        // The id is built from display_id and not from id, percent-encoded after the prefix: the
        // colon becomes %3A and the space %20.
        EXPECT_EQ(rig.tree.node(node)->id, std::optional<std::string>("sidebar:item%3Aa%20b"));
        ASSERT_TRUE(rig.tree.node(node)->context_menu);
        // The menu is held as a function, so it has to be called to get its entries.
        EXPECT_EQ((*rig.tree.node(node)->context_menu)().size(), 1u);

        inject_event(node, event::Tap { 1, 1 });
        EXPECT_EQ(rig.selection.get_untracked(), std::optional<std::string>("a b"));
        ASSERT_FALSE(routes.empty());
        // The report carries the plain row id and the label as its title, without the "item:"
        // prefix.
        EXPECT_EQ(routes.front(), "a b Alpha");

        // The same cell given a header: a tap changes nothing, and the id follows the row.
        nav::NavDisplayRow header;
        header.header = true;
        header.display_id = "header:s";
        header.label = "Section";
        row.row.set(header);
        qel_reactive::flush_now();
        // Cleared first, so that a tap which wrongly selected something would be visible.
        rig.selection.set(std::nullopt);
        // Counted after the selection was cleared, so the comparison below covers the tap alone.
        size_t reported = routes.size();
        inject_event(node, event::Tap { 1, 1 });
        EXPECT_EQ(rig.selection.get_untracked(), std::nullopt);
        EXPECT_EQ(routes.size(), reported);
        EXPECT_EQ(rig.tree.node(node)->id, std::optional<std::string>("sidebar:header%3As"));
    });
}

// With a tree as sidebar, events name rows by key; item rows lead to a selection and section
// headers to the toggle callback.
TEST(NavSplit, ATreeSidebarSelectsItemsAndReportsSectionToggles)
{
    run_fresh([] {
        SplitRig rig;
        auto toggles = std::make_shared<std::vector<std::string>>();
        nav::NavSplitProps props = rig.props(nav::NavPresentation::Split);
        props.tree_sidebar = 1;
        props.on_section_toggle
            = [toggles](const std::string& key, bool expanded) { toggles->push_back(key + (expanded ? "+" : "-")); };
        // This entry opens a section and is put before the group, which makes it the first row and
        // therefore the initial selection.
        nav::NavEntry top;
        top.row.id = "top";
        top.row.section = nav::NavSection { "s", qel_core::text_fixed("Section") };
        props.entries.insert(props.entries.begin(), std::move(top));
        NodeId nav = nav::nav_split_build(std::move(props), rig.root);
        NodeId tree_node = split_find_kind(rig.tree, nav, "qel.tree");
        ASSERT_NE(tree_node.index, 0u);
        EXPECT_EQ(split_find_kind(rig.tree, nav, "qel.nav_menu").index, 0u);
        EXPECT_EQ(rig.selection.get_untracked(), std::optional<std::string>("top"));

        // Keys are made from display ids, so the row with id b is addressed as "item:b".
        inject_event(tree_node, event::TreeSelectionSet { { row_key(std::string("item:b")) } });
        qel_reactive::flush_now();
        EXPECT_EQ(rig.selection.get_untracked(), std::optional<std::string>("b"));
        // Flag 1 expands and 0 collapses. The callback receives the section's own key "s", without
        // the "header:" prefix.
        inject_event(tree_node, event::TreeRowFlag { row_key(std::string("header:s")), 1 });
        inject_event(tree_node, event::TreeRowFlag { row_key(std::string("header:s")), 0 });
        EXPECT_EQ(*toggles, (std::vector<std::string> { "s+", "s-" }));
    });
}

// Two independent props are checked in one build: the search placement and the extra text of a
// row.
TEST(NavSplit, TheSidebarsSearchGoesToItsToolbarAndExtraTextsToItsRows)
{
    run_fresh([] {
        SplitRig rig;
        nav::NavSplitProps props = rig.props(nav::NavPresentation::Split);
        auto query = qel_reactive::create_signal(std::string("ab"));
        NavSearch search;
        search.query = qel_reactive::create_binding(query);
        search.placement = NavSearchPlacement::Toolbar;
        props.search = std::move(search);
        nav::NavRow extra;
        extra.id = "x";
        props.entries.emplace_back(nav::NavEntry { nav::nav_row_set_extra_text(std::move(extra), "12"), std::nullopt });
        NodeId nav = nav::nav_split_build(std::move(props), rig.root);
        // Run before the snapshot, so that pending effects have had their turn when the toolbar
        // items are read.
        qel_reactive::flush_now();
        bool searched = false;
        for (const auto& item : qel_core::toolbar::toolbar_items_snapshot())
            searched = searched || item.spec.id == nav_search_item_id;
        EXPECT_TRUE(searched);
        NodeId menu = split_menu_node(rig.tree, nav);
        auto sent = rig.tree.node(menu)->kind_values<qel_core::tree::kinds::NavMenu, qel_core::tree::NavMenuValue>();
        ASSERT_FALSE(sent.empty());
        // The latest value must hold rows and not a bare selection, because the std::get below
        // throws for any other alternative.
        const qel_core::tree::NavMenuValue* value = sent.back();
        const auto& rows = std::get<qel_core::tree::NavMenuValue::Rows>(value->change).rows;
        // Three rows from the group and the extra one. The query "ab" does not shorten the list
        // that is sent.
        ASSERT_EQ(rows.values.size(), 4u);
        EXPECT_EQ(rows.values[3], std::optional<std::string>("12"));
    });
}
