// What binds a node kind's name to the props it is built with and the values it takes afterwards, and the one way a
// receiver takes a kind's props or values out of the erased box they cross the tree in. The built-in kinds are in
// node_kinds.hpp; a piece that realises a kind of its own declares its descriptor beside its records.
#pragma once

#include "qel_base/erased.hpp"

#include <concepts>
#include <string_view>
#include <type_traits>

namespace qel_core::tree {

template<typename... T> struct TypeList { };

template<typename T, typename List> inline constexpr bool in_type_list = false;
template<typename T, typename... Ts>
inline constexpr bool in_type_list<T, TypeList<Ts...>> = (std::is_same_v<T, Ts> || ...);

// What a descriptor derives from; it adds `static constexpr std::string_view name`.
template<typename PropsType, typename... UpdateTypes> struct KindShape {
    using Props = PropsType;
    using Updates = TypeList<UpdateTypes...>;
};

template<typename K>
concept NodeKind = requires
{
    {
        K::name
        } -> std::convertible_to<std::string_view>;
    typename K::Props;
    typename K::Updates;
};

// The kind's props, or none when the box holds another type.
template<NodeKind K> const typename K::Props* kind_props(qel::ErasedRef props)
{
    return props.downcast<typename K::Props>();
}

namespace detail {
template<typename F, typename... Ts> bool visit_first(qel::ErasedBox& value, F& visitor, TypeList<Ts...>)
{
    return ([&] {
        if (auto* typed = value.downcast<Ts>()) {
            visitor(*typed);
            return true;
        }
        return false;
    }() || ...);
}
} // namespace detail

// Hands the value to `visitor` as the first of `Updates` it is; false (the visitor not called) for any other type.
template<typename Updates, typename F> bool visit_update(qel::ErasedBox& value, F&& visitor)
{
    return detail::visit_first(value, visitor, Updates {});
}

} // namespace qel_core::tree
