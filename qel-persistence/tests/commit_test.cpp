/*
 * Exercises the path from a model edit to the database file: an edit made in a turn becomes a
 * pending change, the commit plans it into batched upserts, updates and deletes, and a second
 * connection checks what reached the file. With auto-commit on, the end of the turn commits; tests
 * that inspect statements or errors turn it off first and call the commit themselves. A failed
 * commit leaves its edits pending, and a second failure in a row moves them to the set-aside
 * batches, which are tried again after a later success. The last tests cover the in-memory record
 * cache, whose trimming and loading must respect edits that are not on file yet.
 */
#include "container_fixture.hpp"
#include "test_keys.hpp"

#include "qel_base/panic.hpp"
#include "qel_persistence/statements.hpp"
#include <functional>

using namespace qel_persistence;
using namespace qel_persistence::test_support;
using qel_model::BookmarkRecord;
using qel_model::HistoryRecord;

namespace {

// A container on a file in a temporary folder, with a second connection to the same file. Member
// order matters: each initializer uses members declared above it, and destruction runs in reverse,
// so both connections are gone before the folder is.
struct CommitLibrary {
    TempFolder folder;
    std::string path { folder.file("library.db") };
    ModelContainer container;
    qel_model::HistoryStore history_store;
    qel_model::BookmarkStore bookmark_store;
    std::unique_ptr<SqliteConnection> reader;

