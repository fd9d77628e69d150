// A counted reference to a backend widget, the one way widgets travel between the node tree and its backend. The tree
// never looks inside one; the GTK backend makes them from widgets and reads them back as widgets. GTK's widget type is
// only declared here, so the header stays free of toolkit headers for the packages and tests that include it.
#pragma once

#include "qel_core/tree/native_handle.hpp"

#include <cstddef>
#include <memory>
#include <utility>

struct _GtkWidget;

namespace qel_toolkit_gtk {

class WidgetRef {
public:
    WidgetRef() = default;
    WidgetRef(std::nullptr_t) { }
    // Holds the backend's object; the pointer's deleter lets it go. The GTK backend's `widget_ref` wraps a widget
    // this way; a test backend wraps stand-ins of its own.
    template<typename T>
    explicit WidgetRef(std::shared_ptr<T> object)
        : m_object(std::move(object))
    { }

    // The GTK widget behind a reference the GTK backend made.
    _GtkWidget* gtk() const { return static_cast<_GtkWidget*>(m_object.get()); }
    // The stand-in behind a reference a test backend made.
    template<typename T> T* as() const { return static_cast<T*>(m_object.get()); }
    // Who the widget is, for tables keyed by widget; never dereferenced.
    const void* identity() const { return m_object.get(); }
    // The reference as the core's trees carry it, and back.
    qel_core::tree::NativeHandle native_handle() const { return qel_core::tree::NativeHandle(m_object); }
    explicit WidgetRef(const qel_core::tree::NativeHandle& handle)
        : m_object(handle.shared())
    { }

    explicit operator bool() const { return m_object != nullptr; }
    void reset() { m_object.reset(); }
    friend bool operator==(const WidgetRef& a, const WidgetRef& b) { return a.m_object == b.m_object; }
    friend bool operator==(const WidgetRef& a, std::nullptr_t) { return a.m_object == nullptr; }

private:
    std::shared_ptr<void> m_object;
};

} // namespace qel_toolkit_gtk
