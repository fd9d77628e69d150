/*
 * Wraps pieces in nodes that size, place or paint them. Layout decorators go through
 * build_in_layout_node and surface decorators through build_in_container; both create the outer
 * node first, build the piece as its child and return the outer node. A computed frame size or
 * background colour is read once untracked for the new node, and an effect then follows the
 * function and passes changes on. For a frame, the effect and the layout object share a size cell,
 * and a write to that cell has to be followed by an invalidation.
 */
#include "qel_pieces/decorators/layout.hpp"

#include "qel_core/layout/layouts.hpp"
#include "qel_core/tree/typed_ops.hpp"
#include "qel_pieces/decorated.hpp"
#include "qel_pieces/decorators/container_wrappers.hpp"
#include "qel_reactive/effect.hpp"

#include <cmath>
#include <memory>

namespace qel_pieces {

namespace layout = qel_core::layout;
namespace tree = qel_core::tree;

namespace {

// The frame's layout reads its size from a cell the frame effect rewrites, so a computed side changes the layout
// without a new node.
class SharedFrameLayout final : public layout::LayoutObject {
public:
    // The cell must not be null, since current() dereferences it on each layout call.
    explicit SharedFrameLayout(std::shared_ptr<FrameSize> size)
        : m_size(std::move(size))
    { }
    layout::Size measure(
        layout::LayoutContext& cx, const std::vector<NodeId>& children, layout::ProposedSize proposal) const override
    {
        return current().measure(cx, children, proposal);
    }
    void place(layout::LayoutContext& cx, const std::vector<NodeId>& children, layout::NodeFrame bounds) const override
    {
        current().place(cx, children, bounds);
    }
    std::optional<double> baseline(
        layout::LayoutContext& cx, const std::vector<NodeId>& children, double width, double height) const override
    {
        return current().baseline(cx, children, width, height);
    }

private:
    // Made anew for each call, so measure, place and baseline all work from the size in the cell
    // at that time and no stale copy is kept.
    layout::FrameLayout current() const { return layout::FrameLayout(m_size->width, m_size->height); }
    // Written by the frame effect and only read here; shared ownership keeps it alive for
    // whichever of the two lasts longer.
    std::shared_ptr<FrameSize> m_size;
};

tree::Rgba rgba_of(const Color& colour)
{
    return { colour.red, colour.green, colour.blue, colour.alpha };
}

// Creates the layout-only node, builds the wrapped piece into it and answers the node.
NodeId build_in_layout_node(tree::NodeLayoutRef layout, PieceBox inner, NodeId parent, uint8_t size_fixed = 0)
{
    // The node has to exist before the piece is built, because the piece takes it as its parent.
    NodeId node = tree::with_tree_op_layout(parent, std::move(layout), tree::LayoutParams {}, size_fixed);
    build_piece(std::move(inner), node);
    return node;
}

// The counterpart of build_in_layout_node for a container that carries a fill colour, a corner
// radius and a surface style. It returns the typed node instead of a plain NodeId so that the
// background can send surface values to it later.
tree::KindNode<tree::kinds::Container> build_in_container(
    tree::ContainerProps props, tree::NodeLayoutRef layout, PieceBox inner, NodeId parent)
{
    auto node = tree::build_kind<tree::kinds::Container>(parent, props, std::move(layout), tree::LayoutParams {}, 0);
    build_piece(std::move(inner), node);
    return node;
}

tree::NodeLayoutRef pass_through()
{
    return pass_through_layout();
}

// Always resolves both sides in the caller's tracking scope, so an effect that calls this depends
// on the signals of the width and of the height.
FrameSize resolve_frame(const FrameDimension& width, const FrameDimension& height)
{
    return { resolve_frame_dimension(width), resolve_frame_dimension(height) };
}

// An empty last colour never matches, so the first colour an effect sees counts as a change.
bool same_colour(const std::optional<Color>& last, const Color& next)
{
    // Component by component, so a NaN component never compares equal and is pushed again.
    return last && last->red == next.red && last->green == next.green && last->blue == next.blue
        && last->alpha == next.alpha;
}

} // namespace

// An empty result means the side was not given, which differs from a side of 0. A given value that
// is negative, NaN or infinite becomes 0: 120 stays 120, while -5 and infinity both give 0. As NaN
// never gets through, two resolved sizes can be compared with ==. A computed side is called in the
// caller's tracking scope.
std::optional<double> resolve_frame_dimension(const FrameDimension& dimension)
{
    double value = 0;
    if (auto* fixed = std::get_if<double>(&dimension.value))
        value = *fixed;
    else if (auto* computed = std::get_if<qel::SharedFn<double()>>(&dimension.value))
        value = (*computed)();
    else
        return std::nullopt;
    return std::isfinite(value) && value > 0 ? value : 0.0;
}

// The order of wrapping decides the nesting, because each decorator takes what was built up so far
// as its inner piece. Padding applied after a background lies outside the coloured container;
// applied before it, the padding lies inside.
PieceBox FillDecorator::wrap(PieceBox inner) &&
{
    return decorate(std::move(*this), std::move(inner));
}
PieceBox PaddingDecorator::wrap(PieceBox inner) &&
{
    return decorate(std::move(*this), std::move(inner));
}
PieceBox AlignmentDecorator::wrap(PieceBox inner) &&
{
    return decorate(std::move(*this), std::move(inner));
}
PieceBox MaxWidthDecorator::wrap(PieceBox inner) &&
{
    return decorate(std::move(*this), std::move(inner));
}
PieceBox MinWidthDecorator::wrap(PieceBox inner) &&
{
    return decorate(std::move(*this), std::move(inner));
}
PieceBox MinHeightDecorator::wrap(PieceBox inner) &&
{
    return decorate(std::move(*this), std::move(inner));
}
PieceBox AspectRatioDecorator::wrap(PieceBox inner) &&
{
    return decorate(std::move(*this), std::move(inner));
}
PieceBox FrameDecorator::wrap(PieceBox inner) &&
{
    return decorate(std::move(*this), std::move(inner));
}
PieceBox CornerRadiusDecorator::wrap(PieceBox inner) &&
{
    return decorate(std::move(*this), std::move(inner));
}
PieceBox SurfaceDecorator::wrap(PieceBox inner) &&
{
    return decorate(std::move(*this), std::move(inner));
}
PieceBox BackgroundDecorator::wrap(PieceBox inner) &&
{
    return decorate(std::move(*this), std::move(inner));
}
PieceBox OverlayDecorator::wrap(PieceBox inner) &&
{
    return decorate(std::move(*this), std::move(inner));
}

NodeId decorated_build(FillDecorator decorator, PieceBox inner, NodeId parent)
{
    return build_in_layout_node(
        std::make_shared<layout::FillLayout>(decorator.fill_width, decorator.fill_height), std::move(inner), parent);
}

NodeId decorated_build(PaddingDecorator decorator, PieceBox inner, NodeId parent)
{
    const Insets& i = decorator.insets;
    return build_in_layout_node(
        std::make_shared<layout::PaddingLayout>(i.top, i.leading, i.bottom, i.trailing), std::move(inner), parent);
}

NodeId decorated_build(AlignmentDecorator decorator, PieceBox inner, NodeId parent)
{
    return build_in_layout_node(
        std::make_shared<layout::AlignmentLayout>(decorator.alignment), std::move(inner), parent);
}

NodeId decorated_build(MaxWidthDecorator decorator, PieceBox inner, NodeId parent)
{
    return build_in_layout_node(std::make_shared<layout::MaxWidthLayout>(decorator.limit), std::move(inner), parent);
}

NodeId decorated_build(MinWidthDecorator decorator, PieceBox inner, NodeId parent)
{
    return build_in_layout_node(std::make_shared<layout::MinWidthLayout>(decorator.minimum), std::move(inner), parent);
}

NodeId decorated_build(MinHeightDecorator decorator, PieceBox inner, NodeId parent)
{
    // A negative or NaN minimum height means no minimum.
    double minimum = decorator.minimum > 0 ? decorator.minimum : 0.0;
    return build_in_layout_node(std::make_shared<layout::MinHeightLayout>(minimum), std::move(inner), parent);
}

NodeId decorated_build(AspectRatioDecorator decorator, PieceBox inner, NodeId parent)
{
    // Written as a negated test so that NaN is caught along with zero, negative and infinite
    // ratios. The piece is then built straight into the parent, and the node returned is the
    // piece's own.
    if (!(std::isfinite(decorator.ratio) && decorator.ratio > 0))
        return build_piece(std::move(inner), parent);
    return build_in_layout_node(std::make_shared<layout::AspectLayout>(decorator.ratio), std::move(inner), parent);
}

NodeId decorated_build(FrameDecorator decorator, PieceBox inner, NodeId parent)
{
    // Worked out before the two dimensions are moved into the effect. One computed side is enough
    // to need the effect, even if the other is fixed.
    bool computed = decorator.width.is_computed() || decorator.height.is_computed();
    // Untracked, so the scope that builds the piece does not subscribe to the size; following it
    // is left to the effect below.
    FrameSize initial = qel_reactive::untrack([&] { return resolve_frame(decorator.width, decorator.height); });
    auto cell = std::make_shared<FrameSize>(initial);
    // A frame whose size cannot change stops relayout requests from inside it at this node.
    uint8_t size_fixed = !computed && initial.width && initial.height ? 1 : 0;
    // The flag depends on whether both sides are present, not on their values: a fixed 200 by 100
    // passes 1 and so does 0 by 100, while a fixed width without a height passes 0, as does a
    // frame with a computed side.
    NodeId node = build_in_layout_node(std::make_shared<SharedFrameLayout>(cell), std::move(inner), parent, size_fixed);
    if (!computed)
        return node;
    // Starts from the size already in the cell, so the first run subscribes and writes only if the
    // size has changed meanwhile. Resolved sizes are compared, not raw ones: a width going from
    // 100 to -20 stores 0, and going on from -20 to -5 changes nothing.
    qel_reactive::create_effect(
        [width = std::move(decorator.width), height = std::move(decorator.height), cell, node,
            last = initial]() mutable {
            FrameSize next = resolve_frame(width, height);
            if (next == last)
                return;
            // The cell is written before the node is invalidated, so a layout that follows reads
            // the new size.
            qel_reactive::untrack([&] {
                *cell = next;
                // The tree cannot notice a write to the cell by itself; without this call the old
                // layout would stay on screen.
                tree::tree_invalidate(node);
            });
            last = next;
        },
        0);
    return node;
}

NodeId decorated_build(CornerRadiusDecorator decorator, PieceBox inner, NodeId parent)
{
    return build_in_container(
        { std::nullopt, decorator.radius, true, SurfaceStyle::None }, pass_through(), std::move(inner), parent);
}

NodeId decorated_build(SurfaceDecorator decorator, PieceBox inner, NodeId parent)
{
    // Differs from the corner radius container only in carrying the decorator's style.
    return build_in_container(
        { std::nullopt, decorator.radius, true, decorator.style }, pass_through(), std::move(inner), parent);
}

NodeId decorated_build(BackgroundDecorator decorator, PieceBox inner, NodeId parent)
{
    // Gets the first colour from either kind of source, so the container is created with its
    // colour already set. The untracked call keeps the surrounding build from subscribing to it.
    Color colour = std::visit(
        [](auto& source) -> Color {
            if constexpr (std::is_same_v<std::decay_t<decltype(source)>, Color>)
                return source;
            else
                return qel_reactive::untrack([&] { return source(); });
        },
        decorator.colour);
    auto node = build_in_container(
        { rgba_of(colour), 0, false, SurfaceStyle::None }, pass_through(), std::move(inner), parent);
    // The visit above called the function but left it in the decorator, so it can still be moved
    // into the effect here.
    auto* computed = std::get_if<qel::SharedFn<Color()>>(&decorator.colour);
    if (!computed)
        return node;
    // Unlike the frame effect, this one starts without a last colour, so its first run sends the
    // colour once more.
    qel_reactive::create_effect(
        [source = std::move(*computed), node, last = std::optional<Color>()]() mutable {
            Color next = source();
            if (same_colour(last, next))
                return;
            qel_reactive::untrack([&] { tree::send_value(node, tree::ContainerSurface { rgba_of(next) }, 0); });
            last = next;
        },
        0);
    return node;
}

NodeId decorated_build(OverlayDecorator decorator, PieceBox inner, NodeId parent)
{
    // The decorated piece is the first child, so it decides the size; the overlay is laid over it.
    NodeId node = build_in_container({ std::nullopt, 0, false, SurfaceStyle::None },
        std::make_shared<layout::OverlayLayout>(true, decorator.alignment), std::move(inner), parent);
    // Has to be built after the decorated piece: swapping the two builds would make the overlay
    // the first child and let it decide the size.
    build_piece(std::move(decorator.overlay), node);
    return node;
}

} // namespace qel_pieces
