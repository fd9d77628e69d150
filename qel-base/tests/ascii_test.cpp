#include "qel_base/ascii.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Ascii, LowercasesOnlyAsciiLetters)
{
    struct Case {
        std::string_view input;
        std::string_view expected;
    };
    const Case cases[] = {
        { "", "" },
        { "HTTPS", "https" },
        { "Content-Type", "content-type" },
        { "@[`{", "@[`{" }, // the bytes just outside A-Z
        { "ÄÖÜ Straße", "ÄÖÜ straße" }, // UTF-8 bytes pass through untouched
        { std::string_view("A\0B", 3), std::string_view("a\0b", 3) },
    };
    for (const auto& c : cases)
        EXPECT_EQ(qel::ascii_lowercase(c.input), c.expected) << c.input;
}

TEST(Ascii, ComparesIgnoringAsciiCase)
{
    EXPECT_TRUE(qel::ascii_equal_ignoring_case("Set-Cookie", "set-COOKIE"));
    EXPECT_TRUE(qel::ascii_equal_ignoring_case("", ""));
    EXPECT_FALSE(qel::ascii_equal_ignoring_case("abc", "abcd"));
    EXPECT_FALSE(qel::ascii_equal_ignoring_case("Ä", "ä"));
    EXPECT_FALSE(qel::ascii_equal_ignoring_case("[", "{")); // differ by 0x20 but are not letters
}

TEST(Ascii, HexDigitValues)
{
    EXPECT_EQ(qel::ascii_hex_value('0'), 0);
    EXPECT_EQ(qel::ascii_hex_value('9'), 9);
    EXPECT_EQ(qel::ascii_hex_value('a'), 10);
    EXPECT_EQ(qel::ascii_hex_value('F'), 15);
    for (char c : std::string_view("gG/:@`\x80 "))
        EXPECT_EQ(qel::ascii_hex_value(c), -1) << int(c);
}

TEST(Ascii, PercentDecodingKeepsWhatIsNotAnEscape)
{
    struct Case {
        std::string_view input;
        std::string_view expected;
    };
    // A too short escape at the end and bytes that are not UTF-8 are kept as they are.
    const Case cases[] = {
        // clang-format off
        { "", "" },
        { "a%20b", "a b" },
        { "%41%62%7e", "Ab~" },
        { "%e2%82%ac", "\xe2\x82\xac" },
        { "%00", std::string_view("\0", 1) },
        { "%", "%" },
        { "%4", "%4" },
        { "%4g%zz", "%4g%zz" },
        { "%%41", "%A" },
        { "%C3%", "\xc3%" },
        // clang-format on
    };
    for (const auto& c : cases)
        EXPECT_EQ(qel::percent_decode(c.input), c.expected) << c.input;
}

} // namespace
