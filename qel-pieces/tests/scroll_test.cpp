/*
 * Checks the nodes that scrolling pieces build, the path of a scroll request and the area each
 * target stands for. A request travels from a signal through a reactive flush into the main queue,
 * and the tree scrolls when that queue is drained. The last case builds each arrangement of a
 * container and follows it from the outer node down to the one that holds the items.
 */
#include "kinds_tree.hpp"

#include "qel_core_testing/queue_poster.hpp"
#include "qel_pieces/kinds/scroll.hpp"

#include <gtest/gtest.h>

using namespace qel_pieces;
using namespace qel_pieces::testing;
namespace layout = qel_core::layout;
namespace tree = qel_core::tree;

// The scroll node fills both directions whichever axis it scrolls along, and it is a layout
// boundary. Its single child is the column, which in turn holds the two leaves.
TEST(ScrollPiece, AScrollNodeExpandsBothWaysAndBoundsMeasurement)
{
    with_kinds_tree([](KindsTree& tree, NodeId root) {
        for (Axis axis : { Axis::Vertical, Axis::Horizontal }) {
            NodeId node = scroll(column(child_sequence(leaf("a"), leaf("b"))), axis).build(root);
            const auto* recorded = tree.node(node);
            EXPECT_EQ(recorded->kind, "qel.scroll");
            EXPECT_EQ(tree.scrolls.at(node).horizontal, uint8_t(axis));
            EXPECT_EQ(layout_as<layout::ScrollLayout>(recorded)->axis, axis);
            EXPECT_TRUE(recorded->params.fills_width);
            EXPECT_TRUE(recorded->params.fills_height);
            EXPECT_TRUE(recorded->layout_boundary);
            ASSERT_EQ(recorded->children.size(), 1u);
            EXPECT_EQ(tree.node(recorded->children[0])->children.size(), 2u);
        }
    });
}

TEST(ScrollPiece, ARequestScrollsOnceThroughTheMainLoopAndIsReset)
{
    // The posters must be in place before a request is flushed, since the test reads and drains
    // the main queue by hand.
    qel_core::testing::install_queue_posters();
    with_kinds_tree([](KindsTree& tree, NodeId root) {
        // Emptied just before the build, so that the length of 0 checked below speaks for this
        // piece alone.
        qel_core::testing::clear_queues();
        auto request = qel_reactive::create_signal(std::optional<ScrollTarget>(ScrollTarget { ScrollTarget::Top {} }));
        NodeId node = scroll(leaf()).scroll_request(request).build(root);
        // Set before the piece existed: not acted on.
        EXPECT_EQ(qel_core::testing::main_queue_length(), 0u);
        EXPECT_TRUE(request.get_untracked().has_value());

        set_and_flush(request, ScrollTarget { ScrollTarget::Bottom {} });
        EXPECT_TRUE(tree.scrolled.empty()); // never from inside the flush
        // The request is already reset while the scroll itself still waits in the main queue, so
        // an empty signal does not mean that the scrolling has happened.
        EXPECT_FALSE(request.get_untracked().has_value());
        qel_core::testing::drain_main_queue();
        ASSERT_EQ(tree.scrolled.size(), 1u);
        EXPECT_EQ(tree.scrolled[0].first, node);
        EXPECT_EQ(tree.scrolled[0].second, (ScrollTarget { ScrollTarget::Bottom {} }));

        // The same target again scrolls again; an identifier that names nothing is still reset.
        set_and_flush(request, ScrollTarget { ScrollTarget::Bottom {} });
        // Two requests are flushed before one drain and both arrive: one earlier scroll plus these
        // two makes three, so waiting requests are not merged.
        set_and_flush(request, ScrollTarget { ScrollTarget::Id { "nowhere" } });
        EXPECT_FALSE(request.get_untracked().has_value());
        qel_core::testing::drain_main_queue();
        ASSERT_EQ(tree.scrolled.size(), 3u);
        EXPECT_EQ(tree.scrolled[2].second, (ScrollTarget { ScrollTarget::Id { "nowhere" } }));
    });
}

