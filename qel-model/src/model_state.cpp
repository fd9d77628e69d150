/*
 * Holds one thread's model state and carries each announced change to those who want it. A table
 * of path nodes gives addresses to places in the model, and reactive nodes subscribe to those
 * addresses. An announcement builds a change record only when a listener or the collector is there
 * to take it, passes it to the listeners, then to the collector, and then notifies subscribers
 * through one function pointer shared by all threads. Callbacks run with no cell borrowed, so they
 * may subscribe, unsubscribe or announce again.
 */
#include "qel_model/model_state.hpp"

#include "qel_base/borrow_cell.hpp"
#include "qel_base/thread_slot.hpp"

#include <algorithm>
#include <atomic>
#include <functional>
#include <unordered_map>

namespace qel_model {

namespace {

// Index and version are packed into one number, index 3 with version 1 giving 0x300000001, so a
// reused slot hashes differently from its earlier use. Paths and notification addresses share the
// same mixing.
struct NodeKeyHash {
    std::size_t operator()(std::pair<ModelNodeKey, std::int64_t> key) const { return mix(key.first, key.second); }
    std::size_t operator()(NotificationAddress address) const { return mix(address.parent, address.id); }
    static std::size_t mix(ModelNodeKey parent, std::int64_t id)
    {
        std::size_t h = std::hash<std::uint64_t> {}((std::uint64_t(parent.index) << 32) | parent.version);
        return h ^ (std::hash<std::int64_t> {}(id) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2));
    }
};

struct ModelNode {
    ModelNodeKey parent;
    std::int64_t id { 0 };
    // A key is good only while its version equals this one, which is how a key to an earlier
    // occupant of the slot is told apart.
    std::uint32_t version { 0 };
    std::uint32_t child_count { 0 };
    std::uint32_t pin_count { 0 };
    bool occupied { false };
};

struct NodeTable {
    // Starts with one occupied slot for the root, so the first node created gets index 1.
    std::vector<ModelNode> slots { root_node() };

    static ModelNode root_node()
    {
        ModelNode root;
        root.occupied = true;
        return root;
    }
    std::vector<std::uint32_t> vacant;
    // Finds a child by its parent's full key, version included, so children of an earlier occupant
    // of a slot are not found under the new one.
    std::unordered_map<std::pair<ModelNodeKey, std::int64_t>, ModelNodeKey, NodeKeyHash> path_index;

    bool alive(ModelNodeKey key) const
    {
        // The root counts as alive without a look at the table; for other keys the bounds test
        // must come first.
        if (key == ModelNodeKey::root())
            return true;
        return key.index < slots.size() && slots[key.index].occupied && slots[key.index].version == key.version;
    }
};

// The reactive nodes that stand for one address, in subscription order; usually one, sometimes a few (several
// layers observing one record).
struct SubscriberEntry {
    std::vector<ReactiveNodeKey> nodes;
};

struct ModelThreadState {
    // No value means nobody collects; an empty list means collecting has begun and nothing has
    // come in yet.
    qel::BorrowCell<std::optional<std::vector<ChangeRecord>>> collector;
    qel::BorrowCell<std::vector<std::pair<std::uint64_t, ChangeListener>>> listeners;
    std::optional<StaticText> origin;
    qel::BorrowCell<NodeTable> nodes;
    qel::BorrowCell<std::unordered_map<NotificationAddress, SubscriberEntry, NodeKeyHash>> subscribers;
    std::uint64_t next_listener_id { 1 };
    // Counts those that need changes captured, while `capture_forced` is a separate switch. Either
    // one is enough for `model_state_flag`.
    std::uint32_t capture_count { 0 };
    bool capture_forced { false };
    // Stops records from `announce_change` and `announce_record_changes`; subscribers are still
    // notified, so views stay current.
    bool recording_paused { false };
};

// Held through a pointer: the state is neither copyable nor movable.
thread_local qel::ThreadSlot<std::unique_ptr<ModelThreadState>> t_slot;

ModelThreadState& state()
{
    auto* held = t_slot.get_or_init([] { return std::make_unique<ModelThreadState>(); });
    // Panics rather than building a second state during thread exit, which would have lost the
    // listeners and subscribers.
    if (!held)
        qel::panic("qel-model: thread state accessed after this thread's state was destroyed");
    return **held;
}

// The state when it is alive, without creating it.
ModelThreadState* existing_state()
{
    // For clean-up code that may run while the thread is ending: with no state left there is
    // nothing to undo.
    auto* held = t_slot.get();
    return held ? held->get() : nullptr;
}

std::atomic<NotifyNodeChanged> g_notify_node_changed { nullptr };

std::optional<ModelNodeKey> lookup_in(const NodeTable& table, ModelNodeKey parent, std::int64_t id)
{
    auto found = table.path_index.find({ parent, id });
    // An index entry whose node is no longer alive counts as absent.
    if (found == table.path_index.end() || !table.alive(found->second))
        return std::nullopt;
    return found->second;
}

} // namespace

