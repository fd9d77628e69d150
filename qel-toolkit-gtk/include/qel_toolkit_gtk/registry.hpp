// Widget registries: per-thread maps from a widget (by identity, never owning it through the key) to backend state,
// each enrolled once in the thread's registry list so that releasing a widget drops its entries everywhere. A
// removal hook, when given, receives each removed value after the map is released.
#pragma once

#include "qel_base/borrow_cell.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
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

template<typename V> class WidgetRegistry {
public:
    using Map = qel::BorrowCell<std::unordered_map<WidgetKey, V>>;
    using Hook = std::function<void(V)>;

    explicit WidgetRegistry(Hook hook = {})
        : m_map(std::make_shared<Map>())
    {
        enrol_registry(std::make_shared<Handle>(m_map, std::move(hook)));
    }

    void insert(WidgetKey widget, V value) { (*m_map->borrow_mut())[widget] = std::move(value); }
    std::optional<V> get(WidgetKey widget) const
    {
        auto map = m_map->borrow();
        auto it = map->find(widget);
        return it == map->end() ? std::nullopt : std::optional<V>(it->second);
    }
    bool contains(WidgetKey widget) const { return m_map->borrow()->contains(widget); }
    std::optional<V> remove(WidgetKey widget)
    {
        auto map = m_map->borrow_mut();
        auto it = map->find(widget);
        if (it == map->end())
            return std::nullopt;
        V value = std::move(it->second);
        map->erase(it);
        return value;
    }
    // Changes the entry in place (created with a default value) under one exclusive borrow; `change` must not call out.
    template<typename F> void update(WidgetKey widget, F&& change)
    {
        auto map = m_map->borrow_mut();
        std::forward<F>(change)((*map)[widget]);
    }
    size_t size() const { return m_map->borrow()->size(); }
    // A copy of every entry, for walks that call out.
    std::vector<std::pair<WidgetKey, V>> entries() const
    {
        auto map = m_map->borrow();
        return { map->begin(), map->end() };
    }

private:
    class Handle final : public RegistryHandle {
    public:
        Handle(std::shared_ptr<Map> map, Hook hook)
            : m_map(std::move(map))
            , m_hook(std::move(hook))
        { }
        void forget(WidgetKey widget) override
        {
            std::optional<V> removed;
            {
                auto map = m_map->borrow_mut();
                auto it = map->find(widget);
                if (it == map->end())
                    return;
                removed = std::move(it->second);
                map->erase(it);
            }
            if (m_hook)
                m_hook(std::move(*removed));
        }

    private:
        std::shared_ptr<Map> m_map;
        Hook m_hook;
    };

    std::shared_ptr<Map> m_map;
};

} // namespace qel_toolkit_gtk
