// The layouts the container kinds rely on, as tables: what each measures under a proposal and where it places its
// children in given bounds.
#include "qel_core/layout/layouts.hpp"
#include "qel_pieces/decorators/container_wrappers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace qel_pieces;
namespace layout = qel_core::layout;
using layout::NodeFrame;
using layout::ProposedSize;
using layout::Size;

namespace {

struct TableChild {
    Size size;
    std::optional<double> baseline;
    bool fills_width { false };
    bool spacer { false };
    // The children of a transparent child, by index into the same table.
    std::vector<size_t> transparent_children;
};

// Children answer fixed sizes (a width proposal narrower than a child's width is honoured when `narrows` is set);
// placements are recorded in order.
class LayoutTableContext final : public layout::LayoutContext {
public:
    explicit LayoutTableContext(std::vector<TableChild> table)
        : m_table(std::move(table))
    { }
    std::vector<std::pair<size_t, NodeFrame>> placed;
    std::vector<ProposedSize> proposals;

    // Table index i becomes node index i + 1, and index() takes the 1 off again, so the two have
    // to stay each other's inverse. The table is read without a range check: only ids made here
    // may reach this context.
    NodeId id(size_t index) const { return NodeId { 1, uint32_t(index + 1) }; }
    size_t index(NodeId node) const { return node.index - 1; }
    std::vector<NodeId> ids(std::vector<size_t> indexes) const
    {
        std::vector<NodeId> out;
        for (size_t i : indexes)
            out.push_back(id(i));
        return out;
    }

    // The answer is the table's size whatever the proposal; the proposal is only recorded, so that
    // a test can see what a layout offered its child.
    Size measure_child(NodeId child, ProposedSize proposal) override
    {
        proposals.push_back(proposal);
        return m_table[index(child)].size;
    }
    void place_child(NodeId child, NodeFrame frame) override { placed.push_back({ index(child), frame }); }
    void place_child_unmirrored(NodeId child, NodeFrame frame) override { place_child(child, frame); }
    layout::LayoutTraits traits(NodeId node) override
    {
        layout::LayoutTraits traits;
        const TableChild& child = m_table[index(node)];
        traits.fills_width = child.fills_width;
        traits.spacer = child.spacer;
        traits.transparent = !child.transparent_children.empty();
        return traits;
    }
    std::vector<NodeId> children(NodeId node) override { return ids(m_table[index(node)].transparent_children); }
    // No table row has this size, so a result of 7 by 3 shows that the node's own measurement was
    // used.
    Size measure_self(ProposedSize) override { return { 7, 3 }; }
    std::optional<double> child_baseline(NodeId child, double, double) override
    {
        return m_table[index(child)].baseline;
    }
    void set_content_size(double, double) override { }
    double scroll_bar_thickness(bool) override { return 0; }
    void report_overflow(double) override { }

private:
    std::vector<TableChild> m_table;
};

// One row of a table: measure is checked with proposal against measured, place with bounds against
// placed. The halves are independent, so the bounds may differ from the measured size.
struct LayoutCase {
    std::string name;
    std::shared_ptr<const layout::LayoutObject> object;
    std::vector<TableChild> table;
    // Indexes of the node's own children.
    std::vector<size_t> children;
    ProposedSize proposal;
    Size measured;
    NodeFrame bounds;
    std::vector<std::pair<size_t, NodeFrame>> placed;
};

TableChild sized(double w, double h)
{
    return { { w, h }, std::nullopt, false, false, {} };
}

// Measuring and placing get a context each, so place has to work without a measure pass in the
// same context, and the placements compared are its own. Their order counts too, and a child the
// layout leaves out must be missing from the expected list.
void run_layout_cases(const std::vector<LayoutCase>& cases)
{
    for (const LayoutCase& c : cases) {
        LayoutTableContext measure_cx(c.table);
        EXPECT_EQ(c.object->measure(measure_cx, measure_cx.ids(c.children), c.proposal), c.measured) << c.name;
        LayoutTableContext place_cx(c.table);
        c.object->place(place_cx, place_cx.ids(c.children), c.bounds);
        EXPECT_EQ(place_cx.placed, c.placed) << c.name;
    }
}

template<typename L, typename... Args> std::shared_ptr<const layout::LayoutObject> make(Args... args)
{
    return std::make_shared<L>(args...);
}

} // namespace

