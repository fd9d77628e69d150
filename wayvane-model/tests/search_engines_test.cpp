/*
 * Pins down the search engine table and the functions built on it, from picking an engine to
 * reading a suggestion reply. An engine is chosen by id, or from a user's template once that is
 * normalized; its template is then filled with encoded terms to give a search or suggestion
 * address. The reverse path takes the terms back out of a results page's address. Suggestion
 * requests carry the format that parse_suggestions needs to read the reply. Two small helpers
 * build the expected engines.
 */
#include "wayvane_model/search_engines.hpp"

#include <gtest/gtest.h>

using namespace wayvane_model;

namespace {

// The id must be one from the table: engine_by_id gives nullptr for an unknown id, and that null
// would be stored in the result.
SearchEngine built_in(std::string_view id)
{
    return { SearchEngine::BuiltIn { engine_by_id(id) } };
}
// Stores the template as given, without normalize_custom_template, so tests pass the
// "{searchTerms}" form and not "%s".
SearchEngine custom(std::string_view url_template)
{
    return { SearchEngine::Custom { std::string(url_template) } };
}

} // namespace

TEST(SearchEngines, TableOrderAndTemplates)
{
    const std::string_view ids[] = { "duckduckgo", "kagi", "google", "bing", "ecosia", "qwant", "startpage",
        "swisscows", "yahoo", "searx", "yandex", "baidu", "dogpile", "gigablast" };
    // Stops the test on a size mismatch, because the loop below uses the table's index to read
    // ids.
    ASSERT_EQ(SEARCH_ENGINES.size(), std::size(ids));
    for (size_t i = 0; i < SEARCH_ENGINES.size(); ++i) {
        const auto& engine = SEARCH_ENGINES[i];
        EXPECT_EQ(engine.id, ids[i]);
        EXPECT_TRUE(engine.home.starts_with("https://") && engine.home.ends_with("/")) << engine.id;
        // The search address has to begin with the home address, so changing an engine's home
        // means changing both.
        EXPECT_TRUE(engine.search.starts_with(engine.home)) << engine.id;
        // The first and last match coincide, so a built-in template never holds the placeholder
        // twice. Custom templates may repeat it.
        EXPECT_EQ(engine.search.find("{searchTerms}"), engine.search.rfind("{searchTerms}")) << engine.id;
        if (engine.suggest) {
            EXPECT_TRUE(engine.suggest->url_template.starts_with("https://")) << engine.id;
        }
    }
    EXPECT_EQ(engine_by_id("yahoo")->name, "Yahoo!");
    EXPECT_EQ(engine_by_id("searx")->name, "SearXNG");
    // Ids are compared with case: "Google" is not "google".
    EXPECT_EQ(engine_by_id("Google"), nullptr);
}

TEST(SearchEngines, Choice)
{
    EXPECT_EQ(search_engine_for("kagi", ""), built_in("kagi"));
    // An id that matches nothing exactly falls back to duckduckgo, and so does "custom" when its
    // template is unusable or empty.
    EXPECT_EQ(search_engine_for("Kagi", ""), built_in("duckduckgo"));
    EXPECT_EQ(search_engine_for("custom", "https://find.test/?q=%s"), custom("https://find.test/?q={searchTerms}"));
    EXPECT_EQ(search_engine_for("custom", "https://find.test/"), built_in("duckduckgo"));
    EXPECT_EQ(search_engine_for("custom", ""), built_in("duckduckgo"));
    // The custom template has no effect while the id names a built-in engine.
    EXPECT_EQ(search_engine_for("google", "https://find.test/?q=%s"), built_in("google"));
}

TEST(SearchEngines, CustomTemplates)
{
    EXPECT_EQ(normalize_custom_template("%s"), "https://{searchTerms}");
    // Outer spaces are trimmed, a missing scheme becomes https, and both "%s" marks are replaced,
    // not just the first.
    EXPECT_EQ(
        normalize_custom_template("  find.test/s?q=%s&l=%s "), "https://find.test/s?q={searchTerms}&l={searchTerms}");
    EXPECT_EQ(normalize_custom_template("http://find.test/{searchTerms}"), "http://find.test/{searchTerms}");
    // Refused with nullopt: no placeholder, blank text, a scheme other than http or https, and an
    // address that does not parse.
    EXPECT_EQ(normalize_custom_template("https://find.test/"), std::nullopt);
    EXPECT_EQ(normalize_custom_template("   "), std::nullopt);
    EXPECT_EQ(normalize_custom_template("ftp://find.test/?q=%s"), std::nullopt);
    EXPECT_EQ(normalize_custom_template("javascript://x/%s"), std::nullopt);
    EXPECT_EQ(normalize_custom_template("https://[bad/?q=%s"), std::nullopt);
}

