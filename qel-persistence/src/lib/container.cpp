/*
 * Opens a database as a model container, runs live queries on it and brackets worker reads and
 * write transactions. Opening prepares tables and stores first and attaches the connection to
 * model changes last. Live queries are rerun lazily: flags mark them as out of date, and the next
 * read of their keys does the work. Each begin_read_snapshot needs a matching end, and the abandon
 * functions take over when a body was interrupted. A connection whose state cannot be restored is
 * marked closed.
 */
#include "qel_persistence/container.hpp"

#include "qel_base/log.hpp"
#include "qel_base/try.hpp"
#include "qel_persistence/key_diff.hpp"
#include "qel_persistence/query_eval.hpp"
#include "qel_persistence/sql_text.hpp"
#include <fmt/format.h>
#include <mutex>
#include <set>

namespace qel_persistence {

// Warns once per table and key for the life of the process, so a bad row read by many queries does
// not flood the log.
void note_undecodable_row(std::string_view table, std::span<const SqlValue> row, const PersistenceError& error)
{
    // The first column names the row: an integer 42 becomes "42", other values their debug form.
    // Rows without columns share "?", so a table gets one warning for all of them.
    std::string key = row.empty() ? std::string("?")
        : row.front().as_int()    ? std::to_string(*row.front().as_int())
                                  : debug_form(row.front());
    static std::mutex s_lock;
    static std::set<std::pair<std::string, std::string>, std::less<>> s_noted;
    {
        // The lock covers only the set of noted rows; logging happens after it is released.
        std::lock_guard guard(s_lock);
        if (!s_noted.emplace(std::string(table), key).second)
            return;
    }
    QEL_LOG_WARN("qel_persistence", "row {} of `{}` cannot be read and is left out: {}", key, table, error.text());
}

// The order matters: the schema table and migrations come before the steps that use the tables,
// and each creation step finishes before the first after-creation step. An error at any step up to
// registration returns before the container is registered or listens to anything.
Result<ModelContainer> open_database(
    ConnectionOptions options, ContainerSchema schema, std::vector<MigrationStage> migrations)
{
    // Read here because options is moved from on the next line.
    bool file_backed = options.path.has_value();
    auto opened = QEL_TRY(open_connection(std::move(options)));
    ModelContainer container(Connection::create(std::move(opened)));
    Connection& connection = container.connection();
    connection.track_data_version = file_backed;
    {
        auto db = connection.connection_state_mut();
        QEL_TRY(ensure_schema_table(**db));
        QEL_TRY(run_migrations(**db, std::move(migrations)));
    }
    *connection.foreign_keys.borrow_mut() = std::move(schema.foreign_keys);
    for (auto& step : schema.creation_steps) {
        QEL_TRY(step(container));
    }
    for (auto& step : schema.after_creation_steps) {
        QEL_TRY(step(container));
    }
    // Comes after the creation steps, so the listener added here does not record what they put
    // into the stores as edits to be saved.
    register_container(container.shared());
    connection.register_connection();
    register_auto_commit_hook(container.shared());
    register_live_connection(container.shared());
    if (file_backed) {
        // The starting version is read last, after migrations and creation steps, and only for a
        // database kept in a file.
        auto version = QEL_TRY(read_data_version(connection));
        connection.data_version = version;
    }
    return container;
}

std::shared_ptr<LiveQuery> open_live_query(Connection& connection, StoreId store, std::string_view table,
    Query description, std::optional<RawQuery> raw, bool count)
{
    auto query = std::make_shared<LiveQuery>();
    query->raw = std::move(raw);
    query->table = std::string(table);
    query->store = store;
    query->is_count = count;
    query->version_owner = qel_reactive::create_root_owner();
    query->version = qel_reactive::Signal<uint64_t>(
        qel_reactive::create_signal<uint64_t>(query->version_owner, 0), qel_reactive::SourceLocation::current());
    query->status_owner = qel_reactive::create_root_owner();
    query->status
        = qel_reactive::Signal<QueryStatus>(qel_reactive::create_signal<QueryStatus>(query->status_owner, std::nullopt),
            qel_reactive::SourceLocation::current());
    // Pending edits are committed first when the connection allows it (the query then sees them); otherwise the
    // query starts stale and runs again after the next commit. Committing before registering spares a run.
    bool pending = has_pending_edits(*connection.pending.borrow());
    if (connection.commit_before_query && pending) {
        (void)qel_commit_changes(connection);
        // Checked again because a commit can fail and keep its edits.
        pending = has_pending_edits(*connection.pending.borrow());
    }
    // Edits still pending are not in the tables, so the first result may lack them; the flag has
    // the query run again later.
    query->stale_after_commit = pending;
    // Needs the description whole, so it runs before prepare_live_query moves from it.
    collect_dependencies(connection, *query, description);
    *query->spec.borrow_mut() = prepare_live_query(std::move(description));
    connection.live_queries.borrow_mut()->push_back(query);
    if (count) {
        query->count = run_count_query(connection, *query);
    } else {
        auto keys = run_record_query(connection, *query);
        // The first fill is not a change to report, so result_changes is emptied right after it.
        replace_result_keys(*query->spec.borrow_mut(), std::move(keys));
    }
    *query->result_changes.borrow_mut() = {};
    return query;
}

// Brings the query up to date if needed, then returns its keys or the error of its last run.
Result<std::vector<ModelKey>> live_query_ids(Connection& connection, LiveQuery& query)
{
    if (query.dirty || query.stale_after_commit) {
        if (connection.commit_before_query && has_pending_edits(*connection.pending.borrow()))
            (void)qel_commit_changes(connection);
        // Tested a second time because the commit may already have rerun the query and cleared the
        // flags.
        if (query.dirty || query.stale_after_commit) {
            // Cleared before the run, so that a change arriving during it can mark the query
            // again.
            query.dirty = false;
            query.stale_after_commit = false;
            rerun_live_query(connection, query);
        }
    }
    (void)query.version.get();
    // Read untracked: a caller inside an effect depends on the version read above, not on the
    // status as well.
    if (auto status = query.status.get_untracked())
        return std::unexpected(*status);
    return query.keys();
}

bool column_value_differs(std::span<const SqlValue> a, std::span<const SqlValue> b, size_t ordinal)
{
    return values_differ_strict(default_value_at(a, ordinal), default_value_at(b, ordinal));
}

// Writes are refused from before the transaction begins until end_read_snapshot lifts the ban.
Result<void> begin_read_snapshot(Connection& connection)
{
    auto db = connection.connection_state_mut();
    if (auto done = (*db)->execute_batch("PRAGMA query_only = ON"); !done)
        return done;
    if (auto begun = (*db)->begin(); !begun) {
        // Never leave the connection read-only behind a failed snapshot.
        if (!(*db)->execute_batch("PRAGMA query_only = OFF"))
            connection.closed = true;
        return fail(ErrorKind::Closed, fmt::format("could not begin read snapshot: {}", begun.error().message));
    }
    return {};
}

Result<void> end_read_snapshot(Connection& connection)
{
    auto db = connection.connection_state_mut();
    // Nothing was written, so a rollback is enough to end the snapshot. Write mode is restored
    // before either result is checked, so a failed rollback does not leave the connection
    // read-only.
    auto rolled = (*db)->rollback();
    auto writable = (*db)->execute_batch("PRAGMA query_only = OFF");
    // A connection stuck in read-only mode could not save anything, so it is closed.
    if (!writable)
        connection.closed = true;
    if (!rolled)
        return fail(ErrorKind::Closed, fmt::format("could not end read snapshot: {}", rolled.error().message));
    if (!writable)
        return fail(ErrorKind::Closed, fmt::format("could not restore write mode: {}", writable.error().message));
    return {};
}

namespace {

constexpr std::string_view unwind_log_target = "qel_persistence::container";

// Drops what the unwound body left in the stores and reads the committed state back.
void recover_after_unwinding(Connection& connection, std::string_view what)
{
    // A returned error is turned into a panic, so that it and a thrown one arrive as the same
    // text.
    std::optional<std::string> failed = qel::contain([&] {
        if (auto recovered = recover_transaction_cache(connection); !recovered)
            qel::panic(recovered.error().text());
    });
    if (failed) {
        QEL_LOG_ERROR(unwind_log_target, "after an interrupted {}: {}; the connection is closed", what, *failed);
        connection.closed = true;
    }
}

} // namespace

// Meant for unwinding, hence noexcept: failures are logged and close the connection instead of
// being passed on.
void abandon_read_snapshot(Connection& connection) noexcept
{
    std::optional<std::string> failed = qel::contain([&] {
        if (auto ended = end_read_snapshot(connection); !ended)
            qel::panic(ended.error().text());
    });
    if (failed) {
        QEL_LOG_ERROR(unwind_log_target, "after an interrupted worker read: {}; the connection is closed", *failed);
        connection.closed = true;
        return;
    }
    // The interrupted body may still hold the pending edits, so they are only tried; if they
    // cannot be borrowed, no recovery is started.
    bool left_edits = false;
    if (auto pending = connection.pending.try_borrow())
        left_edits = has_pending_edits(**pending);
    if (left_edits)
        recover_after_unwinding(connection, "worker read");
}

// Forgets the captured changes and rolls back first; only then are the stores read back, so they
// see the committed state.
void abandon_write_transaction(Connection& connection) noexcept
{
    connection.in_transaction = false;
    std::optional<std::string> failed = qel::contain([&] {
        discard_captured_changes(connection);
        // This guard ends with the lambda, leaving the driver free for the recovery below.
        auto db = connection.connection_state_mut();
        if (auto rolled = (*db)->rollback(); !rolled)
            qel::panic(fmt::format("transaction rollback failed: {}", rolled.error().message));
    });
    if (failed) {
        QEL_LOG_ERROR(
            unwind_log_target, "after an interrupted write transaction: {}; the connection is closed", *failed);
        // After a failed rollback the database's state is uncertain, so nothing is read back from
        // it.
        connection.closed = true;
        return;
    }
    recover_after_unwinding(connection, "write transaction");
}

} // namespace qel_persistence