bool install_notify_node_changed(NotifyNodeChanged notify)
{
    NotifyNodeChanged expected = nullptr;
    // Only the first function is kept; a later call answers false and changes nothing.
    return g_notify_node_changed.compare_exchange_strong(expected, notify);
}

ModelNodeKey model_node_get_or_create(ModelNodeKey parent, std::int64_t id)
{
    auto table = state().nodes.borrow_mut();
    if (auto found = table->path_index.find({ parent, id }); found != table->path_index.end())
        return found->second;
    ModelNodeKey key;
    // A vacant slot is reused with its current version copied into the key. The counts are reset
    // because they belonged to the previous node.
    if (!table->vacant.empty()) {
        key.index = table->vacant.back();
        table->vacant.pop_back();
        ModelNode& node = table->slots[key.index];
        node.parent = parent;
        node.id = id;
        node.child_count = 0;
        node.pin_count = 0;
        node.occupied = true;
        key.version = node.version;
    } else {
        key.index = std::uint32_t(table->slots.size());
        ModelNode& node = table->slots.emplace_back();
        node.parent = parent;
        node.id = id;
        node.occupied = true;
    }
    table->path_index.emplace(std::pair { parent, id }, key);
    // The root's children are not counted, and a dead parent is skipped because its slot may now
    // belong to another node.
    if (parent != ModelNodeKey::root() && table->alive(parent))
        ++table->slots[parent.index].child_count;
    return key;
}

std::optional<ModelNodeKey> model_node_lookup(ModelNodeKey parent, std::int64_t id)
{
    // Looks without creating, so asking about a path does not grow the table.
    auto table = state().nodes.borrow();
    return lookup_in(*table, parent, id);
}

bool model_entry_alive(ModelNodeKey key)
{
    return state().nodes.borrow()->alive(key);
}

bool model_node_in_use(ModelNodeKey parent, std::int64_t id)
{
    auto table = state().nodes.borrow();
    auto key = lookup_in(*table, parent, id);
    // A missing node and the root both answer false. After node 42 is created under node 7, node 7
    // is in use through its child, while 42 is not until it gets a child or a pin.
    if (!key || *key == ModelNodeKey::root())
        return false;
    const ModelNode& node = table->slots[key->index];
    return node.child_count != 0 || node.pin_count != 0;
}

void add_address_subscriber(NotificationAddress address, ReactiveNodeKey node)
{
    auto subscribers = state().subscribers.borrow_mut();
    std::vector<ReactiveNodeKey>& nodes = (*subscribers)[address].nodes;
    // A node is listed once per address, so subscribing twice does not notify it twice there.
    if (std::find(nodes.begin(), nodes.end(), node) == nodes.end())
        nodes.push_back(node);
}

void remove_address_subscriber(NotificationAddress address, ReactiveNodeKey node)
{
    auto subscribers = state().subscribers.borrow_mut();
    auto found = subscribers->find(address);
    if (found == subscribers->end())
        return;
    std::erase(found->second.nodes, node);
    // Empty entries are removed because `address_has_subscriber` tests only whether an entry
    // exists.
    if (found->second.nodes.empty())
        subscribers->erase(found);
}

bool address_has_subscriber(NotificationAddress address)
{
    return state().subscribers.borrow()->contains(address);
}

void install_change_collector()
{
    auto collector = state().collector.borrow_mut();
    // A second install keeps the records already gathered.
    if (!*collector)
        collector->emplace();
}

