/*
 * Feeds layout objects with fake children and compares the sizes they measure and the frames they
 * place with numbers worked out by hand. FakeContext plays the part of the node tree: a layout
 * asks it for child sizes, traits and baselines, and hands frames back to it, which it records by
 * node index. Right-to-left mirroring is done in the context and not in the layouts, so the same
 * layout runs in both directions and only the recorded x differs. Many tests are tables whose rows
 * each build a new context, so no recorded frame carries over from one row to the next.
 */
#include "qel_core/layout/layouts.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

using namespace qel_core::layout;

namespace {

// A leaf: a fixed natural size that gives way to a smaller proposed width (like wrapping text) when `shrinks`.
struct Leaf {
    // Not explicit and with defaults for all arguments, so the tables can write a leaf as nested
    // braces: { { 60, 10 }, true } is a 60x10 leaf that shrinks.
    Leaf(Size natural = {}, bool shrinks = false, std::optional<double> baseline = std::nullopt,
        LayoutTraits traits = {})
        : natural(natural)
        , shrinks(shrinks)
        , baseline(baseline)
        , traits(traits)
    { }
    Size natural;
    bool shrinks;
    std::optional<double> baseline;
    LayoutTraits traits;
    std::vector<NodeId> children;
};

// Answers from stored leaves and keeps the last frame, content size and overflow it was given.
// `m_width` is the width that frames are mirrored in, so it has to match the width of the bounds a
// test passes to place when `rtl` is set.
class FakeContext final : public LayoutContext {
public:
    FakeContext(double width, bool rtl = false)
        : m_width(width)
        , m_rtl(rtl)
    { }

    NodeId add(Size natural, bool shrinks = false, std::optional<double> baseline = std::nullopt)
    {
        // Indices start at 1 and follow the order of adding, since the map only grows. The index
        // alone is the key of both `m_nodes` and `placed`.
        NodeId id { 1, uint32_t(m_nodes.size() + 1) };
        m_nodes[id.index] = Leaf(natural, shrinks, baseline);
        return id;
    }
    // An unknown id throws here instead of creating an empty leaf. The reference stays valid while
    // more nodes are added, because a std::map does not move its elements.
    Leaf& leaf(NodeId id) { return m_nodes.at(id.index); }
    NodeId spacer()
    {
        NodeId id = add({});
        leaf(id).traits.spacer = true;
        return id;
    }

    // The fill traits are applied after shrinking, so they win: a 30 wide leaf that fills the
    // width becomes 100 wide under a proposal of 100. Without a proposal in a direction, the
    // natural size stands in that direction.
    Size measure_child(NodeId child, ProposedSize proposal) override
    {
        const Leaf& l = leaf(child);
        Size size = l.natural;
        if (l.shrinks && proposal.width)
            size.width = std::min(size.width, *proposal.width);
        if (l.traits.fills_width && proposal.width)
            size.width = *proposal.width;
        if (l.traits.fills_height && proposal.height)
            size.height = *proposal.height;
        if (l.traits.takes_remaining_height && proposal.height)
            size.height = *proposal.height;
        return size;
    }
    void place_child(NodeId child, NodeFrame frame) override
    {
        // Reflects the frame within the context's width: in 100, a 60 wide frame at x 0 moves to
        // 100 - 0 - 60 = 40. A frame wider than the context gets a negative x.
        if (m_rtl)
            frame.x = m_width - frame.x - frame.width;
        placed[child.index] = frame;
    }
    void place_child_unmirrored(NodeId child, NodeFrame frame) override { placed[child.index] = frame; }
    LayoutTraits traits(NodeId node) override { return leaf(node).traits; }
    std::vector<NodeId> children(NodeId node) override { return leaf(node).children; }
    Size measure_self(ProposedSize proposal) override
    {
        // 11 and 7 match no natural size in the tables, so a result of 11x7 shows that the layout
        // measured itself and not its child.
        return { proposal.width.value_or(11), proposal.height.value_or(7) };
    }
    std::optional<double> child_baseline(NodeId child, double, double) override { return leaf(child).baseline; }
    void set_content_size(double width, double height) override { content = Size { width, height }; }
    double scroll_bar_thickness(bool) override { return thickness; }
    void report_overflow(double needed) override { overflow = needed; }

    // Reading an index that was never placed with [] inserts a default frame, so tests for an
    // absent placement use contains or empty instead.
    std::map<uint32_t, NodeFrame> placed;
    std::optional<Size> content;
    std::optional<double> overflow;
    double thickness { 0 };

private:
    std::map<uint32_t, Leaf> m_nodes;
    double m_width;
    bool m_rtl;
};

constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();

} // namespace