TEST(ScrollPiece, TargetsNameTheAreaToReveal)
{
    // One target with the content size it is applied to and the area expected for it; the viewport
    // is 200 by 100 in each case.
    struct Row {
        ScrollTarget target;
        layout::Size content;
        std::optional<tree::Rect> area;
    };
    // Edges are one-unit squares: Bottom in content 500 high starts at 500 - 1 = 499, and in
    // content of height 0 it stays at 0 instead of going negative. A point gives an area as large
    // as the viewport, and an identifier gives none.
    const Row rows[] = {
        { { ScrollTarget::Top {} }, { 300, 500 }, tree::Rect { 0, 0, 1, 1 } },
        { { ScrollTarget::Leading {} }, { 300, 500 }, tree::Rect { 0, 0, 1, 1 } },
        { { ScrollTarget::Bottom {} }, { 300, 500 }, tree::Rect { 0, 499, 1, 1 } },
        { { ScrollTarget::Bottom {} }, { 300, 0 }, tree::Rect { 0, 0, 1, 1 } },
        { { ScrollTarget::Trailing {} }, { 300, 500 }, tree::Rect { 299, 0, 1, 1 } },
        { { ScrollTarget::Trailing {} }, { 0, 500 }, tree::Rect { 0, 0, 1, 1 } },
        { { ScrollTarget::Point { 40, 60 } }, { 300, 500 }, tree::Rect { 40, 60, 200, 100 } },
        { { ScrollTarget::Id { "row:3" } }, { 300, 500 }, std::nullopt },
    };
    for (const Row& row : rows)
        EXPECT_EQ(tree::scroll_target_area(row.target, row.content, { 200, 100 }), row.area);
}

TEST(ArrangedContainer, EachArrangementBuildsItsNodes)
{
    with_kinds_tree([](KindsTree& tree, NodeId root) {
        struct Case {
            uint64_t arrangement;
            std::string_view outer_kind;
            bool scrolls;
            bool uniform;
        };
        // Values 0 and 3 lay the items out in a row, 1 and 2 in a flow, where 2 also makes it
        // uniform. Value 7 builds the same nodes as 3.
        const Case cases[] = {
            { 0, "qel.container", false, false },
            { 1, "qel.container", false, false },
            { 2, "qel.container", false, true },
            { 3, "qel.scroll", true, false },
            { 7, "qel.scroll", true, false },
        };
        for (const Case& c : cases) {
            NodeId node = arranged(
                child_sequence(leaf("a"), leaf("b")), Arrangement(c.arrangement), 3.0, 9.0, CrossAlignment::Center)
                              .build(root);
            const auto* outer = tree.node(node);
            EXPECT_EQ(outer->kind, c.outer_kind) << c.arrangement;
            // Without scrolling the outer node holds the items itself; otherwise this moves on to
            // its only child, so the checks below apply to either shape.
            NodeId items = node;
            if (c.scrolls) {
                EXPECT_EQ(tree.scrolls.at(node).horizontal, 1);
                EXPECT_EQ(layout_as<layout::ScrollLayout>(outer)->axis, Axis::Horizontal);
                EXPECT_TRUE(outer->params.fills_width);
                // Unlike a piece built by scroll(), this one fills the width alone.
                EXPECT_FALSE(outer->params.fills_height);
                EXPECT_TRUE(outer->layout_boundary);
                ASSERT_EQ(outer->children.size(), 1u);
                items = outer->children[0];
            }
            const auto* holder = tree.node(items);
            EXPECT_EQ(holder->kind, "qel.container");
            EXPECT_FALSE(holder->layout_boundary);
            EXPECT_EQ(holder->children.size(), 2u) << c.arrangement;
            // A flow keeps both spacings, 3 between items and 9 between lines; for a row just the
            // 3 is checked.
            if (c.arrangement == 1 || c.arrangement == 2) {
                auto* flow = layout_as<layout::FlowLayout>(holder);
                ASSERT_TRUE(flow);
                EXPECT_EQ(flow->item_spacing, 3.0);
                EXPECT_EQ(flow->line_spacing, 9.0);
                EXPECT_EQ(flow->line_alignment, CrossAlignment::Center);
                EXPECT_EQ(flow->uniform, c.uniform);
            } else {
                auto* row = layout_as<layout::StackLayout>(holder);
                ASSERT_TRUE(row);
                EXPECT_EQ(row->spacing, 3.0);
                EXPECT_EQ(row->alignment, CrossAlignment::Center);
                EXPECT_EQ(row->axis, Axis::Horizontal);
            }
        }
    });
}
