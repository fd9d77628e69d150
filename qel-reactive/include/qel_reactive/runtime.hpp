// The per-thread reactive runtime: arenas of nodes (sources and effects) and owners with generational keys, the
// tracking stack, the pending-effect queue, turn-end callbacks and the backend's hooks. Everything here is reached
// from one thread only and never locks. Runtime code holds the runtime's borrow only while it touches these records:
// it never calls effect bodies, cleanups, hooks or log sinks under it, and destructors of stored values must not call
// back into the runtime (they would stop with "already borrowed").
#pragma once

#include "qel_base/borrow_cell.hpp"
#include "qel_base/erased.hpp"
#include "qel_base/panic.hpp"
#include "qel_base/shared_fn.hpp"
#include "qel_base/slot_map.hpp"
#include "qel_base/type_id.hpp"
#include "qel_reactive/key_queue.hpp"
#include "qel_reactive/node_key.hpp"
#include "qel_reactive/node_list.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace qel {
template<typename T> class Future;
}

namespace qel_reactive {

// Owned one-shot callable: cleanups, deferred turn-end work, posted closures.
using Callback = std::move_only_function<void()>;

// Asks the backend for a reactive turn; handed to writers, who call it with every borrow released.
using FlushHook = qel::SharedFn<void()>;

// Starts a main-thread task (hooks.hpp).
using LocalTask = std::unique_ptr<qel::Future<void>>;
struct TaskHandle;
using Spawner = qel::SharedFn<TaskHandle(LocalTask)>;

// Reference-counted without atomics: every holder lives on the runtime's thread.
template<typename T> class LocalRc {
public:
    LocalRc() = default;
    explicit LocalRc(T* fresh)
        : m_ptr(fresh)
    {
        m_ptr->refs = 1;
    }
    LocalRc(const LocalRc& other)
        : m_ptr(other.m_ptr)
    {
        retain();
    }
    LocalRc(LocalRc&& other) noexcept
        : m_ptr(std::exchange(other.m_ptr, nullptr))
    { }
    LocalRc& operator=(LocalRc other) noexcept
    {
        std::swap(m_ptr, other.m_ptr);
        return *this;
    }
    ~LocalRc() { reset(); }

    void reset() noexcept
    {
        if (m_ptr && --m_ptr->refs == 0)
            delete std::exchange(m_ptr, nullptr);
        m_ptr = nullptr;
    }
    T* get() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    T& operator*() const { return *m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }

private:
    void retain()
    {
        if (!m_ptr)
            return;
        if (m_ptr->refs == UINT32_MAX)
            qel::panic("qel-reactive: reference count overflow");
        ++m_ptr->refs;
    }
    T* m_ptr { nullptr };
};

template<typename T> struct ValueCellFor;

// The value of a source: one type-erased value and its own borrow flag (0 free, n > 0 readers, -1 a writer). Reads
// and writes clone the cell out of the node first, so a node may be disposed while a read still holds its cell. The
// value lives in the cell's own allocation (`ValueCellFor`) at an offset its type fixes, so once the type matches a
// read finds the value without following a further pointer.
struct ValueCell {
    virtual ~ValueCell() = default;
    template<typename T> T* downcast()
    {
        return type == qel::type_id<T>() ? &static_cast<ValueCellFor<T>*>(this)->stored : nullptr;
    }
    template<typename T> const T* downcast() const
    {
        return type == qel::type_id<T>() ? &static_cast<const ValueCellFor<T>*>(this)->stored : nullptr;
    }