// Along the main axis sizes and gaps add up, across it the largest child counts. In the first row
// that is 30 + 10 + 40 = 80 by 20.
TEST(StackLayout, MeasureTable)
{
    struct Case {
        const char* name;
        StackLayout layout;
        std::vector<Leaf> kids;
        ProposedSize proposal;
        Size expected;
    };
    LayoutTraits spacer;
    spacer.spacer = true;
    LayoutTraits fills_height;
    fills_height.fills_height = true;
    // In the row with a spacer and no proposal, the spacer is 0 high but still has a gap on both
    // sides: 10 + 5 + 0 + 5 + 20 = 40. Baseline rows add the largest ascent to the largest
    // descent, which can exceed every child: heights 10 and 12 with baselines 2 and 10 give 10 + 8
    // = 18. An empty stack is 0x0, whatever was proposed.
    std::vector<Case> cases {
        { "horizontal content size", StackLayout(10, CrossAlignment::Start, Axis::Horizontal),
            { { { 30, 10 } }, { { 40, 20 } } }, {}, { 80, 20 } },
        { "vertical content size", StackLayout(5, CrossAlignment::Start, Axis::Vertical),
            { { { 30, 10 } }, { { 40, 20 } } }, { 100, 100 }, { 40, 35 } },
        { "vertical spacer without proposal", StackLayout(5, CrossAlignment::Start, Axis::Vertical),
            { { { 10, 10 } }, { {}, false, {}, spacer }, { { 10, 20 } } }, {}, { 10, 40 } },
        { "spacer takes the proposed main size", StackLayout(0, CrossAlignment::Start, Axis::Horizontal),
            { { { 30, 10 } }, { {}, false, {}, spacer } }, { 200, std::nullopt }, { 200, 10 } },
        { "compressed rigid children", StackLayout(0, CrossAlignment::Start, Axis::Horizontal),
            { { { 60, 10 }, true }, { { 60, 10 }, true } }, { 100, std::nullopt }, { 100, 10 } },
        { "fills across takes the proposed cross size", StackLayout(0, CrossAlignment::Start, Axis::Horizontal),
            { { { 30, 10 }, false, {}, fills_height } }, { 50, 44 }, { 30, 44 } },
        { "baseline alignment grows the cross size", StackLayout(0, CrossAlignment::Baseline, Axis::Horizontal),
            { { { 20, 10 }, false, 8 }, { { 20, 30 }, false, 20 }, { { 20, 6 } } }, {}, { 60, 30 } },
        { "baseline ascent and descent", StackLayout(0, CrossAlignment::Baseline, Axis::Horizontal),
            { { { 20, 10 }, false, 2 }, { { 20, 12 }, false, 10 } }, {}, { 40, 18 } },
        { "no children", StackLayout(10, CrossAlignment::Start, Axis::Horizontal), {}, { 10, 10 }, { 0, 0 } },
    };
    for (auto& c : cases) {
        FakeContext cx(0);
        std::vector<NodeId> kids;
        for (auto& leaf : c.kids) {
            NodeId id = cx.add(leaf.natural, leaf.shrinks, leaf.baseline);
            // add takes no traits, so they are copied onto the stored leaf afterwards; without
            // this the spacer and fill rows would measure as ordinary children.
            cx.leaf(id).traits = leaf.traits;
            kids.push_back(id);
        }
        EXPECT_EQ(c.layout.measure(cx, kids, c.proposal), c.expected) << c.name;
    }
}

TEST(StackLayout, PlaceCompressesInOrderAndMirrors)
{
    for (bool rtl : { false, true }) {
        FakeContext cx(100, rtl);
        NodeId a = cx.add({ 60, 10 }, true);
        NodeId b = cx.add({ 60, 10 }, true);
        StackLayout(0, CrossAlignment::Start, Axis::Horizontal).place(cx, { a, b }, { 0, 0, 100, 10 });
        // The first keeps its width, the second gets what is left, never a negative width.
        NodeFrame fa = rtl ? NodeFrame { 40, 0, 60, 10 } : NodeFrame { 0, 0, 60, 10 };
        // The second child gets 100 - 60 = 40. Mirrored, its x is 100 - 60 - 40 = 0, so the first
        // child stands to its right.
        NodeFrame fb = rtl ? NodeFrame { 0, 0, 40, 10 } : NodeFrame { 60, 0, 40, 10 };
        EXPECT_EQ(cx.placed[a.index], fa) << rtl;
        EXPECT_EQ(cx.placed[b.index], fb) << rtl;
        EXPECT_FALSE(cx.overflow);
    }
}

