// Record and table declarations: what a declared table looks like in SQL (column definitions, managed indexes,
// the declaration fingerprint, the full-text companion) and the traits through which a record type states its
// declaration and row form. Builds SQL text only; `create_table_sql` is the one function that runs a statement.
#pragma once

#include "qel_model/record_type.hpp"
#include "qel_persistence/vocabulary.hpp"

namespace qel_persistence {

std::string_view sql_type_word(SqlType type);
std::string_view on_delete_words(OnDelete action);

// The declared columns with their ordinals, key flags and the first registered foreign key of each.
std::vector<ResolvedColumn> resolve_columns(const TableDecl& table, std::span<const ForeignKeyDecl> foreign_keys);
std::string column_definition_sql(const ResolvedColumn& column);
std::string foreign_key_clause(const ForeignKeyDecl& foreign_key);
// Creates the table as STRICT, or without STRICT where SQLite has no STRICT tables.
[[nodiscard]] Result<void> create_table_sql(
    DatabaseConnection& connection, std::string_view reference, std::span<const ResolvedColumn> columns);

std::string join_with_underscore(std::span<const std::string> names);
std::string index_name(std::string_view table, std::span<const std::string> columns, bool unique);
// The managed indexes of a table, in the fixed order: plain single-column (declared indexed or foreign-key),
// plain multi-column, unique single-column (from `unique_columns`), unique multi-column.
std::vector<IndexDecl> build_table_indexes(
    const TableDecl& table, std::span<const ForeignKeyDecl> foreign_keys, std::span<const std::string> unique_columns);

// The declared column that stores the field of that name.
std::optional<std::string_view> column_for_field(const TableDecl& table, std::string_view field);

// 16 lower-case hex digits over the static declaration and this table's registered foreign keys.
std::string declaration_fingerprint(const TableDecl& table, std::span<const ForeignKeyDecl> foreign_keys);

std::vector<SqlValue> record_default_values(const TableDecl& table);
SqlValue default_value_at(std::span<const SqlValue> values, size_t ordinal);

// The statements that create a table's FTS5 companion "{table}_fts" (its rows addressed by the record rowid) and
// its three triggers "{table}_fts_ai", "_ad", "_au"; empty when the table declares no full text.
std::vector<std::string> full_text_companion_statements(const TableDecl& table);

// What queries know of a declared table once it is verified.
TableRegistration table_registration(const TableDecl& table, std::string_view model);

// A record type keeps its store contract in `qel_model::RecordTraits` (columns, key, row, field setter) and states its
// table by specialising TableTraits:
//   static constexpr const TableDecl& table;  static constexpr std::string_view model;
//   static Result<R> from_row(std::span<const SqlValue>);
template<typename R> struct TableTraits;

template<typename R>
concept PersistentRecord = qel_model::StoreRecord<R> && requires(std::span<const SqlValue> row)
{
    {
        TableTraits<R>::table
        } -> std::convertible_to<const TableDecl&>;
    {
        TableTraits<R>::model
        } -> std::convertible_to<std::string_view>;
    {
        TableTraits<R>::from_row(row)
        } -> std::same_as<Result<R>>;
};

// The column values of the record type's default instance.
template<typename R> std::vector<SqlValue> default_row_values()
{
    return qel_model::RecordTraits<R>::row(R {});
}

} // namespace qel_persistence
