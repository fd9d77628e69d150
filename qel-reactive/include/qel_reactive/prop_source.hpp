// The interface through which a piece reads and writes a value bound in both directions without knowing what holds
// it, and its one implementation, backed by a signal.
#pragma once

#include "qel_reactive/signal.hpp"

#include <utility>

namespace qel_reactive {

template<typename T> class PropSource {
public:
    virtual ~PropSource() = default;
    virtual T get() const = 0;
    virtual T get_untracked() const = 0;
    virtual void set(T value) const = 0;
    virtual void write(T value) const = 0;
    virtual void store(T value) const = 0;
    virtual void offer(T value) const = 0;
    virtual void touch() const = 0;
};

// Holds only the signal handle: destroying it leaves the signal alone, and it may outlive the signal. Failures are
// reported at this library's locations, not the piece's.
template<typename T> class SignalSource final : public PropSource<T> {
public:
    explicit SignalSource(Signal<T> signal)
        : m_signal(signal)
    { }

    const Signal<T>& signal() const { return m_signal; }

    T get() const override { return m_signal.get(); }
    T get_untracked() const override { return m_signal.get_untracked(); }
    // Every set notifies, even with an equal value.
    void set(T value) const override { m_signal.set(std::move(value)); }
    void write(T value) const override { set(std::move(value)); }
    void store(T value) const override { set(std::move(value)); }
    void offer(T) const override { }
    void touch() const override { }

private:
    Signal<T> m_signal;
};

} // namespace qel_reactive
