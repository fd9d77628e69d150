/*
 * Carries script steps to the main thread and brings their replies back to the thread that waits.
 * main_stall_watchdog ties each attempt to a fresh ReplySlot through a StepTask, posts the task,
 * and blocks until a reply comes, the task is destroyed or the wait runs out. On the main thread
 * run_posted_step runs the step and answers through that slot, whose mutex guards both the reply
 * and the closed flag. Retryable failures are posted again until the step's budget is spent.
 */
#include "qel_script/handoff.hpp"

#include "qel_base/number_text.hpp"
#include "qel_core/tree/access.hpp"
#include "qel_reactive/hooks.hpp"
#include "qel_script/executor.hpp"

#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace qel_script {

namespace {

std::atomic<uint32_t> s_step_sequence { 0 };

constexpr double longest_wait_secs = 86400.0;

// The cap keeps the nanosecond count far inside int64_t: 86400 s is 8.64e13 ns, and 0.25 s becomes
// 250000000. Callers must rule out NaN first, because std::min would pass it on.
std::chrono::nanoseconds seconds_duration(double seconds)
{
    seconds = std::min(seconds, longest_wait_secs);
    return std::chrono::nanoseconds(int64_t(std::llround(seconds * 1e9)));
}

} // namespace

struct ReplySlot {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<StepReply> reply;
    bool closed { false };
};

uint32_t next_step_sequence()
{
    return s_step_sequence.fetch_add(1);
}

std::chrono::nanoseconds main_timeout_from_env()
{
    if (const char* text = std::getenv("QEL_SCRIPT_MAIN_TIMEOUT_SECS")) {
        auto seconds = qel::parse_float(text);
        // Zero, negative, infinite and unparsable values all fall through to the 30 second
        // default.
        if (seconds && std::isfinite(*seconds) && *seconds > 0)
            return seconds_duration(*seconds);
    }
    return std::chrono::seconds(30);
}

std::chrono::nanoseconds step_budget(const Step& step)
{
    auto own = qel_script_protocol::step_own_timeout(step);
    if (own && std::isfinite(*own) && *own > 0)
        return seconds_duration(*own);
    // Of the values left, only positive infinity passes this test and gets the longest wait. NaN
    // compares false and takes the default, as zero and negatives do.
    if (own && *own > 0)
        return seconds_duration(longest_wait_secs);
    return std::chrono::seconds(5);
}

StepTask::StepTask(
    std::shared_ptr<ReplySlot> slot, Step step, std::shared_ptr<std::atomic<bool>> abandoned, uint32_t sequence)
    : m_slot(std::move(slot))
    , m_step(std::move(step))
    , m_abandoned(std::move(abandoned))
    , m_sequence(sequence)
{ }

// Closing the slot wakes the waiter at once when a task is dropped unanswered.
StepTask::~StepTask()
{
    if (!m_slot)
        return;
    std::lock_guard lock(m_slot->mutex);
    m_slot->closed = true;
    m_slot->changed.notify_all();
}

void StepTask::send(StepReply reply)
{
    if (!m_slot)
        return;
    std::lock_guard lock(m_slot->mutex);
    // The first reply wins; a second one must not replace what the waiter may be about to read.
    if (!m_slot->closed && !m_slot->reply)
        m_slot->reply = std::move(reply);
    m_slot->changed.notify_all();
}

void run_posted_step(StepTask task)
{
    // The flag is set once the waiter gives up, so a step still queued by then never runs late.
    if (task.abandoned())
        return;
    if (!qel_core::tree::is_tree_installed()) {
        task.send(StepReply::failure(std::string(app_starting), true));
        return;
    }
    task.send(case_runner(task.step(), task.sequence()));
}

StepReply main_stall_watchdog(const Step& step, const TaskPoster& poster)
{
    using Clock = std::chrono::steady_clock;
    uint32_t sequence = next_step_sequence();
    auto started = Clock::now();
    auto budget = step_budget(step);
    // This wait applies to each attempt, while the budget only limits retries: with both defaults,
    // a 5 second step may wait 30 seconds for its answer.
    auto wait = std::max(budget, main_timeout_from_env());
    auto deadline = started + budget;
    while (true) {
        auto slot = std::make_shared<ReplySlot>();
        auto abandoned = std::make_shared<std::atomic<bool>>(false);
        StepReply reply;
        bool posted = true;
        {
            StepTask task(slot, step, abandoned, sequence);
            if (poster) {
                poster(std::move(task));
            } else if (qel_reactive::main_poster_installed()) {
                qel_reactive::post_to_main([task = std::move(task)]() mutable { run_posted_step(std::move(task)); });
            } else {
                // The backend has not installed its poster yet: the same answer as before the node tree exists.
                posted = false;
            }
        }
        if (!posted) {
            reply = StepReply::failure(std::string(app_starting), true);
        } else {
            std::unique_lock lock(slot->mutex);
            bool answered = slot->changed.wait_for(lock, wait, [&] { return slot->reply || slot->closed; });
            if (answered && slot->reply) {
                reply = std::move(*slot->reply);
            } else {
                abandoned->exchange(true);
                double seconds = std::chrono::duration<double>(wait).count();
                reply = StepReply::failure("main thread did not respond within "
                        + qel::format_integer(int64_t(std::llround(seconds)))
                        + "s — raise QEL_SCRIPT_MAIN_TIMEOUT_SECS if this machine is just slow",
                    false);
                reply.main_thread_stalled = true;
            }
        }
        if (reply.ok || !reply.retryable)
            return reply;
        // Checked after the attempt, so even a tiny budget gets one try.
        if (Clock::now() > deadline)
            return reply;
        std::this_thread::sleep_for(std::chrono::milliseconds(reply.render_pending ? 16 : 100));
    }
}

} // namespace qel_script
