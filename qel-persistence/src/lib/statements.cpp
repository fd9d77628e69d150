/*
 * Builds SQL texts and their parameter lists from a TableBinding, and the keys by which statements
 * and changes are grouped and reported. None of it touches a database: the results are plain
 * values for a caller to run or compare. In each compiled condition the placeholders and
 * parameters are produced in the same order, which is what ties them together. Column order comes
 * from the binding, so values for an upsert must follow it too.
 */
#include "qel_persistence/statements.hpp"

#include "qel_base/hash.hpp"
#include "qel_persistence/sql_text.hpp"
#include <algorithm>
#include <bit>
#include <cstring>
#include <fmt/format.h>

namespace qel_persistence {

// Gives a function that turns a list of keys into a WHERE condition. One key column yields an IN
// list, so two keys on `id` give `IN (?, ?)` with two values; other bindings join one codec
// condition per key with OR. The name or codec is captured by copy, so the function can outlive
// the binding. Pass at least one key: the OR form is empty text without any.
KeyCondition key_condition_builder(const TableBinding& binding)
{
    if (binding.key_columns.size() == 1) {
        std::string column = quote_identifier(binding.key_columns.front());
        return KeyCondition([column](std::span<const ModelKey> keys) {
            std::string placeholders;
            for (size_t i = 0; i < keys.size(); ++i)
                placeholders += i ? ", ?" : "?";
            return CompiledStatement { fmt::format("{} IN ({})", column, placeholders), keys_to_values(keys) };
        });
    }
    // Without exactly one key column the binding must carry a key_codec, since each key is
    // expressed through it.
    KeyCodec codec = binding.key_codec;
    return KeyCondition([codec](std::span<const ModelKey> keys) {
        CompiledStatement result;
        for (size_t i = 0; i < keys.size(); ++i) {
            auto condition = codec(keys[i]);
            if (i)
                result.sql += " OR ";
            // The parentheses keep a condition that contains AND or OR of its own together when
            // several are joined. Its parameters are appended in the same pass, in placeholder
            // order.
            result.sql += fmt::format("({})", condition.sql);
            std::move(condition.params.begin(), condition.params.end(), std::back_inserter(result.params));
        }
        return result;
    });
}

// Builds one INSERT for `rows` rows that updates on a key conflict. Values are bound row after row
// in column order: with 2 columns, the second row starts at parameter 3. `rows` must be at least
// 1, as VALUES needs a tuple.
std::string upsert_statement(const TableBinding& binding, size_t rows)
{
    std::vector<std::string> names;
    // One flag per column position; a plain array because vector<bool> has no contiguous storage to view.
    std::unique_ptr<bool[]> keep(new bool[binding.columns.size()]);
    for (size_t i = 0; i < binding.columns.size(); ++i) {
        names.push_back(binding.columns[i].name);
        keep[i] = binding.columns[i].keep_on_null;
    }
    std::string tuple = "(";
    for (size_t i = 0; i < names.size(); ++i)
        tuple += i ? ", ?" : "?";
    tuple += ")";
    std::string values;
    for (size_t i = 0; i < rows; ++i) {
        if (i)
            values += ", ";
        values += tuple;
    }
    auto assignments = upsert_assignments(names, binding.key_columns, std::span<const bool>(keep.get(), names.size()));
    // DO UPDATE SET with nothing after it is a syntax error, so without assignments a conflicting
    // row is left as it is.
    std::string action = assignments.empty() ? std::string("DO NOTHING")
                                             : fmt::format("DO UPDATE SET {}", fmt::join(assignments, ", "));
    return fmt::format("INSERT INTO {} ({}) VALUES {} ON CONFLICT({}) {}",
        qualified_name(binding.schema ? std::optional<std::string_view>(*binding.schema) : std::nullopt, binding.table),
        quoted_column_list(names), values, quoted_column_list(binding.key_columns), action);
}

// Equal lists give equal hashes, but equal hashes do not prove equal lists; group_statements_equal
// compares the values themselves.
uint64_t parameter_hash(std::span<const SqlValue> params)
{
    // Statement grouping hashes with standard FNV-1a 64.
    uint64_t state = qel::fnv1a64_offset_basis;
    auto feed = [&](const void* data, size_t size) {
        state = qel::fnv1a64(std::string_view(static_cast<const char*>(data), size), state);
    };
    auto feed_word = [&](uint64_t word) {
        unsigned char bytes[8];
        // The bytes are taken lowest first by shifting, so the hash does not depend on the
        // machine's byte order.
        for (int i = 0; i < 8; ++i)
            bytes[i] = uint8_t(word >> (8 * i));
        feed(bytes, 8);
    };
    for (auto& param : params) {
        uint8_t kind = uint8_t(param.kind());
        // The kind goes in first, so an integer and a real with the same 64 bits feed different
        // input, and NULL contributes this one byte.
        feed(&kind, 1);
        switch (param.kind()) {
        case SqlValueKind::Null:
            break;
        case SqlValueKind::Int:
            feed_word(uint64_t(*param.as_int()));
            break;
        case SqlValueKind::Real:
            // The bit pattern is hashed, which means 0.0 and -0.0 give different input although
            // they compare equal.
            feed_word(std::bit_cast<uint64_t>(*param.as_real()));
            break;
        case SqlValueKind::Text:
            feed(param.as_text()->data(), param.as_text()->size());
            break;
        case SqlValueKind::Blob:
            feed(param.as_blob()->data(), param.as_blob()->size());
            break;
        }
    }
    return state;
}

bool group_statements_equal(const std::optional<CompiledStatement>& a, const std::optional<CompiledStatement>& b)
{
    // Two absent statements are equal; an absent one never equals a present one.
    if (!a || !b)
        return !a && !b;
    return a->sql == b->sql && value_lists_equal(a->params, b->params);
}

// Without a table list each binding gets an input; an empty list selects none. Names are matched
// without their schema.
std::vector<TableRefreshInput> table_refresh_inputs(
    std::span<const TableBinding> bindings, std::optional<std::span<const std::string>> tables)
{
    std::vector<TableRefreshInput> inputs;
    for (auto& binding : bindings) {
        if (tables && std::find(tables->begin(), tables->end(), binding.table) == tables->end())
            continue;
        std::vector<std::string> names;
        for (auto& column : binding.columns)
            names.push_back(column.name);
        TableRefreshInput input;
        input.store = binding.store;
        input.columns = quoted_column_list(names);
        input.table_sql = qualified_name(
            binding.schema ? std::optional<std::string_view>(*binding.schema) : std::nullopt, binding.table);
        // A single key column is passed on as its quoted name; other keys need the condition
        // function, because they have no one column to name.
        if (binding.key_columns.size() == 1)
            input.key_expression = quote_identifier(binding.key_columns.front());
        else
            input.key_expression = key_condition_builder(binding);
        inputs.push_back(std::move(input));
    }
    return inputs;
}

void change_summary(bool observer_present, std::vector<ChangeSummary>& summaries, const TableBinding& binding,
    StoreId store, ModelKey key, const PendingEdits& pending, const RecordChange& change)
{
    // Without an observer nothing reads the summaries, so the key conversion and label lookup are
    // skipped.
    if (!observer_present)
        return;
    std::vector<SqlValue> key_values;
    // A codec spreads the key over its parameter values; without one the key is a single value.
    if (binding.key_codec)
        key_values = binding.key_codec(key).params;
    else
        key_values = { to_sql_value(key) };
    std::vector<std::string> labels;
    // Labels are found by store and key together. A record without any gets an empty list.
    if (auto found = pending.record_labels.find(RecordId { store, key }); found != pending.record_labels.end())
        labels = found->second;
    summaries.push_back(ChangeSummary { std::move(key_values), std::move(labels), change, binding.table });
}

} // namespace qel_persistence
