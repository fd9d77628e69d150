// How a renderer checks what it receives: props and update values cross the tree as type-identified erased values,
// and a receiver reads one only when its identity is the type it expects. Props of another type are a programming
// error that stops with "qel renderer: props are not " and the expected type's own name; an update value of another
// type is ignored without a word. Never compares names, never allocates on success.
#pragma once

#include "qel_base/erased.hpp"
#include "qel_base/panic.hpp"

#include <string>
#include <string_view>

namespace qel_pieces {

inline constexpr std::string_view renderer_props_mismatch = "qel renderer: props are not ";

template<typename T> const T& renderer_props(qel::ErasedRef props)
{
    if (const T* value = props.downcast<T>())
        return *value;
    qel::panic(std::string(renderer_props_mismatch) + std::string(qel::TypeName<T>::value));
}

// None for a value of another type.
template<typename T> const T* renderer_update(qel::ErasedRef update)
{
    return update.downcast<T>();
}
template<typename T> const T* renderer_update(const qel::ErasedBox& update)
{
    return update.downcast<T>();
}

} // namespace qel_pieces