    CommitLibrary()
        : container(*open_database(file_options(path), library_schema()))
        , history_store(container.store<HistoryRecord>().store)
        , bookmark_store(container.store<BookmarkRecord>().store)
        , reader(raw_connection(path))
    { }
    Connection& connection() { return container.connection(); }
    // Counts through the second connection, which sees committed rows only, so a row that exists
    // just in the model or in an open transaction is not counted. The table name goes into the SQL
    // as it stands.
    int64_t rows(std::string_view table) { return count_of(*reader, fmt::format("SELECT COUNT(*) FROM {}", table)); }
};

// Builds a change as a store would announce it. The path is the store id followed by `rest`, whose
// length gives the scope: empty for the whole store, one element for a record, and two for a field
// of a record.
ModelChange change(StoreId store, std::vector<int64_t> rest, qel_model::ChangeKind kind,
    qel_model::StaticText label = "undo", std::optional<qel_model::StaticText> origin = std::nullopt)
{
    ModelChange record;
    record.path.push_back(int64_t(store));
    record.path.insert(record.path.end(), rest.begin(), rest.end());
    record.label = label;
    record.origin = origin;
    record.kind = kind;
    return record;
}

// Feeds changes straight into the recorder, without a database or a turn, to pin down how
// successive changes of one record combine into the single entry the commit plans from.
TEST(PendingEdits, RecordingRules)
{
    // Only store 1 has a binding here, so the change for store 9 below has no table to go to.
    std::map<StoreId, TableBinding> tables;
    tables[1].table = "pages";
    PendingEdits pending;
    using Kind = qel_model::ChangeKind;
    record_change(pending, tables, change(9, { 1 }, Kind::Inserted)); // no binding: nothing, not even a label
    EXPECT_FALSE(has_pending_edits(pending));
    EXPECT_TRUE(pending.record_labels.empty());

    // The same edit twice must leave one field and one label. The field name is taken from the
    // change's label, "title", while the origin "edit" becomes the record's label; 77 merely
    // stands in the field's place in the path.
    record_change(pending, tables, change(1, { 4, 77 }, Kind::FieldSet, "title", qel_model::StaticText("edit")));
    record_change(pending, tables, change(1, { 4, 77 }, Kind::FieldSet, "title", qel_model::StaticText("edit")));
    record_change(pending, tables, change(1, { 4 }, Kind::FieldSet, "visits")); // no field hash: touch only
    EXPECT_EQ(pending.changes.at(RecordId { 1, K(4) }), (RecordChange { RecordChange::Kind::Fields, { "title" } }));
    EXPECT_EQ(pending.record_labels.at(RecordId { 1, K(4) }), std::vector<std::string> { "edit" });

    // One record goes through every transition. An insert after a field edit makes the whole row
    // due, a further field edit does not narrow that back to single columns, a removal replaces
    // the write, and a new insert replaces the removal.
    record_change(pending, tables, change(1, { 5, 1 }, Kind::FieldSet, "title"));
    record_change(pending, tables, change(1, { 5 }, Kind::Inserted));
    record_change(pending, tables, change(1, { 5, 1 }, Kind::FieldSet, "url"));
    EXPECT_TRUE(pending.changes.at(RecordId { 1, K(5) }).is_written());
    record_change(pending, tables, change(1, { 5 }, Kind::Removed));
    EXPECT_TRUE(pending.changes.at(RecordId { 1, K(5) }).is_removed());
    record_change(pending, tables, change(1, { 5 }, Kind::Inserted));
    EXPECT_TRUE(pending.changes.at(RecordId { 1, K(5) }).is_written());

    // A move changes no column, so the record gets an entry with an empty change: it counts as
    // touched but asks for no field to be written.
    record_change(pending, tables, change(1, { 6 }, Kind::Moved, "move"));
    EXPECT_EQ(pending.changes.at(RecordId { 1, K(6) }), RecordChange {});
    record_change(pending, tables, change(1, { -1 }, Kind::Inserted)); // the store's own announcement
    // Records 4, 5 and 6 count once each however many changes they had, and the key -1 adds no
    // record.
    EXPECT_EQ(pending.touched.size(), 3u);
    EXPECT_EQ(ids(pending.keys_by_store.at(1)), (std::vector<int64_t> { 4, 5, 6 }));

    // A path holding only the store id marks the whole store for rewriting. Two of them give one
    // entry, no single record is listed, and yet the edits count as pending; otherwise a commit
    // would skip a rewrite that has no record changes beside it.
    PendingEdits rewrite;
    record_change(rewrite, tables, change(1, {}, Kind::Inserted));
    record_change(rewrite, tables, change(1, {}, Kind::Inserted));
    EXPECT_EQ(rewrite.rewritten_stores, std::vector<StoreId> { 1 });
    EXPECT_TRUE(rewrite.changes.empty());
    EXPECT_TRUE(has_pending_edits(rewrite));
}

// Checks the batching twice: first by the rows on file after an automatic commit, then by the
// exact statements of a manual one.
TEST(Commits, EditsCommitAtTheEndOfTheTurnInBatchesDeletesLast)
{
    CommitLibrary lib;
    std::vector<std::string> seen;
    in_turn([&] {
        for (int64_t id = 1; id <= 300; ++id)
            put(lib.history_store, history(id, fmt::format("https://{}.example/", id)));
        put(lib.bookmark_store, bookmark(1, "https://b.example/", 0));
    });
    EXPECT_EQ(lib.rows("history"), 300);
    EXPECT_EQ(lib.rows("bookmarks"), 1);
    // Each of the three upserts carries its own rows' values, the shorter last one included.
    EXPECT_EQ(count_of(*lib.reader,
                  "SELECT COUNT(*) FROM history WHERE url = 'https://' || id || '.example/' AND title = 't' || id"),
        300);
    EXPECT_FALSE(has_pending_edits(*lib.connection().pending.borrow()));

    // With the hook off, look at the planned statements themselves.
    lib.connection().auto_commit = false;
    in_turn([&] {
        for (int64_t id = 1; id <= 950; ++id) {
            // Ids up to 300 are on file already, so only 301 to 950 become whole rows to write:
            // 650 of them. The edits to older records below must turn into updates and deletes
            // instead.
            if (id > 300)
                put(lib.history_store, history(id, fmt::format("https://{}.example/", id)));
        }
        for (int64_t id = 1; id <= 3; ++id)
            erase(lib.history_store, id);
        for (int64_t id = 4; id <= 300; ++id)
            set_field(lib.history_store, id, "visits", int64_t(9));
        set_field(lib.bookmark_store, 1, "title", std::string("renamed"));
    });
    EXPECT_EQ(lib.rows("history"), 300); // nothing written before the commit
    auto executed = commit_driver(lib.connection());
    ASSERT_TRUE(executed) << executed.error().text();
    std::vector<std::string> shapes;
    for (auto& statement : *executed) {
        EXPECT_LE(statement.params.size(), parameter_budget);
        std::string_view sql = statement.sql;
        // Shortens a statement to its first two words and its parameter count. INSERT, UPDATE and
        // DELETE have six letters each, so a search from position 7 starts at the second word and
        // finds the space after it.
        shapes.push_back(fmt::format("{} {}", sql.substr(0, sql.find(' ', 7)), statement.params.size()));
    }
    // 650 written rows of 7 columns: 128 rows per upsert; then one update group per store; deletes last.
    EXPECT_EQ(shapes,
        (std::vector<std::string> { "INSERT INTO 896", "INSERT INTO 896", "INSERT INTO 896", "INSERT INTO 896",
            "INSERT INTO 896", "INSERT INTO 70", "UPDATE \"history\" 298", "UPDATE \"bookmarks\" 2",
            "DELETE FROM 3" }));
    // Index 6 is the history update, after the six upserts. Its new value comes ahead of the keys:
    // one value and the 297 keys from 4 to 300 make 298 parameters.
    EXPECT_EQ((*executed)[6].params.front(), SqlValue::integer(9));
    // 300 rows from the first turn, plus 650 new ones, less the 3 deleted.
    EXPECT_EQ(lib.rows("history"), 947);
    EXPECT_EQ(count_of(*lib.reader, "SELECT COUNT(*) FROM history WHERE visits = 9"), 297);
    EXPECT_EQ(text_of(*lib.reader, "SELECT title FROM bookmarks"), "renamed");
}

// Records given the same value for the same field share one UPDATE, until the parameter limit
// forces another. Deletes split in the same way but carry no value, so they fit one more key per
// statement.
TEST(Commits, LargeUpdateGroupsSplitWithinTheBudget)
{
    CommitLibrary lib;
    in_turn([&] {
        for (int64_t id = 1; id <= 2000; ++id)
            put(lib.history_store, history(id, fmt::format("u{}", id)));
    });
    lib.connection().auto_commit = false;
    in_turn([&] {
        for (int64_t id = 1; id <= 950; ++id)
            set_field(lib.history_store, id, "typed", int64_t(1));
    });
    auto updates = commit_driver(lib.connection());
    ASSERT_TRUE(updates);
    ASSERT_EQ(updates->size(), 2u);
    EXPECT_EQ((*updates)[0].params.size(), 900u); // the SET value and 899 keys
    // The 51 keys left over from 950 after the first 899, plus the new value, which each statement
    // of the group has to carry again.
    EXPECT_EQ((*updates)[1].params.size(), 52u);
    EXPECT_EQ((*updates)[1].params.front(), SqlValue::integer(1));
    in_turn([&] {
        for (int64_t id = 1; id <= 2000; ++id)
            erase(lib.history_store, id);
    });
    auto deletes = commit_driver(lib.connection());
    ASSERT_TRUE(deletes);
    std::vector<size_t> sizes;
    for (auto& statement : *deletes)
        sizes.push_back(statement.params.size());
    // 2000 keys with nothing beside them: two full statements of 900 and the remaining 200.
    EXPECT_EQ(sizes, (std::vector<size_t> { 900, 900, 200 }));
    EXPECT_EQ(lib.rows("history"), 0);
}

// The batch runs as an insert, an update and a delete, and the update in the middle is the one
// refused. That shows both halves of the rollback: the insert already done is undone, and the
// delete is never reached.
TEST(Commits, AFailingStatementRollsBackAndTheWholeBatchIsRetried)
{
    CommitLibrary lib;
    in_turn([&] {
        put(lib.history_store, history(2, "https://two.example/"));
        put(lib.history_store, history(3, "https://three.example/"));
    });
    // RAISE(ABORT) makes SQLite undo the refused statement only and leaves the transaction open.
    // The earlier insert therefore disappears only if the commit itself rolls back.
    ASSERT_TRUE(lib.reader->execute_batch(
        "CREATE TRIGGER refuse BEFORE UPDATE ON history WHEN NEW.title = 'boom' BEGIN SELECT RAISE(ABORT, 'boom'); "
        "END;"));
    lib.connection().auto_commit = false;
    in_turn([&] {
        put(lib.history_store, history(1, "https://one.example/"));
        set_field(lib.history_store, 2, "title", std::string("boom"));
        erase(lib.history_store, 3);
    });
    auto failed = commit_driver(lib.connection());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, ErrorKind::Driver);
    // The connection shows the same text the caller received, so a commit that ran at the end of a
    // turn, where nobody sees the result, still reports its failure.
    EXPECT_EQ(lib.connection().error_text_value(), failed.error().text());
    EXPECT_EQ(lib.rows("history"), 2); // rolled back: neither the insert before nor the delete after
    // All three records are still pending, including the one whose insert had succeeded before the
    // rollback. Dropping it from the pending edits would lose it, since it is not on file.
    EXPECT_EQ(lib.connection().pending.borrow()->touched.size(), 3u);

