/*
 * Converts text with styled byte ranges into Pango markup, and maps font weights to steps 0 to 8
 * and face names. validate_text_runs reports the first problem in a list of runs;
 * attributed_text_markup checks runs one at a time and not their order, so it relies on an
 * ascending, non-overlapping list. It works in one pass, with a cursor marking how much text has
 * been written: the gap before a run, opening tags, the run's text, closing tags.
 */
#include "qel_spec/text_markup.hpp"

#include "qel_base/color_channel.hpp"

#include <array>
#include <cmath>
#include <fmt/format.h>

namespace qel_spec {

namespace {

bool on_boundary(std::string_view text, size_t offset)
{
    if (offset >= text.size())
        return offset == text.size();
    // UTF-8 continuation bytes have the form 10xxxxxx, and the mask gives 0x80 for those alone.
    return (static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80;
}

bool run_is_usable(std::string_view text, const TextRun& run)
{
    return run.start <= run.end && run.end <= text.size() && on_boundary(text, run.start) && on_boundary(text, run.end);
}

void append_escaped(std::string& out, std::string_view text)
{
    // Quotes are replaced as well because this routine fills the href attribute as well as the
    // body text.
    for (char c : text) {
        switch (c) {
        case '"':
            out += "&quot;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '\'':
            out += "&#39;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out.push_back(c);
        }
    }
}

uint8_t markup_channel(double value)
{
    return qel::color_channel_byte(value);
}

std::string markup_color(const Color& color)
{
    return fmt::format(
        "#{:02x}{:02x}{:02x}", markup_channel(color.red), markup_channel(color.green), markup_channel(color.blue));
}

constexpr std::array<std::string_view, 9> face_names {
    "Ultra Light",
    "Thin",
    "Light",
    "Regular",
    "Medium",
    "Semibold",
    "Bold",
    "Heavy",
    "Black",
};

} // namespace

std::optional<std::string> validate_text_runs(std::string_view text, std::span<const TextRun> runs)
{
    size_t previous_end = 0;
    for (size_t index = 0; index < runs.size(); ++index) {
        const TextRun& run = runs[index];
        // Touching runs pass: 0..5 then 5..8 is accepted, but 0..5 then 3..8 is reported for run
        // 1.
        if (run.start < previous_end)
            return fmt::format(
                "run {} starts at {} but the previous run ends at {} — runs must be ascending and non-overlapping",
                index, run.start, previous_end);
        if (run.end > text.size())
            return fmt::format("run {} ends at {} but the text is {} bytes", index, run.end, text.size());
        if (run.end < run.start)
            return fmt::format("run {} has an inverted range {}..{}", index, run.start, run.end);
        if (!on_boundary(text, run.start) || !on_boundary(text, run.end))
            return fmt::format("run {} range {}..{} splits a multi-byte character", index, run.start, run.end);
        previous_end = run.end;
    }
    return std::nullopt;
}

std::string attributed_text_markup(std::string_view text, std::span<const TextRun> runs, double base_size)
{
    std::string out;
    out.reserve(text.size() + 24 * runs.size());
    size_t cursor = 0;
    for (const TextRun& run : runs) {
        // A skipped run doesn't move the cursor, so its text still comes out, unstyled, with the
        // next gap or the tail.
        if (!run_is_usable(text, run))
            continue;
        if (cursor < run.start)
            append_escaped(out, text.substr(cursor, run.start - cursor));
        if (run.link) {
            out += "<a href=\"";
            append_escaped(out, *run.link);
            out += "\">";
        }
        bool sized = run.size_factor != 1.0;
        bool span = run.foreground || run.background || sized || run.monospace;
        if (span) {
            out += "<span";
            if (run.foreground)
                out += fmt::format(" foreground=\"{}\"", markup_color(*run.foreground));
            if (run.background)
                out += fmt::format(" background=\"{}\"", markup_color(*run.background));
            if (run.monospace)
                out += " font_family=\"monospace\"";
            if (sized) {
                double base = base_size;
                if (auto* custom = std::get_if<CustomFontSize>(&run.font))
                    base = custom->points;
                double points = base * run.size_factor;
                // Written with a negation so that a NaN size, which compares false, also becomes
                // 1.
                if (!(points >= 1))
                    points = 1;
                // The attribute counts in 1024ths of a point: base 12 with factor 1.5 is 18
                // points, written as 18432.
                out += fmt::format(" size=\"{}\"", static_cast<int64_t>(std::round(points * 1024)));
            }
            out += ">";
        }
        // Step 5 is weight 600, so bold starts at Semibold; 255 is kept out.
        bool bold = run.weight_step >= 5 && run.weight_step <= 254;
        if (bold)
            out += "<b>";
        if (run.italic)
            out += "<i>";
        if (run.underline)
            out += "<u>";
        if (run.strikethrough)
            out += "<s>";
        append_escaped(out, text.substr(run.start, run.end - run.start));
        // Tags close in the reverse of the order they were opened, which keeps the nesting valid.
        if (run.strikethrough)
            out += "</s>";
        if (run.underline)
            out += "</u>";
        if (run.italic)
            out += "</i>";
        if (bold)
            out += "</b>";
        if (span)
            out += "</span>";
        if (run.link)
            out += "</a>";
        cursor = run.end;
    }
    if (cursor < text.size())
        append_escaped(out, text.substr(cursor));
    return out;
}

uint8_t font_weight_step(uint16_t weight)
{
    unsigned w = weight;
    if (w < 100)
        w = 100;
    if (w > 900)
        w = 900;
    // Adding 50 rounds to the nearest hundred: 449 gives 3 and 450 gives 4. Without the lower
    // clamp, weight 0 would wrap round to 255.
    return static_cast<uint8_t>((w + 50) / 100 - 1);
}

uint16_t weight_of_step(uint8_t step)
{
    if (step == weight_step_unset)
        return 0;
    // Reverses font_weight_step for steps 0 to 8: step 3 gives 400.
    return static_cast<uint16_t>((step + 1) * 100);
}

std::string font_face_name(uint8_t step, bool italic)
{
    // Steps above 8 take the last name, Black, which keeps the index inside the table.
    std::string name(face_names[step > 8 ? 8 : step]);
    if (italic)
        name += " Italic";
    return name;
}

} // namespace qel_spec
