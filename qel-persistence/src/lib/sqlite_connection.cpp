/*
 * Wraps one SQLite handle behind prepare, bind, step and reset, with values crossing both ways as
 * SqlValue. open_connection configures a handle and gives it to a SqliteConnection, which owns it
 * and the trace context until destruction. execute and query borrow a statement from a cache keyed
 * by the exact SQL text and hand it back afterwards; query_with_columns and execute_batch finalize
 * the statements they prepare. SQLite calls back into fold_sql_function and statement_trace while
 * statements run. The handle is opened without SQLite's own mutex, so two threads must not use one
 * connection at once.
 */
#include "qel_persistence/sqlite_connection.hpp"

#include "qel_base/log.hpp"
#include "qel_base/panic.hpp"
#include "qel_base/try.hpp"
#include "qel_persistence/fold.hpp"
#include <climits>
#include <cstring>
#include <fmt/format.h>
#include <sqlite3.h>

namespace qel_persistence {

// ---------------------------------------------------------------------------------------------------------------
// SecretText

SecretText::SecretText(SecretText&& other) noexcept
    : m_text(other.m_text)
{
    // The initializer copies the characters, because a named rvalue reference is an lvalue there.
    // Wiping the source afterwards leaves one copy of the text and an empty source.
    other.wipe();
}

// The parameter is an object of its own, so assigning a text to itself does not wipe it before it
// is read, and the parameter's destructor zeroes the extra copy.
SecretText& SecretText::operator=(SecretText other) noexcept
{
    wipe();
    m_text = other.m_text;
    return *this;
}

SecretText::~SecretText()
{
    wipe();
}

void SecretText::wipe() noexcept
{
    // The writes go through a volatile pointer because a compiler may drop plain stores to memory
    // that is cleared or freed right after.
    volatile char* bytes = m_text.data();
    for (size_t i = 0; i < m_text.capacity(); ++i)
        bytes[i] = 0;
    m_text.clear();
}

// ---------------------------------------------------------------------------------------------------------------
// Values

namespace {

PersistenceError driver_error(std::string message)
{
    return PersistenceError { ErrorKind::Driver, std::move(message) };
}

// SQLite owns the text and may replace it on the next call on the handle, so it is copied at once.
// Callers fetch it before they reset or finalize the statement that failed.
std::string errmsg(sqlite3* db)
{
    const char* text = sqlite3_errmsg(db);
    return text ? std::string(text) : std::string("unknown SQLite error");
}

// Binds one value at a 1-based index and returns SQLite's result code. Text and non-empty blobs
// are bound by pointer, so `value` must stay alive and unchanged for as long as the binding is in
// use.
int bind_value(sqlite3_stmt* statement, int index, const SqlValue& value)
{
    switch (value.kind()) {
    case SqlValueKind::Null:
        return sqlite3_bind_null(statement, index);
    case SqlValueKind::Int:
        return sqlite3_bind_int64(statement, index, *value.as_int());
    case SqlValueKind::Real:
        return sqlite3_bind_double(statement, index, *value.as_real());
    case SqlValueKind::Text: {
        auto& text = *value.as_text();
        // The parameters outlive the step, and the bindings are cleared before the statement goes back to the cache.
        return sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
    }
    case SqlValueKind::Blob: {
        auto& bytes = *value.as_blob();
        // A null pointer would bind NULL: an empty blob stays a blob.
        if (bytes.empty())
            return sqlite3_bind_zeroblob(statement, index, 0);
        return sqlite3_bind_blob64(statement, index, bytes.data(), bytes.size(), SQLITE_STATIC);
    }
    }
    // Reached only for a kind outside the cases above; bind_all treats it as a failed bind.
    return SQLITE_MISUSE;
}

// Binds every parameter in order; the counts must agree. Answers the binding's text on failure.
std::optional<std::string> bind_all(sqlite3* db, sqlite3_stmt* statement, std::span<const SqlValue> params)
{
    int expected = sqlite3_bind_parameter_count(statement);
    // SQLite runs a statement with unbound parameters and reads them as NULL, so too few values
    // would otherwise pass without an error.
    if (size_t(expected) != params.size())
        return fmt::format("the statement takes {} parameter(s) but {} were given", expected, params.size());
    for (size_t i = 0; i < params.size(); ++i) {
        // SQLite numbers parameters from 1: params[0] goes to index 1, params[1] to index 2.
        if (bind_value(statement, int(i + 1), params[i]) != SQLITE_OK)
            return errmsg(db);
    }
    return std::nullopt;
}

// Prepares exactly one statement; a second statement after it (not just white space or comments) is refused.
[[nodiscard]] Result<sqlite3_stmt*> prepare_one(sqlite3* db, std::string_view sql)
{
    sqlite3_stmt* statement = nullptr;
    const char* tail = nullptr;
    // The length is passed because a string_view need not end in a zero byte. On success `tail`
    // points just past the first statement.
    if (sqlite3_prepare_v2(db, sql.data(), int(sql.size()), &statement, &tail) != SQLITE_OK) {
        std::string message = errmsg(db);
        sqlite3_finalize(statement);
        return std::unexpected(driver_error(fmt::format("{} in `{}`", message, sql)));
    }
    // Empty text, white space or a lone comment compiles without an error but yields a null
    // statement.
    if (!statement)
        return std::unexpected(driver_error(fmt::format("the text holds no statement in `{}`", sql)));
    // For `SELECT 1; -- x` the first statement takes 9 of 14 bytes; the remaining 5 compile to
    // nothing, so the text is accepted. With `SELECT 1; SELECT 2` the rest yields a statement and
    // the text is refused.
    size_t consumed = size_t(tail - sql.data());
    if (consumed < sql.size()) {
        sqlite3_stmt* second = nullptr;
        int rc = sqlite3_prepare_v2(db, tail, int(sql.size() - consumed), &second, nullptr);
        // A rest that fails to compile counts as a second statement too; only one that compiles to
        // nothing passes.
        bool has_second = rc != SQLITE_OK || second != nullptr;
        sqlite3_finalize(second);
        if (has_second) {
            sqlite3_finalize(statement);
            return std::unexpected(driver_error(fmt::format("the text holds more than one statement in `{}`", sql)));
        }
    }
    return statement;
}

// Replaces the contents of `row` with the statement's current row, so it may be called only after
// a step that answered SQLITE_ROW. The caller's vector is reused from row to row.
void read_row(sqlite3_stmt* statement, std::vector<SqlValue>& row)
{
    int count = sqlite3_column_count(statement);
    row.clear();
    row.reserve(size_t(count));
    for (int i = 0; i < count; ++i)
        row.push_back(column_value(statement, i));
}

} // namespace

SqlValue column_value(sqlite3_stmt* statement, int column)
{
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
        return SqlValue::integer(sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT:
        return SqlValue::real(sqlite3_column_double(statement, column));
    case SQLITE_TEXT: {
        // The pointer is fetched before the size, because sqlite3_column_text may convert the
        // value and the byte count has to describe the converted text.
        auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
        int size = sqlite3_column_bytes(statement, column);
        return SqlValue::text(lenient_utf8(std::string_view(text ? text : "", size_t(size))));
    }
    case SQLITE_BLOB: {
        // SQLite answers a null pointer for a zero-length blob; it becomes an empty blob here, not
        // a NULL value.
        auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(statement, column));
        int size = sqlite3_column_bytes(statement, column);
        return SqlValue::blob(bytes ? Bytes(bytes, bytes + size) : Bytes {});
    }
    default:
        return SqlValue::null();
    }
}

