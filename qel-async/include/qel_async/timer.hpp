// The process-wide timer facility: any thread schedules a one-shot callback after a delay and may cancel it by id.
// Every callback runs on the one "qel-timers" thread, started by the first request and never stopped. Callbacks must
// be short: a slow one delays every later timer. The facility never holds its lock while a callback runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

namespace qel_async {

using TimerCallback = std::move_only_function<void()>;
using TimerClock = std::chrono::steady_clock;

// Schedules `callback` to run once on "qel-timers" after `delay` (negative counts as zero). The id is never 0.
// Safe from any thread, including from inside a running callback.
uint64_t timer_schedule(std::chrono::nanoseconds delay, TimerCallback callback);

// Drops the callback of `id` unless the timer thread has already taken it. Unknown or spent ids are ignored.
void timer_cancel(uint64_t id);

// The bookkeeping behind the facility: a min-heap of deadlines beside the table that owns the callbacks. Cancelling
// only removes the callback; the heap entry stays until it reaches the top and is then skipped.
class TimerQueue {
public:
    struct Entry {
        TimerClock::time_point deadline;
        uint64_t id;
    };

    // Adds a timer and gives its id (1 for the first).
    uint64_t schedule(TimerClock::time_point deadline, TimerCallback callback);
    // Drops a pending callback; answers whether one was pending.
    bool cancel(uint64_t id);
    // The earliest entry's deadline, dead or alive.
    std::optional<TimerClock::time_point> next_deadline() const;
    // Pops the earliest entry when its deadline is at or before `now`. Answers none when nothing is due; otherwise
    // the entry's callback, or an empty callback for a cancelled entry.
    std::optional<TimerCallback> pop_due(TimerClock::time_point now);

    size_t heap_size() const { return m_heap.size(); }
    size_t pending() const { return m_callbacks.size(); }

private:
    static bool before(const Entry& a, const Entry& b);
    void sift_up(size_t index);
    void sift_down(size_t index);

    std::vector<Entry> m_heap;
    std::unordered_map<uint64_t, TimerCallback> m_callbacks;
    uint64_t m_last_id { 0 };
};

} // namespace qel_async
