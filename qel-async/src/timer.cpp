/*
 * Keeps timers in a binary heap ordered by deadline and runs due callbacks one at a time on a
 * single detached thread. `timer_schedule` and `timer_cancel` change the shared queue under the
 * state's lock; the thread loop sleeps until the top deadline, pops the entry, and releases the
 * lock for the callback. `TimerQueue` itself does no locking, so its user must serialize calls.
 */
#include "qel_async/timer.hpp"

#include "qel_async/thread.hpp"

#include "qel_base/log.hpp"
#include "qel_base/panic.hpp"

#include <condition_variable>
#include <mutex>

namespace qel_async {

bool TimerQueue::before(const Entry& a, const Entry& b)
{
    if (a.deadline != b.deadline)
        return a.deadline < b.deadline;
    // Ids only grow, so equal deadlines come out in the order they were scheduled.
    return a.id < b.id;
}

void TimerQueue::sift_up(size_t index)
{
    Entry entry = m_heap[index];
    while (index > 0) {
        size_t parent = (index - 1) / 2;
        if (!before(entry, m_heap[parent]))
            break;
        m_heap[index] = m_heap[parent];
        index = parent;
    }
    m_heap[index] = entry;
}

void TimerQueue::sift_down(size_t index)
{
    Entry entry = m_heap[index];
    size_t size = m_heap.size();
    while (true) {
        size_t child = 2 * index + 1;
        if (child >= size)
            break;
        if (child + 1 < size && before(m_heap[child + 1], m_heap[child]))
            ++child;
        if (!before(m_heap[child], entry))
            break;
        m_heap[index] = m_heap[child];
        index = child;
    }
    m_heap[index] = entry;
}

uint64_t TimerQueue::schedule(TimerClock::time_point deadline, TimerCallback callback)
{
    // Incrementing first makes the first id 1 and leaves 0 unused.
    uint64_t id = ++m_last_id;
    m_heap.push_back({ deadline, id });
    sift_up(m_heap.size() - 1);
    m_callbacks.emplace(id, std::move(callback));
    return id;
}

bool TimerQueue::cancel(uint64_t id)
{
    auto node = m_callbacks.extract(id);
    return !node.empty();
}

std::optional<TimerClock::time_point> TimerQueue::next_deadline() const
{
    if (m_heap.empty())
        return std::nullopt;
    return m_heap.front().deadline;
}

std::optional<TimerCallback> TimerQueue::pop_due(TimerClock::time_point now)
{
    if (m_heap.empty() || m_heap.front().deadline > now)
        return std::nullopt;
    uint64_t id = m_heap.front().id;
    // The last entry fills the hole at the root and then sinks to its place. With a single entry
    // this is a self-assignment and the pop empties the heap, hence the check before sifting.
    m_heap.front() = m_heap.back();
    m_heap.pop_back();
    if (!m_heap.empty())
        sift_down(0);
    // No node means the timer was cancelled. The empty callback tells the caller that an entry was
    // removed, whereas no value means nothing was due.
    auto node = m_callbacks.extract(id);
    if (node.empty())
        return TimerCallback {};
    return std::move(node.mapped());
}

namespace {

struct TimerState {
    std::mutex lock;
    std::condition_variable wake;
    TimerQueue queue;
    bool thread_started { false };
};

// Lives for the whole process: the timer thread is detached and may run while static destructors do.
TimerState& timer_state()
{
    static TimerState* state = new TimerState;
    return *state;
}

void timer_thread_loop(TimerState& state)
{
    std::unique_lock guard(state.lock);
    while (true) {
        // Read again after every wait, since a new timer may have become the earliest and wake-ups
        // can be spurious.
        auto deadline = state.queue.next_deadline();
        if (!deadline) {
            state.wake.wait(guard);
            continue;
        }
        auto now = TimerClock::now();
        if (*deadline > now) {
            state.wake.wait_until(guard, *deadline);
            continue;
        }
        auto callback = state.queue.pop_due(now);
        if (!callback || !*callback)
            continue;
        guard.unlock();
        if (auto failure = qel::contain([&] { (*callback)(); }))
            QEL_LOG_ERROR("qel_async::timer", "timer callback failed: {}", *failure);
        // Destroys the captures while unlocked, because their destructors may schedule or cancel
        // timers and the lock is not recursive.
        callback.reset();
        guard.lock();
    }
}

} // namespace

uint64_t timer_schedule(std::chrono::nanoseconds delay, TimerCallback callback)
{
    auto& state = timer_state();
    std::unique_lock guard(state.lock);
    if (delay < std::chrono::nanoseconds::zero())
        delay = std::chrono::nanoseconds::zero();
    auto now = TimerClock::now();
    // Compared by subtraction, because `now + delay` would already have overflowed by the time it
    // could be checked.
    if (delay > TimerClock::time_point::max() - now)
        qel::panic("overflow when adding duration to instant");
    uint64_t id
        = state.queue.schedule(now + std::chrono::duration_cast<TimerClock::duration>(delay), std::move(callback));
    // Tested and set under the lock, so two simultaneous first requests cannot start two threads.
    if (!state.thread_started) {
        // A thread that cannot be created is retried by the next request; until then the timers wait.
        state.thread_started = spawn_detached("qel-timers", [&state] { timer_thread_loop(state); });
    }
    state.wake.notify_one();
    return id;
}

void timer_cancel(uint64_t id)
{
    auto& state = timer_state();
    std::lock_guard guard(state.lock);
    // No wake-up is needed: the thread wakes at the dead entry's deadline, pops it and goes on.
    state.queue.cancel(id);
}

} // namespace qel_async
