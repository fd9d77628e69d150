/*
 * Pins how numbers are written as text and read back. The formatting tests compare shortest, debug
 * and fixed forms with literal strings, the parsing tests compare optional results, where an empty
 * one means the text was refused, and a round-trip test joins both halves. Equality cannot settle
 * NaN or the sign of zero, so those go through std::isnan, std::signbit or the raw bits.
 */
#include "qel_base/number_text.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <string>

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
// NaN differs from itself, so it can be an input in the tables but not an expected value for
// EXPECT_EQ.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

struct FormatCase {
    double value;
    const char* expected;
};

// There is no exponent however long the text gets: 1e21 is a 1 with 21 zeros. The digits are the
// fewest that read back as the same double, so 0.1 + 0.2 needs 17 of them.
TEST(NumberText, ShortestIsPositionalLikeRustDisplay)
{
    const FormatCase cases[] = {
        { 100.0, "100" },
        { 12.5, "12.5" },
        { -0.25, "-0.25" },
        { 0.0001, "0.0001" },
        { 1e-7, "0.0000001" },
        { 1e21, "1000000000000000000000" },
        { 0.1 + 0.2, "0.30000000000000004" },
        { 0.0, "0" },
        { -0.0, "-0" },
        { 123456789.125, "123456789.125" },
        { inf, "inf" },
        { -inf, "-inf" },
        { nan, "NaN" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(qel::format_shortest(c.value), c.expected);
    // The smallest subnormal has its one digit at decimal place 324, hence 323 zeros before the 5.
    EXPECT_EQ(qel::format_shortest(5e-324), "0." + std::string(323, '0') + "5");
    // The largest finite double has 309 digits: 17 significant ones, then 292 zeros.
    EXPECT_EQ(qel::format_shortest(1.7976931348623157e308), "17976931348623157" + std::string(292, '0'));
}

// A whole number gets .0, and an exponent takes over at both ends: 0.0001 is positional but
// 0.00009 is 9e-5, and 9999999999999998.0 is positional but 1e16 is not.
TEST(NumberText, ShortestDebugAlwaysShowsAFloat)
{
    const FormatCase cases[] = {
        { 1.0, "1.0" },
        { -0.0, "-0.0" },
        { 0.0, "0.0" },
        { 123.456, "123.456" },
        { 0.0001, "0.0001" },
        { 0.00009, "9e-5" },
        { 1.5e-5, "1.5e-5" },
        { 9999999999999998.0, "9999999999999998.0" },
        { 1e16, "1e16" },
        { -1.2345e20, "-1.2345e20" },
        { 5e-324, "5e-324" },
        { nan, "NaN" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(qel::format_shortest_debug(c.value), c.expected);
}

// Only an exact tie goes to the even digit: 0.5 gives 0, and both 1.5 and 2.5 give 2. 0.125 is
// also stored exactly, so two digits give 0.12.
TEST(NumberText, FixedRoundsTheExactValueHalfToEven)
{
    struct Case {
        double value;
        int digits;
        const char* expected;
    };
    const Case cases[] = {
        { 0.5, 0, "0" },
        { 1.5, 0, "2" },
        { 2.5, 0, "2" },
        { 0.125, 2, "0.12" },
        { 1.005, 2, "1.00" }, // 1.005 is stored a little below
        { -1.5, 1, "-1.5" },
        { -0.0, 2, "-0.00" },
        { 3.0, 3, "3.000" },
        { 1e21, 1, "1000000000000000000000.0" },
        { inf, 2, "inf" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(qel::format_fixed(c.value, c.digits), c.expected) << c.value << " to " << c.digits;
}

TEST(NumberText, NonFiniteSpellingIsTheCallersChoice)
{
    qel::NonFiniteSpelling js { "Infinity", "-Infinity", "NaN" };
    EXPECT_EQ(qel::format_shortest(-inf, js), "-Infinity");
    EXPECT_EQ(qel::format_fixed(inf, 1, js), "Infinity");
    EXPECT_EQ(qel::parse_double("Infinity", js), inf);
    // Custom spellings replace the default ones, so inf is no longer read.
    EXPECT_EQ(qel::parse_double("inf", js), std::nullopt);
    EXPECT_TRUE(std::isnan(*qel::parse_double("NaN", js)));

    // Empty spellings read no non-finite value at all (and the empty text is still no number).
    qel::NonFiniteSpelling none { "", "", "" };
    for (const char* text : { "", "+", "inf", "NaN" })
        EXPECT_EQ(qel::parse_double(text, none), std::nullopt) << '"' << text << '"';
    EXPECT_EQ(qel::parse_double("+2", none), 2.0);
}

TEST(NumberText, ParseDoubleAcceptsLeadingPlusAndRejectsAnythingElse)
{
    struct Case {
        const char* text;
        std::optional<double> expected;
    };
    // A number out of range is still a number: 1e400 becomes infinity and 1e-400 becomes zero. The
    // default non-finite spellings are matched exactly, so nan and infinity are refused although
    // NaN and inf are read.
    const Case cases[] = {
        { "+1.5", 1.5 },
        { "-2", -2.0 },
        { "1e3", 1000.0 },
        { "1E-2", 0.01 },
        { ".5", 0.5 },
        { "5.", 5.0 },
        { "+inf", inf },
        { "inf", inf },
        { "-inf", -inf },
        { "1e400", inf },
        { "-1e400", -inf },
        { "1e-400", 0.0 },
        { "0.00001e-320", 0.0 },
        { "123456789012345678901234567890e-10", 12345678901234567890.1234567890 },
        { "", std::nullopt },
        { "+", std::nullopt },
        { "-", std::nullopt },
        { ".", std::nullopt },
        { "1e", std::nullopt },
        { "1e+", std::nullopt },
        { "+-1", std::nullopt },
        { "0x10", std::nullopt },
        { " 1", std::nullopt },
        { "1 ", std::nullopt },
        { "nan", std::nullopt },
        { "infinity", std::nullopt },
        { "1,5", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(qel::parse_double(c.text), c.expected) << '"' << c.text << '"';
    EXPECT_TRUE(std::isnan(*qel::parse_double("NaN")));
    // -0.0 equals 0.0, so only the sign bit shows that an underflow keeps its minus.
    EXPECT_TRUE(std::signbit(*qel::parse_double("-1e-400")));
}

// Exponents at and past the limits of a 64-bit integer, as a page's scroll reports may carry them: the direction
// comes from the number's size, and working it out must not overflow (the suite also runs under
// -fsanitize=undefined).
TEST(NumberText, ParseDoubleExponentsAtTheIntegerLimits)
{
    struct Case {
        const char* text;
        double expected;
    };
    // The exponent combines with the place of the first digit, and that sum can leave the 64-bit
    // range: 10e9223372036854775807 lies one above the maximum, 0.001e-9223372036854775808 three
    // below the minimum. A zero stays zero whatever its exponent.
    const Case cases[] = {
        { "10e9223372036854775807", inf },
        { "1e9223372036854775807", inf },
        { "-10e9223372036854775807", -inf },
        { "0.0000000001e9223372036854775807", inf },
        { "1e9223372036854775808", inf },
        { "1e+99999999999999999999999", inf },
        { "0.001e-9223372036854775808", 0.0 },
        { "-0.001e-9223372036854775808", -0.0 },
        { "1e-9223372036854775808", 0.0 },
        { "100000e-9223372036854775808", 0.0 },
        { "1e-9223372036854775809", 0.0 },
        { "1e-99999999999999999999999", 0.0 },
        { "0e9223372036854775807", 0.0 },
        { "0.000e99999999999999999999999", 0.0 },
    };
    for (const auto& c : cases) {
        auto value = qel::parse_double(c.text);
        ASSERT_TRUE(value) << c.text;
        EXPECT_EQ(*value, c.expected) << c.text;
        EXPECT_EQ(std::signbit(*value), std::signbit(c.expected)) << c.text;
    }
}

TEST(NumberText, ShortestFormsReadBackBitForBit)
{
    std::mt19937_64 random(20261213);
    for (int i = 0; i < 20000; ++i) {
        // Random bits reach tiny and huge magnitudes alike. About one pattern in 2048 is an
        // infinity or a NaN and is skipped, since the text cannot carry a NaN's payload.
        double value = std::bit_cast<double>(random());
        if (!std::isfinite(value))
            continue;
        for (const std::string& text : { qel::format_shortest(value), qel::format_shortest_debug(value) }) {
            auto back = qel::parse_double(text);
            ASSERT_TRUE(back.has_value()) << text;
            // Comparing bits also catches a lost sign on zero, which comparing values would let
            // pass.
            ASSERT_EQ(std::bit_cast<uint64_t>(*back), std::bit_cast<uint64_t>(value)) << text;
        }
    }
}

TEST(NumberText, IntegersFormatAndParseExactly)
{
    EXPECT_EQ(qel::format_integer(INT64_MIN), "-9223372036854775808");
    EXPECT_EQ(qel::format_integer(UINT64_MAX), "18446744073709551615");
    // Streams treat uint8_t as a character, so this makes sure that 7 comes out as a digit.
    EXPECT_EQ(qel::format_integer(uint8_t(7)), "7");

    EXPECT_EQ(qel::parse_integer<int32_t>("+42"), 42);
    EXPECT_EQ(qel::parse_integer<int32_t>("-42"), -42);
    EXPECT_EQ(qel::parse_integer<uint32_t>("-42"), std::nullopt);
    EXPECT_EQ(qel::parse_integer<uint64_t>("18446744073709551615"), UINT64_MAX);
    // One past the maximum is refused, while parse_double turns an overflow into infinity.
    EXPECT_EQ(qel::parse_integer<int64_t>("9223372036854775808"), std::nullopt);
    EXPECT_EQ(qel::parse_integer<int64_t>("-9223372036854775808"), INT64_MIN);
    for (const char* bad : { "", "+", "-", "+-1", "12a", " 1", "1 ", "0x1", "1.0" })
        EXPECT_EQ(qel::parse_integer<int64_t>(bad), std::nullopt) << '"' << bad << '"';
}

TEST(NumberText, RustFloatSyntax)
{
    struct Case {
        const char* text;
        std::optional<double> expected;
    };
    // parse_float is looser about infinity than parse_double: it takes the long word and other
    // letter cases. HUGE_VAL is positive infinity for IEEE doubles.
    const Case cases[] = {
        { "12.5", 12.5 },
        { "+3", 3.0 },
        { "-0.5e1", -5.0 },
        { "1e3", 1000.0 },
        { "inf", HUGE_VAL },
        { "-Infinity", -HUGE_VAL },
        { "+INF", HUGE_VAL },
        { "twelve", std::nullopt },
        { " 12.5", std::nullopt },
        { "12.5 ", std::nullopt },
        { "", std::nullopt },
        { "\x01", std::nullopt },
        { "--1", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(qel::parse_float(c.text), c.expected) << c.text;
    auto nan = qel::parse_float("NaN");
    ASSERT_TRUE(nan);
    EXPECT_TRUE(std::isnan(*nan));
    EXPECT_TRUE(std::isnan(*qel::parse_float("-nan")));
}

} // namespace
