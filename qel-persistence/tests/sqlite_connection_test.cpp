/*
 * Runs open_connection and the connections it returns against real SQLite databases, either in
 * memory or in files inside a TempDir folder. Tests open through open_or_die, which turns a
 * failure into a recorded test failure and a null pointer, so they assert the pointer before using
 * it; the table of open failures calls open_connection directly. Error texts are compared whole,
 * including the statement quoted at the end, so rewording a message breaks tests here. Observers
 * and row visitors are lambdas that write into locals of the test, and those locals are declared
 * before the connection so that they outlive it.
 */
#include "temp_dir.hpp"

#include "printers.hpp"
#include <fmt/format.h>

#include "qel_persistence/sqlite_connection.hpp"
#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace qel_persistence;
using qel_persistence::test_support::TempDir;

namespace {

// Returns a value, so it cannot use the ASSERT macros, which need a void function. The failure it
// adds does not stop the test; the caller has to assert the returned pointer.
std::unique_ptr<SqliteConnection> open_or_die(ConnectionOptions options)
{
    auto connection = open_connection(std::move(options));
    if (!connection)
        ADD_FAILURE() << connection.error().text();
    return connection ? std::move(*connection) : nullptr;
}

// Keeps column 0 of the last row visited, since each row overwrites the one before. With no rows,
// or a query that fails before its first row, the result is a default SqlValue.
SqlValue single_value(DatabaseConnection& db, std::string_view sql)
{
    SqlValue value;
    auto done = db.query(sql, {}, [&](const ValueList& row) { value = row.get(0); });
    EXPECT_TRUE(done) << (done ? "" : done.error().text());
    return value;
}

TEST(SqliteConnection, FileOpensWithWalAndForeignKeys)
{
    TempDir dir;
    ConnectionOptions options;
    options.path = dir.file("library.db");
    bool foreign_keys_on_in_hook = false;
    // The hook reads the setting through the raw handle while open_connection is still running,
    // which shows that foreign keys are switched on before on_open is called and not after it.
    options.on_open = [&](sqlite3* db) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, "PRAGMA foreign_keys", -1, &statement, nullptr);
        if (sqlite3_step(statement) == SQLITE_ROW)
            foreign_keys_on_in_hook = sqlite3_column_int(statement, 0) == 1;
        // A statement left unfinalized would keep sqlite3_close from closing the handle.
        sqlite3_finalize(statement);
    };
    auto db = open_or_die(std::move(options));
    ASSERT_TRUE(db);
    EXPECT_TRUE(foreign_keys_on_in_hook);
    EXPECT_EQ(single_value(*db, "PRAGMA journal_mode"), SqlValue::text("wal"));
    EXPECT_EQ(single_value(*db, "PRAGMA foreign_keys"), SqlValue::integer(1));
    // SQLite's built-in lower() folds only ASCII by default, so the Ä shows that the connection
    // has its own folding function registered.
    EXPECT_EQ(single_value(*db, "SELECT qel_fold('ÄBC')"), SqlValue::text("äbc"));
    EXPECT_TRUE(std::filesystem::exists(dir.file("library.db")));
}

// With no path set, each connection gets a private in-memory database.
TEST(SqliteConnection, MemoryDatabasesAreSeparateAndNeverWal)
{
    std::vector<std::string> seen;
    ConnectionOptions options;
    options.statement_observer = [&](std::string_view text) { seen.emplace_back(text); };
    auto first = open_or_die(std::move(options));
    auto second = open_or_die(ConnectionOptions {});
    ASSERT_TRUE(first && second);
    EXPECT_EQ(seen, (std::vector<std::string> { "PRAGMA foreign_keys = ON;" }));
    EXPECT_EQ(single_value(*first, "PRAGMA journal_mode"), SqlValue::text("memory"));
    ASSERT_TRUE(first->execute_batch("CREATE TABLE t (x); INSERT INTO t VALUES (1);"));
    // The table was created on the first connection only. If both shared one database, this query
    // would succeed.
    auto other = second->query("SELECT x FROM t", {}, [](const ValueList&) {});
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().message, "no such table: t in `SELECT x FROM t`");
}

