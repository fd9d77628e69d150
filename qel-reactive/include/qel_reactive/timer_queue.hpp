// The process-wide queue of one-shot timers: a min-heap by deadline, then insertion. Any thread may schedule; the
// lock is held only while the heap is read or changed, never while a callback runs.
#pragma once

#include "qel_reactive/runtime.hpp"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

namespace qel_reactive {

using TimerClock = std::chrono::steady_clock;
using Deadline = TimerClock::time_point;

class TimerQueue {
public:
    // Adds a callback due at `deadline`; equal deadlines run in the order they were added.
    void push(Deadline deadline, Callback callback);
    // Takes the first entry when it is due at `now`.
    std::optional<Callback> pop_due(Deadline now);
    // Runs every entry due at the later of the clock and `deadline`, including entries that callbacks add and that
    // are already due.
    void run_due(Deadline deadline);
    size_t size() const;

private:
    struct Entry {
        Deadline deadline;
        uint64_t number;
        Callback callback;
    };
    static bool later(const Entry& a, const Entry& b);

    mutable std::mutex m_mutex;
    uint64_t m_counter { 0 };
    std::vector<Entry> m_heap;
};

TimerQueue& timer_queue();

// Adds the callback to the process-wide queue, due after `delay_ms`, and answers the wake-up task that runs what is
// due by then.
Callback schedule_timer(uint32_t delay_ms, Callback callback);
void run_due_timers(Deadline deadline);

} // namespace qel_reactive
