// Main and delayed posters that queue instead of running, so tests decide when posted work runs. Installed once per
// process (the posters are set-once hooks); the queues are process-wide and drained on the calling thread.
#pragma once

#include "qel_core/tree/native_event.hpp"
#include "qel_reactive/runtime.hpp"

#include <cstddef>
#include <cstdint>

namespace qel_core::testing {

using tree::NodeId;

void install_queue_posters();
// Runs posted closures in posting order until the queue is empty (closures posted meanwhile included); answers how
// many ran.
size_t drain_main_queue();
size_t main_queue_length();
// Runs the wake-ups handed to the delayed poster (the timer queue runs what they were made for, early or not).
size_t drain_delayed_queue();
size_t delayed_queue_length();
// Drops everything queued, for a clean start.
void clear_queues();

// Delivers a native event as the backend would.
void inject_event(NodeId target, tree::EventPayload payload);
void inject_untargeted(tree::EventPayload payload);

} // namespace qel_core::testing
