// The few piece shapes the chrome composes everywhere: a row or column of boxed pieces, a region shown while a
// condition holds, a region rebuilt when its key changes, and an empty piece. Thin
// forms of the framework's own pieces; nothing here keeps state.
#pragma once

#include "qel_pieces/kinds/conditional.hpp"
#include "qel_pieces/kinds/containers.hpp"
#include "qel_pieces/kinds/dynamic_children.hpp"
#include "qel_pieces/kinds/scroll.hpp"
#include "qel_pieces/piece_record.hpp"

#include <optional>
#include <utility>
#include <vector>

namespace qelapp::chrome {

using qel_pieces::box_record;
using qel_pieces::PieceBox;

template<typename... P> std::vector<PieceBox> boxes(P... pieces)
{
    std::vector<PieceBox> list;
    (list.push_back(std::move(pieces)), ...);
    return list;
}

// Side by side, centred across.
inline auto row(std::vector<PieceBox> children, double spacing)
{
    return qel_pieces::arranged(
        std::move(children), qel_pieces::Arrangement::Row, spacing, 0, qel_pieces::CrossAlignment::Center);
}

inline auto column(std::vector<PieceBox> children, double spacing,
    qel_pieces::CrossAlignment alignment = qel_pieces::CrossAlignment::Start)
{
    return qel_pieces::column(std::move(children), spacing, alignment);
}

inline auto layers(std::vector<PieceBox> children)
{
    return qel_pieces::overlay_container(std::move(children), qel_pieces::Alignment::Center);
}

inline PieceBox empty_piece()
{
    return box_record(qel_pieces::column(std::vector<PieceBox>(), 0));
}

template<typename C, typename F> PieceBox when(C condition, F content)
{
    return box_record(qel_pieces::conditional(std::move(condition), std::move(content)));
}

// Rebuilt whenever the key the closure answers changes.
template<typename K, typename F> PieceBox keyed(K key, F content)
{
    using T = std::invoke_result_t<K&>;
    return box_record(qel_pieces::dynamic_children([key = std::move(key)]() mutable { return std::optional<T>(key()); },
        [content = std::move(content)](const T& value) mutable -> PieceBox { return content(value); }));
}

// Takes the space a stack or row has left on the given axes: the framework's fill decorator fills what it is
// proposed, but a stack only shares out its remaining space among children that say they fill, so this node says so.
struct Expanding {
    PieceBox inner;
    bool horizontally { true };
    bool vertically { false };
};
qel_pieces::NodeId kind_build(Expanding expanding, qel_pieces::NodeId parent);

inline PieceBox expand(PieceBox inner, bool horizontally, bool vertically)
{
    return box_record(qel_pieces::piece_record(Expanding { std::move(inner), horizontally, vertically }));
}
template<typename P> PieceBox expand(qel_pieces::PieceRecord<P> record, bool horizontally, bool vertically)
{
    return expand(box_record(std::move(record)), horizontally, vertically);
}

// Builds the piece and draws its control without a frame, for controls that sit in a frame of the chrome's own (the
// address entry in its capsule).
struct WithoutFrame {
    PieceBox inner;
};
qel_pieces::NodeId kind_build(WithoutFrame piece, qel_pieces::NodeId parent);

template<typename P> PieceBox without_frame(qel_pieces::PieceRecord<P> record)
{
    return box_record(qel_pieces::piece_record(WithoutFrame { box_record(std::move(record)) }));
}

} // namespace qelapp::chrome
