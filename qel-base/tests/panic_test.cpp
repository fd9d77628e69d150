#include "qel_base/panic.hpp"

#include <gtest/gtest.h>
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

TEST(Panic, ContainAnswersTheFailureText)
{
    int ran = 0;
    EXPECT_EQ(qel::contain([&] { ++ran; }), std::nullopt);
    EXPECT_EQ(qel::contain([] { qel::panic("boom"); }), "boom");
    EXPECT_EQ(qel::contain([] { throw std::runtime_error("io failed"); }), "io failed");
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
}

} // namespace
