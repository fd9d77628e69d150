/*
 * Brings a table in the file into line with its declaration. verify_table stops early when the
 * stored fingerprint matches and the table exists; otherwise plan_table compares the two shapes
 * and chooses creation, changes in place, a rebuild through a copy, or a refusal. apply_table_plan
 * runs the plan in one transaction: apply_steps commits at its end, and on an error the caller
 * rolls back. A plan refers to columns by ordinal, so it must be applied with the declaration it
 * was made from.
 */
#include "qel_persistence/table_plan.hpp"

#include "qel_base/try.hpp"
#include "qel_persistence/connection.hpp"
#include "qel_persistence/declarations.hpp"
#include "qel_persistence/sql_text.hpp"
#include "qel_persistence/sqlite_connection.hpp"
#include <algorithm>
#include <fmt/format.h>

namespace qel_persistence {

namespace {

// Names are compared exactly, including case. The pointer leads into `info` and is valid only as
// long as that is.
const FileColumn* find_column(const TableInfo& info, std::string_view name)
{
    for (auto& column : info.columns) {
        if (column.name == name)
            return &column;
    }
    return nullptr;
}

// Origin "u" is SQLite's mark for an index behind a UNIQUE constraint, and "c" for one made by
// CREATE INDEX. DROP INDEX refuses the first sort, which is why plan_table asks for a rebuild to
// remove one.
bool has_inline_unique(const TableInfo& info, std::string_view column)
{
    return std::any_of(info.indexes.begin(), info.indexes.end(), [&](const FileIndex& index) {
        return index.origin == "u" && index.columns.size() == 1 && index.columns[0] == column;
    });
}

Result<void> execute(DatabaseConnection& driver, std::string_view sql, std::span<const SqlValue> params = {})
{
    QEL_TRY(driver.execute(sql, params));
    return {};
}

// Adds the table name to the message and keeps the error's kind.
PersistenceError rebuild_error_context(std::string_view table, PersistenceError error)
{
    error.message = fmt::format("rebuilding `{}`: {}", table, error.message);
    return error;
}

std::string qualified(const TableDecl& table)
{
    return qualified_name(table.schema, table.name);
}

// Removes the full-text tables and triggers of a table whose declaration no longer has any. For
// `notes` these are `notes_fts`, `notes_fts_keys` and the triggers `notes_fts_ai`, `_ad` and
// `_au`.
[[nodiscard]] Result<void> drop_stale_full_text(DatabaseConnection& driver, const TableDecl& table)
{
    if (table.full_text)
        return {};
    std::string companion = fmt::format("{}_fts", table.name);
    auto exists = QEL_TRY(table_exists(driver, companion));
    if (!exists)
        return {};
    // The triggers go before the tables, so no trigger is left that belongs to a companion already
    // dropped.
    for (std::string_view suffix : { "ai", "ad", "au" }) {
        if (auto done = execute(driver,
                fmt::format(
                    "DROP TRIGGER IF EXISTS {}", quote_identifier(fmt::format("{}_fts_{}", table.name, suffix))));
            !done)
            return done;
    }
    if (auto done
        = execute(driver, fmt::format("DROP TABLE {}", qualified_companion_name(table.schema, table.name, "_fts")));
        !done)
        return done;
    return execute(driver,
        fmt::format("DROP TABLE IF EXISTS {}", qualified_companion_name(table.schema, table.name, "_fts_keys")));
}

// Rebuilds the table through a "{table}_new" copy, carrying user-made indexes and triggers over.
[[nodiscard]] Result<void> rebuild(DatabaseConnection& driver, const TableDecl& table,
    std::span<const ResolvedColumn> columns, const TablePlan& plan, const TableInfo& info)
{
    std::vector<SqlValue> defaults = record_default_values(table);
    std::string master = qualified_name(table.schema, "sqlite_master");
    std::array name_param { SqlValue::text(std::string(table.name)) };
    // Dropping the old table also drops its indexes and triggers, so their SQL is read before
    // anything changes.
    std::vector<std::string> saved_indexes;
    auto declared = [&](std::string_view column) {
        return std::any_of(
            columns.begin(), columns.end(), [&](const ResolvedColumn& c) { return c.decl->name == column; });
    };
    // Indexes that SQLite makes for constraints have no SQL text; they come back with the new
    // table's own constraints.
    auto read_indexes = driver.query(
        fmt::format("SELECT name, sql FROM {} WHERE type = 'index' AND tbl_name = ? AND sql IS NOT NULL", master),
        name_param, [&](const ValueList& row) {
            const std::string* name = row.at(0).as_text();
            const std::string* sql = row.len() > 1 ? row.at(1).as_text() : nullptr;
            // Generated indexes are skipped because apply_steps creates the declared ones
            // afterwards.
            if (!name || !sql || is_generated_index(*name, table.name))
                return;
            auto file = std::find_if(
                plan.file_indexes.begin(), plan.file_indexes.end(), [&](auto& index) { return index.name == *name; });
            // An index on a column that the new table lacks could not be created again, so it is
            // not carried over.
            if (file == plan.file_indexes.end() || !std::all_of(file->columns.begin(), file->columns.end(), declared))
                return;
            saved_indexes.push_back(*sql);
        });
    QEL_TRY(read_indexes);
    std::vector<std::string> saved_triggers;
    QEL_TRY(driver.query(
        fmt::format(
            "SELECT sql FROM {} WHERE type = 'trigger' AND tbl_name = ? AND sql IS NOT NULL ORDER BY rowid", master),
        name_param, [&](const ValueList& row) {
            if (auto* sql = row.at(0).as_text())
                saved_triggers.push_back(*sql);
        }));

    std::string copy_name = fmt::format("{}_new", table.name);
    std::string copy = qualified_name(table.schema, copy_name);
    // Clears away a table that already has the copy's name, which would make the CREATE below
    // fail.
    if (auto done = execute(driver, fmt::format("DROP TABLE IF EXISTS {}", copy)); !done)
        return done;
    if (auto done = create_table_sql(driver, copy, columns); !done)
        return done;
    // The two lists run in parallel: select[i] is the expression that fills the column names[i].
    std::vector<std::string> names;
    std::vector<std::string> select;
    for (auto& column : columns) {
        std::string name(column.decl->name);
        names.push_back(quote_identifier(name));
        const FileColumn* file = find_column(info, name);
        // A column the file lacks gets its declared default as a literal in each copied row.
        if (!file) {
            auto literal = QEL_TRY(column_default_literal(default_value_at(defaults, column.ordinal)));
            // A nullable column that becomes required needs its NULLs replaced, or the copy would
            // break NOT NULL. With a default of 0 the expression is COALESCE(column, 0), so 5
            // stays 5 and NULL becomes 0.
            select.push_back(literal);
        } else if ((column.decl->required || column.key) && !file->not_null && !file->primary_key) {
            auto literal = QEL_TRY(column_default_literal(default_value_at(defaults, column.ordinal)));
            select.push_back(fmt::format("COALESCE({}, {})", quote_identifier(name), literal));
        } else {
            select.push_back(quote_identifier(name));
        }
    }
    if (auto done = execute(driver,
            fmt::format("INSERT INTO {} ({}) SELECT {} FROM {}", copy, fmt::join(names, ", "), fmt::join(select, ", "),
                qualified(table)));
        !done)
        return done;
    // With foreign keys enforced, DROP TABLE first deletes the rows and would set off actions in
    // child tables. apply_table_plan has therefore turned enforcement off before the transaction
    // began.
    if (auto done = execute(driver, fmt::format("DROP TABLE {}", qualified(table))); !done)
        return done;
    // At this point triggers and views may name a table that no longer exists. The current ALTER
    // TABLE checks them and would fail on that; the legacy mode does not.
    if (auto done = driver.execute_batch("PRAGMA legacy_alter_table = ON"); !done)
        return done;
    auto renamed = execute(driver, fmt::format("ALTER TABLE {} RENAME TO {}", copy, quote_identifier(table.name)));
    // The setting is put back before the rename's result is looked at, so a failed rename does not
    // leave the connection in legacy mode.
    auto restored = driver.execute_batch("PRAGMA legacy_alter_table = OFF");
    if (!restored)
        return restored;
    if (!renamed)
        return renamed;
    for (auto& sql : saved_indexes) {
        if (auto done = execute(driver, sql); !done)
            return done;
    }
    // A trigger that cannot be created again is left out and the rebuild goes on, whereas a
    // failing index above ends it.
    for (auto& sql : saved_triggers)
        (void)execute(driver, sql);
    return {};
}

} // namespace

PersistenceError refusal_error(std::string_view table, const SchemaRefusal& refusal)
{
    return { ErrorKind::Schema,
        fmt::format("`{}`.`{}`: {}; this is not a change the container can make to an existing table, and it refuses "
                    "to open rather than guess (a staged migration can make it)",
            table, refusal.column, refusal.reason) };
}

// Compares the file's table with the declaration and decides how to close the gap. Differences
// gather in the plan as the loops run: once `rebuild` is set it stays set, while a refusal returns
// at once and outweighs whatever was found before it.
Result<std::variant<TablePlan, SchemaRefusal>> plan_table(
    DatabaseConnection& driver, const TableDecl& table, std::span<const ForeignKeyDecl> foreign_keys)
{
    TablePlan plan;
    // The fingerprint travels in the plan, and apply_steps stores it once the changes are made.
    plan.fingerprint = declaration_fingerprint(table, foreign_keys);
    auto exists = QEL_TRY(table_exists(driver, table.name));
    if (!exists) {
        plan.kind = TablePlan::Kind::Create;
        return plan;
    }
    auto read = QEL_TRY(inspect_table(driver, table.schema, table.name));
    const TableInfo& info = read;
    plan.file_indexes = info.indexes;
    std::vector<SqlValue> defaults = record_default_values(table);
    std::vector<ResolvedColumn> columns = resolve_columns(table, foreign_keys);
    bool rebuild = false;
    auto refuse = [](std::string_view column, std::string reason) {
        return std::variant<TablePlan, SchemaRefusal>(SchemaRefusal { std::string(column), std::move(reason) });
    };

    for (auto& column : columns) {
        const ColumnDecl& decl = *column.decl;
        SqlValue fallback = default_value_at(defaults, column.ordinal);
        std::string declared_type(sql_type_word(decl.sql_type));
        const FileColumn* file = find_column(info, decl.name);
        if (file) {
            // The type words must match exactly. A rebuild can give an ordinary column a new type,
            // but a key column with another type is refused.
            if (file->declared_type != declared_type) {
                if (column.key)
                    return refuse(decl.name,
                        fmt::format("the key column is {} in the file and {} in the declaration", file->declared_type,
                            declared_type));
                rebuild = true;
            }
            if (file->primary_key != column.key)
                return refuse(decl.name,
                    column.key ? "declared as the key but not the file's primary key"
                               : "the file's primary key but not the declared key");
            // The key is left out of this check. Either direction needs a rebuild; when the column
            // becomes required, the default has to be something other than NULL, because the copy
            // uses it to fill existing NULLs.
            if (!file->primary_key && file->not_null != decl.required) {
                if (decl.required && fallback.is_null())
                    return refuse(decl.name,
                        "the column becomes required while its default stores NULL, so existing NULLs cannot be "
                        "filled");
                rebuild = true;
            }
            if (!column.key) {
                bool inline_unique = has_inline_unique(info, decl.name);
                // A missing UNIQUE is added as a separate unique index, without a rebuild. One
                // that sits in the table's own definition can be removed only by a rebuild, and
                // one that exists as a separate index is listed as stale.
                if (decl.unique && !inline_unique) {
                    plan.unique_columns.emplace_back(decl.name);
                } else if (!decl.unique && inline_unique) {
                    rebuild = true;
                } else if (!decl.unique) {
                    // For table `notes` and column `slug` the name is `qel_uidx_notes_slug`.
                    // Uniqueness and the column are checked too, so an index that only shares the
                    // name is not taken for it here.
                    std::string managed = fmt::format("qel_uidx_{}_{}", table.name, decl.name);
                    for (auto& index : info.indexes) {
                        if (index.name == managed && index.unique && index.columns.size() == 1
                            && index.columns[0] == decl.name
                            && std::find(plan.stale_indexes.begin(), plan.stale_indexes.end(), managed)
                                == plan.stale_indexes.end())
                            plan.stale_indexes.push_back(managed);
                    }
                }
            }
            bool file_fk = file->foreign_key.has_value();
            bool declared_fk = column.foreign_key.has_value();
            // A foreign key that was added, removed or changed in parent table, parent column or
            // delete action can be altered only with the table definition, hence a rebuild.
            if (file_fk != declared_fk) {
                rebuild = true;
            } else if (file_fk) {
                auto& f = *file->foreign_key;
                auto& d = *column.foreign_key;
                if (f.parent_table != d.referenced_table || f.parent_column != d.referenced_column
                    || f.on_delete != on_delete_words(d.on_delete))
                    rebuild = true;
            }
        } else {
            if (column.key)
                return refuse(decl.name, "the declared key column is not in the file");
            // A nullable column can be added in place: existing rows start with NULL, and
            // apply_steps writes the default into them if there is one.
            if (!decl.required) {
                plan.added.push_back(column.ordinal);
                if (decl.unique)
                    plan.unique_columns.emplace_back(decl.name);
            } else if (fallback.is_null()) {
                return refuse(
                    decl.name, "a required column whose default stores NULL cannot be added to existing rows");
            } else if (column.foreign_key) {
                // With foreign keys enforced, SQLite refuses ADD COLUMN for a REFERENCES column
                // whose default is not NULL, so this case goes through the copy.
                rebuild = true;
            } else {
                plan.added.push_back(column.ordinal);
                if (decl.unique)
                    plan.unique_columns.emplace_back(decl.name);
            }
        }
    }

    // Undeclared columns keep their data: no plan that a staged migration did not ask for destroys any. A column
    // that can stay (nullable or with a default) stays; one that would make every insert fail refuses the open.
    for (auto& file : info.columns) {
        bool declared = std::any_of(
            columns.begin(), columns.end(), [&](const ResolvedColumn& c) { return c.decl->name == file.name; });
        if (declared)
            continue;
        if (file.primary_key)
            return refuse(file.name, "the file's primary key is not declared");
        if (file.not_null && !file.has_default)
            return refuse(file.name,
                "the file's column is not declared and, NOT NULL without a default, cannot stay beside the declared "
                "ones; dropping it would destroy its data");
        plan.kept_columns.push_back(file);
    }
    // Single-column constraints were handled with their columns. A constraint over several must
    // match a declared set in the same column order: (a, b) does not match (b, a).
    for (auto& index : info.indexes) {
        if (index.origin != "u" || index.columns.size() < 2)
            continue;
        bool matches = std::any_of(table.unique_sets.begin(), table.unique_sets.end(), [&](const ColumnSet& set) {
            return std::equal(set.columns.begin(), set.columns.end(), index.columns.begin(), index.columns.end());
        });
        if (!matches)
            rebuild = true;
    }
    // Built only now because it needs the complete unique_columns from the loop over the declared
    // columns.
    std::vector<IndexDecl> declared_indexes = build_table_indexes(table, foreign_keys, plan.unique_columns);
    for (auto& index : info.indexes) {
        if (index.origin != "c" || !is_generated_index(index.name, table.name))
            continue;
        bool wanted = std::any_of(declared_indexes.begin(), declared_indexes.end(), [&](const IndexDecl& d) {
            return d.name == index.name && d.columns == index.columns && d.unique == index.unique;
        });
        // A generated index that differs in columns or uniqueness must be dropped even if its name
        // is still declared, since CREATE INDEX IF NOT EXISTS would keep the old one. The search
        // avoids listing a name twice.
        if (!wanted
            && std::find(plan.stale_indexes.begin(), plan.stale_indexes.end(), index.name) == plan.stale_indexes.end())
            plan.stale_indexes.push_back(index.name);
    }
    // The copy holds declared columns only, so a rebuild would lose each column kept above.
    if (rebuild && !plan.kept_columns.empty())
        return refuse(plan.kept_columns.front().name,
            "the file's column is not declared and the table needs a rebuild, which would destroy its data");
    plan.kind = rebuild ? TablePlan::Kind::Rebuild : TablePlan::Kind::InPlace;
    plan.rebuild_existing = rebuild;
    return plan;
}

namespace {

// Carries out a plan inside the transaction its caller has opened. It commits only as its last
// step, and each earlier return with an error leaves the rollback to apply_table_plan.
[[nodiscard]] Result<void> apply_steps(DatabaseConnection& driver, const TableDecl& table,
    std::span<const ForeignKeyDecl> foreign_keys, const TablePlan& plan)
{
    std::vector<ResolvedColumn> columns = resolve_columns(table, foreign_keys);
    std::vector<SqlValue> defaults = record_default_values(table);
    if (auto done = drop_stale_full_text(driver, table); !done)
        return done;
    // Filled only for changes in place. A created or rebuilt table gets its definition from
    // create_table_sql, which is handed the resolved columns.
    std::vector<std::string> unique_columns;
    switch (plan.kind) {
    case TablePlan::Kind::Create:
        if (auto done = create_table_sql(driver, qualified(table), columns); !done)
            return done;
        break;
    case TablePlan::Kind::InPlace: {
        unique_columns = plan.unique_columns;
        // Stale indexes go first, so that a changed index can be created again under the same name
        // further down.
        for (auto& name : plan.stale_indexes) {
            if (auto done = execute(driver, fmt::format("DROP INDEX IF EXISTS {}", quote_identifier(name))); !done)
                return done;
        }
        for (size_t ordinal : plan.added) {
            // The ordinal serves as position in both `columns` and `defaults`.
            const ResolvedColumn& column = columns[ordinal];
            const ColumnDecl& decl = *column.decl;
            SqlValue fallback = default_value_at(defaults, ordinal);
            std::string sql = fmt::format("ALTER TABLE {} ADD COLUMN {} {}", qualified(table),
                quote_identifier(decl.name), sql_type_word(decl.sql_type));
            // SQLite adds a NOT NULL column only with a default that is not NULL, and that default
            // also fills the existing rows. plan_table has already refused a NULL default here.
            if (decl.required) {
                auto literal = QEL_TRY(column_default_literal(fallback));
                sql += fmt::format(" NOT NULL DEFAULT {}", literal);
            }
            if (column.foreign_key)
                sql += foreign_key_clause(*column.foreign_key);
            if (auto done = execute(driver, sql); !done)
                return done;
            // A nullable column is added without a DEFAULT clause, so existing rows hold NULL
            // until this UPDATE writes the declared default.
            if (!decl.required && !fallback.is_null()) {
                std::array params { fallback };
                if (auto done = execute(driver,
                        fmt::format("UPDATE {} SET {} = ?", qualified(table), quote_identifier(decl.name)), params);
                    !done)
                    return done;
            }
        }
        // plan_table puts nothing into this list, so its own plans drop no column.
        for (auto& name : plan.dropped) {
            if (auto done = execute(
                    driver, fmt::format("ALTER TABLE {} DROP COLUMN {}", qualified(table), quote_identifier(name)));
                !done)
                return done;
        }
        break;
    }
    case TablePlan::Kind::Rebuild: {
        // The shape is read again inside the transaction, so the copy is built from the table as
        // it is now.
        auto info = inspect_table(driver, table.schema, table.name);
        if (!info)
            return std::unexpected(rebuild_error_context(table.name, info.error()));
        if (auto done = rebuild(driver, table, columns, plan, *info); !done)
            return std::unexpected(rebuild_error_context(table.name, done.error()));
        break;
    }
    }
    // Runs for each kind of plan. IF NOT EXISTS passes over indexes that are already there, which
    // is why the stale ones had to go first.
    for (auto& index : build_table_indexes(table, foreign_keys, unique_columns)) {
        std::vector<std::string> quoted = quote_all(index.columns);
        if (auto done = execute(driver,
                fmt::format("CREATE {}INDEX IF NOT EXISTS {} ON {}({})", index.unique ? "UNIQUE " : "",
                    quote_identifier(index.name), qualified(table), fmt::join(quoted, ", ")));
            !done)
            return done;
    }
    // A declared full-text companion, with its triggers and the rows stored before it existed.
    for (auto& sql : full_text_companion_statements(table)) {
        if (auto done = execute(driver, sql); !done)
            return done;
    }
    // Enforcement was off during the rebuild, so broken references would have gone unnoticed. The
    // check comes before the commit, while a rollback can still undo the rebuild.
    if (plan.kind == TablePlan::Kind::Rebuild && plan.rebuild_existing) {
        auto violations = QEL_TRY(check_foreign_keys(driver));
        if (!violations.empty())
            return fail(ErrorKind::Schema,
                fmt::format("rebuilding `{}` leaves {} row(s) with a dangling foreign key ({}); the file is unchanged",
                    table.name, violations.size(), foreign_key_violation_text(violations.front())));
    }
    // Stored in the same transaction as the changes: a rollback takes back both, and a fingerprint
    // never describes a shape that was not committed.
    if (auto done = store_table_fingerprint(driver, table.name, plan.fingerprint); !done)
        return done;
    return commit_statement(driver);
}

} // namespace

Result<void> apply_table_plan(DatabaseConnection& driver, const TableDecl& table,
    std::span<const ForeignKeyDecl> foreign_keys, const TablePlan& plan)
{
    bool enforcement_off = false;
    if (plan.kind == TablePlan::Kind::Rebuild && plan.rebuild_existing) {
        // The setting is read first, so a connection that runs without enforcement does not end up
        // with it on.
        auto enabled = QEL_TRY(read_foreign_keys_setting(driver));
        if (enabled) {
            if (auto done = driver.execute_batch("PRAGMA foreign_keys = OFF"); !done)
                return done;
            enforcement_off = true;
        }
    }
    Result<void> outcome = driver.begin();
    if (outcome) {
        outcome = apply_steps(driver, table, foreign_keys, plan);
        // The rollback's own result is dropped, and the caller sees the error that caused it.
        if (!outcome)
            (void)driver.rollback();
    }
    if (enforcement_off) {
        auto restored = driver.execute_batch("PRAGMA foreign_keys = ON");
        // Enforcement is turned on again after a failure as well, but a failed restore is reported
        // only when there is no earlier error to return.
        if (outcome && !restored)
            return restored;
    }
    return outcome;
}

// Entry point for one declared table. A matching fingerprint saves the column-by-column
// comparison; a missing or different one, or a missing table, leads through plan_table and then
// apply_table_plan.
Result<void> verify_table(
    DatabaseConnection& driver, const TableDecl& table, std::span<const ForeignKeyDecl> foreign_keys)
{
    std::optional<std::string> stored = QEL_TRY(read_table_fingerprint(driver, table.name));
    // A fingerprint vouches for the table's shape, not for its being there: one dropped behind the layer's back is
    // created again, so that the file opens and keeps what every other table holds.
    if (stored && *stored == declaration_fingerprint(table, foreign_keys)
        && QEL_TRY(table_exists(driver, table.name))) {
        // The matching path changes nothing, but it still opens and commits a transaction, and an
        // error from either statement fails the verification.
        if (auto begun = driver.begin(); !begun)
            return begun;
        if (auto committed = commit_statement(driver); !committed) {
            (void)driver.rollback();
            return committed;
        }
        return {};
    }
    auto planned = QEL_TRY(plan_table(driver, table, foreign_keys));
    // A refusal becomes a Schema error before any change is made to the table.
    if (auto* refusal = std::get_if<SchemaRefusal>(&planned))
        return std::unexpected(refusal_error(table.name, *refusal));
    return apply_table_plan(driver, table, foreign_keys, std::get<TablePlan>(planned));
}

} // namespace qel_persistence
