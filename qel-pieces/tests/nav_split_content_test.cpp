// The split view beside its middle column: what a selected row's page holds in each presentation, the numbers shown
// with the menu's rows, the search resolved into the node's props, the accessible label that follows a page's
// computed title, and the tint of the sidebar rows' icons.
#include "leaf_fixture.hpp"
#include "nav_split_fixture.hpp"
#include "qel_core/ambient.hpp"
#include "qel_core/toolbar.hpp"
#include "qel_core/tree/ops.hpp"
#include "qel_pieces/nav/sidebar_rows.hpp"
#include "qel_pieces/nav/split.hpp"

#include <gtest/gtest.h>

using namespace qel_pieces;
using qel_pieces::leaf_testing::LeafTree;
namespace t = qel_core::tree;

namespace {

// Counts the starting node too, so a count of "qel.nav" taken from the split's own node is at
// least 1. The list is used as a stack; the order of the walk does not matter for a count.
size_t content_kind_count(LeafTree& tree, NodeId from, std::string_view kind)
{
    size_t count = 0;
    std::vector<NodeId> todo { from };
    while (!todo.empty()) {
        NodeId next = todo.back();
        todo.pop_back();
        if (tree.node(next)->kind == kind)
            ++count;
        for (NodeId child : tree.node(next)->children)
            todo.push_back(child);
    }
    return count;
}

// Searches level by level by taking nodes from the front, so the match nearest to the start wins,
// and the starting node itself can be the match. When nothing matches it returns a default NodeId,
// which the tests recognise by an index of 0.
NodeId content_first_of_kind(LeafTree& tree, NodeId from, std::string_view kind)
{
    std::vector<NodeId> todo { from };
    while (!todo.empty()) {
        NodeId next = todo.front();
        todo.erase(todo.begin());
        if (tree.node(next)->kind == kind)
            return next;
        for (NodeId child : tree.node(next)->children)
            todo.push_back(child);
    }
    return {};
}

// Holds the signals and counters that a test shares with the props it builds. The selection starts
// empty and the rows start as "a", "b", "c". A test changes a signal, flushes, and then reads the
// counters to see which builders ran.
struct ContentRig {
    LeafTree& tree;
    NodeId root;
    qel_reactive::Signal<std::optional<std::string>> selection;
    qel_reactive::Signal<std::vector<std::string>> rows;
    // Shared with the row builders through the props, so the test sees pages that are built long
    // after the props were moved into the split.
    std::shared_ptr<std::vector<std::string>> built = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<int> middles = std::make_shared<int>(0);

    ContentRig(LeafTree& tree, NodeId root)
        : tree(tree)
        , root(root)
        , selection(qel_reactive::create_signal(std::optional<std::string>()))
        , rows(qel_reactive::create_signal(std::vector<std::string> { "a", "b", "c" }))
    {
        qel_core::testing::install_queue_posters();
        t::tree_add_root(root);
    }

    nav::NavSplitProps props(std::optional<nav::NavPresentation> presentation)
    {
        return qel_pieces::testing::split_rows_props(selection, rows, built, presentation);
    }

    // With a middle column whose builder counts its calls; row "c" is not shown beside it.
    nav::NavSplitProps props_with_middle(std::optional<nav::NavPresentation> presentation)
    {
        nav::NavSplitProps made = props(presentation);
        // Captures a copy of the pointer rather than the rig, so the builder keeps the counter
        // alive by itself.
        made.middle = [middles = middles] {
            ++*middles;
            return nav::nav_empty_page();
        };
        // An empty selection also differs from "c", so the middle column is shown when nothing is
        // selected.
        made.middle_shown_for = [](const std::optional<std::string>& id) { return id != "c"; };
        return made;
    }
};

} // namespace