// ---------------------------------------------------------------------------------------------------------------
// SqliteConnection

SqliteConnection::SqliteConnection(sqlite3* db, std::unique_ptr<StatementObserverContext> observer)
    : m_db(db)
    , m_observer(std::move(observer))
{ }

SqliteConnection::~SqliteConnection()
{
    // sqlite3_close_v2 keeps a handle alive while statements on it are open, so the cached ones
    // are finalized first and the close below can take effect at once.
    for (auto& cached : m_cache)
        sqlite3_finalize(cached.statement);
    m_cache.clear();
    // SQLite calls into the observer context for as long as it is open: close first, release the context after.
    sqlite3_close_v2(m_db);
    m_observer.reset();
}

// Lists the most recently returned text first, because return_statement pushes to the front.
std::vector<std::string> SqliteConnection::cached_statements() const
{
    std::vector<std::string> texts;
    for (auto& cached : m_cache)
        texts.push_back(cached.sql);
    return texts;
}

PersistenceError SqliteConnection::statement_error(std::string_view message, std::string_view sql) const
{
    return driver_error(fmt::format("{} in `{}`", message, sql));
}

// Lends out a statement for exactly this text and removes it from the cache meanwhile. A visitor
// that runs the same SQL again therefore gets a second statement instead of disturbing the one
// being stepped. Whoever takes a statement must give it to return_statement.
Result<sqlite3_stmt*> SqliteConnection::take_statement(std::string_view sql)
{
    for (auto it = m_cache.begin(); it != m_cache.end(); ++it) {
        if (it->sql == sql) {
            sqlite3_stmt* statement = it->statement;
            m_cache.erase(it);
            return statement;
        }
    }
    return prepare_one(m_db, sql);
}

