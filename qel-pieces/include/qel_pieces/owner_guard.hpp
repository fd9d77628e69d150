// Callables that the toolkit calls later, guarded by the owner current when they were made: while that owner lives
// the callable runs with it current (restored afterwards, also on unwinding); once it is disposed the call answers
// the fallback without running anything, so a piece's closures never outlive the piece's reactive scope.
#pragma once

#include "qel_base/shared_fn.hpp"
#include "qel_reactive/owner.hpp"

#include <utility>

namespace qel_pieces {

template<typename R, typename... Args>
qel::SharedFn<R(Args...)> guard_with_owner(qel::SharedFn<R(Args...)> fn, R when_gone)
{
    qel_reactive::NodeKey owner = qel_reactive::current_owner();
    return [fn = std::move(fn), when_gone = std::move(when_gone), owner](Args... args) -> R {
        if (!qel_reactive::owner_is_alive(owner))
            return when_gone;
        return qel_reactive::with_owner(owner, [&]() -> R { return fn(std::forward<Args>(args)...); });
    };
}

} // namespace qel_pieces
