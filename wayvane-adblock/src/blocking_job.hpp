// A job on the blocking-work pool as a future that a blocker task can `co_await`: ready with the job's value, or with
// none when the job was dropped without running.
#pragma once

#include "qel_async/blocking.hpp"
#include "qel_base/future.hpp"

#include <optional>
#include <type_traits>
#include <utility>

namespace wayvane_adblock::detail {

template<typename T> class BlockingJobFuture final : public qel::Future<std::optional<T>> {
public:
    explicit BlockingJobFuture(qel_async::BlockingTask<T> task)
        : m_task(std::move(task))
    { }

    qel::Poll<std::optional<T>> poll(qel::Context& context) override
    {
        auto result = m_task.poll(context);
        if (result.is_pending())
            return qel::pending;
        auto value = result.take();
        if (!value)
            return std::optional<T>();
        return std::optional<T>(std::move(*value));
    }

private:
    qel_async::BlockingTask<T> m_task;
};

template<typename F, typename T = std::invoke_result_t<F&>> BlockingJobFuture<T> run_blocking(F closure)
{
    return BlockingJobFuture<T>(qel_async::spawn_blocking(std::move(closure)));
}

} // namespace wayvane_adblock::detail
