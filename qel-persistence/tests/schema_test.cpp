/*
 * Exercises the code that brings a database file in line with a set of declarations: files are
 * prepared through a raw connection, migrated or opened, and read back. The `_qel_schema` table
 * carries state from one opening to the next, in rows keyed by table name that hold a fingerprint
 * and a version, with a `_db` row for the version that migration stages reach. Most opening cases
 * write a legacy file in an inner scope, open it with the library's declarations, then inspect it
 * through a fresh raw connection. What is checked is both the result and what must survive: rows,
 * undeclared columns, foreign indexes and triggers.
 */
#include "container_fixture.hpp"

#include "qel_base/panic.hpp"
#include "qel_base/try.hpp"
#include "qel_persistence/row_readers.hpp"

using namespace qel_persistence;
using namespace qel_persistence::test_support;

namespace {

// Builds a stage whose effects can be counted from outside: a run appends "from->to" to the log
// and creates a table named after the target, so 0 to 1 logs "0->1" and makes `t1`. The lambda
// copies the `log` pointer, not the vector, so the vector must outlive the stage. Logging comes
// before the SQL, which means that a failed run is logged too.
MigrationStage stage(uint32_t from, uint32_t to, std::vector<std::string>* log, bool fails = false)
{
    return { [=](DatabaseConnection& db) -> Result<void> {
                log->push_back(fmt::format("{}->{}", from, to));
                // The table is made before the deliberate failure, so that a rollback has
                // something to undo. There is no IF NOT EXISTS: running a stage twice on one file
                // would fail here instead of passing unnoticed.
                QEL_TRY(db.execute(fmt::format("CREATE TABLE t{} (x)", to), {}));
                if (fails)
                    return fail(ErrorKind::Driver, "stage failed");
                return {};
            },
        from, to };
}

// `integrity_check` reports a healthy file as the single text "ok", whereas `foreign_key_check`
// returns one row per violation, so there an empty result is the good one.
void expect_sound(DatabaseConnection& db)
{
    EXPECT_EQ(text_of(db, "PRAGMA integrity_check"), "ok");
    EXPECT_TRUE(rows_of(db, "PRAGMA foreign_key_check").empty());
}

TEST(SchemaBookkeeping, FingerprintRowsAndVersion)
{
    TempFolder folder;
    auto db = raw_connection(folder.file("a.db"));
    ASSERT_TRUE(ensure_schema_table(*db));
    // Called a second time on purpose: an existing bookkeeping table must not be an error.
    ASSERT_TRUE(ensure_schema_table(*db));
    // The dereference unwraps the `Result`, so `nullopt` means that the read worked and found no
    // row, not that it failed.
    EXPECT_EQ(*read_table_fingerprint(*db, "history"), std::nullopt);
    ASSERT_TRUE(store_table_fingerprint(*db, "history", "aaaa"));
    // Gives the row a version that the next store does not pass in. Reading 7 afterwards shows
    // that storing a fingerprint updates the row in place; replacing the whole row would lose the
    // version.
    ASSERT_TRUE(db->execute("UPDATE _qel_schema SET version = 7 WHERE table_name = 'history'", {}));
    ASSERT_TRUE(store_table_fingerprint(*db, "history", "bbbb"));
    EXPECT_EQ(*read_table_fingerprint(*db, "history"), std::optional<std::string>("bbbb"));
    EXPECT_EQ(count_of(*db, "SELECT version FROM _qel_schema WHERE table_name = 'history'"), 7);
    EXPECT_TRUE(*table_exists(*db, "_qel_schema"));
    // A fingerprint row says nothing about the table itself: `history` has one here and was never
    // created.
    EXPECT_FALSE(*table_exists(*db, "history"));

    std::vector<std::string> log;
    std::vector<MigrationStage> stages;
    // Handed over in reverse. The log reads 0->1, 1->2, so the stages are ordered by their
    // starting version before they run.
    stages.push_back(stage(1, 2, &log));
    stages.push_back(stage(0, 1, &log));
    ASSERT_TRUE(run_migrations(*db, std::move(stages)));
    EXPECT_EQ(log, (std::vector<std::string> { "0->1", "1->2" }));
    EXPECT_EQ(*read_database_version(*db), 2u);
    EXPECT_EQ(text_of(*db, "SELECT fingerprint FROM _qel_schema WHERE table_name = '_db'"), "");

    // Already at version 2: both stages are skipped.
    std::vector<MigrationStage> again;
    again.push_back(stage(0, 1, &log));
    again.push_back(stage(1, 2, &log));
    ASSERT_TRUE(run_migrations(*db, std::move(again)));
    EXPECT_EQ(log.size(), 2u);
    // An empty list is accepted at any version reached so far: it is not taken for a build that is
    // older than the file.
    ASSERT_TRUE(run_migrations(*db, {}));
    EXPECT_EQ(*read_database_version(*db), 2u);
}

TEST(SchemaBookkeeping, RefusalsAndFailedStages)
{
    TempFolder folder;
    auto db = raw_connection(folder.file("a.db"));
    ASSERT_TRUE(ensure_schema_table(*db));
    std::vector<std::string> log;

    std::vector<MigrationStage> gap;
    // The file is at version 0 and the only stage starts at 1, so nothing leads from 0 to 1 and
    // the run is refused before any stage is applied.
    gap.push_back(stage(1, 2, &log));
    auto refused = run_migrations(*db, std::move(gap));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::Schema);
    EXPECT_EQ(refused.error().message, "migration stage 1→2 does not start at the database's version 0");

