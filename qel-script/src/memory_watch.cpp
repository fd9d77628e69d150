/*
 * Measures the app's resident memory, either once against an optional limit or repeatedly as JSON
 * lines sent to a client. start_memory_watch writes one sample itself and then hands the writer to
 * a MemoryWatcher, whose thread writes another after each interval until it is stopped or a write
 * fails. The thread and its owner share a State, in which the mutex and wake carry the stop
 * request.
 */
#include "qel_script/memory_watch.hpp"

#include "qel_base/log.hpp"
#include "qel_base/number_text.hpp"
#include "qel_core/memory_profile.hpp"
#include "qel_script/server.hpp"

#include <pthread.h>

namespace qel_script {

using qel_script_protocol::Json;
using qel_script_protocol::StepReply;

namespace {

std::optional<uint64_t> resident_bytes()
{
    auto measured = qel_core::memory_profile::sample_statm();
    return measured.ok ? std::optional<uint64_t>(measured.bytes) : std::nullopt;
}

// Mega is always 10^6 bytes here.
std::string megabytes_text(uint64_t bytes)
{
    return qel::format_fixed(double(bytes) / 1000000.0, 2) + " MB (" + qel::format_integer(bytes) + " bytes)";
}

} // namespace

// An empty measurement still produces a line, so a failed reading does not end the watch.
std::string memory_sample_line(std::optional<uint64_t> bytes)
{
    StepReply sample = StepReply::pass();
    sample.memory_sample = qel_script_protocol::MemorySample { bytes, "resident_set" };
    return qel_script_protocol::step_reply_json(sample) + "\n";
}

bool send_memory_sample(ConnectionWriter& writer)
{
    return writer.write_line(memory_sample_line(resident_bytes()));
}

MemoryWatcher::MemoryWatcher(std::shared_ptr<ConnectionWriter> writer, uint64_t interval_ms)
    : m_state(std::make_shared<State>())
{
    // The lambda holds its own references to the state and the writer, so both live for as long as
    // the thread uses them.
    m_thread = std::thread([state = m_state, writer = std::move(writer), interval_ms] {
        pthread_setname_np(pthread_self(), "qel-memwatch");
        // Nothing may unwind out of the thread: a failure ends the watch, as a failed write does.
        try {
            while (true) {
                // Measured from the end of the previous write, so the period drifts by the time a sample takes.
                auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(interval_ms);
                bool stopping;
                {
                    std::unique_lock lock(state->mutex);
                    // The predicate keeps spurious wakeups from cutting the interval short, and
                    // catches a stop requested before the wait began. The lock is released before
                    // the write, so a slow client does not hold up the setting of the flag.
                    stopping = state->wake.wait_until(lock, deadline, [&] { return state->stop_requested; });
                }
                // A stop request still gets one last sample, because the flag is tested only after
                // this write.
                bool written = send_memory_sample(*writer);
                if (stopping || !written)
                    break;
            }
        } catch (...) { }
        state->ended = true;
    });
}

MemoryWatcher::~MemoryWatcher()
{
    stop();
}

// Repeated calls are harmless, since the thread is no longer joinable after the first. The join
// must happen before the std::thread is destroyed, or the program would terminate.
void MemoryWatcher::stop()
{
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stop_requested = true;
    }
    m_state->wake.notify_all();
    m_thread.join();
}

std::unique_ptr<MemoryWatcher> start_memory_watch(std::shared_ptr<ConnectionWriter> writer, uint64_t interval_ms)
{
    // The first sample reaches the client before the reply to the request that started the watch.
    send_memory_sample(*writer);
    return std::make_unique<MemoryWatcher>(std::move(writer), interval_ms);
}

void stop_memory_watch(std::unique_ptr<MemoryWatcher>& watcher)
{
    if (watcher)
        watcher->stop();
    watcher.reset();
}

StepReply memory_usage_reply(std::optional<uint64_t> bytes, std::optional<uint64_t> limit)
{
    std::string message
        = "Memory usage: " + (bytes ? megabytes_text(*bytes) : std::string("unavailable")) + " [resident_set]";
    if (limit)
        message += "; limit " + megabytes_text(*limit);
    // An unknown size is an error even without a limit. The limit itself is allowed: with a limit
    // of 1000, 1000 bytes pass and 1001 fail.
    std::optional<std::string> error;
    if (!bytes)
        error = message + "; cannot measure current app memory";
    else if (limit && *bytes > *limit)
        error = message + "; exceeds limit";

    Json data = Json::object();
    data["bytes"] = bytes ? Json(*bytes) : Json(nullptr);
    data["limit_bytes"] = limit ? Json(*limit) : Json(nullptr);
    data["message"] = message;
    data["metric"] = "resident_set";
    QEL_LOG_INFO(memory_log_target, "{}", message);

    StepReply reply = error ? StepReply::failure(*error, false) : StepReply::pass();
    // The data goes on after the outcome is chosen, so failures carry the figures too.
    reply.data = std::move(data);
    return reply;
}

StepReply sample_memory(bool has_limit, uint64_t limit)
{
    return memory_usage_reply(resident_bytes(), has_limit ? std::optional<uint64_t>(limit) : std::nullopt);
}

} // namespace qel_script
