/*
 * Runs the single page navigation against a recording tree and checks which pages it holds and
 * which changes it sends, for two ways of opening a page: a stack nested in the content, and a
 * gate signal that opens one row's page. A test sets a signal or injects a back event, flushes so
 * that the effects run, then reads the page count and the recorded changes as short strings.
 * Changes pile up on the node until a test clears them, so an expected list covers everything
 * since the last clear.
 */
#include "qel_core/nav.hpp"
#include "qel_core/tree/node_records.hpp"
#include "qel_core/tree/ops.hpp"
#include "qel_core_testing/fixture.hpp"
#include "qel_pieces/nav/single.hpp"
#include "qel_pieces/nav/stack.hpp"
#include "qel_reactive/effect.hpp"

#include <gtest/gtest.h>

using namespace qel_pieces;
using qel_core::testing::inject_event;
using qel_core::testing::run_fresh;
using qel_core::tree::NavNodeValue;
namespace event = qel_core::tree::event;

namespace {

// Turns the changes recorded on the node into strings, oldest first, so a test can compare a whole
// sequence at once. A pushed page whose flag is set gets a trailing "+", as in "push:Details+". A
// change of some other kind adds no string.
std::vector<std::string> single_values(qel_core::testing::RecordingTree& tree, NodeId nav)
{
    std::vector<std::string> out;
    for (const NavNodeValue* nav_value : tree.node(nav)->kind_values<qel_core::tree::kinds::Nav, NavNodeValue>()) {
        if (std::holds_alternative<NavNodeValue::Pop>(nav_value->change))
            out.push_back("pop");
        else if (const auto* pushed = std::get_if<NavNodeValue::Pushed>(&nav_value->change))
            out.push_back("push:" + pushed->title + (pushed->flag ? "+" : ""));
        else if (const auto* title = std::get_if<NavNodeValue::Title>(&nav_value->change))
            out.push_back("title:" + title->text);
    }
    return out;
}

// Looks at direct children only, so pages of a navigation nested deeper are not counted.
size_t single_pages(qel_core::testing::RecordingTree& tree, NodeId nav)
{
    size_t count = 0;
    for (NodeId child : tree.node(nav)->children)
        count += tree.node(child)->kind == "qel.nav_page" ? 1 : 0;
    return count;
}

// The tree is declared before the root because members are initialised in declaration order, and
// the root node is created through the tree.
struct SingleRig {
    qel_core::testing::RecordingTree& tree;
    NodeId root;

    SingleRig()
        : tree(qel_core::testing::install_recording_tree())
        , root(tree.add("qel.root"))
    {
        qel_core::testing::install_queue_posters();
        qel_core::tree::tree_add_root(root);
    }
};

} // namespace

TEST(NavSingle, AStackInsideTheContentPushesOntoTheSinglePage)
{
    run_fresh([] {
        SingleRig rig;
        auto keys = qel_reactive::create_signal(std::vector<std::string>());
        nav::NavSingleProps props;
        props.title = "Library";
        // The stack is built straight into the parent it is given, and its pushes are then
        // expected on the outer navigation's node rather than on one of its own.
        props.content = [keys](NodeId parent) {
            return nav::nav_stack_build(nav::nav_stack_spec_new(keys, nav::nav_empty_page()), parent);
        };
        NodeId nav = nav::nav_single_build(std::move(props), rig.root);
        EXPECT_EQ(rig.tree.node(nav)->kind, "qel.nav");
        // A back request with nothing pushed does nothing.
        inject_event(nav, event::Back { 0 });
        EXPECT_TRUE(single_values(rig.tree, nav).empty());

        keys.set({ "history" });
        qel_reactive::flush_now();
        // The page holding the content plus the one pushed for "history".
        EXPECT_EQ(single_pages(rig.tree, nav), 2u);
        inject_event(nav, event::Back { 0 });
        qel_reactive::flush_now();
        EXPECT_TRUE(keys.get_untracked().empty());
        EXPECT_EQ(single_pages(rig.tree, nav), 1u);
        // Nothing was cleared during the test, so the single "pop" also shows that the first back
        // request sent nothing.
        EXPECT_EQ(single_values(rig.tree, nav), (std::vector<std::string> { "push:history", "title:history", "pop" }));
    });
}

TEST(NavSingle, TheGateOpensARowsPageAndBackClosesIt)
{
    run_fresh([] {
        SingleRig rig;
        auto gate = qel_reactive::create_signal(false);
        nav::NavRow row;
        row.id = "details";
        row.title_flag = true;
        // The count is held through a shared pointer because the builder captures by value: copies
        // of the builder still add to the number the test reads.
        auto built = std::make_shared<int>(0);
        nav::NavEntry entry { row, nav::PageBuilder([built] {
                                 ++*built;
                                 return nav::nav_empty_page();
                             }) };
        nav::NavSingleProps props;
        props.title = "Item";
        props.content = [](NodeId parent) { return build_piece(nav::nav_empty_page(), parent); };
        props.gate = gate;
        props.gated_title = qel_core::text_fixed("Details");
        // This matches the id of the entry in the spec below, which is how the gate's page finds
        // its builder.
        props.row_id = "details";
        props.spec = nav::nav_spec({ entry }, std::nullopt);
        NodeId nav = nav::nav_single_build(std::move(props), rig.root);
        EXPECT_TRUE(single_values(rig.tree, nav).empty());
        // The route entry cannot push and closes nothing while the gate is closed.
        EXPECT_FALSE(qel_core::nav::navigate_back());

        gate.set(true);
        qel_reactive::flush_now();
        // The page is built when the gate opens, and once only.
        EXPECT_EQ(*built, 1);
        // The pushed title comes from the gated title, and the "+" from the row's title flag.
        EXPECT_EQ(single_values(rig.tree, nav), (std::vector<std::string> { "push:Details+", "title:Details" }));

        // The native view popped the page itself: the gate closes without a second pop.
        rig.tree.node(nav)->values.clear();
        // With 1 in the event no "pop" is recorded, whereas the Back { 0 } of the stack test did
        // record one. The gate is closed in both the node and the signal either way.
        inject_event(nav, event::Back { 1 });
        qel_reactive::flush_now();
        EXPECT_FALSE(gate.get_untracked());
        EXPECT_EQ(single_pages(rig.tree, nav), 1u);
        EXPECT_EQ(single_values(rig.tree, nav), (std::vector<std::string> { "title:Item" }));

        // Route navigation's back closes an open gate, and this time the page is popped.
        gate.set(true);
        qel_reactive::flush_now();
        // Cleared after the flush, so the push and title of the reopened page stay out of the last
        // comparison.
        rig.tree.node(nav)->values.clear();
        // The same call returned false while the gate was closed; the result tells the caller
        // whether something was there to close.
        EXPECT_TRUE(qel_core::nav::navigate_back());
        qel_reactive::flush_now();
        EXPECT_FALSE(gate.get_untracked());
        EXPECT_EQ(single_values(rig.tree, nav), (std::vector<std::string> { "pop", "title:Item" }));
    });
}
