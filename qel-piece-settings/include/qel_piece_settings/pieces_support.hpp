// Small pieces the settings surface arranges its content with: stacks of boxed pieces, the empty piece, and boxed
// pieces decorated as records.
#pragma once

#include "qel_base/shared_fn.hpp"
#include "qel_core/tree/ops.hpp"
#include "qel_core/tree/typed_ops.hpp"
#include "qel_pieces/kinds/containers.hpp"
#include "qel_pieces/piece_record.hpp"

#include "qel_reactive/watch.hpp"

#include <vector>

namespace qel_piece_settings {

using qel_pieces::Axis;
using qel_pieces::CrossAlignment;

// A "qel.container" stack of the pieces in order.
qel_pieces::PieceBox stack(std::vector<qel_pieces::PieceBox> children, Axis axis, double spacing,
    CrossAlignment alignment = CrossAlignment::Start);
// One empty "qel.container" node.
qel_pieces::PieceBox empty_piece();

// A boxed piece as a record, so the decorator methods apply to it.
inline qel_pieces::PieceRecord<qel_pieces::PieceBox> as_record(qel_pieces::PieceBox piece)
{
    return qel_pieces::piece_record(std::move(piece));
}

template<typename P> std::vector<qel_pieces::PieceBox> boxes(qel_pieces::PieceRecord<P> first)
{
    std::vector<qel_pieces::PieceBox> out;
    out.push_back(qel_pieces::box_record(std::move(first)));
    return out;
}

// Sends every later value of the source to the node as the update `make` turns it into; the first run only reads
// it, so nothing is sent at build time, and no later value is compared with the one before.
template<typename T, qel_core::tree::NodeKind K, qel_core::tree::UpdateOf<K> U>
void push_later_values(qel_core::tree::KindNode<K> node, qel::SharedFn<T()> source, qel::SharedFn<U(T)> make)
{
    qel_reactive::deferred_effect([source] { return source(); },
        [node, make](
            const T& value) { qel_reactive::untrack([&] { qel_core::tree::send_value(node, make(value), 1); }); });
}

} // namespace qel_piece_settings
