// Element ids and accessibility: two modifiers that give the kind's node its element id (fixed, or kept current by an
// effect that sets it again only when the text changes), a decorator that describes the piece to assistive
// technology, and one that ties a keyed list row's piece to the row it shows now. None of them adds a node: the
// decorators build the wrapped piece where they are and answer its node.
#pragma once

#include "qel_base/shared_fn.hpp"
#include "qel_pieces/accessibility.hpp"
#include "qel_pieces/element_id.hpp"
#include "qel_pieces/piece.hpp"
#include "qel_reactive/signal.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qel_pieces {

struct ElementIdModifier final : Modifier {
    ElementId id;
    explicit ElementIdModifier(ElementId id)
        : id(std::move(id))
    { }
    void apply(NodeId node) && override;
};

struct KeyedElementIdModifier final : Modifier {
    qel::SharedFn<std::string()> text;
    explicit KeyedElementIdModifier(qel::SharedFn<std::string()> text)
        : text(std::move(text))
    { }
    void apply(NodeId node) && override;
};

struct AccessibilityDescriptionDecorator final : Decorator {
    std::move_only_function<AccessibilityDescription()> describe;
    explicit AccessibilityDescriptionDecorator(std::move_only_function<AccessibilityDescription()> describe)
        : describe(std::move(describe))
    { }
    PieceBox wrap(PieceBox inner) && override;
};

// The row a keyed list shows in a reused piece, and a number the list keeps with it.
struct RowSlot {
    uint64_t key { 0 };
    uint16_t number { 0 };
    friend bool operator==(const RowSlot&, const RowSlot&) = default;
};

// What a keyed list hands the piece of one row: where the row it shows now is announced, the row it was built for,
// the cell that receives the slot's number, the list model's row handler (with the model's own arguments) and the
// element id of a row by key, none when the key names no current row.
struct RowBinding {
    qel_reactive::Signal<RowSlot> key_source;
    uint64_t key { 0 };
    std::shared_ptr<double> number;
    qel::SharedFn<void(uint64_t key)> row_handler;
    std::optional<qel::SharedFn<std::optional<std::string>(uint64_t key)>> element_id;
};

struct RowIdDecorator final : Decorator {
    RowBinding binding;
    explicit RowIdDecorator(RowBinding binding)
        : binding(std::move(binding))
    { }
    PieceBox wrap(PieceBox inner) && override;
};

NodeId decorated_build(AccessibilityDescriptionDecorator decorator, PieceBox inner, NodeId parent);
NodeId decorated_build(RowIdDecorator decorator, PieceBox inner, NodeId parent);

} // namespace qel_pieces