// A row of an icon, a title that gives way and a button, too narrow for the whole title: the title takes what the two
// fixed ones leave, wherever it stands, and the row stays within its width; the stack also measures at that width.
TEST(StackLayout, AChildThatGivesWayLeavesRoomForTheFixedOnesAfterIt)
{
    struct Case {
        const char* name;
        std::vector<Leaf> kids;
        std::vector<NodeFrame> expected;
    };
    // Fixed children and gaps are taken off first. In the first row the title gets 196 - 16 - 20 -
    // 2 * 4 = 152. With two titles, 196 - 20 - 8 = 168 is left: the first keeps its 150 and the
    // second gets 18. In the last row the fixed children and gaps already need 120 + 100 + 8 =
    // 228, so the title gets 0 and the row overflows.
    std::vector<Case> cases {
        { "title between", { { { 16, 16 } }, { { 344, 20 }, true }, { { 20, 20 } } },
            { { 0, 0, 16, 16 }, { 20, 0, 152, 20 }, { 176, 0, 20, 20 } } },
        { "title first", { { { 344, 20 }, true }, { { 16, 16 } }, { { 20, 20 } } },
            { { 0, 0, 152, 20 }, { 156, 0, 16, 16 }, { 176, 0, 20, 20 } } },
        { "two titles: the first keeps what it can", { { { 150, 20 }, true }, { { 150, 20 }, true }, { { 20, 20 } } },
            { { 0, 0, 150, 20 }, { 154, 0, 18, 20 }, { 176, 0, 20, 20 } } },
        { "fixed ones too wide: the title gets none", { { { 120, 16 } }, { { 344, 20 }, true }, { { 100, 20 } } },
            { { 0, 0, 120, 16 }, { 124, 0, 0, 20 }, { 128, 0, 100, 20 } } },
    };
    for (const Case& c : cases) {
        FakeContext cx(196);
        std::vector<NodeId> kids;
        for (const Leaf& leaf : c.kids)
            kids.push_back(cx.add(leaf.natural, leaf.shrinks));
        StackLayout stack(4, CrossAlignment::Start, Axis::Horizontal);
        stack.place(cx, kids, { 0, 0, 196, 20 });
        for (size_t i = 0; i < kids.size(); ++i)
            EXPECT_EQ(cx.placed[kids[i].index], c.expected[i]) << c.name << ", child " << i;
        // Derived from the expected frames: the last child ends at 176 + 20 = 196 in the rows that
        // fit and at 228 in the one that does not, the only row in which an overflow must be
        // reported.
        bool fits = c.expected.back().x + c.expected.back().width <= 196;
        EXPECT_EQ(cx.overflow.has_value(), !fits) << c.name;
        if (fits) {
            EXPECT_EQ(stack.measure(cx, kids, { 196, std::nullopt }).width, 196) << c.name;
        }
    }
}

TEST(StackLayout, PlaceAlignmentsAndOverflow)
{
    struct Case {
        CrossAlignment alignment;
        double y_a, y_b, y_c;
    };
    // Children 20x10 (baseline 8), 20x30 (baseline 20), 20x6 (no baseline) in a 60x40 horizontal stack.
    for (Case c : { Case { CrossAlignment::Start, 0, 0, 0 }, Case { CrossAlignment::Center, 15, 5, 17 },
             Case { CrossAlignment::End, 30, 10, 34 }, Case { CrossAlignment::Baseline, 12, 0, 17 } }) {
        FakeContext cx(60);
        NodeId a = cx.add({ 20, 10 }, false, 8);
        NodeId b = cx.add({ 20, 30 }, false, 20);
        NodeId d = cx.add({ 20, 6 });
        // Centring the 10 high child in 40 gives y = 15. With baselines, the deepest one, 20, sets
        // the line: the first child drops by 20 - 8 = 12, the second stays at 0, and the child
        // without a baseline is centred at (40 - 6) / 2 = 17.
        StackLayout(0, c.alignment, Axis::Horizontal).place(cx, { a, b, d }, { 0, 0, 60, 40 });
        EXPECT_EQ(cx.placed[a.index].y, c.y_a) << int(c.alignment);
        EXPECT_EQ(cx.placed[b.index].y, c.y_b) << int(c.alignment);
        EXPECT_EQ(cx.placed[d.index].y, c.y_c) << int(c.alignment);
        EXPECT_EQ(cx.placed[d.index].x, 40);
    }
    FakeContext cx(50);
    NodeId a = cx.add({ 40, 10 });
    NodeId b = cx.add({ 40, 10 });
    StackLayout(5, CrossAlignment::Start, Axis::Horizontal).place(cx, { a, b }, { 0, 0, 50, 10 });
    // The reported value is the full width needed, 40 + 5 + 40 = 85, and not the 35 by which it
    // exceeds the bounds.
    EXPECT_EQ(cx.overflow, 85);
}

