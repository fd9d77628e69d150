/*
 * Exercises QEL_TRY, which yields the value held by a std::expected or returns its error from the
 * enclosing function. Helpers that fail on chosen input are chained, so the returned error and a
 * step counter show where control left. The last test covers ownership, with a move-only value and
 * a named source.
 */
#include "qel_base/try.hpp"

#include <gtest/gtest.h>

#include <expected>
#include <memory>
#include <string>

namespace {

[[nodiscard]] std::expected<int, std::string> parsed_digit(char c)
{
    if (c < '0' || c > '9')
        return std::unexpected(std::string("not a digit: ") + c);
    return c - '0';
}

[[nodiscard]] std::expected<void, std::string> checked(bool ok)
{
    if (!ok)
        return std::unexpected(std::string("refused"));
    return {};
}

// Two digits as a number, stopping at the first failure; the counter shows nothing after it ran.
[[nodiscard]] std::expected<int, std::string> two_digits(char first, char second, int& steps)
{
    int tens = QEL_TRY(parsed_digit(first));
    ++steps;
    // For '4' and 'y', steps is already 1 when this returns the error, so the second increment is
    // skipped.
    int ones = QEL_TRY(parsed_digit(second));
    ++steps;
    return tens * 10 + ones;
}

// A different value type in the caller, and an expected void in the middle.
[[nodiscard]] std::expected<std::string, std::string> labelled(bool ok, char digit)
{
    // There is no value to bind, so the macro stands as a statement; a refusal returns before the
    // digit is parsed.
    QEL_TRY(checked(ok));
    return "digit " + std::to_string(QEL_TRY(parsed_digit(digit)));
}

TEST(Try, YieldsTheValueOrReturnsTheFirstFailure)
{
    struct Case {
        char first;
        char second;
        std::expected<int, std::string> answer;
        int steps;
    };
    const Case cases[] = {
        { '4', '2', 42, 2 },
        { 'x', '2', std::unexpected(std::string("not a digit: x")), 0 },
        { '4', 'y', std::unexpected(std::string("not a digit: y")), 1 },
    };
    for (const Case& c : cases) {
        int steps = 0;
        EXPECT_EQ(two_digits(c.first, c.second, steps), c.answer) << c.first << c.second;
        EXPECT_EQ(steps, c.steps) << c.first << c.second;
    }
    EXPECT_EQ(labelled(true, '7'), std::string("digit 7"));
    EXPECT_EQ(labelled(false, '7'), std::unexpected(std::string("refused")));
    EXPECT_EQ(labelled(true, 'z'), std::unexpected(std::string("not a digit: z")));
}

TEST(Try, MovesFromATemporaryAndCopiesFromANamedValue)
{
    auto take = [](std::expected<std::unique_ptr<int>, std::string> source) -> std::expected<int, std::string> {
        // A unique_ptr cannot be copied, so this compiles only if the macro moves the value out.
        std::unique_ptr<int> owned = QEL_TRY(std::move(source));
        return *owned;
    };
    EXPECT_EQ(take(std::make_unique<int>(5)), 5);

    std::expected<std::string, int> named = std::string("kept");
    // The capture is by reference, so moving out of the source here could alter the string checked
    // below.
    auto copy = [&]() -> std::expected<std::string, int> { return QEL_TRY(named) + "!"; };
    EXPECT_EQ(copy(), std::string("kept!"));
    EXPECT_EQ(named, std::string("kept"));
}

} // namespace