    ASSERT_TRUE(lib.reader->execute_batch("DROP TRIGGER refuse"));
    auto retried = commit_driver(lib.connection());
    ASSERT_TRUE(retried) << retried.error().text();
    // The retry plans the whole batch afresh: one insert, one update and one delete.
    EXPECT_EQ(retried->size(), 3u);
    EXPECT_EQ(rows_of(*lib.reader, "SELECT id, title FROM history ORDER BY id"),
        (std::vector<std::vector<SqlValue>> {
            { SqlValue::integer(1), SqlValue::text("t1") }, { SqlValue::integer(2), SqlValue::text("boom") } }));
    // The success clears the error text that the failed commit had left.
    EXPECT_EQ(lib.connection().error_text_value(), std::nullopt);
}

// Follows one batch through its life: a first failure leaves it pending, a second sets it aside,
// later commits go ahead without it, and it is written once its cause is removed.
TEST(Commits, ABatchThatKeepsFailingIsSetAsideAndBlocksNothing)
{
    CommitLibrary lib;
    in_turn([&] { put(lib.history_store, history(1, "https://one.example/")); });
    // A second record with the same unique url: a constraint that no retry can satisfy.
    in_turn([&] { put(lib.history_store, history(2, "https://one.example/")); });
    // After a single failure the edits are still in the pending set; they are not set aside yet.
    ASSERT_TRUE(lib.connection().error_text_value());
    EXPECT_TRUE(lib.connection().error_text_value()->starts_with("Driver: UNIQUE constraint failed"));
    EXPECT_TRUE(has_pending_edits(*lib.connection().pending.borrow()));
    // The next turn retries once more, then sets the batch aside (kept, logged) instead of retrying forever.
    in_turn([&] {});
    EXPECT_FALSE(has_pending_edits(*lib.connection().pending.borrow()));
    ASSERT_EQ(lib.connection().failed_batches.size(), 1u);
    EXPECT_TRUE(lib.connection().failed_batches[0].edits.changes.contains(RecordId { lib.history_store.id(), K(2) }));
    // Later edits go through; the set-aside batch is tried again after them, still fails, and its error stays shown.
    in_turn([&] { put(lib.history_store, history(3, "https://three.example/")); });
    // Records 1 and 3 are on file. The commit of record 3 succeeded on its own, although the batch
    // tried after it failed again.
    EXPECT_EQ(lib.rows("history"), 2);
    ASSERT_TRUE(lib.connection().error_text_value());
    EXPECT_TRUE(lib.connection().error_text_value()->starts_with("Driver: UNIQUE constraint failed"));
    // The renewed failure leaves the batch where it was and does not add a second copy.
    EXPECT_EQ(lib.connection().failed_batches.size(), 1u);
    // Mended, the set-aside batch is written after the next commit, and the error goes.
    in_turn([&] { set_field(lib.history_store, 2, "url", std::string("https://two.example/")); });
    EXPECT_EQ(lib.rows("history"), 3);
    EXPECT_TRUE(lib.connection().failed_batches.empty());
    EXPECT_EQ(lib.connection().error_text_value(), std::nullopt);
}

