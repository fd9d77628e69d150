/*
 * Follows live queries from edit to reader. Stores announce edits, an edit to something a query
 * reads marks that query dirty, and the commit runs it again, raising its version and recording
 * the list changes. Tests that look at the state between edit and commit switch auto_commit off
 * and commit by hand. The remaining tests cover raw SQL, counts, reactive readers and a worker
 * read whose snapshot cannot start.
 */
#include "container_fixture.hpp"
#include "test_keys.hpp"

using namespace qel_persistence;
using namespace qel_persistence::test_support;
using qel_model::BookmarkRecord;
using qel_model::HistoryRecord;

namespace {

// The container comes first because the two stores are initialised from it; members are built in
// declaration order and destroyed in reverse.
struct Memory {
    ModelContainer container { *open_database(ConnectionOptions {}, library_schema()) };
    qel_model::HistoryStore history_store { container.store<HistoryRecord>().store };
    qel_model::BookmarkStore bookmark_store { container.store<BookmarkRecord>().store };
    Connection& connection() { return container.connection(); }
};

// The comparison is strict, so 2 visits do not pass visited_more_than(2). Sorting by id makes the
// expected key lists predictable.
Query visited_more_than(int64_t visits)
{
    return query_order_by(
        query_filter(Query {}, Predicate::gt("visits", SqlValue::integer(visits))), OrderTerm::asc("id"));
}

TEST(LiveQueries, MarkedDirtyAndRerunWithResultDiffs)
{
    Memory db;
    in_turn([&] {
        put(db.history_store, history(1, "u1", 5));
        put(db.history_store, history(2, "u2", 1));
    });
    auto query = db.container.open_query<HistoryRecord>(visited_more_than(2));
    EXPECT_EQ(ids(query->keys()), (std::vector<int64_t> { 1 }));
    // The first run at opening does not count as a change, so the version starts at 0.
    EXPECT_EQ(query->version.get_untracked(), 0u);

    // A field the query neither filters nor sorts on leaves it alone.
    in_turn([&] { set_field(db.history_store, 2, "title", std::string("x")); });
    EXPECT_EQ(query->version.get_untracked(), 0u);

    // The filtered field marks it; the commit at the end of the turn runs it again.
    db.connection().auto_commit = false;
    set_field(db.history_store, 2, "visits", int64_t(9));
    EXPECT_TRUE(query->dirty);
    EXPECT_TRUE(query->stale_after_commit);
    ASSERT_TRUE(qel_commit_changes(db.connection()));
    EXPECT_FALSE(query->dirty);
    EXPECT_EQ(ids(query->keys()), (std::vector<int64_t> { 1, 2 }));
    EXPECT_EQ(query->version.get_untracked(), 1u);
    // A second change before the reader takes the first accumulates in one list.
    db.connection().auto_commit = true;
    in_turn([&] { put(db.history_store, history(3, "u3", 7)); });
    EXPECT_EQ(query->version.get_untracked(), 2u);
    auto changes = query->take_changes();
    EXPECT_EQ(changes.kind, ResultChanges::Kind::List);
    // The positions build on each other: key 2 went in at 1 during the first commit, and key 3 at
    // 2 counts it as already there.
    EXPECT_EQ(changes.changes,
        (std::vector<KeyListChange> { KeyListChange::insert(1, K(2)), KeyListChange::insert(2, K(3)) }));
    // Taking the changes empties the list, so a second take finds none.
    EXPECT_EQ(query->take_changes().kind, ResultChanges::Kind::None);

    auto records = db.container.select<HistoryRecord>(*query);
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 3u);
    EXPECT_EQ((*records)[2].url, "u3");

    // A moved or unrelated bookmark never touches a history query; a dropped query leaves the list.
    in_turn([&] { put(db.bookmark_store, bookmark(1, "b", 0)); });
    EXPECT_EQ(query->version.get_untracked(), 2u);
    // The weak pointer shows that the connection does not keep a query alive once its last reader
    // has let go.
    std::weak_ptr<LiveQuery> weak = query;
    query.reset();
    in_turn([&] { put(db.history_store, history(4, "u4", 3)); });
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(db.connection().live_queries.borrow()->size(), 0u);
}