TEST(StackLayout, DeferredChildTakesTheRemainingHeightAndBaselines)
{
    FakeContext cx(100);
    NodeId top = cx.add({ 50, 20 }, false, 15);
    NodeId rest = cx.add({ 50, 5 });
    cx.leaf(rest).traits.takes_remaining_height = true;
    NodeId bottom = cx.add({ 50, 30 });
    StackLayout stack(10, CrossAlignment::Start, Axis::Vertical);
    // The deferred child can only be sized once its siblings are known, including the one after
    // it: 200 - 20 - 30 - 2 * 10 = 130. It starts at 20 + 10 = 30, and the bottom child follows at
    // 30 + 130 + 10 = 170.
    stack.place(cx, { top, rest, bottom }, { 0, 0, 100, 200 });
    EXPECT_EQ(cx.placed[rest.index], (NodeFrame { 0, 30, 50, 130 }));
    EXPECT_EQ(cx.placed[bottom.index], (NodeFrame { 0, 170, 50, 30 }));
    // The stack's baseline comes from the first child that has one, moved by that child's
    // position. In the second call `rest` has none and takes 200 - 20 - 10 = 170, so `top` starts
    // at 180 and its 15 gives 195.
    EXPECT_EQ(stack.baseline(cx, { top, rest, bottom }, 100, 200), 15);
    EXPECT_EQ(stack.baseline(cx, { rest, top }, 100, 200), 15 + 10 + 170);
}

TEST(StackLayout, TransparentChildrenAreLaidOutInTheirParentsPlace)
{
    FakeContext cx(100);
    NodeId a = cx.add({ 10, 10 });
    NodeId group = cx.add({});
    cx.leaf(group).traits.transparent = true;
    NodeId b = cx.add({ 20, 10 });
    NodeId c = cx.add({ 30, 10 });
    cx.leaf(group).children = { b, c };
    // The group's own children count as if they stood in the stack: 10 + 20 + 30 = 60. The last
    // one lands at 10 + 20 = 30, and the group itself never receives a frame.
    EXPECT_EQ(StackLayout(0, CrossAlignment::Start, Axis::Horizontal).measure(cx, { a, group }, {}), (Size { 60, 10 }));
    StackLayout(0, CrossAlignment::Start, Axis::Horizontal).place(cx, { a, group }, { 0, 0, 60, 10 });
    EXPECT_EQ(cx.placed[c.index].x, 30);
    EXPECT_FALSE(cx.placed.contains(group.index));
}

TEST(FlowLayout, Table)
{
    struct Case {
        const char* name;
        // The arguments are the gap between items, the gap between lines, the alignment within a
        // line, and whether the items share equal columns.
        FlowLayout layout;
        std::vector<Size> kids;
        std::optional<double> width;
        Size measured;
        std::vector<NodeFrame> frames; // placed with the measured size
    };
    // In the first row 40 + 10 + 40 = 90 fits in 100 and a third item would need 140, so it wraps
    // to y = 20 + 5 = 25. The equal-column grid uses the widest item, 50: two columns need 110 of
    // 120 and three would need 170. Its columns stay 50 wide instead of sharing the 10 left over,
    // and a column wider than the proposal is cut down to it.
    std::vector<Case> cases {
        { "wrap breaks lines", FlowLayout(10, 5, CrossAlignment::Start, false), { { 40, 10 }, { 40, 20 }, { 40, 10 } },
            100.0, { 100, 35 }, { { 0, 0, 40, 10 }, { 50, 0, 40, 20 }, { 0, 25, 40, 10 } } },
        { "half a pixel of overshoot stays on the line", FlowLayout(10, 0, CrossAlignment::Start, false),
            { { 45, 10 }, { 45.5, 10 } }, 100.0, { 100, 10 }, { { 0, 0, 45, 10 }, { 55, 0, 45.5, 10 } } },
        { "an item wider than the width sits alone", FlowLayout(0, 0, CrossAlignment::Center, false),
            { { 10, 10 }, { 150, 20 }, { 10, 10 } }, 100.0, { 100, 40 },
            { { 0, 0, 10, 10 }, { 0, 10, 150, 20 }, { 0, 30, 10, 10 } } },
        // The first item counts towards its line's height like the others: the next line never overlaps it.
        { "a first item taller than its line-mates sets the line's height",
            FlowLayout(10, 5, CrossAlignment::Start, false), { { 40, 30 }, { 40, 10 }, { 40, 10 } }, 100.0, { 100, 45 },
            { { 0, 0, 40, 30 }, { 50, 0, 40, 10 }, { 0, 35, 40, 10 } } },
        { "wrap without width is one line", FlowLayout(10, 0, CrossAlignment::End, false), { { 10, 10 }, { 10, 30 } },
            std::nullopt, { 30, 30 }, { { 0, 20, 10, 10 }, { 20, 0, 10, 30 } } },
        { "grid of equal columns", FlowLayout(10, 10, CrossAlignment::Center, true),
            { { 30, 10 }, { 50, 20 }, { 20, 10 } }, 120.0, { 120, 40 },
            { { 0, 5, 50, 10 }, { 60, 0, 50, 20 }, { 0, 30, 50, 10 } } },
        { "grid whose widest item is 0 keeps one line", FlowLayout(10, 0, CrossAlignment::Start, true),
            { { 0, 10 }, { 0, 20 } }, 50.0, { 50, 20 }, { { 0, 0, 0, 10 }, { 10, 0, 0, 20 } } },
        { "grid narrower than one item clamps the column", FlowLayout(10, 0, CrossAlignment::Start, true),
            { { 80, 10 }, { 60, 10 } }, 50.0, { 50, 20 }, { { 0, 0, 50, 10 }, { 0, 10, 50, 10 } } },
    };
    for (auto& c : cases) {
        // Uses the measured width and not the proposed one, which is absent in the single-line
        // row.
        FakeContext cx(c.measured.width);
        std::vector<NodeId> kids;
        for (Size size : c.kids)
            kids.push_back(cx.add(size));
        EXPECT_EQ(c.layout.measure(cx, kids, { c.width, std::nullopt }), c.measured) << c.name;
        c.layout.place(cx, kids, { 0, 0, c.measured.width, c.measured.height });
        for (size_t i = 0; i < kids.size(); ++i)
            EXPECT_EQ(cx.placed[kids[i].index], c.frames[i]) << c.name << " child " << i;
    }
}

