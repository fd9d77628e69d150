// Layout objects of nodes that host one piece: `FirstChildLayout` hands the node's whole bounds to its first child
// (the menu button's wrapper), `FillWidthLayout` stretches its first child to the node's width and lets the child
// choose its height (one-child "qel.container" wrappers that expand horizontally). Both are pure functions of what the
// layout context answers; neither reports a baseline for a childless node.
#pragma once

#include "qel_core/layout/layout_object.hpp"
#include "qel_core/tree/records.hpp"

#include <optional>
#include <vector>

namespace qel_pieces {

using qel_core::layout::LayoutContext;
using qel_core::layout::NodeFrame;
using qel_core::layout::ProposedSize;
using qel_core::layout::Size;
using qel_core::tree::NodeId;

// Measures as its first child under the node's own proposal; places the first child over the whole bounds and every
// further child at the origin with no size.
struct FirstChildLayout final : qel_core::layout::LayoutObject {
    Size measure(LayoutContext& cx, const std::vector<NodeId>& children, ProposedSize proposal) const override;
    void place(LayoutContext& cx, const std::vector<NodeId>& children, NodeFrame bounds) const override;
    std::optional<double> baseline(
        LayoutContext& cx, const std::vector<NodeId>& children, double width, double height) const override;
};

// Takes the proposed width (or the child's, when that is wider or the proposal has none) and the child's height.
struct FillWidthLayout final : qel_core::layout::LayoutObject {
    Size measure(LayoutContext& cx, const std::vector<NodeId>& children, ProposedSize proposal) const override;
    void place(LayoutContext& cx, const std::vector<NodeId>& children, NodeFrame bounds) const override;
    std::optional<double> baseline(LayoutContext&, const std::vector<NodeId>&, double, double) const override
    {
        return std::nullopt;
    }
};

// A new shared cell for one node.
qel_core::tree::NodeLayoutRef first_child_layout();
qel_core::tree::NodeLayoutRef fill_width_layout();

} // namespace qel_pieces