    qel::TypeId type;
    int32_t borrow { 0 };
    uint32_t refs { 0 };

protected:
    explicit ValueCell(qel::TypeId t)
        : type(t)
    { }
    ValueCell(const ValueCell&) = delete;
    ValueCell& operator=(const ValueCell&) = delete;
};

template<typename T> struct ValueCellFor final : ValueCell {
    template<typename... Args>
    explicit ValueCellFor(Args&&... args)
        : ValueCell(qel::type_id<T>())
        , stored(std::forward<Args>(args)...)
    { }
    T stored;
};
using ValueCellRef = LocalRc<ValueCell>;

// The body of an effect, shared between the node and a run in progress; the closure lives inline.
struct EffectBody {
    virtual ~EffectBody() = default;
    virtual void run() = 0;
    uint32_t refs { 0 };
};

template<typename F> struct EffectBodyFor final : EffectBody {
    template<typename... Args>
    explicit EffectBodyFor(Args&&... args)
        : fn(std::forward<Args>(args)...)
    { }
    void run() override { fn(); }
    F fn;
};
using EffectBodyRef = LocalRc<EffectBody>;

enum class NodeKind : uint8_t {
    Source = 0,
    Effect = 2,
};

enum class NodeMark : uint8_t {
    Clean = 0,
    Dirty = 2,
};

// While an effect body runs, `track_cursor` counts the sources this run has read so far; they sit at the front of
// `sources`. Links the run has not confirmed yet are dropped when it ends, so an effect that reads the same sources
// every run never touches its sources' subscriber lists.
inline constexpr uint32_t not_tracking = UINT32_MAX;

// The fields a turn touches for every effect it marks or runs (cursor, kind, mark, run count, flags, sources, queue
// order, body, owner) come first, right after the arena slot's version that every lookup reads, so that they lie in
// one run of bytes; what a write touches follows, and the fields only disposal and messages need come last. Links of
// up to two entries stay inline. The small fields and the two link lists (4-byte aligned) are packed so that the
// node needs no padding.
struct ReactiveNode {
    uint32_t track_cursor { not_tracking };
    NodeKind kind { NodeKind::Source };
    NodeMark mark { NodeMark::Clean };
    // Runs in the current drain; held just past the re-run cap, where the exact count no longer matters.
    uint8_t run_count { 0 };
    bool queued : 1 { false };
    // The owner was gone when the node was created. Nodes leave only with their owner, so a live node's owner is
    // live unless this is set.
    bool orphan : 1 { false };
    // Mirrors `cleanups && !cleanups->empty()` on the hot line.
    bool has_cleanups : 1 { false };
    // The subscribers stand in turn order (`pending_order`), so a write that queues them keeps a sorted queue
    // sorted without comparing each one.
    bool subscribers_ordered : 1 { true };
    // The low bits of the drain that last counted a run of this effect.
    uint32_t run_drain { 0 };
    NodeList sources;
    // The queue order's three parts, lowest first, so that together they read as one little-endian 128-bit number
    // (`pending_order`), fixed when the node is made.
    uint64_t created_seq { 0 };
    uint32_t depth { 0 };
    // 0 or 1 in practice.
    uint32_t priority { 1 };
    EffectBodyRef effect;
    NodeKey owner;
    uint64_t last_run { 0 };
    NodeList subscribers;
    ValueCellRef value;
    uint64_t changed_at { 0 };
    // Held out of line: few nodes ever get cleanups, and every node pays for the room it takes here.
    std::unique_ptr<std::vector<Callback>> cleanups;
    SourceLocation created_at;
};

// A queued effect's place in turn order, (priority, depth, creation sequence), as one number compared in one step.
using PendingOrder = unsigned __int128;
static_assert(std::endian::native == std::endian::little, "the queue order reads three fields as one number");
static_assert(offsetof(ReactiveNode, depth) == offsetof(ReactiveNode, created_seq) + 8
    && offsetof(ReactiveNode, priority) == offsetof(ReactiveNode, created_seq) + 12);
inline PendingOrder pending_order(const ReactiveNode& node)
{
    PendingOrder order;
    std::memcpy(&order, &node.created_seq, sizeof(order));
    return order;
}

struct ContextEntry {
    qel::TypeId type;
    qel::ErasedBox value;
};

struct Owner {
    std::vector<NodeKey> children;
    std::vector<NodeKey> nodes;
    std::vector<Callback> cleanups;
    NodeKey parent { null_key };
    std::vector<ContextEntry> contexts;
    uint32_t depth { 0 };
    // Where this owner sits in its parent's children, so that it leaves that list in constant time.
    uint32_t child_index { 0 };
};

struct Runtime {
    qel::SlotMap<ReactiveNode> nodes;
    qel::SlotMap<Owner> owners;
    // The observer stack: its top entry is `observer` (an untracked entry, version 0, when the stack is empty), the
    // entries beneath it are in `observers`, so the stack holds as many entries as `observers`. An effect's run puts
    // its key on top by exchanging `observer` and gives the old top back when it ends, so the run itself changes
    // neither the list nor its size.
    std::vector<NodeKey> observers;
    NodeKey observer { no_observer };
    // The observer's node while its run tracks, so that the run's reads skip the lookup; otherwise null. Anything
    // that changes `observer`, or inserts or removes a node (which may move or end the node), looks it up again or
    // clears it.
    ReactiveNode* tracking_node { nullptr };
    KeyQueue pending;
    std::vector<qel::SharedFn<void()>> turn_end_callbacks;
    std::vector<Callback> turn_end_once;
    NodeKey root_owner { null_key };
    NodeKey current_owner { null_key };
    uint64_t clock { 1 };
    uint64_t next_sequence { 0 };
    std::optional<FlushHook> flush_hook;
    std::optional<Spawner> spawner;
    uint32_t batch_depth { 0 };
    bool flushing { false };
    bool flush_scheduled { false };
    // Where code wrote to signals that were already disposed; each site once.
    std::vector<SourceLocation> disposed_write_sites;

