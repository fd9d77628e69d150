/*
 * These tests check the inline markdown parser, which turns marked-up text into plain text and a
 * list of styled ranges over it. The ranges are reduced to short strings so that a table can show
 * input, text and styles side by side, and each table result also goes through the general run
 * validator. The remaining tests cover the base font, and the time and nesting depth that
 * hostile-looking input may cost.
 */
#include "qel_spec/markdown.hpp"

#include <chrono>
#include <gtest/gtest.h>

using namespace qel_spec;

namespace {

// A compact view of a run: its range and styles, e.g. "0..5 b", "6..8 i m", "0..4 link=t".
std::string describe(const TextRun& run)
{
    // The offsets count bytes of the output text, not characters: in the last table case the
    // two-byte letter covers 4..6.
    std::string out = std::to_string(run.start) + ".." + std::to_string(run.end);
    if (run.weight_step == 6)
        out += " b";
    if (run.italic)
        out += " i";
    if (run.monospace)
        out += " m";
    if (run.strikethrough)
        out += " s";
    // The link look is checked here and not written into the string: a link must be underlined and
    // coloured, and other runs must be neither.
    if (run.link) {
        out += " link=" + *run.link;
        EXPECT_TRUE(run.underline);
        EXPECT_EQ(run.foreground, markdown_link_color);
    } else {
        EXPECT_FALSE(run.underline);
        EXPECT_FALSE(run.foreground);
    }
    EXPECT_EQ(run.size_factor, 1.0);
    EXPECT_FALSE(run.background);
    return out;
}

struct Case {
    std::string input;
    std::string text;
    std::vector<std::string> runs;
};

} // namespace

TEST(Markdown, Parses)
{
    // Markers that find no partner stay as text. In "**a*" the double marker can't close, so its
    // first star is literal and the second pairs with the last one. A pair with nothing inside
    // disappears. Underscores inside words do count, a backslash acts just before a marker, and
    // code spans keep other markers as they are.
    const std::vector<Case> cases = {
        { "", "", {} },
        { "**bold _both_ bold**", "bold both bold", { "0..5 b", "5..9 b i", "9..14 b" } },
        { "a*b", "a*b", {} },
        { "**abc", "**abc", {} },
        { "**a*", "*a", { "1..2 i" } },
        { "snake_case_name", "snakecasename", { "5..9 i" } },
        { "2 * 3 * 4", "2  3  4", { "2..5 i" } },
        { "`a\\`b`", "a`b", { "0..3 m" } },
        { "\\*not\\*", "*not*", {} },
        { "a\\b", "a\\b", {} },
        { "****", "", {} },
        { "``", "", {} },
        { "~~gone~~ ~x~", "gone ~x~", { "0..4 s" } },
        { "__strong__", "strong", { "0..6 b" } },
        { "[docs](  page  )", "docs", { "0..4 link=page" } },
        { "[a]()", "a", { "0..1 link=" } },
        { "[a] (b)", "[a] (b)", {} },
        { "[a](b", "[a](b", {} },
        { "[**x** y](t)", "x y", { "0..1 b link=t", "1..3 link=t" } },
        // A link inside a link keeps the outer target; the outer link resumes after the first ")".
        { "see [a [b](inner) c](outer)!", "see a b c c](outer)!",
            { "4..6 link=inner", "6..7 link=inner", "7..9 link=inner" } },
        { "`code *not em*`", "code *not em*", { "0..13 m" } },
        { "h\u00e9 *\u00fc*", "h\u00e9 \u00fc", { "4..6 i" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        MarkdownText parsed = parse_inline_markdown(c.input, TextFont { TextStyle::Body });
        EXPECT_EQ(parsed.text, c.text);
        std::vector<std::string> runs;
        for (const TextRun& run : parsed.runs)
            runs.push_back(describe(run));
        EXPECT_EQ(runs, c.runs);
        // The runs must also suit the final text, which is shorter than the input once the markers
        // are gone.
        EXPECT_EQ(validate_text_runs(parsed.text, parsed.runs), std::nullopt);
    }
}

TEST(Markdown, RunsCarryTheBaseFont)
{
    MarkdownText parsed = parse_inline_markdown("*x*", TextFont { CustomFontSize { 17 } });
    ASSERT_EQ(parsed.runs.size(), 1u);
    EXPECT_EQ(parsed.runs[0].font, TextFont { CustomFontSize { 17 } });
}

TEST(Markdown, UnmatchedMarkersStayFast)
{
    // Alternating markers that never close used to be retried from every position at every depth.
    std::string input;
    // This gives 8000 characters in which no marker can close its span properly.
    for (int i = 0; i < 2000; ++i)
        input += "*_[`";
    auto start = std::chrono::steady_clock::now();
    MarkdownText parsed = parse_inline_markdown(input, TextFont { TextStyle::Body });
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(validate_text_runs(parsed.text, parsed.runs), std::nullopt);
    // The limit is generous, so a slow machine passes while repeated rescanning at each depth
    // would not.
    EXPECT_LT(elapsed, std::chrono::seconds(2));

    // Nesting deeper than the limit is read as text instead of exhausting the stack.
    std::string deep(3000, '[');
    deep += "a](b)";
    parsed = parse_inline_markdown(deep, TextFont { TextStyle::Body });
    // Just the innermost bracket forms the link. The other 2999 stay as text, so the link starts
    // at offset 2999.
    EXPECT_EQ(parsed.text, std::string(2999, '[') + "a");
    ASSERT_EQ(parsed.runs.size(), 1u);
    EXPECT_EQ(describe(parsed.runs[0]), "2999..3000 link=b");
}
