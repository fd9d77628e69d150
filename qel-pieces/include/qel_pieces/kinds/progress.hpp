// The progress leaf ("qel.progress"): a determinate bar whose fraction is a constant or computed number, clamped to
// 0..1 (a NaN passes unchanged), or an indeterminate activity indicator whose animation follows a flag. Only a
// computed source gets an effect, and only the one its kind reads. Also the flag accessors over a boolean signal
// that the focus binding and the views pass as value sources.
#pragma once

#include "qel_base/shared_fn.hpp"
#include "qel_pieces/piece_record.hpp"
#include "qel_pieces/sources.hpp"
#include "qel_reactive/signal.hpp"

#include <utility>

namespace qel_pieces {

struct ProgressProps {
    bool determinate { true };
    ValueSource<double> fraction = ValueSource<double>::fixed(0);
    // Indeterminate only: the indicator moves while it holds.
    FlagSource animating = FlagSource::fixed(true);
    // Indeterminate only: 48 by 48 pixels instead of 24 by 24.
    bool large { false };
};

PieceRecord<ProgressProps> progress_bar(ValueSource<double> fraction);
PieceRecord<ProgressProps> activity_indicator(FlagSource animating, bool large = false);

NodeId progress_build(ProgressProps props, NodeId parent);
inline NodeId kind_build(ProgressProps props, NodeId parent)
{
    return progress_build(std::move(props), parent);
}

// Below 0 gives 0, above 1 gives 1; a NaN stays NaN.
double clamp_fraction(double value);

// A tracked getter (a disposed signal stops the program with the disposed-read message) and a setter that writes
// only while the signal lives.
std::pair<qel::SharedFn<bool()>, qel::SharedFn<void(bool)>> flag_source_from_signal(qel_reactive::Signal<bool> signal);

} // namespace qel_pieces
