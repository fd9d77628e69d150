// A piece's claim on system back: a predicate (can it go back now) and an action (go back), registered for a node
// with the navigation's back registry under the current owner. The back-enabled state the window shows follows the
// predicate through an effect; the registration ends when the owner is disposed.
#pragma once

#include "qel_base/shared_fn.hpp"
#include "qel_core/tree/node_id.hpp"

namespace qel_pieces {

void register_back_handler_for(
    qel_core::tree::NodeId node, qel::SharedFn<bool()> can_go_back, qel::SharedFn<void()> go_back);

} // namespace qel_pieces
