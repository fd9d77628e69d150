/*
 * Drives spawn_blocker_task with a scripted future and checks, by counting polls, when a task is
 * polled again. The test and the future share one Scripted object: the future leaves its latest
 * waker there, and the test copies that waker out to resume the task from outside. A second test
 * spawns a coroutine that throws and expects no exception to reach the caller.
 */
#include "wayvane_adblock/task_runner.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

using namespace wayvane_adblock;

namespace {

// Pending until released; counts its polls and can wake itself from inside a poll.
struct Scripted {
    std::mutex lock;
    std::optional<qel::Waker> waker;
    int polls = 0;
    bool ready = false;
    bool wake_during_poll = false;
};

class ScriptedFuture final : public qel::Future<void> {
public:
    explicit ScriptedFuture(std::shared_ptr<Scripted> script)
        : m_script(std::move(script))
    { }
    qel::Poll<void> poll(qel::Context& context) override
    {
        bool wake_now = false;
        {
            std::lock_guard guard(m_script->lock);
            ++m_script->polls;
            if (m_script->ready)
                return qel::ready;
            m_script->waker = context.waker();
            // The exchange clears the flag as it reads it, so only one poll wakes itself; a flag
            // left set would make each repeated poll ask for another.
            wake_now = std::exchange(m_script->wake_during_poll, false);
        }
        // The guard's scope has closed by now: a runner that polls again from inside wake() would
        // otherwise lock the same non-recursive mutex twice.
        if (wake_now)
            context.waker().wake(); // a wake that arrives while this very poll runs
        return qel::pending;
    }

private:
    std::shared_ptr<Scripted> m_script;
};

} // namespace

TEST(TaskRunner, PollsAtOnceThenOnEachWakeAndNeverLosesAWake)
{
    auto script = std::make_shared<Scripted>();
    script->wake_during_poll = true;
    spawn_blocker_task(std::make_unique<ScriptedFuture>(script));
    EXPECT_EQ(script->polls, 2) << "the wake during the first poll made the runner poll again";

    std::optional<qel::Waker> waker;
    {
        std::lock_guard guard(script->lock);
        waker = script->waker;
    }
    waker->wake();
    EXPECT_EQ(script->polls, 3);
    {
        std::lock_guard guard(script->lock);
        script->ready = true;
    }
    waker->wake();
    EXPECT_EQ(script->polls, 4);
    waker->wake(); // finished: nothing more is polled
    EXPECT_EQ(script->polls, 4);
}

TEST(TaskRunner, AFailingTaskEndsQuietly)
{
    auto failing = []() -> qel::Task<void> {
        throw std::runtime_error("boom");
        co_return;
    };
    EXPECT_NO_THROW(spawn_blocker_task(failing()));
}