TEST(ContainerLayouts, Stacks)
{
    // A spacer takes the length left over: in a row offered 100 beside children of 20 and 30 it
    // gets 100 - 20 - 30 = 50. With no length offered it is 0 long, yet the spacing of 5 before it
    // still counts, so that row measures 20 + 5 + 0 = 25.
    TableChild spacer = sized(0, 0);
    spacer.spacer = true;
    // In a row the deepest baseline sets the line: 15 for the tall child, so the low one moves
    // down by 15 - 8 = 7. A column centres instead, putting both 20 wide children at (60 - 20) / 2
    // = 20.
    TableChild low = sized(20, 10);
    low.baseline = 8;
    TableChild tall = sized(20, 20);
    tall.baseline = 15;
    // The group is child 1 of the stack but gets no frame itself: table rows 2 and 3 are placed in
    // its stead, with the stack's spacing of 2. The height is 10 + 2 + 5 + 2 + 6 = 25.
    TableChild group = sized(0, 0);
    group.transparent_children = { 2, 3 };
    // In the first two columns, heights 10 and 20 with spacing 4 give 34, and the wider child
    // gives the width. Cross alignment works on the bounds, not the measured width: in 100, a 30
    // wide child starts at 0, 35 or 70. A child wider than the bounds starts at 0 and keeps its
    // width, where end alignment alone would give 100 - 120 = -20.
    std::vector<LayoutCase> cases = {
        { "column start", make<layout::StackLayout>(4.0, layout::CrossAlignment::Start, layout::Axis::Vertical),
            { sized(30, 10), sized(50, 20) }, { 0, 1 }, {}, { 50, 34 }, { 0, 0, 100, 34 },
            { { 0, { 0, 0, 30, 10 } }, { 1, { 0, 14, 50, 20 } } } },
        { "column centre", make<layout::StackLayout>(4.0, layout::CrossAlignment::Center, layout::Axis::Vertical),
            { sized(30, 10), sized(50, 20) }, { 0, 1 }, {}, { 50, 34 }, { 0, 0, 100, 34 },
            { { 0, { 35, 0, 30, 10 } }, { 1, { 25, 14, 50, 20 } } } },
        { "column end", make<layout::StackLayout>(0.0, layout::CrossAlignment::End, layout::Axis::Vertical),
            { sized(30, 10), sized(120, 20) }, { 0, 1 }, {}, { 120, 30 }, { 0, 0, 100, 30 },
            { { 0, { 70, 0, 30, 10 } }, { 1, { 0, 10, 120, 20 } } } },
        { "column baseline centres",
            make<layout::StackLayout>(0.0, layout::CrossAlignment::Baseline, layout::Axis::Vertical), { low, tall },
            { 0, 1 }, {}, { 20, 30 }, { 0, 0, 60, 30 }, { { 0, { 20, 0, 20, 10 } }, { 1, { 20, 10, 20, 20 } } } },
        { "row takes the proposed length around a spacer",
            make<layout::StackLayout>(0.0, layout::CrossAlignment::Start, layout::Axis::Horizontal),
            { sized(20, 10), spacer, sized(30, 10) }, { 0, 1, 2 }, { 100, std::nullopt }, { 100, 10 },
            { 0, 0, 100, 10 }, { { 0, { 0, 0, 20, 10 } }, { 1, { 20, 0, 50, 0 } }, { 2, { 70, 0, 30, 10 } } } },
        { "a spacer takes nothing on an unbounded axis",
            make<layout::StackLayout>(5.0, layout::CrossAlignment::Start, layout::Axis::Horizontal),
            { sized(20, 10), spacer }, { 0, 1 }, {}, { 25, 10 }, { 0, 0, 25, 10 },
            { { 0, { 0, 0, 20, 10 } }, { 1, { 25, 0, 0, 0 } } } },
        { "row lines up baselines",
            make<layout::StackLayout>(0.0, layout::CrossAlignment::Baseline, layout::Axis::Horizontal), { low, tall },
            { 0, 1 }, {}, { 40, 20 }, { 0, 0, 40, 20 }, { { 0, { 0, 7, 20, 10 } }, { 1, { 20, 0, 20, 20 } } } },
        { "a transparent child's children are the stack's own",
            make<layout::StackLayout>(2.0, layout::CrossAlignment::Start, layout::Axis::Vertical),
            { sized(10, 10), group, sized(10, 5), sized(10, 6) }, { 0, 1 }, {}, { 10, 25 }, { 0, 0, 10, 25 },
            { { 0, { 0, 0, 10, 10 } }, { 2, { 0, 12, 10, 5 } }, { 3, { 0, 19, 10, 6 } } } },
    };
    run_layout_cases(cases);
}