TEST(SqliteConnection, OpenFailures)
{
    TempDir dir;
    struct Case {
        ConnectionOptions options;
        ErrorKind kind;
        std::string message;
    };
    std::vector<Case> cases;
    {
        // A key is refused with its own error kind, Unsupported, so callers can tell a build
        // without encryption from an error raised by the driver.
        ConnectionOptions keyed;
        keyed.key = SecretText("hunter2");
        bool hook_called = false;
        keyed.on_open = [&hook_called](sqlite3*) { hook_called = true; };
        cases.push_back(
            { std::move(keyed), ErrorKind::Unsupported, "this build has no encryption — enable the `cipher` feature" });
    }
    {
        // SQLite creates a missing database file but not missing parent folders.
        ConnectionOptions missing;
        missing.path = dir.file("no/such/folder/x.db");
        cases.push_back({ std::move(missing), ErrorKind::Driver, "unable to open database file" });
    }
    {
        ConnectionOptions nul;
        // The explicit length keeps the NUL and the b. Without it the string would end at the NUL
        // and the path would be a plain "a", which opens normally.
        nul.path = std::string("a\0b", 3);
        cases.push_back({ std::move(nul), ErrorKind::Driver, "the database name contains a NUL character" });
    }
    for (auto& c : cases) {
        // The options are moved out of the case, so only its kind and message may be used from
        // here on.
        auto connection = open_connection(std::move(c.options));
        ASSERT_FALSE(connection) << c.message;
        EXPECT_EQ(connection.error().kind, c.kind);
        EXPECT_EQ(connection.error().message, c.message);
    }
}

TEST(SqliteConnection, UriFileNamesAndBusyTimeout)
{
    TempDir dir;
    ConnectionOptions uri;
    // The mode rwc lets SQLite create the file. The check for shared.db below proves that the name
    // was parsed as a URI, with the query part not taken into the file name.
    uri.path = "file:" + dir.file("shared.db") + "?mode=rwc";
    auto writer = open_or_die(std::move(uri));
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->execute_batch("CREATE TABLE t (x); INSERT INTO t VALUES (1);"));
    EXPECT_TRUE(std::filesystem::exists(dir.file("shared.db")));

    ConnectionOptions impatient;
    impatient.path = dir.file("shared.db");
    // With no waiting time, the conflict below is reported at once. A longer timeout would only
    // slow the test, because the writer cannot commit while this thread waits.
    impatient.busy_timeout_ms = 0;
    auto reader = open_or_die(std::move(impatient));
    ASSERT_TRUE(reader);
    // IMMEDIATE takes the write lock at the start of the transaction, and SQLite allows one writer
    // at a time, so the other connection's insert must fail until the commit.
    ASSERT_TRUE(writer->execute("BEGIN IMMEDIATE", {}));
    ASSERT_TRUE(writer->execute("INSERT INTO t VALUES (2)", {}));
    auto blocked = reader->execute("INSERT INTO t VALUES (3)", {});
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().kind, ErrorKind::Driver);
    EXPECT_EQ(blocked.error().message, "database is locked in `INSERT INTO t VALUES (3)`");
    // Ends a transaction that was begun as plain SQL text, so commit() does not depend on a
    // matching begin method.
    ASSERT_TRUE(writer->commit());
}