TEST(LiveQueries, KeyedRelationsAreDependencies)
{
    Memory db;
    // A history entry's bookmark: the bookmark whose url equals the entry's url.
    db.connection().keyed_relations.borrow_mut()->push_back({ "history", "bookmark", "url", "bookmarks", "url" });
    in_turn([&] {
        put(db.history_store, history(1, "https://a.example/"));
        put(db.history_store, history(2, "https://b.example/"));
        put(db.bookmark_store, bookmark(1, "https://a.example/", 0));
    });
    auto titled = [](std::string title) {
        return Predicate::related(
            Quantifier::Any, "history", "bookmark", "bookmarks", Predicate::eq("title", SqlValue::text(title)));
    };
    auto query = db.container.open_query<HistoryRecord>(query_filter(Query {}, titled("b1")));
    // Bookmark 1 is titled "b1" and shares its url with history entry 1; entry 2 has no bookmark.
    EXPECT_EQ(ids(query->keys()), (std::vector<int64_t> { 1 }));
    ASSERT_EQ(query->dependencies.borrow()->size(), 1u);
    EXPECT_EQ((*query->dependencies.borrow())[0].store, db.bookmark_store.id());
    // The title is read by the filter and the url by the link, so both columns of the far table
    // count. The query's own side of the link is kept separately in link_columns.
    EXPECT_EQ((*query->dependencies.borrow())[0].read_names, (std::vector<std::string> { "title", "url" }));
    EXPECT_EQ(*query->link_columns.borrow(), std::vector<std::string> { "url" });

    struct Case {
        std::string what;
        std::function<void()> edit;
        bool marks;
    };
    // The first case writes the title "b1" that the bookmark already has and still expects a mark:
    // the column that was written decides, not whether its value differs.
    std::vector<Case> cases {
        { "the far side's read column", [&] { set_field(db.bookmark_store, 1, "title", std::string("b1")); }, true },
        { "the far side's key column", [&] { set_field(db.bookmark_store, 1, "url", std::string("x")); }, true },
        { "an unread far-side column", [&] { set_field(db.bookmark_store, 1, "position", int64_t(4)); }, false },
        { "the query's own link column", [&] { set_field(db.history_store, 2, "url", std::string("y")); }, true },
        { "an unread own column", [&] { set_field(db.history_store, 2, "typed", int64_t(1)); }, false },
    };
    db.connection().auto_commit = false;
    for (auto& c : cases) {
        // Nothing runs the query between cases, so the flags are cleared by hand; a mark left from
        // the previous case would hide a missing one.
        query->dirty = false;
        query->stale_after_commit = false;
        c.edit();
        EXPECT_EQ(query->dirty, c.marks) << c.what;
    }
    // The relation reaches the compiler too: the result follows the far side once committed.
    ASSERT_TRUE(qel_commit_changes(db.connection()));
    // The cases left history entry 2 at url "y" and the bookmark at "x". Moving the bookmark to
    // "y" links it to entry 2, so the answer changes from key 1 to key 2.
    in_turn([&] {
        set_field(db.bookmark_store, 1, "url", std::string("y"));
        set_field(db.bookmark_store, 1, "title", std::string("b1"));
    });
    db.connection().auto_commit = true;
    EXPECT_EQ(live_query_ids(db.connection(), *query), Result<std::vector<ModelKey>>(std::vector { K(2) }));
}

TEST(LiveQueries, ASelectSubscribesItsReaderToEveryListedRecord)
{
    Memory db;
    in_turn([&] {
        put(db.history_store, history(1, "u1", 5));
        put(db.history_store, history(2, "u2", 5));
        put(db.history_store, history(3, "u3", 0));
    });
    auto query = db.container.open_query<HistoryRecord>(visited_more_than(2));
    int runs = 0;
    std::vector<std::string> titles;
    // The effect belongs to this owner, which gives the test one handle to end it with.
    qel_reactive::NodeKey owner = qel_reactive::create_root_owner();
    qel_reactive::with_owner(owner, [&] {
        // The effect runs once on creation, which is the first count below. Reading through select
        // inside it is what subscribes it to the list and to the listed records.
        qel_reactive::create_effect([&] {
            ++runs;
            titles.clear();
            auto records = db.container.select<HistoryRecord>(*query);
            for (auto& record : *records)
                titles.push_back(record.title);
        });
    });
    EXPECT_EQ(runs, 1);
    // The title is no column of the query, so the list stays as it is; the reader still sees the edit.
    in_turn([&] { set_field(db.history_store, 2, "title", std::string("renamed")); });
    EXPECT_EQ(query->version.get_untracked(), 0u);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(titles, (std::vector<std::string> { "t1", "renamed" }));
    // A record outside the result wakes nobody.
    in_turn([&] { set_field(db.history_store, 3, "title", std::string("other")); });
    EXPECT_EQ(runs, 2);
    // The effect captures local variables by reference, so it is disposed of before they go out of
    // scope.
    qel_reactive::dispose_owner(owner);
}

