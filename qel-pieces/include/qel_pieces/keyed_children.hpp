// The keyed children piece: one child piece per row of a row source, directly in the node tree under one layout-only
// node, each with a reactive owner of its own. When the source changes the children are reconciled by row key: a kept
// key keeps its child (told its new row through its signals, never rebuilt), a new key gets a new child, a key that is
// gone takes its child's owner and nodes along, and the children are put in the new row order. Never calls the
// toolkit.
#pragma once

#include "qel_base/borrow_cell.hpp"
#include "qel_pieces/kinds/dynamic_children.hpp"
#include "qel_pieces/kinds/list.hpp"
#include "qel_pieces/row_model.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/owner.hpp"

#include <deque>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qel_pieces {

template<typename Row, typename Key> struct KeyedChildren {
    ListSource<Row, Key> source;
    qel::SharedFn<PieceBox(const CellRecord<Row, Key>&)> row_builder;
};

template<typename Row, typename Key, typename F>
PieceRecord<KeyedChildren<Row, Key>> keyed_children(ListSource<Row, Key> source, F row_builder)
{
    return piece_record(KeyedChildren<Row, Key> {
        std::move(source), qel::SharedFn<PieceBox(const CellRecord<Row, Key>&)>(std::move(row_builder)) });
}

namespace keyed_detail {

// Gives the node's children this order (the node tree leaves a node whose children are in it already alone).
void set_children_order(NodeId node, std::vector<NodeId> order);

template<typename Row, typename Key> struct KeyedChild {
    RowState<Row, Key> state;
    qel_reactive::NodeKey row_owner;
    NodeId node;
    uint64_t key { 0 };
};

template<typename Row, typename Key> struct KeyedChildrenState {
    KeyedChildrenState(
        NodeId node, ListSource<Row, Key> source, qel::SharedFn<PieceBox(const CellRecord<Row, Key>&)> row_builder)
        : node(node)
        , model(std::move(source.rows), std::move(source.key))
        , build_owner(qel_reactive::current_owner())
        , row_builder(std::move(row_builder))
    { }

    NodeId node;
    ListModel<Row, Key> model;
    qel::BorrowCell<std::vector<KeyedChild<Row, Key>>> children;
    qel_reactive::NodeKey build_owner;
    qel::SharedFn<PieceBox(const CellRecord<Row, Key>&)> row_builder;
};

// The shared step. A kept child is the first remaining old child with the key (the others keep their order); the
// search goes through a map of the old children's keys, so a reload of n rows costs n lookups.
template<typename Row, typename Key> void keyed_children_reconcile(KeyedChildrenState<Row, Key>& state)
{
    if (!qel_core::tree::tree_contains(state.node))
        return;
    std::vector<KeyedChild<Row, Key>> old = std::exchange(*state.children.borrow_mut(), {});
    std::unordered_map<uint64_t, std::deque<size_t>> by_key;
    by_key.reserve(old.size());
    for (size_t i = 0; i < old.size(); ++i)
        by_key[old[i].key].push_back(i);
    std::vector<bool> taken(old.size(), false);
    std::vector<uint64_t> keys = state.model.keys();
    std::vector<KeyedChild<Row, Key>> next;
    next.reserve(keys.size());
    for (uint64_t i = 0; i < keys.size(); ++i) {
        uint64_t key = keys[i];
        if (auto found = by_key.find(key); found != by_key.end() && !found->second.empty()) {
            size_t at = found->second.front();
            found->second.pop_front();
            taken[at] = true;
            list_publish_row(state.model, old[at].state, i);
            next.push_back(std::move(old[at]));
            continue;
        }
        qel_reactive::NodeKey row_owner = qel_reactive::create_child_owner_of(state.build_owner);
        std::optional<RowState<Row, Key>> row_state
            = qel_reactive::with_owner(row_owner, [&] { return list_row_signals(state.model, i); });
        if (!row_state) {
            qel_reactive::dispose_owner(row_owner);
            continue;
        }
        NodeId built {};
        qel_reactive::NodeKey content_owner = qel_reactive::create_child_owner_of(row_owner);
        qel_reactive::with_owner(content_owner, [&] {
            if (PieceBox piece = state.row_builder(*row_state))
                built = build_piece(std::move(piece), state.node);
        });
        next.push_back({ *row_state, row_owner, built, key });
    }
    for (size_t i = 0; i < old.size(); ++i) {
        if (taken[i])
            continue;
        qel_reactive::dispose_owner(old[i].row_owner);
        if (old[i].node.is_some())
            qel_core::tree::tree_remove_node(old[i].node);
    }
    std::vector<NodeId> order;
    order.reserve(next.size());
    for (const KeyedChild<Row, Key>& child : next) {
        if (child.node.is_some())
            order.push_back(child.node);
    }
    set_children_order(state.node, std::move(order));
    *state.children.borrow_mut() = std::move(next);
}

} // namespace keyed_detail

template<typename Row, typename Key> NodeId keyed_children_build(KeyedChildren<Row, Key> props, NodeId parent)
{
    using namespace keyed_detail;
    NodeId node = dynamic_detail::dynamic_layout_node(parent);
    auto state
        = std::make_shared<KeyedChildrenState<Row, Key>>(node, std::move(props.source), std::move(props.row_builder));
    qel_reactive::untrack([&] { list_reload_rows(state->model); });
    keyed_children_reconcile(*state);
    qel_reactive::create_effect([state, first = true]() mutable {
        list_reload_rows(state->model);
        if (std::exchange(first, false))
            return;
        qel_reactive::untrack([&] { keyed_children_reconcile(*state); });
    });
    return node;
}

template<typename Row, typename Key> NodeId kind_build(KeyedChildren<Row, Key> props, NodeId parent)
{
    return keyed_children_build(std::move(props), parent);
}

} // namespace qel_pieces
