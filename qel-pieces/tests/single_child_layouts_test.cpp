#include "qel_pieces/kinds/single_child_layouts.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

using namespace qel_pieces;
using qel_core::layout::NodeFrame;
using qel_core::layout::ProposedSize;
using qel_core::layout::Size;

namespace {

// Children of fixed natural sizes; a proposed width caps nothing, so the answers show what was proposed.
struct FixedChildren final : qel_core::layout::LayoutContext {
    // Looking up a child without an entry adds a default size, so a test need only list the sizes
    // it cares about.
    std::map<uint32_t, Size> sizes;
    // Keeps repeats and their order, unlike placed, which holds just the last frame of a child.
    std::vector<std::pair<uint32_t, ProposedSize>> measured;
    std::map<uint32_t, NodeFrame> placed;
    Size measure_child(NodeId child, ProposedSize proposal) override
    {
        measured.emplace_back(child.index, proposal);
        return sizes[child.index];
    }
    void place_child(NodeId child, NodeFrame frame) override { placed[child.index] = frame; }
    void place_child_unmirrored(NodeId child, NodeFrame frame) override { placed[child.index] = frame; }
    qel_core::layout::LayoutTraits traits(NodeId) override { return {}; }
    std::vector<NodeId> children(NodeId) override { return {}; }
    Size measure_self(ProposedSize) override { return {}; }
    // The baseline depends on the index alone, so the answer tells which child was asked.
    std::optional<double> child_baseline(NodeId child, double, double) override { return child.index * 10.0; }
    void set_content_size(double, double) override { }
    double scroll_bar_thickness(bool) override { return 0; }
    void report_overflow(double) override { }
};

NodeId child(uint32_t index)
{
    return NodeId { 1, index };
}

} // namespace

TEST(FillWidthLayout, TakesTheProposedWidthAndTheChildsHeight)
{
    struct Case {
        std::optional<double> proposed;
        Size child;
        Size answer;
    };
    // The answer is the wider of the proposal and the child: 300 beats 120, but 100 does not.
    // Without a proposal the child decides, and a NaN width from the child loses to 300.
    const Case cases[] = {
        { 300, { 120, 40 }, { 300, 40 } },
        { std::nullopt, { 120, 40 }, { 120, 40 } },
        { 100, { 120, 40 }, { 120, 40 } },
        { 300, { std::nan(""), 40 }, { 300, 40 } },
    };
    FillWidthLayout layout;
    for (const Case& c : cases) {
        FixedChildren cx;
        cx.sizes[1] = c.child;
        Size size = layout.measure(cx, { child(1) }, { c.proposed, 90 });
        EXPECT_EQ(size, c.answer) << c.proposed.value_or(-1);
        ASSERT_EQ(cx.measured.size(), 1u);
        // The height of 90 is not passed on, so the child is free to answer its natural height.
        EXPECT_EQ(cx.measured[0].second, (ProposedSize { c.proposed, std::nullopt }));
    }
    FixedChildren cx;
    Size nan_proposed = layout.measure(cx, { child(1) }, { std::nan(""), std::nullopt });
    // A NaN proposal must not spread into the answer; the child has no size here, so 0 remains.
    EXPECT_EQ(nan_proposed.width, 0);
    EXPECT_EQ(layout.measure(cx, {}, { std::nullopt, std::nullopt }), (Size { 0, 0 }));
    // Without a child the proposed width is still taken, but the proposed height is not.
    EXPECT_EQ(layout.measure(cx, {}, { 250, 10 }), (Size { 250, 0 }));
    EXPECT_FALSE(layout.baseline(cx, {}, 10, 10));
}

TEST(FillWidthLayout, PlacesTheChildAcrossTheWholeWidthAtItsOwnHeight)
{
    FillWidthLayout layout;
    // One height is below the frame's 200 and one above, to show that the child is neither
    // stretched nor cut to fit.
    for (double height : { 30.0, 260.0 }) {
        FixedChildren cx;
        cx.sizes[1] = { 80, height };
        layout.place(cx, { child(1), child(2) }, { 0, 0, 500, 200 });
        // place measures the child itself, so it does not rely on an earlier measure call.
        EXPECT_EQ(cx.measured.at(0).second, (ProposedSize { 500, std::nullopt }));
        EXPECT_EQ(cx.placed.at(1), (NodeFrame { 0, 0, 500, height }));
        // The second child gets no frame at all, not even an empty one.
        EXPECT_FALSE(cx.placed.contains(2));
    }
}

TEST(FirstChildLayout, GivesTheFirstChildEverythingAndTheOthersNothing)
{
    FirstChildLayout layout;
    FixedChildren cx;
    cx.sizes[1] = { 50, 20 };
    EXPECT_EQ(layout.measure(cx, { child(1), child(2), child(3) }, { 300, 100 }), (Size { 50, 20 }));
    EXPECT_EQ(cx.measured.at(0).second, (ProposedSize { 300, 100 }));
    layout.place(cx, { child(1), child(2), child(3) }, { 0, 0, 300, 100 });
    EXPECT_EQ(cx.placed.at(1), (NodeFrame { 0, 0, 300, 100 }));
    // The other children are placed with an empty frame on purpose; at() would throw if they had
    // been left out.
    EXPECT_EQ(cx.placed.at(2), (NodeFrame {}));
    EXPECT_EQ(cx.placed.at(3), (NodeFrame {}));
    // Child 2 comes first in this list, so the baseline is 2 * 10 = 20: position counts, not
    // index.
    EXPECT_EQ(layout.baseline(cx, { child(2), child(1) }, 300, 100), std::optional<double>(20));
    EXPECT_FALSE(layout.baseline(cx, {}, 300, 100));
    EXPECT_EQ(layout.measure(cx, {}, { 300, 100 }), (Size { 0, 0 }));
}
