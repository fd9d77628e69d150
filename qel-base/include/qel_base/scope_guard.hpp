// Undoing a scoped change on every way out of a scope, unwinding included. The undo step runs in a destructor, so it
// must not throw: a failure there would end the program.
#pragma once

#include <utility>

namespace qel {

// Runs a callable when the scope ends, unless dismissed first.
template<typename F> class [[nodiscard]] ScopeGuard {
public:
    explicit ScopeGuard(F on_exit)
        : m_on_exit(std::move(on_exit))
    { }
    ~ScopeGuard()
    {
        if (m_armed)
            m_on_exit();
    }
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;

    // The change was kept: the scope ends without undoing it.
    void dismiss() { m_armed = false; }

private:
    F m_on_exit;
    bool m_armed { true };
};

// Sets a variable for the length of a scope and puts its old value back when the scope ends.
template<typename T> class [[nodiscard]] TemporaryChange {
public:
    template<typename U>
    TemporaryChange(T& variable, U&& value)
        : m_variable(variable)
        , m_old(std::exchange(variable, std::forward<U>(value)))
    { }
    ~TemporaryChange() { m_variable = std::move(m_old); }
    TemporaryChange(const TemporaryChange&) = delete;
    TemporaryChange& operator=(const TemporaryChange&) = delete;

    const T& old_value() const { return m_old; }

private:
    T& m_variable;
    T m_old;
};

template<typename T, typename U> TemporaryChange(T&, U&&) -> TemporaryChange<T>;

} // namespace qel
