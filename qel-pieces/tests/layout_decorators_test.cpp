/*
 * Checks that layout decorators wrap a piece in the right node and that their values reach its
 * layout or container props. A table covers the wrappers one by one; the other tests look at what
 * a table cannot show: a decorator that adds no node, sides and colours that follow signals, and
 * the overlay's geometry. Those geometry checks call the recorded layout object directly with a
 * FixedSizeContext, which answers fixed child sizes and keeps the placements. The signal tests
 * change a value, flush, and then count invalidations or pushed values, so needless updates fail
 * as well as missing ones.
 */
#include "test_kinds.hpp"

#include "qel_core/layout/layouts.hpp"
#include "qel_core/tree/ops.hpp"
#include "qel_pieces/piece_record.hpp"
#include "qel_reactive/signal.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace qel_pieces;
using namespace qel_pieces::testing;
namespace layout = qel_core::layout;
namespace tree = qel_core::tree;

namespace {

// Children measure at fixed sizes; placements are recorded.
class FixedSizeContext final : public layout::LayoutContext {
public:
    // Looked up with operator[], so a child that was not listed measures as a value-initialised
    // Size instead of failing.
    std::unordered_map<NodeId, layout::Size> sizes;
    std::vector<std::pair<NodeId, layout::NodeFrame>> placed;
    std::vector<layout::ProposedSize> proposals;

    layout::Size measure_child(NodeId child, layout::ProposedSize proposal) override
    {
        proposals.push_back(proposal);
        return sizes[child];
    }
    void place_child(NodeId child, layout::NodeFrame frame) override { placed.push_back({ child, frame }); }
    // Mirroring plays no part in these checks, so both kinds of placement land in one list, in
    // call order.
    void place_child_unmirrored(NodeId child, layout::NodeFrame frame) override { place_child(child, frame); }
    layout::LayoutTraits traits(NodeId) override { return {}; }
    std::vector<NodeId> children(NodeId) override { return {}; }
    layout::Size measure_self(layout::ProposedSize) override { return {}; }
    std::optional<double> child_baseline(NodeId, double, double) override { return std::nullopt; }
    void set_content_size(double, double) override { }
    double scroll_bar_thickness(bool) override { return 0; }
    void report_overflow(double) override { }
};

// Null both for a missing node and for a layout of another type, so a check that tests the pointer
// first fails on the wrong wrapper instead of reading through null.
template<typename L> const L* layout_of(const qel_core::testing::RecordedNode* node)
{
    return node ? dynamic_cast<const L*>(node->layout.get()) : nullptr;
}

} // namespace

