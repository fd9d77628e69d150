/*
 * Checks the conversion of text with styled runs into Pango-style markup, the messages for invalid
 * runs, and the mapping between font weights and steps. Run positions are byte offsets, half-open,
 * into UTF-8 text. Markup generation and validation are tested apart, because the generator must
 * also cope with runs that validation rejects.
 */
#include "qel_spec/text_markup.hpp"

#include <cmath>
#include <gtest/gtest.h>

using namespace qel_spec;

namespace {

// Sets only the range and leaves each style at its default, so a test adds just what it examines.
TextRun run(size_t start, size_t end)
{
    TextRun r;
    r.start = start;
    r.end = end;
    return r;
}

} // namespace

TEST(TextMarkup, EscapesPlainText)
{
    EXPECT_EQ(attributed_text_markup("a<b", {}, 13), "a&lt;b");
    EXPECT_EQ(attributed_text_markup("\"x\" & 'y' >\n", {}, 13), "&quot;x&quot; &amp; &#39;y&#39; &gt;\n");
}

TEST(TextMarkup, StyledRuns)
{
    TextRun bold_italic = run(6, 11);
    bold_italic.weight_step = 6;
    bold_italic.italic = true;

    TextRun sized = run(0, 5);
    // The alpha of 0.2 leaves no trace in the expected markup; only the three colour channels do.
    sized.foreground = Color { 1, 0, 0, 0.2 };
    // Sizes are written in 1024ths of a point: 13 * 2 * 1024 = 26624.
    sized.size_factor = 2.0;

    TextRun tiny = run(0, 5);
    // 13 * 0.01 is 0.13 points, which is raised to the minimum of one point, written as 1024.
    tiny.size_factor = 0.01;

    TextRun everything = run(0, 5);
    everything.link = "a&b";
    // Channels are cut down and not rounded: 0.5 * 255 = 127.5 becomes 7f.
    everything.foreground = Color { 0, 0.5, 1, 1 };
    // Channels outside 0 to 1 are clamped and NaN counts as zero, which gives #ff0000.
    everything.background = Color { 2, -1, NAN, 1 };
    everything.monospace = true;
    // The lowest step that yields bold; the case with step 4 covers the other side of the limit.
    everything.weight_step = 5;
    everything.underline = true;
    everything.strikethrough = true;

    TextRun custom_size = run(0, 5);
    custom_size.font = CustomFontSize { 20 };
    // The custom size replaces the label's 13 points: 20 * 1.5 * 1024 = 30720.
    custom_size.size_factor = 1.5;

    TextRun custom_unscaled = run(0, 5);
    custom_unscaled.font = CustomFontSize { 20 };

    TextRun light = run(0, 5);
    light.weight_step = 4;
    TextRun unset = run(0, 5);
    unset.weight_step = 255;

    // Ends past the 11 bytes of text, so the whole run is dropped instead of shortened. It must
    // not use up its range either: the next run starts inside it, at 8, and is still applied.
    TextRun beyond = run(6, 40);
    beyond.italic = true;
    TextRun after_beyond = run(8, 11);
    after_beyond.underline = true;

    struct Case {
        const char* what;
        std::vector<TextRun> runs;
        std::string expected;
    };
    const std::vector<Case> cases = {
        { "bold italic word", { bold_italic }, "hello <b><i>world</i></b>" },
        { "colour and size", { sized }, "<span foreground=\"#ff0000\" size=\"26624\">hello</span> world" },
        { "size raised to one point", { tiny }, "<span size=\"1024\">hello</span> world" },
        { "every style nests in order", { everything },
            "<a href=\"a&amp;b\"><span foreground=\"#007fff\" background=\"#ff0000\" font_family=\"monospace\">"
            "<b><u><s>hello</s></u></b></span></a> world" },
        { "custom size is the base of the factor", { custom_size }, "<span size=\"30720\">hello</span> world" },
        { "custom size without factor keeps the label size", { custom_unscaled }, "hello world" },
        { "medium is not bold", { light }, "hello world" },
        { "unset weight is not bold", { unset }, "hello world" },
        { "run past the end is left out unstyled", { beyond, after_beyond }, "hello wo<u>rld</u>" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(attributed_text_markup("hello world", c.runs, 13), c.expected);
    }
}

TEST(TextMarkup, ValidationMessages)
{
    EXPECT_EQ(validate_text_runs("hello world", std::vector { run(0, 5), run(6, 11) }), std::nullopt);
    // The accented letter fills bytes 1 and 2, so an end of 2 falls inside it.
    EXPECT_EQ(
        validate_text_runs("h\u00e9llo", std::vector { run(0, 2) }), "run 0 range 0..2 splits a multi-byte character");
    EXPECT_EQ(validate_text_runs("hello world", std::vector { run(0, 5), run(3, 8) }),
        "run 1 starts at 3 but the previous run ends at 5 — runs must be ascending and non-overlapping");
    EXPECT_EQ(validate_text_runs("hello", std::vector { run(1, 9) }), "run 0 ends at 9 but the text is 5 bytes");
    EXPECT_EQ(validate_text_runs("hello", std::vector { run(3, 2) }), "run 0 has an inverted range 3..2");
    // Runs may touch: one ends at byte 1 where the next starts, and 3 is the text's length in
    // bytes.
    EXPECT_EQ(validate_text_runs("h\u00e9", std::vector { run(0, 1), run(1, 3) }), std::nullopt);
}

TEST(TextMarkup, WeightSteps)
{
    // Weights round to the nearest hundred, halves upwards, and step 0 stands for 100. So 149
    // gives 0 and 150 gives 1. Results are held within 0 to 8 at both ends.
    const std::pair<uint16_t, uint8_t> steps[] = {
        { 0, 0 },
        { 100, 0 },
        { 149, 0 },
        { 150, 1 },
        { 449, 3 },
        { 450, 4 },
        { 700, 6 },
        { 950, 8 },
        { 65535, 8 },
    };
    for (auto [weight, step] : steps)
        EXPECT_EQ(font_weight_step(weight), step) << weight;
    // 255 marks an unset weight and maps to 0, which no real step yields.
    EXPECT_EQ(weight_of_step(255), 0);
    EXPECT_EQ(weight_of_step(0), 100);
    EXPECT_EQ(weight_of_step(8), 900);
    EXPECT_EQ(font_face_name(8, true), "Black Italic");
    EXPECT_EQ(font_face_name(0, false), "Ultra Light");
    EXPECT_EQ(font_face_name(1, false), "Thin");
    EXPECT_EQ(font_face_name(5, true), "Semibold Italic");
}
