/*
 * Combines several boxed child pieces into one stack container piece, which the row code uses
 * wherever it sets parts beside or below each other. A stack with no children also serves as the
 * piece for something that shows nothing.
 */
#include "qel_piece_settings/pieces_support.hpp"

#include "qel_core/layout/layouts.hpp"

namespace qel_piece_settings {

namespace {

class StackPiece final : public qel_pieces::Piece {
public:
    StackPiece(std::vector<qel_pieces::PieceBox> children, Axis axis, double spacing, CrossAlignment alignment)
        : m_children(std::move(children))
        , m_axis(axis)
        , m_spacing(spacing)
        , m_alignment(alignment)
    { }
    // Building moves the children out of the piece, so it is rvalue-qualified and a StackPiece can
    // be built once only. The returned container node is the parent of all the children.
    qel_pieces::NodeId build(qel_pieces::NodeId parent) && override
    {
        qel_pieces::NodeId node = qel_pieces::stack_container_node(parent, m_spacing, m_alignment, m_axis);
        qel_pieces::build_boxed_list(std::move(m_children), node);
        return node;
    }

private:
    std::vector<qel_pieces::PieceBox> m_children;
    Axis m_axis;
    double m_spacing;
    CrossAlignment m_alignment;
};

} // namespace

qel_pieces::PieceBox stack(
    std::vector<qel_pieces::PieceBox> children, Axis axis, double spacing, CrossAlignment alignment)
{
    return std::make_unique<StackPiece>(std::move(children), axis, spacing, alignment);
}

qel_pieces::PieceBox empty_piece()
{
    return stack({}, Axis::Vertical, 0);
}

} // namespace qel_piece_settings
