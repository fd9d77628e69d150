/*
 * Tests the functions that read a downloaded list as plain text before it becomes an engine: its
 * update interval and title from the leading comments, whether it is in hosts format, and whether
 * it holds usable rules. Each test runs a table of texts with their expected results. The tables
 * also fix the limits, such as how far into a list the header is searched.
 */
#include "wayvane_adblock/list_text.hpp"

#include <gtest/gtest.h>

using namespace wayvane_adblock;

TEST(ListText, Expires)
{
    struct Case {
        std::string_view text;
        std::optional<uint64_t> seconds;
    };
    std::string sixty_four_comments;
    for (int i = 0; i < 64; ++i)
        sixty_four_comments += "! comment\n";
    std::string on_line_65 = sixty_four_comments + "! Expires: 1 day\n";
    // Days count 86400 seconds and hours 3600, and a number without a unit means days, so 2 gives
    // 172800. The first Expires line decides even when unreadable, and a rule ends the search,
    // while blank lines and # comments do not. 999999999999999 days would be about 8.6e19 seconds,
    // more than 64 bits hold, so there is no value. Zero days is a real value, distinct from none.
    const Case cases[] = {
        { "[Adblock Plus 2.0]\n! Expires: 4 days (update frequency)\n", 345600 },
        { "! expires: 12 hours\n", 43200 },
        { "! EXPIRES:12 H\n", 43200 },
        { "! Expires: 12h\n", std::nullopt }, // the number must stand alone
        { "! Expires: 30 minutes\n", std::nullopt },
        { "! Expires: 2\n", 172800 },
        { "! Expires: +3 Days\n", 259200 },
        { "! Expires: 0 days\n", 0 },
        { "||ads.com^\n! Expires: 1 day\n", std::nullopt },
        { on_line_65, std::nullopt },
        { "! Expires: soon\n! Expires: 1 day\n", std::nullopt },
        { "! Expires: 99999999999999999999 days\n", std::nullopt },
        { "! Expires: 999999999999999 days\n", std::nullopt },
        { "! Title: x\n# hosts comment\n\n! Expires: 1 day\r\n", 86400 },
        { "! No colon here\n! Expires: 5 h\n", 18000 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(list_expires(c.text), c.seconds) << c.text;
}

TEST(ListText, Title)
{
    std::string hundred(100, 'x');
    struct Case {
        std::string text;
        std::optional<std::string> title;
    };
    // The key is case-sensitive here, unlike Expires. Spaces around the title are trimmed, an
    // empty title is passed over for the next one, and a long title is cut to 80 characters.
    const Case cases[] = {
        { "! Title: EasyList\n", "EasyList" },
        { "!Title:   Spaced  \n", "Spaced" },
        { "! Title:\n! Title: Second\n", "Second" },
        { "! title: lower\n", std::nullopt },
        { "! Title: " + hundred + "\n", std::string(80, 'x') },
    };
    for (const auto& c : cases)
        EXPECT_EQ(list_title(c.text), c.title) << c.text;
    // Characters, not bytes: 100 two-byte letters give 80 letters.
    std::string letters;
    for (int i = 0; i < 100; ++i)
        letters += "\xc3\xa9";
    // 80 letters of two bytes each are 160 bytes; a cut counted in bytes would leave 40 letters.
    EXPECT_EQ(list_title("! Title: " + letters), letters.substr(0, 160));
    std::string late;
    for (int i = 0; i < 40; ++i)
        late += "!\n";
    EXPECT_EQ(list_title(late + "! Title: Late\n"), std::nullopt);
}

TEST(ListText, HostsDetection)
{
    std::string twenty;
    for (int i = 0; i < 20; ++i)
        twenty += "0.0.0.0 host" + std::to_string(i) + ".example\n";
    struct Case {
        std::string text;
        DeclaredFormat declared;
        bool hosts;
    };
    // Twenty hosts lines outweigh one plain rule, but two do not. Comments do not count against
    // the format, though a text of nothing else is not a hosts list. A line with two names does
    // not qualify. Declaring the list as Hosts settles the matter without regard to the text.
    const Case cases[] = {
        { twenty, DeclaredFormat::Adblock, true },
        { twenty + "||plain.rule^\n", DeclaredFormat::Adblock, true },
        { "0.0.0.0 a.example\n127.0.0.1 b.example # c\n||plain.rule^\n", DeclaredFormat::Adblock, false },
        { "# comment\n! another\n:: a.example\n::1 b.example\n", DeclaredFormat::Adblock, true },
        { "0.0.0.0 a.example b.example\n", DeclaredFormat::Adblock, false },
        { "! only comments\n", DeclaredFormat::Adblock, false },
        { "||anything^\n", DeclaredFormat::Hosts, true },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_hosts_list(c.text, c.declared), c.hosts) << c.text;
        // Both functions must agree, or a list would be judged in one format and parsed in
        // another.
        EXPECT_EQ(detect_list_format(c.text, c.declared),
            c.hosts ? engine::ParseFormat::Hosts : engine::ParseFormat::Standard);
    }
}

TEST(ListText, Validation)
{
    struct Case {
        std::string_view text;
        DeclaredFormat declared;
        // Holds either the counts of an accepted list or the exact error text of a refused one;
        // the loop below tells them apart by the type held.
        std::variant<RuleCounts, std::string_view> expected;
    };
    // The first count is request rules and the second cosmetic ones. The third counts again some
    // rules already in those two: example.com##+js(abort) gives 0, 1, 1. A # alone or followed by
    // a space starts a comment, while #ad is a rule. The HTML check looks past a byte order mark
    // and leading white space.
    const Case cases[] = {
        { "\xEF\xBB\xBF\n<html><body>", DeclaredFormat::Adblock, "the response is an HTML page, not a filter list" },
        { "  <!doctype html>", DeclaredFormat::Adblock, "the response is an HTML page, not a filter list" },
        { "! Title: x\n[Adblock Plus 2.0]\n", DeclaredFormat::Adblock, "the list has no rules" },
        { "##.ad\n", DeclaredFormat::Adblock, RuleCounts { 0, 1, 0 } },
        { "||a.com^$script\n", DeclaredFormat::Adblock, RuleCounts { 1, 0, 0 } },
        { "example.com##+js(abort)\n", DeclaredFormat::Adblock, RuleCounts { 0, 1, 1 } },
        { "||a.com^$redirect=noop.js\n", DeclaredFormat::Adblock, RuleCounts { 1, 0, 1 } },
        { "||a.com^$~removeparam\n", DeclaredFormat::Adblock, RuleCounts { 1, 0, 1 } },
        { "||a.com^$~script\n", DeclaredFormat::Adblock, RuleCounts { 1, 0, 0 } },
        { "#\n#ad\n# comment\n", DeclaredFormat::Adblock, RuleCounts { 1, 0, 0 } },
        { "x.com$$script\n", DeclaredFormat::Adblock, RuleCounts { 1, 0, 1 } },
        { "0.0.0.0 a.example # c\n0.0.0.0 a.example b.example\nlone.example\n# c\n", DeclaredFormat::Hosts,
            RuleCounts { 2, 0, 0 } },
        { "\r\n\t||a.com^\t\r\n  ! x\n", DeclaredFormat::Adblock, RuleCounts { 1, 0, 0 } },
        // Old Mac line ends: a lone carriage return ends a line too.
        { "! Title: x\r||a.com^\r##.ad\r||b.com^", DeclaredFormat::Adblock, RuleCounts { 2, 1, 0 } },
    };
    for (const auto& c : cases) {
        auto result = validate_list(c.text, c.declared);
        if (const auto* counts = std::get_if<RuleCounts>(&c.expected)) {
            // ASSERT ends the test here, because the next line reads a result that exists only on
            // success.
            ASSERT_TRUE(result) << c.text << ": " << result.error();
            EXPECT_EQ(*result, *counts) << c.text;
        } else {
            ASSERT_FALSE(result) << c.text;
            EXPECT_EQ(result.error(), std::get<std::string_view>(c.expected));
        }
    }
    EXPECT_TRUE(is_cosmetic_rule("a.com#@?#div"));
    // The # in this rule belongs to the address pattern, so a # alone must not make a rule
    // cosmetic.
    EXPECT_FALSE(is_cosmetic_rule("||a.com/#x"));
}
