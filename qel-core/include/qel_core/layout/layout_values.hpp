// The one-byte values the container layouts and the pieces that build them share: where children sit across a
// stack's axis, which way a stack or a scroll runs, and the nine positions of an aligned child.
#pragma once

#include <cstdint>

namespace qel_core::layout {

// Where each child sits across the axis. In a row, `Baseline` lines up first baselines (a child without one is
// centred); in a column and in a flow line it centres.
enum class CrossAlignment : uint8_t {
    Start = 0,
    Center = 1,
    End = 2,
    Baseline = 3,
};

enum class Axis : uint8_t {
    Vertical = 0,
    Horizontal = 1,
};

// Value 3 × row + column; rows top, centre, bottom; columns leading, centre, trailing.
enum class Alignment : uint8_t {
    TopLeading = 0,
    Top = 1,
    TopTrailing = 2,
    Leading = 3,
    Center = 4,
    Trailing = 5,
    BottomLeading = 6,
    Bottom = 7,
    BottomTrailing = 8,
};

} // namespace qel_core::layout