void SqliteConnection::return_statement(std::string_view sql, sqlite3_stmt* statement)
{
    // The reset comes first because SQLite refuses to bind on a statement in mid-run. Clearing the
    // bindings then drops the pointers into the caller's parameters, which may die once the call
    // returns.
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    // A re-entrant call with the same text may have put its own copy back meanwhile: keep one.
    for (auto it = m_cache.begin(); it != m_cache.end(); ++it) {
        if (it->sql == sql) {
            sqlite3_finalize(it->statement);
            m_cache.erase(it);
            break;
        }
    }
    m_cache.push_front(Cached { std::string(sql), statement });
    // The list is ordered by last return, so the back holds the statement unused for longest.
    // Pushing before trimming means the statement just returned is the last candidate for
    // eviction.
    while (m_cache.size() > statement_cache_capacity) {
        sqlite3_finalize(m_cache.back().statement);
        m_cache.pop_back();
    }
}

// Runs a statement that must yield no rows and answers the number of rows it changed. After the
// statement is taken, each path gives it back before returning.
Result<uint64_t> SqliteConnection::execute(std::string_view sql, std::span<const SqlValue> params)
{
    auto taken = QEL_TRY(take_statement(sql));
    sqlite3_stmt* statement = taken;
    if (auto failure = bind_all(m_db, statement, params)) {
        return_statement(sql, statement);
        return std::unexpected(statement_error(*failure, sql));
    }
    int step = sqlite3_step(statement);
    // The message is saved between the step and the reset, since each call on the handle can
    // overwrite it.
    std::string step_message = (step == SQLITE_DONE || step == SQLITE_ROW) ? std::string() : errmsg(m_db);
    // The reset has a result of its own, which is reported only when the step itself ended in
    // SQLITE_DONE.
    int reset = sqlite3_reset(statement);
    std::string reset_message = reset == SQLITE_OK ? std::string() : errmsg(m_db);
    // SQLite updates this count only for INSERT, UPDATE and DELETE; after a statement such as
    // BEGIN it still holds the number from an earlier one.
    uint64_t changes = uint64_t(sqlite3_changes64(m_db));
    return_statement(sql, statement);
    if (step == SQLITE_ROW)
        return std::unexpected(statement_error("the statement returns rows (run it as a query)", sql));
    if (step != SQLITE_DONE)
        return std::unexpected(statement_error(step_message, sql));
    if (reset != SQLITE_OK)
        return std::unexpected(statement_error(reset_message, sql));
    return changes;
}

