// SQL text and value rules: identifiers, literals, key conversion, value checks, error texts and the small
// statement fragments shared by every statement builder. Pure functions; nothing here runs SQL.
#pragma once

#include "qel_base/hash.hpp"
#include "qel_persistence/vocabulary.hpp"

namespace qel_persistence {

// The debug form used inside error texts: Null, Int(3), Real(1.0), Text("a\"b"), Blob([1, 2]).
std::string debug_form(const SqlValue& value);

// Model key to the SQL value it is bound as, and back.
SqlValue to_sql_value(ModelKey key);
std::optional<ModelKey> key_from_sql(const SqlValue& value);
std::vector<SqlValue> keys_to_values(std::span<const ModelKey> keys);
// The key of a link row: the interned pair of the two records it joins, and back.
ModelKey link_pair_key(ModelKey left, ModelKey right);
std::optional<std::pair<ModelKey, ModelKey>> resolve_link_pair(ModelKey link_key);

std::string quote_identifier(std::string_view name);
std::optional<std::string> leading_quoted_identifier(std::string_view text);
std::string qualified_name(std::optional<std::string_view> schema, std::string_view name);
// The companion of a table: the table name with `suffix` appended, qualified like the table.
std::string qualified_companion_name(
    std::optional<std::string_view> schema, std::string_view table, std::string_view suffix);
std::string pragma_text(std::optional<std::string_view> schema, std::string_view pragma, std::string_view argument);

// The literal written after DEFAULT; a non-finite Real has none (Schema).
[[nodiscard]] Result<std::string> column_default_literal(const SqlValue& value);
// The shortest decimal form of a double that reads back the same and always looks like a float (1.0, 1e16).
std::string real_literal(double value);

// Whether the persistence layer generates indexes of this name for this table ("qel_idx_{t}_", "qel_uidx_{t}_").
bool is_generated_index(std::string_view index, std::string_view table);

std::string quoted_column_list(std::span<const std::string> names);
std::vector<std::string> quote_all(std::span<const std::string> names);
// The select list that loads a binding's records: quoted names, NULL for keep-on-null columns.
std::string select_column_list(std::span<const BindingColumn> columns);
// The SET items of an upsert for every column outside the conflict target.
std::vector<std::string> upsert_assignments(
    std::span<const std::string> columns, std::span<const std::string> conflict_target, std::span<const bool> keep);

[[nodiscard]] Result<std::string> expect_text(SqlValue value);
[[nodiscard]] Result<int64_t> expect_integer(SqlValue value);
bool value_lists_equal(std::span<const SqlValue> a, std::span<const SqlValue> b);

std::string foreign_key_violation_text(const ForeignKeyViolation& violation);

// The hash under which a changed field is announced to the model stores.
constexpr uint64_t field_name_hash(std::string_view name)
{
    return qel::field_hash(name);
}

} // namespace qel_persistence
