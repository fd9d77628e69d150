/*
 * Hands a node's complete new child order to the native tree in one call, giving the list away.
 */
#include "qel_pieces/keyed_children.hpp"

#include "qel_core/tree/access.hpp"

namespace qel_pieces::keyed_detail {

void set_children_order(NodeId node, std::vector<NodeId> order)
{
    qel_core::tree::with_tree([&](qel_core::tree::NativeTree& tree) { tree.reorder_children(node, std::move(order)); });
}

} // namespace qel_pieces::keyed_detail