// Two failed commits in a row (another connection holds the database's write lock past the busy time-out) set the
// batch aside; once the lock is gone, the next commit writes it as well, and the error stays shown until then.
TEST(Commits, ASetAsideBatchIsWrittenAfterTheNextSuccessfulCommit)
{
    TempFolder folder;
    std::string path = folder.file("library.db");
    ConnectionOptions options = file_options(path);
    // Every commit attempted under the lock waits this long before it fails; a short wait keeps
    // the test quick.
    options.busy_timeout_ms = 20;
    ModelContainer container = *open_database(std::move(options), library_schema());
    qel_model::HistoryStore store = container.store<HistoryRecord>().store;
    auto other = raw_connection(path);
    // Takes the write lock at once without writing anything, so the container's commits fail while
    // the file's content stays the same.
    ASSERT_TRUE(other->execute_batch("BEGIN IMMEDIATE"));

    in_turn([&] { put(store, history(1, "https://one.example/")); });
    // The second failing commit carries the insert of the first turn and this edit together, so
    // both land in one set-aside batch. The row written at the end has the title "edited", not
    // "t1".
    in_turn([&] { set_field(store, 1, "title", std::string("edited")); });
    ASSERT_EQ(container.connection().failed_batches.size(), 1u);
    EXPECT_FALSE(has_pending_edits(*container.connection().pending.borrow()));
    auto shown = container.connection().error_text_value();
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->starts_with("Driver: database is locked")) << *shown;
    // Records whose changes are set aside exist only in memory: a cache trim keeps them.
    set_cache_capacity(container.connection(), 1);
    // This is the first failure for record 5, so it stays pending rather than joining the
    // set-aside batch. At this point record 1 is held by a set-aside batch and record 5 by the
    // pending edits, and the capacity is 1.
    in_turn([&] { put(store, history(5, "https://five.example/")); }); // still locked: this one fails once
    EXPECT_TRUE(store.contains(K(1)));

    ASSERT_TRUE(other->execute_batch("COMMIT"));
    in_turn([&] { put(store, history(2, "https://two.example/")); });
    // Records 2 and 5 come from the commit itself, record 1 from the set-aside batch written after
    // it. All three must be there for the error to be cleared.
    EXPECT_EQ(rows_of(*other, "SELECT id, title FROM history ORDER BY id"),
        (std::vector<std::vector<SqlValue>> { { SqlValue::integer(1), SqlValue::text("edited") },
            { SqlValue::integer(2), SqlValue::text("t2") }, { SqlValue::integer(5), SqlValue::text("t5") } }));
    EXPECT_TRUE(container.connection().failed_batches.empty());
    EXPECT_EQ(container.connection().error_text_value(), std::nullopt);
}

// A record that a later commit wrote whole (or removed) is on file as it stands; the older set-aside change of it
// is not replayed over it.
TEST(Commits, LaterWritesOvertakeTheSetAsideChangesOfTheSameRecord)
{
    TempFolder folder;
    std::string path = folder.file("library.db");
    ConnectionOptions options = file_options(path);
    options.busy_timeout_ms = 20;
    ModelContainer container = *open_database(std::move(options), library_schema());
    qel_model::HistoryStore store = container.store<HistoryRecord>().store;
    in_turn([&] {
        put(store, history(1, "https://one.example/"));
        put(store, history(2, "https://two.example/"));
    });
    auto other = raw_connection(path);
    ASSERT_TRUE(other->execute_batch("BEGIN IMMEDIATE"));
    in_turn([&] {
        erase(store, 1);
        set_field(store, 2, "title", std::string("aside"));
    });
    // An empty turn still commits what is pending. This is the second failure in a row, the one
    // that sets the batch aside.
    in_turn([&] {});
    ASSERT_EQ(container.connection().failed_batches.size(), 1u);
    ASSERT_TRUE(other->execute_batch("COMMIT"));
    // Record 1 comes back and is written whole before the set-aside removal is tried again.
    in_turn([&] { put(store, history(1, "https://one.example/again")); });
    // Replaying the old removal would delete the new record 1, so that change is dropped. Nothing
    // later touched record 2, so its title change from the same batch is still applied.
    EXPECT_EQ(rows_of(*other, "SELECT id, url, title FROM history ORDER BY id"),
        (std::vector<std::vector<SqlValue>> {
            { SqlValue::integer(1), SqlValue::text("https://one.example/again"), SqlValue::text("t1") },
            { SqlValue::integer(2), SqlValue::text("https://two.example/"), SqlValue::text("aside") } }));
}