TEST(FlowLayout, WrapLineHeightsStartAtZeroAndIgnoreNaN)
{
    FakeContext cx(100);
    NodeId odd = cx.add({ 40, std::nan("") });
    NodeId next = cx.add({ 80, 20 });
    FlowLayout flow(10, 5, CrossAlignment::Start, false);
    // 40 + 10 + 80 = 130 does not fit in 100, so the second item wraps. The NaN height is left out
    // of the first line's height, which stays 0, and the second line starts at 0 + 5 and ends at
    // 25; otherwise NaN would spread to every later position.
    EXPECT_EQ(flow.measure(cx, { odd, next }, { 100.0, std::nullopt }), (Size { 100, 25 }));
    flow.place(cx, { odd, next }, { 0, 0, 100, 25 });
    EXPECT_EQ(cx.placed[next.index], (NodeFrame { 0, 5, 80, 20 }));
}

TEST(FlowLayout, GridFillsWidthAndMirrors)
{
    FakeContext cx(100, true);
    NodeId a = cx.add({ 30, 10 });
    NodeId b = cx.add({ 30, 10 });
    cx.leaf(a).traits.fills_width = true;
    // Two columns fit at the widest item's 30, as three would need 110. Because one child fills
    // the width, both columns grow to (100 - 10) / 2 = 45, also for the child without the trait.
    FlowLayout(10, 0, CrossAlignment::Start, true).place(cx, { a, b }, { 0, 0, 100, 10 });
    // Two columns of 45; the first column is on the right.
    EXPECT_EQ(cx.placed[a.index], (NodeFrame { 55, 0, 45, 10 }));
    EXPECT_EQ(cx.placed[b.index], (NodeFrame { 0, 0, 45, 10 }));
}

TEST(ScrollLayout, Table)
{
    {
        FakeContext cx(100);
        NodeId child = cx.add({ 80, 50 });
        ScrollLayout scroll(Axis::Vertical);
        // The scroll view takes the proposed width of 100, although its child is only 80 wide, and
        // the child's height where none is proposed. Without a child, a missing proposal counts as
        // 0.
        EXPECT_EQ(scroll.measure(cx, { child }, { 100, std::nullopt }), (Size { 100, 50 }));
        EXPECT_EQ(scroll.measure(cx, {}, { std::nullopt, 30 }), (Size { 0, 30 }));
        scroll.place(cx, { child }, { 0, 0, 100, 200 });
        EXPECT_EQ(cx.content, (Size { 100, 200 })); // shorter content: the viewport
    }
    {
        FakeContext cx(100);
        // Content of 500 in a viewport of 200 needs a bar, and its 8 come off the child's width:
        // 100 - 8 = 92. The leaf has to shrink, or it would go on measuring 100.
        cx.thickness = 8;
        NodeId child = cx.add({ 100, 500 }, true);
        ScrollLayout(Axis::Vertical).place(cx, { child }, { 0, 0, 100, 200 });
        EXPECT_EQ(cx.content, (Size { 92, 500 }));
        EXPECT_EQ(cx.placed[child.index], (NodeFrame { 0, 0, 92, 500 }));
    }
    {
        FakeContext cx(100);
        NodeId child = cx.add({ 300, 20 });
        ScrollLayout(Axis::Horizontal).place(cx, { child }, { 0, 0, 100, 40 });
        // Along the scroll axis the content keeps its 300; across it, the 20 high child is raised
        // to the viewport's 40.
        EXPECT_EQ(cx.content, (Size { 300, 40 }));
    }
}

