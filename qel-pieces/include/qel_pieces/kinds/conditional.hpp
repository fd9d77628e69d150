// Content built on demand: the conditional piece shows its content while a condition holds and its fallback (if any)
// otherwise, rebuilding only when the condition's value changes; the dynamic children piece shows the content built
// for a watched value, rebuilding only when the value changes. Each rebuild runs under a new child owner and
// disposes the previous content's owner first.
#pragma once

#include "qel_base/shared_fn.hpp"
#include "qel_pieces/piece_record.hpp"

#include <optional>
#include <type_traits>
#include <utility>

namespace qel_pieces {

template<typename Self> struct ConditionalMethods {
    template<typename F> Self otherwise(F fallback) &&
    {
        auto& self = static_cast<Self&>(*this);
        self.props.fallback = qel::SharedFn<PieceBox()>(std::move(fallback));
        return std::move(self);
    }
};

struct ConditionalProps {
    qel::SharedFn<bool()> condition;
    qel::SharedFn<PieceBox()> content;
    std::optional<qel::SharedFn<PieceBox()>> fallback;

    template<typename Self> using record_methods = ConditionalMethods<Self>;
};

// The dynamic piece: a layout-only node, transparent to an enclosing stack, flow or overlay, that holds the content
// (true) or the fallback (false) built by a call of its callable under an owner of its own, a child of the owner
// current at the build. An effect rebuilds it only when the condition's value flips, disposing the previous content's
// owner and removing its nodes first.
NodeId kind_build(ConditionalProps props, NodeId parent);

template<typename C, typename F> PieceRecord<ConditionalProps> conditional(C condition, F content)
{
    return piece_record(ConditionalProps {
        qel::SharedFn<bool()>(std::move(condition)), qel::SharedFn<PieceBox()>(std::move(content)), std::nullopt });
}

// `T` is the present value's type; an absent value shows nothing.
template<typename T> struct DynamicChildrenProps {
    qel::SharedFn<std::optional<T>()> value;
    qel::SharedFn<PieceBox(const T&)> content;
};

template<typename V, typename F> auto dynamic_children(V value, F content)
{
    using T = typename std::invoke_result_t<V&>::value_type;
    return piece_record(DynamicChildrenProps<T> {
        qel::SharedFn<std::optional<T>()>(std::move(value)), qel::SharedFn<PieceBox(const T&)>(std::move(content)) });
}

} // namespace qel_pieces

// The dynamic children piece's build, so that a record is built wherever its props are known.
#include "qel_pieces/kinds/dynamic_children.hpp"
