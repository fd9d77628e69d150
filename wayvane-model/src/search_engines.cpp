/*
 * Turns a stored engine choice and typed words into search and suggestion addresses, and reads
 * search words back out of a results address. search_engine_for comes first: it yields either a
 * row of SEARCH_ENGINES or a custom template that has passed normalize_custom_template, and the
 * other functions work on that value. Templates are filled by plain text replacement of the
 * placeholder, with real terms when an address is wanted and with a harmless probe word when the
 * template itself has to be parsed. The format returned by suggestion_url belongs with the reply
 * to that request and has to be handed to parse_suggestions.
 */
#include "wayvane_model/search_engines.hpp"

#include "text.hpp"

#include "qel_url/url.hpp"
#include <nlohmann/json.hpp>

namespace wayvane_model {

namespace {

using enum SuggestFormat;

// Copies the text between matches and puts `to` in place of each match. Inserted text is not
// searched again, so a replacement that contains `from` cannot loop. `from` must not be empty: an
// empty match would leave `start` where it is and the loop would never end.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to)
{
    std::string out;
    size_t start = 0;
    while (true) {
        auto found = text.find(from, start);
        out.append(text.substr(start, found == std::string_view::npos ? std::string_view::npos : found - start));
        if (found == std::string_view::npos)
            return out;
        out.append(to);
        start = found + from.size();
    }
}

std::string_view results_template(const SearchEngine& engine)
{
    // get_if gives null for a built-in engine, so control falls through to the table row. The
    // std::get below throws if the value holds neither alternative.
    if (auto* custom = std::get_if<SearchEngine::Custom>(&engine.value))
        return custom->url_template;
    return std::get<SearchEngine::BuiltIn>(engine.value).record->search;
}

std::string_view without_leading_www(std::string_view host)
{
    while (host.starts_with("www."))
        host.remove_prefix(4);
    return host;
}

} // namespace

// Host names are configuration; the paths, query keys and reply formats are what each engine serves.
const std::array<EngineRecord, 14> SEARCH_ENGINES = { {
    { "duckduckgo", "DuckDuckGo", "https://duckduckgo.com/", "https://duckduckgo.com/?q={searchTerms}",
        SuggestEndpoint { "https://duckduckgo.com/ac/?q={searchTerms}&type=list", OpenSearch } },
    { "kagi", "Kagi", "https://kagi.com/", "https://kagi.com/search?q={searchTerms}",
        SuggestEndpoint { "https://kagi.com/api/autosuggest?q={searchTerms}", OpenSearch } },
    { "google", "Google", "https://www.google.com/", "https://www.google.com/search?q={searchTerms}",
        SuggestEndpoint {
            "https://suggestqueries.google.com/complete/search?client=firefox&q={searchTerms}", OpenSearch } },
    { "bing", "Bing", "https://www.bing.com/", "https://www.bing.com/search?q={searchTerms}",
        SuggestEndpoint { "https://api.bing.com/osjson.aspx?query={searchTerms}", OpenSearch } },
    { "ecosia", "Ecosia", "https://www.ecosia.org/", "https://www.ecosia.org/search?q={searchTerms}",
        SuggestEndpoint { "https://ac.ecosia.org/autocomplete?q={searchTerms}&type=list", OpenSearch } },
    { "qwant", "Qwant", "https://www.qwant.com/", "https://www.qwant.com/?q={searchTerms}",
        SuggestEndpoint { "https://api.qwant.com/v3/suggest?q={searchTerms}", DataItems } },
    { "startpage", "Startpage", "https://www.startpage.com/",
        "https://www.startpage.com/do/dsearch?query={searchTerms}",
        SuggestEndpoint { "https://www.startpage.com/osuggestions?q={searchTerms}", OpenSearch } },
    { "swisscows", "Swisscows", "https://swisscows.com/", "https://swisscows.com/web?query={searchTerms}",
        SuggestEndpoint { "https://api.swisscows.com/suggest?query={searchTerms}", PlainList } },
    { "yahoo", "Yahoo!", "https://search.yahoo.com/", "https://search.yahoo.com/search?p={searchTerms}",
        SuggestEndpoint { "https://search.yahoo.com/sugg/os?command={searchTerms}&output=fxjson", OpenSearch } },
    { "searx", "SearXNG", "https://searx.be/", "https://searx.be/search?q={searchTerms}", std::nullopt },
    { "yandex", "Yandex", "https://yandex.com/", "https://yandex.com/search/?text={searchTerms}",
        SuggestEndpoint { "https://suggest.yandex.com/suggest-ff.cgi?part={searchTerms}", OpenSearch } },
    { "baidu", "Baidu", "https://www.baidu.com/", "https://www.baidu.com/s?wd={searchTerms}", std::nullopt },
    { "dogpile", "Dogpile", "https://www.dogpile.com/", "https://www.dogpile.com/serp?q={searchTerms}", std::nullopt },
    { "gigablast", "Gigablast", "https://www.gigablast.com/", "https://www.gigablast.com/search?q={searchTerms}",
        std::nullopt },
} };

// Ids match exactly, case included. The pointer refers to the static table, so it stays valid for
// the life of the program; null means that no row has this id.
const EngineRecord* engine_by_id(std::string_view id)
{
    for (const auto& record : SEARCH_ENGINES) {
        if (record.id == id)
            return &record;
    }
    return nullptr;
}

SearchEngine search_engine_for(std::string_view id, std::string_view custom)
{
    if (id == "custom") {
        // A custom template that fails normalisation falls through. No table row has the id
        // "custom", so the lookup below finds nothing and the first row is used.
        if (auto normalized = normalize_custom_template(custom))
            return { SearchEngine::Custom { std::move(*normalized) } };
    }
    const EngineRecord* record = engine_by_id(id);
    // An unknown id also ends at row 0, so the record pointer in a built-in engine made here is
    // not null. Moving another row to the front of the table changes this default.
    return { SearchEngine::BuiltIn { record ? record : &SEARCH_ENGINES[0] } };
}

std::optional<std::string> normalize_custom_template(std::string_view text)
{
    auto trimmed = text::trim(text);
    if (trimmed.empty())
        return std::nullopt;
    // Rewriting "%s" before the check below lets one test cover both spellings; text with neither
    // is refused, as the terms would have nowhere to go.
    std::string result = replace_all(trimmed, "%s", search_terms_placeholder);
    if (result.find(search_terms_placeholder) == std::string::npos)
        return std::nullopt;
    if (result.find("://") == std::string::npos)
        result.insert(0, "https://");
    // The placeholder is swapped for "x" so that the parser judges an ordinary address. The probe
    // is thrown away and the text itself is returned, because a parsed and serialised template
    // might no longer contain the placeholder as written.
    auto probe = qel_url::Url::parse(replace_all(result, search_terms_placeholder, "x"));
    if (!probe || (probe->scheme() != "http" && probe->scheme() != "https") || !probe->host_string())
        return std::nullopt;
    return result;
}

std::string fill_search_template(std::string_view url_template, std::string_view terms)
{
    // Trimming comes before encoding, otherwise outer white space would be encoded into the query.
    // A template that holds the placeholder more than once gets the terms in each place.
    return replace_all(url_template, search_terms_placeholder, qel_url::form_urlencode_component(text::trim(terms)));
}

std::string search_url(const SearchEngine& engine, std::string_view terms)
{
    return fill_search_template(results_template(engine), terms);
}

std::optional<SuggestionRequest> suggestion_url(const SearchEngine& engine, std::string_view terms)
{
    auto* built_in = std::get_if<SearchEngine::BuiltIn>(&engine.value);
    // Custom engines carry no suggestion endpoint, and some table rows have none either; both give
    // no request.
    if (!built_in || !built_in->record->suggest)
        return std::nullopt;
    const auto& endpoint = *built_in->record->suggest;
    return SuggestionRequest { fill_search_template(endpoint.url_template, terms), endpoint.format };
}

std::optional<std::string> search_engine_host(const SearchEngine& engine)
{
    auto probe = qel_url::Url::parse(replace_all(results_template(engine), search_terms_placeholder, "x"));
    if (!probe)
        return std::nullopt;
    auto host = probe->host_string();
    if (!host)
        return std::nullopt;
    return std::string(without_leading_www(*host));
}

std::optional<std::string> search_terms_in_url(const SearchEngine& engine, std::string_view address)
{
    constexpr std::string_view probe_word = "wayvaneterms";
    auto probe = qel_url::Url::parse(replace_all(results_template(engine), search_terms_placeholder, probe_word));
    if (!probe)
        return std::nullopt;
    std::optional<std::string> key;
    for (auto& [name, value] : qel_url::form_urlencoded_parse(probe->query().value_or(std::string {}))) {
        // The word has to be the whole value. A template that puts the terms in its path, or joins
        // them with other text in one value, yields no key and so no terms.
        if (value == probe_word) {
            key = std::move(name);
            break;
        }
    }
    if (!key)
        return std::nullopt;

    auto url = qel_url::Url::parse(address);
    if (!url)
        return std::nullopt;
    auto comparable_host = [](const qel_url::Url& u) -> std::optional<std::string> {
        auto host = u.host_string();
        if (!host)
            return std::nullopt;
        return text::ascii_lowercase(without_leading_www(*host));
    };
    if (comparable_host(*probe) != comparable_host(*url) || probe->pathname() != url->pathname())
        return std::nullopt;
    auto query = url->query();
    if (!query)
        return std::nullopt;
    for (auto& [name, value] : qel_url::form_urlencoded_parse(*query)) {
        // The first pair with this key decides: if it is blank the answer is none, even when a
        // later pair repeats the key with text. The value is returned untrimmed.
        if (name == *key) {
            if (text::trim(value).empty())
                return std::nullopt;
            return std::move(value);
        }
    }
    return std::nullopt;
}

// Finds the array that holds the suggestions for the given format, then filters it in one loop. A
// reply that is malformed or of another shape gives an empty list, not an error, and single
// elements of the wrong type are skipped.
std::vector<std::string> parse_suggestions(SuggestFormat format, std::string_view body, size_t limit)
{
    std::vector<std::string> result;
    // The false argument turns exceptions off, so bad JSON arrives as a discarded value, which is
    // tested next.
    auto document = nlohmann::json::parse(body, nullptr, false);
    if (document.is_discarded())
        return result;

    // Points into `document`, which therefore has to stay alive and unchanged until the loop below
    // is done.
    const nlohmann::json* strings = nullptr;
    bool items = false;
    switch (format) {
    case OpenSearch:
        // Element 0 is not looked at; the suggestions are element 1, as in ["ki", ["kite",
        // "kiwi"]]. The size test has to come before the index.
        if (document.is_array() && document.size() >= 2 && document[1].is_array())
            strings = &document[1];
        break;
    case PlainList:
        if (document.is_array())
            strings = &document;
        break;
    case DataItems:
        if (document.is_object()) {
            auto data = document.find("data");
            if (data != document.end() && data->is_object()) {
                auto found = data->find("items");
                if (found != data->end() && found->is_array()) {
                    strings = &*found;
                    // Here the elements are objects that hold the text under "value", not bare
                    // strings.
                    items = true;
                }
            }
        }
        break;
    }
    if (!strings)
        return result;

    for (const auto& element : *strings) {
        // The limit counts strings kept, not elements read, so blanks and duplicates do not use it
        // up. A limit of 0 gives an empty list.
        if (result.size() >= limit)
            break;
        const nlohmann::json* value = &element;
        if (items) {
            if (!element.is_object())
                continue;
            auto member = element.find("value");
            if (member == element.end())
                continue;
            value = &*member;
        }
        if (!value->is_string())
            continue;
        auto trimmed = text::trim(value->get_ref<const std::string&>());
        if (trimmed.empty())
            continue;
        // Equal length plus a matching prefix means equality without regard to ASCII case. The
        // first spelling wins: "Kite", "kite" leaves "Kite". Without the length test "kite" would
        // be dropped after "kites".
        bool duplicate = std::ranges::any_of(result, [&](const std::string& kept) {
            return kept.size() == trimmed.size() && text::starts_with_ascii_ci(kept, trimmed);
        });
        if (!duplicate)
            result.emplace_back(trimmed);
    }
    return result;
}

} // namespace wayvane_model
