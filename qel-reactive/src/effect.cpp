#include "qel_reactive/effect.hpp"

#include "qel_base/log.hpp"
#include "qel_base/scope_guard.hpp"

#include <algorithm>

namespace qel_reactive {

namespace {

constexpr std::string_view log_target = "qel_reactive";

struct RunState {
    NodeKey saved_owner;
    uint32_t saved_cursor;
};

// Makes the effect the observer and its owner current; its reads from here on settle its links.
[[gnu::always_inline]] inline RunState begin_run(Runtime& rt, NodeKey key, ReactiveNode& node, NodeKey owner)
{
    RunState state { rt.current_owner, node.track_cursor };
    // Only a run nested in another run of the same effect finds it tracking: it starts from no links, as a run does.
    if (state.saved_cursor != not_tracking)
        drop_sources_from(rt, node, 0);
    node.track_cursor = 0;
    rt.current_owner = owner;
    rt.observers.push_back(key);
    rt.tracking_node = &node;
    return state;
}

void stamp_run(Runtime& rt, NodeKey key)
{
    if (ReactiveNode* node = rt.nodes.get(key))
        node->last_run = rt.clock;
    ++rt.clock;
}

// Ends a run, also when the body unwinds: pops the observer, puts the owner back and drops the links the run did not
// confirm. Only a completed run is stamped.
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
        if (m_cell.is_borrowed())
            qel::panic("already borrowed");
        Runtime& rt = m_cell.unguarded();
        ReactiveNode* node = rt.tracking_node;
        rt.tracking_node = nullptr;
        if (!rt.observers.empty())
            rt.observers.pop_back();
        rt.current_owner = m_state.saved_owner;
        // Still set, it is this run's node: nothing pushed an observer or changed the arena since.
        if (!node)
            node = rt.nodes.get(m_key);
        if (node) {
            uint32_t confirmed = std::min<uint32_t>(node->track_cursor, uint32_t(node->sources.size()));
            if (confirmed != node->sources.size())
                drop_sources_from(rt, *node, confirmed);
            // A run nested inside an outer run of the same effect hands its reads to the outer run, which keeps
            // adding to them.
            node->track_cursor = m_state.saved_cursor == not_tracking ? not_tracking : uint32_t(node->sources.size());
            if (m_completed)
                node->last_run = rt.clock;
        }
        if (m_completed)
            ++rt.clock;
    }

private:
    RuntimeCell& m_cell;
    NodeKey m_key;
    RunState m_state;
    bool m_completed { false };
};

struct SortEntry {
    uint8_t stale;
    uint8_t priority;
    uint32_t depth;
    uint64_t seq;
    NodeKey key;

    friend bool operator<(const SortEntry& a, const SortEntry& b)
    {
        if (a.stale != b.stale)
            return a.stale < b.stale;
        if (a.priority != b.priority)
            return a.priority < b.priority;
        if (a.depth != b.depth)
            return a.depth < b.depth;
        return a.seq < b.seq;
    }
};

thread_local std::vector<SortEntry> t_sort_scratch;

