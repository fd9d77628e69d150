// Container wrappers: "qel.container" nodes that hold one piece and are exactly as large as it (the pass-through
// layout). The opacity decorator gives the wrapper its opacity through an effect, fixed or computed; the bare wrapper
// is the node that drag sources and drop targets register with; the indented container insets its one child from
// the leading edge by a shared cell's value times a factor, read at each layout, so changing the cell costs nothing
// until the next layout. Never calls the toolkit.
#pragma once

#include "qel_core/layout/layout_object.hpp"
#include "qel_core/tree/entry_points.hpp"
#include "qel_core/tree/records.hpp"
#include "qel_pieces/piece.hpp"
#include "qel_pieces/sources.hpp"

#include <memory>

namespace qel_pieces {

struct OpacityDecorator final : Decorator {
    NumberValue opacity;
    explicit OpacityDecorator(NumberValue opacity)
        : opacity(std::move(opacity))
    { }
    PieceBox wrap(PieceBox inner) && override;
};

NodeId decorated_build(OpacityDecorator decorator, PieceBox inner, NodeId parent);

// The pass-through layout every container wrapper uses: the first child measured under the node's proposal and
// placed at the origin with that size, no baseline.
qel_core::tree::NodeLayoutRef pass_through_layout();

// A wrapper "qel.container" with the default surface, attached under the parent, with no child yet.
NodeId container_wrapper_node(NodeId parent);
// The same with the surface given, and the piece built into it (its box freed also when its build fails).
NodeId build_in_container_wrapper(qel_core::tree::ContainerProps surface, PieceBox inner, NodeId parent);

struct InsetLayout final : qel_core::layout::LayoutObject {
    std::shared_ptr<double> cell;
    double factor { 1 };
    InsetLayout(std::shared_ptr<double> cell, double factor)
        : cell(std::move(cell))
        , factor(factor)
    { }
    qel_core::layout::Size measure(qel_core::layout::LayoutContext& cx, const std::vector<NodeId>& children,
        qel_core::layout::ProposedSize proposal) const override;
    void place(qel_core::layout::LayoutContext& cx, const std::vector<NodeId>& children,
        qel_core::layout::NodeFrame bounds) const override;
    std::optional<double> baseline(qel_core::layout::LayoutContext& cx, const std::vector<NodeId>& children,
        double width, double height) const override;

private:
    double inset() const { return (cell ? *cell : 0.0) * factor; }
};

struct IndentedContainer {
    // Written by the builder's owner (a row's depth, say); the container reads it at each layout.
    std::shared_ptr<double> cell;
    PieceBox child;
    double factor { 1 };
};

// Expands horizontally; builds the child into it and answers the container.
NodeId container_build_boxed_child(IndentedContainer indented, NodeId parent);

inline NodeId kind_build(IndentedContainer indented, NodeId parent)
{
    return container_build_boxed_child(std::move(indented), parent);
}

} // namespace qel_pieces
