// A copyable handle to a runtime node whose value is a shared PropSource. Reads fetch the source untracked and read
// through it, so dependencies go to the wrapped state, never to the holder node; writes always notify.
#pragma once

#include "qel_reactive/prop_source.hpp"
#include "qel_reactive/signal.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace qel_reactive {

template<typename T> class DerivedValue {
public:
    using Source = std::shared_ptr<const PropSource<T>>;

    DerivedValue() = default;
    DerivedValue(NodeKey key, SourceLocation created_at)
        : m_key(key)
        , m_created_at(created_at)
    { }

    // The holder node is created under the current owner and records this routine's location.
    static DerivedValue from_signal(Signal<T> signal)
    {
        SourceLocation here = SourceLocation::current();
        Source source = std::make_shared<const SignalSource<T>>(signal);
        NodeKey key = create_signal<Source>(current_owner(), std::move(source), here);
        return DerivedValue(key, here);
    }

    NodeKey key() const { return m_key; }
    SourceLocation created_at() const { return m_created_at; }

    // A gone holder stops with the disposed-read text naming the conversion routine.
    Source source(SourceLocation at = SourceLocation::current()) const
    {
        return Signal<Source>(m_key, m_created_at).get_untracked(at);
    }

    T get(SourceLocation at = SourceLocation::current()) const { return source(at)->get(); }
    T get_untracked(SourceLocation at = SourceLocation::current()) const { return source(at)->get_untracked(); }
    void set(T value) const { source()->set(std::move(value)); }
    // For values the interface reports back: an unchanged report neither writes nor notifies.
    void set_if_changed(T value) const
    {
        Source held = source();
        if (held->get_untracked() == value)
            return;
        held->set(std::move(value));
    }

private:
    NodeKey m_key { null_key };
    SourceLocation m_created_at {};
};

using KeySet = std::unordered_set<std::string>;

// Tracked: the caller comes to depend on the set.
inline bool key_set_contains(const DerivedValue<KeySet>& set, std::string_view key)
{
    return set.get().contains(std::string(key));
}

// Closed-sections sense: `open` true removes the key, false inserts it. Always writes back.
inline void key_set_toggle(const DerivedValue<KeySet>& set, bool open, std::string_view key)
{
    auto source = set.source();
    KeySet keys = source->get_untracked();
    if (open)
        keys.erase(std::string(key));
    else
        keys.insert(std::string(key));
    source->set(std::move(keys));
}

// Selected-rows sense: `selected` true inserts the key, false removes it. Always writes back.
inline void key_set_toggle_b(const DerivedValue<KeySet>& set, bool selected, std::string_view key)
{
    key_set_toggle(set, !selected, key);
}

} // namespace qel_reactive
