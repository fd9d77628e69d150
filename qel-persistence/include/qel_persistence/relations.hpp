// To-many and membership relations: the ordered keys related to a record, read from the database and merged with
// the container's pending edits, kept in caches that the relation change dispatch keeps true, and the delete rules
// applied when a related record is removed. Runs on the container's thread only; relations hold their container
// weakly and answer with empty results once it is gone.
#pragma once

#include "qel_persistence/vocabulary.hpp"

namespace qel_persistence {

// What a relation needs of the container that wires it. The container (its connection state) implements it.
class RelationHost {
public:
    virtual ~RelationHost() = default;
    // First column of every row as model keys; a failure goes to the container's error signal and gives no rows.
    virtual std::vector<ModelKey> select_keys(std::string_view sql, std::vector<SqlValue> params) = 0;
    // First column of the first row as a float; a failure goes to the error signal and gives none.
    virtual std::optional<double> select_real(std::string_view sql, std::vector<SqlValue> params) = 0;
    // The store's records with a pending change, in first-touch order.
    virtual std::vector<std::pair<ModelKey, RecordChange>> pending_rows(StoreId store) = 0;
    virtual std::optional<RecordChange> pending_state(StoreId store, ModelKey key) = 0;
    // Whether the container is writing pending changes (and re-reading tables) at this moment.
    virtual bool committing() const = 0;
    virtual bool has_transaction_hook() const = 0;
    // Adds a table to the list re-read after the next commit, unless listed.
    virtual void queue_table_reload(std::string_view table) = 0;
    // Stores a text in the container's error signal.
    virtual void report_error(std::string text) = 0;
};

// What a relation needs of the thread's model layer.
class ModelLayer {
public:
    virtual ~ModelLayer() = default;
    // Whether change recording (the undo collector) is active on this thread.
    virtual bool change_recording_active() = 0;
    // Announces the field of a record as changed: path (store, key, field hash) and the field's name.
    virtual void notify_record_ids(StoreId store, ModelKey key, uint64_t field_hash, std::string_view name) = 0;
};

// The model store of a membership relation's link records, keyed by the interned (left, right) pair.
class LinkStore {
public:
    virtual ~LinkStore() = default;
    virtual std::optional<double> position(ModelKey link_key) = 0;
    virtual bool contains(ModelKey link_key) = 0;
    virtual void put(std::span<const LinkRow> rows) = 0;
    // Removes the record under a change with that label, recorded like any other change.
    virtual void remove(std::string_view label, ChangeKind kind, ModelKey link_key) = 0;
};

using KeyListCache = qel::BorrowCell<std::unordered_map<ModelKey, std::vector<ModelKey>, KeyedHash>>;

class ToManyRelation {
public:
    std::string quoted_table;
    std::weak_ptr<RelationHost> container;
    std::shared_ptr<ModelLayer> model;
    std::string parent_table;
    std::string relation_name;
    std::string child_table;
    std::string key_column;
    std::string link_field;
    std::string link_column;
    qel::SharedFn<std::optional<ModelKey>(ModelKey)> read_parent;
    qel::SharedFn<void(ModelKey, std::optional<ModelKey>)> set_parent;
    qel::SharedFn<void(ModelKey)> delete_child;
    qel::SharedFn<void(std::span<const ModelKey>)> before_rule;
    qel::SharedFn<std::optional<double>(ModelKey)> sort_key;
    StoreId parent_model { 0 };
    StoreId child_model { 0 };
    std::optional<std::string> sort_field;
    std::optional<std::string> order_column;
    KeyListCache children_cache;
    qel::BorrowCell<std::unordered_map<ModelKey, ModelKey, KeyedHash>> parent_cache;
    DeleteRule delete_rule { DeleteRule::Nullify };

    std::vector<ModelKey> children_of(ModelKey parent);
    std::optional<ModelKey> parent_of(ModelKey child);
    void forget_children(ModelKey parent);
    void child_removed(ModelKey child);
    void link_field_changed(ModelKey child);
    void parent_removed(ModelKey parent);
    // Announces the parent's relation field to its observers.
    void announce(ModelKey parent);
    void clear_caches();
};

class MembershipRelation {
public:
    std::string quoted_table;
    std::weak_ptr<RelationHost> container;
    std::shared_ptr<ModelLayer> model;
    std::string link_table;
    std::string left_column;
    std::string right_column;
    std::string left_table;
    std::string relation_name;
    std::string right_table;
    std::shared_ptr<LinkStore> link_store;
    qel::SharedFn<void(ModelKey)> delete_left;
    qel::SharedFn<void(ModelKey)> delete_right;
    StoreId left_model { 0 };
    StoreId right_model { 0 };
    std::optional<std::string> inverse_name;
    StoreId link_model { 0 };
    KeyListCache rights_cache;
    KeyListCache lefts_cache;
    bool ordered { false };
    MembershipRule left_delete_rule { MembershipRule::Unlink };
    MembershipRule right_delete_rule { MembershipRule::Unlink };

    std::vector<ModelKey> membership_ids(ModelKey key, Side side);
    std::vector<ModelKey> load_membership_ids(ModelKey key, Side side);
    double link_position(ModelKey left, ModelKey right);
    void forget_link(ModelKey left, ModelKey right);
    void link_row_changed(ModelKey link_key);
    void member_removed(Side side, ModelKey key);
    void clear_caches();
};

// The children of a parent, or none when the parent itself is pending deletion (the deny check of deletes).
std::vector<ModelKey> deny_children(ToManyRelation& relation, ModelKey parent);

// Relation change dispatch: keeps the relation caches of a connection true after every applied model change.
void dispatch_relation_change(RelationLists& relations, const ModelChange& change);
void clear_relation_caches(RelationLists& relations);
// Clears the relations whose parent, child, link, left or right table is named.
void clear_relation_caches_for_tables(RelationLists& relations, std::span<const std::string> tables);

// The pending change of one record, and the pending records of one store in first-touch order.
std::optional<RecordChange> pending_change_of(const PendingEdits& pending, StoreId store, ModelKey key);
std::vector<std::pair<ModelKey, RecordChange>> pending_keys_of(const PendingEdits& pending, StoreId store);

// The pending change of a record for a relation that holds its container weakly: the outer none means the
// container is gone.
std::optional<std::optional<RecordChange>> relation_pending_change(
    const std::weak_ptr<RelationHost>& container, StoreId store, ModelKey key);

// Appends a container handle to a thread's list of live containers, dropping the handles of containers gone.
void push_container(std::vector<std::weak_ptr<RelationHost>>& list, std::weak_ptr<RelationHost> container);
// Registers an opened container in this thread's list of live containers.
void register_container(const std::shared_ptr<RelationHost>& container);
// This thread's live containers, in registration order.
std::vector<std::shared_ptr<RelationHost>> live_containers();

} // namespace qel_persistence
