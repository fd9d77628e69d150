// Address-bar completion and top sites: the inline completion of a typed host or address, the suggestion list, and
// the most visited sites, all ranked by one visit score over library rows that the caller hands in.
// Pure functions of their arguments; they run on every keystroke, so each is one pass over the rows plus a
// selection of the few best, never a sort of them all.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace wayvane_model {

// One history or bookmark row as the library hands it in.
struct LibraryMatch {
    std::string url;
    std::string title;
    int64_t last_visit = 0; // milliseconds since the Unix epoch; 0 when never visited
    uint32_t visits = 0;
    uint32_t typed = 0;
    bool bookmarked = false;
    friend bool operator==(const LibraryMatch&, const LibraryMatch&) = default;
};

struct InlineCompletion {
    std::string text; // the typed text exactly as typed, then the completed rest
    std::string url;
    size_t typed_chars = 0; // Unicode characters of the typed text: where the selected rest starts
    friend bool operator==(const InlineCompletion&, const InlineCompletion&) = default;
};

enum class SuggestionKind : uint8_t {
    Completion = 0,
    History = 1,
    Bookmark = 2,
    OpenTab = 3,
};

struct Suggestion {
    struct OpenAddress {
        std::string url;
        friend bool operator==(const OpenAddress&, const OpenAddress&) = default;
    };
    struct SearchTerms {
        std::string text;
        bool from_engine = false;
        friend bool operator==(const SearchTerms&, const SearchTerms&) = default;
    };
    struct Page {
        std::string url;
        std::string title;
        SuggestionKind kind = SuggestionKind::History;
        friend bool operator==(const Page&, const Page&) = default;
    };

    std::variant<OpenAddress, SearchTerms, Page> value;

    friend bool operator==(const Suggestion&, const Suggestion&) = default;
};

double visit_score(const LibraryMatch& row, int64_t now);

std::optional<InlineCompletion> rank_completions(
    std::string_view typed, std::span<const LibraryMatch> rows, int64_t now);

struct SuggestionLimits {
    size_t engine = 4;
    size_t library = 5;
};

std::vector<Suggestion> resolve_address_input(std::string_view query, const std::optional<InlineCompletion>& completion,
    std::span<const LibraryMatch> rows, std::span<const std::string> open_tabs,
    std::span<const std::string> engine_suggestions, int64_t now, SuggestionLimits limits);

// The rest of `candidate` after `typed`, compared by full Unicode lower-case mapping; none when it does not begin so.
std::optional<std::string> strip_typed_prefix(std::string_view typed, std::string_view candidate);
bool row_matches_words(std::span<const std::string> words, const LibraryMatch& row);
// The text after the first "://", without one leading "www.".
std::string address_without_scheme(std::string_view url);
// False when the previous query starts with the new one (the user deleted), true otherwise.
bool query_not_shortened(std::string_view previous, std::string_view query);

// One row per site, most visited first; sites with any bookmark are left out.
std::vector<LibraryMatch> top_sites(std::span<const LibraryMatch> rows, int64_t now, size_t limit);

} // namespace wayvane_model
