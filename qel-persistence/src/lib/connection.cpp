/*
 * Sits between the in-memory model and the database driver. A change listener sorts each model
 * change into pending edits for the next commit, then marks live queries and passes the change to
 * the relations; a turn-end hook commits what is pending. Reactive signals for single records live
 * in a table per thread, shared by the connections on it and counted by holds. Listeners and hooks
 * carry weak pointers, so they do not prolong a connection's life. Borrows are mostly kept to
 * short blocks, because the code that follows may need the same cell again.
 */
#include "qel_persistence/connection.hpp"

#include "qel_base/log.hpp"
#include "qel_base/thread_slot.hpp"
#include "qel_base/try.hpp"
#include "qel_model/model_state.hpp"
#include "qel_persistence/row_readers.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/owner.hpp"
#include <algorithm>
#include <atomic>

QEL_TYPE_NAME(qel_persistence::QueryStatus, "QueryStatus");

namespace qel_persistence {

namespace {

// Linear search that keeps the order of first insertion: pushing a, b, a leaves a, b.
template<typename T> void push_unique(std::vector<T>& list, const T& value)
{
    if (std::find(list.begin(), list.end(), value) == list.end())
        list.push_back(value);
}

// Both the initial registrar and the one put back when null is installed, so the pointer loaded by
// register_auto_commit_hook is never null.
void default_turn_end_registrar(qel::SharedFn<void()> hook)
{
    qel_reactive::on_turn_end(std::move(hook));
}

// Shared by all threads, unlike the per-thread state below, hence atomic.
std::atomic<TurnEndRegistrar> s_turn_end_registrar { &default_turn_end_registrar };

// Weak entries: being listed does not keep a connection open, and expired ones stay until the next
// registration sweeps them out.
thread_local qel::ThreadSlot<std::vector<std::weak_ptr<Connection>>> t_live_connections;

std::vector<std::weak_ptr<Connection>>& live_connection_list()
{
    return t_live_connections.expect("qel_persistence live connections");
}

// Packs the parent into one word, index in the high half and version in the low half, so index 1
// with version 2 gives 0x100000002. Multiplying the id's hash by a large odd number spreads small
// consecutive ids over the high bits before the two are mixed.
struct AddressHash {
    size_t operator()(qel_model::NotificationAddress address) const
    {
        uint64_t parent = (uint64_t(address.parent.index) << 32) | address.parent.version;
        return std::hash<uint64_t> {}(parent) ^ (std::hash<int64_t> {}(address.id) * 0x9e3779b97f4a7c15ull);
    }
};

struct RecordNode {
    qel_reactive::Signal<uint64_t> signal;
    // The node's own owner, so that one record's node can go without the others.
    qel_reactive::NodeKey owner;
    // Number of acquire_record_node calls not yet given back. Two acquires and two releases run 1,
    // 2, 1, 0, and the node is disposed at 0.
    uint32_t holds { 0 };
};

// Each record's owner is created under the root, while the map finds the node by its notification
// address.
struct RecordNodes {
    // Starts null and is filled by the first acquire, which relies on a null key counting as not
    // alive; a root that was taken down is replaced the same way.
    qel_reactive::NodeKey root { qel_reactive::null_key };
    std::unordered_map<qel_model::NotificationAddress, RecordNode, AddressHash> live;
};

// One table per thread, so two connections that ask for the same store node and key get the same
// signal.
thread_local RecordNodes t_record_nodes;

// Removes the node whatever its hold count; release_record_node is the one that checks the count
// first.
void dispose_record_node(RecordNodes& nodes, qel_model::NotificationAddress address)
{
    auto found = nodes.live.find(address);
    if (found == nodes.live.end())
        return;
    // Copied out because erasing the entry invalidates the iterator. The entry leaves the map
    // before its owner is disposed, so a lookup made during disposal no longer finds it.
    qel_reactive::NodeKey owner = found->second.owner;
    qel_model::remove_address_subscriber(address, found->second.signal.key());
    nodes.live.erase(found);
    qel::contain([&] { qel_reactive::dispose_owner(owner); });
}

// The record's entry when its node is still alive; an entry whose node the runtime already took down is dropped.
RecordNode* live_record_node(RecordNodes& nodes, qel_model::NotificationAddress address)
{
    auto found = nodes.live.find(address);
    if (found == nodes.live.end())
        return nullptr;
    // The owner is already gone, so there is nothing to dispose, but the address subscription and
    // the map entry are kept outside it and have to be removed here.
    if (!qel_reactive::owner_is_alive(found->second.owner)) {
        qel_model::remove_address_subscriber(address, found->second.signal.key());
        nodes.live.erase(found);
        return nullptr;
    }
    // Points into the map: it holds across rehashing but not past the erasure of this entry.
    return &found->second;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// Live query

LiveQuery::~LiveQuery()
{
    // The signals' owners go with the query; a runtime already torn down has nothing left to dispose.
    qel::contain([&] {
        if (!version_owner.is_null())
            qel_reactive::dispose_owner(version_owner);
        if (!status_owner.is_null())
            qel_reactive::dispose_owner(status_owner);
    });
}

// Hands over the gathered changes and leaves an empty set, so a second call with no run in between
// returns nothing.
ResultChanges LiveQuery::take_changes()
{
    return std::exchange(*result_changes.borrow_mut(), ResultChanges {});
}

// ---------------------------------------------------------------------------------------------------------------
// Connection

Connection::Connection(std::unique_ptr<DatabaseConnection> connection)
    : driver(std::move(connection))
{
    // The error signal gets an owner of its own, which has to exist before the signal is created
    // and is disposed in the destructor.
    m_error_owner = qel_reactive::create_root_owner();
    error_text = qel_reactive::Signal<std::optional<std::string>>(
        qel_reactive::create_signal<std::optional<std::string>>(m_error_owner, std::nullopt),
        qel_reactive::SourceLocation::current());
    // Record changes reach the reactive nodes that stand for them through this hook; later installs keep the first.
    qel_model::install_notify_node_changed(&qel_reactive::notify_node_changed);
}

// The object has to be owned by a shared_ptr before register_connection runs, since weak_from_this
// would otherwise yield an empty pointer and the listener would do nothing. That is why
// registration is a separate step after creation.
std::shared_ptr<Connection> Connection::create(std::unique_ptr<DatabaseConnection> driver)
{
    return std::shared_ptr<Connection>(new Connection(std::move(driver)));
}

Connection::~Connection()
{
    // The listener's weak pointer can no longer be locked here; removing it keeps a dead entry
    // from being called on each later change.
    if (subscriber_id)
        qel_model::remove_listener(*subscriber_id);
    // Exceptions must not leave a destructor, so disposal runs contained.
    qel::contain([&] {
        for (auto& [id, node] : *record_signals.borrow()) {
            // Signals are held by store id, but the shared table is addressed by store node, so
            // the id is translated first.
            if (auto store_node = m_record_stores.find(id.store); store_node != m_record_stores.end())
                release_record_node(store_node->second, id.key, node);
        }
        qel_reactive::dispose_owner(m_error_owner);
    });
}

// Takes at most one hold per record for this connection: the first call acquires the node, later
// calls return the same signal without raising the count. That matches the destructor and
// release_record_signals, which give back one hold per entry.
qel_reactive::Signal<uint64_t> Connection::record_signal(
    qel_model::ModelNodeKey store_node, StoreId store, ModelKey key)
{
    RecordId id { store, key };
    std::optional<qel_reactive::NodeKey> current = record_node_of(store_node, key);
    {
        auto held = record_signals.borrow_mut();
        if (auto found = held->find(id); found != held->end()) {
            // The keys are compared because the record's node may have been dropped and a new one
            // created by another connection. The held key is then stale, and a fresh acquire is
            // needed for this connection to be counted on the new node.
            if (current && *current == found->second)
                return qel_reactive::Signal<uint64_t>(found->second, qel_reactive::SourceLocation::current());
            // The node this connection held went with its record.
            held->erase(found);
        }
    }
    qel_reactive::Signal<uint64_t> signal = acquire_record_node(store_node, key);
    record_signals.borrow_mut()->emplace(id, signal.key());
    // Remembered so that a later release, which knows only the store id, can find the store node.
    m_record_stores.insert_or_assign(store, store_node);
    return signal;
}

// Gives back this connection's hold on each listed record. Keys without a held signal are skipped,
// and a key listed twice is released once, since its entry is erased the first time.
void Connection::release_record_signals(StoreId store, std::span<const ModelKey> keys)
{
    auto store_node = m_record_stores.find(store);
    if (store_node == m_record_stores.end())
        return;
    // Collected first and released after the borrow ends, because a release can dispose a node,
    // which should not happen while record_signals is borrowed.
    std::vector<std::pair<ModelKey, qel_reactive::NodeKey>> released;
    {
        auto held = record_signals.borrow_mut();
        for (ModelKey key : keys) {
            if (auto found = held->find(RecordId { store, key }); found != held->end()) {
                released.emplace_back(key, found->second);
                held->erase(found);
            }
        }
    }
    for (auto& [key, node] : released)
        release_record_node(store_node->second, key, node);
}

// The driver stays borrowed for as long as the returned guard lives, so callers end its scope
// before calling anything that may need the driver.
qel::BorrowCell<std::unique_ptr<DatabaseConnection>>::WriteGuard Connection::connection_state_mut()
{
    return driver.borrow_mut();
}

void Connection::set_error_text(std::optional<std::string> text)
{
    error_text.set_if_changed(std::move(text));
}

// Reads without making the caller depend on the signal. A signal that cannot be read and an error
// that is not set both give nullopt.
std::optional<std::string> Connection::error_text_value() const
{
    return error_text.try_get_untracked().value_or(std::nullopt);
}

// Empties what an earlier transaction left in the captured changes and the refresh hint before the
// observer is asked, so observe_commit starts from this transaction alone. Without an observer,
// each transaction is admitted.
Result<void> Connection::admit_transaction(DatabaseConnection& connection, uint8_t mode)
{
    // Copies the pointer, which ends the borrow before the observer runs and keeps that observer
    // alive even if another is installed meanwhile.
    auto installed = *observer.borrow();
    if (!installed)
        return {};
    captured_changes.borrow_mut()->clear();
    *refresh_hint.borrow_mut() = {};
    return installed->admit(connection, mode);
}

Result<void> Connection::observe_commit(DatabaseConnection& connection, uint8_t mode)
{
    auto installed = *observer.borrow();
    if (!installed)
        return {};
    // The captured changes are moved out before the call, so they are gone even when observe
    // fails. On failure the hint is not written and keeps the empty value set at admission.
    auto changes = std::exchange(*captured_changes.borrow_mut(), {});
    auto hint = QEL_TRY(installed->observe(connection, mode, std::move(changes)));
    *refresh_hint.borrow_mut() = std::move(hint);
    return {};
}

void Connection::register_connection()
{
    // A second call is a no-op, so no change is handled twice.
    if (subscriber_id)
        return;
    // A strong pointer here would let the listener keep the connection alive, and the destructor
    // that removes the listener would never run.
    std::weak_ptr<Connection> weak = weak_from_this();
    subscriber_id = qel_model::add_listener(
        qel_model::ChangeListener([weak](const ModelChange& change) { model_change_subscriber(weak, change); }));
}

// Returns nullopt both when the query gives no rows and when it fails; only the failure writes the
// error text.
std::optional<double> Connection::query_number_or_report(std::string_view sql, std::span<const SqlValue> params)
{
    std::optional<double> value;
    Result<void> done;
    {
        // The driver guard ends with this block, before set_error_text can wake observers that may
        // use the driver themselves.
        auto db = connection_state_mut();
        done = (*db)->query(sql, params, [&](const ValueList& row) { read_real_row(row, value); });
    }
    if (!done) {
        set_error_text(done.error().text());
        return std::nullopt;
    }
    return value;
}

// Returns the error to the caller and leaves the error text alone. Keys read before a failure are
// discarded.
Result<std::vector<ModelKey>> Connection::query_keys(std::string_view sql, std::span<const SqlValue> params)
{
    std::vector<ModelKey> keys;
    Result<void> done;
    {
        auto db = connection_state_mut();
        done = (*db)->query(sql, params, [&](const ValueList& row) { read_key_row(row, keys); });
    }
    QEL_TRY(done);
    return keys;
}

// An empty result can mean no matches or a failed query; the error text tells them apart.
std::vector<ModelKey> Connection::query_keys_or_report(std::string_view sql, std::span<const SqlValue> params)
{
    auto keys = query_keys(sql, params);
    if (!keys) {
        set_error_text(keys.error().text());
        return {};
    }
    return std::move(*keys);
}

void Connection::close_connection_bindings()
{
    // The callbacks are copied out first, so tables is no longer borrowed when they run and a
    // callback may use it.
    std::vector<qel::SharedFn<void()>> shutdowns;
    {
        auto bindings = tables.borrow();
        for (auto& [store, binding] : *bindings) {
            if (binding.shutdown)
                shutdowns.push_back(binding.shutdown);
        }
    }
    for (auto& shutdown : shutdowns)
        shutdown();
    // The old observer is moved into a local, so it is released at the end of the function, after
    // the borrow is over, and its destructor does not run inside that borrow.
    auto dropped = std::exchange(*observer.borrow_mut(), nullptr);
}

std::vector<ModelKey> Connection::select_keys(std::string_view sql, std::vector<SqlValue> params)
{
    return query_keys_or_report(sql, params);
}

std::optional<double> Connection::select_real(std::string_view sql, std::vector<SqlValue> params)
{
    return query_number_or_report(sql, params);
}

std::vector<std::pair<ModelKey, RecordChange>> Connection::pending_rows(StoreId store)
{
    return pending_keys_of(*pending.borrow(), store);
}

std::optional<RecordChange> Connection::pending_state(StoreId store, ModelKey key)
{
    return pending_change_of(*pending.borrow(), store, key);
}

bool Connection::has_transaction_hook() const
{
    return *observer.borrow() != nullptr;
}

// A table already waiting is not queued again.
void Connection::queue_table_reload(std::string_view table)
{
    auto queue = reload_queue.borrow_mut();
    push_unique(*queue, std::string(table));
}

void Connection::report_error(std::string text)
{
    set_error_text(std::move(text));
}

// ---------------------------------------------------------------------------------------------------------------
// Record nodes

qel_reactive::Signal<uint64_t> acquire_record_node(qel_model::ModelNodeKey store_node, ModelKey key)
{
    // Each call takes one hold, to be given back through release_record_node with the key of the
    // signal returned here.
    RecordNodes& nodes = t_record_nodes;
    qel_model::NotificationAddress address { store_node, key.id };
    if (RecordNode* found = live_record_node(nodes, address)) {
        ++found->holds;
        return found->signal;
    }
    if (!qel_reactive::owner_is_alive(nodes.root))
        nodes.root = qel_reactive::create_root_owner();
    // An owner per record lets one node be disposed alone, while all of them still go with the
    // root.
    qel_reactive::NodeKey owner = qel_reactive::create_owner_under(nodes.root);
    qel_reactive::Signal<uint64_t> signal(
        qel_reactive::create_signal<uint64_t>(owner, 0), qel_reactive::SourceLocation::current());
    // Record changes are announced at (store node, key); field changes at addresses below it, which notify it too.
    // Other subscribers of the record keep theirs.
    qel_model::add_address_subscriber(address, signal.key());
    // Starts at one hold, which belongs to this caller.
    nodes.live.emplace(address, RecordNode { signal, owner, 1 });
    return signal;
}

void release_record_node(qel_model::ModelNodeKey store_node, ModelKey key, qel_reactive::NodeKey node)
{
    RecordNodes& nodes = t_record_nodes;
    qel_model::NotificationAddress address { store_node, key.id };
    RecordNode* found = live_record_node(nodes, address);
    // A hold on an earlier node must not lower the count of its successor. If node A was dropped
    // and B was then acquired at the same address, releasing A leaves B's count as it is.
    if (!found || found->signal.key() != node)
        return;
    if (--found->holds == 0)
        dispose_record_node(nodes, address);
}

// Takes the node away even while others hold it. They find out through record_node_of, which then
// gives nullopt or a different key, and their later releases have no effect.
void drop_record_node(qel_model::ModelNodeKey store_node, ModelKey key)
{
    dispose_record_node(t_record_nodes, { store_node, key.id });
}

// A lookup that may also clean up: an entry whose owner is gone is erased on the way.
std::optional<qel_reactive::NodeKey> record_node_of(qel_model::ModelNodeKey store_node, ModelKey key)
{
    if (RecordNode* found = live_record_node(t_record_nodes, { store_node, key.id }))
        return found->signal.key();
    return std::nullopt;
}

bool record_node_observed(qel_model::ModelNodeKey store_node, ModelKey key)
{
    // Looked up before the runtime is borrowed, since the lookup itself calls into the runtime.
    std::optional<qel_reactive::NodeKey> node = record_node_of(store_node, key);
    if (!node)
        return false;
    auto runtime = qel_reactive::runtime_tls_app().borrow();
    const qel_reactive::ReactiveNode* reactive = runtime->nodes.get(*node);
    // Holding a signal does not count as observing it; at least one subscriber is needed.
    return reactive && !reactive->subscribers.empty();
}

// ---------------------------------------------------------------------------------------------------------------
// Pending edit capture

void record_change(PendingEdits& pending, const std::map<StoreId, TableBinding>& tables, const ModelChange& change)
{
    // The path's length tells the scope: {3} means all of store 3, {3, 7} its record 7, and a
    // third element a place inside that record.
    const auto& path = change.path;
    if (path.empty())
        return;
    StoreId store = StoreId(path[0]);
    // Stores without a table binding have nowhere to be saved, so their changes are not collected.
    if (!tables.contains(store))
        return;
    std::optional<std::string> label;
    if (change.origin)
        label = std::string(change.origin->view());
    // A change to the whole store is noted once for the store and names no record; record entries
    // collected earlier stay.
    if (path.size() == 1) {
        push_unique(pending.rewritten_stores, store);
        auto& labels = pending.store_labels[store];
        if (label)
            push_unique(labels, *label);
        return;
    }
    ModelKey key { path[1] };
    if (key == no_key)
        return;
    RecordId id { store, key };
    // A new entry (empty field list) is the record's first touch.
    auto [found, first_touch] = pending.changes.try_emplace(id);
    if (first_touch) {
        pending.touched.push_back(id);
        pending.keys_by_store[store].push_back(key);
    }
    // An unlabelled change adds no label list: a record without one reads as having no labels, and bulk edits
    // (which carry none) then cost no list per record.
    if (label)
        push_unique(pending.record_labels[id], *label);
    auto& entry = found->second;
    // Field names gather only while the entry is of kind Fields. An insert or removal replaces the
    // entry together with its field names, so removing and then inserting a record ends as
    // written.
    switch (change.kind) {
    case ChangeKind::FieldSet:
        if (entry.kind == RecordChange::Kind::Fields && path.size() >= 3)
            push_unique(entry.fields, std::string(change.label.view()));
        break;
    case ChangeKind::Inserted:
        entry = RecordChange::written();
        break;
    case ChangeKind::Removed:
        entry = RecordChange::removed();
        break;
    // Other kinds alter nothing here, but the record already counts as touched.
    default:
        break;
    }
}

// Adds newer edits to an older batch, keeping the order of first touch: records 1, 2 merged with
// 2, 3 give 1, 2, 3. Record 2 is combined in place.
PendingEdits merge_pending_edits(PendingEdits batch, PendingEdits newer)
{
    for (StoreId store : newer.rewritten_stores)
        push_unique(batch.rewritten_stores, store);
    for (auto& [store, labels] : newer.store_labels) {
        auto& into = batch.store_labels[store];
        for (auto& label : labels)
            push_unique(into, label);
    }
    for (auto& [id, labels] : newer.record_labels) {
        auto& into = batch.record_labels[id];
        for (auto& label : labels)
            push_unique(into, label);
    }
    for (const RecordId& id : newer.touched) {
        RecordChange& incoming = newer.changes[id];
        auto found = batch.changes.find(id);
        if (found == batch.changes.end()) {
            batch.touched.push_back(id);
            batch.keys_by_store[id.store].push_back(id.key);
            batch.changes.emplace(id, std::move(incoming));
            continue;
        }
        combine_record_change(found->second, std::move(incoming));
    }
    return batch;
}

// A newer insert or removal wins outright, and two field lists are united: a, b with b, c gives a,
// b, c. Newer fields on an older entry of another kind change nothing, so that entry stands.
void combine_record_change(RecordChange& older, RecordChange newer)
{
    if (newer.kind != RecordChange::Kind::Fields) {
        older = std::move(newer);
    } else if (older.kind == RecordChange::Kind::Fields) {
        for (auto& field : newer.fields)
            push_unique(older.fields, field);
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Subscriber and auto-commit hook

void model_change_subscriber(const std::weak_ptr<Connection>& weak, const ModelChange& change)
{
    // The locked pointer keeps the connection alive until the whole change has been handled.
    auto connection = weak.lock();
    if (!connection)
        return;
    // Changes that came from the database are not recorded as edits, or they would be written
    // straight back. Live queries and relations still hear of them.
    bool from_database = change.origin && change.origin->view() == "database";
    if (!from_database) {
        auto tables = connection->tables.borrow();
        auto pending = connection->pending.borrow_mut();
        record_change(*pending, *tables, change);
    }
    mark_live_queries(*connection, change);
    dispatch_relation_change(connection->relations, change);
}

// Runs at the end of a turn, so the edits made during the turn go into one commit.
void auto_commit_hook(const std::weak_ptr<Connection>& weak)
{
    auto connection = weak.lock();
    if (!connection || !connection->auto_commit)
        return;
    if (!has_pending_edits(*connection->pending.borrow()))
        return;
    // A failed commit has already written the error text and kept its edits.
    (void)qel_commit_changes(*connection);
}

// Affects later registrations only; hooks already handed to the previous registrar stay there.
void set_turn_end_registrar(TurnEndRegistrar registrar)
{
    s_turn_end_registrar.store(registrar ? registrar : &default_turn_end_registrar);
}

// The hook may outlive the connection; it then finds an expired pointer and returns.
void register_auto_commit_hook(const std::shared_ptr<Connection>& connection)
{
    std::weak_ptr<Connection> weak = connection;
    s_turn_end_registrar.load()(qel::SharedFn<void()>([weak] { auto_commit_hook(weak); }));
}

void register_live_connection(const std::shared_ptr<Connection>& connection)
{
    auto& list = live_connection_list();
    std::erase_if(list, [](auto& entry) { return entry.expired(); });
    list.push_back(connection);
}

// Returns strong pointers, so each listed connection stays alive while the caller works through
// the result, and the registry may change meanwhile.
std::vector<std::shared_ptr<Connection>> live_connections()
{
    std::vector<std::shared_ptr<Connection>> out;
    for (auto& entry : live_connection_list()) {
        if (auto connection = entry.lock())
            out.push_back(std::move(connection));
    }
    return out;
}

} // namespace qel_persistence