TEST(SearchEngines, FillsTemplatesWithFormEncoding)
{
    // Terms are trimmed at the ends but inner spaces are kept one for one, so three spaces give
    // "+++". The encoding works on UTF-8 bytes: "ä" becomes %C3%A4. "~" is escaped while "*", "-",
    // "." and "_" stay, as in HTML form encoding.
    const std::pair<std::string_view, std::string_view> cases[] = {
        { "  two   words ", "two+++words" },
        { "a b", "a+b" },
        { " \t ", "" },
        { "~+ä&=/?#%*-._", "%7E%2B%C3%A4%26%3D%2F%3F%23%25*-._" },
        { "AZaz09", "AZaz09" },
    };
    for (auto [terms, encoded] : cases)
        EXPECT_EQ(fill_search_template("https://s.test/?q={searchTerms}&x={searchTerms}", terms),
            "https://s.test/?q=" + std::string(encoded) + "&x=" + std::string(encoded))
            << terms;
    EXPECT_EQ(fill_search_template("https://s.test/", "x"), "https://s.test/");

    EXPECT_EQ(search_url(built_in("duckduckgo"), "cheap flights"), "https://duckduckgo.com/?q=cheap+flights");
    EXPECT_EQ(search_url(built_in("baidu"), "x"), "https://www.baidu.com/s?wd=x");
    // The plus sign for a space is used in a path as well as in a query.
    EXPECT_EQ(search_url(custom("https://find.test/{searchTerms}"), "a b"), "https://find.test/a+b");
}

TEST(SearchEngines, SuggestionAddresses)
{
    EXPECT_EQ(suggestion_url(built_in("duckduckgo"), "a b"),
        (SuggestionRequest { "https://duckduckgo.com/ac/?q=a+b&type=list", SuggestFormat::OpenSearch }));
    EXPECT_EQ(suggestion_url(built_in("qwant"), "x")->format, SuggestFormat::DataItems);
    EXPECT_EQ(suggestion_url(built_in("swisscows"), "x")->format, SuggestFormat::PlainList);
    EXPECT_TRUE(suggestion_url(built_in("google"), "x")->url.ends_with("/complete/search?client=firefox&q=x"));
    // These engines have no suggestion address, and neither does a custom engine, so callers must
    // handle nullopt.
    for (std::string_view id : { "searx", "baidu", "dogpile", "gigablast" })
        EXPECT_EQ(suggestion_url(built_in(id), "x"), std::nullopt) << id;
    EXPECT_EQ(suggestion_url(custom("https://find.test/?q={searchTerms}"), "x"), std::nullopt);
}

TEST(SearchEngines, Hosts)
{
    EXPECT_EQ(search_engine_host(built_in("google")), "google.com");
    EXPECT_EQ(search_engine_host(built_in("yahoo")), "search.yahoo.com");
    EXPECT_EQ(search_engine_host(custom("https://www.www.find.test/?q={searchTerms}")), "find.test");
    // A placeholder in the host position still yields a host, here "x", whereas a template that is
    // no URL yields nullopt.
    EXPECT_EQ(search_engine_host(custom("https://{searchTerms}")), "x");
    EXPECT_EQ(search_engine_host(custom("not a url {searchTerms}")), std::nullopt);
}

