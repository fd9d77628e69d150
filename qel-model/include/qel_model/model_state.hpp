// The per-thread side of the model stores: model nodes that give every store, record and field a small key on this
// thread, the change listeners, the change origin, and the notification of the reactive nodes that subscribe to a
// changed address or to any address above it. Nothing here crosses threads or takes a lock; nothing calls out (to
// listeners or the reactive runtime) while a borrow of the thread state is held.
#pragma once

#include "qel_model/change_record.hpp"

#include "qel_base/shared_fn.hpp"
#include "qel_base/slot_map.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace qel_model {

// Slot index first, version second (the reverse of the reactive runtime's keys). (0, 0) is the root, always live.
struct ModelNodeKey {
    std::uint32_t index { 0 };
    std::uint32_t version { 0 };
    static constexpr ModelNodeKey root() { return {}; }
    friend constexpr bool operator==(ModelNodeKey, ModelNodeKey) = default;
};

// A model node's address is its parent's key with its own id. Store changes use (store node, -1), record changes
// (store node, record key), field changes (record node, field hash).
struct NotificationAddress {
    ModelNodeKey parent;
    std::int64_t id { 0 };
    friend constexpr bool operator==(NotificationAddress, NotificationAddress) = default;
};

// The reactive side: a node of the calling thread's reactive runtime, keyed as the runtime keys its nodes.
using ReactiveNodeKey = qel::SlotKey;
using NotifyNodeChanged = void (*)(ReactiveNodeKey);

// Installed once per process by the reactive layer (its `notify_node_changed`: mark a live source node changed and
// its dependants dirty, request a flush; pass over a stale key). Later installs are ignored and answer false. Until
// one is installed, subscribers are found but nobody is woken.
bool install_notify_node_changed(NotifyNodeChanged notify);

// Model nodes.
ModelNodeKey model_node_get_or_create(ModelNodeKey parent, std::int64_t id);
std::optional<ModelNodeKey> model_node_lookup(ModelNodeKey parent, std::int64_t id);
bool model_entry_alive(ModelNodeKey key);
bool model_node_in_use(ModelNodeKey parent, std::int64_t id);

// Subscribers: the reactive nodes that stand for an address, notified in subscription order. Several layers may
// observe one record (a view and a worker), so an address takes any number of nodes, each subscribed once. A read
// of a record or field subscribes through this.
void add_address_subscriber(NotificationAddress address, ReactiveNodeKey node);
bool address_has_subscriber(NotificationAddress address);
// Withdraws `node`'s subscription to the address; the other nodes' subscriptions stay.
void remove_address_subscriber(NotificationAddress address, ReactiveNodeKey node);

// The collector: absent until installed; while installed, every change record built on this thread is appended.
void install_change_collector();
std::optional<std::vector<ChangeRecord>> take_change_collector();
bool change_collector_installed();
void push_change_record(ChangeRecord record);

// Value capture: on while `capture_forced` is set or `capture_count` is not zero.
bool model_state_flag();
void set_capture_forced(bool forced);
void raise_capture_count();
// Never below 0; does nothing once the thread's state is destroyed.
void lower_capture_count();

// While paused, store mutations only notify and build no change record.
bool change_recording_paused();
void set_change_recording_paused(bool paused);

// The change origin copied into every change record made on this thread.
std::optional<StaticText> change_origin();

// Puts an origin in force for its lifetime and restores the previous one, also on unwinding.
class ChangeOriginScope {
public:
    explicit ChangeOriginScope(std::optional<StaticText> origin);
    ~ChangeOriginScope();
    ChangeOriginScope(const ChangeOriginScope&) = delete;
    ChangeOriginScope& operator=(const ChangeOriginScope&) = delete;

private:
    std::optional<StaticText> m_saved;
};

template<typename Job> decltype(auto) with_change_origin(StaticText origin, Job&& job)
{
    ChangeOriginScope scope(origin);
    return std::forward<Job>(job)();
}

// Listeners receive every change record built on this thread, in registration order.
using ChangeListener = qel::SharedFn<void(const ChangeRecord&)>;
bool listeners_present();
std::uint64_t add_listener(ChangeListener listener);
void remove_listener(std::uint64_t id);
void dispatch_to_listeners(const ChangeRecord& record);

// Notifies the subscribers of the address and of every address above it, innermost first.
void notify_change_subscribers(NotificationAddress address);

// Announces a change named by its path alone (resolved through the model nodes); never captures values and ignores
// the pause setting.
void announce_path_change(std::span<const std::int64_t> path, StaticText label, ChangeKind kind);
void notify_record_ids(std::span<const std::int64_t> path, StaticText label);

// The announcing steps shared by every record, store and field change of the stores: notify only when paused or
// when nobody listens; otherwise build the record, hand it to the listeners, then to the collector, then notify.
void announce_change(std::span<const std::int64_t> path, NotificationAddress address, ChangeKind kind, StaticText label,
    SharedValue first = {}, SharedValue second = {});

// The same steps for a run of record changes of one store, all of one kind and label and without values: each record
// gets its own change record and its own address's subscribers are notified, while the listeners are copied once for
// the run. The addresses above the records are left to the store change that follows the run.
void announce_record_changes(std::int64_t store_id, ModelNodeKey store_node, std::span<const std::int64_t> record_ids,
    ChangeKind kind, StaticText label);

} // namespace qel_model