TEST(SqliteConnection, StatementErrors)
{
    auto db = open_or_die(ConnectionOptions {});
    ASSERT_TRUE(db && db->execute_batch("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT);"));
    struct Case {
        std::string sql;
        std::vector<SqlValue> params;
        std::string message;
    };
    // Each text makes execute fail for a different reason: it returns rows, has too few values,
    // holds two statements, does not parse, or fails when run. The two-statement text must be
    // refused before its first insert runs, because id 1 is inserted for real further down.
    std::vector<Case> cases = {
        { "SELECT 1", {}, "the statement returns rows (run it as a query) in `SELECT 1`" },
        { "INSERT INTO t VALUES (?, ?)", { SqlValue::integer(1) },
            "the statement takes 2 parameter(s) but 1 were given in `INSERT INTO t VALUES (?, ?)`" },
        { "INSERT INTO t VALUES (1, 'a'); INSERT INTO t VALUES (2, 'b')", {},
            "the text holds more than one statement in `INSERT INTO t VALUES (1, 'a'); INSERT INTO t VALUES (2, "
            "'b')`" },
        { "SELEC 1", {}, "near \"SELEC\": syntax error in `SELEC 1`" },
        { "COMMIT", {}, "cannot commit - no transaction is active in `COMMIT`" },
    };
    for (auto& c : cases) {
        auto result = db->execute(c.sql, c.params);
        ASSERT_FALSE(result) << c.sql;
        EXPECT_EQ(result.error().kind, ErrorKind::Driver);
        EXPECT_EQ(result.error().message, c.message);
    }
    // The method reports the same text as running COMMIT through execute.
    EXPECT_EQ(db->commit().error().message, "cannot commit - no transaction is active in `COMMIT`");
    // Trailing white space and comments are not a second statement; the failed SELECT left its statement reset.
    EXPECT_EQ(*db->execute("INSERT INTO t VALUES (1, 'a'); -- done\n ", {}), 1u);
    // The result is the number of changed rows, so an update that matches nothing succeeds with 0.
    EXPECT_EQ(*db->execute("UPDATE t SET name = 'x' WHERE id = 99", {}), 0u);
    int rows = 0;
    ASSERT_TRUE(db->query("SELECT 1", {}, [&](const ValueList&) { ++rows; }));
    EXPECT_EQ(rows, 1);

    // Two values for one placeholder are refused before any row is read, although id 1 exists and
    // would match.
    auto too_many
        = db->query("SELECT name FROM t WHERE id = ?", std::vector { SqlValue::integer(1), SqlValue::integer(2) },
            [&](const ValueList&) { ADD_FAILURE() << "no row may be read"; });
    ASSERT_FALSE(too_many);
    // No matching row is a success in which the visitor is not called.
    ASSERT_TRUE(db->query("SELECT name FROM t WHERE id = 5", {}, [&](const ValueList&) { ADD_FAILURE(); }));

    // A failing step during the rows reports the binding's text alone.
    auto mid = db->query("SELECT abs(-9223372036854775807 - id) FROM t", {}, [](const ValueList&) {});
    // The table holds one row with id 1, so the argument is -9223372036854775807 - 1, the smallest
    // 64-bit integer. Its absolute value does not fit, and abs() raises the error while stepping,
    // after the statement was prepared without trouble.
    ASSERT_FALSE(mid);
    EXPECT_EQ(mid.error().message, "integer overflow");

    // The batch is not wrapped in a transaction: the first insert stays although the second fails,
    // as the value read back below shows. The error ends in "in batch" instead of quoting the
    // text.
    auto batch = db->execute_batch("INSERT INTO t VALUES (2, 'b'); INSERT INTO t VALUES (2, 'dup');");
    ASSERT_FALSE(batch);
    EXPECT_EQ(batch.error().message, "UNIQUE constraint failed: t.id in batch");
    EXPECT_EQ(single_value(*db, "SELECT name FROM t WHERE id = 2"), SqlValue::text("b"));
    ASSERT_TRUE(db->execute_batch("PRAGMA journal_mode = WAL;"));
    ASSERT_TRUE(db->execute_batch("  -- nothing\n"));
}

TEST(SqliteConnection, BindsAndReadsEveryKind)
{
    auto db = open_or_die(ConnectionOptions {});
    ASSERT_TRUE(db);
    // Covers the lowest integer, a quote and a non-ASCII letter in text, a zero byte within a
    // blob, and an empty blob, which must come back as a blob and not as null.
    std::vector<SqlValue> values = { SqlValue::null(), SqlValue::integer(INT64_MIN), SqlValue::real(-2.5),
        SqlValue::text("ä\"x"), SqlValue::blob({ 0, 1, 255 }), SqlValue::blob({}) };
    std::vector<SqlValue> read;
    ASSERT_TRUE(db->query("SELECT ?, ?, ?, ?, ?, ?", values, [&](const ValueList& row) {
        EXPECT_EQ(row.len(), 6u);
        // The row has indexes 0 to 5; reading past the end gives null and does not fail.
        EXPECT_EQ(row.get(6), SqlValue::null());
        read.assign(row.values().begin(), row.values().end());
    }));
    EXPECT_EQ(read, values);
    // The bytes are 'a' and 0xFF, which is not valid UTF-8. The bad byte is read as U+FFFD,
    // encoded as EF BF BD, and the read does not fail.
    EXPECT_EQ(single_value(*db, "SELECT CAST(X'61FF' AS TEXT)"), SqlValue::text("a\xEF\xBF\xBD"));

    std::vector<std::string> names;
    ASSERT_TRUE(
        db->query_with_columns("SELECT 1 AS a, 2", {}, [&](std::span<const std::string> columns, const ValueList& row) {
            names.assign(columns.begin(), columns.end());
            EXPECT_EQ(row.get(0), SqlValue::integer(1));
            EXPECT_EQ(row.get(1), SqlValue::integer(2));
        }));
    // A column without an alias is named after its expression text, here "2".
    EXPECT_EQ(names, (std::vector<std::string> { "a", "2" }));
}

