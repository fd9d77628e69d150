/*
 * Builds container nodes around pieces: a plain wrapper with a pass-through layout, one that
 * carries an opacity, and one that indents its child. The container is created first and the inner
 * piece is then built with it as parent. Opacity reaches the wrapper through an effect, while the
 * indent exists only in InsetLayout, which asks inset() for it in both measure and place.
 */
#include "qel_pieces/decorators/container_wrappers.hpp"

#include "qel_core/layout/layouts.hpp"
#include "qel_core/tree/access.hpp"
#include "qel_core/tree/typed_ops.hpp"
#include "qel_pieces/decorated.hpp"
#include "qel_pieces/decorators/layout.hpp"
#include "qel_reactive/effect.hpp"

#include <algorithm>
#include <cmath>

namespace qel_pieces {

namespace layout = qel_core::layout;
namespace tree = qel_core::tree;

namespace {

void tree_set_opacity(NodeId node, double opacity)
{
    tree::with_tree([&](tree::NativeTree& native) { native.animate_opacity(node, opacity); });
}

} // namespace

tree::NodeLayoutRef pass_through_layout()
{
    return std::make_shared<layout::PassThroughLayout>(layout::PassThrough::Plain);
}

NodeId container_wrapper_node(NodeId parent)
{
    tree::ContainerProps surface { std::nullopt, 0, false, SurfaceStyle::None };
    return tree::build_kind<tree::kinds::Container>(parent, surface, pass_through_layout(), tree::LayoutParams {}, 0);
}

// Returns the wrapper, not the node of the inner piece, so whatever the caller then sets applies
// to the wrapper around the piece.
NodeId build_in_container_wrapper(tree::ContainerProps surface, PieceBox inner, NodeId parent)
{
    NodeId node
        = tree::build_kind<tree::kinds::Container>(parent, surface, pass_through_layout(), tree::LayoutParams {}, 0);
    build_piece(std::move(inner), node);
    return node;
}

PieceBox OpacityDecorator::wrap(PieceBox inner) &&
{
    return decorate(std::move(*this), std::move(inner));
}

NodeId decorated_build(OpacityDecorator decorator, PieceBox inner, NodeId parent)
{
    NodeId node = build_in_container_wrapper({ std::nullopt, 0, false, SurfaceStyle::None }, std::move(inner), parent);
    // The effect is the only way the opacity reaches the node, so a fixed one gets it too, once.
    qel_reactive::create_effect(
        [node, opacity = std::move(decorator.opacity), last = std::optional<double>()]() mutable {
            // Read in the effect's tracking scope, so a computed opacity runs the effect again
            // when its inputs change. Since last starts empty, the first run sends the value
            // whatever it is; later runs send only a different one.
            double next = opacity.get();
            if (last && *last == next)
                return;
            qel_reactive::untrack([&] { tree_set_opacity(node, next); });
            last = next;
        },
        0);
    return node;
}

layout::Size InsetLayout::measure(
    layout::LayoutContext& cx, const std::vector<NodeId>& children, layout::ProposedSize proposal) const
{
    double indent = inset();
    // Without a child the container still asks for the indent as its width, with no height.
    if (children.empty())
        return { indent, 0 };
    layout::ProposedSize inner { std::nullopt, proposal.height };
    // The child is offered what the indent leaves, never less than zero: with an indent of 16, a
    // proposed width of 100 becomes 84 and one of 10 becomes 0. An absent width stays absent.
    if (proposal.width)
        inner.width = std::max(*proposal.width - indent, 0.0);
    layout::Size child = cx.measure_child(children.front(), inner);
    return { indent + child.width, child.height };
}

void InsetLayout::place(layout::LayoutContext& cx, const std::vector<NodeId>& children, layout::NodeFrame bounds) const
{
    if (children.empty())
        return;
    double indent = inset();
    // The indent is capped at the width available: with an indent of 16 and a width of 10, used is
    // 10 and the child gets a width of 0. For a NaN width the full indent is used and the child's
    // width stays NaN.
    double used = std::isnan(bounds.width) ? indent : std::min(indent, bounds.width);
    // The result is not needed; the call proposes to the child the same size it is placed with
    // next.
    cx.measure_child(children.front(), { bounds.width - used, bounds.height });
    cx.place_child(children.front(), { used, 0, bounds.width - used, bounds.height });
}

// Reports no baseline, even when the child has one.
std::optional<double> InsetLayout::baseline(layout::LayoutContext&, const std::vector<NodeId>&, double, double) const
{
    return std::nullopt;
}

NodeId container_build_boxed_child(IndentedContainer indented, NodeId parent)
{
    tree::ContainerProps surface { std::nullopt, 0, false, SurfaceStyle::None };
    tree::LayoutParams options;
    options.fills_width = true;
    NodeId node = tree::build_kind<tree::kinds::Container>(
        parent, surface, std::make_shared<InsetLayout>(std::move(indented.cell), indented.factor), options, 0);
    // An absent child leaves the container empty, a case that measure and place both handle.
    if (indented.child)
        build_piece(std::move(indented.child), node);
    return node;
}

} // namespace qel_pieces