// Wrapping keeps each item's own width, while a grid gives every cell the widest item's width,
// capped at the width available: 50 in 175, 30 in 30. In the three-column grid the fourth item
// opens a second line at 10 + 4 = 14, so the height is 24.
TEST(ContainerLayouts, FlowsWrapAndGridsFitWholeColumns)
{
    // In the first row 40 + 10 + 40 = 90 fits in 100; a third item would need 140 and starts a new
    // line at 20 + 5 = 25. The first item is centred in its 20 high line, at 5. A flow with a
    // bounded width measures as all of it, 100 and not 90; an unbounded one is as wide as its
    // line. The slack row accepts 45 + 10 + 45.5 = 100.5 against 100.
    std::vector<LayoutCase> cases = {
        { "wrap breaks past the width", make<layout::FlowLayout>(10.0, 5.0, layout::CrossAlignment::Center, false),
            { sized(40, 10), sized(40, 20), sized(40, 10) }, { 0, 1, 2 }, { 100, std::nullopt }, { 100, 35 },
            { 0, 0, 100, 35 }, { { 0, { 0, 5, 40, 10 } }, { 1, { 50, 0, 40, 20 } }, { 2, { 0, 25, 40, 10 } } } },
        { "half a pixel of slack keeps an item on its line",
            make<layout::FlowLayout>(10.0, 0.0, layout::CrossAlignment::Start, false),
            { sized(45, 10), sized(45.5, 10) }, { 0, 1 }, { 100, std::nullopt }, { 100, 10 }, { 0, 0, 100, 10 },
            { { 0, { 0, 0, 45, 10 } }, { 1, { 55, 0, 45.5, 10 } } } },
        { "an unbounded width is one line", make<layout::FlowLayout>(10.0, 5.0, layout::CrossAlignment::Start, false),
            { sized(40, 10), sized(40, 20) }, { 0, 1 }, {}, { 90, 20 }, { 0, 0, 90, 20 },
            { { 0, { 0, 0, 40, 10 } }, { 1, { 50, 0, 40, 20 } } } },
        // ⌊(175 + 10) / (50 + 10)⌋ = 3 columns of the widest item's width.
        { "grid of three columns", make<layout::FlowLayout>(10.0, 4.0, layout::CrossAlignment::Start, true),
            { sized(30, 10), sized(50, 10), sized(20, 10), sized(10, 10) }, { 0, 1, 2, 3 }, { 175, std::nullopt },
            { 175, 24 }, { 0, 0, 175, 24 },
            { { 0, { 0, 0, 50, 10 } }, { 1, { 60, 0, 50, 10 } }, { 2, { 120, 0, 50, 10 } },
                { 3, { 0, 14, 50, 10 } } } },
        // ⌊(100 + 10) / 60⌋ = 1.
        { "grid of one column", make<layout::FlowLayout>(10.0, 0.0, layout::CrossAlignment::Start, true),
            { sized(30, 10), sized(50, 10) }, { 0, 1 }, { 100, std::nullopt }, { 100, 20 }, { 0, 0, 100, 20 },
            { { 0, { 0, 0, 50, 10 } }, { 1, { 0, 10, 50, 10 } } } },
        // ⌊(30 + 10) / 60⌋ = 0, so at least 1; an item no wider than the width.
        { "a grid narrower than one item still has a column",
            make<layout::FlowLayout>(10.0, 0.0, layout::CrossAlignment::Start, true), { sized(50, 10), sized(50, 10) },
            { 0, 1 }, { 30, std::nullopt }, { 30, 20 }, { 0, 0, 30, 20 },
            { { 0, { 0, 0, 30, 10 } }, { 1, { 0, 10, 30, 10 } } } },
    };
    run_layout_cases(cases);
}

