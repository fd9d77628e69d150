// The library the benches search: 100,000 visits over 20,000 addresses, a few typed, over the 90 days before the newest
// visit, and 5,000 bookmarks, written through the library's worker into its "library.db".
#pragma once

#include "library/database.hpp"
#include "library/list_reads.hpp"
#include "qel_persistence/database_worker.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace qelapp::library::bench {

inline constexpr int s_addresses = 20'000;
inline constexpr int s_visits = 100'000;
inline constexpr int s_bookmarks = 5'000;

inline const char* s_words[] = { "harbor", "weather", "recipes", "lighthouse", "ferry", "market", "tides", "stories",
    "photos", "news", "bread", "sailing", "coast", "island", "winter", "dunes" };

// Where the newest visit falls. Visits cluster towards it, so shortly after local midnight the history list's "Today"
// group holds a few rows only and the next date heading is among the first rows in view: a key that changes the rows
// then turns entry rows into headings and back. `AfterMidnight` gives the list that shape at any time of day.
enum class Newest {
    Now,
    AfterMidnight,
};

// A quarter of an hour past the last local midnight, or now when that is still to come.
inline int64_t newest_visit(Newest newest, int64_t now)
{
    if (newest == Newest::Now)
        return now;
    constexpr int64_t day = 86'400'000;
    int64_t offset = local_utc_offset_seconds() * 1000;
    int64_t local = now + offset;
    int64_t midnight = (local - ((local % day) + day) % day) - offset;
    return std::min(now, midnight + 15 * 60'000);
}

inline void fill(qel_persistence::DatabaseWorker& worker, Newest newest = Newest::Now)
{
    std::mt19937_64 random(7);
    int64_t now = unix_millis_now();
    int64_t last = newest_visit(newest, now);
    // Addresses with a title each; visits spread over them, a few typed, over the 90 days up to the newest.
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
            record.first_visit = last - int64_t(random() % (90ull * 86'400'000));
            record.last_visit = record.first_visit;
        }
        for (int v = 0; v < s_visits; ++v) {
            auto& record = records[size_t(random() % s_addresses)];
            record.visits += 1;
            if (random() % 10 == 0)
                record.typed += 1;
            record.last_visit = std::max<int64_t>(record.last_visit, last - int64_t(random() % (90ull * 86'400'000)));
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

} // namespace qelapp::library::bench
