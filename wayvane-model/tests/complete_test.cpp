#include "printers.hpp"
#include "test_time.hpp"
#include "wayvane_model/complete.hpp"

#include <gtest/gtest.h>

using namespace wayvane_model;

namespace {

using model_test::day;
constexpr int64_t now = 20'000 * day;

LibraryMatch row(std::string url, int64_t age_days = 1, uint32_t visits = 1, uint32_t typed = 0,
    bool bookmarked = false, std::string title = {})
{
    return { std::move(url), std::move(title), age_days < 0 ? 0 : now - age_days * day, visits, typed, bookmarked };
}

InlineCompletion completion(std::string text, std::string url, size_t typed_chars)
{
    return { std::move(text), std::move(url), typed_chars };
}

Suggestion open_address(std::string url)
{
    return { Suggestion::OpenAddress { std::move(url) } };
}
Suggestion terms(std::string text, bool from_engine = false)
{
    return { Suggestion::SearchTerms { std::move(text), from_engine } };
}
Suggestion page(std::string url, std::string title, SuggestionKind kind)
{
    return { Suggestion::Page { std::move(url), std::move(title), kind } };
}

} // namespace

TEST(VisitScore, WeightsCountsAndBookmarkFactor)
{
    const std::pair<LibraryMatch, double> cases[] = {
        { row("u", -1), 20 },
        { row("u", 3), 100 },
        { { "u", "", now + day, 1, 0, false }, 100 },
        { { "u", "", now - 345'600'000, 1, 0, false }, 70 },
        { row("u", 10), 70 },
        { row("u", 20), 50 },
        { row("u", 31), 30 },
        { row("u", 60), 30 },
        { row("u", 100), 10 },
        { row("u", 3, 0), 100 },
        { row("u", 3, 4, 3), 1000 },
        { row("u", 3, 4, 3, true), 1400 },
        { row("u", -1, 0, 0, true), 28 },
        { { "u", "", INT64_MIN, 1, 0, false }, 10 },
    };
    for (const auto& [match, score] : cases)
        EXPECT_DOUBLE_EQ(visit_score(match, now), score) << match.url << " " << match.last_visit;
}

TEST(TypedPrefix, StripsByUnicodeLowerCase)
{
    EXPECT_EQ(strip_typed_prefix("EXA", "exa.test"), ".test");
    EXPECT_EQ(strip_typed_prefix("", "exa.test"), "exa.test");
    EXPECT_EQ(strip_typed_prefix("exa.test", "exa.test"), "");
    EXPECT_EQ(strip_typed_prefix("exa.test.", "exa.test"), std::nullopt);
    EXPECT_EQ(strip_typed_prefix("BÜ", "bücher.test"), "cher.test");
    EXPECT_EQ(strip_typed_prefix("\u212A", "kelvin.test"), "elvin.test"); // KELVIN SIGN lower-cases to 'k'
    EXPECT_EQ(strip_typed_prefix("x", "y"), std::nullopt);
}

TEST(InlineCompletion, HostCompletion)
{
    std::vector<LibraryMatch> rows { row("https://www.exa.test/a") };
    EXPECT_EQ(rank_completions("exa", rows, now), completion("exa.test", "https://www.exa.test/", 3));
    EXPECT_EQ(rank_completions("www.exa", rows, now), completion("www.exa.test", "https://www.exa.test/", 7));
    EXPECT_EQ(rank_completions("EXA", rows, now), completion("EXA.test", "https://www.exa.test/", 3));
    // Hosts are matched in the parser's ASCII form.
    EXPECT_EQ(rank_completions("exä", std::vector { row("https://exä.test/") }, now), std::nullopt);
    EXPECT_EQ(rank_completions("xn--ex", std::vector { row("https://exä.test/") }, now),
        completion("xn--ex-wia.test", "https://xn--ex-wia.test/", 6));

    // The best host is complete as typed: no completion, even though a weaker host also matches.
    std::vector<LibraryMatch> complete_rows { row("https://exa.test/", 1, 10), row("https://exa.test.example/") };
    EXPECT_EQ(rank_completions("exa.test", complete_rows, now), std::nullopt);
    EXPECT_EQ(rank_completions("exa.tes", complete_rows, now), completion("exa.test", "https://exa.test/", 7));
}

TEST(InlineCompletion, HostRecordsMergeByHostAndPort)
{
    // http and https rows of one host make one https record with the summed score.
    std::vector<LibraryMatch> rows { row("http://h.test/"), row("https://H.test/x"),
        row("https://ha.test/", 1, 1, 0, true) };
    EXPECT_EQ(rank_completions("h", rows, now), completion("h.test", "https://h.test/", 1));
    EXPECT_EQ(rank_completions("http://h", rows, now), std::nullopt);

    std::vector<LibraryMatch> ports { row("https://h.test:8080/", 1, 3), row("https://h.test/", 1, 2) };
    EXPECT_EQ(rank_completions("h.te", ports, now), completion("h.test:8080", "https://h.test:8080/", 4));
    ports[1].visits = 5;
    EXPECT_EQ(rank_completions("h.te", ports, now), completion("h.test", "https://h.test/", 4));
    // Equal scores fall back to the host, then to the order the records were made in.
    ports[1].visits = 3;
    EXPECT_EQ(rank_completions("h.te", ports, now), completion("h.test:8080", "https://h.test:8080/", 4));
    EXPECT_EQ(rank_completions("h.test:", ports, now), completion("h.test:8080", "https://h.test:8080/", 7));
}