TEST(NavSplitContent, BesideTheMiddleColumnAPageFollowsThePresentationAndTheWindowsClasses)
{
    leaf_testing::with_leaf_tree([](LeafTree& tree, NodeId root) {
        ContentRig rig(tree, root);
        auto gate = qel_reactive::create_signal(false);
        nav::NavSplitProps props = rig.props_with_middle(nav::NavPresentation::SwitcherMedium);
        props.gate = gate;
        NodeId nav = nav::nav_split_build(std::move(props), root);
        // Every row's page is built; the middle page once on its own.
        EXPECT_EQ(*rig.built, (std::vector<std::string> { "a", "b", "c" }));
        EXPECT_EQ(*rig.middles, 1);
        // The window's classes are not known yet: rows shown beside the middle column are titled pages, each a
        // navigation of its own; the row kept apart from it is its page alone.
        EXPECT_EQ(content_kind_count(tree, nav, "qel.nav"), 3u);

        // A known, wider window: the titled pages become the middle column beside the row's page.
        qel_core::ambient::set_window_size_classes(qel_core::toolbar::current_window_id(), 1, 1);
        qel_reactive::flush_now();
        EXPECT_EQ(content_kind_count(tree, nav, "qel.nav"), 1u);
        // One call from the first build plus one each for "a" and "b", which now hold the middle
        // column themselves.
        EXPECT_EQ(*rig.middles, 3);
        // Only "a" and "b" are built again. The page of "c" does not depend on the window's
        // classes and is kept.
        EXPECT_EQ(*rig.built, (std::vector<std::string> { "a", "b", "c", "a", "b" }));

        // A compact width makes them titled pages again.
        qel_core::ambient::set_window_size_classes(qel_core::toolbar::current_window_id(), 0, 1);
        qel_reactive::flush_now();
        EXPECT_EQ(content_kind_count(tree, nav, "qel.nav"), 3u);
        // Titled pages do not call the middle builder, so the count stays at 3 while the row pages
        // of "a" and "b" bring the other list from 5 to 7.
        EXPECT_EQ(*rig.middles, 3);
        EXPECT_EQ(rig.built->size(), 7u);

        // A titled page's own navigation opens the row's page over it while the gate is open.
        gate.set(true);
        qel_reactive::flush_now();
        // Opening the gate builds "a" and "b" once more for the pushed pages: 7 + 2 = 9.
        EXPECT_EQ(rig.built->size(), 9u);
        size_t pushed = 0;
        for (NodeId child : tree.node(nav)->children) {
            // The search starts at each child, not at the split's node, which is a "qel.nav"
            // itself and would be found first.
            NodeId inner = content_first_of_kind(tree, child, "qel.nav");
            // A child with no navigation inside, such as the page of "c", is passed over.
            if (inner.index == 0)
                continue;
            for (const auto& value : tree.values_of<t::kinds::Nav, t::NavNodeValue>(inner))
                pushed += std::holds_alternative<t::NavNodeValue::Pushed>(value.change) ? 1 : 0;
        }
        EXPECT_EQ(pushed, 2u);
    });
}

TEST(NavSplitContent, SideBySideThePageHoldsTheRowAloneAndStackedItJoinsTheNavigation)
{
    // Both presentations must give the same result. Unlike the switcher above, they build the page
    // of the selected row alone instead of one for every row.
    for (nav::NavPresentation presentation : { nav::NavPresentation::Split, nav::NavPresentation::Stacked }) {
        leaf_testing::with_leaf_tree([presentation](LeafTree& tree, NodeId root) {
            ContentRig rig(tree, root);
            NodeId nav = nav::nav_split_build(rig.props_with_middle(presentation), root);
            // The selection was empty before the build, so the build itself wrote the first row's
            // id into the signal.
            EXPECT_EQ(rig.selection.get_untracked(), std::optional<std::string>("a"));
            EXPECT_EQ(*rig.built, (std::vector<std::string> { "a" }));
            // The middle column is its own page only: the content holds no second one and makes no navigation.
            EXPECT_EQ(*rig.middles, 1);
            // The one counted is the split's own node.
            EXPECT_EQ(content_kind_count(tree, nav, "qel.nav"), 1u);
        });
    }
}

