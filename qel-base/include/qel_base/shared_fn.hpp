// Shared callables: stored in props, called many times, compared by identity. A one-shot owned callable is a plain
// std::move_only_function instead.
#pragma once

#include "qel_base/panic.hpp"

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace qel {

template<typename Sig> class SharedFn;

template<typename R, typename... Args> class SharedFn<R(Args...)> {
public:
    SharedFn() = default;
    // The callable and the count of its copies share one allocation (a std::function behind a shared_ptr took two
    // for any capture larger than two pointers); a null function pointer makes an empty SharedFn.
    template<typename F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, SharedFn> && std::is_invocable_r_v<R, std::decay_t<F>&, Args...>)
        SharedFn(F&& f) // NOLINT: a true conversion from any matching callable
    {
        using Stored = std::decay_t<F>;
        // A function passed by reference decays to a pointer that cannot be null.
        if constexpr ((std::is_pointer_v<Stored> && !std::is_function_v<std::remove_reference_t<F>>)
            || std::is_member_pointer_v<Stored>) {
            if (f == nullptr)
                return;
        }
        m_fn = std::make_shared<Holder<Stored>>(std::forward<F>(f));
    }

    // What a callable object whose lifetime is shared anyway derives from, so that a SharedFn can call it through the
    // pointer that already holds it (`adopt`) instead of taking memory for a wrapper.
    struct Target {
        virtual ~Target() = default;
        virtual R call(Args&&... args) = 0;
    };
    // Calls `target`, sharing its ownership; an empty pointer makes an empty SharedFn.
    static SharedFn adopt(std::shared_ptr<Target> target)
    {
        SharedFn fn;
        fn.m_fn = std::move(target);
        return fn;
    }

    R operator()(Args... args) const
    {
        if (!m_fn)
            panic("qel shared fn: an empty callable was called");
        return m_fn->call(std::forward<Args>(args)...);
    }
    explicit operator bool() const { return m_fn != nullptr; }
    // Identity: two copies of one SharedFn are the same; two wrappers of equal lambdas are not.
    bool same_as(const SharedFn& other) const { return m_fn == other.m_fn; }
    friend bool operator==(const SharedFn& a, const SharedFn& b) { return a.m_fn == b.m_fn; }
    const void* identity() const { return m_fn.get(); }

private:
    template<typename F> struct Holder final : Target {
        template<typename G>
        explicit Holder(G&& g)
            : fn(std::forward<G>(g))
        { }
        R call(Args&&... args) override { return std::invoke_r<R>(fn, std::forward<Args>(args)...); }
        F fn;
    };

    std::shared_ptr<Target> m_fn;
};

} // namespace qel