// A commit that unwinds must leave the connection able to commit again and lose no edit: the next commit writes
// what the unwound one had taken together with what came after, as a second connection sees.
TEST(Commits, ACommitThatUnwindsLeavesTheConnectionWorkingAndKeepsItsEdits)
{
    struct Case {
        std::string name;
        // Unwinds with record 1 pending (auto-commit off).
        std::function<void(CommitLibrary&)> unwind;
    };
    std::vector<Case> cases;
    cases.push_back({ "the commit is reached while a statement holds the driver", [](CommitLibrary& lib) {
                         // This guard is held while the commit asks for the driver, so the commit
                         // panics instead of waiting. It is released as the lambda unwinds, and
                         // the later commit can then get the driver.
                         auto db = lib.connection().connection_state_mut();
                         (void)commit_driver(lib.connection());
                     } });
    cases.push_back({ "a store binding panics while reading rows", [](CommitLibrary& lib) {
                         {
                             // The borrow sits in a block of its own so that it ends before the
                             // commit below, which needs the bindings too.
                             auto tables = lib.connection().tables.borrow_mut();
                             TableBinding& binding = tables->at(lib.history_store.id());
                             auto original = binding.assign_rows;
                             // The flag is shared, so every copy of the replacement function sees
                             // it, and it can be changed from a lambda that is not mutable. Only
                             // the first read panics; later ones go to the saved function, which
                             // lets the later commit succeed.
                             auto first = std::make_shared<bool>(true);
                             binding.assign_rows
                                 = [original, first](std::span<const ModelKey> keys, std::vector<SqlValue>& out) {
                                       if (std::exchange(*first, false))
                                           qel::panic("the binding failed while reading rows");
                                       return original(keys, out);
                                   };
                         }
                         (void)commit_driver(lib.connection());
                     } });
    cases.push_back({ "a write transaction's body panics", [](CommitLibrary& lib) {
                         (void)write_transaction<void>(lib.container, 0, [&](ModelContainer&) -> Result<void> {
                             // Record 3 is written just before the panic, so the transaction has
                             // something to drop. Record 1 was pending before the transaction
                             // began and must survive it.
                             put(lib.history_store, history(3, "https://three.example/"));
                             qel::panic("the body failed");
                         });
                     } });
    cases.push_back({ "a worker read's body panics", [](CommitLibrary& lib) {
                         (void)worker_read<void>(lib.container, [&](ModelContainer&) -> Result<void> {
                             // The same as in the write transaction, but inside a read: an edit
                             // made in its body must not reach a later commit either.
                             put(lib.history_store, history(3, "https://three.example/"));
                             qel::panic("the body failed");
                         });
                     } });
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        CommitLibrary lib;
        lib.connection().auto_commit = false;
        in_turn([&] { put(lib.history_store, history(1, "https://one.example/")); });
        EXPECT_THROW(c.unwind(lib), qel::Panic);
        // A commit flag left set would make the following commits return Busy, as the nested
        // commit test shows, so unwinding has to clear it just as a normal return does.
        EXPECT_FALSE(lib.connection().is_committing);
        EXPECT_FALSE(lib.connection().in_transaction);
        EXPECT_FALSE(lib.connection().closed);
        in_turn([&] { put(lib.history_store, history(2, "https://two.example/")); });
        auto committed = commit_driver(lib.connection());
        // Reports the failure and moves on to the next case. An ASSERT would leave the test and
        // hide the results of the remaining cases.
        if (!committed) {
            ADD_FAILURE() << "the later commit failed: " << committed.error().text();
            continue;
        }
        // What the unwound body wrote in its transaction or snapshot is dropped with it.
        EXPECT_EQ(rows_of(*lib.reader, "SELECT id FROM history ORDER BY id"),
            (std::vector<std::vector<SqlValue>> { { SqlValue::integer(1) }, { SqlValue::integer(2) } }));
        // Checks the model as well as the file: a record left only in memory would show up in the
        // application without ever being saved.
        EXPECT_FALSE(lib.history_store.contains(K(3)));
    }
}

// Covers two commits that write nothing and must differ in what they report: one refused because
// another is running, and one with nothing to do.
TEST(Commits, NestedCommitsAndNothingPending)
{
    CommitLibrary lib;
    lib.connection().auto_commit = false;
    in_turn([&] { put(lib.history_store, history(1, "u")); });
    lib.connection().set_error_text("Driver: earlier");
    // Sets the flag by hand to imitate a commit in progress. The refusal must come as a Busy error
    // and leave the edits pending for the running commit's successor.
    lib.connection().is_committing = true;
    auto nested = commit_driver(lib.connection());
    ASSERT_FALSE(nested);
    EXPECT_EQ(nested.error().kind, ErrorKind::Busy);
    EXPECT_EQ(nested.error().message, "a commit is already running on this connection; nothing was committed yet");
    EXPECT_TRUE(has_pending_edits(*lib.connection().pending.borrow()));
    lib.connection().is_committing = false;

    // A commit that writes something clears the earlier error.
    ASSERT_TRUE(commit_driver(lib.connection()));
    EXPECT_EQ(lib.connection().error_text_value(), std::nullopt);
    lib.connection().set_error_text("Driver: later");
    // With nothing pending, the commit succeeds with an empty list but leaves the error text
    // alone: having written nothing, it is no sign that the earlier trouble is over.
    auto nothing = commit_driver(lib.connection());
    ASSERT_TRUE(nothing);
    EXPECT_TRUE(nothing->empty());
    EXPECT_EQ(lib.connection().error_text_value(), std::optional<std::string>("Driver: later"));
}

// Combines a rewrite of the whole store with a removal and a field edit in the same turn. Record 2
// has left the store by then, so its row goes only if the recorded removal is carried out beside
// the rewrite.
TEST(Commits, RemovalsBesideAStoreWideRewriteAreDeleted)
{
    CommitLibrary lib;
    in_turn([&] {
        for (int64_t id = 1; id <= 3; ++id)
            put(lib.history_store, history(id, fmt::format("u{}", id)));
    });
    lib.connection().auto_commit = false;
    in_turn([&] {
        erase(lib.history_store, 2);
        set_field(lib.history_store, 3, "title", std::string("new"));
        // Hands the subscriber a change whose path is the store id alone, as for a rewrite of the
        // store, without replacing any records.
        model_change_subscriber(
            lib.container.shared(), change(lib.history_store.id(), {}, qel_model::ChangeKind::Inserted));
    });
    auto executed = commit_driver(lib.connection());
    ASSERT_TRUE(executed);
    EXPECT_EQ(rows_of(*lib.reader, "SELECT id, title FROM history ORDER BY id"),
        (std::vector<std::vector<SqlValue>> {
            { SqlValue::integer(1), SqlValue::text("t1") }, { SqlValue::integer(3), SqlValue::text("new") } }));
}

