// Address-bar completion per keystroke against a large library: every prefix of ten typical typed texts is
// completed (inline completion and suggestion list) against 100,000 history rows and 5,000 bookmarks, generated
// deterministically. Measured three ways: with the rows the library search hands over for the query (those whose
// address or title contains it: all of them, and only the 2,000 most recently visited; the search itself runs on
// the database worker and is not timed), and with every row on every keystroke. Prints the median and the worst
// microseconds per keystroke, each the median of 5 runs after one warm-up run.
#include "qel_base/ascii.hpp"
#include "wayvane_model/complete.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fmt/format.h>
#include <functional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

using namespace wayvane_model;

namespace {

// Times are in milliseconds: 24 * 60 * 60 * 1000 = 86,400,000. The present moment is a constant
// instead of the clock's, so the rows' ages, and a ranking that depends on them, do not shift
// between runs.
constexpr int64_t day = 86'400'000;
constexpr int64_t now = 1'765'600'000'000;

// A SplitMix64 generator with a fixed starting state: a new object yields the same sequence of
// numbers on each run. The unsigned overflow in the additions and multiplications is intended and
// well defined.
class Random {
public:
    uint64_t next()
    {
        uint64_t z = (m_state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // n must not be zero, here and in skewed().
    size_t below(size_t n) { return size_t(next() % n); }
    // Small indices far more often than large ones, as with visits to sites.
    size_t skewed(size_t n)
    {
        // The top 53 bits fit a double exactly, so u is at least 0 and below 1. Cubing pulls it
        // towards 0: with n = 3000, u = 0.5 gives 3000 * 0.125 = index 375. The min keeps the
        // result in range should the product round up to n.
        double u = double(next() >> 11) / double(1ull << 53);
        return std::min(n - 1, size_t(double(n) * u * u * u));
    }

private:
    uint64_t m_state = 0x5eed;
};

constexpr std::array<std::string_view, 40> s_words = { "rust", "news", "weather", "python", "library", "docs",
    "flights", "lisbon", "berlin", "recipe", "cake", "book", "review", "guide", "install", "error", "question", "video",
    "music", "mail", "inbox", "calendar", "maps", "shop", "cart", "order", "kernel", "linux", "gnome", "browser",
    "search", "travel", "hotel", "train", "ticket", "football", "score", "market", "stock", "photo" };

constexpr std::array<std::string_view, 24> s_popular = { "github.com", "www.google.com", "mail.google.com",
    "en.wikipedia.org", "www.youtube.com", "news.ycombinator.com", "stackoverflow.com", "docs.python.org",
    "developer.mozilla.org", "www.reddit.com", "www.bbc.co.uk", "www.amazon.de", "doc.rust-lang.org", "www.weather.com",
    "maps.google.com", "twitter.com", "www.nytimes.com", "lwn.net", "gitlab.gnome.org", "www.booking.com",
    "www.theguardian.com", "crates.io", "www.imdb.com", "www.spiegel.de" };

std::string word(Random& random)
{
    return std::string(s_words[random.below(s_words.size())]);
}

std::vector<std::string> make_hosts(Random& random)
{
    // The popular hosts must come first, because make_rows draws hosts with skewed(). An index
    // below 24 of 3000 needs u cubed below 0.008, so u below 0.2: about a fifth of the draws land
    // on these 24 hosts. Generated names may repeat, which only makes such a host a little more
    // frequent.
    std::vector<std::string> hosts(s_popular.begin(), s_popular.end());
    constexpr std::array<std::string_view, 6> tlds = { "com", "org", "net", "de", "io", "co.uk" };
    while (hosts.size() < 3000) {
        std::string host = (random.below(3) == 0 ? "www." : "") + word(random) + word(random);
        if (random.below(4) == 0)
            host += std::to_string(random.below(100));
        host += "." + std::string(tlds[random.below(tlds.size())]);
        hosts.push_back(std::move(host));
    }
    return hosts;
}

std::vector<LibraryMatch> make_rows()
{
    Random random;
    auto hosts = make_hosts(random);
    std::vector<LibraryMatch> rows;
    std::unordered_map<std::string, size_t> by_url;
    while (rows.size() < 100'000) {
        const auto& host = hosts[random.skewed(hosts.size())];
        std::string url = (random.below(10) == 0 ? "http://" : "https://") + host + "/";
        size_t depth = random.below(4);
        for (size_t i = 0; i < depth; ++i)
            url += word(random) + (i + 1 < depth ? "/" : "");
        if (random.below(5) == 0)
            url += "?q=" + word(random) + "+" + word(random);
        // The row number makes repeated addresses rarer, so fewer draws are wasted on the check
        // below.
        if (random.below(3) == 0)
            url += std::to_string(rows.size());
        // A repeated address adds no row, so the loop runs until there are 100,000 distinct ones.
        if (by_url.contains(url))
            continue;
        std::string title = word(random) + " " + word(random) + " – " + word(random);
        // Plain arithmetic is enough because the words all start with a lowercase ASCII letter.
        title[0] = char(title[0] - 'a' + 'A');
        // Whole hours within a year, mostly recent: u = 0.5 gives 8760 * 0.125 = 1095 hours, about
        // 45 days.
        int64_t age = int64_t(random.skewed(365 * 24)) * (day / 24);
        auto visits = uint32_t(1 + random.skewed(60));
        auto typed = uint32_t(random.below(8) == 0 ? random.below(4) : 0);
        // The key is copied here, before the next statement moves the address into the row.
        by_url.emplace(url, rows.size());
        rows.push_back({ std::move(url), std::move(title), now - age, visits, typed, false });
    }
    // Bookmarks merge into history rows of the same address; the others become rows of their own.
    for (size_t added = 0; added < 5'000; ++added) {
        // The index stays below 100,000, so it hits a history row and not a bookmark row appended
        // earlier. One row can be drawn twice, so the marked rows may be fewer than the draws.
        if (random.below(2) == 0) {
            rows[random.below(100'000)].bookmarked = true;
            continue;
        }
        // The running number keeps these addresses distinct. Their zero visit time puts them
        // behind the history rows when library_search sorts by recency.
        std::string url = "https://" + hosts[random.below(hosts.size())] + "/bookmark/" + std::to_string(added);
        rows.push_back({ std::move(url), "Saved " + word(random), 0, 0, 0, true });
    }
    return rows;
}

struct Figures {
    double median = 0;
    double worst = 0;
    std::string worst_query;
    // The largest row set of any keystroke, not necessarily the one that worst_query had.
    size_t most_rows = 0;
};

// Rows as the library search hands them over: those whose address or title contains the folded query, most
// recently visited first, at most `limit` of them.
std::vector<LibraryMatch> library_search(const std::vector<LibraryMatch>& rows, std::string_view query, size_t limit)
{
    std::string folded = qel::ascii_lowercase(query);
    std::vector<LibraryMatch> found;
    for (const auto& row : rows) {
        if (qel::ascii_lowercase(row.url).find(folded) != std::string::npos
            || qel::ascii_lowercase(row.title).find(folded) != std::string::npos)
            found.push_back(row);
    }
    // Sorting happens only when rows must be dropped, so that the cut removes the least recently
    // visited; a set within the limit keeps the table's order. The sort is stable, so ties are cut
    // the same way each time.
    if (found.size() > limit) {
        std::ranges::stable_sort(found, std::ranges::greater {}, &LibraryMatch::last_visit);
        found.resize(limit);
    }
    return found;
}

// Calls rows_for once per prefix, outside the timed section, and reads the result through all six
// runs, so a returned reference must stay valid until the next call. At least one typed text must
// be non-empty, or there is no median or worst entry to take.
template<typename RowsFor> Figures measure(std::span<const std::string_view> typed_texts, const RowsFor& rows_for)
{
    const std::vector<std::string> open_tabs { "https://github.com/", "https://en.wikipedia.org/wiki/Rust",
        "https://mail.google.com/mail/u/0/" };
    const std::vector<std::string> engine { "suggestion one", "suggestion two", "suggestion three", "four", "five" };
    constexpr int runs = 5;
    std::vector<std::pair<double, std::string_view>> per_keystroke;
    Figures figures;
    for (auto text : typed_texts) {
        for (size_t length = 1; length <= text.size(); ++length) {
            auto query = text.substr(0, length);
            const std::vector<LibraryMatch>& rows = rows_for(query);
            figures.most_rows = std::max(figures.most_rows, rows.size());
            std::array<double, runs + 1> times {};
            for (auto& time : times) {
                auto start = std::chrono::steady_clock::now();
                auto completion = rank_completions(query, rows, now);
                auto list = resolve_address_input(query, completion, rows, open_tabs, engine, now, { 4, 5 });
                auto end = std::chrono::steady_clock::now();
                // Checked after the clock has stopped, so it costs no measured time. It also makes
                // the result observable, which keeps the timed work from being optimised away.
                if (list.empty())
                    std::abort();
                time = std::chrono::duration<double, std::micro>(end - start).count();
            }
            // Slot 0 holds the warm-up run and stays out of the sort. The five others fill slots 1
            // to 5, and 1 + 5 / 2 = 3 is their middle.
            std::ranges::sort(times.begin() + 1, times.end());
            per_keystroke.emplace_back(times[1 + runs / 2], query);
        }
    }
    // Pairs compare by time first, so the last entry is the slowest keystroke and brings its query
    // along. For an even count the median is the upper of the two middle entries.
    std::ranges::sort(per_keystroke);
    figures.median = per_keystroke[per_keystroke.size() / 2].first;
    figures.worst = per_keystroke.back().first;
    figures.worst_query = per_keystroke.back().second;
    return figures;
}

} // namespace

int main()
{
    const auto rows = make_rows();
    const std::array<std::string_view, 10> typed_texts = { "github.com/torvalds", "news.ycombinator",
        "en.wikipedia.org/wiki/Rust", "youtube", "mail.google.com", "cheap flights to lisbon",
        "docs.python.org/3/library", "https://developer.mozilla.org", "weather berlin", "stackoverflow.com/questions" };
    // Matches the prefixes that measure() tries, one per byte: "youtube" counts 7, from "y" to the
    // whole word. Bytes equal keystrokes because the texts are ASCII.
    size_t keystrokes = 0;
    for (auto text : typed_texts)
        keystrokes += text.size();
    fmt::print("{} history and bookmark rows, {} keystrokes; times are per keystroke (inline completion and "
               "suggestion list), each the median of 5 runs after one warm-up\n",
        rows.size(), keystrokes);

    auto report = [](std::string_view label, const Figures& figures) {
        fmt::print("{}: median {:.0f} us, worst {:.0f} us ('{}', {} rows at most)\n", label, figures.median,
            figures.worst, figures.worst_query, figures.most_rows);
    };
    // Lives outside the lambda because measure() keeps a reference to it while timing; each new
    // query replaces the content.
    std::vector<LibraryMatch> searched;
    // No result can be larger than SIZE_MAX, so the second pass neither sorts nor cuts.
    for (size_t limit : { size_t(2'000), SIZE_MAX }) {
        auto figures = measure(typed_texts, [&](std::string_view query) -> const std::vector<LibraryMatch>& {
            searched = library_search(rows, query, limit);
            return searched;
        });
        report(limit == SIZE_MAX ? "rows the library search matches, unlimited"
                                 : "rows the library search matches, its 2,000 most recent",
            figures);
    }
    // The explicit return type matters: without it the lambda would return a copy of the whole
    // table for each keystroke.
    report("every row on every keystroke",
        measure(typed_texts, [&](std::string_view) -> const std::vector<LibraryMatch>& { return rows; }));
    return 0;
}
