#include "qel_persistence/connection.hpp"

#include "qel_base/try.hpp"
#include "qel_persistence/row_readers.hpp"
#include "qel_persistence/sql_text.hpp"
#include <algorithm>
#include <fmt/format.h>

namespace qel_persistence {

namespace {

// An existing '_db' row keeps its fingerprint, because the conflict branch sets only the version.
constexpr std::string_view version_statement
    = "INSERT INTO _qel_schema (table_name, fingerprint, version) VALUES ('_db', '', ?) ON CONFLICT(table_name) DO "
      "UPDATE SET version = excluded.version";

// Drops the number that execute returns and passes an error through.
[[nodiscard]] Result<void> as_void(Result<uint64_t> result)
{
    QEL_TRY(std::move(result));
    return {};
}

[[nodiscard]] Result<void> store_version(DatabaseConnection& driver, uint32_t version)
{
    std::array params { SqlValue::integer(version) };
    return as_void(driver.execute(version_statement, params));
}

} // namespace

Result<void> ensure_schema_table(DatabaseConnection& driver)
{
    return as_void(driver.execute(schema_table_sql, {}));
}

// Gives nullopt when the table has no row yet, which is not an error.
Result<std::optional<std::string>> read_table_fingerprint(DatabaseConnection& driver, std::string_view table)
{
    std::optional<std::string> fingerprint;
    std::array params { SqlValue::text(std::string(table)) };
    QEL_TRY(driver.query("SELECT fingerprint FROM _qel_schema WHERE table_name = ?", params,
        [&](const ValueList& row) { read_fingerprint_row(row, fingerprint); }));
    return fingerprint;
}

// A new row starts with version 0; for an existing row only the fingerprint changes.
Result<void> store_table_fingerprint(DatabaseConnection& driver, std::string_view table, std::string_view fingerprint)
{
    std::array params { SqlValue::text(std::string(table)), SqlValue::text(std::string(fingerprint)) };
    return as_void(driver.execute("INSERT INTO _qel_schema (table_name, fingerprint, version) VALUES (?, ?, 0) ON "
                                  "CONFLICT(table_name) DO UPDATE SET fingerprint = excluded.fingerprint",
        params));
}

// The type filter leaves out views and indexes, and the name must match in exact case, as SQLite
// compares text byte by byte by default.
Result<bool> table_exists(DatabaseConnection& driver, std::string_view name)
{
    bool exists = false;
    std::array params { SqlValue::text(std::string(name)) };
    QEL_TRY(driver.query("SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?", params,
        [&](const ValueList& row) { read_exists_row(row, exists); }));
    return exists;
}

Result<bool> read_foreign_keys_setting(DatabaseConnection& driver)
{
    bool enabled = false;
    QEL_TRY(
        driver.query("PRAGMA foreign_keys", {}, [&](const ValueList& row) { read_foreign_keys_row(row, enabled); }));
    return enabled;
}

Result<std::vector<ForeignKeyViolation>> check_foreign_keys(DatabaseConnection& driver)
{
    std::vector<ForeignKeyViolation> violations;
    QEL_TRY(driver.query(
        "PRAGMA foreign_key_check", {}, [&](const ValueList& row) { read_foreign_key_check_row(row, violations); }));
    return violations;
}

Result<TableInfo> inspect_table(
    DatabaseConnection& driver, std::optional<std::string_view> schema, std::string_view table)
{
    TableInfo info;
    auto run = [&](std::string_view pragma, std::string_view argument, const RowVisitor& visitor) {
        return driver.query(pragma_text(schema, pragma, argument), {}, visitor);
    };
    QEL_TRY(run("table_info", table, [&](const ValueList& row) { read_table_info_row(row, info); }));
    // Must follow table_info, because each foreign key is attached to a column already in info.
    QEL_TRY(run("foreign_key_list", table, [&](const ValueList& row) { read_foreign_key_list_row(row, info); }));
    QEL_TRY(run("index_list", table, [&](const ValueList& row) { read_index_list_row(row, info); }));
    // Index columns are queried after index_list has finished, as info.indexes would otherwise
    // still be growing during this loop.
    for (auto& index : info.indexes) {
        std::vector<FileIndexColumn> columns;
        QEL_TRY(run("index_info", index.name, [&](const ValueList& row) { read_index_info_row(row, columns); }));
        // Sorting by sequence puts the columns in index order whatever order the rows arrived in.
        std::stable_sort(columns.begin(), columns.end(), [](auto& a, auto& b) { return a.sequence < b.sequence; });
        for (auto& column : columns)
            index.columns.push_back(std::move(column.name));
    }
    return info;
}

// A database without a '_db' row counts as version 0.
Result<uint32_t> read_database_version(DatabaseConnection& driver)
{
    uint32_t version = 0;
    QEL_TRY(driver.query("SELECT version FROM _qel_schema WHERE table_name = '_db'", {},
        [&](const ValueList& row) { read_version_row(row, version); }));
    return version;
}

// Brings the database up to the highest stage target, one transaction per stage. A failing stage
// is rolled back while earlier ones stay committed, so the next run continues from the last stored
// version. With no stages the target is 0 and the newer-version check is skipped.
Result<void> run_migrations(DatabaseConnection& driver, std::vector<MigrationStage> stages)
{
    uint32_t target = 0;
    for (auto& stage : stages)
        target = std::max(target, stage.to);
    auto read = QEL_TRY(read_database_version(driver));
    uint32_t current = read;
    if (target != 0 && current > target)
        return fail(ErrorKind::Schema,
            fmt::format("database is at version {}, newer than this build's {} — refusing to open (an old app writing "
                        "a new schema is how data rots)",
                current, target));
    std::stable_sort(stages.begin(), stages.end(), [](auto& a, auto& b) { return a.from < b.from; });
    auto in_transaction = [&](auto&& body) -> Result<void> {
        // If begin fails there is nothing to roll back, so the error goes straight out.
        if (auto begun = driver.begin(); !begun)
            return begun;
        Result<void> outcome = body();
        if (outcome)
            outcome = driver.commit();
        // Covers a failed body and a failed commit alike. The rollback result is ignored so that
        // the first error is the one returned.
        if (!outcome)
            (void)driver.rollback();
        return outcome;
    };
    for (auto& stage : stages) {
        // At version 1 with stages 0→1, 1→2 and 2→3, the first is passed over because its target
        // is not above 1, and the other two run in turn.
        if (stage.from == current) {
            auto outcome = in_transaction([&]() -> Result<void> {
                if (auto ran = stage.run(driver); !ran)
                    return ran;
                // The version is written inside the stage's transaction, so the stored number
                // cannot get ahead of or behind the work.
                return store_version(driver, stage.to);
            });
            if (!outcome)
                return outcome;
            current = stage.to;
        } else if (stage.to > current) {
            // A gap or overlap stops here: at version 1, a stage 0→2 neither starts at 1 nor is
            // already covered.
            return fail(ErrorKind::Schema,
                fmt::format("migration stage {}→{} does not start at the database's version {}", stage.from, stage.to,
                    current));
        }
    }
    if (target != 0 && current != target)
        return in_transaction([&] { return store_version(driver, target); });
    return {};
}

} // namespace qel_persistence
