/*
 * Keeps the tables behind frame callbacks: one-shot callbacks by id, subscriptions by id, and one
 * tick request per node. A request moves from begin_tick_request, which issues a token, through
 * store_tick_handle to take_due_subscriptions, which accepts only that token, and ends with
 * end_tick_run. Generations do the same job for subscriptions, so a callback list taken before a
 * pause cannot act after it. Anything that could run foreign code when destroyed or called is
 * moved out of the table first, since the table is held through a mutable borrow.
 */
#include "qel_core/frames.hpp"

#include "core_state.hpp"
#include <algorithm>
#include <cmath>

namespace qel_core::frames {

namespace {
NextFrameHook& next_frame_hook()
{
    static thread_local NextFrameHook hook;
    return hook;
}

bool has_active_subscription(const FrameTickTable& table, NodeId node)
{
    return std::any_of(table.subscriptions.begin(), table.subscriptions.end(),
        [&](const auto& entry) { return entry.second.node == node && entry.second.active; });
}
} // namespace

uint64_t register_frame_callback(OneShotFrameCallback callback)
{
    // Declared outside the block so that a displaced callback is destroyed after the borrow ends;
    // its destructor may then use the table.
    OneShotFrameCallback replaced;
    uint64_t id;
    {
        auto table = core_state_app().one_shot_frames.borrow_mut();
        id = ++table->last_id;
        auto& slot = table->callbacks[id];
        replaced = std::exchange(slot, std::move(callback));
    }
    return id;
}

void set_frame_clock_hook(FrameClockHook hook)
{
    core_state_app().frame_ticks.borrow_mut()->hook = std::move(hook);
}

void set_next_frame_hook(NextFrameHook hook)
{
    next_frame_hook() = std::move(hook);
}

void run_at_next_frame(qel::SharedFn<void()> run, uint32_t latest_ms)
{
    // With no hook set on this thread, the work runs at once and the latest_ms limit plays no
    // part.
    if (NextFrameHook hook = next_frame_hook())
        hook(std::move(run), latest_ms);
    else
        run();
}

uint64_t add_frame_subscription(NodeId node, FrameCallback callback)
{
    auto table = core_state_app().frame_ticks.borrow_mut();
    uint64_t id = ++table->last_subscription;
    table->subscriptions.emplace(id, FrameSubscription { id, false, 0, node, std::move(callback), 0, true });
    return id;
}

std::vector<NodeId> set_frame_paused(bool paused)
{
    auto table = core_state_app().frame_ticks.borrow_mut();
    uint8_t flag = paused ? 1 : 0;
    // Repeating the current state returns no nodes and leaves the generations alone, so callers
    // have nothing to cancel or arm.
    if (table->paused == flag)
        return {};
    table->paused = flag;
    std::vector<NodeId> nodes;
    auto note = [&](NodeId node) {
        if (std::find(nodes.begin(), nodes.end(), node) == nodes.end())
            nodes.push_back(node);
    };
    for (auto& [id, subscription] : table->subscriptions) {
        // The new generation makes due lists already handed out stale, and clearing started makes
        // the first tick after a resume report a delta of 0 instead of the length of the pause.
        ++subscription.generation;
        subscription.started = false;
        note(subscription.node);
    }
    for (auto& [node, tick] : table->ticks)
        note(node);
    return nodes;
}

std::vector<DueSubscription> take_due_subscriptions(NodeId node, uint64_t token, double frame_time)
{
    // Holds the used handle until the borrow below has ended, so that its destruction happens
    // outside it.
    std::optional<TickHandle> fired;
    std::vector<DueSubscription> due;
    {
        auto table = core_state_app().frame_ticks.borrow_mut();
        auto it = table->ticks.find(node);
        if (it == table->ticks.end() || !it->second.requested || it->second.token != token)
            return {};
        it->second.requested = false;
        fired = std::exchange(it->second.handle, std::nullopt);
        // An unusable time still uses up the request, because the fields above are already reset;
        // the node can therefore be armed again.
        if (std::isnan(frame_time) || frame_time < 0 || frame_time >= 18446744073709551616.0)
            return {};
        it->second.running = true;
        // The map is ordered by id, so the node's subscriptions come out ascending.
        for (auto& [id, subscription] : table->subscriptions) {
            if (subscription.node == node && subscription.active)
                due.push_back({ id, subscription.generation, subscription.callback });
        }
    }
    return due;
}

std::optional<TickHandle> take_idle_tick(NodeId node)
{
    auto table = core_state_app().frame_ticks.borrow_mut();
    // A node keeps its tick while it has an active subscription and frames are not paused; under a
    // pause the tick is taken either way.
    if (table->paused == 0 && has_active_subscription(*table, node))
        return std::nullopt;
    auto it = table->ticks.find(node);
    if (it == table->ticks.end())
        return std::nullopt;
    // A tick already on its way carries the old token, so take_due_subscriptions will turn it
    // down.
    ++it->second.token;
    it->second.requested = false;
    return std::exchange(it->second.handle, std::nullopt);
}

std::optional<FrameTiming> frame_timing(
    uint64_t id, uint64_t generation, double frame_time, std::optional<double> target_time)
{
    auto table = core_state_app().frame_ticks.borrow_mut();
    if (table->paused)
        return std::nullopt;
    auto it = table->subscriptions.find(id);
    if (it == table->subscriptions.end() || !it->second.active || it->second.generation != generation)
        return std::nullopt;
    FrameSubscription& subscription = it->second;
    bool has_previous = subscription.started && !std::isnan(subscription.previous);
    // Time never runs backwards for a subscription: with a previous time of 16 and a frame time of
    // 15, now stays 16 and the delta is 0. The first tick also gets a delta of 0.
    double now = has_previous ? std::max(frame_time, subscription.previous) : frame_time;
    FrameTiming timing { now, has_previous ? now - subscription.previous : 0.0, std::nullopt };
    if (target_time && std::isfinite(*target_time) && *target_time >= 0 && *target_time >= now)
        timing.target = target_time;
    subscription.started = true;
    subscription.previous = now;
    return timing;
}

std::optional<std::pair<FrameClockHook, uint64_t>> begin_tick_request(NodeId node)
{
    auto table = core_state_app().frame_ticks.borrow_mut();
    if (table->paused || !has_active_subscription(*table, node) || !table->hook)
        return std::nullopt;
    auto [it, inserted] = table->ticks.try_emplace(node, TickRequest { node, std::nullopt, 0, false, false });
    TickRequest& tick = it->second;
    // At most one request is open per node, and none is opened while its callbacks run.
    if (tick.requested || tick.running)
        return std::nullopt;
    ++tick.token;
    tick.requested = true;
    return std::pair { *table->hook, tick.token };
}

void store_tick_handle(NodeId node, TickHandle handle)
{
    // Receives either the handle that was replaced or, when the node's entry has gone, the new
    // one, and lets it go after the borrow.
    std::optional<TickHandle> dropped;
    {
        auto table = core_state_app().frame_ticks.borrow_mut();
        auto it = table->ticks.find(node);
        if (it == table->ticks.end())
            dropped = std::move(handle);
        else
            dropped = std::exchange(it->second.handle, std::move(handle));
    }
}

void end_tick_run(NodeId node)
{
    auto table = core_state_app().frame_ticks.borrow_mut();
    if (auto it = table->ticks.find(node); it != table->ticks.end())
        it->second.running = false;
}

RemovedFrames remove_node_frames(NodeId node)
{
    RemovedFrames removed;
    auto table = core_state_app().frame_ticks.borrow_mut();
    for (auto it = table->subscriptions.begin(); it != table->subscriptions.end();) {
        if (it->second.node == node) {
            // Callbacks and the handle go to the caller, which decides when to destroy or call
            // them.
            removed.callbacks.push_back(std::move(it->second.callback));
            it = table->subscriptions.erase(it);
        } else {
            ++it;
        }
    }
    if (auto tick = table->ticks.extract(node))
        removed.handle = std::move(tick.mapped().handle);
    return removed;
}

void finish_subscription(uint64_t id, uint64_t generation)
{
    auto table = core_state_app().frame_ticks.borrow_mut();
    auto it = table->subscriptions.find(id);
    // A stale generation is ignored, so a callback that began before a pause cannot end the
    // subscription after it.
    if (it != table->subscriptions.end() && it->second.generation == generation) {
        it->second.active = false;
        it->second.started = false;
    }
}

} // namespace qel_core::frames
