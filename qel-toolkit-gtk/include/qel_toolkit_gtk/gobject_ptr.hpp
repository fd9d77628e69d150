// Owning GObject references: a counted reference (adopting a floating reference sinks it, so the holder owns a real
// reference whatever the constructor returned; copies add a reference, destruction drops one) and a weak reference
// that answers a counted one while the object lives. Toolkit code holds objects through these, never by hand.
#pragma once

#include <gio/gio.h>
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
    // Takes over a full reference a call returned (a getter's new reference): never sinks, since a floating
    // reference on the object then belongs to someone else.
    static GObjectPtr take(T* object)
    {
        GObjectPtr ptr;
        ptr.m_object = object;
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

// Takes over a new object from a constructor, sinking a floating reference.
template<typename T> GObjectPtr<T> adopt_object(T* object)
{
    return GObjectPtr<T>::adopt(object);
}
// Takes over the full reference a getter returned: `auto item = take_object(G_OBJECT(g_list_model_get_item(m, i)));`.
template<typename T> GObjectPtr<T> take_object(T* object)
{
    return GObjectPtr<T>::take(object);
}

// The model's item at a position, as a counted reference (null past the end).
inline GObjectPtr<GObject> list_model_item(GListModel* model, guint position)
{
    return GObjectPtr<GObject>::take(static_cast<GObject*>(g_list_model_get_item(model, position)));
}

// A weak reference to a GObject that clears itself when the object goes.
class WeakObject {
public:
    WeakObject() { g_weak_ref_init(&m_ref, nullptr); }
    explicit WeakObject(gpointer object) { g_weak_ref_init(&m_ref, object); }
    WeakObject(const WeakObject&) = delete;
    WeakObject& operator=(const WeakObject&) = delete;
    ~WeakObject() { g_weak_ref_clear(&m_ref); }
    void set(gpointer object) { g_weak_ref_set(&m_ref, object); }
    // A counted reference while the object lives, null once it is gone.
    GObjectPtr<GObject> get() { return GObjectPtr<GObject>::take(static_cast<GObject*>(g_weak_ref_get(&m_ref))); }

private:
    GWeakRef m_ref;
};

} // namespace qel_toolkit_gtk
