// The layout objects of container, scroll, decorator, row and navigation nodes. Each is a small plain value; every
// operation is a pure function of its fields and of what the layout context answers. Positions are computed
// leading-to-trailing; the context mirrors them for right-to-left windows.
#pragma once

#include "qel_core/layout/layout_object.hpp"
#include "qel_core/layout/layout_values.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>

namespace qel_core::layout {

// The node's effective children: a transparent child is replaced by its own children, recursively.
std::vector<NodeId> collect_children(LayoutContext& cx, const std::vector<NodeId>& children);

struct StackLayout final : LayoutObject {
    double spacing { 0 };
    CrossAlignment alignment { CrossAlignment::Start };
    Axis axis { Axis::Vertical };

    StackLayout(double spacing, CrossAlignment alignment, Axis axis)
        : spacing(spacing)
        , alignment(alignment)
        , axis(axis)
    { }
    Size measure(LayoutContext&, const std::vector<NodeId>&, ProposedSize) const override;
    void place(LayoutContext&, const std::vector<NodeId>&, NodeFrame) const override;
    std::optional<double> baseline(LayoutContext&, const std::vector<NodeId>&, double, double) const override;
};

struct FlowLayout final : LayoutObject {
    double item_spacing { 0 };
    double line_spacing { 0 };
    // An item's place in its line: `Start` the top, `End` the bottom, `Center` and `Baseline` the middle.
    CrossAlignment line_alignment { CrossAlignment::Start };
    // Every item as wide as the widest, in equal columns; else lines that wrap.
    bool uniform { false };

    FlowLayout(double item_spacing, double line_spacing, CrossAlignment line_alignment, bool uniform)
        : item_spacing(item_spacing)
        , line_spacing(line_spacing)
        , line_alignment(line_alignment)
        , uniform(uniform)
    { }
    Size measure(LayoutContext&, const std::vector<NodeId>&, ProposedSize) const override;
    void place(LayoutContext&, const std::vector<NodeId>&, NodeFrame) const override;
    std::optional<double> baseline(LayoutContext&, const std::vector<NodeId>&, double, double) const override;
};

struct ScrollLayout final : LayoutObject {
    Axis axis { Axis::Vertical };

    explicit ScrollLayout(Axis axis)
        : axis(axis)
    { }
    Size measure(LayoutContext&, const std::vector<NodeId>&, ProposedSize) const override;
    void place(LayoutContext&, const std::vector<NodeId>&, NodeFrame) const override;
    std::optional<double> baseline(LayoutContext&, const std::vector<NodeId>&, double, double) const override;
};

// How far across the room left the position puts a child: 0 leading or top, 0.5 centre, 1 trailing or bottom.
double horizontal_factor(Alignment position);
double vertical_factor(Alignment position);

struct AlignmentLayout final : LayoutObject {
    Alignment position { Alignment::Center };

    explicit AlignmentLayout(Alignment position)
        : position(position)
    { }
    Size measure(LayoutContext&, const std::vector<NodeId>&, ProposedSize) const override;
    void place(LayoutContext&, const std::vector<NodeId>&, NodeFrame) const override;
    std::optional<double> baseline(LayoutContext&, const std::vector<NodeId>&, double, double) const override;
};

struct PaddingLayout final : LayoutObject {
    double top { 0 };
    double leading { 0 };
    double bottom { 0 };
    double trailing { 0 };

    PaddingLayout(double top, double leading, double bottom, double trailing)
        : top(top)
        , leading(leading)
        , bottom(bottom)
        , trailing(trailing)
    { }
    Size measure(LayoutContext&, const std::vector<NodeId>&, ProposedSize) const override;
    void place(LayoutContext&, const std::vector<NodeId>&, NodeFrame) const override;
    std::optional<double> baseline(LayoutContext&, const std::vector<NodeId>&, double, double) const override;
};

struct FillLayout final : LayoutObject {
    bool fill_width { false };
    bool fill_height { false };

