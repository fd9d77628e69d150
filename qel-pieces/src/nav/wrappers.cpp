/*
 * Builds wrapper nodes around pieces handed in by the caller: a vertical scroll area, a padded
 * card holding a column, and a row of children with a spacer before the label. Pieces are consumed
 * as they are built into their parent. The card has its own layout object, which sizes it from its
 * single child.
 */
#include "qel_pieces/nav/wrappers.hpp"

#include "qel_core/layout/layouts.hpp"
#include "qel_core/tree/typed_ops.hpp"
#include "qel_pieces/kinds/containers.hpp"
#include "qel_pieces/kinds/divider.hpp"
#include "qel_pieces/kinds/scroll.hpp"
#include "qel_pieces/nav/context.hpp"

#include <algorithm>

namespace qel_pieces::nav {

namespace layout = qel_core::layout;
namespace tree = qel_core::tree;

namespace {

// One child at the origin, as wide as the node and as tall as it measures itself.
struct CardColumnLayout final : layout::LayoutObject {
    layout::Size measure(
        layout::LayoutContext& cx, const std::vector<NodeId>& children, layout::ProposedSize proposal) const override
    {
        if (children.empty())
            return { proposal.width.value_or(0), 0 };
        // The height is left open so that the child reports its natural one. With a proposed width
        // of 300 and a child of 120 by 40 the card becomes 300 by 40; a child wider than the
        // proposal widens the card.
        layout::Size child = cx.measure_child(children.front(), { proposal.width, std::nullopt });
        return { std::max(child.width, proposal.width.value_or(0)), child.height };
    }
    void place(layout::LayoutContext& cx, const std::vector<NodeId>& children, layout::NodeFrame bounds) const override
    {
        if (children.empty())
            return;
        // Measured again with the final width, because the child's height can depend on it and
        // that width may differ from the one first proposed.
        layout::Size child = cx.measure_child(children.front(), { bounds.width, std::nullopt });
        cx.place_child(children.front(), { 0, 0, bounds.width, child.height });
    }
    std::optional<double> baseline(layout::LayoutContext&, const std::vector<NodeId>&, double, double) const override
    {
        return std::nullopt;
    }
};

} // namespace

NodeId scroll_wrap(PieceBox content, NodeId parent)
{
    NodeId node = scroll_node(parent, Axis::Vertical, true);
    build_piece(std::move(content), node);
    return node;
}

NodeId padded_stack_container(std::vector<PieceBox> children, NodeId parent)
{
    // A card with rounded corners.
    tree::ContainerProps card { std::nullopt, 10.0, true, tree::SurfaceStyle::Card };
    NodeId node = tree::build_kind<tree::kinds::Container>(
        parent, card, std::make_shared<CardColumnLayout>(), tree::LayoutParams {}, 0);
    // Held by a shared pointer so that the lambda can be copied without copying the pieces.
    // Building moves them out, so the lambda must run no more than once.
    auto shared = std::make_shared<std::vector<PieceBox>>(std::move(children));
    PieceBox stack = nav_piece([shared](NodeId into) {
        NodeId column = stack_container_node(into, padded_stack_spacing, CrossAlignment::Start, Axis::Vertical);
        for (PieceBox& child : *shared)
            build_piece(std::move(child), column);
        return column;
    });
    // The padding wraps the column inside the card, so the card's surface also covers the padded
    // edge.
    build_piece(box_record(piece_record(std::move(stack)).padding(padded_stack_padding)), node);
    return node;
}

void children_four_build(PieceBox first, PieceBox second, PieceBox label, NodeId parent)
{
    build_piece(std::move(first), parent);
    build_piece(std::move(second), parent);
    spacer_build(parent);
    build_piece(std::move(label), parent);
}

} // namespace qel_pieces::nav
