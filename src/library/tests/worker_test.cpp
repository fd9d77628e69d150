#include "damaged_library.hpp"
#include "library/jobs.hpp"
#include "library_fixture.hpp"
#include "qel_base/try.hpp"
#include "qel_base_testing/env_guard.hpp"
#include "qel_base_testing/log_capture.hpp"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <latch>
#include <map>
#include <mutex>
#include <regex>
#include <thread>
#include <unistd.h>

namespace qelapp::library {
namespace {

using namespace qel_persistence;
using testing::LibraryWorkerFixture;

// Keeps the worker inside a write job until released, so the jobs submitted meanwhile queue up behind it.
struct WorkerGate {
    std::shared_ptr<std::latch> entered = std::make_shared<std::latch>(1);
    std::shared_ptr<std::latch> release = std::make_shared<std::latch>(1);

    Reply<int64_t> hold_in_write(DatabaseWorker& worker)
    {
        auto reply = worker.write<int64_t>(0, [entered = entered, release = release](ModelContainer& container) {
            entered->count_down();
            release->wait();
            return record_visit(container, "https://gate.example/", std::nullopt, false, 1);
        });
        entered->wait();
        return reply;
    }
};

TEST(LibraryWorker, QueuedJobsRunInBurstsOfThirtyTwoWithOneCommitEach)
{
    LibraryWorkerFixture library;
    struct Bursts {
        std::mutex mutex;
        std::vector<uint64_t> writes;
    };
    auto bursts = std::make_shared<Bursts>();
    auto entered = std::make_shared<std::latch>(1);
    auto release = std::make_shared<std::latch>(1);
    // The first of forty jobs installs the burst hook and holds the worker while the other thirty-nine queue up.
    auto gate = library.worker->run<void>([=](JobContext& context) -> Result<void> {
        context.after_batch_hooks.push_back([bursts](ModelContainer&, uint64_t writes) -> Result<bool> {
            std::lock_guard lock(bursts->mutex);
            bursts->writes.push_back(writes);
            return true;
        });
        entered->count_down();
        release->wait();
        return {};
    });
    entered->wait();
    std::vector<Reply<int64_t>> replies;
    for (int i = 1; i < 40; ++i)
        replies.push_back(
            submit_record_visit(*library.worker, "https://burst.example/" + std::to_string(i), "B", false));
    release->count_down();
    ASSERT_TRUE(gate.wait());
    for (auto& reply : replies)
        ASSERT_TRUE(reply.wait());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<uint64_t> seen;
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard lock(bursts->mutex);
            seen = bursts->writes;
        }
        if (seen.size() >= 2)
            break;
        std::this_thread::yield();
    }
    // The gate and 31 writes, one commit; then the other 8 writes, a second commit.
    EXPECT_EQ(seen, (std::vector<uint64_t> { 31, 39 }));
    EXPECT_EQ(library.history().size(), 39u);
}

TEST(LibraryWorker, AReadDroppedBeforeTheWorkerReachesItNeverQueries)
{
    LibraryWorkerFixture library;
    library.visit("https://a.example/", 1);
    WorkerGate gate;
    auto held = gate.hold_in_write(*library.worker);
    int before = library.counts->reads;
    {
        auto stale = submit_recent_history(*library.worker, "a");
        auto search = submit_search_library(*library.worker, "a", true);
        search.cancel();
        auto kept_write = submit_record_visit(*library.worker, "https://b.example/", std::nullopt, false);
        // Dropping a write's reply does not stop it.
    }
    auto fresh = submit_recent_history(*library.worker, "example");
    gate.release->count_down();
    ASSERT_TRUE(held.wait());
    auto rows = fresh.wait();
    ASSERT_TRUE(rows);
    // Only the fresh read searched history; the write whose reply was dropped still ran.
    EXPECT_EQ(rows->size(), 3u);
    EXPECT_EQ(library.counts->reads - before, 1);
}

