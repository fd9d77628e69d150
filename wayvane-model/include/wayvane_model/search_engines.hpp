// The built-in search engines and a user's custom one: results-page and suggestion addresses, recognising a
// results page, and reading suggestion replies. Pure: the caller reads the settings and performs the requests.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace wayvane_model {

enum class SuggestFormat : uint8_t {
    // [query, [suggestion, …], …]
    OpenSearch,
    // [suggestion, …]
    PlainList,
    // {"data": {"items": [{"value": suggestion}, …]}}
    DataItems,
};

struct SuggestEndpoint {
    std::string_view url_template;
    SuggestFormat format;
};

struct EngineRecord {
    std::string_view id;
    std::string_view name;
    std::string_view home;
    std::string_view search;
    std::optional<SuggestEndpoint> suggest;
};

// The first row is the default engine.
extern const std::array<EngineRecord, 14> SEARCH_ENGINES;

inline constexpr std::string_view search_terms_placeholder = "{searchTerms}";

struct SearchEngine {
    struct BuiltIn {
        const EngineRecord* record;
        friend bool operator==(const BuiltIn&, const BuiltIn&) = default;
    };
    // A normalised results-page template; a custom engine has no suggestions.
    struct Custom {
        std::string url_template;
        friend bool operator==(const Custom&, const Custom&) = default;
    };

    std::variant<BuiltIn, Custom> value;

    friend bool operator==(const SearchEngine&, const SearchEngine&) = default;
};

const EngineRecord* engine_by_id(std::string_view id);
// `id` is the "wayvane.search.engine" value, `custom` the "wayvane.search.custom" value.
SearchEngine search_engine_for(std::string_view id, std::string_view custom);
std::optional<std::string> normalize_custom_template(std::string_view text);
std::string fill_search_template(std::string_view url_template, std::string_view terms);
std::string search_url(const SearchEngine& engine, std::string_view terms);

struct SuggestionRequest {
    std::string url;
    SuggestFormat format;
    friend bool operator==(const SuggestionRequest&, const SuggestionRequest&) = default;
};

std::optional<SuggestionRequest> suggestion_url(const SearchEngine& engine, std::string_view terms);
std::optional<std::string> search_engine_host(const SearchEngine& engine);
// The terms of an address that is a results page of the engine, so the address bar can show them instead.
std::optional<std::string> search_terms_in_url(const SearchEngine& engine, std::string_view address);
// At most `limit` distinct, trimmed suggestions in reply order; an unreadable reply gives none.
std::vector<std::string> parse_suggestions(SuggestFormat format, std::string_view body, size_t limit);

} // namespace wayvane_model
