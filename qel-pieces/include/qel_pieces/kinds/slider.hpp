// The slider ("qel.slider"): a horizontal scale over [minimum, maximum] bound both ways to a number signal. The
// user's value is snapped to the step (counted from the minimum, halves away from zero) and clamped to the range
// before it is written; the signal's change then moves the scale onto the step. Without a step, or with one not
// greater than 0, the value is written as it came, even outside the range. A stepped slider needs a minimum not
// above its maximum, neither of them NaN: anything else stops the build.
#pragma once

#include "qel_pieces/piece_record.hpp"
#include "qel_pieces/sources.hpp"
#include "qel_reactive/signal.hpp"

#include <optional>

namespace qel_pieces {

inline constexpr std::string_view slider_range_refused = "qel slider: a stepped slider needs minimum <= maximum";

struct SliderProps {
    std::optional<double> step;
    qel_reactive::Signal<double> value;
    double minimum { 0 };
    double maximum { 1 };
    FlagSource enabled = FlagSource::fixed(true);
};

PieceRecord<SliderProps> slider(qel_reactive::Signal<double> value, double minimum, double maximum);

NodeId slider_build(SliderProps props, NodeId parent);
inline NodeId kind_build(SliderProps props, NodeId parent)
{
    return slider_build(std::move(props), parent);
}

// What the slider writes for a value the user chose.
double snap_slider_value(double value, std::optional<double> step, double minimum, double maximum);

} // namespace qel_pieces
