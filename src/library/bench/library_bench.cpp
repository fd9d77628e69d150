// The library on a real "library.db": 100,000 visits over 20,000 addresses and 5,000 bookmarks. Prints the time to
// open the file, the history search of every keystroke of thirteen typed words (three mistyped), one visit recorded
// and the clearing of the last hour. The search runs in alternating rounds (seven, or WAYVANE_BENCH_ROUNDS) after a
// warm-up pass, each round timing every keystroke, from the calling thread until the answer is back on it, on two
// sides that do the same work: through the library's worker as the address bar submits it, and as the baseline the
// plain way to the same answer, a thread of its own with a raw SQLite connection on the same file, handed each text
// through a lock and a condition variable, that reads the history rows whose address or title holds the term, most
// visited first, and the bookmarks that hold it, with one statement each, and merges them as the library does. The
// two sides' answers are compared for every keystroke. Each round prints both sides' median and worst keystroke and
// their ratios with the load average beside them; then the minimum, median and maximum over the rounds. The goal: the
// worker's worst keystroke under 5 ms in every round. Beside them, after both, the history pane's read of each
// keystroke's text through the worker. WAYVANE_BENCH_EACH=1 lists every keystroke of the last round. Then the first
// keystroke after another connection's commit, after the visit and after the clearing, and the memory the library's
// copy of the texts holds.
#include "library/bench/library_fill.hpp"
#include "library/database.hpp"
#include "library/jobs.hpp"
#include "qel_bench/rounds.hpp"
#include "store/library_search.hpp"
#include "store/library_store.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <future>
#include <mutex>
#include <random>
#include <sqlite3.h>
#include <thread>
#include <unistd.h>

// GCC 12 reports the moves of std::expected inside the worker's reply as possibly uninitialized; they are not (the
// value is always emplaced before it is moved from).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

using namespace qelapp;
using namespace qelapp::library;
using namespace qelapp::library::bench;
using Clock = std::chrono::steady_clock;

namespace {

double micros(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

std::shared_ptr<DatabaseWorker> open_worker(const std::filesystem::path& folder)
{
    return store::open_library_worker({ folder });
}

// The baseline: the search done the plain way, on a thread of its own with a raw SQLite connection. The statements
// give the library's order (history by visits, typed visits twice, then the latest visit and the address; bookmarks by
// position), the term is the library's, matched against the lower-cased address and title (the bench's texts are
// ASCII), and the rows are merged as the library merges them.
class PlainSearch {
public:
    explicit PlainSearch(const std::filesystem::path& file)
        : m_thread([this, file] { run(file); })
    { }
    ~PlainSearch()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }
    PlainSearch(const PlainSearch&) = delete;
    PlainSearch& operator=(const PlainSearch&) = delete;

    std::vector<LibraryEntry> search(const std::string& query)
    {
        std::promise<std::vector<LibraryEntry>> answer;
        auto future = answer.get_future();
        {
            std::lock_guard lock(m_mutex);
            m_pending.emplace_back(query, std::move(answer));
        }
        m_wake.notify_one();
        return future.get();
    }

private:
    void run(const std::filesystem::path& file)
    {
        sqlite3* db = nullptr;
        sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* history = nullptr;
        sqlite3_stmt* bookmarks = nullptr;
        sqlite3_prepare_v3(db,
            "SELECT id, url, title, visits, typed, last_visit, first_visit FROM history WHERE instr(lower(url), ?1) "
            "OR instr(lower(title), ?1) ORDER BY visits + 2 * typed DESC, last_visit DESC, url LIMIT ?2",
            -1, SQLITE_PREPARE_PERSISTENT, &history, nullptr);
        sqlite3_prepare_v3(db,
            "SELECT id, url, title, position, added FROM bookmarks WHERE instr(lower(url), ?1) OR instr(lower(title), "
            "?1) ORDER BY position, url, title, id LIMIT ?2",
            -1, SQLITE_PREPARE_PERSISTENT, &bookmarks, nullptr);
        auto text = [](sqlite3_stmt* statement, int column) {
            const auto* bytes = sqlite3_column_text(statement, column);
            return bytes
                ? std::string(reinterpret_cast<const char*>(bytes), size_t(sqlite3_column_bytes(statement, column)))
                : std::string();
        };
        for (;;) {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_stopping || !m_pending.empty(); });
            if (m_pending.empty())
                break;
            auto [query, answer] = std::move(m_pending.front());
            m_pending.pop_front();
            lock.unlock();
            std::string term = library_search_term(query);
            std::vector<HistoryRecord> found;
            std::vector<BookmarkRecord> marked;
            if (!term.empty()) {
                sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
                sqlite3_bind_text(history, 1, term.data(), int(term.size()), SQLITE_STATIC);
                sqlite3_bind_int64(history, 2, int64_t(completion_history_limit));
                while (sqlite3_step(history) == SQLITE_ROW) {
                    HistoryRecord record;
                    record.id = qel_model::RecordId { sqlite3_column_int64(history, 0) };
                    record.url = text(history, 1);
                    record.title = text(history, 2);
                    record.visits = sqlite3_column_int64(history, 3);
                    record.typed = sqlite3_column_int64(history, 4);
                    record.last_visit = sqlite3_column_int64(history, 5);
                    record.first_visit = sqlite3_column_int64(history, 6);
                    found.push_back(std::move(record));
                }
                sqlite3_reset(history);
                sqlite3_bind_text(bookmarks, 1, term.data(), int(term.size()), SQLITE_STATIC);
                sqlite3_bind_int64(bookmarks, 2, int64_t(completion_bookmark_limit));
                while (sqlite3_step(bookmarks) == SQLITE_ROW) {
                    BookmarkRecord bookmark;
                    bookmark.id = qel_model::RecordId { sqlite3_column_int64(bookmarks, 0) };
                    bookmark.url = text(bookmarks, 1);
                    bookmark.title = text(bookmarks, 2);
                    bookmark.position = sqlite3_column_int64(bookmarks, 3);
                    bookmark.added = sqlite3_column_int64(bookmarks, 4);
                    marked.push_back(std::move(bookmark));
                }
                sqlite3_reset(bookmarks);
                sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            }
            answer.set_value(merge_library_entries(std::move(found), std::move(marked)));
        }
        sqlite3_finalize(history);
        sqlite3_finalize(bookmarks);
        sqlite3_close(db);
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::pair<std::string, std::promise<std::vector<LibraryEntry>>>> m_pending;
    bool m_stopping { false };
    // Last, so that it starts once the members it uses are made.
    std::thread m_thread;
};

