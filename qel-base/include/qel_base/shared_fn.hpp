// Shared callables: stored in props, called many times, compared by identity. A one-shot owned callable is a plain
// std::move_only_function instead.
#pragma once

#include "qel_base/panic.hpp"

#include <functional>
#include <memory>
#include <utility>

namespace qel {

template<typename Sig> class SharedFn;

template<typename R, typename... Args> class SharedFn<R(Args...)> {
public:
    SharedFn() = default;
    template<typename F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, SharedFn> && std::is_invocable_r_v<R, F&, Args...>)
        SharedFn(F&& f) // NOLINT: a true conversion from any matching callable
        : m_fn(std::make_shared<std::function<R(Args...)>>(std::forward<F>(f)))
    { }

    R operator()(Args... args) const
    {
        if (!m_fn)
            panic("qel shared fn: an empty callable was called");
        return (*m_fn)(std::forward<Args>(args)...);
    }
    explicit operator bool() const { return m_fn != nullptr; }
    // Identity: two copies of one SharedFn are the same; two wrappers of equal lambdas are not.
    bool same_as(const SharedFn& other) const { return m_fn == other.m_fn; }
    friend bool operator==(const SharedFn& a, const SharedFn& b) { return a.m_fn == b.m_fn; }
    const void* identity() const { return m_fn.get(); }

private:
    std::shared_ptr<std::function<R(Args...)>> m_fn;
};

} // namespace qel