// Calls the visitor once for each row while the statement is still running. If a later step fails,
// the rows before it have already been delivered, so a caller must discard what it gathered when
// the result is an error.
Result<void> SqliteConnection::query(std::string_view sql, std::span<const SqlValue> params, const RowVisitor& visitor)
{
    auto taken = QEL_TRY(take_statement(sql));
    sqlite3_stmt* statement = taken;
    if (auto failure = bind_all(m_db, statement, params)) {
        return_statement(sql, statement);
        return std::unexpected(statement_error(*failure, sql));
    }
    // One vector is refilled for each row, so the values of a row are gone from it once the next
    // is read.
    std::vector<SqlValue> row;
    Result<void> result;
    for (;;) {
        int step = sqlite3_step(statement);
        if (step == SQLITE_ROW) {
            read_row(statement, row);
            visitor(ValueList(row));
            continue;
        }
        if (step != SQLITE_DONE)
            result = std::unexpected(driver_error(errmsg(m_db)));
        break;
    }
    return_statement(sql, statement);
    return result;
}

// Works like query but also passes the column names. The statement is prepared for this call alone
// and finalized at the end, so the cache is neither searched nor changed. A result without rows
// never reaches the visitor, and its names are not seen.
Result<void> SqliteConnection::query_with_columns(
    std::string_view sql, std::span<const SqlValue> params, const ColumnRowVisitor& visitor)
{
    auto prepared = QEL_TRY(prepare_one(m_db, sql));
    sqlite3_stmt* statement = prepared;
    std::vector<std::string> names;
    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        const char* name = sqlite3_column_name(statement, i);
        names.emplace_back(name ? name : "");
    }
    if (auto failure = bind_all(m_db, statement, params)) {
        sqlite3_finalize(statement);
        return std::unexpected(statement_error(*failure, sql));
    }
    std::vector<SqlValue> row;
    Result<void> result;
    for (;;) {
        int step = sqlite3_step(statement);
        if (step == SQLITE_ROW) {
            read_row(statement, row);
            visitor(names, ValueList(row));
            continue;
        }
        if (step != SQLITE_DONE)
            result = std::unexpected(driver_error(errmsg(m_db)));
        break;
    }
    sqlite3_finalize(statement);
    return result;
}

// Plain BEGIN is deferred: SQLite takes no lock until the first read or write. It does not nest,
// so a second begin within an open transaction fails.
Result<void> SqliteConnection::begin()
{
    QEL_TRY(execute("BEGIN", {}));
    return {};
}

Result<void> SqliteConnection::commit()
{
    QEL_TRY(execute("COMMIT", {}));
    return {};
}

Result<void> SqliteConnection::rollback()
{
    QEL_TRY(execute("ROLLBACK", {}));
    return {};
}

// Runs the statements of a text one after another, without parameters. It opens no transaction:
// when one fails, the earlier ones stay in effect unless the caller has a transaction to roll
// back.
Result<void> SqliteConnection::execute_batch(std::string_view sql)
{
    const char* cursor = sql.data();
    const char* end = sql.data() + sql.size();
    while (cursor < end) {
        sqlite3_stmt* statement = nullptr;
        const char* tail = nullptr;
        // Each statement is compiled after the previous one has run, so it can use a table that
        // one created.
        if (sqlite3_prepare_v2(m_db, cursor, int(end - cursor), &statement, &tail) != SQLITE_OK) {
            std::string message = errmsg(m_db);
            sqlite3_finalize(statement);
            return std::unexpected(driver_error(fmt::format("{} in batch", message)));
        }
        // The cursor moves before the null check; otherwise a comment would be compiled again
        // without end.
        cursor = tail;
        if (!statement)
            continue; // white space or a comment
        int step = sqlite3_step(statement);
        std::string message = (step == SQLITE_DONE || step == SQLITE_ROW) ? std::string() : errmsg(m_db);
        sqlite3_finalize(statement);
        if (step != SQLITE_DONE && step != SQLITE_ROW)
            return std::unexpected(driver_error(fmt::format("{} in batch", message)));
    }
    return {};
}

// ---------------------------------------------------------------------------------------------------------------
// qel_fold and the statement trace