TEST(InlineCompletion, TypedSchemes)
{
    std::vector<LibraryMatch> rows { row("http://exa.test/", 1, 9), row("https://exb.test/") };
    EXPECT_EQ(rank_completions("https://ex", rows, now), completion("https://exb.test", "https://exb.test/", 10));
    EXPECT_EQ(rank_completions("HTTP://ex", rows, now), completion("HTTP://exa.test", "http://exa.test/", 9));
    EXPECT_EQ(rank_completions("https://", rows, now), std::nullopt);
    // Partial schemes are plain text for host matching.
    std::vector<LibraryMatch> http_host { row("https://http.test/") };
    for (std::string_view typed : { "h", "ht", "http", "http:" })
        EXPECT_EQ(rank_completions(typed, typed == "http:" ? rows : http_host, now).has_value(), typed != "http:")
            << typed;
    for (std::string_view typed : { "", "ex a", "?ex", "ex\u00a0" })
        EXPECT_EQ(rank_completions(typed, rows, now), std::nullopt) << typed;
}

TEST(InlineCompletion, AddressCompletion)
{
    std::vector<LibraryMatch> rows {
        row("https://exa.test/docs/a", 20),
        row("https://www.exa.test/docs/b", 1, 2),
        row("http://exa.test/download", 1, 1, 0, false),
        row("not a url at all/docs", 1, 50),
    };
    EXPECT_EQ(
        rank_completions("exa.test/do", rows, now), completion("exa.test/docs/b", "https://www.exa.test/docs/b", 11));
    EXPECT_EQ(rank_completions("www.exa.test/do", rows, now),
        completion("www.exa.test/docs/b", "https://www.exa.test/docs/b", 15));
    EXPECT_EQ(rank_completions("https://exa.test/dow", rows, now), std::nullopt);
    EXPECT_EQ(rank_completions("http://exa.test/dow", rows, now),
        completion("http://exa.test/download", "http://exa.test/download", 19));
    // The best match is already complete.
    EXPECT_EQ(rank_completions("exa.test/docs/b", rows, now), std::nullopt);
    // A row need not parse to take part in address completion.
    EXPECT_EQ(rank_completions("not a", rows, now), std::nullopt);
    EXPECT_EQ(rank_completions("not/", std::vector { row("not/a/url") }, now), completion("not/a/url", "not/a/url", 4));
}

TEST(SuggestionList, SearchText)
{
    std::vector<std::string> engine { "news today", "NEWS", "news now", "news uk", "news us", "news fr" };
    std::vector<LibraryMatch> rows;
    for (int i = 0; i < 7; ++i)
        rows.push_back(
            row("https://n" + std::to_string(i) + ".test/", 1, uint32_t(7 - i), 0, false, "News " + std::to_string(i)));
    auto list = resolve_address_input("  news ", std::nullopt, rows, {}, engine, now, {});
    std::vector<Suggestion> expected {
        terms("news"),
        terms("news today", true),
        terms("news now", true),
        terms("news uk", true),
        terms("news us", true),
    };
    for (int i = 0; i < 5; ++i)
        expected.push_back(page(rows[size_t(i)].url, rows[size_t(i)].title, SuggestionKind::History));
    EXPECT_EQ(list, expected);
    EXPECT_TRUE(resolve_address_input(" \t", std::nullopt, rows, {}, engine, now, {}).empty());
}

TEST(SuggestionList, AddressAndCompletionFirst)
{
    std::vector<LibraryMatch> rows {
        row("https://a.test/p#x", 1, 9, 0, false, "Fragment twin"),
        row("https://a.test/p", 1, 6, 0, true, "P"),
        row("https://a.test/other", 1, 1, 0, true, "Other"),
        row("https://a.test/open", 1, 1, 0, true, "Open"),
    };
    std::vector<std::string> tabs { "https://a.test/open#top" };
    EXPECT_EQ(resolve_address_input("a.test/p", std::nullopt, rows, tabs, {}, now, {}),
        (std::vector<Suggestion> { open_address("https://a.test/p"), terms("a.test/p") }));
    EXPECT_EQ(resolve_address_input("a.test/", std::nullopt, rows, tabs, {}, now, {}),
        (std::vector<Suggestion> {
            open_address("https://a.test/"),
            terms("a.test/"),
            page("https://a.test/p#x", "Fragment twin", SuggestionKind::History),
            page("https://a.test/open", "Open", SuggestionKind::OpenTab),
            page("https://a.test/other", "Other", SuggestionKind::Bookmark),
        }));

    auto inline_completion = completion("a.test/p", "https://a.test/p", 6);
    EXPECT_EQ(resolve_address_input("a.tes", inline_completion, rows, {}, {}, now, { 4, 1 }),
        (std::vector<Suggestion> {
            page("https://a.test/p", "Fragment twin", SuggestionKind::Completion),
            terms("a.tes"),
            page("https://a.test/open", "Open", SuggestionKind::Bookmark),
        }));
}

