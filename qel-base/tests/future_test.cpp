/*
 * Tests the poll-based futures: a Task is a coroutine that runs only when polled, and a pending
 * poll leaves a waker behind that says when to poll again. Gate plays the event that arrives
 * later, CountingWaker counts the wakes, and ManualExecutor polls the tasks that were woken. Most
 * tests poll by hand, open a gate, then poll again to follow one step at a time. The last ones
 * check the wakers alone: which of them count as equal, and what their clones share.
 */
#include "manual_executor.hpp"
#include "qel_base/future.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace {

using qel::Context;
using qel::Poll;
using qel::Task;
using qel::Waker;

// A value that arrives later, possibly from another thread; its future is pending until then.
template<typename T> class Gate {
public:
    // The value is stored before the wake, so the poll that follows finds it. The lock is released
    // first, so a poll started by the wake on another thread need not wait for it.
    void open(T value)
    {
        {
            std::lock_guard lock(m_state->mutex);
            m_state->value = std::move(value);
        }
        m_state->waker.wake();
    }

    // Shares ownership of the state, so a wait held by a suspended task stays valid even if its
    // Gate is destroyed first.
    class Wait final : public qel::Future<T> {
    public:
        explicit Wait(std::shared_ptr<typename Gate::State> state)
            : m_state(std::move(state))
        { }
        Poll<T> poll(Context& cx) override
        {
            ++m_state->polls;
            // Registering comes before looking at the value. If open() stores after the check
            // below, its wake finds this waker; if it stored earlier, the check sees the value. In
            // the other order, an open() between the two steps would wake nobody and the task
            // would sleep forever.
            m_state->waker.register_waker(cx.waker());
            std::lock_guard lock(m_state->mutex);
            if (m_state->value)
                return std::move(*m_state->value);
            return qel::pending;
        }

    private:
        std::shared_ptr<typename Gate::State> m_state;
    };
    Wait wait() { return Wait(m_state); }
    int polls() const { return m_state->polls; }

    struct State {
        std::mutex mutex;
        std::optional<T> value;
        qel::AtomicWaker waker;
        std::atomic<int> polls { 0 };
    };

private:
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// The waker captures the shared counter, not this struct, so its clones may outlive it. `count`
// has to be declared before `waker`, whose initialiser copies it.
struct CountingWaker {
    std::shared_ptr<std::atomic<int>> count = std::make_shared<std::atomic<int>>(0);
    Waker waker = Waker::from_fn([count = count] { ++*count; });
};

TEST(Future, TaskIsLazyAndAnswersItsValueOnce)
{
    bool started = false;
    // Captures live in the lambda object and not in the coroutine, so `body` has to outlive the
    // task it makes. The same holds for the other capturing bodies below.
    auto body = [&]() -> Task<int> {
        started = true;
        co_return 42;
    };
    Task<int> task = body();
    EXPECT_FALSE(started);

    CountingWaker w;
    Context cx(w.waker);
    Poll<int> result = task.poll(cx);
    ASSERT_TRUE(result.is_ready());
    EXPECT_EQ(result.take(), 42);
    EXPECT_TRUE(task.is_done());
    try {
        (void)task.poll(cx);
        FAIL() << "a finished task was polled without a panic";
    } catch (const qel::Panic& panic) {
        EXPECT_EQ(panic.text(), "qel future: a task was polled after it finished");
    }
}

TEST(Future, PendingPollHasNoValue)
{
    Poll<int> poll = qel::pending;
    EXPECT_TRUE(poll.is_pending());
    EXPECT_THROW(poll.value(), qel::Panic);
}

TEST(Future, AwaitSuspendsUntilTheInnerFutureIsReadyAndRepollsOnlyIt)
{
    Gate<int> gate;
    int resumed = 0;
    auto body = [&]() -> Task<std::string> {
        int value = co_await gate.wait();
        ++resumed;
        co_return std::to_string(value + 1);
    };
    Task<std::string> task = body();
    CountingWaker w;
    Context cx(w.waker);

    EXPECT_TRUE(task.poll(cx).is_pending());
    EXPECT_TRUE(task.poll(cx).is_pending()); // a spurious poll re-polls the gate, the body stays suspended
    EXPECT_EQ(gate.polls(), 2);
    EXPECT_EQ(resumed, 0);
    EXPECT_EQ(*w.count, 0);

    gate.open(41);
    // Both pending polls registered with the same slot, which keeps one waker, so opening the gate
    // wakes once and not twice.
    EXPECT_EQ(*w.count, 1);
    Poll<std::string> result = task.poll(cx);
    ASSERT_TRUE(result.is_ready());
    EXPECT_EQ(result.take(), "42");
    EXPECT_EQ(resumed, 1);
}

TEST(Future, NestedTasksShareTheOuterWaker)
{
    Gate<int> first;
    Gate<int> second;
    std::vector<int> seen;
    auto inner = [&](Gate<int>& gate) -> Task<int> { co_return 10 * co_await gate.wait(); };
    auto outer = [&]() -> Task<void> {
        seen.push_back(co_await inner(first));
        // Making the task runs none of it; the second gate is first polled by the co_await on the
        // next line.
        Task<int> later = inner(second);
        seen.push_back(co_await later);
    };

    qel_test::ManualExecutor executor;
    size_t id = executor.spawn(outer());
    executor.run_ready();
    EXPECT_FALSE(executor.is_done(id));
    // The answer is the number of polls made: a parked task is not polled again until its waker is
    // called.
    EXPECT_EQ(executor.run_ready(), 0u); // nothing woke it

    first.open(1);
    executor.run_ready();
    EXPECT_EQ(seen, std::vector<int>({ 10 }));
    second.open(2);
    executor.run_ready();
    EXPECT_TRUE(executor.is_done(id));
    EXPECT_EQ(seen, std::vector<int>({ 10, 20 }));
    // The first poll parks at the first gate, the second passes it and parks at the second gate,
    // and the third finishes.
    EXPECT_EQ(executor.polls(id), 3u);
}

TEST(Future, WakeFromAnotherThreadResumesTheTask)
{
    Gate<std::string> gate;
    std::string received;
    auto body = [&]() -> Task<void> { received = co_await gate.wait(); };

    qel_test::ManualExecutor executor;
    executor.spawn(body());
    executor.run_ready();
    // The task is parked before the thread starts, so only the wake from that thread can bring it
    // back.
    EXPECT_EQ(executor.ready_count(), 0u);

    std::thread opener([&] { gate.open("from the worker"); });
    bool done = executor.run_until_done();
    opener.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(received, "from the worker");
}

TEST(Future, FailureOfTheBodyIsRethrownByPoll)
{
    auto body = []() -> Task<int> {
        qel::panic("qel test: broken");
        // Never reached, but it makes the lambda a coroutine. Without it the panic would leave the
        // call to body() instead of the poll.
        co_return 0;
    };
    Task<int> task = body();
    CountingWaker w;
    Context cx(w.waker);
    try {
        (void)task.poll(cx);
        FAIL() << "no failure";
    } catch (const qel::Panic& panic) {
        EXPECT_EQ(panic.text(), "qel test: broken");
    }
    // A task that ended by an exception counts as finished too.
    EXPECT_TRUE(task.is_done());
}

// Fails on its second poll, that is after the coroutine already suspended on it.
class FailsLater final : public qel::Future<int> {
public:
    Poll<int> poll(Context&) override
    {
        // The counter is read before it goes up: 0 on the first poll gives pending, 1 on the
        // second goes on to the panic.
        if (m_polls++ == 0)
            return qel::pending;
        qel::panic("qel test: inner failed");
    }

private:
    int m_polls { 0 };
};

TEST(Future, FailureOfAnAwaitedFutureSurfacesAtTheAwait)
{
    std::string caught;
    auto body = [&]() -> Task<int> {
        FailsLater inner;
        try {
            co_return co_await inner;
        } catch (const qel::Panic& panic) {
            caught = panic.text();
        }
        co_return -1;
    };
    Task<int> task = body();
    CountingWaker w;
    Context cx(w.waker);
    // Suspends inside the `try` block, so the failure of the second poll is thrown at the co_await
    // and the body's own handler catches it.
    EXPECT_TRUE(task.poll(cx).is_pending());
    Poll<int> result = task.poll(cx);
    ASSERT_TRUE(result.is_ready());
    EXPECT_EQ(result.take(), -1);
    EXPECT_EQ(caught, "qel test: inner failed");
}

TEST(Future, DroppingASuspendedTaskDestroysItsLocals)
{
    auto alive = std::make_shared<int>(0);
    Gate<int> gate;
    std::weak_ptr<int> watch = alive;
    {
        // As a by-value parameter, `held` is moved into the coroutine's own storage, so the value
        // is released only when that storage is destroyed.
        auto body = [&gate](std::shared_ptr<int> held) -> Task<void> {
            co_await gate.wait();
            *held += 1;
        };
        Task<void> task = body(std::move(alive));
        CountingWaker w;
        Context cx(w.waker);
        EXPECT_TRUE(task.poll(cx).is_pending());
        EXPECT_FALSE(watch.expired());
    }
    // The gate was never opened: destroying the suspended task was enough to free what it held.
    EXPECT_TRUE(watch.expired());
}

TEST(Waker, ClonesWakeTheSameTarget)
{
    CountingWaker w;
    Waker copy = w.waker;
    EXPECT_TRUE(copy.will_wake(w.waker));
    copy.wake();
    w.waker.wake();
    EXPECT_EQ(*w.count, 2);

    CountingWaker other;
    EXPECT_FALSE(other.waker.will_wake(w.waker));
    Waker none;
    EXPECT_FALSE(none);
    none.wake(); // wakes nothing, does not crash
}

// A raw waker carries just a function and one word, so the total has to be a global. It is atomic
// because one wake comes from another thread.
std::atomic<uint64_t> g_raw_woken { 0 };
void add_raw_word(uint64_t word) noexcept
{
    g_raw_woken += word;
}
// Paired with the word 7 below to show that equal words do not make equal wakers when the
// functions differ.
void other_raw_wake(uint64_t) noexcept
{ }

TEST(Waker, RawWakersCarryTheirWordAcrossClonesAndThreads)
{
    g_raw_woken = 0;
    Waker waker = Waker::from_raw(&add_raw_word, 7);
    Waker copy = waker;
    EXPECT_TRUE(waker);
    EXPECT_TRUE(copy.will_wake(waker));
    copy.wake();
    std::thread([waker] { waker.wake(); }).join();
    // Two wakes add the word 7 each; the join before this makes the thread's share visible.
    EXPECT_EQ(g_raw_woken, 14u);

    EXPECT_FALSE(waker.will_wake(Waker::from_raw(&add_raw_word, 8)));
    EXPECT_FALSE(waker.will_wake(Waker::from_raw(&other_raw_wake, 7)));
    CountingWaker shared;
    // A raw waker and one made by from_fn are never the same target, whichever side asks.
    EXPECT_FALSE(waker.will_wake(shared.waker));
    EXPECT_FALSE(shared.waker.will_wake(waker));
}

TEST(Waker, FnWakersKeepOneStateForAllClones)
{
    // A captured reference is carried inline; clones wake the same place.
    int wakes = 0;
    Waker by_ref = Waker::from_fn([&wakes] { ++wakes; });
    Waker by_ref_copy = by_ref;
    by_ref.wake();
    by_ref_copy.wake();
    EXPECT_EQ(wakes, 2);
    EXPECT_TRUE(by_ref_copy.will_wake(by_ref));

    // A callable that changes its own state is shared, so every clone advances the same count.
    int last = 0;
    Waker counting = Waker::from_fn([n = 0, &last]() mutable { last = ++n; });
    Waker counting_copy = counting;
    counting.wake();
    counting_copy.wake();
    // With a separate `n` in each clone, the second wake would have stored 1 again.
    EXPECT_EQ(last, 2);
    EXPECT_TRUE(counting_copy.will_wake(counting));
}

TEST(AtomicWaker, KeepsOnlyTheLatestRegistrationAndWakesItOnce)
{
    CountingWaker first;
    CountingWaker second;
    qel::AtomicWaker slot;
    slot.register_waker(first.waker);
    slot.register_waker(second.waker);
    slot.wake();
    slot.wake(); // taken by the first wake
    // Its registration was replaced before the first wake, so it is never called.
    EXPECT_EQ(*first.count, 0);
    EXPECT_EQ(*second.count, 1);
    EXPECT_FALSE(slot.take().has_value());
}

} // namespace
