/*
 * Describes and builds dividers and spacers; a vertical divider is measured as a horizontal one
 * with its axes swapped.
 */
#include "qel_pieces/kinds/divider.hpp"

#include "leaf_support.hpp"
#include "qel_core/layout/layouts.hpp"
#include "qel_core/tree/access.hpp"
#include "qel_core/tree/node_records.hpp"
#include "qel_core/tree/typed_ops.hpp"

namespace qel_pieces {

namespace tree = qel_core::tree;
namespace layout = qel_core::layout;

PieceRecord<DividerProps> divider(DividerOrientation orientation)
{
    return piece_record(DividerProps { orientation });
}

PieceRecord<SpacerProps> spacer()
{
    return piece_record(SpacerProps {});
}

// Swaps the proposal on the way in and the result on the way out. A proposal 10 wide and 200 high
// is measured as 200 by 10, and an answer of 200 by 1 is returned as 1 by 200.
layout::Size DividerLayout::measure(
    layout::LayoutContext& cx, const std::vector<NodeId>&, layout::ProposedSize proposal) const
{
    layout::Size across = cx.measure_self({ proposal.height, proposal.width });
    return { across.height, across.width };
}

NodeId divider_build(DividerOrientation orientation, NodeId parent)
{
    tree::DividerProps props { uint8_t(orientation) };
    if (orientation == DividerOrientation::Horizontal)
        return tree::build_kind_named<tree::kinds::Divider>(
            parent, props, leaf::layout_options({ .horizontally = true }));
    return tree::build_kind<tree::kinds::Divider>(
        parent, props, std::make_shared<DividerLayout>(), leaf::layout_options({ .vertically = true }), 0);
}

NodeId spacer_build(NodeId parent)
{
    tree::LayoutParams options;
    options.spacer = true;
    return tree::with_tree_op_layout(
        parent, std::make_shared<layout::PassThroughLayout>(layout::PassThrough::Plain), options, 0);
}

// Puts a spacer under the parent when the node cannot be moved, so callers must go on with the
// returned id, which may not be the one they passed.
NodeId reparent_or_placeholder(NodeId node, NodeId parent)
{
    bool moved = tree::with_tree([&](tree::NativeTree& native) { return native.reparent(node, parent); });
    if (moved)
        return node;
    return spacer_build(parent);
}

} // namespace qel_pieces
