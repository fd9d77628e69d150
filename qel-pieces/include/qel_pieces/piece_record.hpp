// Piece records and the one generic build step. A record is a kind's props with three ordered lists: decorators
// (the first added ends innermost), content modifiers (for the kind's own node) and outer modifiers (for the
// outermost node; the framework's kinds add none). Building consumes the record: the props and the content
// modifiers go into an inner piece, each decorator wraps the current piece, the outermost piece is built under the
// parent, the kind's node is linked to the outermost node when there were decorators, the outer modifiers act on the
// outermost node, and its id is answered.
//
// A kind is any props type with a `kind_build(P props, NodeId parent) -> NodeId` overload found by argument-dependent
// lookup; it is chosen when the code is compiled. A props type may also name the builder methods its records offer
// beside the decorator methods, as `template<class Self> using record_methods = …`: a base whose members reach the
// record as `static_cast<Self&>(*this)`. Interface thread only; the record is move-only and built at most once.
#pragma once

#include "qel_pieces/decorator_methods.hpp"
#include "qel_pieces/node_ops.hpp"
#include "qel_pieces/piece.hpp"

#include <concepts>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace qel_pieces {

// The cell through which the build step learns the id of the kind's own node: written once by the inner piece,
// read once by the build step, shared by the two for one build only.
struct PieceHandleCell {
    std::optional<NodeId> node;
};
using PieceHandle = std::shared_ptr<PieceHandleCell>;

// Never called: gives unqualified `kind_build` calls a declaration, so that argument-dependent lookup finds the
// kinds' own overloads.
void kind_build() = delete;

template<typename P>
concept PieceKind = std::move_constructible<P> && requires(P props, NodeId parent)
{
    {
        kind_build(std::move(props), parent)
        } -> std::same_as<NodeId>;
};

// The only place the kind's own node comes into being: builds it, applies the content modifiers to it in order,
// writes its id into the handle and answers it. A failure on the way leaves the handle empty; what the piece still
// owns is released once.
template<PieceKind P> class InnerPiece final : public Piece {
public:
    InnerPiece(P props, std::vector<ModifierBox> modifiers, PieceHandle handle)
        : m_handle(std::move(handle))
        , m_modifiers(std::move(modifiers))
        , m_props(std::move(props))
    { }

    NodeId build(NodeId parent) && override
    {
        PieceHandle handle = std::move(m_handle);
        std::vector<ModifierBox> modifiers = std::move(m_modifiers);
        NodeId node = kind_build(std::move(m_props), parent);
        for (ModifierBox& modifier : modifiers)
            apply_modifier(std::move(modifier), node);
        modifiers = std::vector<ModifierBox>();
        handle->node = node;
        return node;
    }

private:
    // Declared in reverse, so that an inner piece destroyed unbuilt releases its props, then its modifiers, then its
    // hold on the handle.
    PieceHandle m_handle;
    std::vector<ModifierBox> m_modifiers;
    P m_props;
};

template<typename Self, typename P> struct KindMethodsOf {
    struct type { };
};
template<typename Self, typename P>
requires requires
{
    typename P::template record_methods<Self>;
}
struct KindMethodsOf<Self, P> {
    using type = typename P::template record_methods<Self>;
};

template<typename P> struct PieceRecord : DecoratorMethods<PieceRecord<P>>, KindMethodsOf<PieceRecord<P>, P>::type {
    // Declared in reverse, so that a record dropped unbuilt releases its props first, then each list in turn.
    std::vector<ModifierBox> outer_modifiers;
    std::vector<ModifierBox> content_modifiers;
    std::vector<DecoratorBox> decorators;
    P props;

    explicit PieceRecord(P props)
        : props(std::move(props))
    { }
    PieceRecord(PieceRecord&&) = default;
    PieceRecord& operator=(PieceRecord&&) = default;

    // The build step.
    NodeId build(NodeId parent) && requires PieceKind<P>
    {
        std::vector<DecoratorBox> wrapping = std::move(decorators);
        std::vector<ModifierBox> outer = std::move(outer_modifiers);
        bool decorated = !wrapping.empty();
        auto handle = std::make_shared<PieceHandleCell>();
        PieceBox current = std::make_unique<InnerPiece<P>>(std::move(props), std::move(content_modifiers), handle);
        for (DecoratorBox& decorator : wrapping)
            current = wrap_piece(std::move(decorator), std::move(current));
        wrapping = std::vector<DecoratorBox>();
        NodeId outermost = build_piece(std::move(current), parent);
        if (decorated && handle->node)
            tree_link_node(*handle->node, outermost);
        for (ModifierBox& modifier : outer)
            apply_modifier(std::move(modifier), outermost);
        return outermost;
    }

    // Appends a modifier for the outermost node (application kinds use it; the framework's kinds add none).
    PieceRecord outer_modifier(ModifierBox modifier) &&
    {
        outer_modifiers.push_back(std::move(modifier));
        return std::move(*this);
    }
};

template<typename P> PieceRecord<P> piece_record(P props)
{
    return PieceRecord<P>(std::move(props));
}

template<PieceKind P> NodeId piece_build(PieceRecord<P> record, NodeId parent)
{
    return std::move(record).build(parent);
}

// A record held as a piece: building the box is building the record.
template<PieceKind P> class BoxedRecord final : public Piece {
public:
    explicit BoxedRecord(PieceRecord<P> record)
        : m_record(std::move(record))
    { }
    NodeId build(NodeId parent) && override { return std::move(m_record).build(parent); }

private:
    PieceRecord<P> m_record;
};

template<typename P> PieceBox box_record(PieceRecord<P> record)
{
    return std::make_unique<BoxedRecord<P>>(std::move(record));
}

// A boxed piece of any kind as the props of a record, so that any piece can take decorators and modifiers: it is
// built under the parent and its box freed, also when its build fails.
inline NodeId kind_build(PieceBox boxed, NodeId parent)
{
    return build_piece(std::move(boxed), parent);
}

// A record whose props are a whole record of another kind: the nested record is built completely (its own handle,
// decorators, link and outer modifiers), and its outermost node is this record's kind node.
template<PieceKind Q> NodeId kind_build(PieceRecord<Q> nested, NodeId parent)
{
    return std::move(nested).build(parent);
}

} // namespace qel_pieces