TEST(DecoratorLayouts, MeasureAndPlaceTable)
{
    struct Case {
        const char* name;
        // Held by base pointer so that one table can mix layout types. The same objects serve both
        // directions, so a result must not depend on an earlier pass.
        std::shared_ptr<LayoutObject> layout;
        std::optional<Size> child; // none: no child
        ProposedSize proposal;
        Size measured;
        NodeFrame bounds;
        std::optional<NodeFrame> placed;
    };
    // Padding takes top, leading, bottom, trailing: 1, 2, 3, 4 around 20x10 measure 20 + 2 + 4 by
    // 10 + 1 + 3, with the child at x 2, y 1. Row content 10 high needs 4 + 10 + 4 = 18, is raised
    // to the minimum of 44 and is centred at (44 - 10) / 2 = 17, while its width becomes 100 - 8 -
    // 8 = 84. A NaN width limit leaves the child at its 80.
    std::vector<Case> cases {
        { "alignment bottom-trailing", std::make_shared<AlignmentLayout>(Alignment::BottomTrailing), Size { 20, 10 },
            {}, { 20, 10 }, { 0, 0, 100, 100 }, NodeFrame { 80, 90, 20, 10 } },
        { "alignment centre", std::make_shared<AlignmentLayout>(Alignment::Center), Size { 20, 10 }, {}, { 20, 10 },
            { 0, 0, 100, 100 }, NodeFrame { 40, 45, 20, 10 } },
        { "padding", std::make_shared<PaddingLayout>(1, 2, 3, 4), Size { 20, 10 }, { 100, 100 }, { 26, 14 },
            { 0, 0, 100, 100 }, NodeFrame { 2, 1, 20, 10 } },
        { "padding without child", std::make_shared<PaddingLayout>(1, 2, 3, 4), std::nullopt, {}, { 6, 4 },
            { 0, 0, 10, 10 }, std::nullopt },
        { "fill width", std::make_shared<FillLayout>(true, false), Size { 20, 10 }, { 100, 100 }, { 100, 10 },
            { 0, 0, 100, 50 }, NodeFrame { 0, 0, 100, 10 } },
        { "max width", std::make_shared<MaxWidthLayout>(50), Size { 80, 10 }, { 100, std::nullopt }, { 50, 10 },
            { 0, 0, 100, 30 }, NodeFrame { 0, 0, 50, 10 } },
        { "max width without child", std::make_shared<MaxWidthLayout>(50), std::nullopt, {}, { 0, 0 }, { 0, 0, 10, 10 },
            std::nullopt },
        { "max width NaN limit", std::make_shared<MaxWidthLayout>(not_a_number), Size { 80, 10 }, { 100, std::nullopt },
            { 80, 10 }, { 0, 0, 100, 30 }, NodeFrame { 0, 0, 80, 10 } },
        { "min width", std::make_shared<MinWidthLayout>(50), Size { 20, 10 }, {}, { 50, 10 }, { 0, 0, 30, 30 },
            NodeFrame { 0, 0, 50, 10 } },
        { "min width without child", std::make_shared<MinWidthLayout>(50), std::nullopt, {}, { 50, 0 },
            { 0, 0, 10, 10 }, std::nullopt },
        { "min height", std::make_shared<MinHeightLayout>(40), Size { 20, 10 }, {}, { 20, 40 }, { 0, 0, 30, 30 },
            NodeFrame { 0, 0, 20, 40 } },
        { "min height without child", std::make_shared<MinHeightLayout>(40), std::nullopt, {}, { 0, 40 },
            { 0, 0, 10, 10 }, std::nullopt },
        { "aspect fits inside both", std::make_shared<AspectLayout>(2), Size { 1, 1 }, { 100, 100 }, { 100, 50 },
            { 0, 0, 100, 50 }, NodeFrame { 0, 0, 100, 50 } },
        { "aspect from height", std::make_shared<AspectLayout>(2), Size { 1, 1 }, { std::nullopt, 30 }, { 60, 30 },
            { 0, 0, 60, 30 }, NodeFrame { 0, 0, 60, 30 } },
        { "aspect without proposal measures itself", std::make_shared<AspectLayout>(2), Size { 1, 1 }, {}, { 11, 7 },
            { 0, 0, 60, 30 }, NodeFrame { 0, 0, 60, 30 } },
        { "frame", std::make_shared<FrameLayout>(70.0, std::nullopt), Size { 20, 10 }, { 100, 100 }, { 70, 10 },
            { 0, 0, 70, 10 }, NodeFrame { 0, 0, 70, 10 } },
        { "frame without child", std::make_shared<FrameLayout>(std::nullopt, 5.0), std::nullopt, {}, { 0, 5 },
            { 0, 0, 0, 5 }, std::nullopt },
        { "overlay from first child", std::make_shared<OverlayLayout>(true, Alignment::BottomTrailing), Size { 20, 10 },
            {}, { 20, 10 }, { 0, 0, 100, 50 }, NodeFrame { 80, 40, 20, 10 } },
        { "plain wrapper", std::make_shared<PassThroughLayout>(PassThrough::Plain), Size { 20, 10 }, {}, { 20, 10 },
            { 0, 0, 100, 50 }, NodeFrame { 0, 0, 20, 10 } },
        { "centring wrapper", std::make_shared<PassThroughLayout>(PassThrough::CentreVertically), Size { 20, 10 }, {},
            { 20, 10 }, { 0, 0, 100, 50 }, NodeFrame { 0, 20, 20, 10 } },
        { "full-size wrapper", std::make_shared<PassThroughLayout>(PassThrough::FullSize), Size { 20, 10 }, {},
            { 20, 10 }, { 0, 0, 100, 50 }, NodeFrame { 0, 0, 100, 50 } },
        { "row content", std::make_shared<RowContentLayout>(4, 8, 4, 8, 44), Size { 20, 10 }, {}, { 36, 44 },
            { 0, 0, 100, 44 }, NodeFrame { 8, 17, 84, 10 } },
        { "row content taller than the row", std::make_shared<RowContentLayout>(4, 8, 4, 8, 0), Size { 20, 60 }, {},
            { 36, 68 }, { 0, 0, 100, 50 }, NodeFrame { 8, 0, 84, 50 } },
    };
    for (bool rtl : { false, true }) {
        for (auto& c : cases) {
            FakeContext cx(c.bounds.width, rtl);
            std::vector<NodeId> kids;
            if (c.child) {
                kids.push_back(cx.add(*c.child));
                // The row's name also chooses the kind of leaf: rows starting with "row content"
                // or "full" get a shrinking child, so renaming such a row changes what it tests.
                if (std::string_view(c.name).starts_with("row content") || std::string_view(c.name).starts_with("full"))
                    cx.leaf(kids[0]).shrinks = true;
            }
            EXPECT_EQ(c.layout->measure(cx, kids, c.proposal), c.measured) << c.name;
            c.layout->place(cx, kids, c.bounds);
            if (!c.placed) {
                EXPECT_TRUE(cx.placed.empty()) << c.name;
                continue;
            }
            NodeFrame expected = *c.placed;
            // A child larger than its bounds ends up left of them when mirrored: the minimum-width
            // row gives 30 - 0 - 50 = -20.
            if (rtl)
                expected.x = c.bounds.width - expected.x - expected.width;
            EXPECT_EQ(cx.placed[kids[0].index], expected) << c.name << (rtl ? " rtl" : "");
        }
    }
}

