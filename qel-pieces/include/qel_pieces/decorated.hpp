// The piece a decorator's `wrap` answers: the decorator's own fields and the piece it wraps, built later by
// `decorated_build` for the decorator's type (found by argument-dependent lookup, so a decorator defined in another
// package declares its own overload next to its type). Every decorator of the framework is made this way.
#pragma once

#include "qel_pieces/piece.hpp"

#include <memory>
#include <utility>

namespace qel_pieces {

template<typename D> class DecoratedPiece final : public Piece {
public:
    DecoratedPiece(D decorator, PieceBox inner)
        : m_decorator(std::move(decorator))
        , m_inner(std::move(inner))
    { }

    NodeId build(NodeId parent) && override
    {
        return decorated_build(std::move(m_decorator), std::move(m_inner), parent);
    }

private:
    D m_decorator;
    PieceBox m_inner;
};

template<typename D> PieceBox decorate(D decorator, PieceBox inner)
{
    return std::make_unique<DecoratedPiece<D>>(std::move(decorator), std::move(inner));
}

} // namespace qel_pieces
