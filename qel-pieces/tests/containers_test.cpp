/*
 * Builds columns, overlays, label pairs and scoped containers into a recording tree, then checks
 * node kinds, child order, layout values and reactive ownership. Children arrive through
 * child_sequence and are built one after another under a container node that already exists, which
 * the witness pieces prove by logging the state of their parent. The failure tests use a leaf
 * whose build panics and look at what remains in the tree and which owner is current afterwards.
 */
#include "kinds_tree.hpp"

#include "qel_pieces/kinds/containers.hpp"

#include <gtest/gtest.h>

using namespace qel_pieces;
using namespace qel_pieces::testing;
namespace layout = qel_core::layout;
namespace tree = qel_core::tree;

namespace {

// True when the container paints and clips nothing of its own: no background, radius 0, no
// clipping and style None. One differing property is enough to make it false.
bool default_surface(const tree::ContainerProps& surface)
{
    return !surface.background && surface.radius == 0 && !surface.clip && surface.style == tree::SurfaceStyle::None;
}

} // namespace

TEST(Containers, AColumnExistsBeforeItsChildrenWhichComeInBuilderOrder)
{
    with_kinds_tree([](KindsTree& tree, NodeId root) {
        Log log = new_log();
        std::vector<PieceBox> boxes;
        // A witness logs how many children its parent has at the moment it is built. "b under a
        // parent with 1 children" therefore shows that a was attached before b was built.
        boxes.push_back(witness(log, "a"));
        boxes.push_back(witness(log, "b"));
        auto nested = column(child_sequence(leaf("x"), leaf("y")));
        // child_sequence splices a vector in place but keeps a nested column as one child. Two
        // witnesses, the column and leaf c give four children, with the column at index 2 and x
        // and y beneath it.
        NodeId node = column(child_sequence(std::move(boxes), std::move(nested), leaf("c")), 6.0, CrossAlignment::End)
                          .build(root);

        const auto* recorded = tree.node(node);
        EXPECT_EQ(recorded->kind, "qel.container");
        EXPECT_EQ(recorded->parent, root);
        EXPECT_TRUE(default_surface(tree.containers.at(node)));
        EXPECT_EQ(recorded->params, tree::LayoutParams {});
        EXPECT_FALSE(recorded->layout_boundary);
        auto* stack = layout_as<layout::StackLayout>(recorded);
        ASSERT_TRUE(stack);
        EXPECT_EQ(stack->spacing, 6.0);
        EXPECT_EQ(stack->alignment, CrossAlignment::End);
        EXPECT_EQ(stack->axis, Axis::Vertical);

        EXPECT_EQ(*log,
            (std::vector<std::string> { "a under a parent with 0 children", "b under a parent with 1 children" }));
        EXPECT_EQ(child_kinds(tree, node),
            (std::vector<std::string> { "test.leaf", "test.leaf", "qel.container", "test.leaf" }));
        NodeId inner = recorded->children[2];
        EXPECT_EQ(tree.node(inner)->children.size(), 2u);
    });
}

TEST(Containers, AnEmptyColumnIsStillANode)
{
    with_kinds_tree([](KindsTree& tree, NodeId root) {
        NodeId node = column(std::vector<PieceBox> {}).build(root);
        EXPECT_EQ(tree.node(node)->kind, "qel.container");
        EXPECT_TRUE(tree.node(node)->children.empty());
        // The empty column must also be attached, as the sole child of the root, and not merely
        // created.
        EXPECT_EQ(tree.node(root)->children, std::vector<NodeId> { node });
    });
}

TEST(Containers, AFailingChildKeepsWhatWasBuiltAndReleasesTheRestUnbuilt)
{
    with_kinds_tree([](KindsTree& tree, NodeId root) {
        Log log = new_log();
        auto failing = leaf("b");
        // With this flag set the leaf's build panics, though its node is already in the tree by
        // then: two leaves are expected below, a and the failing b.
        failing.props.fail = true;
        std::vector<PieceBox> rest;
        rest.push_back(witness(log, "c"));
        NodeId first_parent {};
        std::string failure
            = panic_text([&] { column(child_sequence(leaf("a"), std::move(failing), std::move(rest))).build(root); });
        EXPECT_EQ(failure, "kind build failed");
        ASSERT_EQ(tree.node(root)->children.size(), 1u);
        // The build panicked and returned no id, so the column is looked up through the root.
        first_parent = tree.node(root)->children[0];
        EXPECT_EQ(child_kinds(tree, first_parent), (std::vector<std::string> { "test.leaf", "test.leaf" }));
        // The witness behind the failing leaf is destroyed without being built, so the log has its
        // release and no "c under a parent" line.
        EXPECT_EQ(*log, std::vector<std::string> { "release c" });
    });
}

