// A counted reference to a backend widget, the one way widgets travel between the node tree and its backend. The tree
// never looks inside one; the GTK backend makes them from widgets and reads them back as widgets. GTK's widget type is
// only declared here, so the header stays free of toolkit headers for the packages and tests that include it.
#pragma once

#include "qel_base/type_id.hpp"
#include "qel_core/tree/native_handle.hpp"

#include <cstddef>
#include <memory>
#include <utility>

struct _GtkWidget;
QEL_TYPE_NAME(_GtkWidget, "GtkWidget");

namespace qel_toolkit_gtk {

class WidgetRef {
public:
    WidgetRef() = default;
    WidgetRef(std::nullptr_t) { }
    // Holds the backend's object; the pointer's deleter lets it go. The GTK backend's `widget_ref` wraps a widget
    // this way; a test backend wraps stand-ins of its own.
    template<typename T>
    explicit WidgetRef(std::shared_ptr<T> object)
        : m_handle(std::move(object))
    { }

    // The GTK widget behind a reference the GTK backend made; null for a test backend's stand-in.
    _GtkWidget* gtk() const { return m_handle.as<_GtkWidget>(); }
    // The stand-in behind a reference a test backend made; null for another type.
    template<typename T> T* as() const { return m_handle.as<T>(); }
    // Who the widget is, for tables keyed by widget; never dereferenced.
    const void* identity() const { return m_handle.identity(); }
    // The reference as the core's trees carry it, and back.
    const qel_core::tree::NativeHandle& native_handle() const { return m_handle; }
    explicit WidgetRef(qel_core::tree::NativeHandle handle)
        : m_handle(std::move(handle))
    { }

    explicit operator bool() const { return bool(m_handle); }
    void reset() { m_handle = nullptr; }
    friend bool operator==(const WidgetRef& a, const WidgetRef& b) { return a.m_handle == b.m_handle; }
    friend bool operator==(const WidgetRef& a, std::nullptr_t) { return a.m_handle == nullptr; }

private:
    qel_core::tree::NativeHandle m_handle;
};

} // namespace qel_toolkit_gtk
