// The blocking-work pool: jobs that may block run on "qel-blocking" workers, never on the interface thread. The pool
// grows while queued jobs outnumber idle workers (up to its limit) and each worker ends after an idle wait, so a quiet
// process keeps no thread. Results come back through a `OneShot` as a `BlockingTask` future.
#pragma once

#include "qel_async/oneshot.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <type_traits>

namespace qel_async {

using BlockingJob = std::move_only_function<void()>;

class BlockingPool {
public:
    static constexpr std::chrono::seconds default_idle_timeout { 2 };

    // The worker limit for a machine: its parallelism clamped to 4..32 (4 when unknown, given as 0).
    static size_t limit_for(size_t parallelism);

    BlockingPool(size_t limit, std::chrono::nanoseconds idle_timeout);

    // Queues a job. When no worker exists and none can be started, runs it at once on the calling thread.
    void enqueue(BlockingJob job);

    size_t limit() const;
    size_t workers() const;
    size_t idle() const;

private:
    struct State;
    static void worker_loop(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};

// The process-wide pool, created on first use with the machine's limit and a 2-second idle time-out.
BlockingPool& blocking_pool();
void blocking_enqueue(BlockingJob job);

// The future of a job run by `spawn_blocking`: ready with the job's value, or with `SenderGone` when the job ended
// without one. Dropping it before the job starts means the job is skipped; a running job is not interrupted. A task
// on an executor awaits it with `co_await`.
template<typename T> class BlockingTask final : public qel::Future<std::expected<T, SenderGone>> {
public:
    BlockingTask(OneShotReceiver<T> receiver, std::shared_ptr<std::atomic<bool>> cancelled)
        : m_receiver(std::move(receiver))
        , m_cancelled(std::move(cancelled))
    { }
    BlockingTask(BlockingTask&&) noexcept = default;
    BlockingTask& operator=(BlockingTask&&) noexcept = default;
    ~BlockingTask()
    {
        if (m_cancelled)
            m_cancelled->store(true);
    }

    qel::Poll<std::expected<T, SenderGone>> poll(qel::Context& context) override { return m_receiver.poll(context); }

private:
    OneShotReceiver<T> m_receiver;
    std::shared_ptr<std::atomic<bool>> m_cancelled;
};

template<typename F, typename T = std::invoke_result_t<F&>>
BlockingTask<T> spawn_blocking(F closure, BlockingPool& pool = blocking_pool())
{
    auto [sender, receiver] = make_oneshot<T>();
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    pool.enqueue([closure = std::move(closure), sender = std::move(sender), cancelled]() mutable {
        if (cancelled->load())
            return; // the unsent sender closes the slot as it goes
        sender.send(closure());
    });
    return BlockingTask<T>(std::move(receiver), std::move(cancelled));
}

} // namespace qel_async
