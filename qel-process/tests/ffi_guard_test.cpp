/*
 * Exercises both forms of `ffi_guard` against the real logger and panic-reset hook. The fixture
 * installs a capturing sink and a counting hook before each test, so a contained failure shows up
 * as a stored line and a raised `g_resets`. The tests cover a body that finishes, bodies that
 * throw different types, and a failure while logging is off.
 */
#include "qel_process/ffi_guard.hpp"

#include "qel_base/log.hpp"
#include "qel_base/panic.hpp"
#include "qel_spec/process_hooks.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Line {
    qel::log::Level level;
    std::string target;
    std::string message;
};

class CaptureSink final : public qel::log::Sink {
public:
    void write(const qel::log::Record& record) override
    {
        // Target and message are copied into owned strings, so the tests can read them after the
        // `write` call has ended.
        lines.push_back({ record.level, std::string(record.target), std::string(record.message) });
    }
    std::vector<Line> lines;
};

int g_resets = 0;
void count_reset()
{
    ++g_resets;
}

class FfiGuardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qel::log::set_sink(sink);
        qel::log::set_max_level(qel::log::Level::Info);
        // Set once per process; every test sees the same hook.
        qel_spec::set_panic_reset_hook(count_reset);
        // The counter is global and outlives each fixture, so it must restart here for the
        // absolute counts in the tests to hold.
        g_resets = 0;
    }
    void TearDown() override
    {
        qel::log::set_sink(nullptr);
        qel::log::set_max_level(qel::log::Level::Info);
    }
    std::shared_ptr<CaptureSink> sink = std::make_shared<CaptureSink>();
};

TEST_F(FfiGuardTest, AFinishedBodyAnswersItsResultAndLogsNothing)
{
    EXPECT_EQ(qel_process::ffi_guard(-1, [] { return 7; }), 7);
    bool ran = false;
    qel_process::ffi_guard([&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_TRUE(sink->lines.empty());
    EXPECT_EQ(g_resets, 0);
}

TEST_F(FfiGuardTest, FailuresAreContainedLoggedAndResetTheRuntime)
{
    struct Case {
        std::function<void()> body;
        std::string text;
    };
    std::vector<Case> cases {
        { [] { qel::panic("already borrowed"); }, "already borrowed" },
        { [] { throw std::runtime_error("boom"); }, "boom" },
        { [] { throw 42; }, "<non-string panic>" },
    };
    for (auto& c : cases) {
        sink->lines.clear();
        int before = g_resets;
        // The body would answer false, so true can only be the fallback, reached because
        // `c.body()` threw first.
        bool answer = qel_process::ffi_guard(true, [&] {
            c.body();
            return false;
        });
        EXPECT_TRUE(answer) << c.text; // the fallback: GTK goes on with its default handling
        // Must be an ASSERT: the checks below index `lines[0]`.
        ASSERT_EQ(sink->lines.size(), 1u) << c.text;
        EXPECT_EQ(sink->lines[0].level, qel::log::Level::Error);
        EXPECT_EQ(sink->lines[0].target, "qel_process::ffi_guard");
        EXPECT_EQ(sink->lines[0].message, "panic contained at an FFI boundary: " + c.text);
        EXPECT_EQ(g_resets, before + 1);
    }
}

TEST_F(FfiGuardTest, LoggingOffStillResets)
{
    qel::log::set_max_level(qel::log::Level::Off);
    qel_process::ffi_guard([] { qel::panic("x"); });
    EXPECT_TRUE(sink->lines.empty());
    // The hook call follows the log statement without depending on whether a line was written.
    EXPECT_EQ(g_resets, 1);
}

} // namespace
