/*
 * Builds decorated pieces into the recording tree from with_kinds_tree and reads back the nodes,
 * container surfaces and opacity entries they left there. Wrapping methods such as
 * wrap_in_container and opacity put a qel.container node around the leaf, so the id returned by
 * build belongs to the wrapper and the leaf is found through its children. A computed opacity adds
 * a reactive source, and IndentedContainer a layout that reads a shared cell.
 */
#include "kinds_tree.hpp"

#include "qel_pieces/decorators/container_wrappers.hpp"

#include <gtest/gtest.h>

using namespace qel_pieces;
using namespace qel_pieces::testing;
namespace layout = qel_core::layout;
namespace tree = qel_core::tree;

TEST(ContainerWrappers, EachWrapperHoldsThePieceInAPassThroughContainer)
{
    with_kinds_tree([](KindsTree& tree, NodeId root) {
        // The surface lists background, radius, clip and style in that order. wrap_in_container(8)
        // expects radius 8 with clipping on; the background and opacity rows expect radius 0 with
        // clipping off.
        struct Case {
            const char* name;
            std::function<PieceRecord<TestLeaf>(PieceRecord<TestLeaf>)> decorate;
            tree::ContainerProps surface;
        };
        const Case cases[] = {
            { "corner radius", [](auto r) { return std::move(r).wrap_in_container(8); },
                { std::nullopt, 8, true, tree::SurfaceStyle::None } },
            { "fixed background",
                [](auto r) {
                    return std::move(r).wrap_in_container_reactive(Color { 1, 0, 0, 1 });
                },
                { tree::Rgba { 1, 0, 0, 1 }, 0, false, tree::SurfaceStyle::None } },
            { "opacity", [](auto r) { return std::move(r).opacity(0.5); },
                { std::nullopt, 0, false, tree::SurfaceStyle::None } },
        };
        for (const Case& c : cases) {
            NodeId node = c.decorate(leaf()).build(root);
            const auto* wrapper = tree.node(node);
            EXPECT_EQ(wrapper->kind, "qel.container") << c.name;
            const tree::ContainerProps& surface = tree.containers.at(node);
            EXPECT_EQ(surface.background, c.surface.background) << c.name;
            EXPECT_EQ(surface.radius, c.surface.radius) << c.name;
            EXPECT_EQ(surface.clip, c.surface.clip) << c.name;
            EXPECT_EQ(surface.style, c.surface.style) << c.name;
            auto* pass = layout_as<layout::PassThroughLayout>(wrapper);
            ASSERT_TRUE(pass) << c.name;
            EXPECT_EQ(pass->kind, layout::PassThrough::Plain) << c.name;
            EXPECT_EQ(wrapper->params, tree::LayoutParams {});
            ASSERT_EQ(wrapper->children.size(), 1u);
            EXPECT_EQ(tree.node(wrapper->children[0])->kind, "test.leaf");
        }
        // A fixed background has no effect to push anything; a fixed opacity is applied once, by its effect.
        EXPECT_TRUE(tree.pushed.empty());
        ASSERT_EQ(tree.opacities.size(), 1u);
        EXPECT_EQ(tree.opacities[0].second, 0.5);

        // Called without a piece, the wrapper helper still makes the same kind of node with the
        // same layout, only childless.
        NodeId bare = container_wrapper_node(root);
        EXPECT_EQ(tree.node(bare)->kind, "qel.container");
        EXPECT_TRUE(tree.node(bare)->children.empty());
        EXPECT_TRUE(layout_as<layout::PassThroughLayout>(tree.node(bare)));
    });
}

TEST(ContainerWrappers, AComputedOpacityFollowsItsSourceOnChange)
{
    with_kinds_tree([](KindsTree& tree, NodeId root) {
        auto level = qel_reactive::create_signal(1.0);
        NodeId node = leaf().opacity_fn([=] { return level.get(); }).build(root);
        // Writing 1.0 over 1.0 must add no entry. The build records 1.0 and the second write 0.25,
        // so two entries are expected, not three.
        set_and_flush(level, 1.0);
        set_and_flush(level, 0.25);
        EXPECT_EQ(tree.opacities, (std::vector<std::pair<NodeId, double>> { { node, 1.0 }, { node, 0.25 } }));
    });
}

TEST(ContainerWrappers, AnIndentedContainerInsetsItsChildByTheSharedCell)
{
    with_kinds_tree([](KindsTree& tree, NodeId root) {
        auto depth = std::make_shared<double>(2.0);
        NodeId node = piece_record(IndentedContainer { depth, box_record(leaf()), 16.0 }).build(root);
        const auto* recorded = tree.node(node);
        EXPECT_EQ(recorded->kind, "qel.container");
        EXPECT_TRUE(recorded->params.fills_width);
        EXPECT_FALSE(recorded->params.fills_height);
        auto* inset = layout_as<InsetLayout>(recorded);
        ASSERT_TRUE(inset);
        // Two shared pointers compare by address, so the layout has to hold this very cell; a
        // fresh cell that also contains 2.0 would not pass. The factor 16.0 is kept beside it, not
        // multiplied in.
        EXPECT_EQ(inset->cell, depth);
        EXPECT_EQ(inset->factor, 16.0);
        EXPECT_EQ(recorded->children.size(), 1u);
    });
}
