// Shared, dynamically typed values as change records and change appliers carry them, and the position type of
// change records. Values are immutable once shared: never write through one.
#pragma once

#include "qel_base/erased.hpp"

#include <cstdint>
#include <memory>

namespace qel_model {

// A shared, dynamically typed value: change records carry their captured values this way, and the change appliers
// take theirs. Copies share one immutable value; null means absent.
using SharedValue = std::shared_ptr<const qel::ErasedBox>;

template<typename T> SharedValue make_shared_value(T value)
{
    return std::make_shared<const qel::ErasedBox>(qel::ErasedBox::of(std::move(value)));
}

// The held value when it has exactly the type T, else null.
template<typename T> const T* shared_value_as(const SharedValue& value)
{
    return value ? value->downcast<T>() : nullptr;
}

// Positions in change records are unsigned 64-bit values.
using Position = std::uint64_t;

} // namespace qel_model
