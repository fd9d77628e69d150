// What the event loop running on a thread offers to code on that thread that drives its own non-blocking I/O: watches
// on file descriptors, one-shot timers and posting. Such code runs where its results are consumed instead of on a
// thread of its own that then has to wake the consumer. The loop's owner installs one for its thread; code that finds
// none keeps its own threads. Nothing here ever blocks or runs a loop itself.
#pragma once

#include "qel_base/shared_fn.hpp"

#include <cstdint>
#include <functional>
#include <memory>

namespace qel {

enum class FdEvents : uint8_t { NoEvents = 0, Read = 1, Write = 2, ReadWrite = 3 };

inline bool has_events(FdEvents set, FdEvents wanted)
{
    return (uint8_t(set) & uint8_t(wanted)) != 0;
}

// Every call but `post` is made on the loop's thread; every callback runs there, from the loop, never inside the call
// that set it up.
class LoopWatch {
public:
    virtual ~LoopWatch() = default;
    // Watches `fd` for `events`, replacing any earlier watch on it; `ready` is told what the descriptor is ready for
    // (an error or a hang-up counts as both).
    virtual void watch_fd(int fd, FdEvents events, SharedFn<void(FdEvents)> ready) = 0;
    // Ends the watch on `fd`, if any: its callback does not run again.
    virtual void unwatch_fd(int fd) = 0;
    // Runs `fire` once, `delay_ms` from now; answers a nonzero id for `cancel_timer`.
    virtual uint64_t start_timer(uint32_t delay_ms, std::move_only_function<void()> fire) = 0;
    // A timer that has fired or was cancelled already is ignored.
    virtual void cancel_timer(uint64_t id) = 0;
    // Any thread: runs `task` on the loop's thread soon.
    virtual void post(std::move_only_function<void()> task) = 0;
};

// The watch of the loop running on this thread; null when none is installed or it has gone.
std::shared_ptr<LoopWatch> thread_loop_watch();
// Installs the watch of this thread's loop; an empty pointer removes it. Only a weak reference is kept.
void set_thread_loop_watch(std::weak_ptr<LoopWatch> watch);

} // namespace qel
