#include "library_fixture.hpp"

#include "qel_base/ascii.hpp"
#include "qel_base/try.hpp"
#include "qel_base/utf8.hpp"
#include "qel_persistence/fold.hpp"
#include "store/library_search.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <random>

namespace qelapp::library {
namespace {

using testing::LibraryWorkerFixture;

std::vector<std::string> urls_of(const std::vector<LibraryEntry>& entries)
{
    std::vector<std::string> urls;
    for (const auto& entry : entries)
        urls.push_back(entry.url);
    return urls;
}

TEST(LibraryDatabaseVisits, RepeatedVisitsCountOnOneRowAndKeepTheirFirstTimeAndTitle)
{
    LibraryWorkerFixture library;
    int64_t first = library.visit("https://a.example/", 1000, false, "A");
    int64_t second = library.visit("https://a.example/", 2000, true);
    EXPECT_EQ(first, second);
    auto rows = library.history();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].visits, 2);
    EXPECT_EQ(rows[0].typed, 1);
    EXPECT_EQ(rows[0].first_visit, 1000);
    EXPECT_EQ(rows[0].last_visit, 2000);
    EXPECT_EQ(rows[0].title, "A"); // a visit without a title keeps the stored one

    library.visit("https://a.example/", 3000, false, "A again");
    EXPECT_EQ(library.history()[0].title, "A again");

    library.write<void>([](ModelContainer& c) { return update_history_title(c, "https://a.example/", "   "); });
    library.write<void>([](ModelContainer& c) { return update_history_title(c, "https://never.example/", "Never"); });
    EXPECT_EQ(library.history().size(), 1u);
    EXPECT_EQ(library.history()[0].title, "A again");
    library.write<void>([](ModelContainer& c) { return update_history_title(c, "https://a.example/", "  Trimmed "); });
    EXPECT_EQ(library.history()[0].title, "Trimmed");

    // What was written is in the file.
    library.reopen();
    auto again = library.history();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].visits, 3);
    EXPECT_EQ(again[0].title, "Trimmed");
}

TEST(LibraryDatabaseSearch, RanksByVisitsPlusTwiceTypedThenRecency)
{
    LibraryWorkerFixture library;
    // three plain visits: score 3
    for (int64_t t : { 10, 20, 30 })
        library.visit("https://rank.example/plain", t);
    // one typed visit: score 3, more recent
    library.visit("https://rank.example/typed", 40, true);
    // two visits, one typed: score 4
    library.visit("https://rank.example/best", 1, true);
    library.visit("https://rank.example/best", 2);
    library.visit("https://other.example/", 50);
    EXPECT_EQ(urls_of(library.search("RANK")),
        (std::vector<std::string> {
            "https://rank.example/best", "https://rank.example/typed", "https://rank.example/plain" }));
}

