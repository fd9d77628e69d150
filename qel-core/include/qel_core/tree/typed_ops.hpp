// Building and updating nodes through their kind's descriptor (node_kinds.hpp): the props must be the kind's, and a
// node built this way remembers its kind, so only that kind's values can be sent to it. Thin forms of the erased
// operations in ops.hpp and entry_points.hpp.
#pragma once

#include "qel_core/tree/entry_points.hpp"
#include "qel_core/tree/node_kinds.hpp"
#include "qel_core/tree/ops.hpp"

#include <cstdint>
#include <utility>

namespace qel_core::tree {

// A node whose kind is known where it is held.
template<NodeKind K> struct KindNode {
    NodeId id;
    operator NodeId() const { return id; }
};

// `with_tree_op` for the kind: built under the current owner, realised, attached under the parent.
template<NodeKind K>
KindNode<K> build_kind(NodeId parent, const typename K::Props& props, NodeLayoutRef layout, const LayoutParams& params,
    uint8_t layout_boundary)
{
    return { with_tree_op(parent, K::name, qel::ErasedRef::of(props), std::move(layout), params, layout_boundary) };
}

// `with_tree_op_named` for the kind: a fresh plain layout, no layout boundary.
template<NodeKind K>
KindNode<K> build_kind_named(NodeId parent, const typename K::Props& props, const LayoutParams& params)
{
    return { with_tree_op_named(parent, K::name, qel::ErasedRef::of(props), params) };
}

// `tree_build_named` for the kind: not attached.
template<NodeKind K> KindNode<K> build_kind_detached(const typename K::Props& props, const LayoutParams& params)
{
    return { tree_build_named(K::name, qel::ErasedRef::of(props), params) };
}

// A node held as a plain id whose kind the caller knows.
template<NodeKind K> KindNode<K> kind_node(NodeId node)
{
    return { node };
}

// The tree's own operations for a kind, for code that holds the tree.
template<NodeKind K>
KindNode<K> build_kind_piece(NativeTree& tree, const typename K::Props& props, NodeLayoutRef layout,
    const LayoutParams& params, bool realise, bool layout_boundary, NodeKey owner)
{
    return { tree.build_piece(
        K::name, qel::ErasedRef::of(props), std::move(layout), params, realise, layout_boundary, owner) };
}
template<NodeKind K, UpdateOf<K> V> void set_kind_value(NativeTree& tree, KindNode<K> node, V value, uint8_t relayout)
{
    tree.set_value(node.id, qel::ErasedBox::of<V>(std::move(value)), relayout);
}

template<NodeKind K, UpdateOf<K> V> void send_value(KindNode<K> node, V value, uint8_t relayout)
{
    tree_set_value(node.id, qel::ErasedBox::of<V>(std::move(value)), relayout);
}
// The one value a node of any kind takes.
inline void send_tweak(NodeId node, WidgetTweak tweak, uint8_t relayout)
{
    tree_set_value(node, qel::ErasedBox::of<WidgetTweak>(std::move(tweak)), relayout);
}
template<NodeKind K, UpdateOf<K> V> void send_value_and_sync(KindNode<K> node, V value)
{
    tree_set_value_and_sync(node.id, qel::ErasedBox::of<V>(std::move(value)));
}
template<NodeKind K, UpdateOf<K> V> void send_value_and_invalidate(KindNode<K> node, V value)
{
    tree_set_value_and_invalidate(node.id, qel::ErasedBox::of<V>(std::move(value)));
}

} // namespace qel_core::tree
