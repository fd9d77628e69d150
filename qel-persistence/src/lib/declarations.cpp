/*
 * Turns table declarations into the SQL and metadata that create and describe them.
 * resolve_columns pairs columns with their foreign keys, column_definition_sql renders each pair,
 * and create_table_sql joins the results into one statement. Indexes, full-text companion
 * statements and the registration are derived separately from the same TableDecl, and a
 * fingerprint condenses the declaration into a short text. A column named "id" is the key
 * throughout. Only create_table_sql touches the database; the other functions return values for
 * the caller to use.
 */
#include "qel_persistence/declarations.hpp"

#include "qel_base/hash.hpp"
#include "qel_base/try.hpp"
#include "qel_persistence/sql_text.hpp"
#include <algorithm>
#include <fmt/format.h>

namespace qel_persistence {

// The four words are all type names that a STRICT table accepts, which create_table_sql relies on.
// A value outside the enum falls through to BLOB.
std::string_view sql_type_word(SqlType type)
{
    switch (type) {
    case SqlType::Integer:
        return "INTEGER";
    case SqlType::Real:
        return "REAL";
    case SqlType::Text:
        return "TEXT";
    case SqlType::Blob:
        return "BLOB";
    }
    return "BLOB";
}

std::string_view on_delete_words(OnDelete action)
{
    switch (action) {
    case OnDelete::SetNull:
        return "SET NULL";
    case OnDelete::Cascade:
        return "CASCADE";
    case OnDelete::Restrict:
        return "RESTRICT";
    }
    return "RESTRICT";
}

// Keeps declaration order, and each entry points into table.columns, so the table must outlive the
// result and its columns must not be reallocated meanwhile. If several foreign keys name the same
// child field, the first one in the span wins.
std::vector<ResolvedColumn> resolve_columns(const TableDecl& table, std::span<const ForeignKeyDecl> foreign_keys)
{
    std::vector<ResolvedColumn> resolved;
    resolved.reserve(table.columns.size());
    for (size_t i = 0; i < table.columns.size(); ++i) {
        const ColumnDecl& column = table.columns[i];
        ResolvedColumn entry { &column, i, column.name == "id", std::nullopt };
        for (auto& foreign_key : foreign_keys) {
            if (foreign_key.child_table == table.name && foreign_key.child_field == column.field) {
                entry.foreign_key = foreign_key;
                break;
            }
        }
        resolved.push_back(std::move(entry));
    }
    return resolved;
}

// The deferred check runs at commit, so parent and child rows may be written in either order
// inside a transaction. SQLite still enforces RESTRICT at once, even on a deferred key.
// referenced_table_sql goes in verbatim and must already be valid SQL, while the column name is
// quoted here.
std::string foreign_key_clause(const ForeignKeyDecl& foreign_key)
{
    return fmt::format(" REFERENCES {}({}) ON DELETE {} DEFERRABLE INITIALLY DEFERRED",
        foreign_key.referenced_table_sql, quote_identifier(foreign_key.referenced_column),
        on_delete_words(foreign_key.on_delete));
}

std::string column_definition_sql(const ResolvedColumn& column)
{
    std::string sql = fmt::format("{} {}", quote_identifier(column.decl->name), sql_type_word(column.decl->sql_type));
    // The key takes neither NOT NULL nor UNIQUE, even if the declaration asks for them, because
    // PRIMARY KEY stands in for both. A required, unique text column ends in TEXT NOT NULL UNIQUE,
    // followed by its REFERENCES clause if it has one.
    if (column.key) {
        sql += " PRIMARY KEY";
    } else {
        if (column.decl->required)
            sql += " NOT NULL";
        if (column.decl->unique)
            sql += " UNIQUE";
    }
    if (column.foreign_key)
        sql += foreign_key_clause(*column.foreign_key);
    return sql;
}

Result<void> create_table_sql(
    DatabaseConnection& connection, std::string_view reference, std::span<const ResolvedColumn> columns)
{
    std::vector<std::string> definitions;
    for (auto& column : columns)
        definitions.push_back(column_definition_sql(column));
    std::string create = fmt::format("CREATE TABLE {} ({})", reference, fmt::join(definitions, ", "));
    // STRICT is tried first, and any failure leads to a second attempt without it, so an SQLite
    // that does not know the keyword still gets the table. The error a caller sees comes from the
    // second attempt.
    if (connection.execute(fmt::format("{} STRICT", create), {}))
        return {};
    QEL_TRY(connection.execute(create, {}));
    return {};
}

std::string join_with_underscore(std::span<const std::string> names)
{
    return fmt::format("{}", fmt::join(names, "_"));
}

// Table history with columns url and title gives qel_idx_history_url_title, or
// qel_uidx_history_url_title when unique. The column order is part of the name.
std::string index_name(std::string_view table, std::span<const std::string> columns, bool unique)
{
    return fmt::format("{}_{}_{}", unique ? "qel_uidx" : "qel_idx", table, join_with_underscore(columns));
}

static std::vector<std::string> to_strings(std::span<const std::string_view> names)
{
    return std::vector<std::string>(names.begin(), names.end());
}

// Emits single-column indexes first, then declared sets, then unique columns, then unique sets.
// unique_columns comes from the caller; the unique flag on a column is not read here, since
// column_definition_sql already turns it into a constraint.
std::vector<IndexDecl> build_table_indexes(
    const TableDecl& table, std::span<const ForeignKeyDecl> foreign_keys, std::span<const std::string> unique_columns)
{
    std::vector<IndexDecl> indexes;
    auto add = [&](std::vector<std::string> columns, bool unique) {
        // The name has to be built before the columns are moved into the declaration below.
        auto name = index_name(table.name, columns, unique);
        indexes.push_back(IndexDecl { std::move(name), std::move(columns), unique });
    };
    for (auto& column : table.columns) {
        // SQLite already looks rows up by primary key, so the key needs no index of its own.
        if (column.name == "id")
            continue;
        // Foreign keys name a field, not a column, so the field is mapped to its column before
        // comparing. A field the table lacks maps to nullopt, which equals no column. Indexing
        // these columns spares SQLite a scan of the child table when a parent row is deleted.
        bool named_by_foreign_key = std::any_of(foreign_keys.begin(), foreign_keys.end(), [&](auto& foreign_key) {
            return foreign_key.child_table == table.name
                && column_for_field(table, foreign_key.child_field) == std::optional(column.name);
        });
        if (column.indexed || named_by_foreign_key)
            add({ std::string(column.name) }, false);
    }
    for (auto& set : table.indexes)
        add(to_strings(set.columns), false);
    for (auto& column : unique_columns)
        add({ column }, true);
    for (auto& set : table.unique_sets)
        add(to_strings(set.columns), true);
    return indexes;
}

std::optional<std::string_view> column_for_field(const TableDecl& table, std::string_view field)
{
    for (auto& column : table.columns) {
        if (column.field == field)
            return column.name;
    }
    return std::nullopt;
}

// One running 64-bit state takes in every part in a fixed order and is printed as 16 hex digits.
// Reordering columns therefore changes the result, as would any change to the feeding order here,
// and neither would match a stored fingerprint any more. Default values are not part of it.
std::string declaration_fingerprint(const TableDecl& table, std::span<const ForeignKeyDecl> foreign_keys)
{
    // Stored fingerprints were defined with the field hash's steps, not FNV-1a's prime.
    uint64_t state = qel::fnv1a64_offset_basis;
    auto feed = [&](std::string_view bytes) { state = qel::field_hash(bytes, state); };
    auto feed_byte = [&](uint8_t b) { feed(std::string_view(reinterpret_cast<const char*>(&b), 1)); };
    auto feed_name = [&](std::string_view name) {
        feed(name);
        // The zero byte ends the name, so the pair "ab", "c" hashes differently from "a", "bc".
        feed_byte(0);
    };
    auto feed_sets = [&](uint8_t tag, std::span<const ColumnSet> sets) {
        for (auto& set : sets) {
            // A tag before each set keeps two one-column sets distinct from one set of two
            // columns.
            feed_byte(tag);
            for (auto& name : set.columns)
                feed_name(name);
        }
    };
    feed_name(table.name);
    // A missing schema and an empty one feed the same bytes.
    feed_name(table.schema.value_or(""));
    for (auto& column : table.columns) {
        feed_byte('c');
        feed_name(column.name);
        feed_name(column.field);
        // The enum's numeric value is hashed, so renumbering SqlType would change fingerprints.
        feed_byte(uint8_t(column.sql_type));
        // Each flag has its own bit: a required and indexed column that is not unique gives 1 + 4
        // = 5.
        feed_byte(uint8_t((column.required ? 1 : 0) | (column.unique ? 2 : 0) | (column.indexed ? 4 : 0)));
    }
    feed_sets('i', table.indexes);
    feed_sets('u', table.unique_sets);
    if (table.full_text) {
        feed_byte('f');
        for (auto& name : table.full_text->columns)
            feed_name(name);
    }
    if (table.geo) {
        feed_byte('g');
        feed_name(table.geo->latitude);
        feed_name(table.geo->longitude);
    }
    // Keys of other child tables are skipped, so changing them leaves this fingerprint alone. The
    // order of the remaining keys counts.
    for (auto& foreign_key : foreign_keys) {
        if (foreign_key.child_table != table.name)
            continue;
        feed(foreign_key.child_field);
        feed(foreign_key.child_column);
        feed(on_delete_words(foreign_key.on_delete));
    }
    return fmt::format("{:016x}", state);
}

std::vector<SqlValue> record_default_values(const TableDecl& table)
{
    return table.default_values ? table.default_values() : std::vector<SqlValue> {};
}

// An ordinal past the end yields a default-constructed value, which also covers the empty list
// record_default_values returns for a table without defaults.
SqlValue default_value_at(std::span<const SqlValue> values, size_t ordinal)
{
    return ordinal < values.size() ? values[ordinal] : SqlValue {};
}

// Returns nothing for a table without full text. Otherwise the statements must run in the order
// given, since the triggers and the final copy need the virtual table to exist.
std::vector<std::string> full_text_companion_statements(const TableDecl& table)
{
    if (!table.full_text)
        return {};
    std::string name(table.name);
    std::string fts = qualified_companion_name(table.schema, name, "_fts");
    // SQLite does not accept a schema-qualified table after ON in CREATE TRIGGER or as the target
    // of a write inside a trigger body, so those places use the local names.
    std::string fts_local = quote_identifier(name + "_fts");
    std::string source = qualified_name(table.schema, name);
    std::string source_local = quote_identifier(name);
    std::vector<std::string> columns = to_strings(table.full_text->columns);
    std::string column_list = quoted_column_list(columns);
    auto prefixed = [&](std::string_view prefix) {
        std::vector<std::string> items;
        for (auto& column : columns)
            items.push_back(fmt::format("{}.{}", prefix, quote_identifier(column)));
        return fmt::format("{}", fmt::join(items, ", "));
    };
    auto trigger
        = [&](std::string_view suffix) { return qualified_name(table.schema, fmt::format("{}_fts_{}", name, suffix)); };
    std::string insert_new
        = fmt::format("INSERT INTO {}(rowid, {}) VALUES (new.rowid, {});", fts_local, column_list, prefixed("new"));
    std::string delete_old = fmt::format("DELETE FROM {} WHERE rowid = old.rowid;", fts_local);
    // FTS rows share the rowid of their source row, so an update is a delete of the old entry
    // followed by an insert of the new one. IF NOT EXISTS and the NOT IN filter let the list run
    // again without duplicating entries.
    return {
        fmt::format("CREATE VIRTUAL TABLE IF NOT EXISTS {} USING fts5({})", fts, column_list),
        fmt::format(
            "CREATE TRIGGER IF NOT EXISTS {} AFTER INSERT ON {} BEGIN {} END", trigger("ai"), source_local, insert_new),
        fmt::format(
            "CREATE TRIGGER IF NOT EXISTS {} AFTER DELETE ON {} BEGIN {} END", trigger("ad"), source_local, delete_old),
        fmt::format("CREATE TRIGGER IF NOT EXISTS {} AFTER UPDATE ON {} BEGIN {} {} END", trigger("au"), source_local,
            delete_old, insert_new),
        // Rows stored before the companion existed.
        fmt::format("INSERT INTO {0}(rowid, {1}) SELECT rowid, {1} FROM {2} WHERE rowid NOT IN (SELECT rowid FROM {0})",
            fts, column_list, source),
    };
}

TableRegistration table_registration(const TableDecl& table, std::string_view model)
{
    TableRegistration registration;
    registration.model = std::string(model);
    registration.table = std::string(table.name);
    if (table.schema)
        registration.schema = std::string(*table.schema);
    registration.key_columns = { "id" };
    for (auto& column : table.columns)
        registration.columns.emplace_back(column.name);
    registration.full_text = table.full_text.has_value();
    if (table.geo)
        registration.geo = std::pair(std::string(table.geo->latitude), std::string(table.geo->longitude));
    // In SQLite an INTEGER PRIMARY KEY column is an alias for rowid, so for an integer id this
    // expression and the key column above name the same value.
    registration.key_expression = "rowid";
    return registration;
}

} // namespace qel_persistence