TEST(NavSplitContent, TheMenuShowsTheRowsNumbersByPosition)
{
    leaf_testing::with_leaf_tree([](LeafTree& tree, NodeId root) {
        ContentRig rig(tree, root);
        // The records are deliberately out of row order, and "gone" names no row, so the result
        // shows how ids are turned into positions.
        auto records = qel_reactive::create_signal(
            std::vector<nav::RowValueRecord> { { "b", 0.5 }, { "gone", 1.0 }, { "a", std::nullopt } });
        nav::NavSplitProps props = rig.props(nav::NavPresentation::Split);
        props.row_values = [records] { return records.get(); };
        NodeId nav = nav::nav_split_build(std::move(props), root);
        NodeId menu = content_first_of_kind(tree, nav, "qel.nav_menu");
        ASSERT_NE(menu.index, 0u);
        using Values = std::vector<std::pair<uint64_t, std::optional<double>>>;
        auto sent = [&] { return tree.values_of<t::kinds::NavMenu, t::NavMenuRowValues>(menu); };
        ASSERT_EQ(sent().size(), 1u);
        // Ids become positions among the rows while the order of the records is kept: "b" is 1 and
        // "a" is 0. "gone" is left out, but a record without a number is still sent, as an empty
        // value.
        EXPECT_EQ(sent().back().values, (Values { { 1, 0.5 }, { 0, std::nullopt } }));

        // The same numbers again send nothing; new ones are sent.
        records.set({ { "b", 0.5 }, { "a", std::nullopt } });
        qel_reactive::flush_now();
        EXPECT_EQ(sent().size(), 1u);
        records.set({ { "b", 0.75 } });
        qel_reactive::flush_now();
        ASSERT_EQ(sent().size(), 2u);
        // "a" has no record any more and is simply absent from the list.
        EXPECT_EQ(sent().back().values, (Values { { 1, 0.75 } }));

        // Reordered rows move the numbers to the rows' new positions.
        rig.rows.set({ "c", "a", "b" });
        qel_reactive::flush_now();
        ASSERT_EQ(sent().size(), 3u);
        // The records were not touched: a change of the rows alone works the positions out again,
        // and "b" moves from 1 to 2.
        EXPECT_EQ(sent().back().values, (Values { { 2, 0.75 } }));
    });
}

TEST(NavSplitContent, TheSearchIsResolvedIntoTheNodesProps)
{
    for (bool searched : { false, true }) {
        leaf_testing::with_leaf_tree([searched](LeafTree& tree, NodeId root) {
            // Turned on before the build, so that the props the node is created with can be read
            // back afterwards.
            tree.keep_props<t::kinds::Nav>();
            ContentRig rig(tree, root);
            nav::NavSplitProps props = rig.props(nav::NavPresentation::Split);
            if (searched) {
                NavSearch search;
                // The caller gives a binding and text values; the node's props checked below hold
                // plain strings, so "ab" must have been read out of the signal by then.
                search.query = qel_reactive::create_binding(qel_reactive::create_signal(std::string("ab")));
                search.placeholder = qel_core::text_fixed("Find");
                search.scopes = { qel_core::text_fixed("All") };
                search.placement = NavSearchPlacement::Inline;
                props.search = std::move(search);
            }
            NodeId nav = nav::nav_split_build(std::move(props), root);
            const auto* node_props = tree.props_of<t::kinds::Nav>(nav);
            ASSERT_TRUE(node_props);
            if (!searched) {
                EXPECT_FALSE(node_props->search);
                // Leaves the callback of this round only; the loop goes on to the round with a
                // search.
                return;
            }
            ASSERT_TRUE(node_props->search);
            EXPECT_EQ(node_props->search->query, "ab");
            EXPECT_EQ(node_props->search->placeholder, "Find");
            EXPECT_EQ(node_props->search->scopes, std::vector<std::string> { "All" });
            EXPECT_EQ(node_props->search->mode, t::NavSearchMode::Inline);
        });
    }
}