    // Whether `pending` is already in turn order: effects usually queue in that order, and then a round needs no
    // sort.
    bool pending_sorted { true };

    // Reused buffers of the turn, so a turn allocates nothing once they have grown.
    uint64_t drain_counter { 0 };
    KeyQueue drain_buffer;
    bool drain_buffer_busy { false };
    std::vector<qel::SharedFn<void()>> turn_end_scratch;
};

using RuntimeCell = qel::BorrowCell<Runtime>;

Runtime runtime_new();

namespace detail {
// Points at the thread's runtime cell while it is alive; the slot that owns it lives in runtime.cpp.
extern thread_local constinit RuntimeCell* t_runtime_cell;
RuntimeCell& runtime_tls_init();
} // namespace detail

// The thread's runtime cell, created on first use. Use after the thread's runtime was destroyed stops the program.
inline RuntimeCell& runtime_tls_app()
{
    if (RuntimeCell* cell = detail::t_runtime_cell) [[likely]]
        return *cell;
    return detail::runtime_tls_init();
}
// Destroys the thread's runtime now (thread teardown in the order the backend chooses); later use stops.
void runtime_tls_destroy();

// Looks the tracking node up again after the node arena or the observer changed.
inline void refresh_tracking_node(Runtime& rt)
{
    rt.tracking_node = rt.observer.version == 0 ? nullptr : rt.nodes.get(rt.observer);
}

// Arena operations on a borrowed runtime.
NodeKey insert_node(Runtime& rt, NodeKind kind, NodeKey owner, SourceLocation created_at);
void arena_track_read(Runtime& rt, NodeKey read);
void mark_subscribers(Runtime& rt, NodeKey changed, NodeMark mark);
// The same, given the live node the caller already looked up.
void mark_subscribers_of(Runtime& rt, NodeKey changed, ReactiveNode& node, NodeMark mark);

// Marks the subscribers of a node read by more than one reader and queues their effects.
[[gnu::noinline]] void mark_many_subscribers(Runtime& rt, ReactiveNode& node, NodeMark mark);

// The same for a node read by one reader, the most common case, which needs none of the loop's bookkeeping. Links
// always join two live nodes (disposal unlinks both ends), so the reader's key needs only the arena's one compare.
[[gnu::always_inline]] inline void mark_one_subscriber(Runtime& rt, const NodeLink& link, NodeMark mark)
{
    ReactiveNode* sub = rt.nodes.get_issued(link.key);
    if (!sub || sub->mark >= mark) [[unlikely]]
        return;
    // A running effect whose current run has not read this source yet no longer depends on it.
    if (sub->track_cursor != not_tracking && link.back >= sub->track_cursor) [[unlikely]]
        return;
    sub->mark = mark;
    if (sub->kind != NodeKind::Effect || sub->queued)
        return;
    sub->queued = true;
    if (!rt.pending.empty() && rt.pending_sorted) {
        const ReactiveNode* last = rt.nodes.get_issued(rt.pending.back());
        rt.pending_sorted = last && !(pending_order(*sub) < pending_order(*last));
    }
    rt.pending.push_back(link.key);
}

[[gnu::always_inline]] inline void mark_node_subscribers(Runtime& rt, ReactiveNode& node, NodeMark mark)
{
    size_t count = node.subscribers.size();
    if (count == 1) [[likely]]
        mark_one_subscriber(rt, node.subscribers[0], mark);
    else if (count != 0)
        mark_many_subscribers(rt, node, mark);
}

// Stamps an accepted write, marks its subscribers and answers the flush request when one is due.
std::optional<FlushHook> announce_write(Runtime& rt, NodeKey key);
// The same for the live node the caller already holds; answers whether a turn must be requested, in which case the
// caller hands out `flush_hook` (none when no hook is installed). Inlined into every write.
[[gnu::always_inline]] inline bool announce_write_of(Runtime& rt, ReactiveNode& node)
{
    node.changed_at = rt.clock++;
    mark_node_subscribers(rt, node, NodeMark::Dirty);
    if (rt.batch_depth != 0 || rt.flushing || rt.flush_scheduled)
        return false;
    rt.flush_scheduled = true;
    return true;
}

// Link upkeep. Each link is held at both of its ends and each end knows where the other sits, so a link is found
// and taken out in constant time however long the lists are.

// Links `observer` to `source` at the end of both lists.
void link_nodes(Runtime& rt, NodeKey observer_key, ReactiveNode& observer, NodeKey source_key, ReactiveNode& source);
// Tells the partner of `link` (an entry now at `at`) where it is: `partner_list` is the partner's list that holds
// the reverse entry (`subscribers` for an entry of a `sources` list, and the other way round).
inline void point_partner(Runtime& rt, const NodeLink& link, uint32_t at, NodeList ReactiveNode::*partner_list)
{
    if (ReactiveNode* partner = rt.nodes.get(link.key))
        (partner->*partner_list)[link.back].back = at;
}
// Takes the entry at `at` out of one end's list by moving the last entry into its place.
inline void remove_link_at(Runtime& rt, NodeList& list, uint32_t at, NodeList ReactiveNode::*partner_list)
{
    uint32_t last = uint32_t(list.size() - 1);
    if (at != last) {
        list[at] = list[last];
        point_partner(rt, list[at], at, partner_list);
    }
    list.pop_back();
}
// Takes the subscriber entry at `at` out of the source's list only (its reader no longer reads it).
inline void remove_subscriber_at(Runtime& rt, ReactiveNode& source, uint32_t at)
{
    // The last entry moved into the gap no longer stands in order, unless the gap was the end.
    if (at + 1 != source.subscribers.size())
        source.subscribers_ordered = false;
    remove_link_at(rt, source.subscribers, at, &ReactiveNode::sources);
    if (source.subscribers.size() < 2)
        source.subscribers_ordered = true;
}
// Takes the source entry at `at` out of the reader's list only (its source is going): a running effect keeps the
// order of the sources its run has confirmed, otherwise the last entry moves into its place.
void remove_source_entry(Runtime& rt, ReactiveNode& reader, uint32_t at);
// Unlinks the reader's sources from `keep` on, at both ends.
void drop_sources_from(Runtime& rt, ReactiveNode& reader, uint32_t keep);

// The common tracked read inside an effect: the run reads what its previous run read at this position. Sources
// never hold stale keys (disposal unlinks both ways), so a match needs no further check.
inline bool track_read_fast(Runtime& rt, NodeKey read)
{
    if (ReactiveNode* obs = rt.tracking_node) [[likely]] {
        uint32_t cursor = obs->track_cursor;
        if (cursor < obs->sources.size() && obs->sources[cursor].key == read) {
            obs->track_cursor = cursor + 1;
            return true;
        }
        return false;
    }
    NodeKey observer = rt.observer;
    if (observer.version == 0)
        return true;
    ReactiveNode* obs = rt.nodes.get(observer);
    if (!obs)
        return true;
    uint32_t cursor = obs->track_cursor;
    if (cursor < obs->sources.size() && obs->sources[cursor].key == read) {
        obs->track_cursor = cursor + 1;
        return true;
    }
    return false;
}

inline void track_read_in(Runtime& rt, NodeKey read)
{
    if (!track_read_fast(rt, read))
        arena_track_read(rt, read);
}

// A tracked read that answers the read node: when the running effect read the same source at this position last
// time, the link names a live node and one arena compare finds it; otherwise the read is recorded the long way and
// the node looked up (null when gone).
[[gnu::noinline]] ReactiveNode* track_and_find_slow(Runtime& rt, NodeKey read);
[[gnu::always_inline]] inline ReactiveNode* track_and_find(Runtime& rt, NodeKey read)
{
    if (ReactiveNode* obs = rt.tracking_node) [[likely]] {
        uint32_t cursor = obs->track_cursor;
        if (cursor < obs->sources.size() && obs->sources[cursor].key == read) [[likely]] {
            obs->track_cursor = cursor + 1;
            return rt.nodes.get_issued(read);
        }
    }
    return track_and_find_slow(rt, read);
}

// Registers a read of `read` by the current observer.
void track_read(NodeKey read);
// Records the read and hands out the node's value cell (none when the node is gone or holds none).
ValueCellRef source_cell_lookup(NodeKey key);
bool node_is_live(NodeKey key);
// A cleanup run before the effect's next run and when the node is disposed; dropped unrun on a stale key.
void add_node_cleanup(NodeKey node, Callback cleanup);

void install_flush_hook(FlushHook hook);
void install_spawner(Spawner spawner);

} // namespace qel_reactive
