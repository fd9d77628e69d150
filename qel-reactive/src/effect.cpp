#include "qel_reactive/effect.hpp"

#include "qel_base/log.hpp"
#include "qel_base/scope_guard.hpp"

#include <algorithm>

namespace qel_reactive {

namespace {

constexpr std::string_view log_target = "qel_reactive";

struct RunState {
    NodeKey saved_owner;
    NodeKey saved_observer;
    uint32_t saved_cursor;
};

// Makes the effect the observer and its owner current; its reads from here on settle its links.
[[gnu::always_inline]] inline RunState begin_run(Runtime& rt, NodeKey key, ReactiveNode& node, NodeKey owner)
{
    RunState state { rt.current_owner, rt.observer, node.track_cursor };
    // Only a run nested in another run of the same effect finds it tracking: it starts from no links, as a run does.
    if (state.saved_cursor != not_tracking) [[unlikely]]
        drop_sources_from(rt, node, 0);
    node.track_cursor = 0;
    rt.current_owner = owner;
    rt.observer = key;
    rt.tracking_node = &node;
    return state;
}

void stamp_run(Runtime& rt, NodeKey key)
{
    if (ReactiveNode* node = rt.nodes.get(key))
        node->last_run = rt.clock;
    ++rt.clock;
}

// Settles an effect's links once its run is over: drops the links the run did not confirm and stamps a completed
// run. `node` is the effect's node, null when the run disposed it.
[[gnu::always_inline]] inline void settle_run(Runtime& rt, ReactiveNode* node, uint32_t saved_cursor, bool completed)
{
    if (node) [[likely]] {
        uint32_t count = uint32_t(node->sources.size());
        if (node->track_cursor < count) [[unlikely]]
            drop_sources_from(rt, *node, node->track_cursor);
        // A run nested inside an outer run of the same effect hands its reads to the outer run, which keeps adding
        // to them.
        node->track_cursor = saved_cursor == not_tracking ? not_tracking : uint32_t(node->sources.size());
        if (completed)
            node->last_run = rt.clock;
    }
    if (completed)
        ++rt.clock;
}

// The effect's node at the end of its run: the tracking node while the effect is still the observer, as every run
// nested in it gave tracking back.
[[gnu::always_inline]] inline ReactiveNode* node_after_run(Runtime& rt, NodeKey key)
{
    ReactiveNode* node = rt.observer == key ? rt.tracking_node : nullptr;
    if (!node) [[unlikely]]
        node = rt.nodes.get(key);
    return node;
}

// Hands tracking back to the observer a run found, looked up again as the run may have moved the arena.
[[gnu::always_inline]] inline void restore_observer(Runtime& rt, NodeKey observer, NodeKey owner)
{
    rt.observer = observer;
    rt.current_owner = owner;
    rt.tracking_node = observer.version == 0 ? nullptr : rt.nodes.get(observer);
}

// Ends a run, also when the body unwinds: gives back the observer and the owner and settles the links. Only a
// completed run is stamped.
class RunGuard {
public:
    RunGuard(RuntimeCell& cell, NodeKey key, RunState state)
        : m_cell(cell)
        , m_key(key)
        , m_state(state)
    { }
    RunGuard(const RunGuard&) = delete;
    RunGuard& operator=(const RunGuard&) = delete;
    void complete() { m_completed = true; }
    [[gnu::always_inline]] ~RunGuard()
    {
        if (m_cell.is_borrowed()) [[unlikely]]
            qel::panic("already borrowed");
        Runtime& rt = m_cell.unguarded();
        settle_run(rt, node_after_run(rt, m_key), m_state.saved_cursor, m_completed);
        restore_observer(rt, m_state.saved_observer, m_state.saved_owner);
    }

private:
    RuntimeCell& m_cell;
    NodeKey m_key;
    RunState m_state;
    bool m_completed { false };
};

// The owner and the observer a drain found. Every run the drain starts itself begins with no links in progress, so a
// run keeps no state of its own beyond its key.
struct DrainScope {
    NodeKey owner;
    NodeKey observer;
};

// `RunGuard` for a run the drain started. A completed run leaves its effect as the observer: the drain gives the
// observer and the owner back once, before it calls anything else that may read (`DrainScope`), and a run that
// unwinds gives them back itself. It also holds the body for the run, released when the run ends: nested runs of one
// effect are bounded by the stack, so the count needs no overflow check.
class QueuedRunGuard {
public:
    QueuedRunGuard(RuntimeCell& cell, const DrainScope& scope, const NodeKey& key, EffectBody* body)
        : m_cell(cell)
        , m_scope(scope)
        , m_key(key)
        , m_body(body)
    {
        ++m_body->refs;
    }
    QueuedRunGuard(const QueuedRunGuard&) = delete;
    QueuedRunGuard& operator=(const QueuedRunGuard&) = delete;
    void complete() { m_completed = true; }
    [[gnu::always_inline]] ~QueuedRunGuard()
    {
        if (m_cell.is_borrowed()) [[unlikely]]
            qel::panic("already borrowed");
        Runtime& rt = m_cell.unguarded();
        settle_run(rt, node_after_run(rt, m_key), not_tracking, m_completed);
        if (!m_completed) [[unlikely]]
            restore_observer(rt, m_scope.observer, m_scope.owner);
        if (--m_body->refs == 0) [[unlikely]]
            delete m_body;
    }

private:
    RuntimeCell& m_cell;
    const DrainScope& m_scope;
    const NodeKey& m_key;
    EffectBody* m_body;
    bool m_completed { false };
};

struct SortEntry {
    // Live entries by their queue order; stale ones after them, by their place in the queue.
    bool stale;
    PendingOrder order;
    NodeKey key;

