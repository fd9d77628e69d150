/*
 * Turns the list signals' current values into rows for display: bookmarks narrowed by a filter,
 * history paired with date groups. Both work on copies taken from the signals, so rows can be
 * moved into the result without touching what the signals hold.
 */
#include "library/list_reads.hpp"

#include "qel_base/utf8.hpp"
#include "qel_reactive/effect.hpp"

#include <ctime>

namespace qelapp::library {

// Only the bookmark's texts are lowered here, so the caller must lower the filter first: "Port"
// would never match, "port" finds "Port".
bool bookmark_matches(const BookmarkRecord& bookmark, std::string_view lower_filter)
{
    if (lower_filter.empty())
        return true;
    if (qel::utf8::to_lower(bookmark.title).find(lower_filter) != std::string::npos)
        return true;
    return qel::utf8::to_lower(bookmark.url).find(lower_filter) != std::string::npos;
}

std::vector<BookmarkRecord> bookmark_filter_untracked(
    qel_reactive::Signal<std::string> filter, qel_reactive::Signal<std::vector<BookmarkRecord>> bookmarks)
{
    return qel_reactive::untrack([&] {
        std::string lower = qel::utf8::to_lower(filter.get());
        std::vector<BookmarkRecord> all = bookmarks.get();
        std::vector<BookmarkRecord> kept;
        for (auto& bookmark : all) {
            if (bookmark_matches(bookmark, lower))
                kept.push_back(std::move(bookmark));
        }
        return kept;
    });
}

int64_t local_utc_offset_seconds()
{
    time_t now = time(nullptr);
    std::tm local {};
    if (!localtime_r(&now, &local))
        return 0;
    // Seconds east of UTC, summer time included: two hours ahead gives 7200.
    return int64_t(local.tm_gmtoff);
}

std::vector<std::pair<HistoryRecord, DateGroup>> history_date_group(
    qel_reactive::Signal<std::vector<HistoryRecord>> history)
{
    return qel_reactive::untrack([&] {
        // Clock and offset are read once, so that all rows are grouped against the same moment
        // even if midnight passes during the loop.
        int64_t now = unix_millis_now();
        int64_t offset = local_utc_offset_seconds();
        std::vector<HistoryRecord> rows = history.get();
        std::vector<std::pair<HistoryRecord, DateGroup>> grouped;
        grouped.reserve(rows.size());
        for (auto& row : rows) {
            DateGroup group = wayvane_model::date_group(row.last_visit, now, offset);
            grouped.emplace_back(std::move(row), group);
        }
        return grouped;
    });
}

} // namespace qelapp::library