    FillLayout(bool fill_width, bool fill_height)
        : fill_width(fill_width)
        , fill_height(fill_height)
    { }
    Size measure(LayoutContext&, const std::vector<NodeId>&, ProposedSize) const override;
    void place(LayoutContext&, const std::vector<NodeId>&, NodeFrame) const override;
    std::optional<double> baseline(LayoutContext&, const std::vector<NodeId>&, double, double) const override;
};

// NaN means no limit.
struct MaxWidthLayout final : LayoutObject {
    double limit;
    explicit MaxWidthLayout(double limit)
        : limit(limit)
    { }
    Size measure(LayoutContext&, const std::vector<NodeId>&, ProposedSize) const override;
    void place(LayoutContext&, const std::vector<NodeId>&, NodeFrame) const override;
    std::optional<double> baseline(LayoutContext&, const std::vector<NodeId>&, double, double) const override;
};

struct MinWidthLayout final : LayoutObject {
    double limit;
    explicit MinWidthLayout(double limit)
        : limit(limit)
    { }
    Size measure(LayoutContext&, const std::vector<NodeId>&, ProposedSize) const override;
    void place(LayoutContext&, const std::vector<NodeId>&, NodeFrame) const override;
    std::optional<double> baseline(LayoutContext&, const std::vector<NodeId>&, double, double) const override;
};

struct MinHeightLayout final : LayoutObject {
    double limit;
    explicit MinHeightLayout(double limit)
        : limit(limit)
    { }
    Size measure(LayoutContext&, const std::vector<NodeId>&, ProposedSize) const override;
    void place(LayoutContext&, const std::vector<NodeId>&, NodeFrame) const override;
    std::optional<double> baseline(LayoutContext&, const std::vector<NodeId>&, double, double) const override;
};

// Width divided by height; positive and finite.
struct AspectLayout final : LayoutObject {
    double ratio;
    explicit AspectLayout(double ratio)
        : ratio(ratio)
    { }
    Size measure(LayoutContext&, const std::vector<NodeId>&, ProposedSize) const override;
    void place(LayoutContext&, const std::vector<NodeId>&, NodeFrame) const override;
    std::optional<double> baseline(LayoutContext&, const std::vector<NodeId>&, double, double) const override;
};

struct FrameLayout final : LayoutObject {
    std::optional<double> width;
    std::optional<double> height;
    FrameLayout(std::optional<double> width, std::optional<double> height)
        : width(width)
        , height(height)
    { }
    Size measure(LayoutContext&, const std::vector<NodeId>&, ProposedSize) const override;
    void place(LayoutContext&, const std::vector<NodeId>&, NodeFrame) const override;
    std::optional<double> baseline(LayoutContext&, const std::vector<NodeId>&, double, double) const override;
};

struct OverlayLayout final : LayoutObject {
    // The first child's size, else the largest of all children's.
    bool size_from_first_child { false };
    Alignment position { Alignment::Center };
    OverlayLayout(bool size_from_first_child, Alignment position)
        : size_from_first_child(size_from_first_child)
        , position(position)
    { }
    Size measure(LayoutContext&, const std::vector<NodeId>&, ProposedSize) const override;
    void place(LayoutContext&, const std::vector<NodeId>&, NodeFrame) const override;
    std::optional<double> baseline(LayoutContext&, const std::vector<NodeId>&, double, double) const override;
};

struct RowContentLayout final : LayoutObject {
    double top { 0 };
    double leading { 0 };
    double bottom { 0 };
    double trailing { 0 };
    double min_height { 0 };
    RowContentLayout(double top, double leading, double bottom, double trailing, double min_height)
        : top(top)
        , leading(leading)
        , bottom(bottom)
        , trailing(trailing)
        , min_height(min_height)
    { }
    // The insets in force: a full-bleed first child (or single-child descendant, eight nodes deep) drops the
    // vertical insets and the minimum height.
    RowContentLayout effective(LayoutContext& cx, const std::vector<NodeId>& children) const;
    Size measure(LayoutContext&, const std::vector<NodeId>&, ProposedSize) const override;
    void place(LayoutContext&, const std::vector<NodeId>&, NodeFrame) const override;
    std::optional<double> baseline(LayoutContext&, const std::vector<NodeId>&, double, double) const override;
};

// How a split view presents its panes.
enum class SplitViewMode : uint8_t {
    // Sidebar, content and detail side by side.
    SideBySide = 0,
    // One pane at a time, each the whole width.
    OnePane = 1,
    // The sidebar and the detail at their widths, every other pane the whole width; larger values read the same.
    SidebarAndPane = 2,
};

// Cells shared between a navigation node's layout and its piece.
struct SplitViewState {
    std::unordered_map<NodeId, Size> explicit_sizes;
    SplitViewMode mode { SplitViewMode::OnePane };
    NodeId sidebar {}; // index 0: none
    NodeId detail {};
    bool detail_shown { true };
};

struct SplitViewLayout final : LayoutObject {
    std::shared_ptr<SplitViewState> state;
    double detail_width { 300.0 };

