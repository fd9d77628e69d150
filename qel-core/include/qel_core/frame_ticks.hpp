// The frame tick that drives the frame tables: arming a node asks the toolkit's frame clock for one tick, a tick runs
// the node's due subscriptions in one reactive batch and arms the node again while it still has work, and moving to
// the foreground or background takes back every node's outstanding tick and arms it afresh. Never runs a subscription
// while a frame table is borrowed.
#pragma once

#include "qel_core/tree/node_id.hpp"

#include <cstdint>

namespace qel_core::frames {

// Asks for the node's next tick when it has an active subscription, none is outstanding and the frames run.
void arm_frame_node(tree::NodeId node);
// One tick of the node, as the frame clock delivers it for the token it was armed with.
void run_frame_tick(tree::NodeId node, uint64_t token, double frame_time);
// Foreground (false) or background (true). On a change every node with frame work has its outstanding tick
// cancelled and is armed again, so ticks requested before the change never run its subscriptions.
void set_frames_background(bool background);

} // namespace qel_core::frames
