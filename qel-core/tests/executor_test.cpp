/*
 * Tests the task executor by scripting what each poll does and counting the polls. A spawn polls
 * the task once inline; later wakes only post closures to a main queue, which the tests drain by
 * hand, so they decide exactly when a repoll happens. Sleeping adds a delayed queue in front of
 * that path. The tests run through one helper that gives the body a fresh thread and empty queues,
 * which is why they can expect task ids to begin at 1.
 */
#include "core_state.hpp"
#include "qel_core/present/executor.hpp"
#include "qel_core_testing/fixture.hpp"
#include "qel_reactive/hooks.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace qel_core;
using namespace qel_core::present;
using namespace qel_core::testing;

namespace {

void run_executor(auto&& body)
{
    // The posters must be in place before the body spawns or wakes anything. The queues are
    // cleared on both sides of the body, so a closure left undrained cannot run in a later test,
    // after the locals it refers to are gone.
    install_queue_posters();
    clear_queues();
    auto failure = on_fresh_thread(body);
    EXPECT_FALSE(failure) << *failure;
    clear_queues();
}

// A task whose every poll is scripted by the test.
struct Scripted final : qel::Future<void> {
    std::function<qel::Poll<void>(qel::Context&)> step;
    // Moves along with the task. A weak_ptr taken from it before the spawn expires once the
    // executor has destroyed the task, which shows that it was dropped and not merely marked as
    // finished.
    std::shared_ptr<int> alive = std::make_shared<int>(0);
    qel::Poll<void> poll(qel::Context& cx) override { return step(cx); }
};

struct Probe {
    int polls { 0 };
    // Empty until the first poll. It is kept outside the task so that a test can wake the task
    // between polls, or even after it has been dropped.
    std::optional<qel::Waker> waker;
    bool finish { false };
};

Scripted probe_task(Probe& probe)
{
    Scripted task;
    // The probe is captured by reference and must outlive the last poll of the task. Setting
    // finish takes effect at the next poll, not at once.
    task.step = [&probe](qel::Context& cx) -> qel::Poll<void> {
        ++probe.polls;
        probe.waker = cx.waker();
        if (probe.finish)
            return qel::ready;
        return qel::pending;
    };
    return task;
}

} // namespace

TEST(Executor, IdsStartAtOneAndAreNeverReused)
{
    run_executor([] {
        Probe done;
        done.finish = true;
        uint64_t first = spawn_local_task(probe_task(done));
        EXPECT_EQ(first, 1u);
        EXPECT_EQ(done.polls, 1); // the first poll runs inline
        EXPECT_TRUE(is_task_finished(first));

        Probe waiting;
        uint64_t second = spawn_local_task(probe_task(waiting));
        EXPECT_EQ(second, 2u);
        EXPECT_FALSE(is_task_finished(second));
        cancel_task(second);
        EXPECT_TRUE(is_task_finished(second));
        // Tasks 1 and 2 have both ended by now, yet neither id is handed out again.
        EXPECT_EQ(spawn_local_task(probe_task(done)), 3u);
    });
}

TEST(Executor, WakeRepollsThroughTheMainPoster)
{
    run_executor([] {
        Probe probe;
        uint64_t id = spawn_local_task(probe_task(probe));
        probe.waker->wake();
        probe.waker->wake(); // wakes are not merged: each polls a task at rest
        EXPECT_EQ(probe.polls, 1);
        EXPECT_EQ(main_queue_length(), 2u);
        probe.finish = true;
        drain_main_queue();
        EXPECT_EQ(probe.polls, 2); // the second closure finds the task finished
        EXPECT_TRUE(is_task_finished(id));
    });
}

TEST(Executor, WakeDuringItsOwnPollPollsAgain)
{
    run_executor([] {
        int polls = 0;
        uint64_t id = 0;
        Scripted task;
        task.step = [&](qel::Context& cx) -> qel::Poll<void> {
            ++polls;
            if (polls == 1) {
                // A nested poll of the task being polled lands in the rewoken list.
                poll_local_task(id);
                return qel::pending;
            }
            if (polls == 2) {
                cx.waker().wake(); // posted: polled again from the main loop
                return qel::pending;
            }
            return qel::ready;
        };
        // The id is known only once spawn returns; the first poll runs inside spawn, so use the next id.
        id = 1;
        EXPECT_EQ(spawn_local_task(std::move(task)), 1u);
        // Both polls ran inside spawn: the nested request in poll 1 is served as soon as that poll
        // returns. The wake in poll 2 goes to the main queue instead, so poll 3 waits for the
        // drain.
        EXPECT_EQ(polls, 2);
        EXPECT_FALSE(is_task_finished(1));
        drain_main_queue();
        EXPECT_EQ(polls, 3);
        EXPECT_TRUE(is_task_finished(1));
    });
}

TEST(Executor, CancelDuringItsPollDropsItWhenThePollReturns)
{
    run_executor([] {
        auto alive = std::make_shared<int>(0);
        std::weak_ptr<int> watch = alive;
        Scripted task;
        // The closure holds the only strong reference, so watch expires exactly when the closure
        // is destroyed. That must not happen inside cancel_task, as the closure is still running
        // and uses cx afterwards.
        task.step = [captured = std::move(alive)](qel::Context& cx) -> qel::Poll<void> {
            cancel_task(1);
            cx.waker().wake();
            return qel::pending;
        };
        uint64_t id = spawn_local_task(std::move(task));
        EXPECT_TRUE(is_task_finished(id));
        EXPECT_TRUE(watch.expired());
        drain_main_queue(); // the late wake is ignored
    });
}

