// The collection steps the list, tree and navigation pieces turn one sequence into another with: row indices into
// key values, keys into rows, rows into row keys, page ids into positions of cached pages and back. Each makes one
// pass over its input and builds a new list; what sets one apart is which elements it skips, where it stops and in
// which order it yields. Interface thread only; none of them sorts or looks an element up twice.
#pragma once

#include "qel_pieces/row_model.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace qel_pieces {

// The key values of the rows at the indices, in the given order; an index at or beyond the row count is skipped.
template<typename Row, typename Key>
std::vector<Key> keys_at_indices(const ListModel<Row, Key>& model, const std::vector<uint64_t>& indices)
{
    std::vector<Key> keys;
    keys.reserve(indices.size());
    for (uint64_t index : indices) {
        if (std::optional<Key> key = model.key_value_at(index))
            keys.push_back(std::move(*key));
    }
    return keys;
}

// Copies of the rows of the key values, in the given order; a key without a row is skipped.
template<typename Row, typename Key>
std::vector<Row> rows_for_keys(const ListModel<Row, Key>& model, const std::vector<Key>& keys)
{
    std::vector<Row> rows;
    rows.reserve(keys.size());
    for (const Key& key : keys) {
        std::optional<uint64_t> index = model.index_of_key(row_key(key));
        if (!index)
            continue;
        if (std::optional<Row> row = model.row_at(*index))
            rows.push_back(std::move(*row));
    }
    return rows;
}

// The row key of every row, in row order.
template<typename Row, typename KeyFn>
std::vector<uint64_t> row_key_digests(const std::vector<Row>& rows, const KeyFn& key_fn)
{
    std::vector<uint64_t> keys;
    row_key_digests_into(rows, key_fn, keys);
    return keys;
}

// The keys of the first set that the second also holds, in the first set's iteration order.
std::vector<uint64_t> intersect_keys(
    const std::unordered_set<uint64_t>& first, const std::unordered_set<uint64_t>& second);

// Every index of [start, end) but the excluded one, ascending.
std::vector<uint64_t> indices_except(uint64_t start, uint64_t end, uint64_t excluded);

// For each new id in order, the position of the first entry whose id is byte for byte equal; ids without one are
// skipped.
template<typename Entry, typename IdOf>
std::vector<uint64_t> positions_of_ids(
    const std::vector<Entry>& entries, const std::vector<std::string>& ids, const IdOf& id_of)
{
    std::vector<uint64_t> positions;
    positions.reserve(ids.size());
    for (const std::string& id : ids) {
        for (uint64_t i = 0; i < entries.size(); ++i) {
            if (std::string_view(id_of(entries[i])) == id) {
                positions.push_back(i);
                break;
            }
        }
    }
    return positions;
}

enum class TakeInOrderError : uint8_t {
    RepeatedPosition,
    MissingEntry,
};

std::string_view text(TakeInOrderError error);

// Moves the entry at each position out, in order. A position used twice, beyond the entries or naming an entry that is
// absent is refused before anything moves, so the entries are left as they were.
template<typename Entry>
[[nodiscard]] std::expected<std::vector<Entry>, TakeInOrderError> take_in_order(
    std::vector<std::optional<Entry>>& entries, const std::vector<uint64_t>& positions)
{
    std::vector<bool> used(entries.size(), false);
    for (uint64_t position : positions) {
        if (position >= entries.size() || !entries[position])
            return std::unexpected(TakeInOrderError::MissingEntry);
        if (used[position])
            return std::unexpected(TakeInOrderError::RepeatedPosition);
        used[position] = true;
    }
    std::vector<Entry> taken;
    taken.reserve(positions.size());
    for (uint64_t position : positions)
        taken.push_back(std::move(*std::exchange(entries[position], std::nullopt)));
    return taken;
}

// The indices of [start, end) at which the two row lists differ by the given test, ascending; an index beyond either
// list is left out.
template<typename Row, typename Changed>
std::vector<uint64_t> changed_indices(const std::vector<Row>& old_rows, const std::vector<Row>& new_rows,
    uint64_t start, uint64_t end, const Changed& changed)
{
    std::vector<uint64_t> indices;
    uint64_t stop = std::min<uint64_t>({ end, old_rows.size(), new_rows.size() });
    for (uint64_t i = start; i < stop; ++i) {
        if (changed(old_rows[i], new_rows[i]))
            indices.push_back(i);
    }
    indices.shrink_to_fit();
    return indices;
}

// The positions, ascending, of the items whose key is in the set and that the predicate does not exclude.
template<typename Item, typename KeyOf, typename Excluded>
std::vector<uint64_t> selected_positions(const std::vector<Item>& items, const std::unordered_set<uint64_t>& keys,
    const KeyOf& key_of, const Excluded& excluded)
{
    std::vector<uint64_t> positions;
    for (uint64_t i = 0; i < items.size(); ++i) {
        if (keys.contains(key_of(items[i])) && !excluded(items[i]))
            positions.push_back(i);
    }
    return positions;
}

} // namespace qel_pieces
