// The memory watch and memory samples: the process's resident set, written as sample lines onto a script connection
// at a fixed interval by one thread per connection, or measured once for the memory_usage step. Never touches
// interface state; the watch thread only samples and writes whole lines through the connection's writer.
#pragma once

#include "qel_script_protocol/protocol.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace qel_script {

class ConnectionWriter;

inline constexpr std::string_view memory_log_target = "qel_script::memory";

// One running watch. Stopping (or destroying) it wakes the thread, which writes one last sample and ends; the stop
// returns once it has.
class MemoryWatcher {
public:
    MemoryWatcher(std::shared_ptr<ConnectionWriter> writer, uint64_t interval_ms);
    ~MemoryWatcher();
    MemoryWatcher(const MemoryWatcher&) = delete;
    MemoryWatcher& operator=(const MemoryWatcher&) = delete;

    void stop();
    // True once the thread has ended, by a stop or by a failed write.
    bool ended() const { return m_state->ended.load(); }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        bool stop_requested { false };
        std::atomic<bool> ended { false };
    };
    std::shared_ptr<State> m_state;
    std::thread m_thread;
};

// Writes one sample at once on the calling thread, then starts the watch thread.
std::unique_ptr<MemoryWatcher> start_memory_watch(std::shared_ptr<ConnectionWriter> writer, uint64_t interval_ms);
void stop_memory_watch(std::unique_ptr<MemoryWatcher>& watcher);

// One sample line, newline included, for a resident byte count or none.
std::string memory_sample_line(std::optional<uint64_t> bytes);
// Samples the resident set and writes it as one line; false when the write failed.
bool send_memory_sample(ConnectionWriter& writer);

// The memory_usage step: measures once and fails when the figure is missing or above the limit.
qel_script_protocol::StepReply sample_memory(bool has_limit, uint64_t limit);
// The same over a given figure.
qel_script_protocol::StepReply memory_usage_reply(std::optional<uint64_t> bytes, std::optional<uint64_t> limit);

} // namespace qel_script
