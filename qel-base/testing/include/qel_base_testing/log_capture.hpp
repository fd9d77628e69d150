// Keeps every log record written while it lives, for tests that check what was logged.
#pragma once

#include "qel_base/log.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qel::testing {

// Owns its text, so it stays usable after the write that delivered it has returned.
struct CapturedRecord {
    qel::log::Level level;
    std::string target;
    std::string message;
};

// Capturing starts in the constructor. The destructor sets a null sink and does not bring back one
// that was set earlier.
class LogCapture {
public:
    LogCapture()
        : m_sink(std::make_shared<Sink>())
    {
        qel::log::set_sink(m_sink);
    }
    ~LogCapture() { qel::log::set_sink(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Returns a copy made under the lock, so a test can walk it while other threads go on logging.
    std::vector<CapturedRecord> records()
    {
        std::lock_guard lock(m_sink->mutex);
        return m_sink->records;
    }
    // Records as "level target: message" lines.
    std::vector<std::string> lines()
    {
        std::vector<std::string> out;
        // Works on the snapshot from records(), so the lock is not held while the lines are built.
        for (const auto& record : records())
            out.push_back(
                std::string(qel::log::level_name(record.level)) + " " + record.target + ": " + record.message);
        return out;
    }

    // Records as "target: message" lines.
    std::vector<std::string> target_lines()
    {
        std::vector<std::string> out;
        for (const auto& record : records())
            out.push_back(record.target + ": " + record.message);
        return out;
    }

private:
    struct Sink final : qel::log::Sink {
        void write(const qel::log::Record& record) override
        {
            // The same mutex guards reading and writing, so records stand in the order in which
            // their writers got the lock.
            std::lock_guard lock(mutex);
            records.push_back({ record.level, std::string(record.target), std::string(record.message) });
        }
        std::mutex mutex;
        std::vector<CapturedRecord> records;
    };
    // Shared with the logger through set_sink, and also kept here so that the records can be read
    // back.
    std::shared_ptr<Sink> m_sink;
};

} // namespace qel::testing
