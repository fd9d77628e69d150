// Model stores: the records of one record type in memory, in store order, shared between the interface thread and
// the database workers behind a read-write lock that a failing writer poisons ("store poisoned"). Every mutation
// holds the write lock only for itself and announces its changes after releasing it, on the calling thread.
// A key holds one record: writing a record whose key is present replaces the earlier one.
// Member definitions are in model_store_impl.hpp; the browser's record types are instantiated once in the library.
#pragma once

#include "qel_model/change_record.hpp"
#include "qel_model/keyed_hash.hpp"
#include "qel_model/model_key.hpp"
#include "qel_model/model_state.hpp"
#include "qel_model/poison_lock.hpp"
#include "qel_model/record_type.hpp"
#include "qel_model/shared_value.hpp"
#include "qel_model/static_text.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace qel_model {

class ChangeJournal;

// Whenever `index_stale` is clear and no operation is under way, the index maps the key of the record at every
// position p to p. Readers still treat an index entry at or past the record count as absent.
template<StoreRecord R> struct StoreContents {
    std::vector<R> records;
    std::unordered_map<ModelKey, std::size_t, KeyedHash> index;
    bool index_stale { false };

    // A record whose key occurs earlier in the list replaces that earlier record at its position.
    static StoreContents from_records(std::vector<R> records);

    std::optional<std::size_t> indexed_position(ModelKey key) const;
    std::optional<std::size_t> scan_position(ModelKey key) const;
    void rebuild_index();
    // The caller holds the write lock. Removes the key's record keeping the order of the rest and rebuilds the index.
    std::optional<R> ordered_remove(ModelKey key);
};

template<StoreRecord R> class ModelStore {
public:
    explicit ModelStore(StoreContents<R> contents)
        : m_contents(std::move(contents))
    { }

    PoisonRwLock<StoreContents<R>>& contents() { return m_contents; }
    std::uint64_t revision() const { return m_revision.load(std::memory_order_acquire); }
    void bump_revision() { m_revision.fetch_add(1, std::memory_order_acq_rel); }

private:
    PoisonRwLock<StoreContents<R>> m_contents;
    std::atomic<std::uint64_t> m_revision { 0 };
};

// What one load brings into the store. The persistence layer decodes the rows and fills it; `previous_keys` are the
// store's keys in store order taken before the load; `changed` is set as soon as the load makes or starts a change.
template<StoreRecord R> struct LoadRequest {
    std::vector<R> records;
    std::vector<ModelKey> previous_keys;
    std::unordered_set<ModelKey, KeyedHash> loaded_keys;
    bool changed { false };
};

// Process-wide, from 1; 0 is never a store id.
std::uint64_t next_store_id();

// The value through which all code reaches a store; copied freely, to any thread. The model node key means
// something only on the thread that created the store.
template<StoreRecord R> class StoreHandle {
public:
    using Record = R;

    static StoreHandle create(StoreContents<R> contents = {});

    const std::shared_ptr<ModelStore<R>>& store() const { return m_store; }
    ModelNodeKey node() const { return m_node; }
    std::uint64_t id() const { return m_id; }
    std::uint64_t revision() const { return m_store->revision(); }

    // Reads take the read lock; none changes the revision or tracks the caller.
    std::vector<std::pair<ModelKey, Row>> rows() const;
    std::vector<ModelKey> keys() const;
    std::optional<Row> row(ModelKey key) const;
    bool contains(ModelKey key) const;
    std::size_t len() const;
    std::optional<R> get(ModelKey key) const;

    // Structural operations, announcing nothing.
    std::size_t remove_keys(std::span<const ModelKey> keys) const;
    // The same, answering the keys of the records removed (each once, in the order of `keys`).
    std::vector<ModelKey> remove_keys_reporting(std::span<const ModelKey> keys) const;
    // Proceeds on a poisoned lock and leaves it poisoned; keeps the revision.
    void clear() const;
    void upsert(std::vector<R> records) const;

    // The recorded edits (the store's change appliers).
    bool set_field(ModelKey key, std::string_view name, const SharedValue& value) const;
    // False for an absent key, which changes and announces nothing.
    bool remove_recorded(ModelKey key) const;
    bool move_record(ModelKey key, Position new_position) const;
    bool write_recorded(ModelKey key, const SharedValue& value, std::optional<Position> position) const;

    // Labelled changes. `key` must be the key of the record's id.
    void insert_labelled(StaticText label, ChangeKind kind, ModelKey key, R record) const;
    // Many inserts at once, each record under the key of its id: one write lock, one growth of the record list and
    // key index, one revision step; each record is announced as `insert_labelled` announces it, then one store change
    // for the whole batch. While the thread captures values the records go in one by one, each with its values.
    void insert_labelled_batch(StaticText label, ChangeKind kind, std::vector<R> records) const;
    // An absent key removes nothing but is still announced: the persistence layer deletes rows this way.
    void remove_labelled(StaticText label, ChangeKind kind, ModelKey key) const;

    // Brings the store into line with loaded records under the given change origin ("database" from the persistence
    // layer, whose listener then writes nothing back).
    void load(StaticText origin, LoadRequest<R>& request) const;
    void attach(ChangeJournal& journal) const;

private:
    StoreHandle(std::shared_ptr<ModelStore<R>> store, ModelNodeKey node, std::uint64_t id)
        : m_store(std::move(store))
        , m_node(node)
        , m_id(id)
    { }
    void announce_record_and_store(
        ChangeKind kind, StaticText label, ModelKey key, SharedValue first, SharedValue second) const;

    std::shared_ptr<ModelStore<R>> m_store;
    ModelNodeKey m_node;
    std::uint64_t m_id { 0 };
};

// One field of one record, built by the caller for each set. The model node keys are those the caller knows; the
// first live one of `looked_up_node` and `record_node` addresses the change.
template<StoreRecord R, typename F> struct FieldRef {
    StoreHandle<R> store;
    ModelKey key;
    std::optional<ModelNodeKey> record_node;
    StaticText name;
    F R::*field;
    std::optional<ModelNodeKey> looked_up_node;
    std::uint64_t field_hash { 0 };
};

// Replaces the field's value when the record exists (an equal value still counts as a change) and announces one
// field change labelled with the field's name; an absent record is a no-op.
template<StoreRecord R, typename F> void set_record_field(const FieldRef<R, F>& ref, F value);

} // namespace qel_model
