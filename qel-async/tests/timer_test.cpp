/*
 * Tests the heap directly with made-up times, then the process-wide facility with real delays. The
 * `TimerQueue` cases pass `now` themselves, so they need neither a thread nor sleeping. The
 * facility cases share one timer thread and collect labels in a `Log`, whose order shows the order
 * in which callbacks ran. Each `Log` is a local captured by reference, so a test must wait for its
 * callbacks before returning.
 */
#include "qel_async/timer.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

using namespace qel_async;
using namespace std::chrono_literals;

namespace {

// Collects labels from timer callbacks and lets the test wait for a count.
struct Log {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> entries;

    void add(std::string entry)
    {
        // Notified under the lock: the test may destroy the log as soon as it sees the entry.
        std::lock_guard guard(lock);
        entries.push_back(std::move(entry));
        changed.notify_all();
    }
    std::vector<std::string> wait_for(size_t count, std::chrono::milliseconds limit = 3000ms)
    {
        std::unique_lock guard(lock);
        // When the limit passes first, fewer than `count` entries come back, so callers check the
        // contents.
        changed.wait_for(guard, limit, [&] { return entries.size() >= count; });
        return entries;
    }
};

std::string current_thread_name()
{
    // Room for 15 bytes of name and the terminator.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

} // namespace

TEST(TimerQueue, OrdersByDeadlineThenByScheduleOrder)
{
    TimerQueue queue;
    auto base = TimerClock::now();
    std::vector<int> fired;
    queue.schedule(base + 30ms, [&] { fired.push_back(1); });
    queue.schedule(base + 10ms, [&] { fired.push_back(2); });
    queue.schedule(base + 30ms, [&] { fired.push_back(3); });
    queue.schedule(base + 20ms, [&] { fired.push_back(4); });
    queue.schedule(base + 10ms, [&] { fired.push_back(5); });

    EXPECT_FALSE(queue.pop_due(base + 5ms).has_value());
    while (auto callback = queue.pop_due(base + 1s))
        (*callback)();
    // The labels match the ids. At 10 ms come 2 and 5, at 20 ms comes 4, and at 30 ms come 1 and
    // 3, ties going to the smaller id.
    EXPECT_EQ(fired, (std::vector<int> { 2, 5, 4, 1, 3 }));
}

TEST(TimerQueue, CancelIsLazyAndSkipsDeadEntries)
{
    TimerQueue queue;
    auto base = TimerClock::now();
    int runs = 0;
    // The amounts 1 and 10 differ so that the total tells which callbacks ran.
    uint64_t first = queue.schedule(base + 10ms, [&] { runs += 1; });
    uint64_t second = queue.schedule(base + 20ms, [&] { runs += 10; });
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 2u);

    EXPECT_TRUE(queue.cancel(first));
    EXPECT_FALSE(queue.cancel(first));
    EXPECT_FALSE(queue.cancel(99));
    EXPECT_EQ(queue.pending(), 1u);
    EXPECT_EQ(queue.heap_size(), 2u) << "a cancelled entry stays in the heap until its deadline";

    auto dead = queue.pop_due(base + 1s);
    ASSERT_TRUE(dead.has_value());
    EXPECT_FALSE(static_cast<bool>(*dead)) << "the cancelled entry yields no callback";
    auto live = queue.pop_due(base + 1s);
    ASSERT_TRUE(live.has_value() && *live);
    (*live)();
    EXPECT_EQ(runs, 10);
    // `pop_due` took the callback out of the table, so there is nothing left to cancel.
    EXPECT_FALSE(queue.cancel(second)) << "a fired timer can no longer be cancelled";
}

TEST(TimerFacility, RunsCallbacksOnTheTimerThreadInDeadlineOrder)
{
    Log log;
    timer_schedule(120ms, [&] { log.add("late"); });
    timer_schedule(0ms, [&] { log.add("zero:" + current_thread_name()); });
    // Scheduled after the thread started waiting for "late": the earlier deadline must shorten the wait.
    timer_schedule(40ms, [&] { log.add("early"); });
    auto entries = log.wait_for(3);
    // The zero delay runs first although it was scheduled second, and its label carries the name
    // of the thread it ran on.
    EXPECT_EQ(entries, (std::vector<std::string> { "zero:qel-timers", "early", "late" }));
}

TEST(TimerFacility, EqualDeadlinesFireInScheduleOrder)
{
    Log log;
    // Zero delays: each deadline is at or after the previous one, and ties go to the smaller id.
    for (int i = 0; i < 20; ++i)
        timer_schedule(0ms, [&log, i] { log.add(std::to_string(i)); });
    auto entries = log.wait_for(20);
    // Stops the test here if entries are missing, since the loop below indexes all 20.
    ASSERT_EQ(entries.size(), 20u);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(entries[i], std::to_string(i));
}

TEST(TimerFacility, CancelledTimerNeverRunsAndDoesNotDisturbOthers)
{
    Log log;
    uint64_t cancelled = timer_schedule(30ms, [&] { log.add("cancelled"); });
    timer_schedule(60ms, [&] { log.add("kept"); });
    timer_cancel(cancelled);
    // The second cancel meets a spent id and the next one an id that is never given out; both must
    // be ignored.
    timer_cancel(cancelled);
    timer_cancel(0);
    // The kept timer is due 30 ms after the cancelled one, so by then a callback that had survived
    // would have been logged first.
    log.wait_for(1);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(log.wait_for(1), (std::vector<std::string> { "kept" }));
    EXPECT_NE(cancelled, 0u);
}

TEST(TimerFacility, CallbackMaySchedule)
{
    Log log;
    timer_schedule(0ms, [&] {
        // Works only because the loop releases the lock around callbacks. With a single timer
        // thread, "inner" cannot start until this callback has returned, so "outer" is logged
        // first.
        timer_schedule(0ms, [&] { log.add("inner"); });
        log.add("outer");
    });
    EXPECT_EQ(log.wait_for(2), (std::vector<std::string> { "outer", "inner" }));
}
