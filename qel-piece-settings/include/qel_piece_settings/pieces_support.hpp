// Small pieces the settings surface arranges its content with: stacks of boxed pieces, the empty piece, and boxed
// pieces decorated as records.
#pragma once

#include "qel_pieces/kinds/containers.hpp"
#include "qel_pieces/piece_record.hpp"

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

} // namespace qel_piece_settings
