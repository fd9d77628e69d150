// The three one-operation interfaces the piece layer rests on: a piece builds its nodes under a parent, a decorator
// wraps a piece in another piece, a modifier acts on one node. Each object is used at most once: its operation
// consumes what it owns, and its holder frees the storage afterwards (also when the call unwinds). An object that is
// never called is destroyed without running. Interface thread only; nothing here reaches the toolkit.
#pragma once

#include "qel_core/tree/node_id.hpp"

#include <memory>
#include <utility>

namespace qel_pieces {

using qel_core::tree::NodeId;

class Piece {
public:
    virtual ~Piece() = default;
    // Creates the piece's nodes under `parent` and answers the node that stands for the piece.
    virtual NodeId build(NodeId parent) && = 0;
};

using PieceBox = std::unique_ptr<Piece>;

class Decorator {
public:
    virtual ~Decorator() = default;
    // Answers a piece that owns `inner`; no node appears until that piece is built.
    virtual PieceBox wrap(PieceBox inner) && = 0;
};

class Modifier {
public:
    virtual ~Modifier() = default;
    virtual void apply(NodeId node) && = 0;
};

using DecoratorBox = std::unique_ptr<Decorator>;
using ModifierBox = std::unique_ptr<Modifier>;

// The holder's side of the use-once rule: the box is freed when the call returns or unwinds.
inline NodeId build_piece(PieceBox piece, NodeId parent)
{
    return std::move(*piece).build(parent);
}

inline PieceBox wrap_piece(DecoratorBox decorator, PieceBox inner)
{
    return std::move(*decorator).wrap(std::move(inner));
}

inline void apply_modifier(ModifierBox modifier, NodeId node)
{
    std::move(*modifier).apply(node);
}

} // namespace qel_pieces
