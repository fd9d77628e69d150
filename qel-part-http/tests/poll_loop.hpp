// A caller's event loop for the transport tests: poll(2) over the watched descriptors, timers and posted tasks, run by
// the test thread whenever it waits. Installed as the thread's loop watch, it makes the libcurl transport drive its
// exchanges on that thread.
#pragma once

#include "qel_base/loop_watch.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace test_support {

class PollLoop final : public qel::LoopWatch, public std::enable_shared_from_this<PollLoop> {
public:
    using Clock = std::chrono::steady_clock;

    PollLoop()
        : m_wake(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
    { }
    ~PollLoop() override { ::close(m_wake); }

    void watch_fd(int fd, qel::FdEvents events, qel::SharedFn<void(qel::FdEvents)> ready) override
    {
        m_fds[fd] = { events, std::move(ready) };
    }
    void unwatch_fd(int fd) override { m_fds.erase(fd); }
    uint64_t start_timer(uint32_t delay_ms, std::move_only_function<void()> fire) override
    {
        uint64_t id = ++m_last_timer;
        m_timers.emplace(id, Timer { Clock::now() + std::chrono::milliseconds(delay_ms), std::move(fire) });
        return id;
    }
    void cancel_timer(uint64_t id) override { m_timers.erase(id); }
    void post(std::move_only_function<void()> task) override
    {
        {
            std::lock_guard guard(m_lock);
            m_posted.push_back(std::move(task));
        }
        uint64_t one = 1;
        (void)!::write(m_wake, &one, sizeof one);
    }

    size_t watched_fd_count() const { return m_fds.size(); }
    size_t timer_count() const { return m_timers.size(); }

    // Runs what is ready, waiting at most `limit` for something to be.
    void run_once(std::chrono::milliseconds limit)
    {
        auto now = Clock::now();
        auto wait = limit;
        for (auto& [id, timer] : m_timers)
            wait = std::min(wait,
                std::max(
                    std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(timer.deadline - now)));
        std::vector<pollfd> polled { { m_wake, POLLIN, 0 } };
        for (auto& [fd, watch] : m_fds) {
            short events = short((qel::has_events(watch.events, qel::FdEvents::Read) ? POLLIN : 0)
                | (qel::has_events(watch.events, qel::FdEvents::Write) ? POLLOUT : 0));
            polled.push_back({ fd, events, 0 });
        }
        ::poll(polled.data(), polled.size(), int(wait.count()));
        if (polled[0].revents) {
            uint64_t count;
            (void)!::read(m_wake, &count, sizeof count);
        }
        for (size_t i = 1; i < polled.size(); ++i) {
            short got = polled[i].revents;
            if (!got)
                continue;
            // Looked up again: an earlier callback of this pass may have ended or replaced the watch.
            auto found = m_fds.find(polled[i].fd);
            if (found == m_fds.end())
                continue;
            bool broken = got & (POLLERR | POLLHUP | POLLNVAL);
            auto events = qel::FdEvents(((got & POLLIN) || broken ? 1 : 0) | ((got & POLLOUT) || broken ? 2 : 0));
            auto ready = found->second.ready;
            ready(events);
        }
        now = Clock::now();
        std::vector<uint64_t> due;
        for (auto& [id, timer] : m_timers) {
            if (timer.deadline <= now)
                due.push_back(id);
        }
        for (uint64_t id : due) {
            auto found = m_timers.find(id);
            if (found == m_timers.end())
                continue;
            auto fire = std::move(found->second.fire);
            m_timers.erase(found);
            fire();
        }
        std::vector<std::move_only_function<void()>> posted;
        {
            std::lock_guard guard(m_lock);
            posted.swap(m_posted);
        }
        for (auto& task : posted)
            task();
    }

    // Runs the loop until `done` answers true or `limit` has passed; answers `done()`.
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit)
    {
        auto deadline = Clock::now() + limit;
        while (!done()) {
            auto now = Clock::now();
            if (now >= deadline)
                return done();
            // In short slices: what `done` looks at may also change on another thread.
            run_once(
                std::min(std::chrono::milliseconds(10), std::chrono::ceil<std::chrono::milliseconds>(deadline - now)));
        }
        return true;
    }

private:
    struct Watch {
        qel::FdEvents events;
        qel::SharedFn<void(qel::FdEvents)> ready;
    };
    struct Timer {
        Clock::time_point deadline;
        std::move_only_function<void()> fire;
    };

    int m_wake;
    std::map<int, Watch> m_fds;
    std::map<uint64_t, Timer> m_timers;
    uint64_t m_last_timer { 0 };
    std::mutex m_lock;
    std::vector<std::move_only_function<void()>> m_posted;
};

// While alive, a poll loop is this thread's loop watch.
struct LoopScope {
    std::shared_ptr<PollLoop> loop = std::make_shared<PollLoop>();

    LoopScope() { qel::set_thread_loop_watch(loop); }
    ~LoopScope() { qel::set_thread_loop_watch({}); }
    LoopScope(const LoopScope&) = delete;
    LoopScope& operator=(const LoopScope&) = delete;
};

// The poll loop installed on this thread, if any.
inline std::shared_ptr<PollLoop> thread_poll_loop()
{
    return std::dynamic_pointer_cast<PollLoop>(qel::thread_loop_watch());
}

} // namespace test_support
