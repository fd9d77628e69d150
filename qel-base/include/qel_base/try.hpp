// The one short form for passing a failure up. `QEL_TRY(expression)` evaluates an expected value: a failure returns
// from the enclosing function as `std::unexpected(error)`, a success yields the value (nothing for an expected
// void). Written as a statement expression, a GNU extension that g++ and clang accept: only that lets a macro both
// return from its caller and yield a value. A named expected is copied from, a temporary moved from.
#pragma once

#include <expected>
#include <utility>

#define QEL_TRY(...)                                                                                                   \
    ({                                                                                                                 \
        auto&& qel_try_result_ = (__VA_ARGS__);                                                                        \
        if (!qel_try_result_) [[unlikely]]                                                                             \
            return std::unexpected(std::forward<decltype(qel_try_result_)>(qel_try_result_).error());                  \
        std::forward<decltype(qel_try_result_)>(qel_try_result_).value();                                              \
    })
