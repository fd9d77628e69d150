// Inline markdown for labels: strong, emphasis, code spans, strikethrough and links become styled runs over the text
// with the markers removed. No blocks and no word-boundary rules; a marker without a closer is ordinary text.
#pragma once

#include "qel_spec/text_markup.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace qel_spec {

struct MarkdownText {
    std::string text;
    std::vector<TextRun> runs;
};

inline constexpr Color markdown_link_color { 0.0, 0.478, 1.0, 1.0 };

// Never fails. Constructs nested deeper than `markdown_max_nesting` are taken as ordinary text.
MarkdownText parse_inline_markdown(std::string_view markdown, const TextFont& base_font);

inline constexpr size_t markdown_max_nesting = 256;

} // namespace qel_spec
