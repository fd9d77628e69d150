#include "library/jobs.hpp"
#include "library_fixture.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <latch>
#include <mutex>
#include <thread>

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
    int before = *library.history_selects;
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
    EXPECT_EQ(*library.history_selects - before, 1);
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
    int before = *library.history_selects;
    auto off = submit_search_library(*library.worker, "anything", false).wait();
    ASSERT_TRUE(off) << off.error().text();
    EXPECT_TRUE(off->empty());
    EXPECT_EQ(*library.history_selects, before);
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

} // namespace
} // namespace qelapp::library
