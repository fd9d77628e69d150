/*
 * Runs queued jobs on detached worker threads that share one reference-counted state. `enqueue`
 * pushes a job and decides under the same lock whether to start a worker or wake a sleeping one;
 * `worker_loop` takes jobs from the front and runs them with the lock released. Each worker holds
 * its own reference to the state, so the pool object may go while workers still run.
 */
#include "qel_async/blocking.hpp"

#include "qel_async/thread.hpp"

#include "qel_base/log.hpp"
#include "qel_base/panic.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace qel_async {

struct BlockingPool::State {
    mutable std::mutex lock;
    std::condition_variable wake;
    std::deque<BlockingJob> queue;
    size_t workers { 0 };
    size_t idle { 0 };
    size_t limit { 4 };
    std::chrono::nanoseconds idle_timeout { default_idle_timeout };
};

size_t BlockingPool::limit_for(size_t parallelism)
{
    if (parallelism == 0)
        return 4;
    return std::clamp<size_t>(parallelism, 4, 32);
}

BlockingPool::BlockingPool(size_t limit, std::chrono::nanoseconds idle_timeout)
    : m_state(std::make_shared<State>())
{
    // With a limit of 0 no worker could ever start, and queued jobs would wait forever.
    m_state->limit = std::max<size_t>(limit, 1);
    m_state->idle_timeout = idle_timeout;
}

size_t BlockingPool::limit() const
{
    return m_state->limit;
}

size_t BlockingPool::workers() const
{
    std::lock_guard guard(m_state->lock);
    return m_state->workers;
}

size_t BlockingPool::idle() const
{
    std::lock_guard guard(m_state->lock);
    return m_state->idle;
}

void BlockingPool::enqueue(BlockingJob job)
{
    auto& state = *m_state;
    std::unique_lock guard(state.lock);
    state.queue.push_back(std::move(job));
    // A notified worker stays counted in `idle` until it retakes the lock, so the queue length is
    // compared, not just `idle` with 0: with 1 idle worker, a second quick job gives 2 > 1 and
    // starts another thread.
    if (state.queue.size() > state.idle && state.workers < state.limit) {
        if (spawn_detached("qel-blocking", [s = m_state] { worker_loop(s); })) {
            ++state.workers;
            state.wake.notify_one();
        } else if (state.workers > 0) {
            state.wake.notify_one();
        } else {
            // Nobody could ever run it: do the work here rather than let the caller wait forever.
            BlockingJob own = std::move(state.queue.back());
            state.queue.pop_back();
            guard.unlock();
            own();
        }
        return;
    }
    state.wake.notify_one();
}

void BlockingPool::worker_loop(std::shared_ptr<State> shared)
{
    auto& state = *shared;
    std::unique_lock guard(state.lock);
    while (true) {
        while (state.queue.empty()) {
            ++state.idle;
            auto status = state.wake.wait_for(guard, state.idle_timeout);
            --state.idle;
            // Leaving is decided and counted under the lock, so `enqueue` never counts on a worker
            // that is about to end. A time-out that finds a job queued still takes it.
            if (state.queue.empty() && status == std::cv_status::timeout) {
                --state.workers;
                return;
            }
        }
        BlockingJob job = std::move(state.queue.front());
        state.queue.pop_front();
        guard.unlock();
        if (auto failure = qel::contain([&] { job(); }))
            QEL_LOG_ERROR("qel_async::blocking", "blocking job failed: {}", *failure);
        // Destroys the captures before relocking: an unsent sender among them wakes its task, and
        // that code may need this lock.
        job = nullptr;
        guard.lock();
    }
}

BlockingPool& blocking_pool()
{
    static BlockingPool* pool = new BlockingPool(
        BlockingPool::limit_for(std::thread::hardware_concurrency()), BlockingPool::default_idle_timeout);
    return *pool;
}

void blocking_enqueue(BlockingJob job)
{
    blocking_pool().enqueue(std::move(job));
}

} // namespace qel_async