    static constexpr double sidebar_width = 240.0;

    SplitViewLayout(std::shared_ptr<SplitViewState> state, double detail_width)
        : state(std::move(state))
        , detail_width(detail_width)
    { }
    Size measure(LayoutContext&, const std::vector<NodeId>&, ProposedSize) const override;
    void place(LayoutContext&, const std::vector<NodeId>&, NodeFrame) const override;
    std::optional<double> baseline(LayoutContext&, const std::vector<NodeId>&, double, double) const override;
};

// One pane at a time, no sidebar or detail, detail shown, detail width 300.
std::shared_ptr<SplitViewLayout> split_view_layout_new(std::unordered_map<NodeId, Size> explicit_sizes);

struct CoverLayout final : LayoutObject {
    std::shared_ptr<std::optional<Size>> recorded;
    explicit CoverLayout(std::shared_ptr<std::optional<Size>> recorded)
        : recorded(std::move(recorded))
    { }
    Size measure(LayoutContext&, const std::vector<NodeId>&, ProposedSize) const override;
    void place(LayoutContext&, const std::vector<NodeId>&, NodeFrame) const override;
    std::optional<double> baseline(LayoutContext&, const std::vector<NodeId>&, double, double) const override;
};

enum class PassThrough : uint8_t {
    Plain = 0, // window roots
    CentreVertically = 1, // tree rows
    FullSize = 2, // container decorators
};

struct PassThroughLayout final : LayoutObject {
    PassThrough kind { PassThrough::Plain };
    explicit PassThroughLayout(PassThrough kind)
        : kind(kind)
    { }
    Size measure(LayoutContext&, const std::vector<NodeId>&, ProposedSize) const override;
    void place(LayoutContext&, const std::vector<NodeId>&, NodeFrame) const override;
    std::optional<double> baseline(LayoutContext&, const std::vector<NodeId>&, double, double) const override;
};

// Answers the node's own intrinsic size; used by the plain layout of named nodes and by self-measured pieces.
struct SelfMeasuredLayout final : LayoutObject {
    Size measure(LayoutContext&, const std::vector<NodeId>&, ProposedSize) const override;
    void place(LayoutContext&, const std::vector<NodeId>&, NodeFrame) const override { }
    std::optional<double> baseline(LayoutContext&, const std::vector<NodeId>&, double, double) const override
    {
        return std::nullopt;
    }
};

// The sheet that hosts a piece over a dimmed window: first child covers everything, the second is centred with
// bounded size.
struct SheetLayout final : LayoutObject {
    bool wide { false };
    explicit SheetLayout(bool wide)
        : wide(wide)
    { }
    Size measure(LayoutContext&, const std::vector<NodeId>&, ProposedSize) const override;
    void place(LayoutContext&, const std::vector<NodeId>&, NodeFrame) const override;
    std::optional<double> baseline(LayoutContext&, const std::vector<NodeId>&, double, double) const override
    {
        return std::nullopt;
    }
};

// The sheet's dim layer and content: every child at the origin with the full size.
struct SheetFillLayout final : LayoutObject {
    Size measure(LayoutContext&, const std::vector<NodeId>&, ProposedSize) const override;
    void place(LayoutContext&, const std::vector<NodeId>&, NodeFrame) const override;
    std::optional<double> baseline(LayoutContext&, const std::vector<NodeId>&, double, double) const override
    {
        return std::nullopt;
    }
};

} // namespace qel_core::layout
