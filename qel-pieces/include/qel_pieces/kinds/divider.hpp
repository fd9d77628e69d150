// The divider ("qel.divider", a line across or down that spans its container), the spacer (a layout-only leaf that
// takes an equal share of the room left along its container's axis), and the re-mount of a node built earlier, which
// falls back to a spacer when the node is gone.
#pragma once

#include "qel_core/layout/layout_object.hpp"
#include "qel_pieces/piece_record.hpp"

#include <cstdint>

namespace qel_pieces {

// Which way the line runs; the node's props carry it as the byte 0 across, 1 down.
enum class DividerOrientation : uint8_t {
    Horizontal = 0,
    Vertical = 1,
};

struct DividerProps {
    DividerOrientation orientation { DividerOrientation::Horizontal };
};

struct SpacerProps { };

PieceRecord<DividerProps> divider(DividerOrientation orientation = DividerOrientation::Horizontal);
PieceRecord<SpacerProps> spacer();

NodeId divider_build(DividerOrientation orientation, NodeId parent);
NodeId spacer_build(NodeId parent);

inline NodeId kind_build(DividerProps props, NodeId parent)
{
    return divider_build(props.orientation, parent);
}
inline NodeId kind_build(SpacerProps, NodeId parent)
{
    return spacer_build(parent);
}

// Moves the node under the parent and answers it; when the node or the parent is gone or the move is refused, builds
// a spacer there instead and answers the spacer.
NodeId reparent_or_placeholder(NodeId node, NodeId parent);

// The layout of a vertical divider: the toolkit measures its separator as a horizontal line, so the proposal and the
// answer are exchanged.
struct DividerLayout final : qel_core::layout::LayoutObject {
    qel_core::layout::Size measure(qel_core::layout::LayoutContext& cx, const std::vector<NodeId>& children,
        qel_core::layout::ProposedSize proposal) const override;
    void place(qel_core::layout::LayoutContext&, const std::vector<NodeId>&, qel_core::layout::NodeFrame) const override
    { }
    std::optional<double> baseline(
        qel_core::layout::LayoutContext&, const std::vector<NodeId>&, double, double) const override
    {
        return std::nullopt;
    }
};

} // namespace qel_pieces