// The numbers below assume a capacity of 16. If statement_cache_capacity changes, the loop bound
// and the expected survivors must change with it.
TEST(SqliteConnection, StatementCacheEvictsTheLeastRecentlyUsed)
{
    auto db = open_or_die(ConnectionOptions {});
    ASSERT_TRUE(db);
    auto text = [](int i) { return fmt::format("SELECT {}", i); };
    auto run = [&](int i) { ASSERT_TRUE(db->query(text(i), {}, [](const ValueList&) {})); };
    for (int i = 1; i <= 16; ++i)
        run(i);
    EXPECT_EQ(db->cached_statements().size(), statement_cache_capacity);
    run(1); // now the most recent; 2 is the oldest
    run(17);
    // The list runs from most to least recently used. After 1 to 16, then 1 again, then 17, it
    // reads 17, 1, 16, 15 and so on down to 3; only 2 was dropped.
    auto cached = db->cached_statements();
    EXPECT_EQ(cached.size(), 16u);
    EXPECT_EQ(cached.front(), text(17));
    EXPECT_EQ(cached[1], text(1));
    EXPECT_EQ(std::find(cached.begin(), cached.end(), text(2)), cached.end());
    EXPECT_EQ(cached.back(), text(3));
    run(2); // prepared anew, nothing visible to the caller
    EXPECT_EQ(db->cached_statements().front(), text(2));
    // Batches and column queries never use the cache.
    ASSERT_TRUE(db->execute_batch("SELECT 99;"));
    ASSERT_TRUE(db->query_with_columns("SELECT 98", {}, [](auto, const ValueList&) {}));
    EXPECT_EQ(db->cached_statements().front(), text(2));
    // A visitor may run the same text again on the connection; it uses a statement of its own.
    int inner = 0;
    // Text 5 is still cached at this point, and the outer statement is in the middle of its row
    // when the inner query starts. Sharing one statement would reset the outer run. One outer row
    // times one inner row gives 1.
    ASSERT_TRUE(db->query(text(5), {},
        [&](const ValueList&) { ASSERT_TRUE(db->query(text(5), {}, [&](const ValueList&) { ++inner; })); }));
    EXPECT_EQ(inner, 1);
}

TEST(SqliteConnection, StatementObserverReportsExpandedTextsAndActions)
{
    TempDir dir;
    std::vector<std::string> seen;
    ConnectionOptions options;
    options.path = dir.file("observed.db");
    options.statement_observer = [&](std::string_view text) { seen.emplace_back(text); };
    auto db = open_or_die(std::move(options));
    ASSERT_TRUE(db);
    EXPECT_EQ(seen, (std::vector<std::string> { "PRAGMA foreign_keys = ON;", "PRAGMA journal_mode = WAL;" }));
    // Sets up a chain: deleting from p cascades to c, and each row deleted from c fires the
    // trigger that writes to log.
    ASSERT_TRUE(
        db->execute_batch("CREATE TABLE p (id INTEGER PRIMARY KEY);"
                          "CREATE TABLE c (id INTEGER PRIMARY KEY, p INTEGER REFERENCES p(id) ON DELETE CASCADE);"
                          "CREATE TABLE log (x);"
                          "CREATE TRIGGER c_gone AFTER DELETE ON c BEGIN INSERT INTO log VALUES (old.id); END;"
                          "INSERT INTO p VALUES (1); INSERT INTO c VALUES (10, 1);"));
    // The setup statements were observed as well; clearing them makes the DELETE the first entry.
    seen.clear();
    // The literal and the bound value are both it's, so the condition holds and the row is
    // deleted. In the expanded text the bound value is quoted with its apostrophe doubled, just
    // like the literal.
    ASSERT_TRUE(db->execute(
        "DELETE FROM p WHERE id = ? AND 'it''s' = ?", std::vector { SqlValue::integer(1), SqlValue::text("it's") }));
    // Guards the indexing below and leaves room for further entries after the third.
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[0], "DELETE FROM p WHERE id = 1 AND 'it''s' = 'it''s'");
    EXPECT_EQ(seen[1], "-- foreign-key action");
    EXPECT_EQ(seen[2], "-- TRIGGER c_gone");
    EXPECT_EQ(std::count(seen.begin(), seen.end(), seen[0]), 1);
    // A failing observer is contained.
    ConnectionOptions throwing;
    throwing.statement_observer = [](std::string_view) { throw std::runtime_error("observer broke"); };
    auto other = open_or_die(std::move(throwing));
    ASSERT_TRUE(other && other->query("SELECT 1", {}, [](const ValueList&) {}));
}

} // namespace