TEST(SearchEngines, RecognisesResultsPages)
{
    auto google = built_in("google");
    EXPECT_EQ(search_terms_in_url(google, "https://www.google.com/search?q=cheap+flights"), "cheap flights");
    EXPECT_EQ(search_terms_in_url(google, "https://GOOGLE.com/search?hl=en&q=a%26b&x=1"), "a&b");
    // Scheme, port and fragment are ignored too. The decoded terms keep their outer spaces, yet
    // terms made up of nothing but spaces, as in "+++" below, count as none.
    EXPECT_EQ(search_terms_in_url(google, "http://www.www.google.com:8080/search?q=%20x%20#frag"), " x ");
    EXPECT_EQ(search_terms_in_url(google, "https://www.google.com/"), std::nullopt);
    EXPECT_EQ(search_terms_in_url(google, "https://www.google.com/search"), std::nullopt);
    EXPECT_EQ(search_terms_in_url(google, "https://www.google.com/search?q="), std::nullopt);
    EXPECT_EQ(search_terms_in_url(google, "https://www.google.com/search?q=+++"), std::nullopt);
    // The path must match exactly; a trailing slash makes it a different page.
    EXPECT_EQ(search_terms_in_url(google, "https://www.google.com/search/?q=x"), std::nullopt);
    EXPECT_EQ(search_terms_in_url(google, "https://google.test/search?q=x"), std::nullopt);
    EXPECT_EQ(search_terms_in_url(google, "not a url"), std::nullopt);

    auto duckduckgo = built_in("duckduckgo");
    EXPECT_EQ(search_terms_in_url(duckduckgo, "https://duckduckgo.com/?q=word"), "word");
    // This engine's results share the path of its home page, so the presence of terms is what
    // tells them apart.
    EXPECT_EQ(search_terms_in_url(duckduckgo, "https://duckduckgo.com/"), std::nullopt);
    EXPECT_EQ(search_terms_in_url(built_in("baidu"), "https://baidu.com/s?wd=x"), "x");
    // The placeholder is not the value of a named parameter here, so there is no name to look the
    // terms up by.
    EXPECT_EQ(search_terms_in_url(custom("https://find.test/s?{searchTerms}"), "https://find.test/s?x"), std::nullopt);
}

TEST(SearchSuggestions, ThreeFormats)
{
    using List = std::vector<std::string>;
    // Entries are trimmed, empty ones and non-strings are skipped, and "ABC" is dropped as a
    // repeat of "abc". The last argument caps the number of results.
    EXPECT_EQ(parse_suggestions(SuggestFormat::OpenSearch, R"(["ab",["abc","ABC"," abd ","",5,"abe"]])", 6),
        (List { "abc", "abd", "abe" }));
    EXPECT_EQ(
        parse_suggestions(SuggestFormat::OpenSearch, R"( ["q",["a","b","c","d"],[],{}] )", 2), (List { "a", "b" }));
    EXPECT_EQ(parse_suggestions(SuggestFormat::OpenSearch, R"(["q"])", 6), List {});
    EXPECT_EQ(parse_suggestions(SuggestFormat::OpenSearch, R"(["q","a"])", 6), List {});
    // "Ü" and "ü" both survive, so the duplicate check ignores case for ASCII letters but not for
    // these.
    EXPECT_EQ(parse_suggestions(SuggestFormat::PlainList, R"(["x", null, "y", ["z"], "Ü", "ü"])", 6),
        (List { "x", "y", "Ü", "ü" }));
    EXPECT_EQ(parse_suggestions(SuggestFormat::PlainList, R"({"a":1})", 6), List {});
    // Reads the string under "value" in each object of data.items; a number there, an object
    // without it or a bare string is passed over.
    EXPECT_EQ(
        parse_suggestions(SuggestFormat::DataItems,
            R"({"status":"ok","data":{"items":[{"value":"one"},{"value":2},{"x":"y"},"three",{"value":"four"}]}})", 6),
        (List { "one", "four" }));
    EXPECT_EQ(
        parse_suggestions(SuggestFormat::DataItems, R"({"data":{"items":[{"value":1},{"nothing":"x"}]}})", 6), List {});
    EXPECT_EQ(parse_suggestions(SuggestFormat::DataItems, R"({"data":{"items":{}}})", 6), List {});
    EXPECT_EQ(parse_suggestions(SuggestFormat::DataItems, R"([{"data":1}])", 6), List {});
    // A fault anywhere empties the result, even after a good entry: text after the closing bracket
    // discards the "a" already listed.
    for (std::string_view bad : { "", "nope", R"(["q",["a"]] x)", R"(["q",["a"])", "[\"q\",[\"\xff\"]]" })
        EXPECT_EQ(parse_suggestions(SuggestFormat::OpenSearch, bad, 6), List {}) << bad;

    // A hostile reply nested very deeply is read without exhausting the stack.
    std::string deep = R"(["q",["a"],)" + std::string(200'000, '[') + std::string(200'000, ']') + "]";
    // The nesting is balanced and therefore valid JSON, so "a" must still come back rather than an
    // empty list.
    EXPECT_EQ(parse_suggestions(SuggestFormat::OpenSearch, deep, 6), List { "a" });
}
