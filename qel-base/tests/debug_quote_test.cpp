#include "qel_base/debug_quote.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace {

TEST(DebugQuote, EscapesAsRustDebugDoes)
{
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        { "x", R"("x")" }, { "", R"("")" }, { "say \"hi\"", R"("say \"hi\"")" }, { "a\\b", R"("a\\b")" },
        { "line\nnext\r\ttab", R"("line\nnext\r\ttab")" }, { std::string("nul\0end", 7), R"("nul\0end")" },
        { "it's", R"("it's")" }, // a single quote stays as it is in a string
        { "\x01\x1b\x7f", R"("\u{1}\u{1b}\u{7f}")" },
        { "caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\"" }, // printable text passes through
        { "a\xc2\xa0"
          "b",
            R"("a\u{a0}b")" }, // no-break space
        { "\xe2\x80\x8b", R"("\u{200b}")" }, // zero-width space (format character)
        { "\xe2\x80\xa8", R"("\u{2028}")" }, // line separator
        { "e\xcc\x81", R"("e\u{301}")" }, // combining acute accent (grapheme extender)
        { "\xc2\x85", R"("\u{85}")" }, // C1 control
        { "\xee\x80\x80", R"("\u{e000}")" }, // private use
        { "bad\xff", "\"bad\xef\xbf\xbd\"" }, // ill-formed bytes show as U+FFFD
    };
    for (const auto& c : cases)
        EXPECT_EQ(qel::debug_quote(c.text), c.expected);
}

TEST(DebugQuote, OptionsAndFmt)
{
    EXPECT_EQ(qel::debug_option(std::optional<std::string>()), "None");
    EXPECT_EQ(qel::debug_option(std::optional<std::string>("x")), R"(Some("x"))");
    EXPECT_EQ(qel::debug_option(std::optional<std::string_view>("a\"b")), R"(Some("a\"b"))");

    EXPECT_EQ(fmt::format("id {} missing", qel::quoted("a\nb")), R"(id "a\nb" missing)");
    EXPECT_EQ(fmt::format("{}:{}", qel::quoted_option(std::nullopt), qel::quoted_option(std::string("/tmp"))),
        R"(None:Some("/tmp"))");
    // The texts used in profile keys: "name:" + storage folder in debug form + ":" + flag.
    EXPECT_EQ(fmt::format("{}:{}:{}", "default", qel::quoted_option(std::string("/home/u/.local")), false),
        R"(default:Some("/home/u/.local"):false)");
}

} // namespace
