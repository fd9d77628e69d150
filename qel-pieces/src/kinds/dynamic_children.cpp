/*
 * Makes transparent pass-through layout nodes and empties nodes of their children, one child at a
 * time from the front.
 */
#include "qel_pieces/kinds/dynamic_children.hpp"

#include "qel_core/layout/layouts.hpp"
#include "qel_core/tree/entry_points.hpp"

namespace qel_pieces::dynamic_detail {

NodeId dynamic_layout_node(NodeId parent)
{
    qel_core::tree::LayoutParams options;
    options.transparent = true;
    return qel_core::tree::with_tree_op_layout(parent,
        std::make_shared<qel_core::layout::PassThroughLayout>(qel_core::layout::PassThrough::Plain), options, 0);
}

void remove_children(NodeId node)
{
    // The first child is asked for again after each removal, so the loop ends once none is left.
    while (std::optional<NodeId> child = qel_core::tree::tree_first_child(node))
        qel_core::tree::tree_remove_node(*child);
}

} // namespace qel_pieces::dynamic_detail