TEST(LibraryWorker, SubmissionFailuresResolveTheReplyAtOnce)
{
    LibraryWorkerFixture library;
    WorkerGate gate;
    auto held = gate.hold_in_write(*library.worker);
    std::vector<Reply<std::vector<BookmarkRecord>>> queued;
    for (size_t i = 0; i < store::library_queue_capacity; ++i)
        queued.push_back(submit_bookmarks_in_order(*library.worker));
    auto refused = submit_bookmarks_in_order(*library.worker);
    auto answer = refused.try_take();
    ASSERT_TRUE(answer);
    ASSERT_FALSE(*answer);
    EXPECT_EQ(answer->error().kind, ErrorKind::Busy);
    EXPECT_EQ(answer->error().message, "database worker queue is full");
    gate.release->count_down();
    ASSERT_TRUE(held.wait());
    for (auto& reply : queued)
        ASSERT_TRUE(reply.wait());

    // From the worker's own thread.
    auto nested = library.worker->run<bool>([worker = library.worker](JobContext&) -> Result<bool> {
        auto inner = submit_bookmarks_in_order(*worker).try_take();
        return inner && !*inner && inner->error().kind == ErrorKind::Driver;
    });
    auto nested_answer = nested.wait();
    ASSERT_TRUE(nested_answer) << nested_answer.error().text();
    EXPECT_TRUE(*nested_answer);

    // With the library suggestions off, no query runs.
    int before = library.counts->reads;
    auto off = submit_search_library(*library.worker, "anything", false).wait();
    ASSERT_TRUE(off) << off.error().text();
    EXPECT_TRUE(off->empty());
    EXPECT_EQ(library.counts->reads, before);
}

TEST(LibraryStore, MemoryModeWritesNoFileAndAFailedFileFallsBackToMemory)
{
    testing::LibraryFolder folder;
    auto memory = store::open_library_worker({});
    ASSERT_TRUE(memory);
    auto id = submit_record_visit(*memory, "https://m.example/", std::nullopt, false).wait();
    EXPECT_TRUE(id);
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));

    // A data "folder" that is a file cannot hold the database: the library runs in memory.
    auto blocker = folder.path() / "not-a-folder";
    {
        std::ofstream(blocker) << "x";
    }
    auto fallback = store::open_library_worker({ blocker / "data" });
    ASSERT_TRUE(fallback);
    EXPECT_TRUE(submit_record_visit(*fallback, "https://f.example/", std::nullopt, false).wait());
}

namespace {

namespace fs = std::filesystem;

std::string file_bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What stood in the library's place, as it must be found again where it was set aside.
std::string contents_of(const fs::path& path)
{
    if (!fs::is_directory(path))
        return file_bytes(path);
    std::string listing;
    for (const auto& entry : fs::directory_iterator(path))
        listing += entry.path().filename().string() + "=" + file_bytes(entry.path()) + "\n";
    return listing;
}

// The file with each SQLite companion beside it, by suffix ("" for the file itself).
std::map<std::string, std::string> with_companions(const fs::path& path)
{
    std::map<std::string, std::string> files { { "", contents_of(path) } };
    for (const char* suffix : { "-wal", "-shm", "-journal" }) {
        fs::path companion = path;
        companion += suffix;
        if (fs::exists(companion))
            files[suffix] = file_bytes(companion);
    }
    return files;
}

// The files set aside (their SQLite companions, which go with them, aside).
std::vector<fs::path> set_aside_in(const fs::path& folder)
{
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        if (name.starts_with("library.db.damaged-") && !name.ends_with("-wal") && !name.ends_with("-shm")
            && !name.ends_with("-journal"))
            found.push_back(entry.path());
    }
    return found;
}

std::vector<std::string> bookmark_addresses(DatabaseWorker& worker)
{
    auto bookmarks = submit_bookmarks_in_order(worker).wait();
    EXPECT_TRUE(bookmarks) << bookmarks.error().text();
    std::vector<std::string> addresses;
    for (const auto& bookmark : bookmarks.value_or(std::vector<BookmarkRecord> {}))
        addresses.push_back(bookmark.url);
    return addresses;
}

void close_library(std::shared_ptr<DatabaseWorker> worker)
{
    auto ended = worker->when_ended();
    worker.reset();
    EXPECT_TRUE(ended.wait());
}

// A library as the browser leaves it, at `file`: two hundred pages visited, with titles long enough to fill many
// pages of history, and two bookmarks.
void make_library(const fs::path& file)
{
    testing::LibraryWorkerFixture library;
    library.write<void>([](ModelContainer& container) -> Result<void> {
        for (int i = 0; i < 200; ++i)
            QEL_TRY(record_visit(container, "https://page" + std::to_string(i) + ".example/",
                std::string(300, char('a' + i % 26)), false, 1000 + i));
        return {};
    });
    library.bookmark("https://old.example/", "Old");
    library.bookmark("https://older.example/", "Older");
    close_library(std::move(library.worker));
    fs::copy_file(library.folder.path() / "library.db", file);
}