// Orders a round by (priority, depth, creation sequence); keys gone stale go last, in queue order. A round queued in
// order is left as it is: keys that went stale since are skipped without any effect wherever they stand.
void sort_round(Runtime& rt, std::vector<NodeKey>& round, bool queued_in_order)
{
    if (round.size() < 2 || queued_in_order)
        return;
    std::vector<SortEntry>& entries = t_sort_scratch;
    entries.clear();
    uint64_t position = 0;
    for (NodeKey key : round) {
        const ReactiveNode* node = rt.nodes.get(key);
        if (node)
            entries.push_back({ 0, node->priority, node->depth, node->created_seq, key });
        else
            entries.push_back({ 1, 0, 0, position, key });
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
[[gnu::always_inline]] inline bool take_round(Runtime& rt, std::vector<NodeKey>& round)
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
// run first, or created under an owner that was already gone.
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
        drop_sources_from(rt, node, 0);
        stamp_run(rt, key);
        return false;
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
DrainEnd end_drain(Runtime& rt, std::vector<NodeKey>& round)
{
    rt.flushing = false;
    rt.flush_scheduled = false;
    round.clear();
    return rt.turn_end_once.empty() && rt.turn_end_callbacks.empty() ? DrainEnd::TurnOver : DrainEnd::TurnEndCallbacks;
}

DrainEnd drain(RuntimeCell& cell, std::vector<NodeKey>& round, uint64_t drain_id)
{
    for (bool first = true;; first = false) {
        if (!first) {
            auto rt = cell.borrow_mut();
            if (!take_round(*rt, round))
                return end_drain(*rt, round);
        }
        for (NodeKey key : round) {
            EffectBodyRef body;
            RunState state;
            {
                auto rt = cell.borrow_mut();
                ReactiveNode* node = rt->nodes.get(key);
                if (!node)
                    continue;
                if (node->run_drain != uint32_t(drain_id)) {
                    node->run_drain = uint32_t(drain_id);
                    node->run_count = 0;
                }
                // At most one past the capped count (see `run_unusual`), so the byte never wraps.
                ++node->run_count;
                bool unusual = node->run_count > rerun_cap || node->has_cleanups || node->orphan;
                if (!unusual) [[likely]] {
                    node->queued = false;
                    if (node->mark == NodeMark::Clean || !node->effect)
                        continue;
                    node->mark = NodeMark::Clean;
                    body = node->effect;
                    state = begin_run(*rt, key, *node, node->owner);
                }
            }
            if (!body) [[unlikely]] {
                run_unusual(cell, key);
                continue;
            }
            RunGuard guard(cell, key, state);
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

void run_reactive_turn()
{
    RuntimeCell& cell = runtime_tls_app();
    // The runtime's round buffer, unless a turn further up the stack (one that a reset let a nested turn follow) is
    // still iterating it.
    std::vector<NodeKey> local_round;
    std::vector<NodeKey>* round_buffer = &local_round;
    uint64_t drain_id;
    {
        auto rt = cell.borrow_mut();
        if (rt->flushing)
            return;
        if (rt->pending.empty() && rt->turn_end_once.empty() && rt->turn_end_callbacks.empty()) {
            rt->flush_scheduled = false;
            return;
        }
        rt->flushing = true;
        if (!rt->drain_buffer_busy) {
            rt->drain_buffer_busy = true;
            round_buffer = &rt->drain_buffer;
        }
        drain_id = ++rt->drain_counter;
        take_round(*rt, *round_buffer);
    }
    qel::ScopeGuard release([&cell, owned = round_buffer != &local_round] {
        if (owned)
            cell.unguarded().drain_buffer_busy = false;
    });
    std::vector<NodeKey>& round = *round_buffer;
    for (uint32_t rounds = 1;; ++rounds) {
        if (drain(cell, round, drain_id) == DrainEnd::TurnOver)
            return;

        std::vector<Callback> once;
        std::vector<qel::SharedFn<void()>> shared;
        {
            auto rt = cell.borrow_mut();
            once = std::move(rt->turn_end_once);
            rt->turn_end_once.clear();
            shared = std::move(rt->turn_end_scratch);
            shared = rt->turn_end_callbacks;
        }
        for (Callback& callback : once)
            callback();
        once.clear();
        for (auto& callback : shared)
            callback();
        shared.clear();

        bool more;
        {
            auto rt = cell.borrow_mut();
            if (rt->turn_end_once.empty() && rt->turn_end_once.capacity() < once.capacity())
                rt->turn_end_once = std::move(once);
            if (rt->turn_end_scratch.capacity() < shared.capacity())
                rt->turn_end_scratch = std::move(shared);
            more = !rt->pending.empty();
            // A turn started by a callback (a batch end) has already drained what it found.
            if (more && !rt->flushing && rounds < max_turn_rounds) {
                rt->flushing = true;
                drain_id = ++rt->drain_counter;
                take_round(*rt, round);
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
    rt->tracking_node = nullptr;
    rt->observers.push_back(observer);
}

void untracked_scope_end()
{
    auto rt = runtime_tls_app().borrow_mut();
    rt->tracking_node = nullptr;
    if (!rt->observers.empty())
        rt->observers.pop_back();
}

} // namespace qel_reactive