TEST(ContainerLayouts, OverlaysInsetsFillsAndPassThrough)
{
    // Shared by the inset rows and changed at the end of the test. The leading inset is this value
    // times 16, so 2 gives 32.
    auto cell = std::make_shared<double>(2.0);
    // An overlay takes the largest width and the largest height separately: 100 by 20 and 20 by 40
    // give 100 by 40. An inset is added to the child when measuring, 32 + 100 = 132, and taken
    // from the bounds when placing, leaving 68 of 100; bounds of 20 cut it to 20 and leave the
    // child no width. Filling the width alone keeps the child's height of 10.
    std::vector<LayoutCase> cases = {
        { "overlay is as large as its largest child",
            make<layout::OverlayLayout>(false, layout::Alignment::BottomTrailing), { sized(100, 20), sized(20, 40) },
            { 0, 1 }, {}, { 100, 40 }, { 0, 0, 100, 40 }, { { 0, { 0, 20, 100, 20 } }, { 1, { 80, 0, 20, 40 } } } },
        { "overlay ignores a NaN measurement", make<layout::OverlayLayout>(false, layout::Alignment::Center),
            { sized(std::nan(""), 10), sized(5, 5) }, { 0, 1 }, {}, { 5, 10 }, { 0, 0, 5, 10 }, {} },
        { "overlay sized by its first child", make<layout::OverlayLayout>(true, layout::Alignment::TopLeading),
            { sized(30, 10), sized(80, 80) }, { 0, 1 }, {}, { 30, 10 }, { 0, 0, 30, 10 },
            { { 0, { 0, 0, 30, 10 } }, { 1, { 0, 0, 80, 80 } } } },
        { "empty overlay", make<layout::OverlayLayout>(false, layout::Alignment::Center), {}, {}, { 50, 50 }, { 0, 0 },
            { 0, 0, 50, 50 }, {} },
        { "inset of 2 × 16 in a wide node", make<InsetLayout>(cell, 16.0), { sized(100, 10) }, { 0 },
            { 200, std::nullopt }, { 132, 10 }, { 0, 0, 100, 10 }, { { 0, { 32, 0, 68, 10 } } } },
        { "inset wider than the node", make<InsetLayout>(cell, 16.0), { sized(100, 10) }, { 0 }, {}, { 132, 10 },
            { 0, 0, 20, 10 }, { { 0, { 20, 0, 0, 10 } } } },
        { "inset without a child", make<InsetLayout>(cell, 16.0), {}, {}, {}, { 32, 0 }, { 0, 0, 40, 10 }, {} },
        { "fill width", make<layout::FillLayout>(true, false), { sized(30, 10) }, { 0 }, { 100, 50 }, { 100, 10 },
            { 0, 0, 100, 50 }, { { 0, { 0, 0, 100, 10 } } } },
        { "fill both", make<layout::FillLayout>(true, true), { sized(30, 10) }, { 0 }, { 100, 50 }, { 100, 50 },
            { 0, 0, 100, 50 }, { { 0, { 0, 0, 100, 50 } } } },
        { "pass-through places the first child at its own size", pass_through_layout(), { sized(30, 10), sized(5, 5) },
            { 0, 1 }, { 100, 100 }, { 30, 10 }, { 0, 0, 100, 100 }, { { 0, { 0, 0, 30, 10 } } } },
        { "empty pass-through", pass_through_layout(), {}, {}, { 100, 100 }, { 0, 0 }, { 0, 0, 10, 10 }, {} },
    };
    for (LayoutCase& c : cases) {
        // NaN never equals itself, so the NaN row is checked by hand below.
        if (c.name == "overlay ignores a NaN measurement") {
            LayoutTableContext cx(c.table);
            // The NaN width loses against 5, so the overlay is 5 by 10, and the second child is
            // centred vertically at (10 - 5) / 2 = 2.5.
            EXPECT_EQ(c.object->measure(cx, cx.ids(c.children), c.proposal), c.measured);
            c.object->place(cx, cx.ids(c.children), c.bounds);
            ASSERT_EQ(cx.placed.size(), 2u);
            EXPECT_EQ(cx.placed[1].second, (NodeFrame { 0, 2.5, 5, 5 }));
            continue;
        }
        run_layout_cases({ c });
    }

    // The inset's child is offered the width left beside the inset, and a new cell value counts at the next layout.
    LayoutTableContext cx({ sized(100, 10) });
    InsetLayout inset(cell, 16.0);
    inset.measure(cx, cx.ids({ 0 }), { 200, 30 });
    // The width left is 200 - 32 = 168; the height is passed on as offered.
    EXPECT_EQ(cx.proposals.back(), (ProposedSize { 168, 30 }));
    *cell = 0.5;
    // The same layout object reads the cell anew: 0.5 × 16 = 8, and 8 + 100 = 108.
    EXPECT_EQ(inset.measure(cx, cx.ids({ 0 }), { 200, 30 }), (Size { 108, 10 }));
    EXPECT_EQ(inset.baseline(cx, cx.ids({ 0 }), 100, 10), std::nullopt);
    EXPECT_EQ(pass_through_layout()->baseline(cx, cx.ids({ 0 }), 100, 10), std::nullopt);
}

TEST(ContainerLayouts, AspectRatioKeepsTheRatioInsideTheProposal)
{
    struct Row {
        ProposedSize proposal;
        Size size;
    };
    // The ratio is width over height. With both sides offered, the largest size that fits is
    // taken: 300 by 100 is bound by its height and gives 200 by 100, while 100 by 300 is bound by
    // its width and gives 100 by 50. With one side offered, the other follows from it.
    const Row rows[] = {
        { { 300, 100 }, { 200, 100 } }, { { 100, 300 }, { 100, 50 } }, { { 120, std::nullopt }, { 120, 60 } },
        { { std::nullopt, 40 }, { 80, 40 } }, { {}, { 7, 3 } }, // the node's own natural size
    };
    layout::AspectLayout aspect(2.0);
    for (const Row& row : rows) {
        LayoutTableContext cx({});
        EXPECT_EQ(aspect.measure(cx, {}, row.proposal), row.size);
    }
}
