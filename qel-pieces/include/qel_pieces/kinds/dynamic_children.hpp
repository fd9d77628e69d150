// The dynamic children piece's build: a layout-only node holding the piece built for a watched optional value, under
// a content owner of its own (a child of the owner current at the build). Only the value source is watched: reads of
// the builder and of the built pieces never cause a rebuild. A new value equal to the old one rebuilds nothing; a
// different one disposes the old content's owner, removes its nodes and builds anew (nothing for an absent value).
// Never calls the toolkit.
#pragma once

#include "qel_base/borrow_cell.hpp"
#include "qel_core/tree/ops.hpp"
#include "qel_pieces/kinds/conditional.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/owner.hpp"

#include <memory>
#include <optional>
#include <utility>

namespace qel_pieces {

namespace dynamic_detail {

// The layout-only node of a dynamic piece: transparent to the containers around it, sized as its one child.
NodeId dynamic_layout_node(NodeId parent);
// Removes the node's children, first child first, until none is left.
void remove_children(NodeId node);

struct DynamicChildrenState {
    NodeId node;
    qel_reactive::NodeKey build_owner;
    qel::BorrowCell<std::optional<qel_reactive::NodeKey>> content_owner;
};

// Tears the shown content down and builds the value's piece under a new child of the build owner. Does nothing once
// the layout node is gone.
template<typename T>
void rebuild_dynamic_children(
    DynamicChildrenState& state, const qel::SharedFn<PieceBox(const T&)>& builder, const std::optional<T>& value)
{
    if (!qel_core::tree::tree_contains(state.node))
        return;
    if (std::optional<qel_reactive::NodeKey> previous
        = std::exchange(*state.content_owner.borrow_mut(), std::nullopt)) {
        qel_reactive::dispose_owner(*previous);
        remove_children(state.node);
    }
    if (!value)
        return;
    qel_reactive::NodeKey owner = qel_reactive::create_child_owner_of(state.build_owner);
    qel_reactive::with_owner(owner, [&] {
        if (PieceBox piece = builder(*value))
            build_piece(std::move(piece), state.node);
    });
    *state.content_owner.borrow_mut() = owner;
}

} // namespace dynamic_detail

template<typename T> NodeId dynamic_children_build(DynamicChildrenProps<T> props, NodeId parent)
{
    using namespace dynamic_detail;
    NodeId node = dynamic_layout_node(parent);
    auto state = std::make_shared<DynamicChildrenState>();
    state->node = node;
    state->build_owner = qel_reactive::current_owner();
    std::optional<T> value = qel_reactive::untrack([&] { return props.value(); });
    rebuild_dynamic_children(*state, props.content, value);
    qel_reactive::create_effect(
        [state, source = props.value, builder = props.content, previous = std::optional<std::optional<T>>()]() mutable {
            std::optional<T> next = source();
            std::optional<std::optional<T>> before = std::exchange(previous, next);
            if (!before || *before == next)
                return;
            qel_reactive::untrack([&] { rebuild_dynamic_children(*state, builder, next); });
        });
    return node;
}

template<typename T> NodeId kind_build(DynamicChildrenProps<T> props, NodeId parent)
{
    return dynamic_children_build(std::move(props), parent);
}

} // namespace qel_pieces
