// Where each frame's time went, for benches that watch the program from outside: with QEL_FRAME_TRACE naming a file,
// every frame of every window appends one line to it, in CLOCK_MONOTONIC milliseconds (the X server's clock):
//   frame <start> busy <ms> posted <ms> tasks <n> longest <ms> idle <ms> layout <ms> paint <ms> end <end> keys <k>...
// busy: the main thread's time out of its poll since the previous frame ended, posted: the part of it spent in posted
// tasks (worker answers, the framework's flushes), idle: the time it slept; each key received meanwhile is
// <server time>@<received>. Off, it costs one test of a flag per posted task.
#pragma once

#include <cstdint>

namespace qel_toolkit_gtk::frame_trace {

// Reads QEL_FRAME_TRACE once; from then on, when it names a file, every window's frames are traced.
void install();

namespace detail {
extern bool g_on;
int64_t task_began();
void task_ended(int64_t began);
} // namespace detail

// Counts the time of a posted task run on the main thread (once, when scopes nest).
class TaskScope {
public:
    TaskScope()
        : m_began(detail::g_on ? detail::task_began() : -1)
    { }
    ~TaskScope()
    {
        if (m_began >= 0)
            detail::task_ended(m_began);
    }
    TaskScope(const TaskScope&) = delete;
    TaskScope& operator=(const TaskScope&) = delete;

private:
    int64_t m_began;
};

} // namespace qel_toolkit_gtk::frame_trace
