// The main-thread task executor: tasks are futures without a result, kept in the thread's core state, polled once
// when spawned and again on the interface thread each time they are woken. A wake from any thread posts one closure
// through the main poster; there is no run queue and no executor thread.
#pragma once

#include "qel_base/future.hpp"

#include <atomic>
#include <concepts>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace qel_core {

using LocalTaskBox = std::unique_ptr<qel::Future<void>>;

} // namespace qel_core

namespace qel_core::present {

inline constexpr std::string_view log_target = "qel_core::present";

// Registers the task and polls it once before returning; answers its id, or 0 when the executor refused it (shut
// down, or the thread's state is gone), in which case the task is dropped unpolled. Ids start at 1 and are never
// reused within a thread.
uint64_t spawn_local_task(LocalTaskBox task);

template<typename F>
requires std::derived_from<F, qel::Future<void>> uint64_t spawn_local_task(F future)
{
    return spawn_local_task(LocalTaskBox(std::make_unique<F>(std::move(future))));
}

// Polls the task if it is at rest. A task that panics is finished as failed: it is removed and dropped, and the
// panic continues to the caller.
void poll_local_task(uint64_t id);
bool is_task_finished(uint64_t id);
void cancel_task(uint64_t id);
// Stops the executor for good and drops every task; only the first call has an effect.
void shutdown_tasks();

// Makes the executor the thread's reactive spawner.
void install_executor_spawner();

struct SleepShared {
    std::mutex mutex;
    std::optional<qel::Waker> waker;
    std::atomic<bool> fired { false };
};

// Completes once `ms` milliseconds have passed after its first poll, through the timer queue and the delayed poster;
// never within the poll that started it.
class Sleep final : public qel::Future<void> {
public:
    explicit Sleep(uint32_t ms)
        : m_shared(std::make_shared<SleepShared>())
        , m_ms(ms)
    { }
    qel::Poll<void> poll(qel::Context& cx) override;

private:
    std::shared_ptr<SleepShared> m_shared;
    uint32_t m_ms;
    bool m_started { false };
};

inline Sleep sleep(uint32_t ms)
{
    return Sleep(ms);
}

// Completes at its first poll when no frame showing the keys handled so far is pending; else once that frame has been
// drawn (the key frame hook of qel_reactive/hooks.hpp). What a key started and would change on the screen (an answer
// to what was typed) waits behind it, so that it never holds back the frame that shows the key.
class PastKeyFrame final : public qel::Future<void> {
public:
    PastKeyFrame()
        : m_shared(std::make_shared<SleepShared>())
    { }
    qel::Poll<void> poll(qel::Context& cx) override;

private:
    std::shared_ptr<SleepShared> m_shared;
    bool m_started { false };
};

inline PastKeyFrame past_key_frame()
{
    return PastKeyFrame();
}

} // namespace qel_core::present
