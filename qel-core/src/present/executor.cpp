#include "qel_core/present/executor.hpp"

#include "core_state.hpp"
#include "qel_base/log.hpp"
#include "qel_reactive/hooks.hpp"
#include "qel_reactive/runtime.hpp"

#include <algorithm>

namespace qel_core::present {

namespace {

// A task's waker carries only the task id, so handing one out on every poll allocates nothing; a wake posts a poll of
// that id to the interface thread. Without a main poster this stops the program with the poster's message: the
// backend was not started.
void wake_task(uint64_t id) noexcept
{
    qel_reactive::post_to_main([id] { poll_local_task(id); });
}

bool take_rewoken(CoreState& state, uint64_t id)
{
    auto rewoken = state.rewoken.borrow_mut();
    return std::erase(*rewoken, id) > 0;
}

} // namespace

uint64_t spawn_local_task(LocalTaskBox task)
{
    CoreState* state = core_state();
    if (!state || state->tasks_shut_down)
        return 0;
    uint64_t id = state->next_task_id++;
    LocalTaskBox displaced;
    {
        auto tasks = state->tasks.borrow_mut();
        auto [it, inserted] = tasks->try_emplace(id);
        displaced = std::exchange(it->second, std::move(task));
    }
    displaced.reset();
    poll_local_task(id);
    return id;
}

void poll_local_task(uint64_t id)
{
    CoreState* state = core_state();
    if (!state || state->tasks_shut_down)
        return;
    LocalTaskBox task;
    bool known;
    {
        auto tasks = state->tasks.borrow_mut();
        auto it = tasks->find(id);
        known = it != tasks->end();
        if (known)
            task = std::move(it->second);
    }
    if (!task) {
        // Being polled further up the stack: poll again before it is put back. Unknown: a late wake.
        if (known)
            state->rewoken.borrow_mut()->push_back(id);
        return;
    }

    auto waker = qel::Waker::from_raw(&wake_task, id);
    qel::Context cx(waker);
    for (;;) {
        bool ready;
        try {
            ready = task->poll(cx).is_ready();
        } catch (...) {
            // A task that panicked is finished as failed, so whoever waits on it does not wait forever.
            state->tasks.borrow_mut()->erase(id);
            take_rewoken(*state, id);
            task.reset();
            throw;
        }
        if (ready) {
            state->tasks.borrow_mut()->erase(id);
            take_rewoken(*state, id);
            task.reset();
            return;
        }
        if (!take_rewoken(*state, id))
            break;
    }
    {
        auto tasks = state->tasks.borrow_mut();
        auto it = tasks->find(id);
        if (it != tasks->end()) {
            it->second = std::move(task);
            return;
        }
    }
    // Cancelled during its poll.
    task.reset();
}

bool is_task_finished(uint64_t id)
{
    CoreState* state = core_state();
    if (!state)
        return true;
    return !state->tasks.borrow()->contains(id);
}

void cancel_task(uint64_t id)
{
    CoreState* state = core_state();
    if (!state)
        return;
    LocalTaskBox removed;
    {
        auto tasks = state->tasks.borrow_mut();
        if (auto node = tasks->extract(id))
            removed = std::move(node.mapped());
    }
}

void shutdown_tasks()
{
    CoreState* state = core_state();
    if (!state || std::exchange(state->tasks_shut_down, true))
        return;
    std::unordered_map<uint64_t, LocalTaskBox> taken;
    {
        auto tasks = state->tasks.borrow_mut();
        taken = std::exchange(*tasks, {});
    }
    state->rewoken.borrow_mut()->clear();
    for (auto& [id, task] : taken) {
        if (!task)
            continue;
        if (qel::contain([&] { task.reset(); }))
            QEL_LOG_WARN(log_target, "an async task panicked during shutdown; continuing task cleanup");
    }
}

void install_executor_spawner()
{
    qel_reactive::install_spawner(qel_reactive::Spawner([](qel_reactive::LocalTask task) {
        uint64_t id = spawn_local_task(std::move(task));
        return qel_reactive::TaskHandle { id, qel::SharedFn<void()>([id] { cancel_task(id); }) };
    }));
}

namespace {

// Marks the wait over and wakes its task.
qel_reactive::Callback firing(std::shared_ptr<SleepShared> shared)
{
    return [shared = std::move(shared)] {
        shared->fired.store(true, std::memory_order_release);
        std::optional<qel::Waker> waker;
        {
            std::lock_guard lock(shared->mutex);
            waker = std::exchange(shared->waker, std::nullopt);
        }
        if (waker)
            waker->wake();
    };
}

// Whether the wait is over; otherwise keeps the context's waker for it.
bool fired_or_waiting(SleepShared& shared, qel::Context& cx)
{
    if (shared.fired.load(std::memory_order_acquire))
        return true;
    std::lock_guard lock(shared.mutex);
    shared.waker = cx.waker();
    return false;
}

} // namespace

qel::Poll<void> Sleep::poll(qel::Context& cx)
{
    if (fired_or_waiting(*m_shared, cx))
        return qel::ready;
    if (!std::exchange(m_started, true))
        qel_reactive::run_after_delay(m_ms, firing(m_shared));
    return qel::pending;
}

qel::Poll<void> PastKeyFrame::poll(qel::Context& cx)
{
    if (fired_or_waiting(*m_shared, cx))
        return qel::ready;
    if (!std::exchange(m_started, true)) {
        qel_reactive::Callback fire = firing(m_shared);
        if (!qel_reactive::defer_past_key_frame(fire))
            return qel::ready;
    }
    return qel::pending;
}

} // namespace qel_core::present