TEST(DecoratorLayouts, Baselines)
{
    FakeContext cx(100);
    NodeId child = cx.add({ 20, 10 }, false, 8);
    // A child's baseline moves with its position: at the bottom of 100 the 10 high child starts at
    // 90, so 90 + 8 = 98, and a top padding of 5 gives 13. Flow, the plain wrapper and an
    // alignment without a child report none.
    EXPECT_EQ(AlignmentLayout(Alignment::Bottom).baseline(cx, { child }, 100, 100), 98);
    EXPECT_EQ(PaddingLayout(5, 0, 0, 0).baseline(cx, { child }, 100, 100), 13);
    EXPECT_EQ(FlowLayout(0, 0, CrossAlignment::Start, false).baseline(cx, { child }, 100, 100), std::nullopt);
    EXPECT_EQ(PassThroughLayout(PassThrough::Plain).baseline(cx, { child }, 100, 100), std::nullopt);
    EXPECT_EQ(PassThroughLayout(PassThrough::FullSize).baseline(cx, { child }, 100, 100), 8);
    EXPECT_EQ(AlignmentLayout(Alignment::TopLeading).baseline(cx, {}, 100, 100), std::nullopt);
}

TEST(RowContentLayout, FullBleedContentDropsVerticalInsets)
{
    FakeContext cx(100);
    NodeId outer = cx.add({ 20, 10 }, true);
    NodeId inner = cx.add({ 20, 10 }, true);
    cx.leaf(outer).children = { inner };
    // The trait sits on the grandchild, so the row has to look below its direct child. Both the
    // vertical insets and the minimum of 44 are then dropped, leaving a height of 10; the side
    // insets stay, 8 + 20 + 8 = 36.
    cx.leaf(inner).traits.full_bleed_row = true;
    RowContentLayout row(4, 8, 4, 8, 44);
    EXPECT_EQ(row.measure(cx, { outer }, {}), (Size { 36, 10 }));
    row.place(cx, { outer }, { 0, 0, 100, 10 });
    EXPECT_EQ(cx.placed[outer.index], (NodeFrame { 8, 0, 84, 10 }));
}

