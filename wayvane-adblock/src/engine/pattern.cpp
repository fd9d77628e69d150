/*
 * Matches filter patterns against URL text and picks the tokens a filter can be indexed by.
 * Patterns without "*" or "^" go to plain string comparison, the others to one backtracking
 * matcher that serves both the anchored and the floating search. Token picking matches nothing
 * itself: it keeps the runs of token characters whose ends the pattern fixes, or leaves the work
 * to the regex scan.
 */
#include "pattern.hpp"

#include "regex.hpp"
#include "text_util.hpp"

namespace wayvane_adblock::engine::detail {

namespace {

bool plain(std::string_view pattern)
{
    return pattern.find_first_of("*^") == std::string_view::npos;
}

// Remembers just the latest "*" and on a mismatch lets it take one more character of the text, so
// no recursion is needed. A floating search acts as if a "*" stood before the pattern: "b^" in
// "ab" fails at 0, restarts at 1, matches "b" and reaches the end with "^" left.
bool glob(std::string_view pattern, std::string_view text, bool leading_star, bool anchored_end)
{
    constexpr size_t none = std::string_view::npos;
    size_t p = 0;
    size_t i = 0;
    size_t star = leading_star ? 0 : none;
    size_t mark = 0;
    while (true) {
        if (p == pattern.size() && !anchored_end)
            return true;
        if (i == text.size())
            break;
        if (p < pattern.size()) {
            char c = pattern[p];
            if (c == '*') {
                star = ++p;
                mark = i;
                continue;
            }
            if (c == text[i] || (c == '^' && is_separator(text[i]))) {
                ++p;
                ++i;
                continue;
            }
        }
        if (star == none)
            return false;
        p = star;
        i = ++mark;
    }
    // The text is used up, so the rest of the pattern has to match emptiness, which "*" and "^"
    // can do and a literal cannot.
    while (p < pattern.size() && (pattern[p] == '*' || pattern[p] == '^'))
        ++p;
    return p == pattern.size();
}

} // namespace

bool glob_match_at(std::string_view pattern, std::string_view text, bool anchored_end)
{
    if (plain(pattern))
        return anchored_end ? text == pattern : text.starts_with(pattern);
    return glob(pattern, text, false, anchored_end);
}

bool glob_search(std::string_view pattern, std::string_view text, bool anchored_end)
{
    if (plain(pattern))
        return anchored_end ? text.ends_with(pattern) : text.find(pattern) != std::string_view::npos;
    return glob(pattern, text, true, anchored_end);
}

void pattern_required_tokens(std::string_view source, uint16_t flags, std::vector<TokenCandidate>& out)
{
    auto has = [&](NetworkFlag flag) { return (flags & flag) != 0; };
    if (has(Regex)) {
        for (const auto& token : regex_required_tokens(source))
            out.push_back({ token_hash(ascii_lowercase(token)), uint32_t(token.size()) });
        return;
    }
    // Request tokens are hashed in lower case, so a case-sensitive pattern is lowered here. Any
    // other is hashed as given and has to arrive in lower case to be found.
    std::string lower = has(MatchCase) ? ascii_lowercase(source) : std::string();
    std::string_view pattern = has(MatchCase) ? std::string_view(lower) : source;
    size_t i = 0;
    while (i < pattern.size()) {
        if (!is_token_char(pattern[i])) {
            ++i;
            continue;
        }
        size_t start = i;
        while (i < pattern.size() && is_token_char(pattern[i]))
            ++i;
        // A "*" or an open end lets the URL extend the run: "/ads/ban*" keeps "ads" but drops
        // "ban", since "/ads/banner" matches too.
        bool bounded_before = start > 0 ? pattern[start - 1] != '*' : (has(HostAnchor) || has(LeftAnchor));
        bool bounded_after = i < pattern.size() ? pattern[i] != '*' : has(RightAnchor);
        if (bounded_before && bounded_after)
            out.push_back({ token_hash(pattern.substr(start, i - start)), uint32_t(i - start) });
    }
}

} // namespace wayvane_adblock::engine::detail