TEST(Executor, ShutdownDropsTasksAndRefusesNewOnes)
{
    run_executor([] {
        Probe a;
        Probe b;
        std::weak_ptr<int> watch;
        {
            Scripted task = probe_task(a);
            watch = task.alive;
            spawn_local_task(std::move(task));
        }
        spawn_local_task(probe_task(b));
        shutdown_tasks();
        EXPECT_TRUE(watch.expired());
        EXPECT_TRUE(is_task_finished(1));
        Probe late;
        Scripted refused = probe_task(late);
        std::weak_ptr<int> refused_watch = refused.alive;
        // A refused spawn answers 0 and still consumes the task: it is destroyed without being
        // polled.
        EXPECT_EQ(spawn_local_task(std::move(refused)), 0u);
        EXPECT_EQ(late.polls, 0);
        EXPECT_TRUE(refused_watch.expired());
        shutdown_tasks(); // a second call does nothing
        // A waker may outlive its task. Waking it after the shutdown is harmless, and the count
        // stays at the 1 from the inline poll.
        a.waker->wake();
        drain_main_queue();
        EXPECT_EQ(a.polls, 1);
    });
}

TEST(Executor, SpawnWithoutCoreStateAnswersZero)
{
    run_executor([] {
        core_state_destroy();
        Probe probe;
        EXPECT_EQ(spawn_local_task(probe_task(probe)), 0u);
        EXPECT_EQ(probe.polls, 0);
        // Without core state an id counts as finished, even one that was never handed out.
        EXPECT_TRUE(is_task_finished(1));
    });
}

TEST(Executor, TaskSpawnedInsideAPollIsPolledBeforeTheOuterPollReturns)
{
    run_executor([] {
        std::vector<std::string> log;
        Scripted outer;
        outer.step = [&](qel::Context&) -> qel::Poll<void> {
            log.push_back("outer");
            Scripted inner;
            inner.step = [&](qel::Context&) -> qel::Poll<void> {
                log.push_back("inner");
                return qel::ready;
            };
            // The outer task already holds id 1 while it is being polled, so the inner one gets 2.
            EXPECT_EQ(spawn_local_task(std::move(inner)), 2u);
            log.push_back("outer done");
            return qel::ready;
        };
        spawn_local_task(std::move(outer));
        EXPECT_EQ(log, (std::vector<std::string> { "outer", "inner", "outer done" }));
    });
}

TEST(Executor, PanickingTaskIsFinishedAsFailed)
{
    run_executor([] {
        Scripted task;
        task.step = [](qel::Context&) -> qel::Poll<void> { qel::panic("task failed"); };
        // The first poll is inline, so the panic leaves through spawn_local_task itself. No id is
        // returned, hence the literal 1 below.
        try {
            spawn_local_task(std::move(task));
            ADD_FAILURE() << "the panic should reach the caller";
        } catch (const qel::Panic& panic) {
            EXPECT_EQ(panic.text(), "task failed");
        }
        EXPECT_TRUE(is_task_finished(1));
    });
}

TEST(Executor, WakeFromAnotherThreadArrivesThroughTheMainPoster)
{
    run_executor([] {
        Probe probe;
        spawn_local_task(probe_task(probe));
        // The thread gets its own copy of the waker and never touches probe. Joining it first
        // makes sure the wake is posted before the counts are read; the poll itself waits for the
        // drain on this thread.
        qel::Waker waker = *probe.waker;
        std::thread([waker] { waker.wake(); }).join();
        EXPECT_EQ(probe.polls, 1);
        EXPECT_EQ(drain_main_queue(), 1u);
        EXPECT_EQ(probe.polls, 2);
    });
}

namespace {
qel::Task<void> sleeper(std::vector<std::string>& log)
{
    log.push_back("before");
    // Even a sleep of 0 suspends the coroutine. It holds log by reference across the suspension,
    // so the vector must outlive the task.
    co_await present::sleep(0);
    log.push_back("after");
}
} // namespace

TEST(Executor, SleepCompletesThroughTheTimerQueueAndDelayedPoster)
{
    run_executor([] {
        std::vector<std::string> log;
        uint64_t id = spawn_local_task(sleeper(log));
        EXPECT_EQ(log, (std::vector<std::string> { "before" }));
        EXPECT_FALSE(is_task_finished(id));
        EXPECT_EQ(delayed_queue_length(), 1u);
        EXPECT_EQ(main_queue_length(), 0u);
        drain_delayed_queue(); // the timer fires and wakes the task
        EXPECT_EQ(log.size(), 1u);
        drain_main_queue();
        EXPECT_EQ(log, (std::vector<std::string> { "before", "after" }));
        EXPECT_TRUE(is_task_finished(id));
    });
}

TEST(Executor, SpawnerHandleCancels)
{
    run_executor([] {
        // Must come before spawn_task, which reaches this executor through the installed spawner.
        // The handle then carries an ordinary executor id.
        install_executor_spawner();
        Probe probe;
        auto handle = qel_reactive::spawn_task(std::make_unique<Scripted>(probe_task(probe)));
        EXPECT_EQ(handle.id, 1u);
        EXPECT_FALSE(is_task_finished(1));
        handle.cancel();
        EXPECT_TRUE(is_task_finished(1));
    });
}
