// Keyed row models of the list and tree pieces: the rows a source closure returned, each with a stable 64-bit row key,
// and the per-row signals (`RowState`) through which a shown row's piece follows its row. The native side never sees
// rows: it asks for counts, keys and children, and the pieces build the rows it shows. Everything here runs on the
// interface thread; the models are shared by reference counting and guarded by borrow flags, never by locks, and no
// lookup holds a borrow while it calls a closure of the application.
#pragma once

#include "qel_base/borrow_cell.hpp"
#include "qel_base/hash.hpp"
#include "qel_base/shared_fn.hpp"
#include "qel_reactive/effect.hpp"
#include "qel_reactive/signal.hpp"

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qel_pieces {

// ---- Row keys ----

// The key a digest of 0 is given instead: 0 stands for "no row" wherever a key is answered.
inline constexpr uint64_t zero_digest_row_key = 0x9E3779B97F4A7C15ull;

inline void feed_row_key(qel::SipHasher13& hasher, std::string_view text)
{
    hasher.write_str(text);
}
inline void feed_row_key(qel::SipHasher13& hasher, const std::string& text)
{
    hasher.write_str(text);
}
inline void feed_row_key(qel::SipHasher13& hasher, uint64_t number)
{
    hasher.write_u64(number);
}
template<typename A, typename B> void feed_row_key(qel::SipHasher13& hasher, const std::pair<A, B>& pair)
{
    feed_row_key(hasher, pair.first);
    feed_row_key(hasher, pair.second);
}

constexpr uint64_t row_key_of_digest(uint64_t digest)
{
    return digest == 0 ? zero_digest_row_key : digest;
}

// SipHash-1-3 under the zero key of the key value's bytes: a text as its UTF-8 bytes and 0xFF, a number as its 8
// little-endian bytes, a pair as the two in order. Stable across runs; never 0.
template<typename Key> uint64_t row_key(const Key& key)
{
    qel::SipHasher13 hasher;
    feed_row_key(hasher, key);
    return row_key_of_digest(hasher.finish());
}

// The row key of every row, in row order, appended to `out`.
template<typename Row, typename KeyFn>
void row_key_digests_into(const std::vector<Row>& rows, const KeyFn& key_fn, std::vector<uint64_t>& out)
{
    out.reserve(out.size() + rows.size());
    for (const Row& row : rows)
        out.push_back(row_key(key_fn(row)));
}

// ---- Shared helpers ----

// The write-if-alive of a signal: a disposed signal is left alone, without the disposed-write record.
template<typename T> void signal_write_if_alive(const qel_reactive::Signal<T>& signal, T value)
{
    if (auto flush = qel_reactive::signal_write_replace<T>(signal.key(), std::move(value)))
        (*flush)();
}

// The same, leaving the signal (and its readers) alone when the value is equal to the one it holds. Values without
// equality are always written.
template<typename T> void signal_write_if_alive_and_changed(const qel_reactive::Signal<T>& signal, T value)
{
    if constexpr (std::equality_comparable<T>) {
        if (auto flush = qel_reactive::signal_write_if_changed<T>(signal.key(), std::move(value)))
            (*flush)();
    } else {
        signal_write_if_alive(signal, std::move(value));
    }
}

// ---- Row state ----

// The signals of one shown row: a copy of the row and its key value, created under the owner current when the state
// is made (the row's owner), so they end with it.
template<typename Row, typename Key = std::string> struct RowState {
    qel_reactive::Signal<Row> row;
    qel_reactive::Signal<Key> id;
};

// ---- List model ----

template<typename Row, typename Key> class ListModel {
public:
    using Source = qel::SharedFn<std::vector<Row>()>;
    using KeyFn = qel::SharedFn<Key(const Row&)>;

    ListModel(Source source, KeyFn key_fn)
        : m_source(std::move(source))
        , m_key_fn(std::move(key_fn))
    { }

    const Source& source() const { return m_source; }
    const KeyFn& key_fn() const { return m_key_fn; }

    uint64_t row_count() const { return m_rows.borrow()->size(); }
    // 0 when the index names no row.
    uint64_t key_at(uint64_t index) const
    {
        auto keys = m_keys.borrow();
        return index < keys->size() ? (*keys)[index] : 0;
    }
    std::optional<Row> row_at(uint64_t index) const
    {
        auto rows = m_rows.borrow();
        if (index >= rows->size())
            return std::nullopt;
        return (*rows)[index];
    }
    // The key value of the row at the index, computed from a copy of the row taken under the borrow.
    std::optional<Key> key_value_at(uint64_t index) const
    {
        std::optional<Row> row = row_at(index);
        if (!row)
            return std::nullopt;
        return m_key_fn(*row);
    }
    // The first index holding the key.
    std::optional<uint64_t> index_of_key(uint64_t key) const
    {
        auto keys = m_keys.borrow();
        for (size_t i = 0; i < keys->size(); ++i) {
            if ((*keys)[i] == key)
                return i;
        }
        return std::nullopt;
    }
    std::vector<uint64_t> keys() const { return *m_keys.borrow(); }
    bool keys_equal(const std::vector<uint64_t>& other) const { return *m_keys.borrow() == other; }

    // The reload: the source and the key function run before any borrow is taken (they may read the model and see
    // the previous rows); the rows are moved in and the key list refilled in its own storage.
    void reload()
    {
        std::vector<Row> rows = m_source();
        m_scratch.clear();
        row_key_digests_into(rows, m_key_fn, m_scratch);
        {
            auto stored = m_rows.borrow_mut();
            std::vector<Row> old = std::exchange(*stored, std::move(rows));
            // Dropped outside the rows' borrow would be nicer, but a row's destructor must not reach the model.
            (void)old;
        }
        {
            auto keys = m_keys.borrow_mut();
            keys->swap(m_scratch);
        }
    }

    // Local edits of the native list: both lists change at the same index, so they stay parallel.
    bool move_row(uint64_t from, uint64_t to)
    {
        auto rows = m_rows.borrow_mut();
        auto keys = m_keys.borrow_mut();
        if (from >= rows->size() || to >= rows->size())
            return false;
        move_element(*rows, from, to);
        move_element(*keys, from, to);
        return true;
    }
    bool delete_row(uint64_t index)
    {
        std::optional<Row> removed;
        {
            auto rows = m_rows.borrow_mut();
            auto keys = m_keys.borrow_mut();
            if (index >= rows->size())
                return false;
            removed = std::move((*rows)[index]);
            rows->erase(rows->begin() + int64_t(index));
            keys->erase(keys->begin() + int64_t(index));
        }
        return true;
    }

    template<typename T> static void move_element(std::vector<T>& list, uint64_t from, uint64_t to)
    {
        T moved = std::move(list[from]);
        list.erase(list.begin() + int64_t(from));
        list.insert(list.begin() + int64_t(to), std::move(moved));
    }

private:
    Source m_source;
    KeyFn m_key_fn;
    qel::BorrowCell<std::vector<Row>> m_rows;
    qel::BorrowCell<std::vector<uint64_t>> m_keys;
    // The key list being built by a reload; swapped with the stored one, so both storages are reused.
    std::vector<uint64_t> m_scratch;
};

// Replaces the model's rows from its source.
template<typename Row, typename Key> void list_reload_rows(ListModel<Row, Key>& model)
{
    model.reload();
}

// The row state of one index, created under the current owner; none when the index names no row.
template<typename Row, typename Key>
std::optional<RowState<Row, Key>> list_row_signals(const ListModel<Row, Key>& model, uint64_t index)
{
    std::optional<Row> row = model.row_at(index);
    if (!row)
        return std::nullopt;
    Key key = model.key_fn()(*row);
    auto row_signal = qel_reactive::create_signal<Row>(std::move(*row));
    auto id_signal = qel_reactive::create_signal<Key>(std::move(key));
    return RowState<Row, Key> { row_signal, id_signal };
}

// Writes the index's row into the signals (the key first); nothing for an index beyond the rows or a disposed signal.
// A row equal to the one the signals hold is not written again, so the row's piece does no work for a row that did
// not change.
template<typename Row, typename Key>
void list_publish_row(const ListModel<Row, Key>& model, const RowState<Row, Key>& state, uint64_t index)
{
    std::optional<Row> row = model.row_at(index);
    if (!row)
        return;
    Key key = model.key_fn()(*row);
    signal_write_if_alive_and_changed(state.id, std::move(key));
    signal_write_if_alive_and_changed(state.row, std::move(*row));
}

// What the list's reload keeps up to date besides the model: the section key of every row.
template<typename Row, typename Key> struct ListReloadContext {
    std::shared_ptr<ListModel<Row, Key>> model;
    std::shared_ptr<qel::BorrowCell<std::vector<uint64_t>>> section_keys;
    std::optional<qel::SharedFn<uint64_t(uint64_t index)>> section_of;
};

template<typename Row, typename Key> void list_reload_with_sections(const ListReloadContext<Row, Key>& context)
{
    list_reload_rows(*context.model);
    if (!context.section_of)
        return;
    uint64_t count = context.model->row_count();
    std::vector<uint64_t> sections;
    sections.reserve(count);
    for (uint64_t i = 0; i < count; ++i)
        sections.push_back((*context.section_of)(i));
    *context.section_keys->borrow_mut() = std::move(sections);
}

// ---- Tree model ----

// A parent relation: the roots' list sits under no parent.
using ParentKey = std::optional<uint64_t>;

struct TreeIndex {
    std::vector<uint64_t> order;
    std::unordered_map<ParentKey, std::vector<uint64_t>> children;
    std::unordered_map<uint64_t, ParentKey> parent;
    std::unordered_map<uint64_t, size_t> position;
};

// What `parent_of` answers.
struct ParentAnswer {
    enum class Kind : uint8_t {
        Root,
        Parent,
        NotPresent,
    };
    Kind kind { Kind::NotPresent };
    uint64_t parent { 0 };
};

template<typename Row> class TreeModel {
public:
    using Source = qel::SharedFn<std::vector<Row>()>;
    using KeyFn = qel::SharedFn<std::string(const Row&)>;
    using ParentFn = qel::SharedFn<std::optional<std::string>(const Row&)>;

    TreeModel(Source source, KeyFn key_fn, ParentFn parent_fn)
        : m_source(std::move(source))
        , m_key_fn(std::move(key_fn))
        , m_parent_fn(std::move(parent_fn))
    { }

    // Re-reads the source and rebuilds the rows and the index; answers each row's key with its parent, in row order.
    // A parent that names no row of this reload makes its child a root; a later row with an id already seen wins the
    // key's parent and position, while the order and the children lists hold both.
    std::vector<std::pair<uint64_t, ParentKey>> reload()
    {
        std::vector<Row> rows = m_source();
        std::vector<uint64_t> keys;
        row_key_digests_into(rows, m_key_fn, keys);
        std::unordered_map<uint64_t, bool> present;
        present.reserve(keys.size());
        for (uint64_t key : keys)
            present.emplace(key, true);
        TreeIndex index;
        index.order.reserve(rows.size());
        index.parent.reserve(rows.size());
        index.position.reserve(rows.size());
        for (size_t j = 0; j < rows.size(); ++j) {
            uint64_t k = keys[j];
            ParentKey parent;
            if (std::optional<std::string> parent_id = m_parent_fn(rows[j])) {
                uint64_t candidate = row_key(*parent_id);
                if (present.contains(candidate))
                    parent = candidate;
            }
            index.order.push_back(k);
            index.parent[k] = parent;
            index.children[parent].push_back(k);
            index.position[k] = j;
        }
        {
            auto stored = m_rows.borrow_mut();
            std::vector<Row> old = std::exchange(*stored, std::move(rows));
            (void)old;
        }
        std::vector<std::pair<uint64_t, ParentKey>> result;
        result.reserve(index.order.size());
        for (uint64_t key : index.order)
            result.emplace_back(key, index.parent[key]);
        {
            auto stored = m_index.borrow_mut();
            TreeIndex old = std::exchange(*stored, std::move(index));
            (void)old;
        }
        return result;
    }

    uint64_t row_count() const { return m_rows.borrow()->size(); }

    uint64_t child_count(ParentKey parent) const
    {
        auto index = m_index.borrow();
        auto it = index->children.find(parent);
        return it == index->children.end() ? 0 : it->second.size();
    }
    // 0 when the parent has no entry or n is not below its child count.
    uint64_t child_at(ParentKey parent, uint64_t n) const
    {
        auto index = m_index.borrow();
        auto it = index->children.find(parent);
        if (it == index->children.end() || n >= it->second.size())
            return 0;
        return it->second[n];
    }
    ParentAnswer parent_of(uint64_t key) const
    {
        auto index = m_index.borrow();
        auto it = index->parent.find(key);
        if (it == index->parent.end())
            return {};
        if (!it->second)
            return { ParentAnswer::Kind::Root, 0 };
        return { ParentAnswer::Kind::Parent, *it->second };
    }
    bool contains(uint64_t key) const { return m_index.borrow()->position.contains(key); }
    std::vector<uint64_t> order() const { return m_index.borrow()->order; }

    // The row of a key: a copy, taken after the index's borrow is released.
    std::optional<Row> row_for_key(uint64_t key) const
    {
        std::optional<size_t> position;
        {
            auto index = m_index.borrow();
            auto it = index->position.find(key);
            if (it == index->position.end())
                return std::nullopt;
            position = it->second;
        }
        auto rows = m_rows.borrow();
        if (*position >= rows->size())
            return std::nullopt;
        return (*rows)[*position];
    }
    std::optional<std::string> id_for_key(uint64_t key) const
    {
        std::optional<Row> row = row_for_key(key);
        if (!row)
            return std::nullopt;
        return m_key_fn(*row);
    }
    // The row's signals, created under the current owner (the id after the row).
    std::optional<RowState<Row, std::string>> row_state_for_key(uint64_t key) const
    {
        std::optional<Row> row = row_for_key(key);
        if (!row)
            return std::nullopt;
        std::string id = m_key_fn(*row);
        auto row_signal = qel_reactive::create_signal<Row>(std::move(*row));
        auto id_signal = qel_reactive::create_signal<std::string>(std::move(id));
        return RowState<Row, std::string> { row_signal, id_signal };
    }
    // Moves a shown row's signals to the key's row (the id first); nothing for a key without a row.
    void refresh_row_state(const RowState<Row, std::string>& state, uint64_t key) const
    {
        std::optional<Row> row = row_for_key(key);
        if (!row)
            return;
        std::string id = m_key_fn(*row);
        signal_write_if_alive_and_changed(state.id, std::move(id));
        signal_write_if_alive_and_changed(state.row, std::move(*row));
    }

    // The ancestors of a key, nearest first. A parent cycle ends the walk after as many steps as there are rows, so
    // a row that names itself or a descendant as its parent cannot make the walk endless.
    std::vector<uint64_t> ancestors(uint64_t key) const
    {
        std::vector<uint64_t> found;
        uint64_t bound = std::max<uint64_t>(row_count(), 1);
        uint64_t current = key;
        for (uint64_t steps = 0; steps < bound; ++steps) {
            ParentAnswer answer = parent_of(current);
            if (answer.kind != ParentAnswer::Kind::Parent)
                break;
            found.push_back(answer.parent);
            current = answer.parent;
        }
        return found;
    }
    // The number of ancestors; 0 for roots and for keys the model does not hold.
    uint64_t depth(uint64_t key) const { return ancestors(key).size(); }

private:
    Source m_source;
    KeyFn m_key_fn;
    ParentFn m_parent_fn;
    qel::BorrowCell<std::vector<Row>> m_rows;
    qel::BorrowCell<TreeIndex> m_index;
};

} // namespace qel_pieces
