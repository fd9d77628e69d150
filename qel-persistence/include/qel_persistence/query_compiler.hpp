// The query compilers: a predicate into an SQL condition with bound values, and a whole query into its key, count
// or fallback statement. Values always travel as parameters (the row limit too); identifiers are quoted. Pure
// functions of the query and the catalog.
#pragma once

#include "qel_persistence/query_catalog.hpp"

namespace qel_persistence {

template<typename T> using QueryResult = std::expected<T, QueryError>;

struct CompileContext {
    const QueryContext& context;
    // Set while the statement joins the full-text table for ranking: every match condition is then "1".
    bool ranked_join { false };
};

// Writes `node` as a condition on the row source `alias` whose key column is `key_sql`, appending its values.
[[nodiscard]] QueryResult<std::string> query_sql_writer(const Predicate& node, std::string_view model,
    std::string_view alias, std::string_view key_sql, CompileContext& context, std::vector<SqlValue>& params,
    uint32_t& alias_counter);

[[nodiscard]] QueryResult<CompiledStatement> compile_select_keys(
    std::string_view model, const Query& query, const QueryContext& context);
[[nodiscard]] QueryResult<CompiledStatement> compile_count(
    std::string_view model, const Query& query, const QueryContext& context);

struct FallbackStatement {
    CompiledStatement statement;
    // The columns that follow the key in each row.
    std::vector<std::string> columns;
};

// The candidate rows for in-memory evaluation: every condition that needs no folding is written in SQL.
[[nodiscard]] QueryResult<FallbackStatement> compile_fallback_select(
    std::string_view model, const Query& query, const QueryContext& context);

// The value of `column` in a fallback row (key first), or none when the column was not selected.
std::optional<SqlValue> row_field_value(
    std::span<const std::string> columns, std::span<const SqlValue> row, std::string_view column);

} // namespace qel_persistence
