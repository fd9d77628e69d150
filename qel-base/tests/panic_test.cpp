/*
 * Follows a failure from where it is raised to where it ends: thrown as a qel::Panic with its text
 * and, from panic_at, the caller's location; turned into text by contain; or printed by the
 * terminate handler when nothing catches it. That handler is state of the whole process, so the
 * tests that install it depend on where they do so.
 */
#include "qel_base/panic.hpp"

#include <gtest/gtest.h>
#include <source_location>
#include <stdexcept>
#include <string>

namespace {

TEST(Panic, CarriesItsText)
{
    try {
        qel::panic("qel renderer: props are not RowProps");
    } catch (const qel::Panic& panic) {
        EXPECT_EQ(panic.text(), "qel renderer: props are not RowProps");
        EXPECT_STREQ(panic.what(), "qel renderer: props are not RowProps");
        return;
    }
    FAIL() << "panic did not throw";
}

TEST(Panic, ReportedAtACallersSite)
{
    auto site = std::source_location::current();
    try {
        qel::panic_at("qel test: misused", site);
    } catch (const qel::Panic& panic) {
        EXPECT_EQ(panic.text(), "qel test: misused");
        ASSERT_TRUE(panic.location());
        EXPECT_EQ(panic.location()->line(), site.line());
        EXPECT_STREQ(panic.location()->file_name(), site.file_name());
        return;
    }
    FAIL() << "panic_at did not throw";
}

TEST(Panic, ContainAnswersTheFailureText)
{
    int ran = 0;
    EXPECT_EQ(qel::contain([&] { ++ran; }), std::nullopt);
    EXPECT_EQ(qel::contain([] { qel::panic("boom"); }), "boom");
    EXPECT_EQ(qel::contain([] { throw std::runtime_error("io failed"); }), "io failed");
    // A thrown value that is not a std::exception has no text to offer, so contain answers a fixed
    // one.
    EXPECT_EQ(qel::contain([] { throw 42; }), "unknown panic");
    EXPECT_EQ(ran, 1);
}

TEST(Panic, InstallingTheHandlerIsIdempotent)
{
    auto before = std::get_terminate();
    qel::install_panic_handler();
    auto installed = std::get_terminate();
    qel::install_panic_handler();
    EXPECT_EQ(std::get_terminate(), installed);
    // This holds only if nothing installed the handler earlier in this process. The death tests
    // below keep to that by installing it inside their statement, which runs in the child.
    EXPECT_NE(installed, before);
}

TEST(Panic, AnUncaughtPanicPrintsItsTextBeforeAborting)
{
    // The panic leaves a noexcept frame, as it would leave any frame that does not contain failures.
    auto uncaught = []() noexcept { qel::panic("qel test: left uncaught"); };
    // The default "fast" style forks a process that may have other threads; re-executing is reliable.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            qel::install_panic_handler();
            uncaught();
        },
        "panicked: qel test: left uncaught");

    auto site = std::source_location::current();
    auto uncaught_at = [site]() noexcept { qel::panic_at("qel test: misused here", site); };
    // The expected text is a regular expression: the path before the file name and the column are
    // left open, but the line must be that of site.
    EXPECT_DEATH(
        {
            qel::install_panic_handler();
            uncaught_at();
        },
        "panicked at .*panic_test.cpp:" + std::to_string(site.line()) + ":[0-9]+: qel test: misused here");
}

} // namespace