TEST(SuggestionList, QueryWords)
{
    std::vector<LibraryMatch> rows {
        row("https://doc.cake.test/book", 1, 1, 0, false, "The Book"),
        row("https://other.test/book", 1, 5, 0, false, "Book only"),
        row("https://www.news.test/", 1, 1, 0, false, "Front page"),
    };
    auto pages = [&](std::string_view query) {
        std::vector<std::string> urls;
        for (const auto& item : resolve_address_input(query, std::nullopt, rows, {}, {}, now, {})) {
            if (auto* p = std::get_if<Suggestion::Page>(&item.value))
                urls.push_back(p->url);
        }
        return urls;
    };
    using Urls = std::vector<std::string>;
    EXPECT_EQ(pages("cake book"), Urls { "https://doc.cake.test/book" });
    EXPECT_EQ(pages("BOOK"), (Urls { "https://other.test/book", "https://doc.cake.test/book" }));
    EXPECT_EQ(pages("https://www.news"), Urls { "https://www.news.test/" });
    EXPECT_EQ(pages("??front"), Urls { "https://www.news.test/" });
    EXPECT_EQ(pages("? "), Urls {});
    EXPECT_EQ(pages("???"), Urls {});

    // A row whose address starts with the query scores half again as much.
    std::vector<LibraryMatch> boost { row("https://x.test/recipes", 1, 4, 0, false, "recipes"),
        row("https://recipes.test/", 1, 3) };
    auto list = resolve_address_input("recipes", std::nullopt, boost, {}, {}, now, {});
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(std::get<Suggestion::Page>(list[1].value).url, "https://recipes.test/");

    std::vector<std::string> words { "cake", "book" };
    EXPECT_TRUE(row_matches_words(words, rows[0]));
    EXPECT_FALSE(row_matches_words(words, rows[1]));
    EXPECT_TRUE(row_matches_words({}, rows[1]));
    EXPECT_TRUE(row_matches_words(std::vector<std::string> { "ß" }, row("https://s.test/", 1, 1, 0, false, "STRAẞE")));
}

TEST(SuggestionList, SmallHelpers)
{
    EXPECT_EQ(address_without_scheme("https://www.a.test/x"), "a.test/x");
    EXPECT_EQ(address_without_scheme("www.www.a.test"), "www.a.test");
    EXPECT_EQ(address_without_scheme("about:blank"), "about:blank");
    EXPECT_FALSE(query_not_shortened("news", "new"));
    EXPECT_FALSE(query_not_shortened("news", "news"));
    EXPECT_TRUE(query_not_shortened("new", "news"));
    EXPECT_TRUE(query_not_shortened("news", "nets"));
}

TEST(TopSites, OnePerSiteRankedWithoutBookmarkedSites)
{
    std::vector<LibraryMatch> rows {
        row("https://www.news.test/a", 1, 50),
        row("https://news.test/#top", 100, 1),
        row("https://b.test/x", 1, 3),
        row("https://b.test/y", 1, 3),
        row("https://a.test/?q=1", 1, 2),
        row("https://a.test/z", 1, 4),
        row("https://shop.test/", 1, 99),
        row("https://shop.test/saved", 1, 1, 0, true),
        row("https://never.test/", 1, 0),
        row("https://old.test/", -1, 40),
        row("about:blank", 1, 99),
        row("data:,x", 1, 99),
    };
    auto sites = top_sites(rows, now, 8);
    std::vector<std::string> urls;
    for (const auto& site : sites)
        urls.push_back(site.url);
    EXPECT_EQ(urls,
        (std::vector<std::string> {
            "https://news.test/#top", "https://old.test/", "https://a.test/z", "https://b.test/x" }));
    EXPECT_TRUE(top_sites(rows, now, 0).empty());
    EXPECT_TRUE(top_sites({}, now, 8).empty());

    std::vector<LibraryMatch> ten;
    for (char c = 'a'; c < 'a' + 10; ++c)
        ten.push_back(row(std::string("https://") + c + ".test/", 1, 1));
    auto eight = top_sites(ten, now, 8);
    ASSERT_EQ(eight.size(), 8u);
    EXPECT_EQ(eight.front().url, "https://a.test/");
    EXPECT_EQ(eight.back().url, "https://h.test/");
}