void fold_sql_function(sqlite3_context* context, int argc, sqlite3_value** argv)
{
    // Anything but text, NULL included, folds to NULL.
    if (argc != 1 || sqlite3_value_type(argv[0]) != SQLITE_TEXT) {
        sqlite3_result_null(context);
        return;
    }
    auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    int size = sqlite3_value_bytes(argv[0]);
    try {
        std::string folded = fold_text(std::string_view(text ? text : "", size_t(size)));
        // SQLITE_TRANSIENT makes SQLite take its own copy, because `folded` is destroyed at the
        // end of this block.
        sqlite3_result_text64(context, folded.data(), folded.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } catch (...) {
        // Nothing may unwind through SQLite's frames; the only failure folding can have is memory.
        sqlite3_result_error_nomem(context);
    }
}

namespace {

// Text counts as valid when lenient_utf8 gives it back unchanged.
bool valid_utf8(std::string_view text)
{
    return lenient_utf8(text) == text;
}

void report(StatementObserverContext& context, std::string_view text)
{
    // The observer is copied before the call, so the running function stays alive even if the
    // context's member is replaced meanwhile. A failure is logged and goes no further, and the SQL
    // statement carries on.
    auto observer = context.observer;
    if (auto failure = qel::contain([&] { observer(text); }))
        QEL_LOG_WARN("qel_persistence", "statement observer failed: {}", *failure);
}

} // namespace

// Turns SQLite's statement events into the lines the observer receives: trigger comments as they
// are, a fixed line for a foreign-key action, and otherwise the SQL with its parameter values
// filled in. The two `last_` members carry state from one event to the next.
int statement_trace(unsigned event, void* raw_context, void* raw_statement, void* raw_text)
{
    if (event != SQLITE_TRACE_STMT || !raw_context)
        return 0;
    auto& context = *static_cast<StatementObserverContext*>(raw_context);
    auto* statement = static_cast<sqlite3_stmt*>(raw_statement);
    std::optional<std::string_view> text;
    if (raw_text) {
        std::string_view candidate(static_cast<const char*>(raw_text));
        if (valid_utf8(candidate))
            text = candidate;
    }
    // SQLite announces a trigger's start with an SQL comment instead of the statement text. The
    // last-seen state is left alone here, so it still describes the outer statement.
    if (text && text->size() >= 2 && text->starts_with("--")) {
        report(context, *text);
        return 0;
    }
    // The final 0 leaves the counters running; resetting them would break the comparison below.
    uint32_t steps = uint32_t(sqlite3_stmt_status(statement, SQLITE_STMTSTATUS_VM_STEP, 0));
    int runs = sqlite3_stmt_status(statement, SQLITE_STMTSTATUS_RUN, 0);
    // A step counter that has not moved since this statement's last event means the event came
    // from inside the same run. If the statement was reported at 0 steps and fires again at 0,
    // that is a foreign-key action; at 40 steps it is a new run. Requiring a nonzero run count
    // keeps a first run from matching, even at the address of a finalized statement.
    if (runs != 0 && statement == context.last_statement && steps == context.last_step_count) {
        report(context, "-- foreign-key action");
        return 0;
    }
    context.last_statement = statement;
    context.last_step_count = steps;
    // The expansion is null when memory runs out or the result is too long; the text with its
    // placeholders is reported instead, if it is valid.
    if (char* expanded = sqlite3_expanded_sql(statement)) {
        std::string_view expanded_text(expanded);
        if (valid_utf8(expanded_text))
            report(context, expanded_text);
        sqlite3_free(expanded);
        return 0;
    }
    if (text)
        report(context, *text);
    return 0;
}

// ---------------------------------------------------------------------------------------------------------------
// Opening

static int trace_entry(unsigned event, void* context, void* statement, void* text)
{
    return statement_trace(event, context, statement, text);
}

static void no_destructor(void*)
{ }

Result<std::unique_ptr<SqliteConnection>> open_connection(ConnectionOptions options)
{
    // Without a path the database lives in memory and disappears with the connection.
    std::string name = options.path.value_or(":memory:");
    // c_str() would end at the first NUL, and SQLite would open a file under the shortened name.
    if (name.find('\0') != std::string::npos)
        return fail(ErrorKind::Driver, "the database name contains a NUL character");
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(
        name.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still yields a handle, which carries the message and has to be
        // closed. It is null only when SQLite could not allocate one.
        std::string message = db ? errmsg(db) : std::string(sqlite3_errstr(rc));
        sqlite3_close_v2(db);
        return fail(ErrorKind::Driver, std::move(message));
    }
    if (!options.checkpoint_on_close)
        sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    // A requested key ends the open with Unsupported, so the caller does not get an unencrypted
    // connection in its place.
    if (options.key) {
        sqlite3_close_v2(db);
        return fail(ErrorKind::Unsupported, "this build has no encryption — enable the `cipher` feature");
    }
    // Commits write their batches as multi-row statements inside a transaction, and each such statement keeps a
    // statement journal, which SQLite moves to a temporary file past 64 KiB; in memory it costs a fraction.
    if (sqlite3_exec(db, "PRAGMA temp_store = MEMORY;", nullptr, nullptr, nullptr) != SQLITE_OK) {
        std::string message = errmsg(db);
        sqlite3_close_v2(db);
        return fail(ErrorKind::Driver, std::move(message));
    }
    std::unique_ptr<StatementObserverContext> observer;
    if (options.statement_observer) {
        observer = std::make_unique<StatementObserverContext>();
        observer->observer = options.statement_observer;
        sqlite3_trace_v2(db, SQLITE_TRACE_STMT, trace_entry, observer.get());
    }
    // From here on the connection object owns the handle and closes it (observer last) on every failure path.
    auto connection = std::make_unique<SqliteConnection>(db, std::move(observer));
    // SQLITE_DETERMINISTIC lets SQLite reuse results and allow the function in indexes, so
    // fold_text must give the same answer for the same text.
    if (sqlite3_create_function_v2(db, "qel_fold", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, fold_sql_function,
            nullptr, nullptr, no_destructor)
        != SQLITE_OK)
        return fail(ErrorKind::Driver, fmt::format("registering qel_fold: {}", errmsg(db)));
    // Checked before the cast to int: with a 32-bit int, 3000000000 would turn negative, and
    // SQLite takes a time-out of zero or less as no waiting at all.
    if (options.busy_timeout_ms > uint32_t(INT_MAX))
        return fail(ErrorKind::Driver,
            fmt::format("a busy time-out of {} ms is beyond the largest SQLite accepts", options.busy_timeout_ms));
    if (sqlite3_busy_timeout(db, int(options.busy_timeout_ms)) != SQLITE_OK)
        return fail(ErrorKind::Driver, errmsg(db));
    auto batch = [&](const char* sql) -> Result<void> {
        char* message = nullptr;
        if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
            std::string text = message ? std::string(message) : errmsg(db);
            sqlite3_free(message);
            return fail(ErrorKind::Driver, std::move(text));
        }
        return {};
    };
    // Foreign-key enforcement belongs to the connection and not to the file, so it is set on each
    // open.
    if (options.foreign_keys)
        QEL_TRY(batch("PRAGMA foreign_keys = ON;"));
    if (options.wal && options.path) {
        QEL_TRY(batch("PRAGMA journal_mode = WAL;"));
    }
    // The hook runs last, on a fully configured handle. The connection object already owns the
    // handle, so the hook must not close it.
    if (options.on_open)
        options.on_open(db);
    return connection;
}

// ---------------------------------------------------------------------------------------------------------------
// Helpers over the interface

Result<uint64_t> connection_execute(
    DatabaseConnection& connection, std::string_view sql, std::span<const SqlValue> params)
{
    return connection.execute(sql, params);
}

Result<void> connection_query(
    DatabaseConnection& connection, std::string_view sql, std::span<const SqlValue> params, const RowVisitor& visitor)
{
    return connection.query(sql, params, visitor);
}

Result<void> connection_execute_batch(DatabaseConnection& connection, std::string_view sql)
{
    return connection.execute_batch(sql);
}

// Sends COMMIT as ordinary SQL through execute; the driver's own commit() is not called.
Result<void> commit_statement(DatabaseConnection& connection)
{
    QEL_TRY(connection.execute("COMMIT", {}));
    return {};
}

Result<void> rollback_statement(DatabaseConnection& connection)
{
    QEL_TRY(connection.execute("ROLLBACK", {}));
    return {};
}

} // namespace qel_persistence
