/*
 * Keeps the results of live queries in step with the database. A model change passes through
 * mark_live_queries, which only sets flags; the rerun functions later clear them, execute the
 * query again and raise its version if the result differs. Queries come in two forms: raw SQL,
 * matched to changes by table name, and described queries, matched through the columns and
 * relations found by collect_dependencies. Lists of queries are copied into strong references
 * first, so the shared list is not borrowed while queries run.
 */
#include "qel_persistence/connection.hpp"

#include "qel_base/try.hpp"
#include "qel_persistence/key_diff.hpp"
#include "qel_persistence/query.hpp"
#include "qel_persistence/query_compiler.hpp"
#include "qel_persistence/query_eval.hpp"
#include "qel_persistence/row_readers.hpp"
#include "qel_persistence/sql_text.hpp"
#include <algorithm>

namespace qel_persistence {

namespace {

template<typename T> bool contains(const std::vector<T>& list, const T& value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

// The strong references keep each query alive through the caller's loop. Expired entries are
// skipped here but stay in the list until mark_live_queries erases them.
std::vector<std::shared_ptr<LiveQuery>> live_query_refs(Connection& connection)
{
    std::vector<std::shared_ptr<LiveQuery>> out;
    for (auto& weak : *connection.live_queries.borrow()) {
        if (auto query = weak.lock())
            out.push_back(std::move(query));
    }
    return out;
}

// Records the error both on the connection and on the query. The stored result is not touched, so
// callers can go on showing the last good one.
void publish_failure(Connection& connection, LiveQuery& query, const PersistenceError& error)
{
    connection.set_error_text(error.text());
    query.status.set_if_changed(error);
}

// Runs a statement of keys, or the fallback of rows tested in memory when the driver cannot fold.
[[nodiscard]] Result<std::vector<ModelKey>> query_candidate_keys(
    Connection& connection, LiveQuery& query, bool counting)
{
    // Raw SQL yields keys whatever counting says, which is why run_count_query passes false for
    // raw queries and counts the keys itself.
    if (query.raw)
        return connection.query_keys(query.raw->sql, query.raw->params);
    Query description = clone_query(query.spec.borrow()->query);
    QueryCatalog catalog = compiler_context(connection);
    auto statement = counting ? compile_count(query.table, description, catalog)
                              : compile_select_keys(query.table, description, catalog);
    if (statement) {
        if (!counting)
            return connection.query_keys(statement->sql, statement->params);
        // Two results are tracked: done holds a failure of the statement, count a failure to read
        // its row. Starting at zero means that a statement without rows counts as 0.
        Result<int64_t> count = int64_t(0);
        Result<void> done;
        {
            auto db = connection.connection_state_mut();
            done = (*db)->query(
                statement->sql, statement->params, [&](const ValueList& row) { read_count_row(row, count); });
        }
        QEL_TRY(done);
        QEL_TRY(count);
        // A count travels as a one-element list whose id is the count.
        return std::vector<ModelKey> { ModelKey { std::max<int64_t>(*count, 0) } };
    }
    // Only NeedsFold has a way out, by testing rows in memory; any other compile error is final.
    if (statement.error().code != QueryError::Code::NeedsFold)
        return std::unexpected(query_error_to_persistence(statement.error()));
    auto fallback = compile_fallback_select(query.table, description, catalog);
    if (!fallback) {
        QueryError error = fallback.error();
        // If the fallback needs folding too, memory testing cannot help either, so the error gets
        // its own code to tell the two situations apart.
        if (error.code == QueryError::Code::NeedsFold)
            error.code = QueryError::Code::NeedsFoldWithRelations;
        return std::unexpected(query_error_to_persistence(error));
    }
    std::vector<ModelKey> keys;
    Result<void> done;
    {
        auto db = connection.connection_state_mut();
        done = (*db)->query(fallback->statement.sql, fallback->statement.params, [&](const ValueList& row) {
            auto key = key_from_sql(row.get(0));
            // The key must be the first selected column. A row whose key cannot be read is dropped
            // without failing the query.
            if (!key)
                return;
            auto reader
                = [&](std::string_view column) { return row_field_value(fallback->columns, row.values(), column); };
            // Only True admits a row, just as WHERE drops rows whose condition is false or null.
            if (evaluate_predicate(description.predicate, *key, reader) == Truth::True)
                keys.push_back(*key);
        });
    }
    QEL_TRY(done);
    // The limit is applied after the predicate, so rejected rows do not use it up: with a limit of
    // 10 and 25 matches, 10 keys remain, and a count reports 10.
    if (description.limit && keys.size() > *description.limit)
        keys.resize(*description.limit);
    if (counting)
        return std::vector<ModelKey> { ModelKey { int64_t(keys.size()) } };
    return keys;
}

} // namespace

// Works out which other stores can alter the result of the query. For each relation used it tries
// to-many relations, then keyed ones, then memberships, and stops at the first match; a use that
// matches none adds nothing. Both lists on the query are replaced as a whole at the end.
void collect_dependencies(Connection& connection, LiveQuery& query, const Query& description)
{
    QueryDependencies analysed = query_dependencies(description);
    std::vector<Dependency> dependencies;
    std::vector<std::string> link_columns;
    auto to_many = *connection.relations.to_many.borrow();
    auto memberships = *connection.relations.memberships.borrow();
    auto keyed = *connection.keyed_relations.borrow();
    std::vector<std::pair<StoreId, std::string>> tables;
    for (auto& [store, binding] : *connection.tables.borrow())
        tables.emplace_back(store, binding.table);
    for (auto& use : analysed.relation_uses) {
        bool matched = false;
        for (auto& relation : to_many) {
            if (relation->parent_table == use.model && relation->relation_name == use.relation) {
                // Seen from the parent, the children can change the result through their link
                // field, which moves them to another parent, through the sort field, or through a
                // column the query reads.
                Dependency dependency { std::nullopt, { relation->link_field }, use.columns, relation->child_model };
                if (relation->sort_field)
                    dependency.relation_fields.push_back(*relation->sort_field);
                dependencies.push_back(std::move(dependency));
                matched = true;
                break;
            }
            if (relation->child_table == use.model && relation->link_field == use.relation) {
                // Seen from the child, the link column lies in the child's own table. When that is
                // the table being queried, mark_live_queries must watch the column there, so it
                // goes into link_columns and not into a dependency.
                if (use.model == query.table && !contains(link_columns, relation->link_column))
                    link_columns.push_back(relation->link_column);
                dependencies.push_back({ std::nullopt, {}, use.columns, relation->parent_model });
                matched = true;
                break;
            }
        }
        if (matched)
            continue;
        for (auto& relation : keyed) {
            if (relation.model != use.model || relation.relation != use.relation)
                continue;
            if (use.model == query.table && !contains(link_columns, relation.owner_column))
                link_columns.push_back(relation.owner_column);
            // Keyed relations name their target by table, while dependencies need a store. A
            // target table not bound on this connection adds no dependency, yet the use still
            // counts as matched.
            auto target = std::find_if(
                tables.begin(), tables.end(), [&](auto& entry) { return entry.second == relation.target_model; });
            if (target != tables.end()) {
                std::vector<std::string> read_names = use.columns;
                // The target column decides which row is matched, so a change to it matters even
                // if the query never reads it.
                if (!contains(read_names, relation.target_column))
                    read_names.push_back(relation.target_column);
                dependencies.push_back({ std::nullopt, {}, std::move(read_names), target->first });
            }
            matched = true;
            break;
        }
        if (matched)
            continue;
        for (auto& relation : memberships) {
            if (relation->left_table == use.model && relation->relation_name == use.relation) {
                // The link table goes in as the through store: any change to it can add or remove
                // members, whereas changes to the far table are filtered by the columns read.
                dependencies.push_back({ relation->link_model, {}, use.columns, relation->right_model });
                break;
            }
            if (relation->right_table == use.model && relation->inverse_name
                && *relation->inverse_name == use.relation) {
                dependencies.push_back({ relation->link_model, {}, use.columns, relation->left_model });
                break;
            }
        }
    }
    *query.dependencies.borrow_mut() = std::move(dependencies);
    *query.link_columns.borrow_mut() = std::move(link_columns);
}

// Gathers everything the query compiler has to know about tables and relations. has_fold matters
// most to the caller: without it a query may fail with NeedsFold and take the fallback in
// query_candidate_keys.
QueryCatalog compiler_context(Connection& connection)
{
    QueryCatalog catalog;
    catalog.entries = catalog_entries(*connection.column_registrations.borrow());
    for (auto& relation : *connection.relations.to_many.borrow()) {
        catalog.foreign_key_relations.push_back({ relation->parent_table, relation->relation_name, "id",
            relation->child_table, relation->key_column, relation->link_field, relation->link_column });
    }
    for (auto& relation : *connection.relations.memberships.borrow()) {
        catalog.link_relations.push_back({ relation->link_table, relation->left_table, relation->relation_name, "id",
            relation->right_table, "id", relation->left_column, relation->right_column, relation->inverse_name });
    }
    catalog.keyed_relations = *connection.keyed_relations.borrow();
    catalog.has_fold = connection.has_fold;
    return catalog;
}

bool table_detached(Connection& connection, std::string_view table)
{
    auto tables = connection.tables.borrow();
    for (auto& [store, binding] : *tables) {
        if (binding.table != table)
            continue;
        // A connection attaches no other database, so a table bound to another schema is never reachable.
        return binding.schema && *binding.schema != "main" && *binding.schema != "temp";
    }
    // A table with no binding is not treated as detached, so its query still runs and reports its
    // own error if it fails.
    return false;
}

// The path starts with the store, then optionally a row key and a field: length 1 means the whole
// store changed, length 3 or more a field. Affected queries are only flagged here; nothing is
// executed.
void mark_live_queries(Connection& connection, const ModelChange& change)
{
    const auto& path = change.path;
    if (path.empty())
        return;
    std::vector<std::shared_ptr<LiveQuery>> queries;
    {
        auto list = connection.live_queries.borrow_mut();
        std::erase_if(*list, [](auto& weak) { return weak.expired(); });
        for (auto& weak : *list) {
            if (auto query = weak.lock())
                queries.push_back(std::move(query));
        }
    }
    if (queries.empty())
        return;
    StoreId store = StoreId(path[0]);
    std::optional<std::string> changed_table;
    std::optional<std::string> changed_column;
    // A row path carrying no_key resolves neither table nor column. Raw queries then stay
    // unmarked, while a FieldSet in a described query's own store still marks it, because the
    // column is unknown.
    if (path.size() == 1 || ModelKey { path[1] } != no_key) {
        auto tables = connection.tables.borrow();
        if (auto found = tables->find(store); found != tables->end()) {
            changed_table = found->second.table;
            if (path.size() >= 3) {
                // The single NUL character stands for a field that belongs to no column of the
                // table. It differs from nullopt: nullopt means the column could not be determined
                // and forces a rerun, while this value is known but matches no ordinary column
                // name.
                changed_column = std::string(1, '\0');
                for (auto& column : found->second.columns) {
                    if (column.field_name() == change.label.view())
                        changed_column = column.name;
                }
            }
        }
    }
    ChangeKind kind = change.kind;
    for (auto& query : queries) {
        if (query->dirty)
            continue;
        if (query->raw) {
            // Raw SQL is not analysed by column, so any change to a listed table is enough.
            // stale_after_commit is not needed, since rerun_after_commit checks raw queries
            // against the executed statements.
            if (changed_table && contains(query->raw->tables, *changed_table))
                query->dirty = true;
            continue;
        }
        // Two flags are set because a rerun before the commit clears only dirty.
        // stale_after_commit survives it, so rerun_after_commit runs the query once more on the
        // committed data.
        auto mark = [&] {
            query->dirty = true;
            query->stale_after_commit = true;
        };
        bool check_dependencies = true;
        if (query->store == store) {
            // In the query's own store, a new or removed row may enter or leave the result, so
            // these kinds mark it without looking at columns.
            if (path.size() == 1 || kind == ChangeKind::Inserted || kind == ChangeKind::Removed
                || (kind == ChangeKind::FieldSet && !changed_column)) {
                mark();
                continue;
            }
            // Setting a field matters only if the query uses that column, directly or as a link.
            // Otherwise the change still goes on to the dependencies below, as a relation may lead
            // back to the same table.
            if (kind == ChangeKind::FieldSet && changed_column) {
                auto spec = query->spec.borrow();
                if (contains(spec->dependencies.columns, *changed_column)
                    || contains(*query->link_columns.borrow(), *changed_column)) {
                    mark();
                    continue;
                }
            }
        }
        if (!check_dependencies)
            continue;
        for (auto& dependency : *query->dependencies.borrow()) {
            // Any change to a link table counts, and so does a change to the whole of a related
            // store.
            bool hit = (dependency.through && *dependency.through == store)
                || (path.size() == 1 && dependency.store == store);
            if (!hit && dependency.store == store) {
                // In a related store, Moved has no effect and other kinds except FieldSet always
                // hit. For FieldSet, relation_fields is compared with the field label but
                // read_names with the column name, because the two lists hold different names.
                if (kind != ChangeKind::FieldSet && kind != ChangeKind::Moved)
                    hit = true;
                else if (kind == ChangeKind::FieldSet
                    && (contains(dependency.relation_fields, std::string(change.label.view()))
                        || (changed_column && contains(dependency.read_names, *changed_column))))
                    hit = true;
            }
            if (hit) {
                mark();
                break;
            }
        }
    }
}

// On failure the previous keys are returned, so the diff in rerun_live_query finds no change and
// the list stays as it was. A detached table gives an empty result and clears the error instead of
// failing.
std::vector<ModelKey> run_record_query(Connection& connection, LiveQuery& query)
{
    if (table_detached(connection, query.table)) {
        query.status.set_if_changed(std::nullopt);
        return {};
    }
    auto keys = query_candidate_keys(connection, query, false);
    if (!keys) {
        publish_failure(connection, query, keys.error());
        return query.keys();
    }
    query.status.set_if_changed(std::nullopt);
    return std::move(*keys);
}

uint64_t run_count_query(Connection& connection, LiveQuery& query)
{
    if (table_detached(connection, query.table)) {
        query.status.set_if_changed(std::nullopt);
        return 0;
    }
    std::optional<uint64_t> limit;
    if (!query.raw)
        limit = query.spec.borrow()->query.limit;
    auto keys = query_candidate_keys(connection, query, !query.raw);
    if (!keys) {
        publish_failure(connection, query, keys.error());
        return query.count;
    }
    query.status.set_if_changed(std::nullopt);
    // A counting run returns exactly one element whose id is the count; a raw query is counted by
    // its number of keys. The limit then caps the count: 37 matches under a limit of 10 give 10.
    uint64_t count = query.raw ? keys->size() : uint64_t(keys->front().id);
    if (limit && *limit < count)
        count = *limit;
    return count;
}

// Raises the version only if the result changed, so an unchanged rerun leaves it alone. A failed
// count returns the old count and therefore also ends without a new version.
void rerun_live_query(Connection& connection, LiveQuery& query)
{
    if (query.is_count) {
        uint64_t count = run_count_query(connection, query);
        if (count == query.count)
            return;
        query.count = count;
        query.version.set(query.version.get_untracked() + 1);
        return;
    }
    std::vector<ModelKey> keys = run_record_query(connection, query);
    ResultDiff diff;
    {
        auto spec = query.spec.borrow_mut();
        diff = diff_ordered_keys(*spec, std::move(keys));
    }
    if (diff.kind == ResultDiff::Kind::Unchanged)
        return;
    {
        auto changes = query.result_changes.borrow_mut();
        // Changes collect until they are consumed. A reload replaces whatever is pending, a list
        // of changes is appended to an earlier list, and a pending Reset stays as it is, since it
        // already covers any later change.
        if (diff.kind == ResultDiff::Kind::Reload) {
            *changes = { ResultChanges::Kind::Reset, {} };
        } else if (changes->kind == ResultChanges::Kind::None) {
            *changes = { ResultChanges::Kind::List, std::move(diff.changes) };
        } else if (changes->kind == ResultChanges::Kind::List) {
            std::move(diff.changes.begin(), diff.changes.end(), std::back_inserter(changes->changes));
        }
    }
    query.version.set(query.version.get_untracked() + 1);
}

void rerun_all_live_queries(Connection& connection)
{
    for (auto& query : live_query_refs(connection)) {
        // Clearing the flag before the run keeps a mark set during it. stale_after_commit is left
        // alone, so the commit can still trigger another run.
        query->dirty = false;
        rerun_live_query(connection, *query);
    }
}

// Raw queries are compared by table name, described ones by store, so the names are first mapped
// to stores. A query runs if its own store, a related store or a link table is among them.
void rerun_live_queries_for_tables(Connection& connection, std::span<const std::string> names)
{
    std::vector<StoreId> stores;
    for (auto& [store, binding] : *connection.tables.borrow()) {
        if (std::find(names.begin(), names.end(), binding.table) != names.end())
            stores.push_back(store);
    }
    for (auto& query : live_query_refs(connection)) {
        bool again = false;
        if (query->raw) {
            again = std::any_of(query->raw->tables.begin(), query->raw->tables.end(),
                [&](auto& table) { return std::find(names.begin(), names.end(), table) != names.end(); });
        } else {
            again = contains(stores, query->store);
            for (auto& dependency : *query->dependencies.borrow()) {
                again = again || contains(stores, dependency.store)
                    || (dependency.through && contains(stores, *dependency.through));
            }
        }
        if (again) {
            query->dirty = false;
            rerun_live_query(connection, *query);
        }
    }
}

// Looks only at the start of the statement and expects these exact upper-case forms followed by a
// quoted table name. A statement written in another way, such as one starting with WITH, reports
// false.
bool statement_touches_table(std::string_view sql, std::string_view table)
{
    for (std::string_view prefix : { "INSERT INTO ", "INSERT OR REPLACE INTO ", "UPDATE ", "DELETE FROM " }) {
        // The shortest prefixes besides UPDATE are 12 characters long, so a shorter statement
        // cannot match them.
        if (sql.size() < 12 && prefix != "UPDATE ")
            continue;
        if (sql.starts_with(prefix)) {
            auto name = leading_quoted_identifier(sql.substr(prefix.size()));
            return name && *name == table;
        }
    }
    return false;
}

void rerun_after_commit(Connection& connection, std::span<const CompiledStatement> executed)
{
    for (auto& query : live_query_refs(connection)) {
        // Both flags are read and cleared before the run, so whatever was marked up to the commit
        // leads to a single rerun.
        bool flagged = query->dirty || query->stale_after_commit;
        query->dirty = false;
        query->stale_after_commit = false;
        // An earlier rerun may have cleared the dirty flag of a raw query, and it carries no
        // second flag. Its tables are therefore checked against the statements just executed.
        if (!flagged && query->raw) {
            flagged = std::any_of(executed.begin(), executed.end(), [&](const CompiledStatement& statement) {
                return std::any_of(query->raw->tables.begin(), query->raw->tables.end(),
                    [&](auto& table) { return statement_touches_table(statement.sql, table); });
            });
        }
        if (flagged)
            rerun_live_query(connection, *query);
    }
}

} // namespace qel_persistence
