/*
 * Covers the services that connect the runtime to a host: the timer queue, the posters, the task
 * spawner, the pending callback slot and per-thread state. The tests play the host themselves, by
 * calling wake-ups and posted callbacks by hand, so none of them waits for real time to pass.
 * Thread state and the spawner are tested on fresh threads, while the posters belong to the whole
 * process and can be tested before installation only if nothing has installed them yet.
 */
#include "qel_base/scope_guard.hpp"
#include "qel_reactive/hooks.hpp"
#include "qel_reactive/owner.hpp"
#include "qel_reactive/thread_state.hpp"
#include "qel_reactive/timer_queue.hpp"
#include "test_support.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace qel_reactive {
namespace {

using namespace std::chrono_literals;
using testing::on_fresh_thread;
using testing::panic_text;

TEST(TimerQueue, RunsByDeadlineThenInsertion)
{
    struct Entry {
        std::string name;
        std::chrono::milliseconds at;
    };
    struct Case {
        const char* what;
        std::vector<Entry> pushed;
        std::vector<std::string> expected;
    };
    std::vector<Case> cases {
        { "equal deadlines keep insertion order", { { "a", 5ms }, { "b", 5ms }, { "c", 5ms } }, { "a", "b", "c" } },
        { "earlier deadline first", { { "late", 9ms }, { "early", 1ms } }, { "early", "late" } },
        { "mixed", { { "x", 3ms }, { "y", 1ms }, { "z", 3ms }, { "w", 2ms }, { "v", 1ms } },
            { "y", "v", "w", "x", "z" } },
    };
    // pop_due compares with the time it is given and not with the clock, so one fixed base is
    // enough. In the mixed case y and v share 1ms and keep insertion order, w follows at 2ms, then
    // x and z at 3ms.
    Deadline base = TimerClock::now() + 1h;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TimerQueue queue;
        std::vector<std::string> ran;
        for (const Entry& e : c.pushed)
            queue.push(base + e.at, [&ran, name = e.name] { ran.push_back(name); });
        // The earliest entry is due at base + 1ms, so nothing may come out yet.
        EXPECT_FALSE(queue.pop_due(base).has_value());
        while (auto callback = queue.pop_due(base + 1h))
            (*callback)();
        EXPECT_EQ(ran, c.expected);
        EXPECT_EQ(queue.size(), 0u);
    }
}

TEST(TimerQueue, EntriesNotYetDueStayAndAZeroDelayTimerAddedByACallbackRunsInTheSameCall)
{
    TimerQueue queue;
    std::vector<std::string> ran;
    Deadline now = TimerClock::now();
    queue.push(now + 1h, [&] { ran.push_back("later"); });
    queue.push(now, [&] {
        ran.push_back("first");
        // Pushes into the queue while it is running a callback. This deadline is read after now
        // was, so it can lie slightly past the time given to run_due, and the entry must still run
        // in that call.
        queue.push(TimerClock::now(), [&] { ran.push_back("added"); });
    });
    queue.run_due(now);
    EXPECT_EQ(ran, (std::vector<std::string> { "first", "added" }));
    EXPECT_EQ(queue.size(), 1u);
    // Entries that ran are gone, and "later" is still an hour away, so a second call adds nothing.
    queue.run_due(now);
    EXPECT_EQ(ran.size(), 2u);
}

TEST(TimerQueue, ScheduledTimerRunsOnItsWakeUpEvenWhenItFiresEarly)
{
    std::vector<int> ran;
    // schedule_timer hands its wake-up back to the caller, so the test decides when each one
    // fires.
    Callback wake_up = schedule_timer(0, [&] { ran.push_back(0); });
    Callback later = schedule_timer(60000, [&] { ran.push_back(1); });
    wake_up();
    EXPECT_EQ(ran, (std::vector<int> { 0 }));
    // A wake-up made for a deadline runs its entries even before the clock reaches it.
    later();
    EXPECT_EQ(ran, (std::vector<int> { 0, 1 }));
    // Both wake-ups have used up their entries, so a general run finds nothing to repeat.
    run_due_timers(TimerClock::now());
    EXPECT_EQ(ran.size(), 2u);
}

