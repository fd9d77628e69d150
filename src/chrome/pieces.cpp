/*
 * Builds the chrome's two decorator pieces straight into the tree: each builds its inner piece,
 * adjusts a node, and returns the outermost node for its parent to hold.
 */
#include "chrome/pieces.hpp"

#include "chrome/context.hpp"
#include "qel_core/layout/layouts.hpp"
#include "qel_core/tree/entry_points.hpp"
#include "qel_core/tree/ops.hpp"

#include <memory>

namespace qelapp::chrome {

qel_pieces::NodeId kind_build(Expanding expanding, qel_pieces::NodeId parent)
{
    qel_core::tree::LayoutParams params;
    // The parent stack reads these flags when sharing out spare space, while the layout does the
    // filling, so both must name the same axes.
    params.fills_width = expanding.horizontally;
    params.fills_height = expanding.vertically;
    auto layout = std::make_shared<qel_core::layout::FillLayout>(expanding.horizontally, expanding.vertically);
    qel_pieces::NodeId node = qel_core::tree::with_tree_op_layout(parent, std::move(layout), params, 0);
    qel_pieces::build_piece(std::move(expanding.inner), node);
    return node;
}

qel_pieces::NodeId kind_build(WithoutFrame piece, qel_pieces::NodeId parent)
{
    qel_pieces::NodeId node = qel_pieces::build_piece(std::move(piece.inner), parent);
    // The control's own node, below any layout node a decorator put around it.
    remove_frame(qel_core::tree::tree_native_node_below(node).value_or(node));
    return node;
}

} // namespace qelapp::chrome
