/*
 * Makes a piece a drag source or a drop target by building it into a plain container wrapper and
 * setting the callbacks on that wrapper. The wrapper is also the node returned, so outer
 * decorators act on it. Callbacks pass through guard_with_owner together with a neutral value of
 * their return type: empty event data, NoDrop or false.
 */
#include "qel_pieces/decorators/drag_drop.hpp"

#include "qel_base/number_text.hpp"
#include "qel_core/tree/entry_points.hpp"
#include "qel_pieces/decorated.hpp"
#include "qel_pieces/decorators/container_wrappers.hpp"
#include "qel_pieces/decorators/layout.hpp"
#include "qel_pieces/node_ops.hpp"
#include "qel_pieces/owner_guard.hpp"

#include <memory>

namespace qel_pieces {

namespace tree = qel_core::tree;

namespace {

// The bare container wrapper with the piece built into it; answers the wrapper.
NodeId build_in_default_container(PieceBox inner, NodeId parent)
{
    NodeId node = container_wrapper_node(parent);
    build_piece(std::move(inner), node);
    return node;
}

} // namespace

// The payload is the source in decimal, a colon, then the key's bytes unchanged. Source 7 with key
// a:b gives 7:a:b, so the first colon is the separator even when the key contains colons itself.
qel_spec::TransferPayload document_tab_transfer(uint64_t source, std::string_view key)
{
    std::string text = qel::format_integer(source);
    text.push_back(':');
    text.append(key);
    qel_spec::Representation representation { std::string(qel_spec::document_tab_mime_type),
        qel_spec::make_shared_bytes(std::vector<uint8_t>(text.begin(), text.end())) };
    return { qel_spec::TransferItem { { std::move(representation) } } };
}

PieceBox DragSourceDecorator::wrap(PieceBox inner) &&
{
    return decorate(std::move(*this), std::move(inner));
}

PieceBox DropTargetDecorator::wrap(PieceBox inner) &&
{
    return decorate(std::move(*this), std::move(inner));
}

NodeId decorated_build(DragSourceDecorator decorator, PieceBox inner, NodeId parent)
{
    NodeId node = build_in_default_container(std::move(inner), parent);
    // Source and key are captured by value, but the transfer is built only when the callback is
    // called. Each call makes a new box and leaves the captured key intact, so the same node can
    // be dragged again.
    qel::SharedFn<tree::EventData()> payload = [key = std::move(decorator.key), source = decorator.source] {
        return std::make_shared<qel::ErasedBox>(qel::ErasedBox::of(document_tab_transfer(source, key)));
    };
    tree_set_drag_source(node, guard_with_owner(std::move(payload), tree::EventData()));
    return node;
}

NodeId decorated_build(DropTargetDecorator decorator, PieceBox inner, NodeId parent)
{
    NodeId node = build_in_default_container(std::move(inner), parent);
    // The accepted types and both callbacks move into one shared spec, so they live on after the
    // decorator is gone.
    auto spec = std::make_shared<tree::DropSpec>(tree::DropSpec { std::move(decorator.accepted_types),
        guard_with_owner(std::move(decorator.hover), DropAction::NoDrop),
        guard_with_owner(std::move(decorator.drop), false) });
    tree_set_drop_target(node, std::move(spec));
    return node;
}

} // namespace qel_pieces