// What an open of the library shows of its history, newest first, and its bookmarks.
std::vector<std::string> history_addresses(DatabaseWorker& worker)
{
    auto rows = submit_recent_history(worker, "").wait();
    EXPECT_TRUE(rows) << rows.error().text();
    std::vector<std::string> addresses;
    for (const auto& row : rows.value_or(std::vector<HistoryRecord> {}))
        addresses.push_back(row.url);
    return addresses;
}

// Holds a shared lock on the file from another process, as another copy of the browser reading it would, until the
// holder is dropped.
struct LockingProcess {
    FILE* pipe { nullptr };
    explicit LockingProcess(const fs::path& file)
    {
        std::string command = "python3 -c \"import fcntl, sys; f = open(sys.argv[1], 'rb'); "
                              "fcntl.lockf(f, fcntl.LOCK_SH); print('held', flush=True); sys.stdin.read()\" '"
            + file.string() + "'";
        pipe = ::popen(command.c_str(), "w");
    }
    ~LockingProcess()
    {
        if (pipe)
            ::pclose(pipe);
    }
};

} // namespace

// A library file that cannot be read, or whose pages do not hold together, is set aside untouched with its companions
// under a new name and a new file started, so the run's bookmarks are kept (and found again at the next start); the
// hostile files are kept as fixtures or made by the same damage at every run.
TEST(LibraryStore, AFileThatCannotBeReadIsSetAsideAndANewOneKeepsTheRun)
{
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> make;
        bool unreadable { false };
    };
    auto copy_fixture = [](const char* fixture) {
        return [fixture](const fs::path& file) { fs::copy_file(fs::path(WAYVANE_LIBRARY_FIXTURES) / fixture, file); };
    };
    // Beside the file, a log that is not one (forty bytes of 0xff) and an empty shared-memory index: SQLite's reader
    // that leaves the index as it is waited ten seconds on that pair, twice, and the file was never set aside.
    auto with_hostile_log = [](std::function<void(const fs::path&)> make) {
        return [make](const fs::path& file) {
            make(file);
            fs::path fixtures = WAYVANE_LIBRARY_FIXTURES;
            for (const char* suffix : { "-wal", "-shm" })
                fs::remove(file.string() + suffix);
            fs::copy_file(fixtures / "library_garbage_log.db-wal", file.string() + "-wal");
            fs::copy_file(fixtures / "library_empty_index.db-shm", file.string() + "-shm");
        };
    };
    auto pages_damaged = [](const fs::path& file) {
        make_library(file);
        testing::damage_pages(file, { "_qel_schema", "library_ids", "bookmarks" });
    };
    std::vector<Case> cases {
        { "garbage", copy_fixture("library_garbage.db") },
        { "garbage, with a log that is not one and an empty index",
            with_hostile_log(copy_fixture("library_garbage.db")) },
        { "pages damaged, with a log that is not one and an empty index", with_hostile_log(pages_damaged) },
        // Emptied with its log left: SQLite's open would delete the log, and with it what it holds.
        { "no bytes, with the log a crash left",
            [](const fs::path& file) {
                make_library(file);
                testing::commit_into_log(file, "INSERT INTO library_ids VALUES ('crash', 7)");
                fs::resize_file(file, 0);
            } },
        { "cut short", copy_fixture("library_cut_short.db") },
        { "a folder",
            [](const fs::path& file) {
                fs::create_directory(file);
                std::ofstream(file / "inside.txt") << "kept";
            } },
        // A sound library its owner may not read.
        { "unreadable", make_library, true },
        // Its header and schema sound, and the pages it reads as it opens: it opens, and every later write of
        // history would fail.
        { "pages damaged", pages_damaged },
        // Companions go with it as they were: the log is not copied into the file nor the index rebuilt.
        { "pages damaged, with the log and index a crash left",
            [](const fs::path& file) {
                make_library(file);
                testing::damage_pages(file, { "_qel_schema", "library_ids", "bookmarks" });
                testing::commit_into_log(file, "INSERT INTO library_ids VALUES ('crash', 7)");
            } },
        // Its header still names a rollback journal, which opening would rewrite to write-ahead logging.
        { "pages damaged, journal rolled back",
            [](const fs::path& file) {
                make_library(file);
                testing::run_sql(file, "PRAGMA journal_mode = DELETE");
                testing::damage_pages(file, { "_qel_schema", "library_ids", "bookmarks" });
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The superuser reads every file: there an unreadable one cannot be made.
        if (c.unreadable && ::geteuid() == 0)
            continue;
        testing::LibraryFolder folder;
        fs::path file = folder.path() / "library.db";
        c.make(file);
        auto before = with_companions(file);
        if (c.unreadable)
            fs::permissions(file, fs::perms::none);
        store::LibraryOpening opening = store::open_library({ folder.path() });
        ASSERT_TRUE(opening.worker);
        EXPECT_EQ(opening.keeping, store::LibraryKeeping::Renewed);
        std::vector<fs::path> aside = set_aside_in(folder.path());
        ASSERT_EQ(aside.size(), 1u);
        ASSERT_EQ(opening.set_aside, aside[0]);
        std::string name = aside[0].filename().string();
        EXPECT_TRUE(std::regex_match(name, std::regex("library\\.db\\.damaged-[0-9]{8}-[0-9]{6}"))) << name;
        if (c.unreadable)
            fs::permissions(aside[0], fs::perms::owner_read, fs::perm_options::add);
        EXPECT_EQ(with_companions(aside[0]), before) << "the file was set aside untouched";
        ASSERT_TRUE(fs::is_regular_file(file)) << "a new library file was started";

        ASSERT_TRUE(submit_toggle_bookmark(*opening.worker, "https://kept.example/", "Kept").wait());
        close_library(std::move(opening.worker));
        store::LibraryOpening again = store::open_library({ folder.path() });
        EXPECT_EQ(again.keeping, store::LibraryKeeping::Kept);
        EXPECT_EQ(bookmark_addresses(*again.worker), std::vector<std::string> { "https://kept.example/" });
        EXPECT_EQ(set_aside_in(folder.path()).size(), 1u);
        close_library(std::move(again.worker));
    }
}

// A sound library beside a log that holds nothing SQLite reads (the hostile one above) and an empty index is the file
// alone: it is judged intact and opens with what it holds.
TEST(LibraryStore, ASoundFileBesideALogThatIsNotOneOpensWithWhatItHolds)
{
    testing::LibraryFolder folder;
    fs::path file = folder.path() / "library.db";
    make_library(file);
    fs::path fixtures = WAYVANE_LIBRARY_FIXTURES;
    fs::copy_file(fixtures / "library_garbage_log.db-wal", file.string() + "-wal");
    fs::copy_file(fixtures / "library_empty_index.db-shm", file.string() + "-shm");
    EXPECT_EQ(store::library_file_state(file), store::LibraryFileState::Intact);
    store::LibraryOpening opening = store::open_library({ folder.path() });
    EXPECT_EQ(opening.keeping, store::LibraryKeeping::Kept);
    EXPECT_EQ(bookmark_addresses(*opening.worker),
        (std::vector<std::string> { "https://old.example/", "https://older.example/" }));
    EXPECT_EQ(history_addresses(*opening.worker).size(), 200u);
    EXPECT_TRUE(set_aside_in(folder.path()).empty());
    close_library(std::move(opening.worker));
}

// A table gone from a library that keeps its fingerprint (dropped by another program, or by hand) is made again: the
// file opens, what the other table holds is shown, and what the run adds to the lost one is kept at the next start.
TEST(LibraryStore, ATableGoneFromTheFileIsMadeAgainAndTheRestKept)
{
    for (std::string dropped : { "bookmarks", "history" }) {
        SCOPED_TRACE(dropped);
        testing::LibraryFolder folder;
        fs::path file = folder.path() / "library.db";
        make_library(file);
        testing::run_sql(file, "DROP TABLE " + dropped);
        store::LibraryOpening opening = store::open_library({ folder.path() });
        ASSERT_EQ(opening.keeping, store::LibraryKeeping::Kept);
        size_t history = dropped == "history" ? 0 : 200;
        std::vector<std::string> bookmarks;
        if (dropped != "bookmarks")
            bookmarks = { "https://old.example/", "https://older.example/" };
        EXPECT_EQ(history_addresses(*opening.worker).size(), history);
        EXPECT_EQ(bookmark_addresses(*opening.worker), bookmarks);
        ASSERT_TRUE(submit_toggle_bookmark(*opening.worker, "https://new.example/", "New").wait());
        ASSERT_TRUE(submit_record_visit(*opening.worker, "https://new.example/", "New", true).wait());
        close_library(std::move(opening.worker));

        store::LibraryOpening again = store::open_library({ folder.path() });
        EXPECT_EQ(again.keeping, store::LibraryKeeping::Kept);
        bookmarks.push_back("https://new.example/");
        EXPECT_EQ(bookmark_addresses(*again.worker), bookmarks);
        std::vector<std::string> shown = history_addresses(*again.worker);
        EXPECT_EQ(shown.size(), history + 1);
        EXPECT_EQ(shown.empty() ? "" : shown.front(), "https://new.example/");
        EXPECT_TRUE(set_aside_in(folder.path()).empty());
        close_library(std::move(again.worker));
    }
}

// History rows that no declaration allows, a NULL address or title or a text where a number belongs, are left out of
// every read, each logged once, and the rows around them shown. Another writer leaves them in a table it made without
// the constraints (the file keeps its fingerprint); a damaged file, in the library's own table, which the opening's
// check then reports row by row (the pages still hold together, so the file is kept).
TEST(LibraryStore, HistoryRowsThatCannotBeReadAreLeftOutAndTheRestShown)
{
    for (bool constraints_restored : { false, true }) {
        SCOPED_TRACE(constraints_restored ? "in the library's own table" : "in another writer's table");
        testing::LibraryFolder folder;
        fs::path file = folder.path() / "library.db";
        {
            testing::LibraryWorkerFixture library;
            library.visit("https://a.example/", 100, false, "A");
            library.visit("https://b.example/", 200, false, "B");
            library.visit("https://c.example/", 300, false, "C");
            close_library(std::move(library.worker));
            fs::copy_file(library.folder.path() / "library.db", file);
        }
        std::string relax = "PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = replace(replace(sql, ' NOT "
                            "NULL', ''), ' STRICT', '') WHERE name = 'history'; PRAGMA writable_schema = OFF;";
        std::string restore = "PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = (SELECT sql FROM "
                              "library_saved_schema) WHERE name = 'history'; PRAGMA writable_schema = OFF; DROP TABLE "
                              "library_saved_schema;";
        int64_t base = constraints_restored ? 110 : 100;
        testing::run_sql(file,
            "CREATE TABLE library_saved_schema AS SELECT sql FROM sqlite_master WHERE name = 'history'; " + relax);
        testing::run_sql(file,
            fmt::format("INSERT INTO history VALUES ({}, NULL, 'No address', 1, 0, 500, 500); "
                        "INSERT INTO history VALUES ({}, 'https://untitled.example/', NULL, 1, 0, 600, 600); "
                        "INSERT INTO history VALUES ({}, 'https://counted.example/', 'Counted', 'many', 0, 700, 700);",
                base + 1, base + 2, base + 3)
                + (constraints_restored ? restore : std::string("DROP TABLE library_saved_schema;")));

        qel::testing::LogCapture log;
        store::LibraryOpening opening = store::open_library({ folder.path() });
        ASSERT_EQ(opening.keeping, store::LibraryKeeping::Kept);
        DatabaseWorker& worker = *opening.worker;
        const std::vector<std::string> good { "https://c.example/", "https://b.example/", "https://a.example/" };
        EXPECT_EQ(history_addresses(worker), good);
        EXPECT_EQ(history_addresses(worker), good);
        auto found = submit_search_library(worker, "example", true).wait();
        ASSERT_TRUE(found) << found.error().text();
        std::vector<std::string> matches;
        for (const auto& entry : *found)
            matches.push_back(entry.url);
        std::sort(matches.begin(), matches.end());
        EXPECT_EQ(
            matches, (std::vector<std::string> { "https://a.example/", "https://b.example/", "https://c.example/" }));
        auto recent = submit_recent_library_entries(worker).wait();
        ASSERT_TRUE(recent) << recent.error().text();
        EXPECT_EQ(recent->size(), 3u);
        size_t noted = 0;
        for (const auto& line : log.lines())
            noted += line.find("cannot be read and is left out") != std::string::npos;
        EXPECT_EQ(noted, 3u) << "each row once, however often it is read";

        // A visit to a shown page is kept; clearing all history clears the rows no one could see too.
        ASSERT_TRUE(submit_record_visit(worker, "https://a.example/", std::nullopt, false).wait());
        auto cleared = submit_delete_history_range(worker, std::nullopt).wait();
        ASSERT_TRUE(cleared) << cleared.error().text();
        EXPECT_EQ(*cleared, 6u);
        close_library(std::move(opening.worker));
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* count = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM history", -1, &count, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int64(count, 0), 0);
        sqlite3_finalize(count);
        sqlite3_close(db);
    }
}

// Set aside twice in the same second, a file gets a name of its own; a log and the shared-memory file beside it go
// with it, so no new file starts beside them.
TEST(LibraryStore, ASetAsideFileTakesAFreeNameAndItsCompanions)
{
    testing::LibraryFolder folder;
    fs::path file = folder.path() / "library.db";
    auto now = std::chrono::system_clock::from_time_t(86400 * 365);
    std::ofstream(file) << "first";
    std::ofstream(folder.path() / "library.db-wal") << "log";
    std::ofstream(folder.path() / "library.db-shm") << "shared";
    auto first = store::set_library_file_aside(file, now);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->filename(), "library.db.damaged-19710101-000000");
    EXPECT_EQ(file_bytes(folder.path() / "library.db.damaged-19710101-000000-wal"), "log");
    EXPECT_EQ(file_bytes(folder.path() / "library.db.damaged-19710101-000000-shm"), "shared");
    EXPECT_FALSE(fs::exists(folder.path() / "library.db-wal"));
    EXPECT_FALSE(fs::exists(folder.path() / "library.db-shm"));

    std::ofstream(file) << "second";
    auto second = store::set_library_file_aside(file, now);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->filename(), "library.db.damaged-19710101-000000-2");
    EXPECT_EQ(file_bytes(*second), "second");
    EXPECT_EQ(file_bytes(*first), "first");
    EXPECT_FALSE(fs::exists(file));
}