// Loading rows changes the store just as edits do, but must not be recorded as edits: the next
// commit would otherwise write back what was only read. The second half checks that a reload does
// not overwrite edits still waiting to be committed.
TEST(Commits, RowsReadBackFromTheDatabaseAreNotWrittenAgain)
{
    CommitLibrary lib;
    in_turn([&] { put(lib.history_store, history(1, "u1")); });
    // Changes the row behind the container's back, so the model holds an old title until the
    // reload.
    ASSERT_TRUE(lib.reader->execute("UPDATE history SET title = 'outside'", {}));
    ASSERT_TRUE(reload_committed_state(lib.connection(), std::nullopt));
    EXPECT_EQ(lib.history_store.get(K(1))->title, "outside");
    EXPECT_FALSE(has_pending_edits(*lib.connection().pending.borrow()));

    in_turn([&] { set_field(lib.history_store, 1, "title", std::string("mine")); });
    lib.connection().auto_commit = false;
    // Auto-commit is off by now, so this edit stays pending and the reload below has something to
    // refuse over. The title change before it was committed at the end of its turn.
    in_turn([&] { set_field(lib.history_store, 1, "visits", int64_t(5)); });
    auto denied = reload_committed_state(lib.connection(), std::nullopt);
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().kind, ErrorKind::Deny);
    EXPECT_EQ(denied.error().message, "refresh committed state before making further model edits");
    ASSERT_TRUE(recover_transaction_cache(lib.connection()));
    // Recovery, unlike the reload, gives up the uncommitted edit: visits goes from 5 back to the 1
    // on file. It also leaves auto-commit off, as the test had set it.
    EXPECT_EQ(lib.history_store.get(K(1))->visits, 1);
    EXPECT_FALSE(lib.connection().auto_commit);
}

// Hands each transaction's change summaries to the test.
struct RecordingObserver final : TransactionObserver {
    // One entry for each call of `observe`, holding that transaction's summaries, so the outer
    // size tells how many transactions were reported.
    std::vector<std::vector<ChangeSummary>> observed;
    Result<void> admit(DatabaseConnection&, uint8_t) override { return {}; }
    Result<RefreshHint> observe(DatabaseConnection&, uint8_t, std::vector<ChangeSummary> changes) override
    {
        observed.push_back(std::move(changes));
        return RefreshHint {};
    }
};

// Two commits within one transaction touch the same three records in different ways, and the
// observer must get one merged summary per record, after the transaction.
TEST(Commits, ObserverSummariesOfOneTransactionMergePerRecord)
{
    CommitLibrary lib;
    in_turn([&] {
        put(lib.history_store, history(1, "u1"));
        put(lib.history_store, history(3, "u3"));
    });
    auto observer = std::make_shared<RecordingObserver>();
    *lib.connection().observer.borrow_mut() = observer;
    // Two commits inside one write transaction: the second's summaries fold into the first's.
    auto written = write_transaction<void>(lib.container, 0, [&](ModelContainer& container) -> Result<void> {
        {
            qel_model::ChangeOriginScope origin(qel_model::StaticText("first"));
            set_field(lib.history_store, 1, "title", std::string("a"));
            put(lib.history_store, history(2, "u2"));
            set_field(lib.history_store, 3, "title", std::string("c"));
        }
        // Writes the first group of edits while the transaction stays open, so the edits below are
        // planned as a second commit.
        if (auto done = qel_commit_changes(container.connection()); !done)
            return done;
        qel_model::ChangeOriginScope origin(qel_model::StaticText("second"));
        set_field(lib.history_store, 1, "url", std::string("v1"));
        set_field(lib.history_store, 1, "title", std::string("b"));
        set_field(lib.history_store, 2, "title", std::string("x"));
        erase(lib.history_store, 3);
        return {};
    });
    ASSERT_TRUE(written) << written.error().text();
    // One call for the transaction, not one for each of its two commits.
    ASSERT_EQ(observer->observed.size(), 1u);
    auto& summaries = observer->observed[0];
    ASSERT_EQ(summaries.size(), 3u);
    EXPECT_EQ(summaries[0].table, "history");
    EXPECT_EQ(summaries[0].key_values, std::vector<SqlValue> { SqlValue::integer(1) });
    EXPECT_EQ(summaries[0].labels, (std::vector<std::string> { "first", "second" }));
    // The title was changed in both commits but is listed once, next to the url that only the
    // second commit changed.
    EXPECT_EQ(summaries[0].change, (RecordChange { RecordChange::Kind::Fields, { "title", "url" } }));
    // Field edits after a write keep the write; a removal replaces the earlier field edits.
    EXPECT_EQ(summaries[1].key_values, std::vector<SqlValue> { SqlValue::integer(2) });
    EXPECT_EQ(summaries[1].change, RecordChange::written());
    EXPECT_EQ(summaries[2].key_values, std::vector<SqlValue> { SqlValue::integer(3) });
    // The removal replaces the earlier field change but not the labels: the origins of both
    // commits are kept, in the order they ran.
    EXPECT_EQ(summaries[2].labels, (std::vector<std::string> { "first", "second" }));
    EXPECT_EQ(summaries[2].change, RecordChange::removed());
    EXPECT_EQ(rows_of(*lib.reader, "SELECT id, url, title FROM history ORDER BY id"),
        (std::vector<std::vector<SqlValue>> { { SqlValue::integer(1), SqlValue::text("v1"), SqlValue::text("b") },
            { SqlValue::integer(2), SqlValue::text("u2"), SqlValue::text("x") } }));
}

