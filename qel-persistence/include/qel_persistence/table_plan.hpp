// Verifying a declared table against the file and applying the plan: create it, change it in place or rebuild it
// through a copy, or refuse to open. A refusal and a failed plan leave the file as it was.
#pragma once

#include "qel_persistence/vocabulary.hpp"

namespace qel_persistence {

struct TablePlan {
    enum class Kind : uint8_t {
        Create,
        InPlace,
        Rebuild,
    };
    Kind kind { Kind::Create };
    std::vector<size_t> added;
    std::vector<std::string> dropped;
    std::vector<std::string> stale_indexes;
    std::vector<std::string> unique_columns;
    std::string fingerprint;
    bool rebuild_existing { false };
    // The indexes that verification read from the file, by name.
    std::vector<FileIndex> file_indexes;
    // Undeclared file columns that stay in the table with their data.
    std::vector<FileColumn> kept_columns;
};

struct SchemaRefusal {
    std::string column;
    std::string reason;
};

// The plan for one table, from its declaration and what the file holds (never writes).
[[nodiscard]] Result<std::variant<TablePlan, SchemaRefusal>> plan_table(
    DatabaseConnection& driver, const TableDecl& table, std::span<const ForeignKeyDecl> foreign_keys);

PersistenceError refusal_error(std::string_view table, const SchemaRefusal& refusal);

// Applies the plan inside a transaction of its own (BEGIN … COMMIT, ROLLBACK on failure), switching foreign-key
// enforcement off around the rebuild of an existing table.
[[nodiscard]] Result<void> apply_table_plan(DatabaseConnection& driver, const TableDecl& table,
    std::span<const ForeignKeyDecl> foreign_keys, const TablePlan& plan);

// Verifies one declared table: fast path on a matching fingerprint, otherwise plan and apply (or refuse).
[[nodiscard]] Result<void> verify_table(
    DatabaseConnection& driver, const TableDecl& table, std::span<const ForeignKeyDecl> foreign_keys);

} // namespace qel_persistence