// Every decorator's wrapper node: its kind, where the piece goes, and the values of its layout and props.
TEST(LayoutDecorators, EachWrapperAddsItsNodeWithItsValues)
{
    using Record = PieceRecord<TestLeaf>;
    using Check = std::function<bool(CapturingTree&, NodeId)>;
    // One decorator with what its wrapper must look like. The record is taken by value because
    // decorators are called on an rvalue; check sees the outermost node, after the kind, parent
    // and first child have been compared for all cases alike.
    struct Case {
        const char* name;
        std::function<Record(Record)> decorate;
        std::string_view kind;
        Check check;
    };
    // Makes a check for wrappers that are plain containers. All four props are compared, so a
    // decorator that sets one must leave the others at the values given here. The inner lambda
    // captures by value since it runs after this call has returned.
    auto container = [](double radius, bool clip, SurfaceStyle style, std::optional<tree::Rgba> background) {
        return [=](CapturingTree& t, NodeId n) {
            const tree::ContainerProps& p = t.containers.at(n);
            return p.background == background && p.radius == radius && p.clip == clip && p.style == style
                && layout_of<layout::PassThroughLayout>(t.node(n));
        };
    };
    // Values that could be mixed up differ: insets 1, 2, 3, 4 have to arrive as top, leading,
    // bottom, trailing. Minimums are not treated alike: a width of -5 is kept, while a height of
    // -3 or NaN becomes 0. A frame fixed at 120 by 44 is a layout boundary, one with only the
    // width is not. A corner radius turns clipping on; a background colour does not.
    const Case cases[] = {
        { "alignment", [](Record r) { return std::move(r).alignment(Alignment::BottomTrailing); }, "qel.layout",
            [](CapturingTree& t, NodeId n) {
                auto* l = layout_of<layout::AlignmentLayout>(t.node(n));
                return l && l->position == Alignment::BottomTrailing;
            } },
        { "padding",
            [](Record r) {
                return std::move(r).padding(Insets { 1, 2, 3, 4 });
            },
            "qel.layout",
            [](CapturingTree& t, NodeId n) {
                auto* l = layout_of<layout::PaddingLayout>(t.node(n));
                return l && l->top == 1 && l->leading == 2 && l->bottom == 3 && l->trailing == 4;
            } },
        { "fill", [](Record r) { return std::move(r).fill(FillAxes::Vertical); }, "qel.layout",
            [](CapturingTree& t, NodeId n) {
                auto* l = layout_of<layout::FillLayout>(t.node(n));
                return l && !l->fill_width && l->fill_height;
            } },
        { "max width", [](Record r) { return std::move(r).max_width(200); }, "qel.layout",
            [](CapturingTree& t, NodeId n) {
                auto* l = layout_of<layout::MaxWidthLayout>(t.node(n));
                return l && l->limit == 200;
            } },
        { "min width keeps a negative value", [](Record r) { return std::move(r).min_width(-5); }, "qel.layout",
            [](CapturingTree& t, NodeId n) {
                auto* l = layout_of<layout::MinWidthLayout>(t.node(n));
                return l && l->limit == -5;
            } },
        { "min height stores a negative value as 0", [](Record r) { return std::move(r).min_height(-3); }, "qel.layout",
            [](CapturingTree& t, NodeId n) {
                auto* l = layout_of<layout::MinHeightLayout>(t.node(n));
                return l && l->limit == 0.0;
            } },
        { "min height stores NaN as 0", [](Record r) { return std::move(r).min_height(std::nan("")); }, "qel.layout",
            [](CapturingTree& t, NodeId n) {
                auto* l = layout_of<layout::MinHeightLayout>(t.node(n));
                return l && l->limit == 0.0;
            } },
        { "aspect ratio", [](Record r) { return std::move(r).aspect_ratio(1.5); }, "qel.layout",
            [](CapturingTree& t, NodeId n) {
                auto* l = layout_of<layout::AspectLayout>(t.node(n));
                return l && l->ratio == 1.5;
            } },
        { "fixed frame is size-fixed", [](Record r) { return std::move(r).frame(120, 44); }, "qel.layout",
            [](CapturingTree& t, NodeId n) { return t.node(n)->layout_boundary; } },
        { "frame with one side is not", [](Record r) { return std::move(r).frame(120); }, "qel.layout",
            [](CapturingTree& t, NodeId n) { return !t.node(n)->layout_boundary; } },
        { "corner radius", [](Record r) { return std::move(r).wrap_in_container(6); }, "qel.container",
            container(6, true, SurfaceStyle::None, std::nullopt) },
        { "surface", [](Record r) { return std::move(r).wrap_in_surface(12, SurfaceStyle::Background); },
            "qel.container", container(12, true, SurfaceStyle::Background, std::nullopt) },
        { "background",
            [](Record r) {
                return std::move(r).wrap_in_container_reactive(Color { 1, 0.5, 0, 1 });
            },
            "qel.container", container(0, false, SurfaceStyle::None, tree::Rgba { 1, 0.5, 0, 1 }) },
        { "overlay", [](Record r) { return std::move(r).overlay(leaf("badge"), Alignment::Top); }, "qel.container",
            [](CapturingTree& t, NodeId n) {
                auto* l = layout_of<layout::OverlayLayout>(t.node(n));
                const tree::ContainerProps& p = t.containers.at(n);
                return l && l->size_from_first_child && l->position == Alignment::Top && !p.background && p.radius == 0
                    && !p.clip && p.style == SurfaceStyle::None && t.node(n)->children.size() == 2;
            } },
    };
    for (const Case& c : cases) {
        // Each case gets a tree of its own, and an ASSERT that fails in this lambda leaves the
        // lambda only, so the remaining cases still run.
        with_capturing_tree([&](CapturingTree& tree, NodeId root) {
            NodeId outer = c.decorate(leaf()).build(root);
            const auto* node = tree.node(outer);
            ASSERT_TRUE(node) << c.name;
            EXPECT_EQ(node->kind, c.kind) << c.name;
            EXPECT_EQ(node->parent, root) << c.name;
            ASSERT_FALSE(node->children.empty()) << c.name;
            EXPECT_EQ(tree.node(node->children[0])->kind, "test.leaf") << c.name;
            EXPECT_EQ(node->params, tree::LayoutParams {}) << c.name;
            EXPECT_TRUE(c.check(tree, outer)) << c.name;
        });
    }
}

TEST(LayoutDecorators, AnUnusableAspectRatioAddsNoNode)
{
    // Zero, negative, NaN and infinite ratios give no usable size, so the decorator adds nothing
    // and build returns the leaf itself, directly under the root.
    for (double ratio : std::vector<double> { 0.0, -1.0, std::nan(""), INFINITY }) {
        with_recording_tree([&](qel_core::testing::RecordingTree& tree, NodeId root) {
            NodeId node = leaf().aspect_ratio(ratio).build(root);
            EXPECT_EQ(tree.node(node)->kind, "test.leaf") << ratio;
            EXPECT_EQ(tree.node(node)->parent, root) << ratio;
        });
    }
}

