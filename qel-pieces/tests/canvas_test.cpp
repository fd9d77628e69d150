/*
 * Tests canvases and shapes against a tree that keeps the drawings handed to each node. Size
 * changes, taps and drags are injected as events, and signal writes are flushed so that redraws
 * happen at once. The cases cover when a new drawing is handed over, how a tap is tested against a
 * transformed shape, and that handlers stop once their owner is disposed.
 */
#include "leaf_fixture.hpp"

#include "qel_pieces/kinds/canvas.hpp"
#include "qel_reactive/owner.hpp"

#include <gtest/gtest.h>

using namespace qel_pieces;
using namespace qel_pieces::leaf_testing;
using qel_core::testing::inject_event;
namespace tree = qel_core::tree;
namespace event = qel_core::tree::event;

namespace {

// The widths of the filled rectangles of each drawing handed over, one text per drawing.
std::vector<std::string> drawn(LeafTree& tree, NodeId node)
{
    std::vector<std::string> out;
    for (const auto& drawing : tree.drawings[node]) {
        // Each text starts with the number of commands, followed by the widths cut to whole
        // numbers, so "1 80" is one command that fills a rectangle 80 wide. Other commands show up
        // only in the count.
        std::string line = std::to_string(drawing->size());
        for (const DrawCommand& command : *drawing)
            if (auto* fill = std::get_if<qel_spec::draw::Fill>(&command))
                if (auto* rect = std::get_if<qel_spec::geometry::Rect>(&fill->geometry))
                    line += " " + std::to_string(int(rect->rect.width));
        out.push_back(line);
    }
    return out;
}

void resize(LeafTree& tree, NodeId node, double width, double height)
{
    // The frame is set before the event is sent, so a handler that looks up the node's frame finds
    // the same size as in the event.
    tree.set_frame(node, { 0, 0, width, height });
    inject_event(node, event::Resize { width, height });
}

} // namespace

TEST(Canvas, RedrawsOnResizeAndOnWhatItReadsButHandsOverOnlyNewLists)
{
    with_leaf_tree([](LeafTree& tree, NodeId root) {
        auto inset = qel_reactive::create_signal(0.0);
        NodeId node = build_canvas(root,
            [inset](DrawList& list, Rect canvas) {
                // Reading the signal inside the draw function is what makes a later write to it
                // cause a redraw.
                double by = inset.get();
                list.push_back(qel_spec::draw::Fill {
                    qel_spec::geometry::Rect { { by, by, canvas.width - 2 * by, canvas.height } },
                    qel_spec::paint::Solid { Color { 1, 0, 0, 1 } } });
            },
            {});
        EXPECT_EQ(tree.node(node)->kind, "qel.canvas");
        // Before the first resize the canvas is 0 wide, and a drawing is handed over all the same.
        EXPECT_EQ(drawn(tree, node), std::vector<std::string> { "1 0" });
        resize(tree, node, 100, 50);
        // The repeated size gives an equal list, so no second drawing appears for it.
        resize(tree, node, 100, 50);
        EXPECT_EQ(drawn(tree, node), (std::vector<std::string> { "1 0", "1 100" }));
        // An inset of 10 on both sides leaves 100 - 2 * 10 = 80. The second write of the same
        // value adds nothing.
        write_and_flush(inset, 10.0);
        write_and_flush(inset, 10.0);
        EXPECT_EQ(drawn(tree, node), (std::vector<std::string> { "1 0", "1 100", "1 80" }));
    });
}

TEST(Canvas, AShapeWithNothingToDrawHandsOverOneEmptyList)
{
    with_leaf_tree([](LeafTree& tree, NodeId root) {
        // With neither fill nor stroke the command list is empty at any size, so the resizes below
        // leave the first drawing as the only one.
        NodeId node = shape(ShapeValue::fixed(shape_kind::Rect {})).build(root);
        EXPECT_TRUE(tree.node(node)->params.fills_width);
        EXPECT_TRUE(tree.node(node)->params.fills_height);
        resize(tree, node, 100, 100);
        resize(tree, node, 120, 100);
        ASSERT_EQ(tree.drawings[node].size(), 1u);
        EXPECT_TRUE(tree.drawings[node][0]->empty());
        // No handlers, no gestures.
        EXPECT_TRUE(tree.node(node)->gestures.empty());
    });
}

