#include "library/jobs.hpp"
#include "library_fixture.hpp"
#include "qel_base_testing/env_guard.hpp"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <latch>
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

// A library file that cannot be read is set aside untouched under a new name and a new file started, so the run's
// bookmarks are kept (and found again at the next start); the hostile files are kept as fixtures.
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
    std::vector<Case> cases {
        { "garbage", copy_fixture("library_garbage.db") },
        { "cut short", copy_fixture("library_cut_short.db") },
        { "a folder",
            [](const fs::path& file) {
                fs::create_directory(file);
                std::ofstream(file / "inside.txt") << "kept";
            } },
        // A sound library its owner may not read.
        { "unreadable",
            [](const fs::path& file) {
                testing::LibraryWorkerFixture library;
                EXPECT_TRUE(submit_toggle_bookmark(*library.worker, "https://old.example/", "Old").wait());
                close_library(std::move(library.worker));
                fs::copy_file(library.folder.path() / "library.db", file);
            },
            true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The superuser reads every file: there an unreadable one cannot be made.
        if (c.unreadable && ::geteuid() == 0)
            continue;
        testing::LibraryFolder folder;
        fs::path file = folder.path() / "library.db";
        c.make(file);
        std::string before = contents_of(file);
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
        EXPECT_EQ(contents_of(aside[0]), before) << "the file was set aside untouched";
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
