// Helpers for the runtime's tests: every test body runs on a thread of its own, so it starts from a fresh runtime.
#pragma once

#include "qel_base/panic.hpp"
#include "qel_base_testing/fresh_thread.hpp"
#include "qel_base_testing/log_capture.hpp"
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
    if (auto failure = qel::testing::on_fresh_thread(std::forward<F>(body)))
        ADD_FAILURE() << "escaped failure: " << *failure;
}

using qel::testing::CapturedRecord;
using qel::testing::LogCapture;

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

// The stop text of a read of a disposed signal created at `created_at`.
inline std::string disposed_text(const SourceLocation& created_at)
{
    return "qel-reactive: read of disposed Signal created at " + format_location(created_at)
        + " (use try_with in closures that can outlive their scope)";
}

// Counts the flush requests the runtime hands to writers.
struct HookCounter {
    std::shared_ptr<int> count = std::make_shared<int>(0);
    HookCounter()
    {
        auto c = count;
        install_flush_hook([c] { ++*c; });
    }
    int operator*() const { return *count; }
};

// Reads a field of the thread's runtime.
template<typename F> auto inspect(F&& read)
{
    auto rt = runtime_tls_app().borrow_mut();
    return read(*rt);
}

} // namespace qel_reactive::testing
