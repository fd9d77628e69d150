// Matching of Adblock Plus address patterns ("*" and "^", with anchors) against a URL, and the tokens by which
// the matcher indexes a filter.
#pragma once

#include "wayvane_adblock/engine/filter.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wayvane_adblock::engine::detail {

// Whether `pattern` matches `text` from its first character; with `anchored_end` the match must also reach the
// end of `text`. "*" matches any run, "^" one separator character or the end of the text.
bool glob_match_at(std::string_view pattern, std::string_view text, bool anchored_end);

// Whether the pattern occurs anywhere in `text` (respecting `anchored_end`).
bool glob_search(std::string_view pattern, std::string_view text, bool anchored_end);

struct TokenCandidate {
    uint32_t hash;
    uint32_t length;
};

// Appends the pattern's tokens that any matching URL must contain as whole tokens.
void pattern_required_tokens(std::string_view pattern, uint16_t flags, std::vector<TokenCandidate>& out);

} // namespace wayvane_adblock::engine::detail
