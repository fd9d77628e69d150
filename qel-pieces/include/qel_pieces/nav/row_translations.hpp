// Translations between the sidebar's row keys, row indices and row values while a list or tree reconciles a changed
// row set. Each walks its input once, in order, and skips an entry that fails its rule (the answer is shorter, never
// padded); the model is borrowed for one lookup or accessor call at a time only, so an accessor may read the model
// but must not write it. Pure over their inputs and the reads they make; interface thread only.
#pragma once

#include "qel_base/panic.hpp"
#include "qel_pieces/nav/row_model.hpp"
#include "qel_pieces/row_model.hpp"
#include "qel_pieces/texts.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qel_pieces::nav {

// A navigation row with its label read: the label as plain text instead of a text value.
struct NavResolvedRow {
    std::optional<std::string> id;
    std::string label;
    std::optional<std::string> icon;
    std::optional<std::string> badge;
    std::optional<std::string> trailing_icon;
    std::optional<Color> icon_color;
    std::optional<Color> trailing_icon_color;
};

// Reads every label tracked; the other fields are copied.
std::vector<NavResolvedRow> resolve_row_labels(const std::vector<NavRow>& rows);

// The row of each key the model holds, in key order.
template<typename Row, typename Key>
std::vector<Row> rows_for_keys(const ListModel<Row, Key>& model, const std::vector<uint64_t>& keys)
{
    std::vector<Row> rows;
    for (uint64_t key : keys) {
        if (std::optional<uint64_t> index = model.index_of_key(key)) {
            if (std::optional<Row> row = model.row_at(*index))
                rows.push_back(std::move(*row));
        }
    }
    return rows;
}

// The same, skipping the keys the predicate answers true for (it is not asked about the others' rows).
template<typename Row, typename Key, typename Filtered>
std::vector<Row> rows_for_unfiltered_keys(
    const ListModel<Row, Key>& model, const std::vector<uint64_t>& keys, const Filtered& filtered)
{
    std::vector<uint64_t> kept;
    for (uint64_t key : keys) {
        if (!filtered(key))
            kept.push_back(key);
    }
    return rows_for_keys(model, kept);
}

// The accessor's value of the row at each index; indices at or past the row count and rows whose accessor yields
// nothing are skipped.
template<typename Row, typename Key, typename Accessor>
auto row_values_at(const ListModel<Row, Key>& model, const std::vector<uint64_t>& indices, const Accessor& accessor)
{
    using Value = typename std::invoke_result_t<const Accessor&, const Row&>::value_type;
    std::vector<Value> values;
    for (uint64_t index : indices) {
        std::optional<Row> row = model.row_at(index);
        if (!row)
            continue;
        if (auto value = accessor(*row))
            values.push_back(std::move(*value));
    }
    return values;
}

// The key value of the row at each index; indices at or past the row count are skipped.
template<typename Row, typename Key>
std::vector<Key> row_keys_at(const ListModel<Row, Key>& model, const std::vector<uint64_t>& indices)
{
    std::vector<Key> keys;
    for (uint64_t index : indices) {
        if (std::optional<Key> key = model.key_value_at(index))
            keys.push_back(std::move(*key));
    }
    return keys;
}

// The index of every row whose key is selected and which the predicate does not exclude.
template<typename Key, typename Excluded>
std::vector<uint64_t> selected_row_indices(
    const std::vector<Key>& row_keys, const std::set<Key>& selection, const Excluded& excluded)
{
    std::vector<uint64_t> indices;
    for (uint64_t i = 0; i < row_keys.size(); ++i) {
        if (selection.contains(row_keys[i]) && !excluded(row_keys[i]))
            indices.push_back(i);
    }
    return indices;
}

// The position of each id among the current entries' ids (compared as text); ids not found are skipped.
std::vector<uint64_t> positions_of_ids(
    const std::vector<std::string>& ids, const std::vector<std::string>& current_ids);

// Moves the entry out of each named slot, in the order of the positions, leaving the slot empty. A position past the
// slots is skipped; a slot taken twice stops the program.
template<typename Entry>
std::vector<Entry> take_entries_at(const std::vector<uint64_t>& positions, std::vector<std::optional<Entry>>& slots)
{
    std::vector<Entry> taken;
    for (uint64_t position : positions) {
        if (position >= slots.size())
            continue;
        if (!slots[position])
            qel::panic("nav: entry slot taken twice");
        taken.push_back(std::move(*slots[position]));
        slots[position].reset();
    }
    return taken;
}

// The accessor at every index from `start` up to, not including, `end`.
template<typename Accessor> auto values_in_range(uint64_t start, uint64_t end, const Accessor& accessor)
{
    std::vector<std::invoke_result_t<const Accessor&, uint64_t>> values;
    for (uint64_t i = start; i < end; ++i)
        values.push_back(accessor(i));
    return values;
}

// The accessor, then the conversion, on every row.
template<typename Row, typename Accessor, typename Conversion>
auto row_values_mapped(const std::vector<Row>& rows, const Accessor& accessor, const Conversion& conversion)
{
    std::vector<std::invoke_result_t<const Conversion&, std::invoke_result_t<const Accessor&, const Row&>>> values;
    for (const Row& row : rows)
        values.push_back(conversion(accessor(row)));
    return values;
}

} // namespace qel_pieces::nav