TEST(SplitViewLayout, PlacesPanesByMode)
{
    struct Case {
        SplitViewMode mode;
        bool shown;
        double sidebar, content, detail;
    };
    using enum SplitViewMode;
    // Side by side, the content gets what the other panes leave, less 1: 1000 - 240 - 300 - 1 =
    // 459, or 759 when the detail is not shown. A hidden detail still keeps its 300. With one
    // pane, all three take the full 1000.
    for (Case c : { Case { SideBySide, true, 240, 459, 300 }, Case { SideBySide, false, 240, 759, 300 },
             Case { OnePane, true, 1000, 1000, 1000 }, Case { SidebarAndPane, true, 240, 1000, 300 } }) {
        FakeContext cx(1000, true);
        NodeId sidebar = cx.add({});
        NodeId content = cx.add({});
        NodeId detail = cx.add({});
        NodeId fixed = cx.add({});
        auto split = split_view_layout_new({ { fixed, Size { 12, 34 } } });
        EXPECT_EQ(split->state->mode, OnePane);
        split->state->mode = c.mode;
        split->state->sidebar = sidebar;
        split->state->detail = detail;
        split->state->detail_shown = c.shown;
        // The context is right-to-left, yet all frames stay at x 0, so they must go through
        // place_child_unmirrored; mirrored, a 240 wide sidebar would land at 760.
        split->place(cx, { sidebar, content, detail, fixed }, { 0, 0, 1000, 600 });
        EXPECT_EQ(cx.placed[sidebar.index], (NodeFrame { 0, 0, c.sidebar, 600 })) << int(c.mode);
        EXPECT_EQ(cx.placed[content.index], (NodeFrame { 0, 0, c.content, 600 })) << int(c.mode);
        EXPECT_EQ(cx.placed[detail.index], (NodeFrame { 0, 0, c.detail, 600 })) << int(c.mode);
        EXPECT_EQ(cx.placed[fixed.index], (NodeFrame { 0, 0, 12, 34 }));
    }
}

TEST(CoverLayout, PlacesOnlyWithARecordedSize)
{
    FakeContext cx(100, true);
    NodeId child = cx.add({ 5, 5 });
    // Shared with the layout, so a size written after construction is seen by its next place.
    // Until then the layout places nothing, and it measures as 0x0 so that it takes no room.
    auto recorded = std::make_shared<std::optional<Size>>();
    CoverLayout cover(recorded);
    EXPECT_EQ(cover.measure(cx, { child }, { 50, 50 }), (Size { 0, 0 }));
    cover.place(cx, { child }, { 0, 0, 100, 100 });
    EXPECT_TRUE(cx.placed.empty());
    *recorded = Size { 30, 40 };
    cover.place(cx, { child }, { 0, 0, 100, 100 });
    // Not mirrored, although the context is right-to-left: a mirrored frame would start at 100 -
    // 30 = 70.
    EXPECT_EQ(cx.placed[child.index], (NodeFrame { 0, 0, 30, 40 }));
}

TEST(SheetLayout, CentresBoundedContent)
{
    struct Case {
        bool wide;
        double w, h;
        NodeFrame content;
    };
    // In 1000x700 the normal sheet is 640 wide and centred at (1000 - 640) / 2 = 180, and the wide
    // one keeps 20 at each side, giving 960. Both leave 40 above and below. In 2000x1200 the wide
    // sheet stops at 1040x880, centred at 480, 160. The 300x250 case fills its bounds without
    // margins.
    for (Case c : { Case { false, 1000, 700, { 180, 40, 640, 620 } }, Case { true, 1000, 700, { 20, 40, 960, 620 } },
             Case { false, 300, 250, { 0, 0, 300, 250 } }, Case { true, 2000, 1200, { 480, 160, 1040, 880 } } }) {
        FakeContext cx(c.w);
        NodeId dim = cx.add({});
        NodeId content = cx.add({});
        SheetLayout sheet(c.wide);
        EXPECT_EQ(sheet.measure(cx, { dim, content }, { c.w, std::nullopt }), (Size { c.w, 0 }));
        sheet.place(cx, { dim, content }, { 0, 0, c.w, c.h });
        EXPECT_EQ(cx.placed[dim.index], (NodeFrame { 0, 0, c.w, c.h }));
        EXPECT_EQ(cx.placed[content.index], c.content) << c.w << "x" << c.h;
    }
}
