// A counted reference to a toolkit object (a widget, a window) that the framework carries without looking inside:
// only the backend that made a handle reads the object back, as the type it was made from. Never includes the toolkit.
#pragma once

#include "qel_base/type_id.hpp"

#include <cstddef>
#include <memory>
#include <utility>

namespace qel_core::tree {

class NativeHandle {
public:
    NativeHandle() = default;
    NativeHandle(std::nullptr_t) { }
    // Holds the backend's object; the pointer's deleter lets it go.
    template<typename T>
    explicit NativeHandle(std::shared_ptr<T> object)
        : m_object(std::move(object))
        , m_type(m_object ? qel::type_id<T>() : qel::TypeId())
    { }

    // The object when the handle was made from a `T`, else null.
    template<typename T> T* as() const
    {
        return m_type == qel::type_id<T>() ? static_cast<T*>(m_object.get()) : nullptr;
    }
    // Who the object is, for tables keyed by it; never dereferenced.
    const void* identity() const { return m_object.get(); }

    explicit operator bool() const { return m_object != nullptr; }
    friend bool operator==(const NativeHandle& a, const NativeHandle& b) { return a.m_object == b.m_object; }
    friend bool operator==(const NativeHandle& a, std::nullptr_t) { return a.m_object == nullptr; }

private:
    // The framework cannot name the toolkit's types; the type id keeps the object's own.
    std::shared_ptr<void> m_object;
    qel::TypeId m_type;
};

} // namespace qel_core::tree
