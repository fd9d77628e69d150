/*
 * Checks the pool's growth, reuse and shrinking, and what dropping a `BlockingTask` does before
 * and after its job starts. Gates hold jobs in place so that worker counts and job states are
 * known when checked, and `eventually` polls for what other threads do in their own time.
 * `block_on` stands in for an executor by polling a task and sleeping until its waker fires.
 */
#include "qel_async/blocking.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace qel_async;
using namespace std::chrono_literals;

namespace {

// A latch the test opens to let blocked jobs finish.
struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    bool open { false };

    void wait()
    {
        std::unique_lock guard(lock);
        // `open` stays set, so a wait that begins after the release returns at once.
        changed.wait(guard, [&] { return open; });
    }
    void release()
    {
        std::lock_guard guard(lock);
        open = true;
        changed.notify_all();
    }
};

template<typename Predicate> bool eventually(Predicate predicate, std::chrono::milliseconds limit = 3000ms)
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (predicate())
            return true;
        std::this_thread::sleep_for(2ms);
    }
    // One last look, for a predicate that turned true during the final sleep.
    return predicate();
}

template<typename T> [[nodiscard]] std::expected<T, SenderGone> block_on(BlockingTask<T>& task)
{
    std::mutex lock;
    std::condition_variable woken;
    bool flag = false;
    qel::Waker waker = qel::Waker::from_fn([&] {
        std::lock_guard guard(lock);
        flag = true;
        woken.notify_all();
    });
    while (true) {
        qel::Context context(waker);
        auto poll = task.poll(context);
        if (poll.is_ready())
            return poll.take();
        std::unique_lock guard(lock);
        // A wake that lands between the poll and this wait has already set `flag`, so it is not
        // lost. After 3 seconds without one, the task is simply polled again.
        woken.wait_for(guard, 3s, [&] { return flag; });
        flag = false;
    }
}

} // namespace

TEST(BlockingPool, LimitIsParallelismClampedToFourThroughThirtyTwo)
{
    EXPECT_EQ(BlockingPool::limit_for(0), 4u);
    EXPECT_EQ(BlockingPool::limit_for(2), 4u);
    EXPECT_EQ(BlockingPool::limit_for(8), 8u);
    EXPECT_EQ(BlockingPool::limit_for(64), 32u);
}

TEST(BlockingPool, GrowsWhileJobsOutnumberIdleWorkersAndShrinksWhenIdle)
{
    BlockingPool pool(3, 150ms);
    Gate gate;
    std::atomic<int> done { 0 };
    pool.enqueue([&] {
        gate.wait();
        ++done;
    });
    // Exact without waiting, because `enqueue` counts the new worker before it returns.
    EXPECT_EQ(pool.workers(), 1u);
    pool.enqueue([&] {
        gate.wait();
        ++done;
    });
    // Holds whether or not the first worker has taken its job yet: the queue length is 1 or 2, and
    // `idle` is 0 either way.
    EXPECT_EQ(pool.workers(), 2u) << "the first worker is busy, so a second one starts";
    for (int i = 0; i < 4; ++i)
        pool.enqueue([&] {
            gate.wait();
            ++done;
        });
    // The third job starts the third worker; the last three are only queued.
    EXPECT_EQ(pool.workers(), 3u) << "never more than the limit";
    gate.release();
    ASSERT_TRUE(eventually([&] { return done == 6; }));

    // Every worker ends after its idle wait; the next job starts a new one.
    ASSERT_TRUE(eventually([&] { return pool.workers() == 0; }));
    pool.enqueue([&] { ++done; });
    EXPECT_EQ(pool.workers(), 1u);
    ASSERT_TRUE(eventually([&] { return done == 7; }));
}

TEST(BlockingPool, IdleWorkerTakesTheNextJobWithoutANewThread)
{
    BlockingPool pool(4, 2s);
    std::atomic<int> done { 0 };
    pool.enqueue([&] { ++done; });
    // Waiting for `done` alone would be too early: until the worker counts itself idle, the next
    // job gives 1 > 0 and starts a second thread.
    ASSERT_TRUE(eventually([&] { return done == 1 && pool.idle() == 1; }));
    pool.enqueue([&] { ++done; });
    EXPECT_EQ(pool.workers(), 1u);
    ASSERT_TRUE(eventually([&] { return done == 2; }));
}

TEST(SpawnBlocking, DeliversTheValue)
{
    BlockingPool pool(4, 200ms);
    auto task = spawn_blocking([] { return 6 * 7; }, pool);
    auto result = block_on(task);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, 42);
}

TEST(SpawnBlocking, DroppedTaskSkipsAJobThatHasNotStarted)
{
    // With one worker, jobs run strictly in queue order.
    BlockingPool pool(1, 200ms);
    Gate gate;
    std::atomic<bool> ran { false };
    pool.enqueue([&] { gate.wait(); }); // occupies the only worker
    {
        auto task = spawn_blocking(
            [&] {
                ran = true;
                return 1;
            },
            pool);
    }
    std::atomic<bool> after { false };
    // Queued behind the dropped job, so once this one has run, the dropped one has had its turn.
    pool.enqueue([&] { after = true; });
    gate.release();
    ASSERT_TRUE(eventually([&] { return after.load(); }));
    EXPECT_FALSE(ran.load());
}

TEST(SpawnBlocking, DroppedTaskLetsARunningJobFinishUnobserved)
{
    BlockingPool pool(1, 200ms);
    Gate started;
    Gate finish;
    std::atomic<bool> finished { false };
    {
        auto task = spawn_blocking(
            [&] {
                started.release();
                finish.wait();
                finished = true;
                return 1;
            },
            pool);
        // Makes sure the job is past its cancellation check before the task is dropped at the end
        // of this block.
        started.wait();
    }
    finish.release();
    EXPECT_TRUE(eventually([&] { return finished.load(); }));
}
