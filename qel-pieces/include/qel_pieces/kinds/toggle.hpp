// The toggle ("qel.toggle"): an on/off switch bound both ways to a boolean signal. The build reads the signal once,
// untracked; an effect pushes every later change of the signal to the node (none at creation), and the node's
// toggled event writes the new state into the signal. A computed enabled flag gets an effect that pushes at creation
// and on every change.
#pragma once

#include "qel_pieces/piece_record.hpp"
#include "qel_pieces/sources.hpp"
#include "qel_reactive/signal.hpp"

namespace qel_pieces {

struct ToggleProps {
    qel_reactive::Signal<bool> value;
    FlagSource enabled = FlagSource::fixed(true);
};

PieceRecord<ToggleProps> toggle(qel_reactive::Signal<bool> value);

NodeId toggle_build(ToggleProps props, NodeId parent);
inline NodeId kind_build(ToggleProps props, NodeId parent)
{
    return toggle_build(std::move(props), parent);
}

} // namespace qel_pieces
