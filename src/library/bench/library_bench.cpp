// The library on a real "library.db": 100,000 visits over 20,000 addresses and 5,000 bookmarks. Prints the time to
// open the file, the history search of every keystroke of thirteen typed words (three mistyped), one visit recorded
// and the clearing of the last hour. The search runs in alternating rounds (seven, or WAYVANE_BENCH_ROUNDS) after a
// warm-up pass, each round timing every keystroke on two sides: through the library's worker as the address bar
// submits it, and as the baseline the same read on a connection of this thread, without the hop to the worker and
// back. Each round prints both sides' median and worst keystroke with the load average beside them; then the minimum,
// median and maximum over the rounds. The goal: the worker's worst keystroke under 5 ms in every round. Beside them,
// after both, the history pane's read of each keystroke's text through the worker. WAYVANE_BENCH_EACH=1 lists every
// keystroke of the last round. Then the first keystroke after another connection's commit, after the visit and after
// the clearing, and the memory the library's copy of the texts holds.
#include "library/bench/library_fill.hpp"
#include "library/database.hpp"
#include "library/jobs.hpp"
#include "qel_bench/rounds.hpp"
#include "store/library_store.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <unistd.h>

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

    // The baseline's connection, opened as the worker opens its own.
    qel_persistence::ConnectionOptions options;
    options.path = (folder / "library.db").string();
    auto direct = store::library_store_open_job(std::move(options));
    if (!direct) {
        std::fprintf(stderr, "opening the baseline's connection failed: %s\n", direct.error().text().c_str());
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
    auto on_this_thread = [&](const std::string& query) {
        auto entries = qel_persistence::worker_read<std::vector<LibraryEntry>>(*direct,
            [&](ModelContainer& container) { return search_library(container, query, completion_history_limit); });
        return entries ? entries->size() : 0;
    };

    int rounds = qel_bench::rounds_from_environment("WAYVANE_BENCH_ROUNDS", 7);
    bool each = std::getenv("WAYVANE_BENCH_EACH") != nullptr;
    (void)type_words(through_worker, false);
    (void)type_words(on_this_thread, false);
    (void)type_words(pane_read, false);
    std::vector<double> worker_worst, worker_median, direct_worst, direct_median, pane_worst, pane_median;
    Keystrokes last;
    for (int round = 0; round < rounds; ++round) {
        Keystrokes ours, baseline;
        bool last_round = round + 1 == rounds;
        if (round % 2 == 0) {
            ours = type_words(through_worker, each && last_round);
            baseline = type_words(on_this_thread, false);
        } else {
            baseline = type_words(on_this_thread, false);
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
        fmt::print("history_search round {} worker median {:.3f} worst {:.3f} (\"{}\") direct median {:.3f} worst "
                   "{:.3f}; history pane median {:.3f} worst {:.3f} (\"{}\") load {:.2f}\n",
            round + 1, worker_median.back(), worker_worst.back(), ours.worst_query, direct_median.back(),
            direct_worst.back(), pane_median.back(), pane_worst.back(), pane.worst_query, qel_bench::load_now());
        last = std::move(ours);
    }
    qel_bench::print_spread("history_search_worker_worst_ms", worker_worst);
    qel_bench::print_spread("history_search_worker_median_ms", worker_median);
    qel_bench::print_spread("history_search_direct_worst_ms", direct_worst);
    qel_bench::print_spread("history_search_direct_median_ms", direct_median);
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