TEST(NavSplitContent, AComputedPageTitleIsTheNavigationsAccessibleLabel)
{
    leaf_testing::with_leaf_tree([](LeafTree& tree, NodeId root) {
        ContentRig rig(tree, root);
        auto name = qel_reactive::create_signal(std::string("Inbox"));
        nav::NavSplitProps props;
        props.selection = rig.selection;
        props.presentation = nav::NavPresentation::Stacked;
        nav::NavEntry computed;
        computed.row.id = "in";
        // The function reads the signal each time it runs, so the title can change while its page
        // stays open.
        computed.row.label = qel_core::text_from_fn([name] { return name.get(); });
        nav::NavEntry fixed;
        fixed.row.id = "out";
        fixed.row.label = qel_core::text_fixed("Outbox");
        props.entries = { computed, fixed };
        NodeId nav = nav::nav_split_build(std::move(props), root);
        // The node has no label right after the build; it gets one once a page with a computed
        // title is selected.
        EXPECT_EQ(tree.node(nav)->accessibility.label, std::nullopt);

        rig.selection.set("in");
        qel_reactive::flush_now();
        EXPECT_EQ(tree.node(nav)->accessibility.label, std::optional<std::string>("Inbox"));
        // The selection stays the same here, so the new label can only come from the title being
        // computed again.
        name.set("Archive");
        qel_reactive::flush_now();
        EXPECT_EQ(tree.node(nav)->accessibility.label, std::optional<std::string>("Archive"));

        // A fixed title needs nothing; the page gone, its title no longer reaches the node.
        rig.selection.set("out");
        qel_reactive::flush_now();
        name.set("Drafts");
        qel_reactive::flush_now();
        // Neither "Outbox" nor "Drafts" arrives: the fixed title does not write the label, and the
        // page that followed the name is gone. The last computed label remains on the node.
        EXPECT_EQ(tree.node(nav)->accessibility.label, std::optional<std::string>("Archive"));
    });
}

TEST(NavSidebarRows, AnIconFollowsItsRowsColourAndIsThemedUnlessAPath)
{
    leaf_testing::with_leaf_tree([](LeafTree& tree, NodeId root) {
        ContentRig rig(tree, root);
        tree.keep_props<t::kinds::Image>();
        nav::NavDisplayRow item;
        item.id = "a";
        item.display_id = "item:a";
        item.label = "Alpha";
        item.icon = "mail-symbolic";
        item.icon_color = Color { 1, 0, 0, 1 };
        // The row's data sits in a signal, so the test can change the icon and its colour later
        // without building the row again.
        nav::SidebarRow row { qel_reactive::create_signal(item), qel_reactive::create_signal(std::string("item:a")) };
        NodeId node = nav::nav_list_row_build({ row, rig.selection, std::nullopt }, root);
        NodeId image = content_first_of_kind(tree, node, "qel.image");
        ASSERT_NE(image.index, 0u);
        ASSERT_TRUE(tree.props_of<t::kinds::Image>(image));
        EXPECT_TRUE(tree.props_of<t::kinds::Image>(image)->theme_tint);
        // Gives the tint in force now. A colour known at creation is in the image's props, while
        // later changes arrive as pushed values, so the last pushed value wins and the props count
        // only until the first push. A pushed value without a tint also counts, which is how a
        // removed colour shows up.
        auto tint = [&]() -> std::optional<t::Rgba> {
            auto pushed = tree.values_of<t::kinds::Image>(image);
            return pushed.empty() ? tree.props_of<t::kinds::Image>(image)->tint : pushed.back().tint;
        };
        ASSERT_TRUE(tint());
        EXPECT_EQ(tint()->r, 1);
        EXPECT_EQ(tint()->b, 0);

        item.icon_color = Color { 0, 0, 1, 1 };
        // The signal holds its own copy of the item, so each edit of the local one has to be set
        // again to reach the row.
        row.row.set(item);
        qel_reactive::flush_now();
        ASSERT_TRUE(tint());
        EXPECT_EQ(tint()->b, 1);
        item.icon_color.reset();
        row.row.set(item);
        qel_reactive::flush_now();
        // Removing the colour has to reach the image as a change of its own; otherwise the blue
        // pushed before would still be the last value.
        EXPECT_FALSE(tint());

        // A file path is drawn as it is.
        item.icon = "/usr/share/pixmaps/mail.png";
        row.row.set(item);
        qel_reactive::flush_now();
        // Looked up again because a different icon may be drawn by a new node, in which case the
        // id found earlier would not show the current props.
        image = content_first_of_kind(tree, node, "qel.image");
        ASSERT_TRUE(tree.props_of<t::kinds::Image>(image));
        EXPECT_FALSE(tree.props_of<t::kinds::Image>(image)->theme_tint);
    });
}
