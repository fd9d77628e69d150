/*
 * Routes a model change to the relations it touches, and keeps a list of containers for the
 * calling thread. dispatch_relation_change reads the change path as store, key and then field, and
 * has the relations with a matching model drop cached children, announce, or handle a removal. The
 * other functions clear caches, look up pending edits, and register containers through weak
 * handles, so that registration does not keep a container alive.
 */
#include "qel_persistence/relations.hpp"

#include "qel_base/thread_slot.hpp"
#include <algorithm>

namespace qel_persistence {

void dispatch_relation_change(RelationLists& relations, const ModelChange& change)
{
    size_t n = change.path.size();
    if (n == 0)
        return;
    StoreId store = StoreId(change.path[0]);
    // A path with only a store, or one that holds no_key itself, names no record, and nothing
    // below acts on it.
    ModelKey key = n >= 2 ? ModelKey { change.path[1] } : no_key;
    bool has_key = n >= 2 && key != no_key;
    ChangeKind kind = change.kind;

    // Copied under a short shared borrow: handlers may change the lists while they run.
    auto to_many = *relations.to_many.borrow();
    for (auto& relation : to_many) {
        if (has_key && store == relation->child_model) {
            if (n == 2 && kind == ChangeKind::Inserted) {
                if (auto parent = relation->read_parent(key)) {
                    // The cached children go first, so that code run by announce does not meet the
                    // old list.
                    relation->forget_children(*parent);
                    relation->announce(*parent);
                }
            } else if (n == 2 && kind == ChangeKind::Removed) {
                relation->child_removed(key);
            } else if (n >= 3 && kind == ChangeKind::FieldSet) {
                if (change.label.view() == relation->link_field) {
                    relation->link_field_changed(key);
                } else if (relation->sort_field && change.label.view() == *relation->sort_field) {
                    // A new sort value only reorders children under the same parent, whereas a
                    // changed link field can move the child to another one and so has its own
                    // handler.
                    if (auto parent = relation->parent_of(key)) {
                        relation->forget_children(*parent);
                        relation->announce(*parent);
                    }
                }
            }
        }
        // Not an else branch: when a model is its own parent, one removal is both a child's and a
        // parent's.
        if (n == 2 && kind == ChangeKind::Removed && store == relation->parent_model && has_key)
            relation->parent_removed(key);
    }
    to_many.clear();

    if (!has_key)
        return;
    auto memberships = *relations.memberships.borrow();
    for (auto& relation : memberships) {
        if (store == relation->link_model) {
            // Besides insertion and removal, only a new position matters on a link row; other
            // fields being set are ignored.
            if (kind == ChangeKind::FieldSet && n >= 3 && change.label.view() == "position")
                relation->link_row_changed(key);
            else if (n == 2 && (kind == ChangeKind::Inserted || kind == ChangeKind::Removed))
                relation->link_row_changed(key);
        }
        if (n == 2 && kind == ChangeKind::Removed) {
            if (store == relation->left_model)
                relation->member_removed(Side::Left, key);
            else if (store == relation->right_model)
                relation->member_removed(Side::Right, key);
        }
    }
}

void clear_relation_caches(RelationLists& relations)
{
    for (auto& relation : *relations.to_many.borrow())
        relation->clear_caches();
    for (auto& relation : *relations.memberships.borrow())
        relation->clear_caches();
}

// One listed table is enough to clear a relation. Names must match exactly, and an empty list
// clears nothing.
void clear_relation_caches_for_tables(RelationLists& relations, std::span<const std::string> tables)
{
    auto named
        = [&](const std::string& table) { return std::find(tables.begin(), tables.end(), table) != tables.end(); };
    for (auto& relation : *relations.to_many.borrow()) {
        if (named(relation->parent_table) || named(relation->child_table))
            relation->clear_caches();
    }
    for (auto& relation : *relations.memberships.borrow()) {
        if (named(relation->link_table) || named(relation->left_table) || named(relation->right_table))
            relation->clear_caches();
    }
}

std::optional<RecordChange> pending_change_of(const PendingEdits& pending, StoreId store, ModelKey key)
{
    if (auto found = pending.changes.find(RecordId { store, key }); found != pending.changes.end())
        return found->second;
    return std::nullopt;
}

// The index by store saves a scan of all changes. A key listed there without an entry in changes
// is skipped.
std::vector<std::pair<ModelKey, RecordChange>> pending_keys_of(const PendingEdits& pending, StoreId store)
{
    std::vector<std::pair<ModelKey, RecordChange>> out;
    auto keys = pending.keys_by_store.find(store);
    if (keys == pending.keys_by_store.end())
        return out;
    for (ModelKey key : keys->second) {
        if (auto change = pending_change_of(pending, store, key))
            out.emplace_back(key, std::move(*change));
    }
    return out;
}

// Sweeping expired handles at each registration keeps the list from filling up with dead
// containers.
void push_container(std::vector<std::weak_ptr<RelationHost>>& list, std::weak_ptr<RelationHost> container)
{
    std::erase_if(list, [](auto& handle) { return handle.expired(); });
    list.push_back(std::move(container));
}

// An empty outer optional means the container is gone; an empty inner one means it is alive but
// reports no pending change for the record.
std::optional<std::optional<RecordChange>> relation_pending_change(
    const std::weak_ptr<RelationHost>& container, StoreId store, ModelKey key)
{
    auto host = container.lock();
    if (!host)
        return std::nullopt;
    return host->pending_state(store, key);
}

namespace {
// Each thread has its own list, so live_containers finds only what was registered on the same
// thread.
thread_local qel::ThreadSlot<std::vector<std::weak_ptr<RelationHost>>> t_containers;
}

void register_container(const std::shared_ptr<RelationHost>& container)
{
    push_container(t_containers.expect("qel_persistence containers"), container);
}

// The returned shared pointers keep the containers alive while the caller uses them. If the
// thread's slot is unset, the result is empty.
std::vector<std::shared_ptr<RelationHost>> live_containers()
{
    std::vector<std::shared_ptr<RelationHost>> live;
    if (auto* list = t_containers.get()) {
        for (auto& handle : *list) {
            if (auto container = handle.lock())
                live.push_back(std::move(container));
        }
    }
    return live;
}

} // namespace qel_persistence
