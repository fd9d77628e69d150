// Effect constructors that split an effect into a source, evaluated tracked, and a body, run untracked. `watch` and
// `watch_from` run the body only when the source's value changed (by its own equality) and run before other effects
// of a drain; `deferred_effect` runs the body on every run but the first, after them unless given priority 0.
#pragma once

#include "qel_base/borrow_cell.hpp"
#include "qel_reactive/effect.hpp"

#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace qel_reactive {

using Effect = NodeKey;

namespace detail {

// A source that yields nothing (a trigger) is treated as yielding std::monostate.
template<typename S>
using SourceValue = std::conditional_t<std::is_void_v<std::invoke_result_t<S&>>, std::monostate,
    std::remove_cvref_t<std::invoke_result_t<S&>>>;

template<typename S> SourceValue<S> evaluate(S& source)
{
    if constexpr (std::is_void_v<std::invoke_result_t<S&>>) {
        source();
        return {};
    } else {
        return source();
    }
}

template<typename B, typename T> void call_body(B& body, const T& value)
{
    if constexpr (std::is_invocable_v<B&, const T&>)
        body(value);
    else
        body();
}

// The closure state of a change-gated effect: the source, the body and the last value the body ran for.
template<typename S, typename B> struct WatchRun {
    using T = SourceValue<S>;
    WatchRun(std::optional<T> seed, S s, B b)
        : cache(std::move(seed))
        , source(std::move(s))
        , body(std::move(b))
    { }
    void operator()()
    {
        T value = evaluate(source);
        {
            auto cached = cache.borrow();
            if (cached->has_value() && **cached == value)
                return;
        }
        untrack([&] { call_body(body, std::as_const(value)); });
        auto cached = cache.borrow_mut();
        *cached = std::move(value);
    }
    qel::BorrowCell<std::optional<T>> cache;
    S source;
    B body;
};

// The closure state of a deferred effect: the cache holds the value of the latest run.
template<typename S, typename B> struct DeferredRun {
    using T = SourceValue<S>;
    DeferredRun(S s, B b)
        : source(std::move(s))
        , body(std::move(b))
    { }
    void operator()()
    {
        T value = evaluate(source);
        std::optional<T> previous;
        {
            auto cached = cache.borrow_mut();
            previous = std::exchange(*cached, std::move(value));
        }
        if (!previous)
            return;
        // The cache is not borrowed while the body runs; the body only sees the value this run stored.
        untrack([&] { call_body(body, std::as_const(*cache.unguarded())); });
    }
    qel::BorrowCell<std::optional<T>> cache;
    S source;
    B body;
};

} // namespace detail

template<typename S, typename B>
Effect watch_from(
    std::optional<detail::SourceValue<S>> seed, S source, B body, SourceLocation created_at = SourceLocation::current())
{
    using Run = detail::WatchRun<S, B>;
    return create_effect_node(
        EffectBodyRef(new EffectBodyFor<Run>(std::move(seed), std::move(source), std::move(body))), 0, created_at);
}

template<typename S, typename B> Effect watch(S source, B body, SourceLocation created_at = SourceLocation::current())
{
    return watch_from(std::nullopt, std::move(source), std::move(body), created_at);
}

// `deferred_effect` at a flush priority of the caller's choosing: 0 for the effects that keep a piece's own state
// (properties, toggles, selections), which then run before the priority-1 effects of the same drain.
template<typename S, typename B>
Effect deferred_effect_at(uint8_t priority, S source, B body, SourceLocation created_at = SourceLocation::current())
{
    using Run = detail::DeferredRun<S, B>;
    return create_effect_node(
        EffectBodyRef(new EffectBodyFor<Run>(std::move(source), std::move(body))), priority, created_at);
}

template<typename S, typename B>
Effect deferred_effect(S source, B body, SourceLocation created_at = SourceLocation::current())
{
    return deferred_effect_at(1, std::move(source), std::move(body), created_at);
}

} // namespace qel_reactive
