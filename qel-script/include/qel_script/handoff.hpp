// The hand-off of one automation step from the script server's thread to the interface thread, with the stall
// watchdog: the step is posted, the server waits a bounded time for the reply, repeats retryable failures within the
// step's budget, and answers a stall when the interface thread does not respond. Never touches interface state on
// the server thread.
#pragma once

#include "qel_script_protocol/protocol.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace qel_script {

using qel_script_protocol::Step;
using qel_script_protocol::StepReply;

inline constexpr std::string_view app_starting = "the app is still starting";

// The process-wide capture revision counter; one number per request or case step, wrapping at 2^32.
uint32_t next_step_sequence();

// The least time the server waits for the interface thread: `QEL_SCRIPT_MAIN_TIMEOUT_SECS` when it is a positive
// finite number of seconds, else 30 seconds; bounded to a day so that the deadline stays representable.
std::chrono::nanoseconds main_timeout_from_env();
// A step's own budget: its time-out field when greater than 0, else 5 seconds (also bounded to a day).
std::chrono::nanoseconds step_budget(const Step& step);

struct ReplySlot;

// One attempt, owned by the posted closure. Dropped unrun, it closes the slot so the watchdog stops waiting at once.
class StepTask {
public:
    StepTask(
        std::shared_ptr<ReplySlot> slot, Step step, std::shared_ptr<std::atomic<bool>> abandoned, uint32_t sequence);
    StepTask(StepTask&&) noexcept = default;
    StepTask& operator=(StepTask&&) noexcept = default;
    ~StepTask();

    const Step& step() const { return m_step; }
    uint32_t sequence() const { return m_sequence; }
    bool abandoned() const { return m_abandoned->load(); }
    void send(StepReply reply);

private:
    std::shared_ptr<ReplySlot> m_slot;
    Step m_step;
    std::shared_ptr<std::atomic<bool>> m_abandoned;
    uint32_t m_sequence { 0 };
};

// Runs on the interface thread: skips an abandoned task, answers "the app is still starting" before a node tree
// exists, else the case runner's reply.
void run_posted_step(StepTask task);

// How the watchdog posts a task; the default posts through the backend's main-thread poster.
using TaskPoster = std::function<void(StepTask)>;

// Blocks the calling (server) thread for the whole request and answers the step's reply.
StepReply main_stall_watchdog(const Step& step, const TaskPoster& poster = {});

} // namespace qel_script
