// Conversions to integers that never overflow: out-of-range values clamp to the target's bounds and NaN gives 0.
// Every float-to-integer conversion goes through here; a plain cast of an out-of-range float is undefined behaviour.
#pragma once

#include <concepts>
#include <limits>
#include <utility>

namespace qel {

// Truncates toward zero, like a cast, then clamps; NaN gives 0.
template<std::integral I, std::floating_point F> constexpr I saturating_cast(F value)
{
    if (value != value)
        return 0;
    // 2^digits is exact in F, unlike the integer maximum itself (2^63 - 1 rounds up to 2^63 in a double).
    constexpr F limit = F(std::numeric_limits<I>::max() / 2 + 1) * F(2);
    if (value >= limit)
        return std::numeric_limits<I>::max();
    if (value <= F(std::numeric_limits<I>::min()))
        return std::numeric_limits<I>::min();
    return static_cast<I>(value);
}

template<std::integral I, std::integral J> constexpr I saturating_cast(J value)
{
    if (std::cmp_less(value, std::numeric_limits<I>::min()))
        return std::numeric_limits<I>::min();
    if (std::cmp_greater(value, std::numeric_limits<I>::max()))
        return std::numeric_limits<I>::max();
    return static_cast<I>(value);
}

} // namespace qel
