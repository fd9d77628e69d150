// The per-thread frame tables: one-shot callbacks of the toolkit's frame clock and the frame subscriptions of nodes
// with their tick state. These operations only keep the books; the tick itself (arming, running subscriptions in a
// batch, re-arming) is driven by their caller. No callback is called while a table is borrowed.
#pragma once

#include "qel_base/shared_fn.hpp"
#include "qel_core/tree/node_id.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <tuple>
#include <vector>

namespace qel_core {

// Frame timing handed to a frame subscription.
struct FrameTiming {
    double now { 0 };
    double delta { 0 };
    std::optional<double> target;
};

// Called with the frame timing; answers whether it has finished.
using FrameCallback = qel::SharedFn<bool(const FrameTiming&)>;
// A one-shot callback of the toolkit's frame clock.
struct FrameInfo {
    std::optional<double> target_time;
    double frame_time { 0 };
};
using OneShotFrameCallback = std::move_only_function<void(const FrameInfo&)>;
// Cancels an outstanding toolkit tick.
using TickHandle = std::move_only_function<void()>;
using TickCallback = std::move_only_function<void(double frame_time)>;
// Asks the tree for one tick of a node; answers the handle that cancels it.
using FrameClockHook = qel::SharedFn<TickHandle(tree::NodeId node, uint64_t token, TickCallback callback)>;
// Holds `run` for the next frame a window draws, or until `latest_ms` have passed without one.
using NextFrameHook = qel::SharedFn<void(qel::SharedFn<void()> run, uint32_t latest_ms)>;

} // namespace qel_core

namespace qel_core::frames {

uint64_t register_frame_callback(OneShotFrameCallback callback);
void set_frame_clock_hook(FrameClockHook hook);
void set_next_frame_hook(NextFrameHook hook);
// Runs `run` in the next frame any window draws for its own reasons, before that frame's layout, with the reactive
// turn it starts flushed there too, so that what it changes is drawn in that frame and asks for none of its own; or
// after `latest_ms` when no window draws by then. Runs it at once while no toolkit has installed the hook. Main
// thread only.
void run_at_next_frame(qel::SharedFn<void()> run, uint32_t latest_ms);
// Creates an active subscription of the node; answers its id.
uint64_t add_frame_subscription(NodeId node, FrameCallback callback);

// When the flag changes: stores it, bumps every subscription's generation and clears its started flag, and answers
// every node with a subscription or a tick entry, once each.
std::vector<NodeId> set_frame_paused(bool paused);

struct DueSubscription {
    uint64_t id;
    uint64_t generation;
    FrameCallback callback;
};
// The node's active subscriptions in ascending id, when the tick with this token was the one outstanding and the
// frame time is usable.
std::vector<DueSubscription> take_due_subscriptions(NodeId node, uint64_t token, double frame_time);
std::optional<TickHandle> take_idle_tick(NodeId node);
std::optional<FrameTiming> frame_timing(
    uint64_t id, uint64_t generation, double frame_time, std::optional<double> target_time);
std::optional<std::pair<FrameClockHook, uint64_t>> begin_tick_request(NodeId node);
void store_tick_handle(NodeId node, TickHandle handle);
void end_tick_run(NodeId node);
struct RemovedFrames {
    std::vector<FrameCallback> callbacks;
    std::optional<TickHandle> handle;
};
RemovedFrames remove_node_frames(NodeId node);
void finish_subscription(uint64_t id, uint64_t generation);

} // namespace qel_core::frames