    std::vector<MigrationStage> failing;
    failing.push_back(stage(0, 1, &log));
    // Stage 1 to 2 creates `t2` and then fails, after stage 0 to 1 has succeeded in the same run.
    failing.push_back(stage(1, 2, &log, true));
    auto failed = run_migrations(*db, std::move(failing));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "stage failed");
    // Each stage is kept or undone on its own, together with its version: the first one's `t1` and
    // version 1 stay although the run as a whole returned an error.
    EXPECT_EQ(*read_database_version(*db), 1u);
    EXPECT_TRUE(*table_exists(*db, "t1"));
    EXPECT_FALSE(*table_exists(*db, "t2")); // rolled back with its stage

    // Puts the file one version past the last stage offered below, which ends at 2.
    ASSERT_TRUE(db->execute("UPDATE _qel_schema SET version = 3 WHERE table_name = '_db'", {}));
    std::vector<MigrationStage> older;
    older.push_back(stage(0, 1, &log));
    older.push_back(stage(1, 2, &log));
    auto newer = run_migrations(*db, std::move(older));
    ASSERT_FALSE(newer);
    EXPECT_EQ(newer.error().kind, ErrorKind::Schema);
    EXPECT_EQ(newer.error().message,
        "database is at version 3, newer than this build's 2 — refusing to open (an old app writing a new schema is "
        "how data rots)");
}

