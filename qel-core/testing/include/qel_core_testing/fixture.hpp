// Test helpers over the recording tree: a fresh interface thread per test body, a recording tree installed on it,
// and a log sink that keeps records.
#pragma once

#include "qel_base/log.hpp"
#include "qel_base/panic.hpp"
#include "qel_core/core_state.hpp"
#include "qel_core/tree/access.hpp"
#include "qel_core_testing/queue_poster.hpp"
#include "qel_core_testing/recording_tree.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qel_core::testing {

// Runs `body` on a new thread, so it starts with a fresh core state and reactive runtime; the core state is
// destroyed before the thread ends. Answers the text of a failure that escaped the body.
template<typename F> std::optional<std::string> on_fresh_thread(F&& body)
{
    std::optional<std::string> failure;
    std::thread thread([&] {
        failure = qel::contain(body);
        core_state_destroy();
    });
    thread.join();
    return failure;
}

// Installs a recording tree on the calling thread and answers it (owned by the thread's core state).
inline RecordingTree& install_recording_tree()
{
    auto owned = std::make_unique<RecordingTree>();
    RecordingTree& tree = *owned;
    tree::install_tree(std::move(owned));
    tree.clear_calls();
    return tree;
}

struct CapturedRecord {
    qel::log::Level level;
    std::string target;
    std::string message;
};

// Keeps every record for the life of the guard.
class LogCapture {
public:
    LogCapture()
        : m_sink(std::make_shared<Sink>())
    {
        qel::log::set_sink(m_sink);
    }
    ~LogCapture() { qel::log::set_sink(nullptr); }
    std::vector<CapturedRecord> records()
    {
        std::lock_guard lock(m_sink->mutex);
        return m_sink->records;
    }

private:
    struct Sink final : qel::log::Sink {
        void write(const qel::log::Record& record) override
        {
            std::lock_guard lock(mutex);
            records.push_back({ record.level, std::string(record.target), std::string(record.message) });
        }
        std::mutex mutex;
        std::vector<CapturedRecord> records;
    };
    std::shared_ptr<Sink> m_sink;
};

} // namespace qel_core::testing