TEST(LibraryDatabaseSearch, TheTermIsFoldedTrimmedAndStrippedOfPrefixes)
{
    struct Case {
        std::string_view query;
        std::string_view term;
    };
    Case cases[] = {
        { "   Alpha.Beta/Gamma delta", "alpha.beta/gamma" },
        { "https://https://www.x", "x" },
        { "??Www.Example.org", "example.org" },
        { "http://https://z", "https://z" },
        { "   ", "" },
        { "???", "" },
        { "https://www.", "" },
        { "ÉCOLE", "école" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(library_search_term(c.query), c.term) << c.query;

    LibraryWorkerFixture library;
    library.visit("https://school.example/", 1, false, "L'ÉCOLE du Port");
    library.visit("https://Upper.Example/Path", 2);
    EXPECT_EQ(urls_of(library.search("école")), std::vector<std::string> { "https://school.example/" });
    EXPECT_EQ(urls_of(library.search("  https://www.UPPER.example/p")),
        std::vector<std::string> { "https://Upper.Example/Path" });
    int before = library.counts->reads;
    for (std::string_view empty : { "  ", "??", "http://www." })
        EXPECT_TRUE(library.search(std::string(empty)).empty());
    EXPECT_EQ(library.counts->reads, before); // no SQL for an empty term
}

TEST(LibraryDatabaseSearch, TheTermMatchesInEitherCaseAfterAnyNumberOfFalseStarts)
{
    struct Case {
        std::string_view url;
        std::string_view title;
        std::string_view term;
        bool found;
    };
    const std::string long_term(40, 'z');
    Case cases[] = {
        { "https://www.harbor.example/", "", "harbor", true },
        // Capitals only, the first of them a false start.
        { "https://q.example/", "Hello HARBOR", "harbor", true },
        // False starts alternating between the cases before the match.
        { "https://q.example/", "hHhHarbor", "harbor", true },
        { "https://q.example/hxHxhxHx", "HxhxHarBor", "harbor", true },
        // The first letter in both cases many times, the term nowhere.
        { "https://q.example/hat", "Hat hut HAT hot", "hit", false },
        // At the very end; and cut off by the end.
        { "https://q.example/tail-ab", "", "l-ab", true },
        { "https://q.example/ha", "", "ha", true },
        { "https://q.example/h", "H", "ha", false },
        // A first character without cases.
        { "https://q.example/x-AB", "", "-ab", true },
        { "https://q.example/", "A", long_term, false },
        // Text beyond ASCII is folded whole.
        { "https://q.example/", "Straße am HAFEN", "hafen", true },
    };
    for (const auto& c : cases) {
        LibraryWorkerFixture library;
        library.visit(std::string(c.url), 1, false, std::string(c.title));
        EXPECT_EQ(library.search(std::string(c.term)).size(), c.found ? 1u : 0u)
            << c.url << " | " << c.title << " | " << c.term;
        EXPECT_EQ(library.history(std::string(c.term)).size(), c.found ? 1u : 0u)
            << c.url << " | " << c.title << " | " << c.term;
    }
}

// The match answers an ASCII term in other text without folding it unless it holds one of these two characters.
TEST(LibraryDatabaseSearch, OnlyACapitalIWithADotAndTheKelvinSignLowerIntoAscii)
{
    std::vector<char32_t> into_ascii;
    for (char32_t scalar = 0x80; scalar <= 0x10FFFF; ++scalar) {
        if (scalar >= 0xD800 && scalar <= 0xDFFF)
            continue;
        std::string text;
        qel::utf8::append(text, scalar);
        std::string folded = qel_persistence::fold_text(text);
        if (std::ranges::any_of(folded, [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
            into_ascii.push_back(scalar);
    }
    EXPECT_EQ(into_ascii, (std::vector<char32_t> { 0x130, 0x212A }));
    // ASCII lowers alone, whatever surrounds it; ill-formed bytes become text beyond ASCII.
    std::string ascii;
    for (int c = 1; c < 0x80; ++c)
        ascii += char(c);
    EXPECT_EQ(
        qel_persistence::fold_text("\u00C9" + ascii + "\u00C9"), "\u00E9" + qel::ascii_lowercase(ascii) + "\u00E9");
    EXPECT_EQ(qel_persistence::fold_text("A\xC4\xE2\x84"
                                         "B\xFF"),
        "a\uFFFD\uFFFDb\uFFFD");
}

TEST(LibraryDatabaseSearch, TheFoldedMatchAgreesWithFoldingTheWholeText)
{
    // Few letters in both cases and lengths across several words of bytes, so that near misses, starts in either
    // case and matches at every offset and at the very end come up often.
    std::mt19937 random(11);
    const std::string_view letters = "aAbB-h";
    auto text_of = [&](size_t length) {
        std::string text;
        for (size_t i = 0; i < length; ++i)
            text += letters[random() % letters.size()];
        return text;
    };
    for (int round = 0; round < 20000; ++round) {
        std::string text = text_of(random() % 40);
        std::string needle = qel_persistence::fold_text(text_of(1 + random() % 5));
        // The text ends where more letters follow in memory, as it does inside a database page: a match that reaches
        // past its end is wrong.
        std::string followed = text + text_of(8);
        EXPECT_EQ(store::folded_text_contains(std::string_view(followed).substr(0, text.size()), needle),
            qel_persistence::fold_text(text).find(needle) != std::string::npos)
            << text << " | " << needle;
    }
    // Texts over several blocks of sixteen bytes, needles longer than a block too, half of them cut from the text
    // itself (so found at every offset up to the very end), and in half the texts now and then a character beyond
    // ASCII anywhere: one that folds into ASCII (a Kelvin sign to "k", a capital I with a dot to "i" and a combining
    // dot) or one that does not.
    const std::string_view pieces[] = { "a", "A", "b", "k", "K", "-", "i", "h", "\u212A", "\u0130", "\u00C9" };
    auto pieces_of = [&](size_t count, bool beyond_ascii) {
        std::string text;
        for (size_t i = 0; i < count; ++i)
            text += pieces[beyond_ascii && random() % 25 == 0 ? 8 + random() % 3 : random() % 8];
        return text;
    };
    for (int round = 0; round < 20000; ++round) {
        std::string text = pieces_of(random() % 90, random() % 2 == 0);
        std::string needle = text.empty() || random() % 2 == 0
            ? qel_persistence::fold_text(pieces_of(1 + random() % 24, random() % 4 == 0))
            : qel_persistence::fold_text(text.substr(random() % text.size(), 1 + random() % 24));
        std::string followed = text + pieces_of(8, false);
        EXPECT_EQ(store::folded_text_contains(std::string_view(followed).substr(0, text.size()), needle),
            qel_persistence::fold_text(text).find(needle) != std::string::npos)
            << text << " | " << needle;
    }
    // Beyond ASCII the whole text is folded; a needle beyond ASCII never matches ASCII text.
    struct Case {
        std::string_view text;
        std::string_view needle;
        bool found;
    };
    Case cases[] = {
        { "abÉcole-and-more-text", "école", true },
        { "abÉcole-and-more-text", "abe", false },
        { "plain ascii text of some length", "é", false },
        { "", "", true },
        { "x", "", true },
    };
    for (const auto& c : cases)
        EXPECT_EQ(store::folded_text_contains(c.text, c.needle), c.found) << c.text << " | " << c.needle;
}

// A term that holds one found nowhere is answered by the memo of that term without searching at all, and a change to
// the library is seen at the next key: a visit, a bookmark, a commit of another connection to the file. The history
// list's filter keeps its own memo: finding no history for a text says nothing of the bookmarks a search would find.
// Every other key searches the library's copies of the texts, which give whole history rows: no key reads history
// rows from SQLite.
TEST(LibraryDatabaseSearch, AKeyAfterOneThatFoundNothingSearchesOnlyOnceTheLibraryChanged)
{
    LibraryWorkerFixture library;
    library.visit("https://harbor.example/", 10, false, "Harbor");
    library.bookmark("https://saved.example/", "Saved");
    std::shared_ptr<qel_persistence::DatabaseWorker> elsewhere;

    enum class Do : uint8_t { Search, SearchWithoutRoom, List, Visit, Bookmark, VisitElsewhere, ClearHistory };
    struct Step {
        Do action;
        std::string text;
        std::vector<std::string> found {};
        bool searches { true };
    };
    Step steps[] = {
        { Do::Search, "harbq", {} },
        // Typed on: the longer term is answered at once, wherever it holds the one that found nothing.
        { Do::Search, "harbqx", {}, false },
        { Do::Search, "https://www.xharbqxz", {}, false },
        // Back to a term that does not hold it: searched, and found.
        { Do::Search, "harb", { "https://harbor.example/" } },
        { Do::Search, "harbqx", {}, false },
        // A visit recorded between keys: the next key searches and finds it.
        { Do::Visit, "https://harbqx.example/" },
        { Do::Search, "harbqx", { "https://harbqx.example/" } },
        // A bookmark added between keys.
        { Do::Search, "zz", {} },
        { Do::Bookmark, "https://zzz.example/" },
        { Do::Search, "zzz", { "https://zzz.example/" } },
        // Another connection commits to the file between keys.
        { Do::Search, "qq", {} },
        { Do::VisitElsewhere, "https://qqq.example/" },
        { Do::Search, "qqq", { "https://qqq.example/" } },
        // An answer empty for want of room says nothing of the term.
        { Do::SearchWithoutRoom, "harbor", {} },
        { Do::Search, "harbor.", { "https://harbor.example/" } },
        // History cleared: nothing of it is found, the bookmarks still are; then a visit brings a page back.
        { Do::ClearHistory, "" },
        { Do::Search, "harb", {} },
        { Do::Search, "saved", { "https://saved.example/" } },
        { Do::Search, "harbor", {}, false },
        { Do::Visit, "https://harbor.example/" },
        { Do::Search, "harbor", { "https://harbor.example/" } },
        // The history list's filter, trimmed and lower-cased whole.
        { Do::List, "harbq", {} },
        { Do::List, "  HARBQX ", {}, false },
        { Do::List, "harb", { "https://harbor.example/" } },
        { Do::List, "harbor.example/x", {} },
        { Do::List, "harbor.example/xy", {}, false },
        { Do::List, "saved", {} },
        { Do::Search, "saved", { "https://saved.example/" } },
        { Do::List, "savedx", {}, false },
        { Do::Visit, "https://savedx.example/" },
        { Do::List, "savedx", { "https://savedx.example/" } },
        { Do::List, "qqqz", {} },
        { Do::VisitElsewhere, "https://qqqz.example/" },
        { Do::List, "qqqz.", { "https://qqqz.example/" } },
        // No filter: every row, unmatched.
        { Do::List, "", { "https://qqqz.example/", "https://savedx.example/", "https://harbor.example/" }, false },
        // Text beyond ASCII is folded whole, and an ASCII term is still found in it as it stands.
        { Do::Visit, "https://\u00C9COLE.example/Kai" },
        { Do::Search, "\u00E9cole", { "https://\u00C9COLE.example/Kai" } },
        { Do::Search, "KAI", { "https://\u00C9COLE.example/Kai" } },
        { Do::Search, "\u00E9colex", {} },
        { Do::Search, "\u00E9colexy", {}, false },
        // Found in the folding only: a Kelvin sign lowers to "k"; a capital I with a dot to "i" and a combining dot, so
        // "iz" is not in it.
        { Do::Visit, "https://temp.example/5\u212A" },
        { Do::Search, "5k", { "https://temp.example/5\u212A" } },
        { Do::List, "5K", { "https://temp.example/5\u212A" } },
        { Do::Visit, "https://dot.example/\u0130z" },
        { Do::Search, "iz", {} },
        { Do::Search, "\u0130Z", { "https://dot.example/\u0130z" } },
        { Do::List, "i\u0307z", { "https://dot.example/\u0130z" } },
    };
    int64_t now = 100;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.text);
        switch (step.action) {
        case Do::Search:
        case Do::SearchWithoutRoom: {
            int before = library.counts->copy_searches;
            size_t limit = step.action == Do::Search ? completion_history_limit : 0;
            auto entries = library.read<std::vector<LibraryEntry>>(
                [&](ModelContainer& container) { return search_library(container, step.text, limit); });
            EXPECT_EQ(urls_of(entries), step.found);
            EXPECT_EQ(library.counts->copy_searches != before, step.searches);
            break;
        }
        case Do::List: {
            int before = library.counts->copy_searches;
            std::vector<std::string> urls;
            for (const auto& row : library.history(step.text))
                urls.push_back(row.url);
            EXPECT_EQ(urls, step.found);
            EXPECT_EQ(library.counts->copy_searches != before, step.searches);
            break;
        }
        case Do::Visit:
            library.visit(step.text, ++now);
            break;
        case Do::Bookmark:
            library.bookmark(step.text, "Z");
            break;
        case Do::VisitElsewhere: {
            if (!elsewhere) {
                auto opened = qel_persistence::DatabaseWorker::spawn(
                    library.folder.path(), library.folder.path() / "library.db", store::library_store_open_job);
                ASSERT_TRUE(opened) << opened.error().text();
                elsewhere = std::move(*opened);
            }
            std::string url = step.text;
            auto done = elsewhere
                            ->write<int64_t>(0,
                                [&](ModelContainer& container) {
                                    return record_visit(container, url, std::nullopt, false, ++now);
                                })
                            .wait();
            ASSERT_TRUE(done) << done.error().text();
            break;
        }
        case Do::ClearHistory:
            library.write<uint64_t>([](ModelContainer& c) { return delete_history_range(c, std::nullopt); });
            break;
        }
    }
    EXPECT_EQ(library.counts->history_selects, 0);
}

// Every row of history and of bookmarks tried with library_match in the read's order, as the search and the history
// list read before the copy of the texts answered them: what the copy's answers must equal.
struct PlainScans {
    LibraryWorkerFixture& library;

    template<typename R> std::vector<R> rows(std::string sql, std::string term)
    {
        return library.read<std::vector<R>>([=](ModelContainer& container) -> Result<std::vector<R>> {
            std::vector<R> rows;
            std::array params { qel_persistence::SqlValue::text(term) };
            auto db = container.connection().connection_state_mut();
            std::optional<qel_persistence::PersistenceError> failure;
            QEL_TRY((*db)->query(sql, params, [&](const qel_persistence::ValueList& row) {
                auto record = qel_persistence::TableTraits<R>::from_row(row.values());
                if (record)
                    rows.push_back(std::move(*record));
                else
                    failure = record.error();
            }));
            if (failure)
                return std::unexpected(*failure);
            return rows;
        });
    }

    std::vector<LibraryEntry> search(std::string query, size_t limit)
    {
        std::string term = library_search_term(query);
        if (term.empty())
            return {};
        return merge_library_entries(
            rows<HistoryRecord>("SELECT id, url, title, visits, typed, last_visit, first_visit FROM history WHERE "
                                "library_match(url, title, ?) ORDER BY visits + 2 * typed DESC, last_visit DESC LIMIT "
                    + std::to_string(limit),
                term),
            rows<BookmarkRecord>("SELECT id, url, title, position, added FROM bookmarks WHERE library_match(url, "
                                 "title, ?) ORDER BY position LIMIT "
                    + std::to_string(completion_bookmark_limit),
                term));
    }

    std::vector<HistoryRecord> history(std::string filter)
    {
        return rows<HistoryRecord>("SELECT id, url, title, visits, typed, last_visit, first_visit FROM history WHERE "
                                   "library_match(url, title, ?) ORDER BY last_visit DESC, id DESC LIMIT "
                + std::to_string(history_list_limit),
            qel::utf8::to_lower(qel::utf8::trim(filter)));
    }
};

// Rows written straight into the stores with the ids, counts and positions given, so that ranks and positions tie.
void put_rows(LibraryWorkerFixture& library, const std::vector<HistoryRecord>& history,
    const std::vector<BookmarkRecord>& bookmarks)
{
    library.write<void>([&](ModelContainer& container) -> Result<void> {
        auto store = container.store<HistoryRecord>().store;
        for (const auto& record : history)
            store.insert_labelled(
                "create", qel_model::ChangeKind::Inserted, qel_model::record_key(record.id), HistoryRecord(record));
        auto marks = container.store<BookmarkRecord>().store;
        for (const auto& bookmark : bookmarks)
            marks.insert_labelled("create", qel_model::ChangeKind::Inserted, qel_model::record_key(bookmark.id),
                BookmarkRecord(bookmark));
        return qel_persistence::qel_commit_changes(container.connection());
    });
}

// The same entries in the same order as every row tried in turn: matches in the url only or the title only, text
// beyond ASCII (folded whole; a Kelvin sign and a capital I with a dot fold into ASCII), ranks, visits and positions
// that tie, and limits that fall among the ties.
TEST(LibraryDatabaseSearch, TheCopyOfTheTextsAnswersAsEveryRowTriedInTurn)
{
    LibraryWorkerFixture library;
    PlainScans plain { library };
    const std::string_view pieces[]
        = { "a", "B", "k", "-", "i", "\u00C9", "\u00E9", "\u212A", "\u0130", "\u03A3", "\u03C3", " ", "/" };
    std::mt19937 random(5);
    auto text_of = [&](size_t count) {
        std::string text;
        for (size_t i = 0; i < count; ++i)
            text += pieces[random() % std::size(pieces)];
        return text;
    };
    std::vector<HistoryRecord> history;
    for (int i = 1; i <= 400; ++i) {
        HistoryRecord record;
        record.id = qel_model::RecordId { i };
        record.url = "https://" + text_of(random() % 6) + ".example/" + std::to_string(i);
        record.title = random() % 5 == 0 ? std::string() : text_of(random() % 10);
        // Few distinct ranks and times: many rows tie on both, and then the url decides.
        record.visits = 1 + int64_t(random() % 3);
        record.typed = int64_t(random() % 2);
        record.last_visit = 1 + int64_t(random() % 4);
        record.first_visit = 1;
        history.push_back(std::move(record));
    }
    std::vector<BookmarkRecord> bookmarks;
    for (int i = 1; i <= 250; ++i) {
        BookmarkRecord bookmark;
        bookmark.id = qel_model::RecordId { i };
        bookmark.url = random() % 3 == 0 ? history[random() % history.size()].url + "#" + std::to_string(i)
                                         : "https://saved.example/" + text_of(random() % 4);
        bookmark.title = text_of(random() % 6);
        bookmark.position = int64_t(random() % 40);
        bookmark.added = 1;
        bookmarks.push_back(std::move(bookmark));
    }
    // Found in the url only, in the title only, in both.
    history.push_back({ qel_model::RecordId { 1001 }, "https://only-url.example/zq", "Plain", 9, 0, 9, 1 });
    history.push_back({ qel_model::RecordId { 1002 }, "https://plain.example/", "Only ZQ title", 9, 0, 9, 1 });
    history.push_back({ qel_model::RecordId { 1003 }, "https://zq.example/", "zq too", 1, 4, 9, 1 });
    put_rows(library, history, bookmarks);

    std::vector<std::string> queries = { "zq", "ZQ", "a", "-", "k", "\u212A", "i", "\u0130", "\u00E9", "\u00C9A",
        "\u03C3", "\u03C2", "example", "https://www.example", "nowhere", "/1", "saved", "b-", "i\u0307" };
    for (int i = 0; i < 60; ++i) {
        // Words cut from the rows themselves, so that most are found somewhere; every third whole, often longer than
        // the sixteen bytes the scan compares at once.
        const HistoryRecord& row = history[random() % history.size()];
        const std::string& text = random() % 2 == 0 ? row.url : row.title;
        std::string word = library_search_term(text.substr(random() % (text.size() + 1)));
        queries.push_back(i % 3 == 0 ? word : word.substr(0, 1 + random() % 4));
    }
    for (const std::string& query : queries) {
        SCOPED_TRACE(query);
        for (size_t limit : { size_t(1), size_t(7), size_t(60), completion_history_limit }) {
            auto entries = library.read<std::vector<LibraryEntry>>(
                [&](ModelContainer& container) { return search_library(container, query, limit); });
            EXPECT_EQ(entries, plain.search(query, limit)) << limit;
        }
        EXPECT_EQ(library.history(query), plain.history(query));
    }
}

// Each write shows in the next answer, whatever wrote it and however the copy catches up with it: a row at a time
// after this connection's writes, whole after another connection's commit or many changes at once; a transaction that
// rolls back, after a search within it saw what it wrote, leaves no trace.
TEST(LibraryDatabaseSearch, TheCopyOfTheTextsFollowsEveryWrite)
{
    LibraryWorkerFixture library;
    PlainScans plain { library };
    std::shared_ptr<qel_persistence::DatabaseWorker> elsewhere;
    auto other_connection = [&]() -> qel_persistence::DatabaseWorker& {
        if (!elsewhere) {
            auto opened = qel_persistence::DatabaseWorker::spawn(
                library.folder.path(), library.folder.path() / "library.db", store::library_store_open_job);
            EXPECT_TRUE(opened) << opened.error().text();
            elsewhere = std::move(*opened);
        }
        return *elsewhere;
    };
    int64_t now = 10;
    auto visit = [&](ModelContainer& container, std::string url, std::optional<std::string> title) {
        return record_visit(container, url, std::move(title), false, ++now);
    };
    struct Step {
        std::string_view what;
        std::function<void()> write;
        std::string term;
        // The addresses a search for the term finds after the write.
        std::vector<std::string> found;
    };
    Step steps[] = {
        { "a visit to a new address", [&] { library.visit("https://harbor.example/", ++now, false, "Harbor"); },
            "harbor", { "https://harbor.example/" } },
        { "a title changed",
            [&] {
                library.write<void>(
                    [](ModelContainer& c) { return update_history_title(c, "https://harbor.example/", "Ferry"); });
            },
            "ferry", { "https://harbor.example/" } },
        { "visits that change the rank",
            [&] {
                library.visit("https://ferry.example/", ++now);
                library.visit("https://ferry.example/", ++now, true);
            },
            "ferry", { "https://ferry.example/", "https://harbor.example/" } },
        { "a bookmark added and moved",
            [&] {
                library.bookmark("https://tide.example/b", "Tide");
                library.bookmark("https://tide.example/a", "Tide too");
                int64_t id = library.bookmarks().back().id.value;
                library.write<void>([=](ModelContainer& c) { return move_bookmark(c, id, 0); });
            },
            "tide", { "https://tide.example/a", "https://tide.example/b" } },
        { "a bookmark deleted",
            [&] {
                auto key = qel_model::record_key(library.bookmarks().front().id);
                library.write<void>([=](ModelContainer& c) { return delete_bookmark(c, key); });
            },
            "tide", { "https://tide.example/b" } },
        { "another connection's visit and title",
            [&] {
                auto done = other_connection()
                                .write<int64_t>(0,
                                    [&](ModelContainer& c) -> Result<int64_t> {
                                        QEL_TRY(visit(c, "https://kelvin.example/", "5\u212A"));
                                        return visit(c, "https://harbor.example/", std::string("Tide pools"));
                                    })
                                .wait();
                ASSERT_TRUE(done) << done.error().text();
            },
            "tide", { "https://harbor.example/", "https://tide.example/b" } },
        { "history cleared from a time on",
            [&] { library.write<uint64_t>([&](ModelContainer& c) { return delete_history_range(c, now - 1); }); },
            "tide", { "https://tide.example/b" } },
        { "a write that rolls back after a search within it",
            [&] {
                library.visit("https://quay.example/", ++now, false, "Pier");
                auto failed
                    = library.worker
                          ->write<void>(0,
                              [&](ModelContainer& c) -> Result<void> {
                                  QEL_TRY(visit(c, "https://rolled.example/", "Rolled"));
                                  QEL_TRY(visit(c, "https://quay.example/", std::string("Rolled too")));
                                  auto seen = QEL_TRY(search_library(c, "rolled", completion_history_limit));
                                  EXPECT_EQ(seen.size(), 2u);
                                  return qel_persistence::fail(qel_persistence::ErrorKind::Driver, "rolled back");
                              })
                          .wait();
                EXPECT_FALSE(failed);
            },
            "pier", { "https://quay.example/" } },
        { "more rows than the copy follows one by one",
            [&] {
                library.write<void>([&](ModelContainer& c) -> Result<void> {
                    for (int i = 0; i < 1500; ++i)
                        QEL_TRY(visit(c, "https://bulk.example/" + std::to_string(i), "Bulk"));
                    return {};
                });
            },
            "bulk.example/1499", { "https://bulk.example/1499" } },
    };
    const std::string terms[] = { "harbor", "ferry", "tide", "5k", "pools", "pier", "rolled", "bulk" };
    for (Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.write();
        EXPECT_EQ(urls_of(library.search(step.term)), step.found);
        for (const std::string& term : terms) {
            EXPECT_EQ(library.search(term), plain.search(term, completion_history_limit)) << term;
            EXPECT_EQ(library.history(term), plain.history(term)) << term;
        }
    }
    EXPECT_EQ(library.search("bulk").size(), completion_history_limit);
}

// The match makes its term ready once a statement and keeps it from row to row: never past the statement's run, nor
// for a term that changes from row to row.
TEST(LibraryDatabaseSearch, EachMatchAnswersForItsOwnTerm)
{
    LibraryWorkerFixture library;
    using qel_persistence::SqlValue;
    auto answers = [&](std::string sql, std::vector<SqlValue> params) {
        return library.read<std::vector<int64_t>>([=](ModelContainer& container) -> Result<std::vector<int64_t>> {
            std::vector<int64_t> found;
            auto db = container.connection().connection_state_mut();
            QEL_TRY((*db)->query(sql, params, [&](const qel_persistence::ValueList& row) {
                const int64_t* answer = row.values()[0].as_int();
                found.push_back(answer ? *answer : -1);
            }));
            return found;
        });
    };
    // A term per row; no term, or a text that is no text, holds nothing.
    EXPECT_EQ(answers("SELECT library_match(column1, column2, column3) FROM (VALUES ('Harbor', 'x', 'harb'), "
                      "('Harbor', 'x', 'ferry'), ('x', 'FERRY', 'ferry'), ('x', 'Ferry', 'harb'), "
                      "('\u00C9cole', 'x', '\u00E9cole'), ('x', 'Harbor', NULL), (15, 'x', '1'))",
                  {}),
        (std::vector<int64_t> { 1, 0, 1, 0, 1, 0, 0 }));
    // One statement run again with another term.
    const std::string bound = "SELECT library_match(column1, column2, ?) FROM (VALUES ('Harbor', 'x'), ('x', 'Ferry'), "
                              "('\u00C9cole', 'x'))";
    EXPECT_EQ(answers(bound, { SqlValue::text("harb") }), (std::vector<int64_t> { 1, 0, 0 }));
    EXPECT_EQ(answers(bound, { SqlValue::text("ferry") }), (std::vector<int64_t> { 0, 1, 0 }));
    EXPECT_EQ(answers(bound, { SqlValue::text("\u00E9cole") }), (std::vector<int64_t> { 0, 0, 1 }));
    EXPECT_EQ(answers(bound, { SqlValue::text("harb") }), (std::vector<int64_t> { 1, 0, 0 }));
}

TEST(LibraryDatabaseSearch, BookmarksMergeOnTheAddressWithoutFragment)
{
    LibraryWorkerFixture library;
    library.visit("https://news.example/story", 5, false, "History title");
    library.bookmark("https://news.example/story#comments", "Bookmarked story");
    library.bookmark("https://news.example/only-bookmarked", "Only here");
    // A second bookmark of an address already listed marks that entry; its empty title lends nothing.
    library.bookmark("https://news.example/only-bookmarked#again", "");
    auto entries = library.search("news");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0], (LibraryEntry { "https://news.example/story", "Bookmarked story", 5, 1, 0, true }));
    EXPECT_EQ(entries[1], (LibraryEntry { "https://news.example/only-bookmarked", "Only here", 0, 0, 0, true }));

    auto recent = library.read<std::vector<LibraryEntry>>(
        [](ModelContainer& c) { return history_by_last_visit(c, recent_entries_limit); });
    EXPECT_EQ(recent, entries);
}

TEST(LibraryDatabaseSearch, CompletionGetsTheBestRankedHistoryAndTheFirstBookmarksOnly)
{
    LibraryWorkerFixture library;
    constexpr int history_rows = int(completion_history_limit) + 5;
    constexpr int bookmark_rows = int(completion_bookmark_limit) + 3;
    library.write<void>([&](ModelContainer& container) -> Result<void> {
        // Row i has i + 1 visits, so the lowest rows rank last.
        for (int i = 0; i < history_rows; ++i) {
            std::string url = "https://many.example/h" + std::to_string(i);
            for (int visit = 0; visit <= i % 7; ++visit) {
                QEL_TRY(record_visit(container, url, std::nullopt, false, 1000 + i));
            }
        }
        for (int i = 0; i < bookmark_rows; ++i) {
            QEL_TRY(bookmarks_add(container, "https://many.example/b" + std::to_string(i), "Many", 1));
        }
        return {};
    });
    auto entries = library.search("many");
    ASSERT_EQ(entries.size(), completion_history_limit + completion_bookmark_limit);
    // History first in rank order: visits descending, then the most recent visit.
    for (size_t i = 1; i < completion_history_limit; ++i) {
        const LibraryEntry& before = entries[i - 1];
        const LibraryEntry& after = entries[i];
        EXPECT_TRUE(
            before.visits > after.visits || (before.visits == after.visits && before.last_visit > after.last_visit))
            << i;
    }
    // The five left out are the lowest ranked: one visit each (every seventh row), the oldest of those.
    std::vector<std::string> listed = urls_of(entries);
    for (int left_out : { 0, 7, 14, 21, 28 })
        EXPECT_EQ(std::count(listed.begin(), listed.end(), "https://many.example/h" + std::to_string(left_out)), 0)
            << left_out;
    EXPECT_EQ(std::count(listed.begin(), listed.end(), "https://many.example/h35"), 1);
    // Then the bookmarks by position, the last three left out.
    for (size_t i = 0; i < completion_bookmark_limit; ++i)
        EXPECT_EQ(entries[completion_history_limit + i].url, "https://many.example/b" + std::to_string(i));
}

TEST(LibraryDatabaseBookmarks, PositionsGapsAndMoves)
{
    LibraryWorkerFixture library;
    int64_t a = library.bookmark("https://a.example/", "  A  ");
    int64_t b = library.bookmark("https://b.example/", "B");
    int64_t c = library.bookmark("https://c.example/", "C");
    EXPECT_EQ(library.bookmark("https://b.example/#again", "B again"), b); // already bookmarked
    auto positions = [&] {
        std::vector<std::pair<int64_t, int64_t>> out;
        for (auto& bookmark : library.bookmarks())
            out.emplace_back(bookmark.id.value, bookmark.position);
        return out;
    };
    EXPECT_EQ(positions(), (std::vector<std::pair<int64_t, int64_t>> { { a, 0 }, { b, 1 }, { c, 2 } }));
    EXPECT_EQ(library.bookmarks()[0].title, "A");

    library.write<void>([&](ModelContainer& con) { return delete_bookmark(con, qel_model::record_key({ b })); });
    EXPECT_EQ(positions(), (std::vector<std::pair<int64_t, int64_t>> { { a, 0 }, { c, 2 } }));
    library.write<void>([&](ModelContainer& con) { return move_bookmark(con, a, 0); });
    EXPECT_EQ(positions(), (std::vector<std::pair<int64_t, int64_t>> { { a, 0 }, { c, 1 } }));
    int64_t d = library.bookmark("https://d.example/", "D");
    library.write<void>([&](ModelContainer& con) { return move_bookmark(con, a, 99); });
    EXPECT_EQ(positions(), (std::vector<std::pair<int64_t, int64_t>> { { c, 0 }, { d, 1 }, { a, 2 } }));
    library.write<void>([&](ModelContainer& con) { return move_bookmark(con, 12345, 0); });
    EXPECT_EQ(positions().size(), 3u);

    // Toggling removes the bookmark of the address (fragment ignored) and adds it back with a new id.
    library.write<void>([&](ModelContainer& con) { return toggle_bookmark(con, "https://d.example/#x", "", 7); });
    EXPECT_EQ(positions(), (std::vector<std::pair<int64_t, int64_t>> { { c, 0 }, { a, 2 } }));
    library.write<void>([&](ModelContainer& con) { return toggle_bookmark(con, "https://d.example/", " D ", 8); });
    auto again = library.bookmarks();
    ASSERT_EQ(again.size(), 3u);
    EXPECT_EQ(again.back().title, "D");
    EXPECT_EQ(again.back().added, 8);
    EXPECT_GT(again.back().id.value, d);

    library.write<void>([](ModelContainer& con) { return delete_all_bookmarks(con); });
    EXPECT_TRUE(library.bookmarks().empty());
}

TEST(LibraryDatabaseIds, IdsOfDeletedRowsAreNeverHandedOutAgain)
{
    LibraryWorkerFixture library;
    library.visit("https://1.example/", 1);
    library.visit("https://2.example/", 2);
    int64_t newest = library.visit("https://3.example/", 3);
    library.write<uint64_t>([](ModelContainer& c) { return delete_history_range(c, 3); });
    int64_t next = library.visit("https://4.example/", 4);
    EXPECT_GT(next, newest);
    int64_t bookmark = library.bookmark("https://b.example/", "B");
    library.write<void>([](ModelContainer& c) { return delete_all_bookmarks(c); });
    library.reopen();
    EXPECT_GT(library.bookmark("https://b.example/", "B"), bookmark);
    EXPECT_GT(library.visit("https://5.example/", 5), next);
}

TEST(LibraryDatabaseHistory, RangeDeletionIsAtOrAfterTheCutOffAndFiltersAreWholeText)
{
    LibraryWorkerFixture library;
    for (int64_t t = 1; t <= 5; ++t)
        library.visit("https://page.example/" + std::to_string(t), t * 100, false, "Page " + std::to_string(t));
    library.bookmark("https://page.example/1", "kept");
    EXPECT_EQ(library.history("  PAGE 3 ").size(), 1u); // the whole trimmed filter, lower-cased
    EXPECT_EQ(library.history("page").front().url, "https://page.example/5");
    EXPECT_EQ(library.write<uint64_t>([](ModelContainer& c) { return delete_history_range(c, 300); }), 3u);
    EXPECT_EQ(library.history().size(), 2u);
    EXPECT_EQ(library.write<uint64_t>([](ModelContainer& c) { return delete_history_range(c, std::nullopt); }), 2u);
    EXPECT_TRUE(library.history().empty());
    EXPECT_EQ(library.bookmarks().size(), 1u);

    library.visit("https://x.example/", 1);
    library.visit("https://y.example/", 2);
    auto rows = library.history();
    std::vector<ModelKey> keys { qel_model::record_key(rows[0].id) };
    library.write<void>([&](ModelContainer& c) { return delete_history_entries(c, keys); });
    ASSERT_EQ(library.history().size(), 1u);
    EXPECT_EQ(library.history()[0].url, "https://x.example/");
}

} // namespace
} // namespace qelapp::library
