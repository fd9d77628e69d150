// Styled runs over a label's text, their check against the text, and their conversion into the toolkit's inline
// markup; also the nine-step font weight scale shared with text drawing. Pure values: nothing here calls the toolkit.
#pragma once

#include "qel_spec/color.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace qel_spec {

// The eleven named text styles of the toolkit, in their fixed order.
enum class TextStyle : uint8_t {
    LargeTitle = 0,
    Title1 = 1,
    Title2 = 2,
    Title3 = 3,
    Headline = 4,
    Subheadline = 5,
    Body = 6,
    Callout = 7,
    Footnote = 8,
    Caption1 = 9,
    Caption2 = 10,
};

struct CustomFontSize {
    double points { 13 };
    friend bool operator==(const CustomFontSize&, const CustomFontSize&) = default;
};

using TextFont = std::variant<TextStyle, CustomFontSize>;

inline constexpr uint8_t weight_step_unset = 255;

// Offsets are bytes of the label's UTF-8 text; the range is [start, end).
struct TextRun {
    size_t start { 0 };
    size_t end { 0 };
    std::optional<Color> foreground;
    std::optional<Color> background;
    TextFont font { TextStyle::Body };
    double size_factor { 1.0 };
    uint8_t weight_step { weight_step_unset };
    bool italic { false };
    bool underline { false };
    bool strikethrough { false };
    bool monospace { false };
    std::optional<std::string> link;
    friend bool operator==(const TextRun&, const TextRun&) = default;
};

// None when the runs are usable; otherwise a message naming the first problem.
std::optional<std::string> validate_text_runs(std::string_view text, std::span<const TextRun> runs);

std::string attributed_text_markup(std::string_view text, std::span<const TextRun> runs, double base_size);

uint8_t font_weight_step(uint16_t weight);
uint16_t weight_of_step(uint8_t step);
// "Semibold", or "Semibold Italic" with the flag; steps above 8 count as 8.
std::string font_face_name(uint8_t step, bool italic);

} // namespace qel_spec
