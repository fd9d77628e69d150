/*
 * Runs DatabaseWorker against real database files in temporary folders, plus a few in-memory
 * starts. Jobs go in through run, read and write, and each hands back a Reply that a test waits
 * on, polls or cancels. Since jobs run on the worker's own thread, tests that depend on queue
 * contents first park the worker inside a Gate job, submit what they need, and then release it.
 * Tests about closing take when_ended before dropping the handle, wait for it, and then look at
 * the file through a separate raw connection that shares nothing with the worker's model.
 */
#include "container_fixture.hpp"
#include "test_keys.hpp"

#include "qel_base/panic.hpp"
#include "qel_base/try.hpp"
#include "qel_persistence/database_worker.hpp"
#include <chrono>
#include <fstream>
#include <latch>
#include <thread>

using namespace qel_persistence;
using namespace qel_persistence::test_support;
using qel_model::BookmarkRecord;
using qel_model::HistoryRecord;

namespace {

// Gives the worker a function to call with its own ConnectionOptions, so the test fixes the schema
// and the worker decides how the connection is opened. The options are moved on because
// open_database takes them over.
OpenFunction library_open()
{
    return [](ConnectionOptions options) { return open_database(std::move(options), library_schema()); };
}

// Starts a worker on library.db in the folder with the default options. The tests that drop their
// handle rely on the returned pointer being the last one, so no job may hold a copy of it.
std::shared_ptr<DatabaseWorker> spawn(TempFolder& folder)
{
    auto worker = DatabaseWorker::spawn(folder.path(), folder.path() / "library.db", library_open());
    EXPECT_TRUE(worker) << (worker ? "" : worker.error().text());
    return std::move(*worker);
}

// Holds the worker inside a job until released.
struct Gate {
    // Both latches are shared with the job, so they stay valid if the Gate goes out of scope while
    // the worker is still inside it. A latch counts down once and stays open, so one Gate can
    // block one time; a second hold needs a second Gate.
    std::shared_ptr<std::latch> entered = std::make_shared<std::latch>(1);
    std::shared_ptr<std::latch> release = std::make_shared<std::latch>(1);
    // Returns once the worker is inside the job and not merely once the job is queued. Whatever is
    // submitted after that stays in the queue until the test counts release down, which makes
    // "still pending" and "queue full" certain and not a matter of timing.
    Reply<void> block(DatabaseWorker& worker)
    {
        auto reply = worker.run<void>([entered = entered, release = release](JobContext&) -> Result<void> {
            entered->count_down();
            release->wait();
            return {};
        });
        entered->wait();
        return reply;
    }
};

// Follows one worker through a plain job, a write, reads that succeed and reads that are refused,
// and a failed write, and then checks the file itself. Later steps rely on the records left by
// earlier ones, so their order matters.
TEST(DatabaseWorkers, WritesCommitAndReadsRunInAReadOnlySnapshot)
{
    TempFolder folder;
    auto worker = spawn(folder);
    // A plain job's edits are committed at the end of its turn.
    auto edited = worker->run<void>([](JobContext& context) -> Result<void> {
        put(context.container.store<HistoryRecord>().store, history(1, "https://one.example/", 2, 10));
        return {};
    });
    ASSERT_TRUE(edited.wait());
    // Here the body chooses the value of the reply: it returns 2 for the two records it put, and
    // the reply carries that number back unchanged.
    auto written = worker->write<int64_t>(0, [](ModelContainer& container) -> Result<int64_t> {
        auto store = container.store<HistoryRecord>().store;
        put(store, history(2, "https://two.example/", 1, 20));
        put(store, history(3, "https://three.example/", 4, 30));
        return 2;
    });
    ASSERT_EQ(written.wait(), Result<int64_t>(2));

    auto read
        = worker->read<std::vector<std::string>>([](ModelContainer& container) -> Result<std::vector<std::string>> {
              // The last argument of history is the one sorted on: 30, 20 and 10 put three first,
              // then two, then one. Sorting by the argument before it (4, 1, 2) would have put one
              // ahead of two, so the expected list tells the two apart.
              auto query = container.open_query<HistoryRecord>(query_order_by(Query {}, OrderTerm::desc("last_visit")));
              auto records = QEL_TRY(container.select<HistoryRecord>(*query));
              std::vector<std::string> urls;
              for (auto& record : records)
                  urls.push_back(record.url);
              return urls;
          });
    EXPECT_EQ(read.wait(),
        Result<std::vector<std::string>>(
            std::vector<std::string> { "https://three.example/", "https://two.example/", "https://one.example/" }));

    // SQL writes fail inside the snapshot; the connection accepts writes again afterwards.
    auto sql_write = worker->read<void>([](ModelContainer& container) -> Result<void> {
        // Raw SQL goes round the model, so it is the connection that has to refuse it. The model
        // check further down would not see this statement.
        auto db = container.connection().connection_state_mut();
        QEL_TRY((*db)->execute("DELETE FROM history", {}));
        return {};
    });
    auto refused = sql_write.wait();
    ASSERT_FALSE(refused);
    // The rest of the message is the database library's wording, so the test looks for one word in
    // it.
    EXPECT_NE(refused.error().message.find("readonly"), std::string::npos) << refused.error().message;

    // Model edits made by a read are undone and reported.
    auto mutating = worker->read<void>([](ModelContainer& container) -> Result<void> {
        // This changes the record in memory and sends no SQL itself, so a read-only connection has
        // nothing to refuse. The worker has to notice the edit, undo it and turn the body's
        // success into an error.
        set_field(container.store<HistoryRecord>().store, 1, "title", std::string("changed"));
        return {};
    });
    auto mutated = mutating.wait();
    ASSERT_FALSE(mutated);
    EXPECT_EQ(mutated.error().kind, ErrorKind::Driver);
    EXPECT_EQ(mutated.error().message, "a worker read attempted to mutate model state");
    // Reads the record again through the model: the title is still "t1", not "changed", so the
    // edit was undone as well as reported.
    auto title = worker->read<std::string>([](ModelContainer& container) -> Result<std::string> {
        return container.store<HistoryRecord>().store.get(ModelKey { 1 })->title;
    });
    EXPECT_EQ(title.wait(), Result<std::string>("t1"));

    // A failing write body leaves the file and the stores as they were.
    auto failing = worker->write<void>(0, [](ModelContainer& container) -> Result<void> {
        put(container.store<HistoryRecord>().store, history(9, "https://nine.example/"));
        return fail(ErrorKind::Deny, "no");
    });
    EXPECT_EQ(failing.wait().error().message, "no");
    // Checks from inside a new write that record 9 left the store with the failed write. It then
    // erases record 1, which leaves 2 and 3, hence the length 2.
    auto after = worker->write<size_t>(0, [](ModelContainer& container) -> Result<size_t> {
        auto store = container.store<HistoryRecord>().store;
        if (store.contains(ModelKey { 9 }))
            return fail(ErrorKind::Driver, "record 9 is still held");
        erase(store, 1);
        return store.len();
    });
    EXPECT_EQ(after.wait(), Result<size_t>(2));
    // The reply for the worker's end has to be taken while there is still a handle to ask. Waiting
    // for it before opening the raw connection ensures that the worker has finished with the file.
    auto ended = worker->when_ended();
    worker.reset();
    ASSERT_TRUE(ended.wait());
    auto db = raw_connection(folder.file("library.db"));
    EXPECT_EQ(rows_of(*db, "SELECT id FROM history ORDER BY id"),
        (std::vector<std::vector<SqlValue>> { { SqlValue::integer(2) }, { SqlValue::integer(3) } }));
}

// Counts the wakes of a waker, from any thread.
struct CountingWaker {
    // Shared with the waker's function, which may run on the worker's thread. It is declared
    // before the waker because the waker's initialiser copies it, and members are initialised in
    // order of declaration.
    std::shared_ptr<std::atomic<int>> wakes = std::make_shared<std::atomic<int>>(0);
    qel::Waker waker = qel::Waker::from_fn([wakes = wakes] { ++*wakes; });
    // Sleeps a millisecond at a time, up to 2000 times, and returns without a word if the count is
    // not reached. Callers therefore check the count or the poll result themselves.
    void wait_for(int count) const
    {
        for (int i = 0; i < 2000 && wakes->load() < count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

// The reply is taken by value so that the coroutine's frame owns it while suspended. A failed
// reply becomes the error's text, which lets a test compare both outcomes as strings.
qel::Task<std::string> doubled_text(Reply<int> reply)
{
    Result<int> answer = co_await reply;
    co_return answer ? std::to_string(*answer * 2) : answer.error().text();
}

// Polls replies by hand, once directly and once through a coroutine, to show that an answer from
// the worker's thread wakes whoever polled last.
TEST(DatabaseWorkers, RepliesAreFuturesThatWakeTheAwaitingTask)
{
    TempFolder folder;
    auto worker = spawn(folder);
    Gate gate;
    // With the worker held, neither of the next two jobs can have answered by the first poll.
    // Without the gate a fast worker could make that poll ready and no wake would follow.
    auto blocker = gate.block(*worker);
    CountingWaker counting;
    qel::Context cx(counting.waker);
    auto reply = worker->run<int>([](JobContext&) -> Result<int> { return 21; });
    // A pending poll is what leaves the waker with the reply. This poll and the task's poll each
    // leave one, which is where the count of two below comes from.
    EXPECT_TRUE(reply.poll(cx).is_pending());
    auto task = doubled_text(worker->run<int>([](JobContext&) -> Result<int> { return 4; }));
    EXPECT_TRUE(task.poll(cx).is_pending());
    gate.release->count_down();
    counting.wait_for(2);
    EXPECT_EQ(counting.wakes->load(), 2);
    auto answer = reply.poll(cx);
    ASSERT_TRUE(answer.is_ready());
    EXPECT_EQ(answer.take(), Result<int>(21));
    auto text = task.poll(cx);
    ASSERT_TRUE(text.is_ready());
    // The coroutine resumed with 4 and doubled it, so the text is "8".
    EXPECT_EQ(text.take(), "8");

    // A job dropped unrun (a fatal answer ahead of it ended the worker) wakes its task with the closed answer.
    Gate second;
    // Both following jobs have to be queued before the first of them ends the worker; otherwise
    // the second would be refused on submission and not dropped from the queue.
    auto held = second.block(*worker);
    auto fatal = worker->run<int>([](JobContext&) -> Result<int> { return fail(ErrorKind::Closed, "gone"); });
    auto orphan = doubled_text(worker->run<int>([](JobContext&) -> Result<int> { return 1; }));
    CountingWaker orphan_waker;
    // A waker of its own, so its count starts at zero and is not mixed with the two wakes above.
    qel::Context orphan_cx(orphan_waker.waker);
    EXPECT_TRUE(orphan.poll(orphan_cx).is_pending());
    second.release->count_down();
    orphan_waker.wait_for(1);
    auto orphaned = orphan.poll(orphan_cx);
    ASSERT_TRUE(orphaned.is_ready());
    // The orphan gets the worker's own closed answer, while the job that ended the worker keeps
    // the message it failed with, "gone".
    EXPECT_EQ(orphaned.take(), "Closed: database worker is closed");
    EXPECT_EQ(fatal.wait().error().message, "gone");
}

// Checks that the journal, the stores and the write count agree after one write that commits and
// one that fails.
TEST(DatabaseWorkers, WriteJobsJournalTheirEditsAndPutTheSnapshotBackOnFailure)
{
    TempFolder folder;
    auto worker = spawn(folder);
    ASSERT_TRUE(worker
                    ->run<void>([](JobContext& context) -> Result<void> {
                        // The context is reached from inside a job, on the worker's thread. What
                        // is set here stays for later jobs, and the last job of this test reads it
                        // back.
                        context.tracked_store = qel_model::ChangeJournal::create({});
                        return {};
                    })
                    .wait());
    auto written = worker->write<void>(0, [](ModelContainer& container) -> Result<void> {
        put(container.store<HistoryRecord>().store, history(1, "https://one.example/"));
        return {};
    });
    ASSERT_TRUE(written.wait());
    auto failing = worker->write<void>(0, [](ModelContainer& container) -> Result<void> {
        auto store = container.store<HistoryRecord>().store;
        // The failing body makes two kinds of edit, a new record and a changed field of a
        // committed one, so putting things back means removing the first and restoring the second.
        put(store, history(2, "https://two.example/"));
        set_field(store, 1, "title", std::string("changed"));
        return fail(ErrorKind::Deny, "no");
    });
    EXPECT_EQ(failing.wait().error().message, "no");
    // The failed write left no entry behind; the committed one is there under its change's name.
    auto journal = worker->run<std::vector<std::string>>([](JobContext& context) -> Result<std::vector<std::string>> {
        // One entry labelled "edit" comes from the committed write. Nothing is pending, the title
        // is "t1" again, and the write count is 1: neither the failed write nor the plain run jobs
        // were counted.
        auto snapshot = context.tracked_store->store_snapshot();
        std::vector<std::string> labels;
        for (auto& entry : snapshot.undo_entries)
            labels.emplace_back(entry.entry_label.view());
        labels.push_back(fmt::format("pending {}", snapshot.pending.size()));
        labels.push_back(context.container.store<HistoryRecord>().store.get(ModelKey { 1 })->title);
        labels.push_back(fmt::format("writes {}", context.write_count));
        return labels;
    });
    EXPECT_EQ(journal.wait(),
        Result<std::vector<std::string>>(std::vector<std::string> { "edit", "pending 0", "t1", "writes 1" }));
}

// Fills the queue to its limit, and then shows that a job cannot queue work on the worker that is
// running it.
TEST(DatabaseWorkers, QueueBoundAndOwnQueue)
{
    TempFolder folder;
    auto worker = spawn(folder);
    Gate gate;
    auto blocker = gate.block(*worker);
    std::vector<Reply<int>> waiting;
    // The gate's job is already running and takes no place in the queue, so these 256 jobs fill it
    // exactly and the next one, the 257th, is refused.
    for (int i = 0; i < 256; ++i)
        waiting.push_back(worker->run<int>([i](JobContext&) -> Result<int> { return i; }));
    auto refused = worker->run<int>([](JobContext&) -> Result<int> { return -1; });
    // This wait returns while the gate is still closed, so the refusal is given on submission and
    // does not need the worker's thread.
    auto full = refused.wait();
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error(), (PersistenceError { ErrorKind::Busy, "database worker queue is full" }));
    gate.release->count_down();
    ASSERT_TRUE(blocker.wait());
    // Once job 0 has answered it has left the queue, so there is room for the next submission.
    // Submitting straight after the release could still meet a full queue.
    EXPECT_EQ(waiting.front().wait(), Result<int>(0));
    EXPECT_EQ(worker->run<int>([](JobContext&) -> Result<int> { return 7; }).wait(), Result<int>(7));
    EXPECT_EQ(waiting.back().wait(), Result<int>(255));

    // A plain pointer, because a job holding the shared handle would be an owner of the worker it
    // runs on. It stays valid since the test waits for the job while keeping its own handle.
    DatabaseWorker* raw = worker.get();
    auto nested = worker->run<std::string>([raw](JobContext&) -> Result<std::string> {
        auto inner = raw->run<int>([](JobContext&) -> Result<int> { return 1; });
        // If the inner job were queued, this wait would block the one thread able to run it. The
        // submission is refused at once instead, so the wait returns with the Driver error.
        auto answer = inner.wait();
        return answer ? std::string("ran") : answer.error().text();
    });
    EXPECT_EQ(nested.wait(), Result<std::string>("Driver: a database worker cannot submit work to its own queue"));
}

// Four jobs queue behind the gate: a cancelled read, a cancelled write that allows it, a read
// whose reply is dropped, and a write that does not allow cancelling.
TEST(DatabaseWorkers, CancelledJobsDoNotRun)
{
    TempFolder folder;
    auto worker = spawn(folder);
    Gate gate;
    auto blocker = gate.block(*worker);
    auto touched = std::make_shared<std::atomic<int>>(0);
    auto read = worker->read<void>([touched](ModelContainer&) -> Result<void> {
        ++*touched;
        return {};
    });
    read.cancel();
    auto write = worker->write<void>(
        0,
        [touched](ModelContainer&) -> Result<void> {
            ++*touched;
            return {};
        },
        true);
    // Takes effect because the write was submitted with true as its last argument. The write named
    // kept leaves that argument out, and the same call does not stop it.
    write.cancel();
    {
        // Dropping the awaiting side of a read cancels it too; a write that is not cancellable still runs.
        auto dropped = worker->read<void>([touched](ModelContainer&) -> Result<void> {
            ++*touched;
            return {};
        });
    }
    auto kept = worker->write<void>(0, [touched](ModelContainer&) -> Result<void> {
        *touched += 10;
        return {};
    });
    // The kept write adds 10 where the others add 1, so the total names the jobs that ran: 10
    // means this one alone, and 11 or more would mean that a cancelled one ran too.
    kept.cancel();
    // Comes after the cancels, while the jobs are still waiting in the queue; a job that has
    // started is past being cancelled before execution.
    gate.release->count_down();
    EXPECT_EQ(
        read.wait().error(), (PersistenceError { ErrorKind::Cancelled, "database read cancelled before execution" }));
    EXPECT_EQ(
        write.wait().error(), (PersistenceError { ErrorKind::Cancelled, "database write cancelled before execution" }));
    // This write was queued last, so when it has answered the jobs ahead of it have been dealt
    // with and the counter is final.
    ASSERT_TRUE(kept.wait());
    EXPECT_EQ(touched->load(), 10);
}

// A panic inside a job becomes an error for its reply and ends the worker, and the same error then
// answers what comes later.
TEST(DatabaseWorkers, PanicsEndTheWorker)
{
    TempFolder folder;
    auto worker = spawn(folder);
    auto panicked = worker->run<int>([](JobContext&) -> Result<int> { qel::panic("boom"); });
    // The reply carries a fixed message; the panic's own text, "boom", does not reach the caller.
    EXPECT_EQ(panicked.wait().error(), (PersistenceError { ErrorKind::Panicked, "database operation panicked" }));
    auto ended = worker->when_ended();
    EXPECT_EQ(ended.wait().error().message, "database operation panicked");
    // Work submitted after the end is answered with the panic and not with the general closed
    // error, so a late caller still learns why the worker stopped.
    auto later = worker->run<int>([](JobContext&) -> Result<int> { return 1; });
    EXPECT_EQ(later.wait().error(), (PersistenceError { ErrorKind::Panicked, "database operation panicked" }));
    EXPECT_TRUE(worker->finished());
}

// Each of these failures comes back as the result of the spawn call itself, so no handle exists
// and there is no job to ask.
TEST(DatabaseWorkers, OpeningFailuresReachTheStarter)
{
    TempFolder folder;
    auto thrown = DatabaseWorker::spawn_in_memory([](ConnectionOptions) -> Result<ModelContainer> { qel::panic("x"); });
    ASSERT_FALSE(thrown);
    EXPECT_EQ(thrown.error(), (PersistenceError { ErrorKind::Panicked, "database worker failed during open" }));

    std::string blocker = folder.file("plain-file");
    raw_connection(blocker);
    // The parent of this path is a plain file, so the folder cannot be created and the spawn fails
    // before there is a database to open.
    auto directory = std::filesystem::path(blocker) / "sub";
    auto refused = DatabaseWorker::spawn(directory, directory / "library.db", library_open());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::Driver);
    // Only the start is compared, since what follows the colon is the system's own description of
    // the failure.
    EXPECT_TRUE(refused.error().message.starts_with(fmt::format("creating {}: ", directory.string())))
        << refused.error().message;

    auto zero = DatabaseWorker::spawn_in_memory(library_open(), WorkerOptions { "qel-persistence", 0 });
    EXPECT_EQ(zero.error(), (PersistenceError { ErrorKind::Busy, "worker capacity must be positive" }));

    auto schema = DatabaseWorker::spawn_in_memory([](ConnectionOptions options) {
        std::vector<MigrationStage> stages;
        // A fresh database is at version 0 and the only stage begins at 1, so the open is refused
        // before this empty step could matter.
        stages.push_back({ [](DatabaseConnection&) -> Result<void> { return {}; }, 1, 2 });
        return open_database(std::move(options), library_schema(), std::move(stages));
    });
    EXPECT_EQ(schema.error().message, "migration stage 1→2 does not start at the database's version 0");
}

// A file that cannot be opened reads as an empty string, so callers check separately that a log
// exists or that its content is not empty.
std::string bytes_of(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The files of the folder that this process holds open.
std::vector<std::string> open_files_in(const std::filesystem::path& folder)
{
    std::vector<std::string> found;
    std::error_code error;
    // Lists this process's descriptors through /proc, which ties the check to Linux. If the
    // listing fails, the iterator is empty and so is the result.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        auto target = std::filesystem::read_symlink(entry.path(), error);
        // A descriptor can be closed between being listed and being read, and its link is then
        // skipped. The match is on the folder's path, so the database, its log and its
        // shared-memory file count alike.
        if (!error && target.string().starts_with(folder.string()))
            found.push_back(target.string());
    }
    return found;
}

// A file whose open is refused after its connections have read it, left as a crash leaves one: its last commit
// still in the log beside it. Once the starter hears of the refusal no connection of the worker holds the file any
// more, and none has copied the log into it: the starter may set it aside, as it was.
TEST(DatabaseWorkers, AFailedOpenLetsGoOfTheFileAsItWasBeforeTheStarterHears)
{
    TempFolder folder;
    auto file = folder.path() / "library.db";
    {
        // The log is kept by turning automatic checkpoints off, and the files are copied while
        // this connection is open: closing the last connection would copy the log into the file
        // and remove it, leaving nothing to test.
        auto source = folder.path() / "source.db";
        auto db = raw_connection(source.string());
        ASSERT_TRUE(db->execute_batch(R"(
            PRAGMA wal_autocheckpoint = 0;
            CREATE TABLE _qel_schema (table_name TEXT PRIMARY KEY, fingerprint TEXT NOT NULL, version INTEGER NOT NULL);
            CREATE TABLE history (id TEXT PRIMARY KEY, url TEXT NOT NULL);
            INSERT INTO history VALUES ('a', 'https://a.example/');
        )"));
        for (const char* suffix : { "", "-wal", "-shm" })
            std::filesystem::copy_file(source.string() + suffix, file.string() + suffix);
    }
    std::filesystem::remove(folder.path() / "source.db");
    const std::string main_before = bytes_of(file);
    const std::string log_before = bytes_of(file.string() + "-wal");
    // Guards the comparison at the end: with an empty log, "unchanged" would hold without showing
    // anything.
    ASSERT_FALSE(log_before.empty());

    auto refused = DatabaseWorker::spawn(folder.path(), file, library_open(),
        WorkerOptions { .name = "qel-refused", .capacity = 8, .checkpoints = Checkpoints::Aside });
    // Taken straight after the spawn returns and before the checks, so it shows what was open when
    // the starter heard of the refusal.
    std::vector<std::string> held = open_files_in(folder.path());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::Schema) << refused.error().text();
    EXPECT_EQ(held, std::vector<std::string> {}) << "the worker still holds the file";
    // Whatever still held it has let go by now.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // If something did hold on, it gets up to ten seconds to close before the files are compared,
    // so that the byte checks judge their final state and not one in the middle of a close.
    while (!open_files_in(folder.path()).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(bytes_of(file), main_before) << "the failed open changed the file";
    ASSERT_TRUE(std::filesystem::exists(file.string() + "-wal"));
    EXPECT_EQ(bytes_of(file.string() + "-wal"), log_before) << "the failed open changed the log";
}

// Dropping the handle is not a cancellation: jobs already queued still run, and their edits reach
// the file.
TEST(DatabaseWorkers, DroppingTheLastHandleRunsQueuedJobsThenTheFinalCommit)
{
    TempFolder folder;
    auto worker = spawn(folder);
    Gate gate;
    auto blocker = gate.block(*worker);
    std::vector<Reply<void>> queued;
    for (int64_t id = 1; id <= 3; ++id) {
        queued.push_back(worker->run<void>([id](JobContext& context) -> Result<void> {
            // With automatic commits off, the edits are not saved at the end of each job. The
            // three rows counted below can then come only from the commit made as the worker
            // closes.
            context.container.connection().auto_commit = false;
            put(context.container.store<BookmarkRecord>().store, bookmark(id, "u", id));
            return {};
        }));
    }
    auto ended = worker->when_ended();
    // The three jobs are still behind the gate here. Dropping the handle must not wait for the
    // worker's thread, as the gate is released on the next line and such a wait would not end.
    worker.reset();
    gate.release->count_down();
    for (auto& reply : queued)
        EXPECT_TRUE(reply.wait());
    ASSERT_TRUE(ended.wait());
    auto db = raw_connection(folder.file("library.db"));
    EXPECT_EQ(count_of(*db, "SELECT COUNT(*) FROM bookmarks"), 3);
}

// Edits that failed to commit twice (another connection holds the write lock past the busy time-out) are tried
// again when the worker closes; what still cannot be written then reaches whoever waits for the worker's end.
TEST(DatabaseWorkers, SetAsideEditsAreTriedAgainAtCloseAndReportedWhenStillUnwritable)
{
    // Both rounds go the same way until the close; they differ in whether the other connection
    // gives up the lock before the handle is dropped.
    for (bool released : { true, false }) {
        SCOPED_TRACE(released ? "lock released before closing" : "lock still held at close");
        TempFolder folder;
        auto spawned
            = DatabaseWorker::spawn(folder.path(), folder.path() / "library.db", [](ConnectionOptions options) {
                  // A short time-out makes each commit give up quickly against a lock that is held
                  // for the whole test.
                  options.busy_timeout_ms = 20;
                  return open_database(std::move(options), library_schema());
              });
        ASSERT_TRUE(spawned);
        std::shared_ptr<DatabaseWorker> worker = std::move(*spawned);
        auto other = raw_connection(folder.file("library.db"));
        // IMMEDIATE takes the write lock at once, without a change of its own, so the worker can
        // still run jobs but cannot commit.
        ASSERT_TRUE(other->execute_batch("BEGIN IMMEDIATE"));
        // The edit's commit at the end of its job fails, and again after the next job: the batch is set aside.
        ASSERT_TRUE(worker
                        ->run<void>([](JobContext& context) -> Result<void> {
                            put(context.container.store<HistoryRecord>().store, history(1, "https://one.example/"));
                            return {};
                        })
                        .wait());
        auto set_aside = worker->run<size_t>(
            [](JobContext& context) -> Result<size_t> { return context.container.connection().failed_batches.size(); });
        // The batch moves in two steps. The first commit fails after the put; the next job still
        // sees no failed batch, and the retry at its end fails too. By the time the last job
        // looks, there is one.
        ASSERT_TRUE(worker->run<void>([](JobContext&) -> Result<void> { return {}; }).wait());
        auto counted = worker->run<size_t>(
            [](JobContext& context) -> Result<size_t> { return context.container.connection().failed_batches.size(); });
        EXPECT_EQ(set_aside.wait(), Result<size_t>(0u));
        EXPECT_EQ(counted.wait(), Result<size_t>(1u));

        auto ended = worker->when_ended();
        if (released) {
            // The lock has to go before the handle does, since the retry happens during the close
            // and would otherwise fail a third time.
            ASSERT_TRUE(other->execute_batch("COMMIT"));
        }
        worker.reset();
        auto outcome = ended.wait();
        if (released) {
            EXPECT_TRUE(outcome) << outcome.error().text();
            EXPECT_EQ(count_of(*other, "SELECT COUNT(*) FROM history"), 1);
        } else {
            ASSERT_FALSE(outcome);
            EXPECT_EQ(outcome.error().kind, ErrorKind::Driver);
            EXPECT_TRUE(outcome.error().message.starts_with(
                "1 record change(s) could not be written before the database closed: database is locked"))
                << outcome.error().message;
            // The other connection ends its transaction before counting. The count of 0 shows that
            // the edit reported as unwritten is really absent from the file.
            ASSERT_TRUE(other->execute_batch("COMMIT"));
            EXPECT_EQ(count_of(*other, "SELECT COUNT(*) FROM history"), 0);
        }
    }
}

// A hook put into the context runs after writes and decides by its answer whether it stays.
TEST(DatabaseWorkers, AfterBatchHooksRunOnlyAfterCommittedWrites)
{
    TempFolder folder;
    auto worker = spawn(folder);
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto last = std::make_shared<std::atomic<uint64_t>>(0);
    ASSERT_TRUE(worker
                    ->run<void>([calls, last](JobContext& context) -> Result<void> {
                        context.after_batch_hooks.push_back(
                            [calls, last](ModelContainer&, uint64_t writes) -> Result<bool> {
                                ++*calls;
                                *last = writes;
                                // True keeps the hook and false drops it: at a count of 1 it
                                // stays, at 2 or more it goes, which is why the list is empty at
                                // the end.
                                return writes < 2;
                            });
                        return {};
                    })
                    .wait());
    // Neither the read nor the plain job counts as a write, so the hook has not been called by the
    // check below.
    ASSERT_TRUE(worker->read<int>([](ModelContainer&) -> Result<int> { return 1; }).wait());
    ASSERT_TRUE(worker->run<int>([](JobContext&) -> Result<int> { return 1; }).wait());
    EXPECT_EQ(calls->load(), 0);
    // Jobs that arrive while a batch runs join it, so the hook sees the count of writes committed so far.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(worker->write<void>(0, [](ModelContainer&) -> Result<void> { return {}; }).wait());
    // A write's reply does not promise that the hook has run, so the test polls for up to about a
    // second. It accepts counts above 2 because writes may share a batch.
    for (int i = 0; i < 200 && last->load() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(last->load(), 2u);
    auto check
        = worker->run<size_t>([](JobContext& context) -> Result<size_t> { return context.after_batch_hooks.size(); });
    EXPECT_EQ(check.wait(), Result<size_t>(0));
}

} // namespace

namespace {

// With checkpoints aside, a commit that grows the log past its limit only reports it: the worker's own thread copies
// the log into the file while the worker goes on committing, and the log goes when the worker ends.
TEST(DatabaseWorkers, ALogCheckpointedAsideReachesTheFileWhileCommitsGoOn)
{
    TempFolder folder;
    auto path = folder.path() / "library.db";
    auto spawned = DatabaseWorker::spawn(folder.path(), path, library_open(),
        WorkerOptions { .name = "qel-aside", .capacity = 8, .checkpoints = Checkpoints::Aside });
    ASSERT_TRUE(spawned) << spawned.error().text();
    auto worker = std::move(*spawned);
    // The titles alone come to 6000 × 1500 = 9,000,000 bytes, so a main file of 8,000,000 bytes is
    // reached only when the log has been copied into it.
    constexpr int64_t rows = 6000;
    // About 1.5 KiB a row: some 2,500 pages of log, well past the limit.
    auto written = worker->write<void>(0, [](ModelContainer& container) -> Result<void> {
        auto store = container.store<HistoryRecord>().store;
        for (int64_t id = 1; id <= rows; ++id) {
            auto record = history(id, "https://page.example/" + std::to_string(id), 1, id);
            record.title = std::string(1500, char('a' + id % 26));
            put(store, std::move(record));
        }
        return {};
    });
    ASSERT_TRUE(written.wait());
    // Looks at the main file alone, not at the log beside it, and counts a failed look-up as 0 so
    // that the loop keeps waiting.
    auto file_size = [&] {
        std::error_code error;
        auto size = std::filesystem::file_size(path, error);
        return error ? 0 : size;
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (file_size() < 8'000'000 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(file_size(), 8'000'000u);

    // After that checkpoint the worker starts the log afresh while idle, so the next commit appends to a log of a frame
    // instead of restarting it.
    auto frames_in_log = [&] {
        auto rows = rows_of(*raw_connection(path.string()), "PRAGMA wal_checkpoint(PASSIVE)");
        return rows.empty() || rows[0].size() < 2 || !rows[0][1].as_int() ? int64_t(-1) : *rows[0][1].as_int();
    };
    int64_t frames = -1;
    // Shares the deadline set before the first wait. If that wait used it up, frames stays -1 and
    // the check below fails instead of passing unseen.
    while (std::chrono::steady_clock::now() < deadline) {
        (void)worker->read<void>([](ModelContainer&) -> Result<void> { return {}; }).wait();
        frames = frames_in_log();
        if (frames >= 0 && frames < 10)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GE(frames, 0);
    EXPECT_LT(frames, 10);

    auto more = worker->write<void>(0, [](ModelContainer& container) -> Result<void> {
        put(container.store<HistoryRecord>().store, history(rows + 1, "https://after.example/", 1, rows + 1));
        return {};
    });
    EXPECT_TRUE(more.wait());
    auto ended = worker->when_ended();
    worker.reset();
    ASSERT_TRUE(ended.wait());
    // This look comes before the raw connection on the next line, because opening the database can
    // create a log file again.
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "library.db-wal"));
    EXPECT_EQ(count_of(*raw_connection(path.string()), "SELECT COUNT(*) FROM history"), rows + 1);

    // A session that writes too little for a checkpoint still leaves no log behind.
    auto again = DatabaseWorker::spawn(folder.path(), path, library_open(),
        WorkerOptions { .name = "qel-aside", .capacity = 8, .checkpoints = Checkpoints::Aside });
    ASSERT_TRUE(again) << again.error().text();
    auto small = (*again)->write<void>(0, [](ModelContainer& container) -> Result<void> {
        put(container.store<HistoryRecord>().store, history(rows + 2, "https://small.example/", 1, rows + 2));
        return {};
    });
    EXPECT_TRUE(small.wait());
    auto ended_again = (*again)->when_ended();
    // The arrow reaches the handle inside the result, so this drops the worker, whereas (*again)->
    // above calls the worker itself.
    again->reset();
    ASSERT_TRUE(ended_again.wait());
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "library.db-wal"));
    EXPECT_EQ(count_of(*raw_connection(path.string()), "SELECT COUNT(*) FROM history"), rows + 2);
}

} // namespace
