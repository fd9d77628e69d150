// Widget registries: per-thread tables of backend state kept on the widgets themselves. A value is attached to its
// widget (object data under the registry's own quark), so it goes when the widget is finalised even if nobody
// released it. Each registry is enrolled once in the thread's registry list so that releasing a widget drops its
// entries everywhere at once; a removal hook, when given, receives each value so removed after the entry is gone.
// Keys are GObjects (widgets, windows, list items); the key is never owned through the registry.
#pragma once

#include "qel_base/borrow_cell.hpp"

#include <glib-object.h>

#include <functional>
#include <memory>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

namespace qel_toolkit_gtk {

using WidgetKey = const void*;

class RegistryHandle {
public:
    virtual ~RegistryHandle() = default;
    virtual void forget(WidgetKey widget) = 0;
};

// Appends the handle to the calling thread's registry list (for the thread's lifetime).
void enrol_registry(std::shared_ptr<RegistryHandle> handle);
// Calls forget on every enrolled registry, in enrolment order, over a snapshot of the list.
void notify_widget_released(WidgetKey widget);
size_t enrolled_registry_count();
// A quark no registry created before has used, so a registry made again never sees its predecessor's values.
GQuark fresh_registry_quark();

template<typename V> class WidgetRegistry {
public:
    using Hook = std::function<void(V)>;

    explicit WidgetRegistry(Hook hook = {})
        : m_table(std::make_shared<Table>(fresh_registry_quark(), std::move(hook)))
    {
        enrol_registry(m_table);
    }
    WidgetRegistry(const WidgetRegistry&) = delete;
    WidgetRegistry& operator=(const WidgetRegistry&) = delete;
    // Values still attached to living widgets go with the registry, as the state they belong to does.
    ~WidgetRegistry() { m_table->clear(); }

    void insert(WidgetKey widget, V value) { m_table->insert(widget, std::move(value)); }
    std::optional<V> get(WidgetKey widget) const
    {
        Box* box = m_table->find(widget);
        return box ? std::optional<V>(box->value) : std::nullopt;
    }
    bool contains(WidgetKey widget) const { return m_table->find(widget) != nullptr; }
    std::optional<V> remove(WidgetKey widget) { return m_table->take(widget); }
    // Changes the entry in place (created with a default value); `change` must not remove the entry.
    template<typename F> void update(WidgetKey widget, F&& change)
    {
        Box* box = m_table->find(widget);
        if (!box) {
            m_table->insert(widget, V {});
            box = m_table->find(widget);
        }
        std::forward<F>(change)(box->value);
    }
    size_t size() const { return m_table->keys()->borrow()->size(); }
    // A copy of every entry of a living widget, for walks that call out.
    std::vector<std::pair<WidgetKey, V>> entries() const
    {
        std::vector<WidgetKey> keys;
        {
            auto set = m_table->keys()->borrow();
            keys.assign(set->begin(), set->end());
        }
        std::vector<std::pair<WidgetKey, V>> out;
        for (WidgetKey key : keys)
            if (Box* box = m_table->find(key))
                out.emplace_back(key, box->value);
        return out;
    }

private:
    using KeySet = qel::BorrowCell<std::unordered_set<WidgetKey>>;

    static GObject* object_of(WidgetKey widget) { return static_cast<GObject*>(const_cast<void*>(widget)); }

    // What hangs on a widget: the value, and the way back to the registry's key set.
    struct Box {
        V value;
        WidgetKey key;
        std::weak_ptr<KeySet> keys;
    };

    // The object data's destroy notify: the widget is finalised or its value replaced by GLib itself.
    static void destroy_box(gpointer data) noexcept
    {
        std::unique_ptr<Box> box(static_cast<Box*>(data));
        if (std::shared_ptr<KeySet> keys = box->keys.lock())
            keys->borrow_mut()->erase(box->key);
        // The value is destroyed here, with no borrow held.
    }

    class Table final : public RegistryHandle {
    public:
        Table(GQuark quark, Hook hook)
            : m_quark(quark)
            , m_hook(std::move(hook))
            , m_keys(std::make_shared<KeySet>())
        { }

        Box* find(WidgetKey widget) const
        {
            return widget ? static_cast<Box*>(g_object_get_qdata(object_of(widget), m_quark)) : nullptr;
        }
        void insert(WidgetKey widget, V value)
        {
            // The previous value is taken off first and destroyed last, so its destructor finds the new one in place.
            std::unique_ptr<Box> previous(static_cast<Box*>(g_object_steal_qdata(object_of(widget), m_quark)));
            m_keys->borrow_mut()->insert(widget);
            g_object_set_qdata_full(
                object_of(widget), m_quark, new Box { std::move(value), widget, m_keys }, &WidgetRegistry::destroy_box);
        }
        std::optional<V> take(WidgetKey widget)
        {
            if (!widget)
                return std::nullopt;
            std::unique_ptr<Box> box(static_cast<Box*>(g_object_steal_qdata(object_of(widget), m_quark)));
            m_keys->borrow_mut()->erase(widget);
            if (!box)
                return std::nullopt;
            return std::move(box->value);
        }
        void forget(WidgetKey widget) override
        {
            std::optional<V> removed = take(widget);
            if (removed && m_hook)
                m_hook(std::move(*removed));
        }
        // One key at a time from the live set: destroying a value may finalise other keys, which leave the set.
        void clear()
        {
            for (;;) {
                WidgetKey key = nullptr;
                {
                    auto keys = m_keys->borrow();
                    if (keys->empty())
                        return;
                    key = *keys->begin();
                }
                take(key);
            }
        }
        const std::shared_ptr<KeySet>& keys() const { return m_keys; }

    private:
        GQuark m_quark;
        Hook m_hook;
        std::shared_ptr<KeySet> m_keys;
    };

    std::shared_ptr<Table> m_table;
};

} // namespace qel_toolkit_gtk