TEST(LiveQueries, RawQueriesFollowTheirTablesAndReportFailures)
{
    Memory db;
    // The last argument names the tables this raw query follows. The statement folds the title
    // alone, so the bound word must already be lower case.
    auto search = db.container.sql_query<BookmarkRecord>(
        "SELECT id FROM bookmarks WHERE instr(qel_fold(title), ?) > 0 ORDER BY position LIMIT 100",
        { SqlValue::text("news") }, { "bookmarks" });
    EXPECT_TRUE(search->keys().empty());
    in_turn([&] {
        auto first = bookmark(1, "https://a.example/", 1);
        first.title = "Morning NEWS";
        put(db.bookmark_store, first);
        auto second = bookmark(2, "https://b.example/", 0);
        second.title = "news at night";
        put(db.bookmark_store, second);
    });
    // Bookmark 2 comes first because its position is 0 and that of bookmark 1 is 1.
    EXPECT_EQ(ids(search->keys()), (std::vector<int64_t> { 2, 1 }));
    uint64_t version = search->version.get_untracked();
    // An edit to a table outside the given list must leave the version as it was.
    in_turn([&] { put(db.history_store, history(1, "u1")); });
    EXPECT_EQ(search->version.get_untracked(), version);

    // A statement that cannot run still yields a query object. Its keys are empty, and the failure
    // is found in its status and in the connection's error text.
    auto broken = db.container.sql_query<HistoryRecord>("SELECT id FROM nowhere", {}, { "history" });
    EXPECT_TRUE(broken->keys().empty());
    auto status = broken->status.get_untracked();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->kind, ErrorKind::Driver);
    ASSERT_TRUE(db.connection().error_text_value());
    EXPECT_TRUE(db.connection().error_text_value()->starts_with("Driver: no such table: nowhere"));
    // Selecting from the failed query returns its error, so a reader can tell failure from an
    // empty result.
    auto failed = db.container.select<HistoryRecord>(*broken);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, ErrorKind::Driver);
}

TEST(LiveQueries, CountsAndPendingEditsAtOpening)
{
    Memory db;
    db.connection().auto_commit = false;
    put(db.history_store, history(1, "u1", 5));
    put(db.history_store, history(2, "u2", 6));
    // Opening commits the pending edits first, so the query sees them.
    auto count = db.container.open_count_query<HistoryRecord>(visited_more_than(4));
    EXPECT_EQ(count->count, 2u);
    // No pending edits are left, although auto_commit is off and the test has not committed:
    // opening the query did it.
    EXPECT_FALSE(has_pending_edits(*db.connection().pending.borrow()));
    put(db.history_store, history(3, "u3", 7));
    ASSERT_TRUE(qel_commit_changes(db.connection()));
    // The count follows the commit from 2 to 3, and the version rises by one with it.
    EXPECT_EQ(count->count, 3u);
    EXPECT_EQ(count->version.get_untracked(), 1u);

    // Without commit-before-query the new query starts stale and runs after the next commit.
    db.connection().commit_before_query = false;
    put(db.history_store, history(4, "u4", 8));
    auto stale = db.container.open_query<HistoryRecord>(visited_more_than(4));
    EXPECT_TRUE(stale->stale_after_commit);
    // Entry 4 is still pending, so the query sees the three rows already committed.
    EXPECT_EQ(ids(stale->keys()), (std::vector<int64_t> { 1, 2, 3 }));
    ASSERT_TRUE(qel_commit_changes(db.connection()));
    EXPECT_EQ(ids(stale->keys()), (std::vector<int64_t> { 1, 2, 3, 4 }));
}

// A match needs both a writing statement and the table name in double quotes. An unquoted history
// is not recognised, and a SELECT does not count even when the name is quoted, since it changes no
// rows.
TEST(LiveQueries, StatementsTouchQuotedTablesOnly)
{
    EXPECT_TRUE(statement_touches_table("UPDATE \"history\" SET \"visits\" = ?", "history"));
    EXPECT_TRUE(statement_touches_table("INSERT INTO \"history\" (\"id\") VALUES (?)", "history"));
    EXPECT_TRUE(statement_touches_table("DELETE FROM \"bookmarks\" WHERE \"id\" = ?", "bookmarks"));
    EXPECT_FALSE(statement_touches_table("UPDATE history SET visits = 1", "history"));
    EXPECT_FALSE(statement_touches_table("UPDATE \"history\" SET \"visits\" = ?", "bookmarks"));
    EXPECT_FALSE(statement_touches_table("SELECT 1 FROM \"history\"", "history"));
}

} // namespace

namespace {

TEST(WorkerReads, AFailedSnapshotStartLeavesTheConnectionWritable)
{
    Memory db;
    {
        // Opens a transaction by hand, and SQLite refuses to begin another inside it, which makes
        // the snapshot fail to start. The inner scope gives the driver back before worker_read
        // needs the connection.
        auto driver = db.connection().connection_state_mut();
        ASSERT_TRUE((*driver)->begin());
    }
    // The body would succeed with 1, so a failed result can only come from the steps around it.
    auto read = worker_read<int>(db.container, [](ModelContainer&) -> Result<int> { return 1; });
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, ErrorKind::Closed);
    EXPECT_TRUE(read.error().message.starts_with("could not begin read snapshot: ")) << read.error().message;
    auto driver = db.connection().connection_state_mut();
    // Ends the transaction opened by the test, so the checks below see the connection in its
    // ordinary state.
    ASSERT_TRUE((*driver)->rollback());
    // If the failed read left query_only at 1, SQLite would refuse later writes. A failed lookup
    // gives -1 and so cannot pass for 0.
    EXPECT_EQ(count_of(**driver, "PRAGMA query_only"), 0);
    EXPECT_FALSE(db.connection().closed);
    EXPECT_TRUE((*driver)->execute("INSERT INTO bookmarks VALUES (1, 'u', 't', 0, 0)", {}));
}

} // namespace
