/*
 * Two layouts for wrapper nodes that size themselves from their first child. One passes the
 * child's size through, the other widens to the width offered. The factory functions hand out a
 * new layout object per call.
 */
#include "qel_pieces/kinds/single_child_layouts.hpp"

#include <cmath>
#include <memory>

namespace qel_pieces {

Size FirstChildLayout::measure(LayoutContext& cx, const std::vector<NodeId>& children, ProposedSize proposal) const
{
    if (children.empty())
        return {};
    return cx.measure_child(children.front(), proposal);
}

void FirstChildLayout::place(LayoutContext& cx, const std::vector<NodeId>& children, NodeFrame bounds) const
{
    // Children after the first get an empty frame, so extra nodes can hang under the wrapper
    // without taking space.
    for (size_t i = 0; i < children.size(); ++i)
        cx.place_child(children[i], i == 0 ? NodeFrame { 0, 0, bounds.width, bounds.height } : NodeFrame {});
}

std::optional<double> FirstChildLayout::baseline(
    LayoutContext& cx, const std::vector<NodeId>& children, double width, double height) const
{
    if (children.empty())
        return std::nullopt;
    return cx.child_baseline(children.front(), width, height);
}

Size FillWidthLayout::measure(LayoutContext& cx, const std::vector<NodeId>& children, ProposedSize proposal) const
{
    // An empty wrapper still takes the width it is offered, so that it keeps its place in a row.
    if (children.empty())
        return { proposal.width && *proposal.width > 0 ? *proposal.width : 0, 0 };
    // The height is left open, so the child's own height at this width decides.
    Size child = cx.measure_child(children.front(), { proposal.width, std::nullopt });
    if (!proposal.width)
        return child;
    // Takes the larger of the offered and the child's width: with 300 offered, a child of 120
    // gives 300 and one of 340 gives 340. If one of them is NaN, the other is used.
    double proposed = *proposal.width;
    double width = proposed;
    if (std::isnan(child.width))
        width = proposed;
    else if (std::isnan(proposed) || child.width > proposed)
        width = child.width;
    return { width, child.height };
}

void FillWidthLayout::place(LayoutContext& cx, const std::vector<NodeId>& children, NodeFrame bounds) const
{
    if (children.empty())
        return;
    // Measured again at the final width, since the height may depend on it. The child keeps that
    // height even when the bounds are taller.
    Size child = cx.measure_child(children.front(), { bounds.width, std::nullopt });
    cx.place_child(children.front(), { 0, 0, bounds.width, child.height });
}

qel_core::tree::NodeLayoutRef first_child_layout()
{
    return std::make_shared<FirstChildLayout>();
}

qel_core::tree::NodeLayoutRef fill_width_layout()
{
    return std::make_shared<FillWidthLayout>();
}

} // namespace qel_pieces
