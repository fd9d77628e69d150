// The layout objects of container, scroll, decorator, row and navigation nodes. Each is a small plain value; every
// operation is a pure function of its fields and of what the layout context answers. Positions are computed
// leading-to-trailing; the context mirrors them for right-to-left windows.
#pragma once

#include "qel_core/layout/layout_object.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>

namespace qel_core::layout {

// The node's effective children: a transparent child is replaced by its own children, recursively.
std::vector<NodeId> collect_children(LayoutContext& cx, const std::vector<NodeId>& children);

struct StackLayout final : LayoutObject {
    double spacing { 0 };
    uint8_t alignment { 0 }; // across the axis: 0 leading, 1 centre, 2 trailing, 3 first baseline
    uint8_t axis { 0 }; // 1 horizontal, 0 vertical

    StackLayout(double spacing, uint8_t alignment, uint8_t axis)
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
    uint8_t line_alignment { 0 }; // 0 top, 1 centre, 2 bottom, 3 centre
    uint8_t mode { 0 }; // 1 grid of equal columns, 0 wrapping lines

    FlowLayout(double item_spacing, double line_spacing, uint8_t line_alignment, uint8_t mode)
        : item_spacing(item_spacing)
        , line_spacing(line_spacing)
        , line_alignment(line_alignment)
        , mode(mode)
    { }
    Size measure(LayoutContext&, const std::vector<NodeId>&, ProposedSize) const override;
    void place(LayoutContext&, const std::vector<NodeId>&, NodeFrame) const override;
    std::optional<double> baseline(LayoutContext&, const std::vector<NodeId>&, double, double) const override;
};

struct ScrollLayout final : LayoutObject {
    uint8_t axis { 0 }; // 1 horizontal, 0 vertical

    explicit ScrollLayout(uint8_t axis)
        : axis(axis)
    { }
    Size measure(LayoutContext&, const std::vector<NodeId>&, ProposedSize) const override;
    void place(LayoutContext&, const std::vector<NodeId>&, NodeFrame) const override;
    std::optional<double> baseline(LayoutContext&, const std::vector<NodeId>&, double, double) const override;
};

// Position 0 to 8, row by row from top-leading to bottom-trailing.
double horizontal_factor(uint8_t position);
double vertical_factor(uint8_t position);

struct AlignmentLayout final : LayoutObject {
    uint8_t position { 4 };

    explicit AlignmentLayout(uint8_t position)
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
    uint8_t fill_width { 0 };
    uint8_t fill_height { 0 };

    FillLayout(uint8_t fill_width, uint8_t fill_height)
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
    uint8_t size_from_first_child { 0 };
    uint8_t position { 4 };
    OverlayLayout(uint8_t size_from_first_child, uint8_t position)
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

// Cells shared between a navigation node's layout and its piece.
struct SplitViewState {
    std::unordered_map<NodeId, Size> explicit_sizes;
    uint8_t mode { 1 }; // 0 sidebar, content and detail side by side; 1 one pane at a time; 2+ sidebar and one pane
    NodeId sidebar {}; // index 0: none
    NodeId detail {};
    uint8_t detail_shown { 1 };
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

// Mode 1, no sidebar or detail, detail shown, detail width 300.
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
