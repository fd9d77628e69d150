// Drag sources and drop targets: each puts a "qel.container" around the piece, which the toolkit turns into the drag
// or drop area, and answers that container. The callables reach the toolkit guarded by the owner current at the
// build: once it is disposed they answer nothing (no transfer, no action, not handled) without being called.
// A drag source offers one document-tab transfer whose text is the source number, ":" and the key.
#pragma once

#include "qel_base/shared_fn.hpp"
#include "qel_pieces/drop_spec.hpp"
#include "qel_pieces/piece.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace qel_pieces {

struct DragSourceDecorator final : Decorator {
    std::string key;
    uint64_t source { 0 };
    DragSourceDecorator(std::string key, uint64_t source)
        : key(std::move(key))
        , source(source)
    { }
    PieceBox wrap(PieceBox inner) && override;
};

struct DropTargetDecorator final : Decorator {
    std::vector<std::string> accepted_types;
    qel::SharedFn<qel_core::tree::DropAction(const qel_spec::TransferPayload&)> hover;
    qel::SharedFn<bool(qel_spec::TransferPayload)> drop;
    DropTargetDecorator(std::vector<std::string> accepted_types,
        qel::SharedFn<qel_core::tree::DropAction(const qel_spec::TransferPayload&)> hover,
        qel::SharedFn<bool(qel_spec::TransferPayload)> drop)
        : accepted_types(std::move(accepted_types))
        , hover(std::move(hover))
        , drop(std::move(drop))
    { }
    PieceBox wrap(PieceBox inner) && override;
};

NodeId decorated_build(DragSourceDecorator decorator, PieceBox inner, NodeId parent);
NodeId decorated_build(DropTargetDecorator decorator, PieceBox inner, NodeId parent);

// The document-tab transfer of one tab: one item with one representation.
qel_spec::TransferPayload document_tab_transfer(uint64_t source, std::string_view key);

} // namespace qel_pieces