    friend bool operator<(const SortEntry& a, const SortEntry& b)
    {
        if (a.stale != b.stale)
            return !a.stale;
        return a.order < b.order;
    }
};

thread_local std::vector<SortEntry> t_sort_scratch;

// Orders a round by (priority, depth, creation sequence); keys gone stale go last, in queue order. A round queued in
// order is left as it is: keys that went stale since are skipped without any effect wherever they stand.
void sort_round(Runtime& rt, KeyQueue& round, bool queued_in_order)
{
    if (round.size() < 2 || queued_in_order)
        return;
    std::vector<SortEntry>& entries = t_sort_scratch;
    entries.clear();
    uint64_t position = 0;
    for (NodeKey key : round) {
        if (const ReactiveNode* node = rt.nodes.get_issued(key))
            entries.push_back({ false, pending_order(*node), key });
        else
            entries.push_back({ true, position, key });
        ++position;
    }
    std::sort(entries.begin(), entries.end());
    for (size_t i = 0; i < entries.size(); ++i)
        round[i] = entries[i].key;
}

void warn_rerun_cap(SourceLocation created_at)
{
    QEL_LOG_WARN(log_target,
        "qel-reactive: effect created at {} exceeded the re-run cap; skipping it for the rest of this drain (the next "
        "source write re-arms it)",
        format_location(created_at));
}

// Takes the queued effects as the next round of the drain; false when none are queued.
[[gnu::always_inline]] inline bool take_round(Runtime& rt, KeyQueue& round)
{
    if (rt.pending.empty())
        return false;
    // Swapped: both buffers keep their storage from turn to turn, and a round of any size costs the same.
    round.clear();
    round.swap(rt.pending);
    if (!rt.pending_sorted) [[unlikely]]
        sort_round(rt, round, false);
    rt.pending_sorted = true;
    return true;
}

// The rarer cases of a queued effect, whose run count is already advanced: over the re-run cap, with cleanups to
// run first, created under an owner that was already gone, or running already further up the stack.
[[gnu::noinline]] void run_unusual(RuntimeCell& cell, NodeKey key)
{
    EffectBodyRef body;
    RunState state;
    NodeKey owner;
    std::vector<Callback> cleanups;
    bool cap_reached = false;
    SourceLocation created_at;
    auto prepare = [&](Runtime& rt) {
        ReactiveNode& node = rt.nodes[key];
        if (node.run_count > rerun_cap) {
            node.run_count = std::min<uint8_t>(node.run_count, rerun_cap + 2);
            node.mark = NodeMark::Clean;
            node.queued = false;
            if (node.run_count == rerun_cap + 1) {
                cap_reached = true;
                created_at = node.created_at;
            }
            return false;
        }
        node.queued = false;
        if (node.mark == NodeMark::Clean || !node.effect)
            return false;
        node.mark = NodeMark::Clean;
        owner = node.owner;
        if (node.has_cleanups) {
            // Cleanups may write what the effect read; it must not hear those writes, so its links go first.
            cleanups.swap(*node.cleanups);
            node.has_cleanups = false;
            drop_sources_from(rt, node, 0);
            body = node.effect;
            return true;
        }
        if (node.orphan) {
            drop_sources_from(rt, node, 0);
            stamp_run(rt, key);
            return false;
        }
        // A run nested in a run of the same effect further up the stack.
        body = node.effect;
        return true;
    };
    bool run;
    {
        auto rt = cell.borrow_mut();
        run = prepare(*rt);
    }
    if (cap_reached)
        warn_rerun_cap(created_at);
    if (!run)
        return;
    for (Callback& cleanup : cleanups)
        cleanup();
    cleanups.clear();
    {
        auto rt = cell.borrow_mut();
        ReactiveNode* node = rt->nodes.get(key);
        // The emptied list goes back, so an effect that registers cleanups on every run stops allocating for them.
        if (node && node->cleanups && node->cleanups->empty())
            node->cleanups->swap(cleanups);
        if (!node || node->orphan) {
            stamp_run(*rt, key);
            return;
        }
        state = begin_run(*rt, key, *node, owner);
    }
    RunGuard guard(cell, key, state);
    body->run();
    guard.complete();
}

// One drain: runs the round already taken, then further rounds until nothing is queued. Effects dirtied meanwhile
// keep their run counts across the rounds of a drain.
enum class DrainEnd {
    TurnOver,
    TurnEndCallbacks,
};

// Ends a drain whose queue stayed empty: the turn is over unless turn-end callbacks are to run.
DrainEnd end_drain(Runtime& rt, KeyQueue& round)
{
    rt.flushing = false;
    rt.flush_scheduled = false;
    round.clear();
    return rt.turn_end_once.empty() && rt.turn_end_callbacks.empty() ? DrainEnd::TurnOver : DrainEnd::TurnEndCallbacks;
}

[[gnu::always_inline]] inline DrainEnd drain(RuntimeCell& cell, KeyQueue& round, uint64_t drain_id)
{
    // The loop reads and writes the runtime's records without taking its borrow: it calls nothing between taking a
    // key and calling the body, and every body is checked to have returned with the runtime free (`RunGuard`).
    Runtime& rt = cell.unguarded();
    uint32_t drain_stamp = uint32_t(drain_id);
    const DrainScope scope { rt.current_owner, rt.observer };
    for (bool first = true;; first = false) {
        if (!first) {
            if (!take_round(rt, round)) {
                restore_observer(rt, scope.observer, scope.owner);
                return end_drain(rt, round);
            }
        }
        // By reference: nothing else touches the round while it runs, and the key is then read from it where needed
        // instead of being kept across the body's call.
        for (const NodeKey& key : round) {
            // Queued keys were issued by the node arena.
            ReactiveNode* node = rt.nodes.get_issued(key);
            if (!node)
                continue;
            if (node->run_drain != drain_stamp) {
                node->run_drain = drain_stamp;
                node->run_count = 0;
            }
            // At most one past the capped count (see `run_unusual`), so the byte never wraps.
            ++node->run_count;
            if (node->run_count > rerun_cap || node->has_cleanups || node->orphan || node->track_cursor != not_tracking)
                [[unlikely]] {
                restore_observer(rt, scope.observer, scope.owner);
                run_unusual(cell, key);
                continue;
            }
            node->queued = false;
            if (node->mark == NodeMark::Clean || !node->effect)
                continue;
            node->mark = NodeMark::Clean;
            EffectBody* body = node->effect.get();
            node->track_cursor = 0;
            rt.current_owner = node->owner;
            rt.observer = key;
            rt.tracking_node = node;
            QueuedRunGuard guard(cell, scope, key, body);
            body->run();
            guard.complete();
        }
    }
}

} // namespace

NodeKey create_effect_node(EffectBodyRef held, uint8_t priority, SourceLocation created_at)
{
    RuntimeCell& cell = runtime_tls_app();
    NodeKey key;
    RunState state;
    {
        auto rt = cell.borrow_mut();
        NodeKey owner = rt->current_owner;
        key = insert_node(*rt, NodeKind::Effect, owner, created_at);
        ReactiveNode& node = rt->nodes[key];
        node.effect = held;
        node.priority = std::min<uint8_t>(priority, 31);
        if (node.orphan) {
            stamp_run(*rt, key);
            return key;
        }
        state = begin_run(*rt, key, node, owner);
    }
    RunGuard guard(cell, key, state);
    held->run();
    guard.complete();
    return key;
}

namespace {

// The turn proper, once it holds a round buffer that nothing further up the stack iterates.
[[gnu::always_inline]] inline void run_turn_with(RuntimeCell& cell, Runtime& rt, KeyQueue& round)
{
    rt.flushing = true;
    uint64_t drain_id = ++rt.drain_counter;
    take_round(rt, round);
    for (uint32_t rounds = 1;; ++rounds) {
        if (drain(cell, round, drain_id) == DrainEnd::TurnOver) [[likely]]
            return;

        std::vector<Callback> once;
        std::vector<qel::SharedFn<void()>> shared;
        {
            auto held = cell.borrow_mut();
            once = std::move(rt.turn_end_once);
            rt.turn_end_once.clear();
            shared = std::move(rt.turn_end_scratch);
            shared = rt.turn_end_callbacks;
        }
        for (Callback& callback : once)
            callback();
        once.clear();
        for (auto& callback : shared)
            callback();
        shared.clear();

        bool more;
        {
            auto held = cell.borrow_mut();
            if (rt.turn_end_once.empty() && rt.turn_end_once.capacity() < once.capacity())
                rt.turn_end_once = std::move(once);
            if (rt.turn_end_scratch.capacity() < shared.capacity())
                rt.turn_end_scratch = std::move(shared);
            more = !rt.pending.empty();
            // A turn started by a callback (a batch end) has already drained what it found.
            if (more && !rt.flushing && rounds < max_turn_rounds) {
                rt.flushing = true;
                drain_id = ++rt.drain_counter;
                take_round(rt, round);
                continue;
            }
            round.clear();
        }
        if (more && rounds >= max_turn_rounds) {
            QEL_LOG_WARN(log_target,
                "qel-reactive: turn-end callbacks still scheduling work after {} rounds; "
                "deferring the rest to the next turn",
                max_turn_rounds);
        }
        return;
    }
}

// A turn that a reset let follow another turn still iterating the runtime's round buffer further up the stack.
[[gnu::noinline]] void run_turn_with_own_buffer(RuntimeCell& cell, Runtime& rt)
{
    KeyQueue round;
    run_turn_with(cell, rt, round);
}

} // namespace

void run_reactive_turn()
{
    RuntimeCell& cell = runtime_tls_app();
    // Nothing here calls out until the drain, which checks the borrow after every body it runs.
    if (cell.is_borrowed()) [[unlikely]]
        qel::panic("already borrowed");
    Runtime& rt = cell.unguarded();
    if (rt.flushing)
        return;
    if (rt.pending.empty() && rt.turn_end_once.empty() && rt.turn_end_callbacks.empty()) {
        rt.flush_scheduled = false;
        return;
    }
    if (rt.drain_buffer_busy) [[unlikely]] {
        run_turn_with_own_buffer(cell, rt);
        return;
    }
    rt.drain_buffer_busy = true;
    qel::ScopeGuard release([&rt] { rt.drain_buffer_busy = false; });
    run_turn_with(cell, rt, rt.drain_buffer);
}

void batch_begin()
{
    auto rt = runtime_tls_app().borrow_mut();
    ++rt->batch_depth;
}

void batch_end()
{
    auto rt = runtime_tls_app().borrow_mut();
    if (rt->batch_depth > 0)
        --rt->batch_depth;
}

namespace detail {

void run_turn_after_batch()
{
    bool run;
    {
        auto rt = runtime_tls_app().borrow_mut();
        run = rt->batch_depth == 0 && !rt->flushing && (!rt->pending.empty() || !rt->turn_end_once.empty());
    }
    if (run)
        run_reactive_turn();
}

} // namespace detail

void flush_now()
{
    uint32_t saved;
    {
        auto rt = runtime_tls_app().borrow_mut();
        saved = std::exchange(rt->batch_depth, 0);
    }
    qel::ScopeGuard restore([saved] { runtime_tls_app().borrow_mut()->batch_depth = saved; });
    run_reactive_turn();
}

void reset_runtime()
{
    std::vector<Callback> dropped;
    {
        auto rt = runtime_tls_app().borrow_mut();
        rt->flushing = false;
        rt->flush_scheduled = false;
        rt->batch_depth = 0;
        dropped = std::move(rt->turn_end_once);
        rt->turn_end_once.clear();
        rt->pending.clear();
        rt->pending_sorted = true;
        rt->observers.clear();
        rt->observer = no_observer;
        rt->tracking_node = nullptr;
        rt->current_owner = rt->root_owner;
        // Effects left queued (pending, or behind in a drain that unwound) must be able to queue again.
        rt->nodes.for_each([](NodeKey, ReactiveNode& node) {
            if (node.kind != NodeKind::Effect)
                return;
            node.queued = false;
            node.mark = NodeMark::Clean;
            node.track_cursor = not_tracking;
        });
    }
}

void on_turn_end(qel::SharedFn<void()> callback)
{
    auto rt = runtime_tls_app().borrow_mut();
    rt->turn_end_callbacks.push_back(std::move(callback));
}

std::optional<Callback> defer_to_turn_end(Callback callback)
{
    auto rt = runtime_tls_app().borrow_mut();
    if (rt->flushing || rt->batch_depth != 0) {
        rt->turn_end_once.push_back(std::move(callback));
        return std::nullopt;
    }
    return callback;
}

bool is_flushing()
{
    auto rt = runtime_tls_app().borrow_mut();
    return rt->flushing;
}

bool has_pending_work()
{
    auto rt = runtime_tls_app().borrow_mut();
    return !rt->pending.empty() || !rt->turn_end_once.empty();
}

void observer_push(NodeKey observer)
{
    auto rt = runtime_tls_app().borrow_mut();
    rt->observers.push_back(rt->observer);
    rt->observer = observer;
    rt->tracking_node = nullptr;
}

void untracked_scope_end()
{
    auto rt = runtime_tls_app().borrow_mut();
    if (rt->observers.empty()) {
        rt->observer = no_observer;
        rt->tracking_node = nullptr;
        return;
    }
    rt->observer = rt->observers.back();
    rt->observers.pop_back();
    refresh_tracking_node(*rt);
}

} // namespace qel_reactive
