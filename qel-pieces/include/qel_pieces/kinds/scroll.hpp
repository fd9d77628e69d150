// The scroll piece and the arranged container. The scroll piece puts its content into a "qel.scroll" viewport that
// scrolls along one axis and, with a scroll request, scrolls when reactive code asks: the request is acted on through
// the main loop after the turn (never inside the flush) and set back to none, so the same target asked twice scrolls
// twice; a request already set when the piece is built is not acted on. The arranged container lays its items out
// side by side as a row, wrapping lines, a uniform grid, or a row that scrolls sideways. Never reaches the toolkit.
#pragma once

#include "qel_core/tree/scroll_target.hpp"
#include "qel_pieces/kinds/containers.hpp"
#include "qel_reactive/prop_source.hpp"

#include <cstdint>
#include <memory>
#include <optional>

namespace qel_pieces {

using qel_core::tree::ScrollTarget;
using ScrollRequest = std::shared_ptr<const qel_reactive::PropSource<std::optional<ScrollTarget>>>;

template<typename Self> struct ScrollMethods {
    // Scroll requests through a signal: reactive code writes a target, the piece resets it to none once posted.
    Self scroll_request(qel_reactive::Signal<std::optional<ScrollTarget>> request) &&
    {
        self().props.request = std::make_shared<qel_reactive::SignalSource<std::optional<ScrollTarget>>>(request);
        return std::move(self());
    }
    Self scroll_request(ScrollRequest request) &&
    {
        self().props.request = std::move(request);
        return std::move(self());
    }

private:
    Self& self() { return static_cast<Self&>(*this); }
};

template<typename C> struct ScrollPiece {
    C content;
    // Null: the piece never scrolls on request.
    ScrollRequest request;
    Axis axis { Axis::Vertical };

    template<typename Self> using record_methods = ScrollMethods<Self>;
};

// Any other value reads as `Scroll`.
enum class Arrangement : uint64_t {
    Row = 0,
    Wrap = 1,
    Grid = 2,
    Scroll = 3,
};

template<typename C> struct ArrangedContainer {
    C content;
    uint64_t arrangement { uint64_t(Arrangement::Row) };
    // Between two lines; the flow arrangements only.
    double line_spacing { 0 };
    // Between two neighbouring items.
    double spacing { 0 };
    CrossAlignment alignment { CrossAlignment::Start };
};

// The "qel.scroll" node, expanding in both directions (a scroll piece) or horizontally only (an arranged container's
// scrolling row), as a measure boundary.
NodeId scroll_node(NodeId parent, Axis axis, bool expand_vertically);
// The flow "qel.container"; uniform for a grid.
NodeId flow_container_node(NodeId parent, double spacing, double line_spacing, CrossAlignment alignment, bool uniform);
// Leaves an effect under the current owner that posts each request after the first run and resets the source.
void scroll_request_effect(ScrollRequest request, NodeId node);

// The viewport holds one member: a piece record of any kind, or dynamic children.
template<PieceKind C> NodeId scroll_build(ScrollPiece<C> piece, NodeId parent)
{
    NodeId node = scroll_node(parent, piece.axis, true);
    mount_content(std::move(piece.content), node);
    if (piece.request)
        scroll_request_effect(std::move(piece.request), node);
    return node;
}

// The horizontal stack of an arranged container, with the alignment it is handed.
template<ContainerContent C>
NodeId container_row_build(ArrangedContainer<C> arranged, NodeId parent, CrossAlignment alignment)
{
    NodeId node = stack_container_node(parent, arranged.spacing, alignment, Axis::Horizontal);
    mount_content(std::move(arranged.content), node);
    return node;
}

// Answers the outermost node: the row, the flow container, or the scroll node (never the row inside it).
template<ContainerContent C> NodeId arranged_build(ArrangedContainer<C> arranged, NodeId parent)
{
    if (arranged.arrangement == uint64_t(Arrangement::Wrap) || arranged.arrangement == uint64_t(Arrangement::Grid)) {
        NodeId node = flow_container_node(parent, arranged.spacing, arranged.line_spacing, arranged.alignment,
            arranged.arrangement == uint64_t(Arrangement::Grid));
        mount_content(std::move(arranged.content), node);
        return node;
    }
    CrossAlignment alignment = arranged.alignment;
    if (arranged.arrangement == uint64_t(Arrangement::Row))
        return container_row_build(std::move(arranged), parent, alignment);
    NodeId node = scroll_node(parent, Axis::Horizontal, false);
    container_row_build(std::move(arranged), node, alignment);
    return node;
}

template<PieceKind C> NodeId kind_build(ScrollPiece<C> piece, NodeId parent)
{
    return scroll_build(std::move(piece), parent);
}
template<ContainerContent C> NodeId kind_build(ArrangedContainer<C> arranged, NodeId parent)
{
    return arranged_build(std::move(arranged), parent);
}

template<PieceKind C> PieceRecord<ScrollPiece<C>> scroll(C content, Axis axis = Axis::Vertical)
{
    return piece_record(ScrollPiece<C> { std::move(content), nullptr, axis });
}

template<ContainerContent C>
PieceRecord<ArrangedContainer<C>> arranged(C content, Arrangement arrangement, double spacing = 0,
    double line_spacing = 0, CrossAlignment alignment = CrossAlignment::Start)
{
    return piece_record(
        ArrangedContainer<C> { std::move(content), uint64_t(arrangement), line_spacing, spacing, alignment });
}

} // namespace qel_pieces