// The posters are set once per process, so one test covers them before and after installation.
TEST(Posters, StopUntilInstalledThenForwardToTheBackend)
{
    EXPECT_FALSE(main_poster_installed());
    EXPECT_EQ(panic_text([] { post_to_main([] {}); }), "qel-reactive: no main poster installed (backend not started)");
    EXPECT_EQ(panic_text([] { run_after_delay(5, [] {}); }),
        "qel-reactive: no delayed poster installed (backend not started)");

    std::vector<Callback> posted;
    std::vector<uint32_t> delays;
    ASSERT_TRUE(install_main_poster([&](Callback callback) { posted.push_back(std::move(callback)); }));
    ASSERT_TRUE(install_delayed_poster([&](uint32_t delay, Callback callback) {
        delays.push_back(delay);
        posted.push_back(std::move(callback));
    }));
    // The first poster stays in place: a second installation is refused and reports false.
    EXPECT_FALSE(install_main_poster([](Callback) {}));
    EXPECT_TRUE(main_poster_installed());
    EXPECT_TRUE(delayed_poster_installed());

    std::vector<std::string> ran;
    post_to_main([&] { ran.push_back("posted"); });
    run_after_delay(0, [&] { ran.push_back("delayed"); });
    ASSERT_EQ(posted.size(), 2u);
    // A delay of 0 still goes through the delayed poster and is passed on as it is, instead of the
    // callback running on the spot.
    EXPECT_EQ(delays, (std::vector<uint32_t> { 0 }));
    for (Callback& callback : posted)
        callback();
    EXPECT_EQ(ran, (std::vector<std::string> { "posted", "delayed" }));
}

TEST(Spawner, SpawnStopsWithoutASpawnerAndHandsBackItsHandle)
{
    on_fresh_thread([] {
        EXPECT_EQ(panic_text([] { spawn_task(nullptr); }), "qel-reactive: no spawner installed (backend not started)");
        auto cancelled = std::make_shared<int>(0);
        install_spawner([cancelled](LocalTask task) {
            // The id is 7 only if a task arrived, so the check on handle.id also proves that the
            // future was passed through.
            return TaskHandle { task ? 7u : 0u, [cancelled] { ++*cancelled; } };
        });
        struct Done final : qel::Future<void> {
            qel::Poll<void> poll(qel::Context&) override { return qel::ready; }
        };
        TaskHandle handle = spawn_task(std::make_unique<Done>());
        EXPECT_EQ(handle.id, 7u);
        handle.cancel();
        EXPECT_EQ(*cancelled, 1);
    });
}

TEST(PendingCallbackSlot, RunOnceAdvancesTheGenerationAndTakesTheCallback)
{
    PendingCallbackSlot slot;
    // An empty slot still advances the generation, from 0 to 1.
    EXPECT_EQ(run_pending_once(slot), 1u);
    int runs = 0;
    *slot.callback.borrow_mut() = Callback([&] { ++runs; });
    EXPECT_EQ(run_pending_once(slot), 2u);
    // The callback was taken out by the run before, so the generation moves to 3 while runs stays
    // at 1.
    EXPECT_EQ(run_pending_once(slot), 3u);
    EXPECT_EQ(runs, 1);
    // Running the slot has to take the callback out, which needs exclusive access, so a reader
    // that is still held makes it panic.
    auto reader = slot.callback.borrow();
    EXPECT_EQ(panic_text([&] { run_pending_once(slot); }), "already borrowed");
}

// Starts at 1 so that a newly built record can be told from the changed one, which holds 5.
struct ScopeRecord {
    int counter { 1 };
    std::string label;
};

TEST(ThreadState, CreatedOnFirstUsePerThreadAndNeverRebuiltAfterDestruction)
{
    on_fresh_thread([] {
        ScopeRecord& first = thread_state<ScopeRecord>();
        EXPECT_EQ(first.counter, 1);
        first.counter = 5;
        EXPECT_EQ(&thread_state<ScopeRecord>(), &first);
        // The inner thread builds its own record and sees 1 while this thread's record holds 5.
        on_fresh_thread([] { EXPECT_EQ(thread_state<ScopeRecord>().counter, 1); });

        EXPECT_TRUE(panic_text([&] {
            // The old value must come back through unwinding too: the panic leaves this scope with
            // 9 set, and 5 is expected afterwards.
            qel::TemporaryChange restore(first.counter, 9);
            EXPECT_EQ(first.counter, 9);
            qel::panic("boom");
        }).has_value());
        EXPECT_EQ(first.counter, 5);

        // Later use must panic instead of quietly building a new record, which would lose the
        // state held before.
        thread_slot<ScopeRecord>().destroy();
        EXPECT_EQ(panic_text([] { thread_state<ScopeRecord>(); }),
            "qel-reactive: per-thread state used after it was destroyed");
    });
}

TEST(ThreadState, RuntimeIsUnusableAfterItsDestruction)
{
    on_fresh_thread([] {
        // Puts the runtime into use first, so that there is something to destroy.
        root_owner();
        runtime_tls_destroy();
        EXPECT_EQ(
            panic_text([] { root_owner(); }), "qel-reactive: the thread's runtime was used after it was destroyed");
    });
}

} // namespace
} // namespace qel_reactive
