// Binding objects: a signal handle wrapped in a shared object with a fixed table of operations, itself stored as the
// value of a new source under the current owner, so a piece can read and write a value it does not know the signal
// of, and the binding goes with that owner.
#pragma once

#include "qel_reactive/signal.hpp"

#include <memory>
#include <utility>

namespace qel_reactive {

template<typename T> class Binding {
public:
    explicit Binding(Signal<T> signal)
        : m_signal(signal)
    { }

    const Signal<T>& signal() const { return m_signal; }

    // A gone source stops with the disposed-read text naming the source's own creation site.
    T get(SourceLocation at = SourceLocation::current()) const { return m_signal.get(at); }
    T get_untracked(SourceLocation at = SourceLocation::current()) const { return m_signal.get_untracked(at); }
    // The three writers are one: a gone source drops the value.
    void set(T value) const { m_signal.set(std::move(value)); }
    void write(T value) const { set(std::move(value)); }
    void store(T value) const { set(std::move(value)); }
    // Releases a value the caller no longer needs.
    void release(T) const { }
    void touch() const { }

private:
    Signal<T> m_signal;
};

template<typename T> using BindingRef = std::shared_ptr<const Binding<T>>;

template<typename T> Signal<BindingRef<T>> create_binding(Signal<T> signal)
{
    // Every binding records this routine as its creation site.
    SourceLocation here = SourceLocation::current();
    return create_signal<BindingRef<T>>(std::make_shared<const Binding<T>>(signal), here);
}

} // namespace qel_reactive