std::optional<std::vector<ChangeRecord>> take_change_collector()
{
    // Taking the list also ends collecting: later records are dropped until a collector is
    // installed again.
    return std::exchange(*state().collector.borrow_mut(), std::nullopt);
}

bool change_collector_installed()
{
    return state().collector.borrow()->has_value();
}

void push_change_record(ChangeRecord record)
{
    auto collector = state().collector.borrow_mut();
    if (*collector)
        (*collector)->push_back(std::move(record));
}

bool model_state_flag()
{
    auto& s = state();
    return s.capture_forced || s.capture_count != 0;
}

void set_capture_forced(bool forced)
{
    state().capture_forced = forced;
}

void raise_capture_count()
{
    ++state().capture_count;
}

void lower_capture_count()
{
    // Stops at zero, since the unsigned count would otherwise wrap to a huge value and leave
    // capturing on.
    if (auto* s = existing_state(); s && s->capture_count > 0)
        --s->capture_count;
}

bool change_recording_paused()
{
    return state().recording_paused;
}

void set_change_recording_paused(bool paused)
{
    state().recording_paused = paused;
}

std::optional<StaticText> change_origin()
{
    return state().origin;
}

// Scopes nest by each saving the origin it replaces, so they must end in reverse order and on the
// thread that opened them.
ChangeOriginScope::ChangeOriginScope(std::optional<StaticText> origin)
    : m_saved(std::exchange(state().origin, origin))
{ }

ChangeOriginScope::~ChangeOriginScope()
{
    if (auto* s = existing_state())
        s->origin = m_saved;
}

bool listeners_present()
{
    return !state().listeners.borrow()->empty();
}

std::uint64_t add_listener(ChangeListener listener)
{
    auto& s = state();
    std::uint64_t id = s.next_listener_id++;
    s.listeners.borrow_mut()->emplace_back(id, std::move(listener));
    return id;
}

void remove_listener(std::uint64_t id)
{
    auto* s = existing_state();
    if (!s)
        return;
    std::vector<ChangeListener> released;
    {
        auto listeners = s->listeners.borrow_mut();
        for (auto it = listeners->begin(); it != listeners->end();) {
            if (it->first == id) {
                released.push_back(std::move(it->second));
                it = listeners->erase(it);
            } else {
                ++it;
            }
        }
    }
    // The closures are released here, after the borrow: their captures may own things that call back in.
}

void dispatch_to_listeners(const ChangeRecord& record)
{
    // Working on copies lets a listener add or remove listeners while it runs. One removed during
    // the dispatch still hears this record; one added hears only later ones.
    std::vector<ChangeListener> copies;
    {
        auto listeners = state().listeners.borrow();
        copies.reserve(listeners->size());
        for (auto& [id, listener] : *listeners)
            copies.push_back(listener);
    }
    for (auto& listener : copies) {
        listener(record);
        listener = {};
    }
}

void notify_change_subscribers(NotificationAddress address)
{
    auto& s = state();
    // Collects the address and then those of its ancestors. For the path 7, 42, 3 that is 3 under
    // node 42, then 42 under node 7, then 7 under the root. The walk stops early at a node that is
    // no longer alive.
    std::vector<NotificationAddress> addresses { address };
    {
        auto table = s.nodes.borrow();
        ModelNodeKey key = address.parent;
        while (key != ModelNodeKey::root() && table->alive(key)) {
            const ModelNode& node = table->slots[key.index];
            addresses.push_back({ node.parent, node.id });
            key = node.parent;
        }
    }
    // All nodes are gathered before the first is notified, because a notification may change the
    // subscriptions. A node subscribed at two of the addresses appears twice and is notified
    // twice.
    std::vector<ReactiveNodeKey> nodes;
    {
        auto subscribers = s.subscribers.borrow();
        for (auto& each : addresses) {
            if (auto found = subscribers->find(each); found != subscribers->end())
                nodes.insert(nodes.end(), found->second.nodes.begin(), found->second.nodes.end());
        }
    }
    auto notify = g_notify_node_changed.load(std::memory_order_acquire);
    if (!notify)
        return;
    for (auto node : nodes)
        notify(node);
}