// The bulk path fills value slots in place instead of building a row for each record. It has to
// give exactly what the plain row conversion gives, whatever the slots held before.
TEST(Commits, BulkWrittenRowsEqualTheModelRows)
{
    HistoryRecord entry = history(7, "https://seven.example/", 3, 40);
    entry.typed = 2;
    entry.first_visit = 5;
    BookmarkRecord mark = bookmark(8, "https://eight.example/", 4);
    mark.added = 9;
    // Written over values of every kind, as a reused list holds them from an earlier statement.
    std::vector<SqlValue> reused { SqlValue::text("an earlier, longer url"), SqlValue::integer(1), SqlValue::null(),
        SqlValue::blob({ 1, 2 }), SqlValue::real(0.5), SqlValue::text("x"), SqlValue::text("y") };
    TableTraits<HistoryRecord>::assign_row(entry, reused);
    EXPECT_EQ(reused, qel_model::RecordTraits<HistoryRecord>::row(entry));
    // A bookmark has five columns, so it gets the first five slots only. They now hold the history
    // row's values, which makes this a second overwrite with different kinds.
    std::span<SqlValue> five = std::span(reused).first(5);
    TableTraits<BookmarkRecord>::assign_row(mark, five);
    Row expected = qel_model::RecordTraits<BookmarkRecord>::row(mark);
    EXPECT_TRUE(std::equal(five.begin(), five.end(), expected.begin(), expected.end()));

    // Written records that left their store before the commit are skipped in the bulk path too.
    CommitLibrary lib;
    lib.connection().auto_commit = false;
    in_turn([&] {
        for (int64_t id = 1; id <= 300; ++id)
            put(lib.history_store, history(id, fmt::format("u{}", id)));
    });
    std::array gone { K(2), K(299) };
    // Takes the records out without announcing a removal, so both are still pending as written but
    // have no values left to read. One belongs to the first statement's rows and one to the
    // last's.
    lib.history_store.remove_keys(gone);
    auto executed = commit_driver(lib.connection());
    ASSERT_TRUE(executed);
    ASSERT_EQ(executed->size(), 3u); // 128 rows per statement for seven columns
    EXPECT_EQ(executed->at(0).params.size(), 128u * 7);
    // 298 rows are left, and two statements take 256 of them, so the last one carries 42 rows, or
    // 294 parameters.
    EXPECT_EQ(executed->at(2).params.size(), (298u - 256) * 7);
    EXPECT_EQ(lib.rows("history"), 298);
    EXPECT_EQ(count_of(*lib.reader, "SELECT COUNT(*) FROM history WHERE id IN (2, 299)"), 0);
}

// Takes records out of the history store (without announcing it) when a transaction is admitted: after planning,
// before the statements run.
struct RemovingObserver final : TransactionObserver {
    RemovingObserver(qel_model::HistoryStore store, std::vector<ModelKey> keys)
        : store(std::move(store))
        , keys(std::move(keys))
    { }
    // The store is held as a handle: removing keys through this copy takes the records out of the
    // library's own store, which the test relies on.
    qel_model::HistoryStore store;
    std::vector<ModelKey> keys;
    Result<void> admit(DatabaseConnection&, uint8_t) override
    {
        store.remove_keys(keys);
        return {};
    }
    Result<RefreshHint> observe(DatabaseConnection&, uint8_t, std::vector<ChangeSummary>) override
    {
        return RefreshHint {};
    }
};

// The 130 records are planned as 128 and 2 rows. When records vanish after that, a statement must
// shrink to the rows that remain, and one with no rows left must not run at all.
TEST(Commits, RecordsThatLeaveTheirStoreBeforeTheirUpsertRunsAreLeftOut)
{
    CommitLibrary lib;
    lib.connection().auto_commit = false;
    in_turn([&] {
        for (int64_t id = 1; id <= 130; ++id)
            put(lib.history_store, history(id, fmt::format("u{}", id)));
    });
    // One of the first upsert's 128 rows, and both of the second's.
    *lib.connection().observer.borrow_mut()
        = std::make_shared<RemovingObserver>(lib.history_store, std::vector { K(5), K(129), K(130) });
    auto executed = commit_driver(lib.connection());
    ASSERT_TRUE(executed) << executed.error().text();
    ASSERT_EQ(executed->size(), 1u);
    EXPECT_EQ(executed->at(0).params.size(), 127u * 7);
    // The text has to be rebuilt for 127 rows, because the number of placeholders must match the
    // 889 values. The planned text for 128 rows would not fit them.
    EXPECT_EQ(executed->at(0).sql, upsert_statement(lib.connection().tables.borrow()->at(lib.history_store.id()), 127));
    EXPECT_EQ(lib.rows("history"), 127);
    EXPECT_EQ(count_of(*lib.reader, "SELECT COUNT(*) FROM history WHERE id IN (5, 129, 130)"), 0);
}

// Pins down when a trim starts and how far it goes. The sizes fit a slack of an eighth of the
// capacity, kept between 64 and 4096; past capacity plus slack, the store is cut to the capacity
// itself and not merely to the slack's edge.
TEST(RecordCache, TrimNumbers)
{
    auto opened = open_database(ConnectionOptions {}, library_schema());
    ASSERT_TRUE(opened);
    Connection& connection = opened->connection();
    auto store = opened->store<HistoryRecord>().store;
    StoreId id = store.id();
    // Puts records into the store without making them pending edits. Were they pending, the trims
    // below would have to keep them all.
    auto fill = [&](int64_t from, int64_t to) {
        std::vector<HistoryRecord> records;
        for (int64_t key = from; key <= to; ++key)
            records.push_back(history(key, fmt::format("u{}", key)));
        store.upsert(std::move(records));
    };
    set_cache_capacity(connection, 0);
    // A capacity of 0 is raised to 1.
    EXPECT_EQ(connection.cache_capacity, 1u);
    connection.cache_watermarks.borrow_mut()->clear(); // as a commit leaves them

    connection.cache_capacity = 2048;
    fill(1, 2304);
    trim_record_cache(connection, id, {}, false);
    // 2048 plus a slack of 256 is 2304, so the store is exactly at the limit and nothing goes. One
    // record more, below, brings it down to 2048.
    EXPECT_EQ(store.len(), 2304u);
    connection.cache_watermarks.borrow_mut()->clear();
    fill(2305, 2305);
    trim_record_cache(connection, id, {}, false);
    EXPECT_EQ(store.len(), 2048u);

    connection.cache_watermarks.borrow_mut()->clear();
    connection.cache_capacity = 100;
    store.remove_keys(store.keys());
    fill(1, 164);
    trim_record_cache(connection, id, {}, false);
    // An eighth of 100 would be only 12, so the lower bound applies and the limit is 164.
    EXPECT_EQ(store.len(), 164u); // slack 64
    connection.cache_watermarks.borrow_mut()->clear();
    fill(165, 165);
    trim_record_cache(connection, id, {}, false);
    EXPECT_EQ(store.len(), 100u);

    connection.cache_watermarks.borrow_mut()->clear();
    connection.cache_capacity = 40000;
    store.remove_keys(store.keys());
    fill(1, 44096);
    trim_record_cache(connection, id, {}, false);
    EXPECT_EQ(store.len(), 44096u); // slack 4096, not 5000

    // Protected keys and records with pending edits stay; a forced trim to 1 keeps one unprotected record.
    std::array protect { K(10), K(20) };
    set_field(store, 30, "title", std::string("pending"));
    connection.cache_capacity = 1;
    trim_record_cache(connection, id, protect, true);
    // Records 10 and 20 are protected and 30 has a pending edit. These three already exceed the
    // capacity of 1, so everything else goes.
    EXPECT_EQ(store.len(), 3u);
    EXPECT_TRUE(store.contains(K(10)) && store.contains(K(20)) && store.contains(K(30)));

    // The largest possible capacity must mean no limit. Adding slack to it would wrap round to a
    // small number and empty the store, so the 500 records staying shows that the sum does not
    // overflow.
    connection.cache_capacity = std::numeric_limits<size_t>::max();
    fill(1, 500);
    trim_record_cache(connection, id, {}, true);
    EXPECT_GE(store.len(), 500u);
}

