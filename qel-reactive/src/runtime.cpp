/*
 * Keeps each thread's reactive graph, in which every dependency is stored as two links, one in the
 * reader and one in the source, each holding the other's position. Reads during a tracked run are
 * matched against the previous run's sources by a cursor, so an unchanged run relinks nothing.
 * Writes mark the subscribers and queue effects in rt.pending, and the flush hook is handed back
 * to run once the runtime is no longer borrowed. Any code that moves a link must also correct its
 * partner's position.
 */
#include "qel_reactive/runtime.hpp"

#include "qel_base/thread_slot.hpp"
#include "qel_reactive/signal.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <tuple>

namespace qel_reactive {

std::string format_location(const SourceLocation& location)
{
    return fmt::format("{}:{}:{}", location.file_name(), location.line(), location.column());
}

namespace {

// Owns the runtime; clears the fast pointer before the runtime goes, so late users meet the destroyed state.
struct RuntimeSlot {
    qel::ThreadSlot<RuntimeCell> slot;
    // A destructor's body runs before the members are destroyed, so the pointer is already null
    // while the slot tears the runtime down.
    ~RuntimeSlot() { detail::t_runtime_cell = nullptr; }
};
thread_local RuntimeSlot t_runtime;

} // namespace

namespace detail {

// Constant-initialised and trivially destroyed, so it can still be read while the thread's other
// objects are being destroyed.
thread_local constinit RuntimeCell* t_runtime_cell = nullptr;

RuntimeCell& runtime_tls_init()
{
    // Builds the runtime on first use; a null result means the slot was already destroyed, and it
    // is not built again.
    RuntimeCell* cell = t_runtime.slot.get_or_init([] { return runtime_new(); });
    if (!cell)
        qel::panic("qel-reactive: the thread's runtime was used after it was destroyed");
    t_runtime_cell = cell;
    return *cell;
}

} // namespace detail

Runtime runtime_new()
{
    Runtime rt;
    NodeKey root = rt.owners.insert(Owner {});
    rt.root_owner = root;
    // The root is also the first current owner, so whatever is created outside any other scope
    // belongs to it.
    rt.current_owner = root;
    return rt;
}

void runtime_tls_destroy()
{
    detail::t_runtime_cell = nullptr;
    t_runtime.slot.destroy();
}

// Adds a node at its owner's depth. If the owner is gone, the node becomes an orphan of depth 0
// that no owner lists, so disposing an owner does not remove it.
NodeKey insert_node(Runtime& rt, NodeKind kind, NodeKey owner, SourceLocation created_at)
{
    Owner* parent = rt.owners.get(owner);
    ReactiveNode node;
    node.kind = kind;
    node.owner = owner;
    node.created_at = created_at;
    node.depth = parent ? parent->depth : 0;
    node.orphan = !parent;
    node.created_seq = rt.next_sequence++;
    NodeKey key = rt.nodes.insert(std::move(node));
    // Must follow a change to the node arena; remove_owner_locked does the same after removing a
    // node.
    refresh_tracking_node(rt);
    if (parent)
        parent->nodes.push_back(key);
    return key;
}

namespace {

// Swaps two source entries of a reader, keeping their partners' positions right.
void swap_sources(Runtime& rt, ReactiveNode& reader, uint32_t a, uint32_t b)
{
    // Without this, equal positions would only repeat the same partner update.
    if (a == b)
        return;
    std::swap(reader.sources[a], reader.sources[b]);
    point_partner(rt, reader.sources[a], a, &ReactiveNode::subscribers);
    point_partner(rt, reader.sources[b], b, &ReactiveNode::subscribers);
}

} // namespace

void link_nodes(Runtime& rt, NodeKey observer_key, ReactiveNode& observer, NodeKey source_key, ReactiveNode& source)
{
    // Comparing with the last subscriber is enough, since the flag says that those before it are
    // already in order. Equal orders keep the flag.
    if (source.subscribers_ordered && !source.subscribers.empty()) {
        const ReactiveNode* last = rt.nodes.get(source.subscribers.back().key);
        if (!last || pending_order(observer) < pending_order(*last))
            source.subscribers_ordered = false;
    }
    // Each link stores the index of the other. With 2 sources and 5 subscribers beforehand, the
    // new sources[2] holds 5 and the new subscribers[5] holds 2.
    observer.sources.push_back({ source_key, uint32_t(source.subscribers.size()) });
    source.subscribers.push_back({ observer_key, uint32_t(observer.sources.size() - 1) });
}

void remove_source_entry(Runtime& rt, ReactiveNode& reader, uint32_t at)
{
    NodeList& sources = reader.sources;
    // Entries before the cursor are those the current run has read. Outside that part the order
    // carries no meaning, so the general removal will do.
    if (reader.track_cursor == not_tracking || at >= reader.track_cursor) {
        remove_link_at(rt, sources, at, &ReactiveNode::subscribers);
        return;
    }
    // Shifts instead of filling the gap from the end, which could bring an unread source into the
    // read part. From A B C D with cursor 3, removing A leaves B C D with cursor 2, and D still
    // counts as unread.
    sources.erase(sources.begin() + at);
    --reader.track_cursor;
    for (uint32_t i = at; i < sources.size(); ++i)
        point_partner(rt, sources[i], i, &ReactiveNode::subscribers);
}

// Keeps the first entries and unlinks the rest: with 5 sources and keep 3, it visits 4, then 3.
// The value of keep must not exceed the list's size, or the resize would add empty links.
void drop_sources_from(Runtime& rt, ReactiveNode& reader, uint32_t keep)
{
    // From the end, so that the reader's own list only shrinks.
    for (size_t i = reader.sources.size(); i-- > keep;) {
        const NodeLink& link = reader.sources[i];
        if (ReactiveNode* source = rt.nodes.get(link.key))
            remove_subscriber_at(rt, *source, link.back);
    }
    reader.sources.resize(keep);
}

void arena_track_read(Runtime& rt, NodeKey read)
{
    NodeKey observer = rt.observer;
    // Nothing is linked without an observer (version 0) or when a node reads itself.
    if (observer.version == 0 || observer == read)
        return;
    ReactiveNode* obs = rt.nodes.get(observer);
    ReactiveNode* src = rt.nodes.get(read);
    if (!obs || !src)
        return;
    NodeList& sources = obs->sources;
    uint32_t cursor = obs->track_cursor;
    // With no run being tracked, links are only added, and a source that is already listed is not
    // linked twice.
    if (cursor == not_tracking) {
        if (!sources.contains(read))
            link_nodes(rt, observer, *obs, read, *src);
        return;
    }
    // The common case: this run reads what the previous run read, in the same order.
    if (cursor < sources.size() && sources[cursor].key == read) {
        ++obs->track_cursor;
        return;
    }
    size_t found = sources.find(read);
    // Already read in this run.
    if (found < cursor)
        return;
    // The new link is appended at the old size, which is exactly what found holds, so the swap
    // below works for both cases.
    if (found == sources.size())
        link_nodes(rt, observer, *obs, read, *src);
    // From A B C with cursor 1, reading C gives A C B with cursor 2. Sources not read again thus
    // gather past the cursor, where drop_sources_from can cut them off.
    swap_sources(rt, *obs, cursor, uint32_t(found));
    ++obs->track_cursor;
}

void mark_subscribers(Runtime& rt, NodeKey changed, NodeMark mark)
{
    mark_subscribers_of(rt, changed, rt.nodes[changed], mark);
}

namespace {

// The loop of `mark_many_subscribers`. Links always join two live nodes (disposal unlinks both ends), so a
// subscriber's key needs no liveness check beyond the arena's one compare. The queue stays known to be sorted while
// each entry comes no earlier in turn order than the one before; subscribers that stand in turn order are queued in
// that order, so then only the first one queued is compared, with the entry before it.
template<bool ordered>
[[gnu::always_inline]] inline void mark_subscribers_in(Runtime& rt, ReactiveNode& node, NodeMark mark)
{
    size_t before = rt.pending.size();
    bool sorted = rt.pending_sorted;
    PendingOrder previous = 0;
    if constexpr (!ordered) {
        if (before != 0) {
            // A key that went stale since it was queued has no order: the round is then sorted before it runs.
            if (const ReactiveNode* queued = rt.nodes.get_issued(rt.pending.back()))
                previous = pending_order(*queued);
            else
                sorted = false;
        }
    }
    // Nothing else touches the queue while the subscribers are marked.
    NodeKey* tail = rt.pending.reserve_tail(node.subscribers.size());
    for (const NodeLink& link : node.subscribers) {
        ReactiveNode* sub = rt.nodes.get_issued(link.key);
        // Marks only rise here, so a subscriber already marked as strongly is left alone.
        if (!sub || sub->mark >= mark) [[unlikely]]
            continue;
        // A running effect whose current run has not read this source yet no longer depends on it: the link sits
        // past the sources the run has confirmed.
        if (sub->track_cursor != not_tracking && link.back >= sub->track_cursor) [[unlikely]]
            continue;
        sub->mark = mark;
        // The queued flag keeps an effect from entering the queue twice, however many of its
        // sources change.
        if (sub->kind == NodeKind::Effect && !sub->queued) {
            sub->queued = true;
            if constexpr (!ordered) {
                PendingOrder order = pending_order(*sub);
                // Once false, this stays false: orders 3, 7, 5 clear it at 5, and a later 9 does
                // not set it again.
                sorted &= !(order < previous);
                previous = order;
            }
            *tail++ = link.key;
        }
    }
    // At most one key was written per subscriber, so the reserved space suffices; the commit sets
    // the queue's length to what was really written.
    rt.pending.commit_tail(tail);
    if constexpr (ordered) {
        // If the queue ended with order 4 and 6 and 9 were added, only 6 is compared with 4. The
        // entry before may have gone stale, which counts as unsorted; the first new one was found
        // live in the loop.
        if (before != 0 && rt.pending.size() != before && sorted) {
            const ReactiveNode* last = rt.nodes.get_issued(rt.pending[before - 1]);
            const ReactiveNode* first = rt.nodes.get_issued(rt.pending[before]);
            sorted = last && !(pending_order(*first) < pending_order(*last));
        }
    }
    rt.pending_sorted = sorted;
}

} // namespace

void mark_many_subscribers(Runtime& rt, ReactiveNode& node, NodeMark mark)
{
    // Chosen once per call, so the loop itself does not test the flag for each subscriber.
    if (node.subscribers_ordered) [[likely]]
        mark_subscribers_in<true>(rt, node, mark);
    else
        mark_subscribers_in<false>(rt, node, mark);
}

void mark_subscribers_of(Runtime& rt, NodeKey, ReactiveNode& node, NodeMark mark)
{
    mark_node_subscribers(rt, node, mark);
}

// Returns a copy of the hook for the caller to run after its borrow ends, or nothing if this write
// needs no flush.
std::optional<FlushHook> announce_write(Runtime& rt, NodeKey key)
{
    if (announce_write_of(rt, rt.nodes[key]))
        return rt.flush_hook;
    return std::nullopt;
}

ReactiveNode* track_and_find_slow(Runtime& rt, NodeKey read)
{
    track_read_in(rt, read);
    return rt.nodes.get(read);
}

void track_read(NodeKey read)
{
    auto rt = runtime_tls_app().borrow_mut();
    arena_track_read(*rt, read);
}

// Hands out a reference to the cell, not the value, so the caller can read it after the borrow
// ends. It is empty if the node is gone.
ValueCellRef source_cell_lookup(NodeKey key)
{
    auto rt = runtime_tls_app().borrow_mut();
    ReactiveNode* node = track_and_find(*rt, key);
    if (!node)
        return {};
    return node->value;
}

bool node_is_live(NodeKey key)
{
    auto rt = runtime_tls_app().borrow_mut();
    return rt->nodes.contains(key);
}

// A cleanup for a node that is already gone is dropped without being run.
void add_node_cleanup(NodeKey node, Callback cleanup)
{
    auto rt = runtime_tls_app().borrow_mut();
    if (ReactiveNode* target = rt->nodes.get(node)) {
        if (!target->cleanups)
            target->cleanups = std::make_unique<std::vector<Callback>>();
        target->cleanups->push_back(std::move(cleanup));
        target->has_cleanups = true;
    }
}

void install_flush_hook(FlushHook hook)
{
    // Declared outside the block so that the old hook is destroyed after the borrow ends, in case
    // its destructor reaches the runtime.
    std::optional<FlushHook> previous;
    {
        auto rt = runtime_tls_app().borrow_mut();
        previous = std::exchange(rt->flush_hook, std::move(hook));
    }
}

void install_spawner(Spawner spawner)
{
    // Outlives the borrow for the same reason as in install_flush_hook.
    std::optional<Spawner> previous;
    {
        auto rt = runtime_tls_app().borrow_mut();
        previous = std::exchange(rt->spawner, std::move(spawner));
    }
}

namespace detail {

void disposed_read(SourceLocation created_at, SourceLocation read_at)
{
    std::string text = fmt::format(
        "qel-reactive: read of disposed Signal created at {} (use try_with in closures that can outlive their scope)",
        format_location(created_at));
    qel::panic_at(std::move(text), read_at);
}

std::optional<FlushHook> flush_request(WriteEnd end)
{
    if (end != WriteEnd::RequestTurn)
        return std::nullopt;
    auto rt = runtime_tls_app().borrow_mut();
    return rt->flush_hook;
}

// A write to a disposed signal is only recorded. Otherwise the hook is fetched first and its
// borrow is over before run_flush gets it.
void finish_write(WriteEnd end, SourceLocation at)
{
    if (end == WriteEnd::Gone)
        record_disposed_write(at);
    else
        run_flush(flush_request(end));
}

void write_during_read()
{
    qel::panic("qel-reactive: wrote to a Signal while a with()/try_with() read of it is still in flight — the write "
               "would be lost. Finish the read closure first (copy the value out with get()) and write after it "
               "returns.");
}

// Keeps one entry per place in the source, so a write repeated in a loop does not grow the list.
void record_disposed_write(SourceLocation at)
{
    auto rt = runtime_tls_app().borrow_mut();
    for (const SourceLocation& site : rt->disposed_write_sites) {
        // File names are compared by content, since equal names may sit at different addresses.
        if (site.line() == at.line() && site.column() == at.column()
            && std::string_view(site.file_name()) == at.file_name())
            return;
    }
    rt->disposed_write_sites.push_back(at);
}

NodeKey create_source(NodeKey owner, ValueCellRef value, SourceLocation created_at)
{
    auto rt = runtime_tls_app().borrow_mut();
    NodeKey key = insert_node(*rt, NodeKind::Source, owner, created_at);
    // Set under the same borrow as the insertion, so other code does not find the node without its
    // value.
    rt->nodes[key].value = std::move(value);
    return key;
}

} // namespace detail

Signal<uint64_t> create_stored_signal(SourceLocation created_at)
{
    return create_signal<uint64_t>(0, created_at);
}

// The node must hold a uint64_t, as those from create_stored_signal do; raising the counter is
// what makes its readers see a change. A node that is gone is skipped silently.
void notify_node_changed(NodeKey key)
{
    if (!node_is_live(key))
        return;
    detail::run_flush(signal_write_update<uint64_t>(key, [](uint64_t& counter) { ++counter; }));
}

void store_signal_set(Signal<std::optional<std::string>> signal, std::optional<std::string> value)
{
    detail::run_flush(signal_write_replace(signal.key(), std::move(value)));
}

std::vector<SourceLocation> disposed_write_sites()
{
    auto rt = runtime_tls_app().borrow_mut();
    // Returns a copy, which later recorded writes do not alter.
    return rt->disposed_write_sites;
}

} // namespace qel_reactive
