// Helpers for the runtime's tests: every test body runs on a thread of its own, so it starts from a fresh runtime.
#pragma once

#include "qel_base/log.hpp"
#include "qel_base/panic.hpp"
#include "qel_reactive/runtime.hpp"

#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qel_reactive::testing {

// Runs `body` on a new thread and reports a failure that escaped it as a test failure.
template<typename F> void on_fresh_thread(F&& body)
{
    std::optional<std::string> failure;
    std::thread thread([&] { failure = qel::contain(body); });
    thread.join();
    if (failure)
        ADD_FAILURE() << "escaped failure: " << *failure;
}

struct CapturedRecord {
    qel::log::Level level;
    std::string target;
    std::string message;
};

class CaptureSink final : public qel::log::Sink {
public:
    void write(const qel::log::Record& record) override
    {
        std::lock_guard lock(m_mutex);
        m_records.push_back({ record.level, std::string(record.target), std::string(record.message) });
    }
    std::vector<CapturedRecord> records()
    {
        std::lock_guard lock(m_mutex);
        return m_records;
    }

private:
    std::mutex m_mutex;
    std::vector<CapturedRecord> m_records;
};

// Installs a capturing sink for the life of the guard.
class LogCapture {
public:
    LogCapture()
        : m_sink(std::make_shared<CaptureSink>())
    {
        qel::log::set_sink(m_sink);
    }
    ~LogCapture() { qel::log::set_sink(nullptr); }
    std::vector<CapturedRecord> records() { return m_sink->records(); }

private:
    std::shared_ptr<CaptureSink> m_sink;
};

// The panic text of `body`, or none when it finished.
template<typename F> std::optional<std::string> panic_text(F&& body)
{
    try {
        body();
    } catch (const qel::Panic& panic) {
        return panic.text();
    }
    return std::nullopt;
}

// Reads a field of the thread's runtime.
template<typename F> auto inspect(F&& read)
{
    auto rt = runtime_tls_app().borrow_mut();
    return read(*rt);
}

} // namespace qel_reactive::testing