// Every keystroke of the typed words, each timed on its own; `search` answers how many entries it handed over.
struct Keystrokes {
    std::vector<double> micros;
    size_t handed_over { 0 };
    std::string worst_query;
};

template<typename Search> Keystrokes type_words(Search&& search, bool each)
{
    // The last three are mistyped, as a user meets it: two stop matching part-way ("harbr", "sailn"), one matches
    // nothing from its first letter.
    static const char* typed[] = { "harbor", "weather", "recipes", "lighthouse", "ferry", "market", "tides", "stories",
        "photos", "sailing", "harbro", "sailnig", "qzx" };
    Keystrokes out;
    double worst = 0;
    for (const char* word : typed) {
        std::string query;
        for (const char* c = word; *c; ++c) {
            query += *c;
            auto start = Clock::now();
            size_t entries = search(query);
            double took = micros(Clock::now() - start);
            out.micros.push_back(took);
            out.handed_over = std::max(out.handed_over, entries);
            if (took > worst) {
                worst = took;
                out.worst_query = query;
            }
            if (each)
                std::fprintf(stderr, "%-12s %8.0f µs %4zu entries\n", query.c_str(), took, entries);
        }
    }
    return out;
}

} // namespace

int main()
{
    auto folder = std::filesystem::temp_directory_path() / ("wayvane-library-bench-" + std::to_string(getpid()));
    std::filesystem::remove_all(folder);
    {
        auto worker = open_worker(folder);
        fill(*worker);
        auto ended = worker->when_ended();
        worker.reset();
        (void)ended.wait();
    }

    auto opening = Clock::now();
    auto worker = open_worker(folder);
    // Opening includes the first job's answer: the worker is ready for work.
    (void)submit_bookmarks_in_order(*worker).wait();
    double open_ms = micros(Clock::now() - opening) / 1000.0;

    // The connection that lands another connection's commit below, opened as the worker opens its own.
    qel_persistence::ConnectionOptions options;
    options.path = (folder / "library.db").string();
    auto direct = store::library_store_open_job(std::move(options));
    if (!direct) {
        std::fprintf(stderr, "opening a second connection failed: %s\n", direct.error().text().c_str());
        return 1;
    }
    auto through_worker = [&](const std::string& query) {
        auto entries = submit_search_library(*worker, query, true).wait();
        return entries ? entries->size() : 0;
    };
    // The history pane's read of the same text, as its list submits it.
    auto pane_read = [&](const std::string& query) {
        auto rows = submit_recent_history(*worker, query).wait();
        return rows ? rows->size() : 0;
    };
    PlainSearch plain(folder / "library.db");
    auto plain_thread = [&](const std::string& query) { return plain.search(query).size(); };
    // The two sides must give the same answer for the comparison to hold.
    size_t differing = 0;
    (void)type_words(
        [&](const std::string& query) {
            auto ours = submit_search_library(*worker, query, true).wait();
            auto theirs = plain.search(query);
            if (!ours || *ours != theirs) {
                ++differing;
                std::fprintf(stderr, "\"%s\": the worker found %zu entries, the baseline %zu\n", query.c_str(),
                    ours ? ours->size() : 0, theirs.size());
            }
            return theirs.size();
        },
        false);
    fmt::print("answers compared on every keystroke: {}\n", differing == 0 ? "the same" : "DIFFERENT");

    int rounds = qel_bench::rounds_from_environment("WAYVANE_BENCH_ROUNDS", 7);
    bool each = std::getenv("WAYVANE_BENCH_EACH") != nullptr;
    (void)type_words(through_worker, false);
    (void)type_words(plain_thread, false);
    (void)type_words(pane_read, false);
    std::vector<double> worker_worst, worker_median, direct_worst, direct_median, pane_worst, pane_median;
    std::vector<double> median_ratio, worst_ratio;
    Keystrokes last;
    for (int round = 0; round < rounds; ++round) {
        Keystrokes ours, baseline;
        bool last_round = round + 1 == rounds;
        if (round % 2 == 0) {
            ours = type_words(through_worker, each && last_round);
            baseline = type_words(plain_thread, false);
        } else {
            baseline = type_words(plain_thread, false);
            ours = type_words(through_worker, each && last_round);
        }
        Keystrokes pane = type_words(pane_read, false);
        auto pane_spread = qel_bench::spread(pane.micros);
        pane_worst.push_back(pane_spread.max / 1000.0);
        pane_median.push_back(pane_spread.median / 1000.0);
        auto ours_spread = qel_bench::spread(ours.micros);
        auto baseline_spread = qel_bench::spread(baseline.micros);
        worker_worst.push_back(ours_spread.max / 1000.0);
        worker_median.push_back(ours_spread.median / 1000.0);
        direct_worst.push_back(baseline_spread.max / 1000.0);
        direct_median.push_back(baseline_spread.median / 1000.0);
        median_ratio.push_back(worker_median.back() / direct_median.back());
        worst_ratio.push_back(worker_worst.back() / direct_worst.back());
        fmt::print("history_search round {} ({} first) worker median {:.3f} worst {:.3f} (\"{}\") baseline median "
                   "{:.3f} worst {:.3f} (\"{}\") ratio median {:.2f} worst {:.2f}; history pane median {:.3f} worst "
                   "{:.3f} (\"{}\") load {:.2f}\n",
            round + 1, round % 2 == 0 ? "worker" : "baseline", worker_median.back(), worker_worst.back(),
            ours.worst_query, direct_median.back(), direct_worst.back(), baseline.worst_query, median_ratio.back(),
            worst_ratio.back(), pane_median.back(), pane_worst.back(), pane.worst_query, qel_bench::load_now());
        last = std::move(ours);
    }
    qel_bench::print_spread("history_search_worker_worst_ms", worker_worst);
    qel_bench::print_spread("history_search_worker_median_ms", worker_median);
    qel_bench::print_spread("history_search_baseline_worst_ms", direct_worst);
    qel_bench::print_spread("history_search_baseline_median_ms", direct_median);
    qel_bench::print_spread("history_search_ratio_median", median_ratio);
    qel_bench::print_spread("history_search_ratio_worst", worst_ratio);
    qel_bench::print_spread("history_pane_read_worst_ms", pane_worst);
    qel_bench::print_spread("history_pane_read_median_ms", pane_median);
    // A keystroke that finds nothing, as the first after a write: what the write costs the search that follows it.
    // (Each a word of its own: one that held the last would be answered by the memo of what found nothing.)
    char word = 'a';
    auto next_keystroke = [&] {
        std::string query = std::string("zq") + word++;
        auto start = Clock::now();
        (void)through_worker(query);
        return micros(Clock::now() - start);
    };
    // Another connection's commit, as another process's would land.
    auto committed = qel_persistence::write_transaction<int64_t>(*direct, 0, [](ModelContainer& container) {
        return record_visit(
            container, "https://elsewhere.example/", std::string("Elsewhere"), false, unix_millis_now());
    });
    if (!committed) {
        std::fprintf(stderr, "the baseline's connection could not write: %s\n", committed.error().text().c_str());
        return 1;
    }
    double after_other_commit_us = next_keystroke();
    direct = std::unexpected(qel_persistence::worker_closed_error());

    auto visiting = Clock::now();
    (void)submit_record_visit(*worker, "https://harbor-1.example/harbor/page-1", "A visit", true).wait();
    double visit_us = micros(Clock::now() - visiting);
    double after_visit_us = next_keystroke();

    auto clearing = Clock::now();
    (void)submit_delete_history_range(*worker, unix_millis_now() - 3'600'000).wait();
    double clear_ms = micros(Clock::now() - clearing) / 1000.0;
    double after_clear_us = next_keystroke();
    double steady_us = next_keystroke();

    fmt::print("open {:.1f}\n", open_ms);
    fmt::print("add_visit {:.0f}\n", visit_us);
    fmt::print("clear_last_hour {:.1f}\n", clear_ms);
    fmt::print("keystroke_us after_other_commit {:.0f} after_visit {:.0f} after_clear {:.0f} after_nothing {:.0f}\n",
        after_other_commit_us, after_visit_us, after_clear_us, steady_us);
    auto held = worker
                    ->read<size_t>([](ModelContainer& container) -> qel_persistence::Result<size_t> {
                        auto db = container.connection().connection_state_mut();
                        return store::library_copy_bytes(**db);
                    })
                    .wait();
    fmt::print("library_copy_kb {:.0f}\n", held ? double(*held) / 1024.0 : 0.0);
    std::fprintf(stderr, "(%zu keystrokes a side per round; at most %zu entries handed to completion)\n",
        last.micros.size(), last.handed_over);
    worker.reset();
    std::filesystem::remove_all(folder);
    return 0;
}
