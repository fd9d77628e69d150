// A minimal executor for tests: tasks are polled only when woken, on the thread that calls run_ready.
#pragma once

#include "qel_base/future.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace qel_test {

class ManualExecutor {
public:
    // Returns the task's index; the task is scheduled for its first poll.
    size_t spawn(qel::Task<void> task)
    {
        auto entry = std::make_shared<Entry>(this, m_entries.size());
        m_entries.push_back({ std::move(task), entry, 0 });
        schedule(entry->index);
        return entry->index;
    }

    // Polls every woken task once; answers how many polls ran.
    size_t run_ready()
    {
        std::deque<size_t> ready;
        {
            std::lock_guard lock(m_mutex);
            ready.swap(m_ready);
        }
        size_t polls = 0;
        for (size_t index : ready) {
            auto& slot = m_entries[index];
            if (slot.task.is_done())
                continue;
            qel::Waker waker(slot.entry);
            qel::Context cx(waker);
            ++slot.polls;
            ++polls;
            (void)slot.task.poll(cx);
        }
        return polls;
    }

    // Runs woken tasks, waiting for wakes from other threads, until every task finished or the timeout passed.
    bool run_until_done(std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!all_done()) {
            run_ready();
            if (all_done())
                return true;
            std::unique_lock lock(m_mutex);
            if (!m_wake.wait_until(lock, deadline, [&] { return !m_ready.empty(); }))
                return false;
        }
        return true;
    }

    bool all_done() const
    {
        for (const auto& slot : m_entries) {
            if (!slot.task.is_done())
                return false;
        }
        return true;
    }
    bool is_done(size_t index) const { return m_entries[index].task.is_done(); }
    size_t polls(size_t index) const { return m_entries[index].polls; }
    size_t ready_count()
    {
        std::lock_guard lock(m_mutex);
        return m_ready.size();
    }

private:
    struct Entry final : qel::WakeTarget {
        Entry(ManualExecutor* executor, size_t index)
            : executor(executor)
            , index(index)
        { }
        void wake() noexcept override { executor->schedule(index); }
        ManualExecutor* executor;
        size_t index;
    };
    struct Slot {
        qel::Task<void> task;
        std::shared_ptr<Entry> entry;
        size_t polls;
    };

    void schedule(size_t index)
    {
        {
            std::lock_guard lock(m_mutex);
            for (size_t queued : m_ready) {
                if (queued == index)
                    return;
            }
            m_ready.push_back(index);
        }
        m_wake.notify_all();
    }

    std::vector<Slot> m_entries;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<size_t> m_ready;
};

} // namespace qel_test