TEST(LayoutDecorators, AFrameResolvesUnusableSidesToZeroAndFollowsAComputedSide)
{
    with_recording_tree([](qel_core::testing::RecordingTree& tree, NodeId root) {
        // Starts unusable: -5 counts as 0, not as a missing side. With the other side fixed at 44
        // and a 30 by 10 child, the frame measures 0 by 44; falling back to the child would give a
        // width of 30.
        auto width = qel_reactive::create_signal(-5.0);
        NodeId frame = leaf()
                           .frame(FrameDimension::computed([width] { return width.get(); }), FrameDimension::fixed(44))
                           .build(root);
        // A computed side can change later, so the frame is no layout boundary although both sides
        // are given.
        EXPECT_FALSE(tree.node(frame)->layout_boundary);
        NodeId child = tree.node(frame)->children.at(0);
        FixedSizeContext cx;
        cx.sizes[child] = { 30, 10 };
        auto measure = [&] { return tree.node(frame)->layout->measure(cx, { child }, { std::nullopt, std::nullopt }); };
        EXPECT_EQ(measure(), (layout::Size { 0, 44 }));

        auto invalidations = [&] { return std::count(tree.calls().begin(), tree.calls().end(), "invalidate"); };
        long before = invalidations();
        set_and_flush(width, std::nan(""));
        EXPECT_EQ(invalidations(), before); // NaN resolves to 0, as -5 did
        set_and_flush(width, 120);
        EXPECT_EQ(measure(), (layout::Size { 120, 44 }));
        EXPECT_EQ(invalidations(), before + 1);
        // The same value again: the count stays at one above the start, so layout is invalidated
        // only when the resolved side changes.
        set_and_flush(width, 120);
        EXPECT_EQ(invalidations(), before + 1);
    });
}

TEST(LayoutDecorators, AComputedBackgroundPushesOnlyChanges)
{
    with_recording_tree([](qel_core::testing::RecordingTree& tree, NodeId root) {
        auto red = qel_reactive::create_signal(1.0);
        auto unrelated = qel_reactive::create_signal(0);
        // The closure reads both signals, so a change of either runs it; whether a push follows
        // depends on the colour it returns.
        NodeId node = leaf()
                          .wrap_in_container_reactive([=] {
                              unrelated.get();
                              return Color { red.get(), 0, 0, 1 };
                          })
                          .build(root);
        auto pushed = [&] {
            std::vector<double> reds;
            for (const tree::ContainerSurface* surface :
                tree.node(node)->kind_values<tree::kinds::Container, tree::ContainerSurface>())
                reds.push_back(surface->colour->r);
            return reds;
        };
        // The first run pushes the build-time colour once more; an unchanged colour is not pushed again.
        EXPECT_EQ(pushed(), std::vector<double> { 1.0 });
        set_and_flush(unrelated, 1);
        EXPECT_EQ(pushed(), std::vector<double> { 1.0 });
        set_and_flush(red, 0.25);
        EXPECT_EQ(pushed(), (std::vector<double> { 1.0, 0.25 }));

        // A NaN component never compares equal, so it is pushed on every run.
        set_and_flush(red, std::nan(""));
        set_and_flush(unrelated, 2);
        // The four are 1.0, 0.25 and two NaN pushes, one per run. They are counted rather than
        // compared, as a vector holding NaN does not equal itself.
        EXPECT_EQ(tree.node(node)->values.size(), 4u);
    });
}

TEST(LayoutDecorators, OverlayIsLaidOverTheDecoratedPiece)
{
    with_recording_tree([](qel_core::testing::RecordingTree& tree, NodeId root) {
        NodeId node = leaf("base").overlay(leaf("badge"), Alignment::BottomTrailing).build(root);
        auto children = tree.node(node)->children;
        ASSERT_EQ(children.size(), 2u);
        FixedSizeContext cx;
        cx.sizes[children[0]] = { 100, 40 };
        cx.sizes[children[1]] = { 120, 20 };
        // The badge is 120 wide but has no say in the size: the overlay measures as its first
        // child, 100 by 40.
        EXPECT_EQ(tree.node(node)->layout->measure(cx, children, {}), (layout::Size { 100, 40 }));
        tree.node(node)->layout->place(cx, children, { 0, 0, 100, 40 });
        ASSERT_EQ(cx.placed.size(), 2u);
        // Bottom trailing lines up the far edges: x is 100 - 120 = -20 and y is 40 - 20 = 20. An
        // overlay wider than the base sticks out on the leading side instead of being shrunk.
        EXPECT_EQ(cx.placed[1].second, (layout::NodeFrame { -20, 20, 120, 20 }));
    });
}