TEST(Canvas, TapsHitTheShapeThroughItsTransform)
{
    struct Case {
        std::string name;
        double rotation;
        double scale;
        double stroke;
        double x, y;
        bool hit;
    };
    // The square fills the 100 by 100 node. Turned by 45 degrees about its centre, its corners lie
    // about 70.7 from the centre along the axes, so a point is inside when its x and y distances
    // add up to at most 70.7. The point (5, 5) is 45 + 45 = 90 away and misses, though it hits the
    // unturned square. A scale of 0 cannot be undone, so there the point is tested against the
    // untransformed shape.
    const Case cases[] = {
        { "centre of a turned square", 45, 1, 0, 50, 50, true },
        { "corner of its box, outside the turned square", 45, 1, 0, 5, 5, false },
        { "corner of a square", 0, 1, 0, 5, 5, true },
        { "collapsed shape, tested as it is", 0, 0, 0, 5, 5, true },
        { "outer half of the stroke", 0, 1, 10, 2, 50, true },
        { "outside the box", 0, 1, 0, 150, 50, false },
    };
    for (const Case& c : cases) {
        with_leaf_tree([&](LeafTree& tree, NodeId root) {
            int taps = 0;
            auto record = shape(ShapeValue::fixed(shape_kind::Rect {}))
                              .shape_fill(Color { 0, 0, 1, 1 })
                              .rotation(NumberValue::fixed(c.rotation))
                              .scale(NumberValue::fixed(c.scale))
                              .on_shape_tap([&] { ++taps; });
            // The stroke is added only for the case that needs it, so the others test the filled
            // area alone.
            if (c.stroke > 0)
                record = std::move(record).shape_stroke(Color { 0, 0, 0, 1 }, c.stroke);
            NodeId node = std::move(record).build(root);
            EXPECT_TRUE(tree.node(node)->gestures.contains(tree::GestureKind::Tap));
            // Before the first layout a tap hits nothing.
            inject_event(node, event::Tap { 50, 50 });
            EXPECT_EQ(taps, 0);
            resize(tree, node, 100, 100);
            inject_event(node, event::Tap { c.x, c.y });
            EXPECT_EQ(taps, c.hit ? 1 : 0) << c.name;
        });
    }
}

TEST(Canvas, DragsArePassedOnAndHandlersEndWithTheirOwner)
{
    with_leaf_tree([](LeafTree& tree, NodeId root) {
        std::vector<std::string> drags;
        int taps = 0;
        // The handlers are made under a child owner, so they can be ended while the node itself
        // stays in the tree.
        qel_reactive::NodeKey owner = qel_reactive::create_child_owner();
        NodeId node = qel_reactive::with_owner(owner, [&] {
            return shape(ShapeValue::fixed(shape_kind::Rect {}))
                .on_drag([&](const ShapeDrag& drag) {
                    drags.push_back(std::to_string(int(drag.phase)) + " " + std::to_string(int(drag.dx)));
                })
                .on_shape_tap([&] { ++taps; })
                .build(root);
        });
        EXPECT_TRUE(tree.node(node)->gestures.contains(tree::GestureKind::Drag));
        resize(tree, node, 100, 100);
        inject_event(node, event::Drag { 10, 10, 0, 0, tree::GesturePhase::Began });
        inject_event(node, event::Drag { 30, 10, 20, 0, tree::GesturePhase::Changed });
        inject_event(node, event::Drag { 40, 10, 30, 0, tree::GesturePhase::Ended });
        // Each text holds the phase as a number, here 0 for began, 1 for changed and 2 for ended,
        // and then the horizontal distance from the event's third value.
        EXPECT_EQ(drags, (std::vector<std::string> { "0 0", "1 20", "2 30" }));
        qel_reactive::dispose_owner(owner);
        // The node still receives events after the disposal. The tap is inside the laid-out shape
        // and would count if its handler were alive, so zero taps and an unchanged drag count show
        // that both handlers have ended.
        inject_event(node, event::Drag { 10, 10, 0, 0, tree::GesturePhase::Began });
        inject_event(node, event::Tap { 50, 50 });
        EXPECT_EQ(drags.size(), 3u);
        EXPECT_EQ(taps, 0);
    });
}