// A commit keeps what it wrote in memory however far that takes the store past its capacity; the store's next commit
// trims the older records down to the capacity and keeps what that commit wrote. Every record stays on file.
TEST(RecordCache, ACommitKeepsWhatItWroteUntilTheStoresNextCommit)
{
    TempFolder folder;
    std::string path = folder.file("library.db");
    ModelContainer container = *open_database(file_options(path), library_schema());
    Connection& connection = container.connection();
    auto store = container.store<HistoryRecord>().store;
    // With the slack of 64, a trim is due past 164 records; the 300 written below are well beyond
    // that.
    connection.cache_capacity = 100;

    in_turn([&] {
        std::vector<HistoryRecord> records;
        for (int64_t key = 1; key <= 300; ++key)
            records.push_back(history(key, fmt::format("u{}", key)));
        store.insert_labelled_batch("edit", qel_model::ChangeKind::Inserted, std::move(records));
    });
    EXPECT_EQ(store.len(), 300u);

    in_turn([&] { put(store, history(301, "u301")); });
    // The store held 301 records and is cut to 100, which leaves 202 to 301.
    EXPECT_EQ(store.len(), 100u);
    EXPECT_TRUE(store.contains(K(301))) << "written by this commit";
    EXPECT_FALSE(store.contains(K(201))) << "the oldest go first";
    EXPECT_TRUE(store.contains(K(202)));

    auto db = raw_connection(path);
    // The trim affects memory only: the 201 records dropped from the store still have their rows.
    EXPECT_EQ(rows_of(*db, "SELECT count(*) FROM history"),
        (std::vector<std::vector<SqlValue>> { { SqlValue::integer(301) } }));
}

// Shows which keys lead to a query: those not in memory, split over several SELECTs, and never one
// whose removal is still waiting to be committed.
TEST(RecordCache, SelectRecordsLoadsMissingKeysInChunks)
{
    TempFolder folder;
    std::string path = folder.file("library.db");
    {
        auto db = raw_connection(path);
        // Opens the database just to create its tables; the container is closed again at the end
        // of this statement. The rows are then inserted with plain SQL, so the container opened
        // later starts with none of them in memory.
        ASSERT_TRUE(open_database(file_options(path), library_schema()));
        ASSERT_TRUE(db->execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
                                "INSERT INTO history SELECT i, 'u' || i, '', 0, 0, i, 0 FROM n",
            {}));
    }
    std::vector<std::string> selects;
    ConnectionOptions options = file_options(path);
    // Collects the record-loading queries only, by how their text begins. It writes to `selects`
    // by reference, so that list is declared before the container and outlives it.
    options.statement_observer = [&](std::string_view sql) {
        if (sql.starts_with("SELECT \"id\""))
            selects.emplace_back(sql);
    };
    auto opened = open_database(std::move(options), library_schema());
    ASSERT_TRUE(opened);
    Connection& connection = opened->connection();
    auto store = opened->store<HistoryRecord>().store;
    connection.cache_capacity = 100;
    std::vector<ModelKey> wanted;
    for (int64_t key = 1; key <= 451; ++key)
        wanted.push_back(K(key));
    ASSERT_TRUE(select_records(connection, store.id(), wanted));
    // 451 keys are more than one query takes, so they are split over two.
    EXPECT_EQ(selects.size(), 2u);
    // Just loaded, so protected from the trim that follows the load.
    EXPECT_EQ(store.len(), 451u);
    selects.clear();
    ASSERT_TRUE(select_records(connection, store.id(), std::array { K(1), K(2) }));
    // Both records are in memory from the load above, so no query runs.
    EXPECT_TRUE(selects.empty());

    connection.auto_commit = false;
    erase(store, 3);
    // Drops record 4 from memory without announcing it, so the erase below acts on a record that
    // is not loaded. With auto-commit off its row is still on file, and a load that ignored the
    // pending removal would bring it back.
    store.remove_keys(std::array { K(4) });
    in_turn([&] { erase(store, 4); });
    ASSERT_TRUE(select_records(connection, store.id(), std::array { K(4) }));
    EXPECT_FALSE(store.contains(K(4))); // pending removal: not loaded again
}

} // namespace
