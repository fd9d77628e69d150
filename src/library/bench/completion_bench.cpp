// Address-bar completion per keystroke against a large library, as the address bar does it: every prefix of ten
// typical typed texts is searched in the library ("library.db" through the library's worker, the read the address bar
// submits, from the calling thread until the answer is back) and completed (inline completion and suggestion list)
// from the rows it answers, against 100,000 history rows and 5,000 bookmarks, generated deterministically. Prints the
// median and the worst keystroke, the read included, and of it the read and the completion apart, each keystroke the
// median of 5 runs after one warm-up run; then, as a bound on the completion alone, every row completed on every
// keystroke without a read.
#include "library/database.hpp"
#include "library/jobs.hpp"
#include "store/library_store.hpp"
#include "wayvane_model/complete.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <functional>
#include <span>
#include <string>
#include <unistd.h>
#include <unordered_map>
#include <vector>

// GCC 12 reports the moves of std::expected inside the worker's reply as possibly uninitialized; they are not (the
// value is always emplaced before it is moved from).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

using namespace wayvane_model;
using namespace qelapp::library;

namespace {

constexpr int64_t day = 86'400'000;
constexpr int64_t now = 1'765'600'000'000;

class Random {
public:
    uint64_t next()
    {
        uint64_t z = (m_state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    size_t below(size_t n) { return size_t(next() % n); }
    // Small indices far more often than large ones, as with visits to sites.
    size_t skewed(size_t n)
    {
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
        if (random.below(3) == 0)
            url += std::to_string(rows.size());
        if (by_url.contains(url))
            continue;
        std::string title = word(random) + " " + word(random) + " – " + word(random);
        title[0] = char(title[0] - 'a' + 'A');
        int64_t age = int64_t(random.skewed(365 * 24)) * (day / 24);
        auto visits = uint32_t(1 + random.skewed(60));
        auto typed = uint32_t(random.below(8) == 0 ? random.below(4) : 0);
        by_url.emplace(url, rows.size());
        rows.push_back({ std::move(url), std::move(title), now - age, visits, typed, false });
    }
    // Bookmarks merge into history rows of the same address; the others become rows of their own.
    for (size_t added = 0; added < 5'000; ++added) {
        if (random.below(2) == 0) {
            rows[random.below(100'000)].bookmarked = true;
            continue;
        }
        std::string url = "https://" + hosts[random.below(hosts.size())] + "/bookmark/" + std::to_string(added);
        rows.push_back({ std::move(url), "Saved " + word(random), 0, 0, 0, true });
    }
    return rows;
}

struct Figures {
    double median = 0;
    double worst = 0;
    std::string worst_query;
    size_t most_rows = 0;
};

// The rows as history and bookmark records in the library's file, written through its worker: the bookmarks of
// addresses in the history under those addresses, the others as bookmarks alone.
void write_library(DatabaseWorker& worker, const std::vector<LibraryMatch>& rows)
{
    auto reply = worker.write<void>(0, [&](ModelContainer& container) -> qel_persistence::Result<void> {
        auto history = container.store<HistoryRecord>().store;
        auto bookmarks = container.store<BookmarkRecord>().store;
        int64_t id = 0, position = 0;
        for (const auto& row : rows) {
            if (row.visits > 0) {
                HistoryRecord record;
                record.id = qel_model::RecordId { ++id };
                record.url = row.url;
                record.title = row.title;
                record.visits = row.visits;
                record.typed = row.typed;
                record.last_visit = row.last_visit;
                record.first_visit = row.last_visit;
                history.insert_labelled(
                    "create", qel_model::ChangeKind::Inserted, qel_model::record_key(record.id), std::move(record));
            }
            if (row.bookmarked) {
                BookmarkRecord bookmark;
                bookmark.id = qel_model::RecordId { position + 1 };
                bookmark.url = row.url;
                bookmark.title = row.title;
                bookmark.position = position++;
                bookmark.added = now;
                bookmarks.insert_labelled(
                    "create", qel_model::ChangeKind::Inserted, qel_model::record_key(bookmark.id), std::move(bookmark));
            }
        }
        return qel_persistence::qel_commit_changes(container.connection());
    });
    if (auto done = reply.wait(); !done) {
        std::fprintf(stderr, "writing the library failed: %s\n", done.error().text().c_str());
        std::exit(1);
    }
}

// The rows the address bar completes from, as it makes them of the library's answer.
std::vector<LibraryMatch> as_matches(std::vector<LibraryEntry> entries)
{
    std::vector<LibraryMatch> matches;
    matches.reserve(entries.size());
    for (auto& entry : entries)
        matches.push_back(LibraryMatch { std::move(entry.url), std::move(entry.title), entry.last_visit, entry.visits,
            entry.typed, entry.bookmarked });
    return matches;
}

// Each keystroke's times in microseconds: the whole (read and completion), the read, the completion.
struct Keystroke {
    double total = 0;
    double read = 0;
    double complete = 0;
    std::string_view query;
};

// `read(query)` gives the rows to complete from (and is timed as the read); the completion is timed after it.
template<typename Read>
std::vector<Keystroke> measure(std::span<const std::string_view> typed_texts, const Read& read, size_t& most_rows)
{
    const std::vector<std::string> open_tabs { "https://github.com/", "https://en.wikipedia.org/wiki/Rust",
        "https://mail.google.com/mail/u/0/" };
    const std::vector<std::string> engine { "suggestion one", "suggestion two", "suggestion three", "four", "five" };
    constexpr int runs = 5;
    std::vector<Keystroke> keystrokes;
    for (auto text : typed_texts) {
        for (size_t length = 1; length <= text.size(); ++length) {
            auto query = text.substr(0, length);
            std::array<Keystroke, runs + 1> times {};
            for (auto& time : times) {
                auto start = std::chrono::steady_clock::now();
                const std::vector<LibraryMatch>& rows = read(query);
                auto read_end = std::chrono::steady_clock::now();
                auto completion = rank_completions(query, rows, now);
                auto list = resolve_address_input(query, completion, rows, open_tabs, engine, now, { 4, 5 });
                auto end = std::chrono::steady_clock::now();
                if (list.empty())
                    std::abort();
                most_rows = std::max(most_rows, rows.size());
                time.read = std::chrono::duration<double, std::micro>(read_end - start).count();
                time.complete = std::chrono::duration<double, std::micro>(end - read_end).count();
                time.total = time.read + time.complete;
                time.query = query;
            }
            // The median run of the keystroke, by its whole time.
            std::ranges::sort(times.begin() + 1, times.end(), {}, &Keystroke::total);
            keystrokes.push_back(times[1 + runs / 2]);
        }
    }
    return keystrokes;
}

Figures figures_of(std::vector<Keystroke> keystrokes, double Keystroke::*member, size_t most_rows)
{
    std::ranges::sort(keystrokes, {}, member);
    Figures figures;
    figures.median = keystrokes[keystrokes.size() / 2].*member;
    figures.worst = keystrokes.back().*member;
    figures.worst_query = keystrokes.back().query;
    figures.most_rows = most_rows;
    return figures;
}

} // namespace

int main()
{
    const auto rows = make_rows();
    const std::array<std::string_view, 10> typed_texts = { "github.com/torvalds", "news.ycombinator",
        "en.wikipedia.org/wiki/Rust", "youtube", "mail.google.com", "cheap flights to lisbon",
        "docs.python.org/3/library", "https://developer.mozilla.org", "weather berlin", "stackoverflow.com/questions" };
    size_t keystrokes = 0;
    for (auto text : typed_texts)
        keystrokes += text.size();

    auto folder = std::filesystem::temp_directory_path() / ("wayvane-completion-bench-" + std::to_string(getpid()));
    std::filesystem::remove_all(folder);
    auto worker = qelapp::store::open_library_worker({ folder });
    write_library(*worker, rows);
    fmt::print(
        "{} history and bookmark rows in the library, {} keystrokes; times are per keystroke, each the median of "
        "5 runs after one warm-up\n",
        rows.size(), keystrokes);

    auto report = [](std::string_view label, const Figures& figures) {
        fmt::print("{}: median {:.0f} us, worst {:.0f} us ('{}', {} rows at most)\n", label, figures.median,
            figures.worst, figures.worst_query, figures.most_rows);
    };
    std::vector<LibraryMatch> searched;
    size_t most_rows = 0;
    auto read = [&](std::string_view query) -> const std::vector<LibraryMatch>& {
        auto entries = submit_search_library(*worker, std::string(query), true).wait();
        if (!entries) {
            std::fprintf(stderr, "the library read failed: %s\n", entries.error().text().c_str());
            std::exit(1);
        }
        searched = as_matches(std::move(*entries));
        return searched;
    };
    // The first pass warms the worker's copy of the library and the file's pages, as a running browser has them.
    (void)measure(typed_texts, read, most_rows);
    auto measured = measure(typed_texts, read, most_rows);
    report("keystroke, the library's read and the completion", figures_of(measured, &Keystroke::total, most_rows));
    report("  of it the library's read", figures_of(measured, &Keystroke::read, most_rows));
    report("  of it the completion", figures_of(measured, &Keystroke::complete, most_rows));
    size_t every = 0;
    auto unread = measure(
        typed_texts, [&](std::string_view) -> const std::vector<LibraryMatch>& { return rows; }, every);
    report("the completion alone over every row on every keystroke", figures_of(unread, &Keystroke::complete, every));
    auto ended = worker->when_ended();
    worker.reset();
    (void)ended.wait();
    std::filesystem::remove_all(folder);
    return 0;
}
