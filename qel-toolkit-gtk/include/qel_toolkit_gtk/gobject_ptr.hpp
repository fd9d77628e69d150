// A counted reference to a GObject. Adopting a floating reference sinks it, so the holder owns a real reference
// whatever the constructor returned. Copies add a reference; destruction drops one.
#pragma once

#include <glib-object.h>

#include <utility>

namespace qel_toolkit_gtk {

template<typename T> class GObjectPtr {
public:
    GObjectPtr() = default;
    // Takes over a new (full or floating) reference.
    static GObjectPtr adopt(T* object)
    {
        GObjectPtr ptr;
        if (object) {
            if (g_object_is_floating(object))
                g_object_ref_sink(object);
            ptr.m_object = object;
        }
        return ptr;
    }
    // Adds a reference of its own to an object owned elsewhere.
    static GObjectPtr ref(T* object)
    {
        GObjectPtr ptr;
        if (object)
            ptr.m_object = static_cast<T*>(g_object_ref_sink(object));
        return ptr;
    }
    GObjectPtr(const GObjectPtr& other)
        : m_object(other.m_object ? static_cast<T*>(g_object_ref(other.m_object)) : nullptr)
    { }
    GObjectPtr(GObjectPtr&& other) noexcept
        : m_object(std::exchange(other.m_object, nullptr))
    { }
    GObjectPtr& operator=(GObjectPtr other) noexcept
    {
        std::swap(m_object, other.m_object);
        return *this;
    }
    ~GObjectPtr()
    {
        if (m_object)
            g_object_unref(m_object);
    }

    T* get() const { return m_object; }
    T* operator->() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    // Gives up the reference to the caller.
    T* release() { return std::exchange(m_object, nullptr); }
    friend bool operator==(const GObjectPtr& a, const GObjectPtr& b) { return a.m_object == b.m_object; }

private:
    T* m_object { nullptr };
};

} // namespace qel_toolkit_gtk