void announce_path_change(std::span<const std::int64_t> path, StaticText label, ChangeKind kind)
{
    if (path.empty())
        return;
    auto& s = state();
    NotificationAddress address { ModelNodeKey::root(), path.back() };
    {
        auto table = s.nodes.borrow();
        ModelNodeKey current = ModelNodeKey::root();
        bool resolved = true;
        // Only the ids before the last need nodes. If one has none, the change is reported at that
        // id: for 7, 42, 3 with a node for 7 but none for 42, the address is 42 under node 7.
        for (std::size_t i = 0; i + 1 < path.size(); ++i) {
            auto found = lookup_in(*table, current, path[i]);
            if (!found) {
                address = { current, path[i] };
                resolved = false;
                break;
            }
            current = *found;
        }
        if (resolved)
            address = { current, path.back() };
    }
    // Read before the listeners run, so a collector that a listener installs does not receive this
    // record.
    bool collector = change_collector_installed();
    if (collector || listeners_present()) {
        ChangeRecord record {
            .path = { path.begin(), path.end() },
            .label = label,
            .first = {},
            .second = {},
            .origin = s.origin,
            .kind = kind,
        };
        dispatch_to_listeners(record);
        if (collector)
            push_change_record(std::move(record));
    }
    notify_change_subscribers(address);
}

void notify_record_ids(std::span<const std::int64_t> path, StaticText label)
{
    announce_path_change(path, label, ChangeKind::FieldSet);
}

void announce_change(std::span<const std::int64_t> path, NotificationAddress address, ChangeKind kind, StaticText label,
    SharedValue first, SharedValue second)
{
    auto& s = state();
    if (s.recording_paused) {
        notify_change_subscribers(address);
        return;
    }
    bool collector = change_collector_installed();
    // With nobody to take a record, the path is not copied and the captured values are simply
    // released.
    if (!collector && !listeners_present()) {
        notify_change_subscribers(address);
        return;
    }
    ChangeRecord record {
        .path = { path.begin(), path.end() },
        .label = label,
        .first = std::move(first),
        .second = std::move(second),
        .origin = s.origin,
        .kind = kind,
    };
    // Listeners come first because the collector takes the record by move.
    dispatch_to_listeners(record);
    if (collector)
        push_change_record(std::move(record));
    notify_change_subscribers(address);
}

void announce_record_changes(std::int64_t store_id, ModelNodeKey store_node, std::span<const std::int64_t> record_ids,
    ChangeKind kind, StaticText label)
{
    auto& s = state();
    // Whether to record, the listeners and the notify function are fixed once for the whole batch,
    // so what a callback changes there takes effect from the next call.
    bool collector = !s.recording_paused && change_collector_installed();
    bool build = collector || (!s.recording_paused && listeners_present());
    std::vector<ChangeListener> copies;
    if (build) {
        auto listeners = s.listeners.borrow();
        copies.reserve(listeners->size());
        for (auto& [id, listener] : *listeners)
            copies.push_back(listener);
    }
    auto notify = g_notify_node_changed.load(std::memory_order_acquire);
    // One record serves all ids; the 0 in its path is replaced by each id in turn.
    ChangeRecord record {
        .path = { store_id, 0 },
        .label = label,
        .first = {},
        .second = {},
        .origin = s.origin,
        .kind = kind,
    };
    std::vector<ReactiveNodeKey> nodes;
    // Each record is finished before the next begins: for ids 41 and 42, listeners and subscribers
    // of 41 run before listeners hear of 42.
    for (std::int64_t id : record_ids) {
        if (build) {
            record.path[1] = id;
            // Read again for each id, since a callback may have changed the origin.
            record.origin = s.origin;
            for (auto& listener : copies)
                listener(record);
            if (collector)
                push_change_record(record);
        }
        {
            auto subscribers = s.subscribers.borrow();
            if (subscribers->empty())
                continue;
            // Looks only at the record's own address. Ancestors are not visited, so subscribers of
            // the store as a whole are not notified from here.
            auto found = subscribers->find(NotificationAddress { store_node, id });
            if (found == subscribers->end())
                continue;
            // Copied so that the borrow ends before the callbacks run; `assign` also clears out
            // the previous id's nodes.
            nodes.assign(found->second.nodes.begin(), found->second.nodes.end());
        }
        if (notify) {
            for (auto node : nodes)
                notify(node);
        }
    }
}

} // namespace qel_model
