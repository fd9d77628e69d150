// Definitions of the store templates. Include only where a record type is instantiated.
#pragma once

#include "qel_base/hash.hpp"
#include "qel_model/change_journal.hpp"
#include "qel_model/model_store.hpp"

#include <algorithm>
#include <array>
#include <iterator>

namespace qel_model {

namespace store_detail {

// Message given to each read and write lock taken in these templates except the one in `clear`,
// which asks for the lock whatever its poison state.
inline constexpr std::string_view poisoned = "store poisoned";

// The column name as a static text, or none for a name that is no column.
template<StoreRecord R> std::optional<StaticText> column_label(std::string_view name)
{
    // The label is built from the column list's own text and not from `name`, whose characters may
    // be gone once the call has ended.
    for (std::string_view column : RecordTraits<R>::columns) {
        if (column == name)
            return StaticText::from_static(column);
    }
    return std::nullopt;
}

// The caller holds a lock on the contents. The result is a copy, so it can still be used and
// announced once that lock is released.
template<StoreRecord R> std::optional<R> indexed_copy(const StoreContents<R>& contents, ModelKey key)
{
    if (auto p = contents.indexed_position(key))
        return contents.records[*p];
    return std::nullopt;
}

inline SharedValue position_value(std::optional<std::size_t> position)
{
    // The test is on the optional and not on the number, so position 0 still gives a value; an
    // empty shared value means there was no position.
    return position ? make_shared_value<Position>(*position) : SharedValue();
}

template<typename T> SharedValue optional_value(std::optional<T> value)
{
    return value ? make_shared_value<T>(std::move(*value)) : SharedValue();
}

// What a record change of each kind carries, from what was captured before and after the change.
template<StoreRecord R>
std::pair<SharedValue, SharedValue> values_for_kind(ChangeKind kind, std::optional<std::size_t> position_before,
    std::optional<R> copy_before, std::optional<std::size_t> position_after, std::optional<R> copy_after)
{
    // The order within the pair depends on the kind: an insert gives position then record, a
    // removal record then position, a move old position then new. When nothing was captured the
    // optionals are empty, and so are both values.
    switch (kind) {
    case ChangeKind::Inserted:
        return { position_value(position_after), optional_value(std::move(copy_after)) };
    case ChangeKind::Removed:
        return { optional_value(std::move(copy_before)), position_value(position_before) };
    case ChangeKind::Moved:
        return { position_value(position_before), position_value(position_after) };
    case ChangeKind::FieldSet:
        break;
    }
    return {};
}

} // namespace store_detail

// Builds list and index in one pass. Records with keys 1, 2, 1 end as two records: the third takes
// position 0, key 2 stays at position 1, and the index holds 1 at 0 and 2 at 1.
template<StoreRecord R> StoreContents<R> StoreContents<R>::from_records(std::vector<R> records)
{
    StoreContents contents;
    contents.records.reserve(records.size());
    for (R& record : records) {
        ModelKey key = RecordTraits<R>::key(record);
        if (auto found = contents.index.find(key); found != contents.index.end()) {
            contents.records[found->second] = std::move(record);
        } else {
            // The index entry is made before the record is appended, so the current size is the
            // position the record is about to take.
            contents.index.emplace(key, contents.records.size());
            contents.records.push_back(std::move(record));
        }
    }
    return contents;
}

template<StoreRecord R> std::optional<std::size_t> StoreContents<R>::indexed_position(ModelKey key) const
{
    if (index.empty())
        return std::nullopt;
    auto found = index.find(key);
    if (found == index.end() || found->second >= records.size())
        return std::nullopt;
    return found->second;
}

// Walks the list and compares keys without using the index, so the answer is right even while the
// index is stale. The cost grows with the store, and the mutations that capture values pay it
// while holding the write lock.
template<StoreRecord R> std::optional<std::size_t> StoreContents<R>::scan_position(ModelKey key) const
{
    for (std::size_t p = 0; p < records.size(); ++p) {
        if (RecordTraits<R>::key(records[p]) == key)
            return p;
    }
    return std::nullopt;
}

// Clearing first is needed, since assigning alone would leave entries for keys that are no longer
// in the list. Should two records share a key, the later position wins.
template<StoreRecord R> void StoreContents<R>::rebuild_index()
{
    if (!index.empty())
        index.clear();
    for (std::size_t p = 0; p < records.size(); ++p)
        index.insert_or_assign(RecordTraits<R>::key(records[p]), p);
    index_stale = false;
}

// An empty result means that no record was removed. For a key missing from the index it returns
// before any rebuild, so a stale index stays stale and the callers check `index_stale` afterwards.
template<StoreRecord R> std::optional<R> StoreContents<R>::ordered_remove(ModelKey key)
{
    auto found = index.find(key);
    if (found == index.end())
        return std::nullopt;
    // The position is copied out first because erasing the entry invalidates `found`.
    std::size_t p = found->second;
    index.erase(found);
    // The entry pointed past the end of the list, so there is no record to take out. Only the
    // index is put right.
    if (p >= records.size()) {
        rebuild_index();
        return std::nullopt;
    }
    R removed = std::move(records[p]);
    records.erase(records.begin() + std::ptrdiff_t(p));
    // Each record behind the removed one has moved down by one. Removing position 1 of four shifts
    // positions 2 and 3 to 1 and 2, so their index entries must be renewed.
    rebuild_index();
    return removed;
}

template<StoreRecord R> StoreHandle<R> StoreHandle<R>::create(StoreContents<R> contents)
{
    auto store = std::make_shared<ModelStore<R>>(std::move(contents));
    std::uint64_t id = next_store_id();
    // The store id is also the key of the store's node under the root, and it is the first element
    // of each change path the handle announces.
    ModelNodeKey node = model_node_get_or_create(ModelNodeKey::root(), std::int64_t(id));
    return StoreHandle(std::move(store), node, id);
}

template<StoreRecord R> std::vector<std::pair<ModelKey, Row>> StoreHandle<R>::rows() const
{
    // The read lock is held until the whole list has been copied, so the result shows one state of
    // the store and never half of another thread's change.
    auto contents = m_store->contents().read(store_detail::poisoned);
    std::vector<std::pair<ModelKey, Row>> rows;
    rows.reserve(contents->records.size());
    for (const R& record : contents->records)
        rows.emplace_back(RecordTraits<R>::key(record), RecordTraits<R>::row(record));
    return rows;
}

template<StoreRecord R> std::vector<ModelKey> StoreHandle<R>::keys() const
{
    auto contents = m_store->contents().read(store_detail::poisoned);
    std::vector<ModelKey> keys;
    keys.reserve(contents->records.size());
    for (const R& record : contents->records)
        keys.push_back(RecordTraits<R>::key(record));
    return keys;
}

template<StoreRecord R> std::optional<Row> StoreHandle<R>::row(ModelKey key) const
{
    auto contents = m_store->contents().read(store_detail::poisoned);
    if (auto p = contents->indexed_position(key))
        return RecordTraits<R>::row(contents->records[*p]);
    return std::nullopt;
}

template<StoreRecord R> bool StoreHandle<R>::contains(ModelKey key) const
{
    // The lock guard is a temporary that lives until the end of the full expression, so the lookup
    // is done before the lock is released.
    return m_store->contents().read(store_detail::poisoned)->indexed_position(key).has_value();
}

template<StoreRecord R> std::size_t StoreHandle<R>::len() const
{
    return m_store->contents().read(store_detail::poisoned)->records.size();
}

template<StoreRecord R> std::optional<R> StoreHandle<R>::get(ModelKey key) const
{
    auto contents = m_store->contents().read(store_detail::poisoned);
    return store_detail::indexed_copy(*contents, key);
}

template<StoreRecord R> std::size_t StoreHandle<R>::remove_keys(std::span<const ModelKey> keys) const
{
    // Counts the records that were removed, not the keys passed in: absent and repeated keys add
    // nothing.
    return remove_keys_reporting(keys).size();
}

// A cache trim hands over much of a large store in store order: the keys are matched in one walk over the records,
// from the first one out of that order on through the index, and the records are freed after the store is unlocked.
template<StoreRecord R>
std::vector<ModelKey> StoreHandle<R>::remove_keys_reporting(std::span<const ModelKey> keys) const
{
    std::vector<ModelKey> removed;
    if (keys.empty())
        return removed;
    // Both are declared outside the locked block so that the old records and the old index entries
    // are destroyed after the guard has released the lock.
    std::vector<R> dropped;
    decltype(StoreContents<R>::index) dropped_index;
    {
        auto contents = m_store->contents().write(store_detail::poisoned);
        // The second pass below marks records by their index positions, so a stale index could
        // mark the wrong ones.
        if (contents->index_stale)
            contents->rebuild_index();
        auto& records = contents->records;
        std::vector<bool> leaving(records.size(), false);
        std::size_t next = 0;
        // `next` advances only on a match. With store keys 1 to 5 and `keys` 2, 4, 1, the walk
        // marks positions 1 and 3, then looks for key 1 to the end without finding it. The loop
        // after it takes key 1 from the index at position 0, and the answer is 2, 4, 1.
        for (std::size_t position = 0; position < records.size() && next < keys.size(); ++position) {
            if (RecordTraits<R>::key(records[position]) == keys[next]) {
                leaving[position] = true;
                removed.push_back(keys[next++]);
            }
        }
        for (; next < keys.size(); ++next) {
            auto position = contents->indexed_position(keys[next]);
            // A key given twice is counted once. This keeps `removed` as long as the number of
            // marked positions; otherwise the subtraction in the reserve below could wrap below
            // zero.
            if (position && !leaving[*position]) {
                leaving[*position] = true;
                removed.push_back(keys[next]);
            }
        }
        // Nothing matched, so the record list and the revision stay as they were.
        if (removed.empty())
            return removed;
        std::vector<R> kept;
        kept.reserve(records.size() - removed.size());
        for (std::size_t position = 0; position < records.size(); ++position) {
            if (!leaving[position])
                kept.push_back(std::move(records[position]));
        }
        // `dropped` receives the old list: the leaving records together with the moved-from
        // remains of the kept ones.
        dropped = std::exchange(records, std::move(kept));
        dropped_index = std::exchange(contents->index, {});
        // The index is a fresh, empty map here. Sizing it first spares the rebuild from rehashing
        // step by step.
        contents->index.reserve(records.size());
        contents->rebuild_index();
    }
    // The step comes after the new list is in place, so code that sees the new revision finds the
    // change already made.
    m_store->bump_revision();
    return removed;
}

template<StoreRecord R> void StoreHandle<R>::clear() const
{
    // Takes over the old contents and outlives the guard, so that a large store is freed without
    // holding up other threads.
    StoreContents<R> old;
    {
        auto contents = m_store->contents().write_ignoring_poison();
        old = std::exchange(*contents, StoreContents<R> {});
    }
}

template<StoreRecord R> void StoreHandle<R>::upsert(std::vector<R> records) const
{
    {
        auto contents = m_store->contents().write(store_detail::poisoned);
        for (R& record : records) {
            ModelKey key = RecordTraits<R>::key(record);
            // The index is kept up to date record by record, so a key that comes twice in the
            // batch is found the second time and the later record wins.
            if (auto p = contents->indexed_position(key)) {
                contents->records[*p] = std::move(record);
            } else {
                // Assigning matters here: an entry that points past the end is reported as absent
                // but still exists, and a plain insert would leave its wrong position in place.
                contents->index.insert_or_assign(key, contents->records.size());
                contents->records.push_back(std::move(record));
            }
        }
    }
    // One step for the whole call, taken even when the list was empty.
    m_store->bump_revision();
}

// Called with the store's lock released. For store 3 and key 7 it announces path 3, 7 with the
// values and then path 3, -1 without any, where -1 stands in the key's place for the store as a
// whole.
template<StoreRecord R>
void StoreHandle<R>::announce_record_and_store(
    ChangeKind kind, StaticText label, ModelKey key, SharedValue first, SharedValue second) const
{
    std::array<std::int64_t, 2> record_path { std::int64_t(m_id), key.id };
    announce_change(record_path, { m_node, key.id }, kind, label, std::move(first), std::move(second));
    std::array<std::int64_t, 2> store_path { std::int64_t(m_id), -1 };
    announce_change(store_path, { m_node, -1 }, kind, label);
}

template<StoreRecord R>
bool StoreHandle<R>::set_field(ModelKey key, std::string_view name, const SharedValue& value) const
{
    // The node for this key is created before the checks, so it exists even when the edit is then
    // refused. The announcement below passes only a path and no node.
    model_node_get_or_create(m_node, key.id);
    auto label = store_detail::column_label<R>(name);
    {
        auto contents = m_store->contents().write(store_detail::poisoned);
        auto p = contents->indexed_position(key);
        // An absent key, an unknown column or an empty value is refused before the record is
        // touched. Past this point `label` holds a value, which the announcement relies on.
        if (!p || !label || !value)
            return false;
        if (!RecordTraits<R>::set_field(contents->records[*p], name, *value))
            return false;
    }
    m_store->bump_revision();
    std::array<std::int64_t, 3> path { std::int64_t(m_id), key.id, std::int64_t(qel::field_hash(name)) };
    announce_path_change(path, *label, ChangeKind::FieldSet);
    return true;
}

template<StoreRecord R> bool StoreHandle<R>::remove_recorded(ModelKey key) const
{
    bool capture = model_state_flag();
    std::optional<std::size_t> position;
    std::optional<R> copy;
    std::optional<R> removed;
    {
        auto contents = m_store->contents().write(store_detail::poisoned);
        if (capture) {
            // Captured before the removal, since afterwards neither the position nor the record
            // can be read from the store.
            position = contents->scan_position(key);
            copy = store_detail::indexed_copy(*contents, key);
        }
        removed = contents->ordered_remove(key);
        // Still needed after the removal, because for an absent key `ordered_remove` returns
        // without rebuilding.
        if (contents->index_stale)
            contents->rebuild_index();
    }
    if (!removed)
        return false;
    m_store->bump_revision();
    announce_record_and_store(ChangeKind::Removed, "undo", key, store_detail::optional_value(std::move(copy)),
        store_detail::position_value(position));
    return true;
}

template<StoreRecord R> bool StoreHandle<R>::move_record(ModelKey key, Position new_position) const
{
    // Read once for the whole call, so that either both positions are captured or neither is.
    bool capture = model_state_flag();
    std::optional<std::size_t> before;
    std::optional<std::size_t> after;
    {
        // Checked and moved under one write lock, so no other writer can slip in between.
        auto contents = m_store->contents().write(store_detail::poisoned);
        auto p = contents->scan_position(key);
        std::size_t count = contents->records.size();
        // The new position is the one the record has after the move, so it must lie below the
        // current count. A move to the record's own place is refused and announces nothing.
        if (!p || new_position == *p || new_position >= count)
            return false;
        if (capture)
            before = p;
        R record = std::move(contents->records[*p]);
        // Erasing comes first and the new position counts in the shortened list. Moving A from 0
        // to 2 in A, B, C, D gives B, C, D and then B, C, A, D. The highest allowed position, 3,
        // inserts at the end.
        contents->records.erase(contents->records.begin() + std::ptrdiff_t(*p));
        contents->records.insert(contents->records.begin() + std::ptrdiff_t(new_position), std::move(record));
        contents->rebuild_index();
        if (capture)
            after = contents->scan_position(key);
    }
    m_store->bump_revision();
    announce_record_and_store(
        ChangeKind::Moved, "move", key, store_detail::position_value(before), store_detail::position_value(after));
    return true;
}

template<StoreRecord R>
bool StoreHandle<R>::write_recorded(ModelKey key, const SharedValue& value, std::optional<Position> position) const
{
    const R* held = shared_value_as<R>(value);
    if (!held)
        return false;
    // The shared value may have other holders, so the record is copied and the copy is moved into
    // the store.
    R record = *held;
    bool capture = model_state_flag();
    std::optional<std::size_t> written_position;
    std::optional<R> copy;
    {
        auto contents = m_store->contents().write(store_detail::poisoned);
        auto& records = contents->records;
        // The place in the store follows the key the record itself carries; the `key` argument is
        // used for the captured values and the announcement.
        ModelKey own_key = RecordTraits<R>::key(record);
        auto existing = contents->indexed_position(own_key);
        // With no position asked for, the record is replaced where it stands and the index stays
        // valid. With one, it is taken out and put in again: B written at position 0 of A, B, C
        // gives A, C and then B, A, C.
        if (existing && !position) {
            records[*existing] = std::move(record);
        } else {
            if (existing) {
                // The record takes its new place instead of gaining a twin under the same key.
                records.erase(records.begin() + std::ptrdiff_t(*existing));
                contents->index_stale = true;
            }
            // The position is compared with the list after any erase. One at or past the end
            // appends the record instead of failing.
            if (position && *position < records.size()) {
                contents->index_stale = true;
                records.insert(records.begin() + std::ptrdiff_t(*position), std::move(record));
            } else {
                // A plain append shifts no other record, so one new entry is enough. After an
                // erase the index is stale, and the rebuild below supplies this entry too.
                if (!contents->index_stale)
                    contents->index.insert_or_assign(own_key, records.size());
                records.push_back(std::move(record));
            }
        }
        if (contents->index_stale)
            contents->rebuild_index();
        if (capture) {
            written_position = contents->scan_position(key);
            copy = store_detail::indexed_copy(*contents, key);
        }
    }
    m_store->bump_revision();
    announce_record_and_store(ChangeKind::Inserted, "undo", key, store_detail::position_value(written_position),
        store_detail::optional_value(std::move(copy)));
    return true;
}

template<StoreRecord R>
void StoreHandle<R>::insert_labelled(StaticText label, ChangeKind kind, ModelKey key, R record) const
{
    bool capture = model_state_flag();
    std::optional<std::size_t> position_before, position_after;
    std::optional<R> copy_before, copy_after;
    {
        auto contents = m_store->contents().write(store_detail::poisoned);
        if (capture) {
            position_before = contents->scan_position(key);
            // Only a removal carries the earlier record, so other kinds are spared the copy.
            if (kind == ChangeKind::Removed)
                copy_before = store_detail::indexed_copy(*contents, key);
        }
        // One lookup finds the record or reserves its index entry; a position past the end is a new record.
        auto [entry, inserted] = contents->index.try_emplace(RecordTraits<R>::key(record), contents->records.size());
        if (!inserted && entry->second < contents->records.size()) {
            contents->records[entry->second] = std::move(record);
        } else {
            // For a fresh entry this stores the same number again. For an old entry that pointed
            // past the end it is the correction that makes the entry match the record appended
            // next.
            entry->second = contents->records.size();
            contents->records.push_back(std::move(record));
        }
        if (contents->index_stale)
            contents->rebuild_index();
        if (capture) {
            position_after = contents->scan_position(key);
            copy_after = store_detail::indexed_copy(*contents, key);
        }
    }
    m_store->bump_revision();
    auto [first, second] = store_detail::values_for_kind<R>(
        kind, position_before, std::move(copy_before), position_after, std::move(copy_after));
    announce_record_and_store(kind, label, key, std::move(first), std::move(second));
}

template<StoreRecord R>
void StoreHandle<R>::insert_labelled_batch(StaticText label, ChangeKind kind, std::vector<R> records) const
{
    if (records.empty())
        return;
    // In this mode the batch is not one step: each record takes the lock, advances the revision
    // and announces a store change of its own.
    if (model_state_flag()) {
        for (R& record : records) {
            // The key is read in a statement of its own because function arguments have no fixed
            // order of evaluation, and the record might already be moved from.
            ModelKey key = RecordTraits<R>::key(record);
            insert_labelled(label, kind, key, std::move(record));
        }
        return;
    }
    // The ids are gathered while the records are moved into the store and are announced after the
    // lock is released. A key that comes twice in the batch is listed twice.
    std::vector<std::int64_t> ids;
    ids.reserve(records.size());
    {
        auto contents = m_store->contents().write(store_detail::poisoned);
        auto& list = contents->records;
        auto& index = contents->index;
        // Grown geometrically, so that many small batches stay linear.
        std::size_t needed = list.size() + records.size();
        // With 100 records in a full list of capacity 100 and 5 to add, 105 are needed and 200 are
        // reserved. Reserving just 105 could force the whole list to move again on the next small
        // batch.
        if (list.capacity() < needed)
            list.reserve(std::max(needed, 2 * list.capacity()));
        // The product is the number of entries the table can hold before it rehashes. `needed`
        // counts each incoming record as new, so it may be too high when some replace others, but
        // not too low.
        if (float(index.bucket_count()) * index.max_load_factor() < float(needed))
            index.reserve(std::max(needed, 2 * index.size()));
        for (R& record : records) {
            ModelKey key = RecordTraits<R>::key(record);
            ids.push_back(key.id);
            auto [entry, inserted] = index.try_emplace(key, list.size());
            if (!inserted && entry->second < list.size()) {
                list[entry->second] = std::move(record);
            } else {
                entry->second = list.size();
                list.push_back(std::move(record));
            }
        }
        if (contents->index_stale)
            contents->rebuild_index();
    }
    m_store->bump_revision();
    announce_record_changes(std::int64_t(m_id), m_node, ids, kind, label);
    std::array<std::int64_t, 2> store_path { std::int64_t(m_id), -1 };
    announce_change(store_path, { m_node, -1 }, kind, label);
}

template<StoreRecord R> void StoreHandle<R>::remove_labelled(StaticText label, ChangeKind kind, ModelKey key) const
{
    bool capture = model_state_flag();
    std::optional<std::size_t> position_before, position_after;
    std::optional<R> copy_before;
    // Holds the removed record past the locked block, so its destructor runs after the lock is
    // released.
    std::optional<R> removed;
    {
        auto contents = m_store->contents().write(store_detail::poisoned);
        if (capture) {
            position_before = contents->scan_position(key);
            if (kind == ChangeKind::Removed)
                copy_before = store_detail::indexed_copy(*contents, key);
        }
        removed = contents->ordered_remove(key);
        if (contents->index_stale)
            contents->rebuild_index();
        // The key's record is gone by now, so the scan finds nothing and a change of kind `Moved`
        // carries an empty second value.
        if (capture)
            position_after = contents->scan_position(key);
    }
    m_store->bump_revision();
    auto [first, second]
        = store_detail::values_for_kind<R>(kind, position_before, std::move(copy_before), position_after, std::nullopt);
    announce_record_and_store(kind, label, key, std::move(first), std::move(second));
}

template<StoreRecord R, typename F> void set_record_field(const FieldRef<R, F>& ref, F value)
{
    // Unlike the store's own operations, this one also captures nothing while change recording is
    // paused.
    bool capture = model_state_flag() && !change_recording_paused();
    SharedValue old_value, new_value;
    {
        auto contents = ref.store.store()->contents().write(store_detail::poisoned);
        auto p = contents->indexed_position(ref.key);
        if (!p)
            return;
        // The reference is valid only under the lock, since another writer may move or free the
        // record. Both captured values are therefore copied inside the block.
        F& field = contents->records[*p].*(ref.field);
        if (capture)
            old_value = make_shared_value<F>(field);
        field = std::move(value);
        // Copied from the field because `value` has just been moved from.
        if (capture)
            new_value = make_shared_value<F>(field);
    }
    ref.store.store()->bump_revision();
    ModelNodeKey node;
    // A key the caller remembered may belong to a node that no longer lives, so each is checked
    // before use. If neither is alive, the record's node is fetched or created under the store's
    // node.
    if (ref.looked_up_node && model_entry_alive(*ref.looked_up_node))
        node = *ref.looked_up_node;
    else if (ref.record_node && model_entry_alive(*ref.record_node))
        node = *ref.record_node;
    else
        node = model_node_get_or_create(ref.store.node(), ref.key.id);
    std::int64_t hash = std::int64_t(ref.field_hash);
    std::array<std::int64_t, 3> path { std::int64_t(ref.store.id()), ref.key.id, hash };
    announce_change(path, { node, hash }, ChangeKind::FieldSet, ref.name, std::move(old_value), std::move(new_value));
}

// Works in two passes: loaded records are added or compared, then previous keys that were not
// loaded are removed. With keys 1 and 2 stored and 2 and 3 loaded, 2 is compared, 3 is appended
// and 1 is removed. The lock is taken anew for each step, so other writers can act in between.
template<StoreRecord R> void StoreHandle<R>::load(StaticText origin, LoadRequest<R>& request) const
{
    // Lives to the end of the function, so each change announced in either pass carries this
    // origin.
    ChangeOriginScope scope(origin);
    for (const R& loaded : request.records) {
        ModelKey key = RecordTraits<R>::key(loaded);
        std::optional<Row> stored_row;
        {
            // Only the row is copied out under the read lock; the comparison with the loaded
            // record runs without it.
            auto contents = m_store->contents().read(store_detail::poisoned);
            if (auto p = contents->indexed_position(key))
                stored_row = RecordTraits<R>::row(contents->records[*p]);
        }
        if (!stored_row) {
            request.changed = true;
            bool capture = model_state_flag();
            std::optional<std::size_t> position;
            std::optional<R> copy;
            {
                auto contents = m_store->contents().write(store_detail::poisoned);
                // Another writer may have added the key since the read: a key holds one record.
                if (auto p = contents->indexed_position(key)) {
                    contents->records[*p] = loaded;
                } else {
                    contents->index.insert_or_assign(key, contents->records.size());
                    contents->records.push_back(loaded);
                }
                if (contents->index_stale)
                    contents->rebuild_index();
                if (capture) {
                    position = contents->scan_position(key);
                    copy = store_detail::indexed_copy(*contents, key);
                }
            }
            m_store->bump_revision();
            announce_record_and_store(ChangeKind::Inserted, "external", key, store_detail::position_value(position),
                store_detail::optional_value(std::move(copy)));
            continue;
        }
        Row loaded_row = RecordTraits<R>::row(loaded);
        std::vector<StaticText> differing;
        for (std::size_t column = 0; column < RecordTraits<R>::columns.size(); ++column) {
            // A column missing from either row counts as different, so rows shorter than the
            // column list are never indexed past their end.
            bool equal = column < loaded_row.size() && column < stored_row->size()
                && loaded_row[column] == (*stored_row)[column];
            if (!equal)
                differing.push_back(StaticText::from_static(RecordTraits<R>::columns[column]));
        }
        if (differing.empty())
            continue;
        request.changed = true;
        {
            auto contents = m_store->contents().write(store_detail::poisoned);
            auto p = contents->indexed_position(key);
            // The record was removed after its row was read. Nothing is written or announced for
            // it, and the load goes on with the next record.
            if (!p)
                continue;
            // The whole record is replaced, although only the differing columns are announced. Its
            // key is the same, so the index needs no change.
            contents->records[*p] = loaded;
        }
        m_store->bump_revision();
        ModelNodeKey record_node = model_node_get_or_create(m_node, key.id);
        for (StaticText column : differing) {
            std::int64_t hash = std::int64_t(qel::field_hash(column));
            std::array<std::int64_t, 3> path { std::int64_t(m_id), key.id, hash };
            announce_change(path, { record_node, hash }, ChangeKind::FieldSet, column);
        }
    }
    // Only keys from the earlier snapshot can be removed here, so a record that another writer
    // added after the snapshot was taken stays in the store.
    for (ModelKey key : request.previous_keys) {
        if (request.loaded_keys.contains(key))
            continue;
        request.changed = true;
        bool capture = model_state_flag();
        std::optional<std::size_t> position;
        std::optional<R> copy;
        {
            auto contents = m_store->contents().write(store_detail::poisoned);
            if (capture) {
                position = contents->scan_position(key);
                copy = store_detail::indexed_copy(*contents, key);
            }
            // The result is not looked at: a key that is already gone still advances the revision
            // and is announced as removed, with empty values if any were to be captured.
            contents->ordered_remove(key);
            if (contents->index_stale)
                contents->rebuild_index();
        }
        m_store->bump_revision();
        announce_record_and_store(ChangeKind::Removed, "external", key, store_detail::optional_value(std::move(copy)),
            store_detail::position_value(position));
    }
}

template<StoreRecord R> void StoreHandle<R>::attach(ChangeJournal& journal) const
{
    // Each applier holds its own copy of the handle, and with it a share in the store, so the
    // store stays alive as long as the appliers do.
    StoreHandle handle = *this;
    journal.register_appliers(m_id,
        StoreAppliers {
            .set_field = [handle](ModelKey key, std::string_view name,
                             const SharedValue& value) { return handle.set_field(key, name, value); },
            .write_record
            = [handle](ModelKey key, const SharedValue& value,
                  std::optional<std::uint64_t> position) { return handle.write_recorded(key, value, position); },
            .remove_record = [handle](ModelKey key) { return handle.remove_recorded(key); },
            .move_record = [handle](ModelKey key, std::uint64_t position) { return handle.move_record(key, position); },
        });
}

} // namespace qel_model
