/*
 * Checks that a sidebar row's id and its progress ring follow the signals they are built from. The
 * tests write a signal through write_and_flush and then look at what the leaf tree holds: the
 * node's id, the calls it received, or the drawings of a canvas. The ring has to be resized before
 * its colours change, because its drawings are told apart by their position in the list.
 */
#include "leaf_fixture.hpp"

#include "qel_pieces/kinds/sidebar_effects.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace qel_pieces;
using namespace qel_pieces::leaf_testing;
using qel_core::testing::inject_event;
namespace tree = qel_core::tree;
namespace event = qel_core::tree::event;

namespace {

struct Row {
    std::optional<std::string> id;
};

} // namespace

TEST(SidebarEffects, RowIdsAreEscapedAndPrefixed)
{
    // Letters, digits and the marks - . _ ~ stay as they are, and other bytes become uppercase hex
    // escapes. The accented letter is two bytes in UTF-8, hence two escapes.
    EXPECT_EQ(sidebar_row_id("a b/é-._~Z9"), "sidebar:a%20b%2F%C3%A9-._~Z9");
}

TEST(SidebarEffects, TheRowIdIsSetOnlyWhenItChanges)
{
    with_leaf_tree([](LeafTree& tree, NodeId root) {
        NodeId node = tree.add("test.row", root);
        auto row = qel_reactive::create_signal(Row { std::nullopt });
        sidebar_row_id_effect<Row>(node, row, [](const Row& r) { return r.id; });
        EXPECT_FALSE(tree.node(node)->id);
        write_and_flush(row, Row { "downloads" });
        EXPECT_EQ(tree.node(node)->id, std::optional<std::string>("sidebar:downloads"));
        // The earlier calls are dropped first, so setting the same id again would show up as a
        // call.
        tree.clear_calls();
        write_and_flush(row, Row { "downloads" });
        EXPECT_TRUE(tree.calls().empty());
    });
}

TEST(SidebarEffects, TheProgressRingSweepsTheRowsFraction)
{
    struct Case {
        std::optional<std::string> row;
        double fraction;
        bool determinate;
        double sweep;
    };
    // The sweep is the fraction of 360 degrees, held at a full circle: 0.25 gives 90, and 1.7
    // would give 612 but stops at 360. An indeterminate entry, a row without an entry and a row
    // without an id sweep nothing.
    const Case cases[] = {
        { "a", 0.25, true, 90 },
        { "a", 1.7, true, 360 },
        { "a", 0.5, false, 0 },
        { "b", 0.5, true, 0 },
        { std::nullopt, 0.5, true, 0 },
    };
    for (const Case& c : cases) {
        with_leaf_tree([&](LeafTree& tree, NodeId root) {
            auto colours = qel_reactive::create_signal(ColourPair {});
            NodeId node = build_canvas(root,
                progress_ring_draw([id = c.row] { return id; },
                    [c] {
                        return std::vector<FractionEntry> { { "a", c.determinate, c.fraction } };
                    },
                    colours),
                {});
            tree.set_frame(node, { 0, 0, 20, 20 });
            inject_event(node, event::Resize { 20, 20 });
            write_and_flush(colours, ColourPair { Color { 1, 0, 0, 1 }, std::nullopt });
            auto& drawings = tree.drawings[node];
            // Index 1 is read as the drawing after the resize and index 2 as the one after the
            // colour change. A failed ASSERT leaves only this lambda, so the remaining cases still
            // run.
            ASSERT_EQ(drawings.size(), 3u);
            const auto& sized = std::get<qel_spec::draw::Stroke>(drawings[1]->at(0));
            const auto& arc = std::get<qel_spec::geometry::Arc>(sized.geometry);
            EXPECT_EQ(arc.start_degrees, -90);
            EXPECT_EQ(arc.sweep_degrees, c.sweep);
            // The stroke of width 2 is kept inside the 20 by 20 frame by an inset of 1 on each
            // side.
            EXPECT_EQ(arc.rect, (qel_spec::Rect { 1, 1, 18, 18 }));
            EXPECT_EQ(sized.style.line_width, 2);
            // The colour pair was still empty at this drawing, so the default colour is used.
            EXPECT_EQ(std::get<qel_spec::paint::Solid>(sized.paint).color, progress_ring_colour);
            const auto& recoloured = std::get<qel_spec::draw::Stroke>(drawings[2]->at(0));
            EXPECT_EQ(std::get<qel_spec::paint::Solid>(recoloured.paint).color, (Color { 1, 0, 0, 1 }));
        });
    }
}
