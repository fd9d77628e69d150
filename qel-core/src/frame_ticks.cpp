/*
 * Runs the frame ticks of a node. Arming asks the clock hook for one tick under a fresh token;
 * when that tick comes back, the node's due callbacks run in one reactive batch, and the node is
 * armed again if it still has active subscriptions. The bookkeeping sits in the core state's frame
 * tick table, which each helper borrows only for its own duration, so hooks, handles and callbacks
 * run with no borrow held.
 */
#include "qel_core/frame_ticks.hpp"

#include "core_state.hpp"
#include "qel_base/scope_guard.hpp"
#include "qel_core/frames.hpp"
#include "qel_reactive/effect.hpp"

#include <algorithm>
#include <vector>

namespace qel_core::frames {

namespace {

// Subscriptions whose callback is running on this thread: a tick that arrives inside one does not call it again.
thread_local std::vector<uint64_t> t_running;

void cancel_idle_tick(tree::NodeId node)
{
    if (std::optional<TickHandle> handle = take_idle_tick(node))
        (*handle)();
}

} // namespace

void arm_frame_node(tree::NodeId node)
{
    std::optional<std::pair<FrameClockHook, uint64_t>> request = begin_tick_request(node);
    if (!request)
        return;
    auto [hook, token] = std::move(*request);
    TickHandle handle
        = hook(node, token, [node, token](double frame_time) { run_frame_tick(node, token, frame_time); });
    store_tick_handle(node, std::move(handle));
}

void run_frame_tick(tree::NodeId node, uint64_t token, double frame_time)
{
    CoreState& state = core_state_app();
    // The first value stays at the earliest frame time seen, while the second follows the latest.
    if (state.frame_times)
        state.frame_times->second = frame_time;
    else
        state.frame_times = std::pair { frame_time, frame_time };
    std::vector<DueSubscription> due = take_due_subscriptions(node, token, frame_time);
    qel_reactive::batch([&] {
        for (const DueSubscription& subscription : due) {
            if (std::find(t_running.begin(), t_running.end(), subscription.id) != t_running.end()) {
                finish_subscription(subscription.id, subscription.generation);
                continue;
            }
            std::optional<FrameTiming> timing
                = frame_timing(subscription.id, subscription.generation, frame_time, std::nullopt);
            if (!timing)
                continue;
            t_running.push_back(subscription.id);
            // The guard removes the id even when the callback throws.
            qel::ScopeGuard done([id = subscription.id] { std::erase(t_running, id); });
            if (subscription.callback(*timing))
                finish_subscription(subscription.id, subscription.generation);
        }
    });
    qel_reactive::flush_now();
    // The running mark must go before arming, because begin_tick_request refuses a node that is
    // still running.
    end_tick_run(node);
    cancel_idle_tick(node);
    arm_frame_node(node);
}

void set_frames_background(bool background)
{
    for (tree::NodeId node : set_frame_paused(background)) {
        cancel_idle_tick(node);
        arm_frame_node(node);
    }
}

} // namespace qel_core::frames
