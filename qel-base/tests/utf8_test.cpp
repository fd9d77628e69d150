#include "qel_base/utf8.hpp"

#include <gtest/gtest.h>
#include <string>

namespace {

namespace utf8 = qel::utf8;

const std::string fffd = "\xef\xbf\xbd";

std::string times(const std::string& text, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += text;
    return out;
}

TEST(Utf8, LossyDecodingReplacesEachMaximalSubpart)
{
    // Expected values from Python's bytes.decode("utf-8", "replace"), which follows the same rule as browsers.
    struct Case {
        std::string bytes;
        std::string expected;
    };
    const Case cases[] = {
        { "plain", "plain" },
        { "h\xc3\xa9 \xf0\x9f\x98\x80", "h\xc3\xa9 \xf0\x9f\x98\x80" },
        { "a\xff"
          "b",
            "a" + fffd + "b" },
        { "\xc3", fffd },
        { "\xc3(", fffd + "(" },
        { "\xe2\x82", fffd }, // a truncated sequence is one subpart
        { "\xe2\x82(", fffd + "(" },
        { "\xf0\x9f\x98", fffd },
        { "\xed\xa0\x80", times(fffd, 3) }, // a surrogate is not a valid prefix
        { "\xf4\x90\x80\x80", times(fffd, 4) }, // above U+10FFFF
        { "\xc0\xaf", times(fffd, 2) }, // overlong
        { "\xe0\x80\xaf", times(fffd, 3) },
        { "\xf0\x80\x80\xaf", times(fffd, 4) },
        { "\x80\x80", times(fffd, 2) },
        { "\xf5", fffd },
        { "\xf1\x80\x80\xe1\x80\xc2"
          "a",
            times(fffd, 3) + "a" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8::decode_lossy(c.bytes), c.expected);
        EXPECT_EQ(utf8::is_valid(c.bytes), c.bytes == c.expected);
        EXPECT_EQ(utf8::scalar_count(c.bytes), utf8::scalar_count(c.expected));
    }
}

TEST(Utf8, CountsScalarValuesNotBytes)
{
    EXPECT_EQ(utf8::scalar_count(""), 0u);
    EXPECT_EQ(utf8::scalar_count("abc"), 3u);
    EXPECT_EQ(utf8::scalar_count("h\xc3\xa9llo"), 5u);
    EXPECT_EQ(utf8::scalar_count("\xf0\x9f\x98\x80\xe2\x82\xac"), 2u);
    EXPECT_EQ(utf8::scalar_count("e\xcc\x81"), 2u); // a combining mark is its own scalar
}

TEST(Utf8, TrimsUnicodeWhiteSpaceOnly)
{
    // U+3000 ideographic space, U+00A0 no-break space and U+0085 next line are White_Space; U+200B is not.
    EXPECT_EQ(utf8::trim(" \t\n\xe3\x80\x80x y\xc2\xa0\xc2\x85\r"), "x y");
    EXPECT_EQ(utf8::trim_start("  a  "), "a  ");
    EXPECT_EQ(utf8::trim_end("  a  "), "  a");
    EXPECT_EQ(utf8::trim("\xe2\x80\x8bx\xe2\x80\x8b"), "\xe2\x80\x8bx\xe2\x80\x8b");
    EXPECT_EQ(utf8::trim(" \xe3\x80\x80 "), "");
    EXPECT_EQ(utf8::trim(" \xff "), "\xff"); // ill-formed bytes are not white space
    EXPECT_TRUE(utf8::contains_white_space("a\xe2\x80\xa8"
                                           "b")); // U+2028
    EXPECT_FALSE(utf8::contains_white_space("a\xe2\x80\x8b"
                                            "b"));
}

TEST(Utf8, FullCaseMappingInTheRootLocale)
{
    struct Case {
        std::string text;
        std::string lower;
        std::string upper;
    };
    const Case cases[] = {
        { "Stra\xc3\x9f"
          "e",
            "stra\xc3\x9f"
            "e",
            "STRASSE" },
        // Final sigma: the last capital sigma of a word lower-cases to U+03C2.
        { "\xce\xa3\xce\x91\xce\xa3", "\xcf\x83\xce\xb1\xcf\x82", "\xce\xa3\xce\x91\xce\xa3" },
        // Dotted capital I keeps its dot as a combining mark outside Turkish.
        { "\xc4\xb0", "i\xcc\x87", "\xc4\xb0" },
        { "Ma\xc3\xb1"
          "ana",
            "ma\xc3\xb1"
            "ana",
            "MA\xc3\x91"
            "ANA" },
        { "", "", "" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8::to_lower(c.text), c.lower);
        EXPECT_EQ(utf8::to_upper(c.text), c.upper);
    }
    EXPECT_EQ(utf8::to_upper("a\xff"), "A" + fffd); // ill-formed input is decoded lossily first
}

TEST(Utf8, AppendEncodesEveryLength)
{
    std::string out;
    for (char32_t c : { U'A', U'\u00e9', U'\u20ac', U'\U0001F600' })
        utf8::append(out, c);
    EXPECT_EQ(out, "A\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
    utf8::Step step = utf8::decode_step("\xf0\x9f\x98\x80!");
    EXPECT_TRUE(step.valid);
    EXPECT_EQ(step.scalar, U'\U0001F600');
    EXPECT_EQ(step.length, 4u);
}

TEST(Utf8, ElidesToAtMostTheGivenNumberOfScalars)
{
    struct Case {
        std::string text;
        size_t max;
        std::string end;
        std::string start;
    };
    const std::string e_acute = "\xc3\xa9", euro = "\xe2\x82\xac", grin = "\xf0\x9f\x98\x80", dots = "\xe2\x80\xa6";
    const Case cases[] = {
        { "abcdef", 6, "abcdef", "abcdef" },
        { "abcdef", 5, "abcd" + dots, dots + "cdef" },
        { "abcdef", 1, dots, dots },
        { "abcdef", 0, "", "" },
        { "", 3, "", "" },
        // Cut between scalars, never inside one.
        { e_acute + euro + grin + "x", 4, e_acute + euro + grin + "x", e_acute + euro + grin + "x" },
        { e_acute + euro + grin + "x", 3, e_acute + euro + dots, dots + grin + "x" },
        // Ill-formed bytes count as the U+FFFD each becomes, and never come through.
        { "a\xff"
          "b",
            3, "a" + fffd + "b", "a" + fffd + "b" },
        { "\xff\xfe"
          "abc",
            3, fffd + fffd + dots, dots + "bc" },
        { "abc\x80\x80", 3, "ab" + dots, dots + fffd + fffd },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8::elide_end(c.text, c.max), c.end) << c.text << " " << c.max;
        EXPECT_EQ(utf8::elide_start(c.text, c.max), c.start) << c.text << " " << c.max;
    }
    std::string long_text(1 << 20, 'a');
    EXPECT_EQ(utf8::scalar_count(utf8::elide_end(long_text, 253)), 253u);
    EXPECT_EQ(utf8::elide_start(long_text + ".com", 8), dots + "aaa.com");
}

} // namespace