// A file another process holds is never moved, damaged or not; a folder where no file can be made leaves the run in
// memory. Either way the library says it keeps nothing.
TEST(LibraryStore, AHeldFileIsLeftAndALibraryWithNoFileKeepsNothing)
{
    testing::LibraryFolder folder;
    fs::path file = folder.path() / "library.db";
    fs::copy_file(fs::path(WAYVANE_LIBRARY_FIXTURES) / "library_garbage.db", file);
    std::string before = file_bytes(file);
    {
        LockingProcess holder(file);
        ASSERT_TRUE(holder.pipe);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (store::library_file_state(file) != store::LibraryFileState::Held
            && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_EQ(store::library_file_state(file), store::LibraryFileState::Held);
        store::LibraryOpening opening = store::open_library({ folder.path() });
        EXPECT_EQ(opening.keeping, store::LibraryKeeping::Unkept);
        EXPECT_FALSE(opening.set_aside);
        EXPECT_TRUE(set_aside_in(folder.path()).empty());
        EXPECT_EQ(file_bytes(file), before);
        EXPECT_TRUE(submit_toggle_bookmark(*opening.worker, "https://memory.example/", "Memory").wait());
    }
    EXPECT_EQ(store::library_file_state(file), store::LibraryFileState::Damaged);

    auto blocker = folder.path() / "not-a-folder";
    std::ofstream(blocker) << "x";
    store::LibraryOpening nowhere = store::open_library({ blocker / "data" });
    EXPECT_EQ(nowhere.keeping, store::LibraryKeeping::Unkept);
    EXPECT_EQ(file_bytes(blocker), "x");

    // No data directory at all (no home, no directories named): nothing is kept either; memory asked for keeps
    // what was asked.
    qel::testing::EnvGuard env;
    for (const char* name : { "HOME", "XDG_DATA_HOME", "QEL_DATA_DIR", "WAYVANE_MEMORY_LIBRARY" })
        env.unset(name);
    store::LibraryPlace homeless = store::library_place_from_environment();
    EXPECT_FALSE(homeless.data_dir);
    EXPECT_EQ(store::open_library(homeless).keeping, store::LibraryKeeping::Unkept);
    env.set("WAYVANE_MEMORY_LIBRARY", "1");
    EXPECT_EQ(store::open_library(store::library_place_from_environment()).keeping, store::LibraryKeeping::Kept);
}

} // namespace
} // namespace qelapp::library