TEST(Containers, OverlayAndLabelPairTakeTheirLayouts)
{
    with_kinds_tree([](KindsTree& tree, NodeId root) {
        NodeId overlay = overlay_container(child_sequence(leaf("a"), leaf("b")), Alignment::BottomTrailing).build(root);
        auto* over = layout_as<layout::OverlayLayout>(tree.node(overlay));
        ASSERT_TRUE(over);
        EXPECT_EQ(over->size_from_first_child, false);
        EXPECT_EQ(over->position, Alignment::BottomTrailing);
        EXPECT_TRUE(default_surface(tree.containers.at(overlay)));
        EXPECT_EQ(tree.node(overlay)->children.size(), 2u);

        // LabelPair takes the props of two labels, not finished pieces, and builds both labels
        // itself, title first.
        NodeId pair = piece_record(LabelPair<> { label(qel_core::text_fixed("Title")).props,
                                       label(qel_core::text_fixed("Detail")).props, 4.0, CrossAlignment::Baseline })
                          .build(root);
        auto* stack = layout_as<layout::StackLayout>(tree.node(pair));
        ASSERT_TRUE(stack);
        EXPECT_EQ(stack->spacing, 4.0);
        EXPECT_EQ(stack->alignment, CrossAlignment::Baseline);
        EXPECT_EQ(stack->axis, Axis::Vertical);
        EXPECT_EQ(child_kinds(tree, pair), (std::vector<std::string> { "qel.label", "qel.label" }));
        EXPECT_EQ(tree.labels.at(tree.node(pair)->children[0]).text, "Title");
        EXPECT_EQ(tree.labels.at(tree.node(pair)->children[1]).text, "Detail");
    });
}

TEST(Containers, AScopedContainerBuildsUnderAnOwnerOfItsOwn)
{
    with_kinds_tree([](KindsTree& tree, NodeId root) {
        // An owner made for this test lets the whole container be disposed later without touching
        // the root owner.
        qel_reactive::NodeKey outer = qel_reactive::create_child_owner();
        qel_reactive::Signal<int> source = qel_reactive::create_signal(0);
        int runs = 0;
        std::optional<ScopedContainerCell> seen;
        qel_reactive::NodeKey built_under {};
        // A piece that adds no node: its build runs the given body and hands back the parent. That
        // lets the test look at the current owner and context from inside the container's build.
        struct Probe final : Piece {
            std::function<void()> body;
            explicit Probe(std::function<void()> body)
                : body(std::move(body))
            { }
            NodeId build(NodeId parent) && override
            {
                body();
                return parent;
            }
        };
        NodeId node = qel_reactive::with_owner(outer, [&] {
            std::vector<PieceBox> content;
            content.push_back(std::make_unique<Probe>([&] {
                built_under = qel_reactive::current_owner();
                seen = qel_reactive::use_context<ScopedContainerCell>();
                // The effect captures source and runs by reference, so both are declared outside
                // the probe and outlive it.
                qel_reactive::create_effect([&] {
                    source.get();
                    ++runs;
                });
            }));
            return scoped_container(std::move(content)).build(root);
        });
        auto* stack = layout_as<layout::StackLayout>(tree.node(node));
        ASSERT_TRUE(stack);
        EXPECT_EQ(stack->spacing, 16.0);
        EXPECT_EQ(stack->alignment, CrossAlignment::Start);
        ASSERT_TRUE(seen);
        EXPECT_EQ(*seen->word, 0u);
        EXPECT_NE(built_under, outer);
        EXPECT_EQ(qel_reactive::current_owner(), qel_reactive::root_owner());

        set_and_flush(source, 1);
        // One run comes from creating the effect and one from the write of 1. After the disposal
        // below, the write of 2 must leave the count at 2.
        EXPECT_EQ(runs, 2);
        qel_reactive::dispose_owner(outer);
        // Only outer was disposed, yet the owner the content was built under is gone too, so the
        // container's owner hangs below the one current at build.
        EXPECT_FALSE(qel_reactive::owner_is_alive(built_under));
        set_and_flush(source, 2);
        EXPECT_EQ(runs, 2);

        // A failing child still gives the previous owner back.
        auto failing = leaf("x");
        failing.props.fail = true;
        EXPECT_EQ(
            panic_text([&] { scoped_container(child_sequence(std::move(failing))).build(root); }), "kind build failed");
        EXPECT_EQ(qel_reactive::current_owner(), qel_reactive::root_owner());
    });
}
