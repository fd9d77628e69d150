// A counted reference to a toolkit object (a widget, a window) that the framework carries without looking inside:
// only the backend that made a handle reads the object back. Never includes the toolkit.
#pragma once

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
    { }

    // The object as the backend that made the handle knows it.
    template<typename T> T* as() const { return static_cast<T*>(m_object.get()); }
    // Who the object is, for tables keyed by it; never dereferenced.
    const void* identity() const { return m_object.get(); }
    // The counted pointer, for a backend's own reference type.
    const std::shared_ptr<void>& shared() const { return m_object; }

    explicit operator bool() const { return m_object != nullptr; }
    friend bool operator==(const NativeHandle& a, const NativeHandle& b) { return a.m_object == b.m_object; }
    friend bool operator==(const NativeHandle& a, std::nullptr_t) { return a.m_object == nullptr; }

private:
    std::shared_ptr<void> m_object;
};

} // namespace qel_core::tree