TEST(TableVerification, FreshFileIsCreatedAndFingerprinted)
{
    TempFolder folder;
    std::string path = folder.file("library.db");
    {
        auto opened = open_database(file_options(path), library_schema());
        ASSERT_TRUE(opened) << opened.error().text();
    }
    auto db = raw_connection(path);
    expect_sound(*db);
    EXPECT_EQ(text_of(*db, "SELECT fingerprint FROM _qel_schema WHERE table_name = 'history'"),
        declaration_fingerprint(history_table, {}));
    auto info = inspect_table(*db, std::nullopt, "history");
    ASSERT_TRUE(info);
    ASSERT_EQ(info->columns.size(), 7u);
    EXPECT_TRUE(info->columns[0].primary_key);
    std::vector<std::string> indexes;
    auto bookmarks = inspect_table(*db, std::nullopt, "bookmarks");
    ASSERT_TRUE(bookmarks);
    for (auto& index : bookmarks->indexes)
        indexes.push_back(index.name);
    // Sorted so that the comparison does not depend on the order in which the indexes are listed.
    std::sort(indexes.begin(), indexes.end());
    EXPECT_EQ(indexes, (std::vector<std::string> { "qel_idx_bookmarks_position", "qel_idx_bookmarks_url" }));

    // A matching fingerprint is taken on trust: a change behind the layer's back is not even inspected.
    ASSERT_TRUE(db->execute("DROP INDEX qel_idx_history_last_visit", {}));
    db.reset();
    // The container is a temporary here and is gone at the end of the statement, before the raw
    // connection is made again.
    ASSERT_TRUE(open_database(file_options(path), library_schema()));
    db = raw_connection(path);
    EXPECT_EQ(count_of(*db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'qel_idx_history_last_visit'"), 0);

    // It vouches for the table's shape, not for its being there: a table dropped behind the layer's back is made
    // again, with its indexes, and the other keeps its rows.
    ASSERT_TRUE(db->execute_batch(
        "INSERT INTO history VALUES (1, 'https://a.example/', 'A', 1, 0, 5, 5); DROP TABLE bookmarks;"));
    db.reset();
    auto reopened = open_database(file_options(path), library_schema());
    ASSERT_TRUE(reopened) << reopened.error().text();
    // Assigning an error destroys the container held in `reopened`. It lives in the same scope as
    // the checks below, so no closing brace would do that in time.
    reopened = std::unexpected(PersistenceError {});
    db = raw_connection(path);
    expect_sound(*db);
    EXPECT_EQ(count_of(*db, "SELECT COUNT(*) FROM history"), 1);
    auto made = inspect_table(*db, std::nullopt, "bookmarks");
    ASSERT_TRUE(made);
    EXPECT_EQ(made->columns.size(), 5u);
    EXPECT_EQ(made->indexes.size(), 2u);
}

// Legacy files written by hand, each opened with the library's declarations.
TEST(TableVerification, InPlacePlansOnLegacyFiles)
{
    TempFolder folder;
    std::string path = folder.file("legacy.db");
    {
        // `history` lacks `first_visit`, has an extra nullable `note`, and carries an index whose
        // name has the generated form but which is not declared. `bookmarks` has its columns and
        // lacks only its indexes. None of this needs the tables to be rebuilt.
        auto db = raw_connection(path);
        ASSERT_TRUE(db->execute_batch(R"(
            CREATE TABLE history (id INTEGER PRIMARY KEY, url TEXT NOT NULL UNIQUE, title TEXT NOT NULL,
                visits INTEGER NOT NULL, typed INTEGER NOT NULL, last_visit INTEGER NOT NULL, note TEXT);
            INSERT INTO history VALUES (1, 'https://a.example/', 'A', 3, 1, 100, 'kept');
            CREATE INDEX qel_uidx_history_title ON history(title);
            CREATE TABLE bookmarks (id INTEGER PRIMARY KEY, url TEXT NOT NULL, title TEXT NOT NULL,
                position INTEGER NOT NULL, added INTEGER NOT NULL);
            INSERT INTO bookmarks VALUES (5, 'https://b.example/', 'B', 0, 9);
        )"));
    }
    auto opened = open_database(file_options(path), library_schema());
    ASSERT_TRUE(opened) << opened.error().text();
    opened = std::unexpected(PersistenceError {});
    auto db = raw_connection(path);
    expect_sound(*db);
    // The missing first_visit was added with its default, the stale managed index dropped, the managed ones made.
    EXPECT_EQ(rows_of(*db, "SELECT first_visit, url, note FROM history"),
        (std::vector<std::vector<SqlValue>> {
            { SqlValue::integer(0), SqlValue::text("https://a.example/"), SqlValue::text("kept") } }));
    EXPECT_EQ(count_of(*db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'qel_uidx_history_title'"), 0);
    EXPECT_EQ(count_of(*db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'qel_idx_history_last_visit'"), 1);
    EXPECT_EQ(count_of(*db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'qel_idx_bookmarks_position'"), 1);
    // A table taken over from a legacy file gets the fingerprint of its declaration, just like a
    // newly created one, so the next opening can rely on it.
    EXPECT_EQ(text_of(*db, "SELECT fingerprint FROM _qel_schema WHERE table_name = 'bookmarks'"),
        declaration_fingerprint(bookmarks_table, {}));
}

TEST(TableVerification, RebuildPlansKeepRowsIndexesAndTriggers)
{
    TempFolder folder;
    std::string path = folder.file("legacy.db");
    {
        // Row 1 has a NULL `url` and both positions are stored as text, which the declaration does
        // not allow. `bookmarks_new` is an unrelated table already in the file, so the rebuild has
        // to cope with that name being taken.
        auto db = raw_connection(path);
        ASSERT_TRUE(db->execute_batch(R"(
            CREATE TABLE bookmarks (id INTEGER PRIMARY KEY, url TEXT, title TEXT NOT NULL,
                position TEXT NOT NULL, added INTEGER NOT NULL);
            INSERT INTO bookmarks VALUES (1, NULL, 'A', '2', 5), (2, 'https://b.example/', 'B', '1', 6);
            CREATE INDEX by_title ON bookmarks(title);
            CREATE TABLE audit (n INTEGER);
            CREATE TRIGGER bookmarks_audit AFTER INSERT ON bookmarks BEGIN INSERT INTO audit VALUES (new.id); END;
            CREATE TABLE bookmarks_new (junk);
            CREATE VIRTUAL TABLE bookmarks_fts USING fts5(title);
        )"));
    }
    {
        auto opened = open_database(file_options(path), library_schema());
        ASSERT_TRUE(opened) << opened.error().text();
    }
    auto db = raw_connection(path);
    expect_sound(*db);
    // position changed type and url became required: rebuilt, NULLs filled with the declared default.
    EXPECT_EQ(rows_of(*db, "SELECT id, url, typeof(position) FROM bookmarks ORDER BY id"),
        (std::vector<std::vector<SqlValue>> { { SqlValue::integer(1), SqlValue::text(""), SqlValue::text("integer") },
            { SqlValue::integer(2), SqlValue::text("https://b.example/"), SqlValue::text("integer") } }));
    // Neither name has the generated form, yet both objects are present after the rebuild: indexes
    // and triggers belonging to the old table have to be made again on the new one.
    EXPECT_EQ(count_of(*db, "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('by_title', 'bookmarks_audit')"), 2);
    // The pattern also matches the shadow tables that FTS5 keeps beside its virtual table, so a
    // count of 0 means that those went with it.
    EXPECT_EQ(count_of(*db, "SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'bookmarks_fts%'"), 0);
    EXPECT_EQ(count_of(*db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'bookmarks_new'"), 0);
    ASSERT_TRUE(db->execute("INSERT INTO bookmarks VALUES (3, 'u', 'C', 0, 0)", {}));
    // The trigger was created after the two original rows, so `audit` began empty. A count of 1
    // comes from the insert just above; 3 would mean that copying the rows during the rebuild had
    // fired the trigger.
    EXPECT_EQ(count_of(*db, "SELECT COUNT(*) FROM audit"), 1);
}

TEST(TableVerification, RefusalsLeaveTheFileUnchanged)
{
    struct Case {
        std::string name;
        std::string setup;
        std::string message_start;
    };
    // The last case pairs a nullable `rating`, which could stay in an in-place change, with a TEXT
    // `visits`, which forces a rebuild. It is the combination that is refused, since a rebuild
    // makes the table from the declaration and would drop the column's data.
    std::vector<Case> cases = {
        { "key type", "CREATE TABLE history (id TEXT PRIMARY KEY, url TEXT NOT NULL UNIQUE)",
            "`history`.`id`: the key column is TEXT in the file and INTEGER in the declaration; this is not a change" },
        { "key missing", "CREATE TABLE history (url TEXT NOT NULL UNIQUE)",
            "`history`.`id`: the declared key column is not in the file" },
        // An older build must not drop a newer build's column: NOT NULL without a default cannot stay, so it refuses.
        { "undeclared required column",
            "CREATE TABLE history (id INTEGER PRIMARY KEY, url TEXT NOT NULL UNIQUE, title TEXT NOT NULL, visits "
            "INTEGER NOT NULL, typed INTEGER NOT NULL, last_visit INTEGER NOT NULL, first_visit INTEGER NOT NULL, "
            "rating INTEGER NOT NULL)",
            "`history`.`rating`: the file's column is not declared" },
        { "undeclared column in a rebuild",
            "CREATE TABLE history (id INTEGER PRIMARY KEY, url TEXT NOT NULL UNIQUE, title TEXT NOT NULL, visits "
            "TEXT NOT NULL, typed INTEGER NOT NULL, last_visit INTEGER NOT NULL, first_visit INTEGER NOT NULL, "
            "rating INTEGER)",
            "`history`.`rating`: the file's column is not declared and the table needs a rebuild" },
    };
    for (auto& c : cases) {
        TempFolder folder;
        std::string path = folder.file("legacy.db");
        {
            auto db = raw_connection(path);
            ASSERT_TRUE(db->execute(c.setup, {}));
        }
        auto opened = open_database(file_options(path), library_schema());
        ASSERT_FALSE(opened) << c.name;
        EXPECT_EQ(opened.error().kind, ErrorKind::Schema) << c.name;
        EXPECT_TRUE(opened.error().message.starts_with(c.message_start)) << c.name << ": " << opened.error().message;
        auto db = raw_connection(path);
        // A refused table must get no fingerprint, or the next opening would accept its shape
        // without inspecting it. `bookmarks` is absent as well, because the refusal of `history`
        // ends the opening.
        EXPECT_EQ(*read_table_fingerprint(*db, "history"), std::nullopt) << c.name;
        EXPECT_FALSE(*table_exists(*db, "bookmarks")) << c.name;
        expect_sound(*db);
    }
}

TEST(TableVerification, NewerColumnsThatCanStayKeepTheirData)
{
    TempFolder folder;
    std::string path = folder.file("newer.db");
    {
        // Both undeclared columns can be left out of an insert: `rating` is required but has a
        // default, and `note` accepts NULL. That is what sets them apart from the refused `rating`
        // without a default.
        auto db = raw_connection(path);
        ASSERT_TRUE(db->execute_batch(R"(
            CREATE TABLE history (id INTEGER PRIMARY KEY, url TEXT NOT NULL UNIQUE, title TEXT NOT NULL,
                visits INTEGER NOT NULL, typed INTEGER NOT NULL, last_visit INTEGER NOT NULL,
                first_visit INTEGER NOT NULL, rating INTEGER NOT NULL DEFAULT 3, note TEXT);
            INSERT INTO history VALUES (1, 'https://a.example/', 'A', 1, 0, 10, 10, 5, 'mine');
        )"));
    }
    {
        auto opened = open_database(file_options(path), library_schema());
        ASSERT_TRUE(opened) << opened.error().text();
        // Writing through the container leaves the kept columns alone (and the default fills a new row's).
        auto store = opened->store<qel_model::HistoryRecord>().store;
        in_turn([&] { put(store, history(2, "https://b.example/")); });
    }
    auto db = raw_connection(path);
    expect_sound(*db);
    // Row 1 keeps its own rating of 5, while row 2, written without knowledge of the column, gets
    // the default 3 and a NULL note.
    EXPECT_EQ(rows_of(*db, "SELECT id, rating, note FROM history ORDER BY id"),
        (std::vector<std::vector<SqlValue>> { { SqlValue::integer(1), SqlValue::integer(5), SqlValue::text("mine") },
            { SqlValue::integer(2), SqlValue::integer(3), SqlValue::null() } }));
}

TEST(Containers, SchemaWithoutRecordTypesAndFailingSecondType)
{
    TempFolder folder;
    {
        auto opened = open_database(file_options(folder.file("empty.db")), ContainerSchema {});
        ASSERT_TRUE(opened);
        auto db = raw_connection(folder.file("empty.db"));
        // The one table is the bookkeeping table, which opening creates even when there is nothing
        // to declare.
        EXPECT_EQ(count_of(*db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'"), 1);
        EXPECT_TRUE(opened->connection().data_version.has_value());
    }
    std::string path = folder.file("half.db");
    {
        auto db = raw_connection(path);
        // This table has no `id` column, so `bookmarks` cannot be brought in line with its
        // declaration, while `history` is simply missing.
        ASSERT_TRUE(db->execute("CREATE TABLE bookmarks (position TEXT)", {}));
    }
    auto opened = open_database(file_options(path), library_schema());
    ASSERT_FALSE(opened);
    auto db = raw_connection(path);
    // Tables are handled one after the other and not as one unit: `history` was created and stays,
    // although the opening then failed on `bookmarks`.
    EXPECT_TRUE(*table_exists(*db, "history"));
    EXPECT_FALSE(opened.error().message.empty());
    auto memory = open_database(ConnectionOptions {}, library_schema());
    ASSERT_TRUE(memory);
    // Default options give no file, and such a connection carries no `data_version`, unlike the
    // file-backed one above.
    EXPECT_FALSE(memory->connection().data_version.has_value());
    (void)memory->store<qel_model::HistoryRecord>();

    auto history_only = open_database(ConnectionOptions {}, ContainerSchema {}.add<qel_model::HistoryRecord>());
    ASSERT_TRUE(history_only) << history_only.error().message;
    (void)history_only->store<qel_model::HistoryRecord>();
    // Asking for a record type outside the schema panics instead of returning an error, so the
    // message is caught with `contain`.
    EXPECT_EQ(qel::contain([&] { (void)history_only->store<qel_model::BookmarkRecord>(); }),
        "model `bookmarks` is not in this container's schema!");
}

} // namespace
