// The small builds the navigation unit gives the settings surfaces: a scroll wrapper, a padded card of children and a
// row of four.
#include "leaf_fixture.hpp"
#include "qel_core/layout/layout_object.hpp"
#include "qel_core/tree/typed_ops.hpp"
#include "qel_pieces/nav/context.hpp"
#include "qel_pieces/nav/wrappers.hpp"
#include "test_kinds.hpp"

#include <gtest/gtest.h>

using namespace qel_pieces;
using qel_pieces::leaf_testing::LeafTree;
namespace t = qel_core::tree;

namespace {

// Makes a piece that adds its name to the shared list at the moment it is built, so the list shows
// the build order and not the order in which the pieces were made. The closure runs after this
// function has returned, which is why it holds copies of the pointer and the name.
PieceBox wrapper_leaf(std::shared_ptr<std::vector<std::string>> order, std::string name)
{
    return nav::nav_piece([order, name](NodeId parent) {
        order->push_back(name);
        return qel_core::tree::build_kind_named<qel_pieces::testing::TestLeafKind>(
            parent, qel_pieces::testing::TestLeaf { name, false, nullptr, false }, {});
    });
}

// Gives the kinds of the direct children in child order, without going deeper. The node must
// exist, as the lookup is dereferenced unchecked.
std::vector<std::string_view> wrapper_kinds(LeafTree& tree, NodeId node)
{
    std::vector<std::string_view> kinds;
    for (NodeId child : tree.node(node)->children)
        kinds.push_back(tree.node(child)->kind);
    return kinds;
}

} // namespace

TEST(NavWrappers, TwoScrollWrappersStandApartEachHoldingItsContent)
{
    leaf_testing::with_leaf_tree([](LeafTree& tree, NodeId root) {
        // Comes before the wrappers are built, because props_of below reads what the tree kept
        // from the build.
        tree.keep_props<t::kinds::Scroll>();
        auto order = std::make_shared<std::vector<std::string>>();
        NodeId first = nav::scroll_wrap(wrapper_leaf(order, "a"), root);
        NodeId second = nav::scroll_wrap(wrapper_leaf(order, "b"), root);
        ASSERT_NE(first, second);
        for (NodeId scroll : { first, second }) {
            EXPECT_EQ(tree.node(scroll)->kind, "qel.scroll");
            // Stops here if no props were kept, since the next line dereferences the result.
            ASSERT_TRUE(tree.props_of<t::kinds::Scroll>(scroll));
            EXPECT_EQ(tree.props_of<t::kinds::Scroll>(scroll)->horizontal, 0);
            EXPECT_EQ(wrapper_kinds(tree, scroll), std::vector<std::string_view> { "test.leaf" });
        }
        // Compares addresses, so two wrappers that shared one layout object would fail.
        EXPECT_NE(tree.node(first)->layout.get(), tree.node(second)->layout.get());
        EXPECT_EQ(*order, (std::vector<std::string> { "a", "b" }));
    });
}

TEST(NavWrappers, APaddedCardHoldsItsChildrenInAStackEvenWhenThereAreNone)
{
    // With a count of 0 the padding and the stack must still be there, the stack simply having no
    // children.
    for (size_t count : { size_t(0), size_t(2) }) {
        leaf_testing::with_leaf_tree([count](LeafTree& tree, NodeId root) {
            auto order = std::make_shared<std::vector<std::string>>();
            std::vector<PieceBox> children;
            for (size_t i = 0; i < count; ++i)
                children.push_back(wrapper_leaf(order, "child" + std::to_string(i)));
            NodeId card = nav::padded_stack_container(std::move(children), root);
            EXPECT_EQ(tree.node(card)->kind, "qel.container");
            // card > padding > stack > children
            ASSERT_EQ(tree.node(card)->children.size(), 1u);
            NodeId padding = tree.node(card)->children.front();
            ASSERT_EQ(tree.node(padding)->children.size(), 1u);
            NodeId stack = tree.node(padding)->children.front();
            EXPECT_EQ(tree.node(stack)->children.size(), count);
            // Every built child adds one name, so this fails if a child is built twice or not at
            // all.
            EXPECT_EQ(order->size(), count);

            // The card is as wide as proposed and as tall as what it holds.
            struct CardContext final : qel_core::layout::LayoutContext {
                // Stays empty until the layout places its child. One frame is enough, as the card
                // has a single child.
                std::optional<qel_core::layout::NodeFrame> placed;
                qel_core::layout::Size measure_child(NodeId, qel_core::layout::ProposedSize proposal) override
                {
                    // The child never takes more than 50 of the width, so a card width of 300 can
                    // only come from the proposal, while the height of 70 can only come from the
                    // child.
                    return { std::min(proposal.width.value_or(50), 50.0), 70 };
                }
                // Both ways of placing write to the same field, so the check does not depend on
                // which one the layout uses.
                void place_child(NodeId, qel_core::layout::NodeFrame frame) override { placed = frame; }
                void place_child_unmirrored(NodeId, qel_core::layout::NodeFrame frame) override { placed = frame; }
                qel_core::layout::LayoutTraits traits(NodeId) override { return {}; }
                std::vector<NodeId> children(NodeId) override { return {}; }
                qel_core::layout::Size measure_self(qel_core::layout::ProposedSize) override { return {}; }
                std::optional<double> child_baseline(NodeId, double, double) override { return std::nullopt; }
                void set_content_size(double, double) override { }
                double scroll_bar_thickness(bool) override { return 0; }
                void report_overflow(double) override { }
            } cx;
            const auto& layout = *tree.node(card)->layout;
            EXPECT_EQ(layout.measure(cx, { padding }, { 300, std::nullopt }), (qel_core::layout::Size { 300, 70 }));
            // The bounds are 500 tall, yet the child is expected at its own 70, at the top and
            // across the full 300.
            layout.place(cx, { padding }, { 0, 0, 300, 500 });
            ASSERT_TRUE(cx.placed);
            EXPECT_EQ(*cx.placed, (qel_core::layout::NodeFrame { 0, 0, 300, 70 }));
        });
    }
}

TEST(NavWrappers, FourChildrenAreBuiltInOrderWithASpacerBeforeTheLabel)
{
    leaf_testing::with_leaf_tree([](LeafTree& tree, NodeId root) {
        auto order = std::make_shared<std::vector<std::string>>();
        // The pieces are built straight into this row, so its child list is the result to check.
        NodeId row = tree.add("test.row", root);
        nav::children_four_build(
            wrapper_leaf(order, "icon"), wrapper_leaf(order, "pair"), wrapper_leaf(order, "label"), row);
        // Three names for four children: the spacer is not made by wrapper_leaf and leaves no
        // name.
        EXPECT_EQ(*order, (std::vector<std::string> { "icon", "pair", "label" }));
        std::vector<std::string_view> kinds = wrapper_kinds(tree, row);
        ASSERT_EQ(kinds.size(), 4u);
        EXPECT_EQ(kinds[0], "test.leaf");
        EXPECT_EQ(kinds[1], "test.leaf");
        // Only says that the third child is not one of the test's leaves; the spacer's actual kind
        // is not fixed here.
        EXPECT_NE(kinds[2], "test.leaf");
        EXPECT_EQ(kinds[3], "test.leaf");
    });
}
