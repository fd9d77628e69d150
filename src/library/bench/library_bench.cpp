// The library on a real "library.db": 100,000 visits over 20,000 addresses and 5,000 bookmarks. Prints the time to
// open the file, the history search of every keystroke of ten typed words (median and worst), one visit recorded
// and the clearing of the last hour.
#include "library/database.hpp"
#include "library/jobs.hpp"
#include "qel_base/number_text.hpp"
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
using Clock = std::chrono::steady_clock;

namespace {

constexpr int s_addresses = 20'000;
constexpr int s_visits = 100'000;
constexpr int s_bookmarks = 5'000;

const char* s_words[] = { "harbor", "weather", "recipes", "lighthouse", "ferry", "market", "tides", "stories", "photos",
    "news", "bread", "sailing", "coast", "island", "winter", "dunes" };

double micros(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

std::shared_ptr<DatabaseWorker> open_worker(const std::filesystem::path& folder)
{
    return store::open_library_worker({ folder });
}

void fill(DatabaseWorker& worker)
{
    std::mt19937_64 random(7);
    int64_t now = unix_millis_now();
    // Addresses with a title each; visits spread over them, a few typed, over the last 90 days.
    auto reply = worker.write<void>(0, [&](ModelContainer& container) -> qel_persistence::Result<void> {
        auto store = container.store<HistoryRecord>().store;
        std::vector<HistoryRecord> records(s_addresses);
        for (int i = 0; i < s_addresses; ++i) {
            auto& record = records[size_t(i)];
            record.id = qel_model::RecordId { i + 1 };
            std::string a = s_words[random() % 16];
            std::string b = s_words[random() % 16];
            record.url
                = "https://www." + a + "-" + std::to_string(i) + ".example/" + b + "/page-" + std::to_string(i % 97);
            record.title = "The " + a + " " + b + " page " + std::to_string(i);
            record.first_visit = now - int64_t(random() % (90ull * 86'400'000));
            record.last_visit = record.first_visit;
        }
        for (int v = 0; v < s_visits; ++v) {
            auto& record = records[size_t(random() % s_addresses)];
            record.visits += 1;
            if (random() % 10 == 0)
                record.typed += 1;
            record.last_visit = std::max<int64_t>(record.last_visit, now - int64_t(random() % (90ull * 86'400'000)));
        }
        for (auto& record : records) {
            if (record.visits == 0)
                record.visits = 1;
            store.insert_labelled("create", qel_model::ChangeKind::Inserted, qel_model::record_key(record.id), record);
        }
        auto bookmarks = container.store<BookmarkRecord>().store;
        for (int i = 0; i < s_bookmarks; ++i) {
            BookmarkRecord bookmark;
            bookmark.id = qel_model::RecordId { i + 1 };
            bookmark.url = records[size_t(random() % s_addresses)].url + "#b" + std::to_string(i);
            bookmark.title = std::string("Saved ") + s_words[random() % 16] + " " + std::to_string(i);
            bookmark.position = i;
            bookmark.added = now;
            bookmarks.insert_labelled(
                "create", qel_model::ChangeKind::Inserted, qel_model::record_key(bookmark.id), bookmark);
        }
        return qel_persistence::qel_commit_changes(container.connection());
    });
    if (auto done = reply.wait(); !done) {
        std::fprintf(stderr, "filling failed: %s\n", done.error().text().c_str());
        std::exit(1);
    }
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

    std::vector<double> keystrokes;
    size_t handed_over = 0;
    double worst_time = 0;
    std::string worst_query;
    bool each = std::getenv("WAYVANE_BENCH_EACH") != nullptr;
    const char* typed[]
        = { "harbor", "weather", "recipes", "lighthouse", "ferry", "market", "tides", "stories", "photos", "sailing" };
    for (const char* word : typed) {
        std::string query;
        for (const char* c = word; *c; ++c) {
            query += *c;
            auto start = Clock::now();
            auto entries = submit_search_library(*worker, query, true).wait();
            double took = micros(Clock::now() - start);
            keystrokes.push_back(took);
            if (took > worst_time) {
                worst_time = took;
                worst_query = query;
            }
            if (entries)
                handed_over = std::max(handed_over, entries->size());
            if (each)
                std::fprintf(
                    stderr, "%-12s %8.0f µs %4zu entries\n", query.c_str(), took, entries ? entries->size() : 0);
        }
    }
    std::sort(keystrokes.begin(), keystrokes.end());
    double median = keystrokes[keystrokes.size() / 2];
    double worst = keystrokes.back();

    auto visiting = Clock::now();
    (void)submit_record_visit(*worker, "https://harbor-1.example/harbor/page-1", "A visit", true).wait();
    double visit_us = micros(Clock::now() - visiting);

    auto clearing = Clock::now();
    (void)submit_delete_history_range(*worker, unix_millis_now() - 3'600'000).wait();
    double clear_ms = micros(Clock::now() - clearing) / 1000.0;

    std::printf("open %s\n", qel::format_fixed(open_ms, 1).c_str());
    std::printf("history_search %s %s\n", qel::format_fixed(median, 0).c_str(), qel::format_fixed(worst, 0).c_str());
    std::printf("add_visit %s\n", qel::format_fixed(visit_us, 0).c_str());
    std::printf("clear_last_hour %s\n", qel::format_fixed(clear_ms, 1).c_str());
    std::fprintf(stderr, "(%zu keystrokes; at most %zu entries handed to completion; the worst was \"%s\")\n",
        keystrokes.size(), handed_over, worst_query.c_str());
    worker.reset();
    std::filesystem::remove_all(folder);
    return 0;
}
