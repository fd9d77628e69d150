// What the library pane's rows stand for: the bookmarks kept by the pane's filter and the history rows with their
// date groups. Both read untracked, so the row actions and list builders that call them subscribe to nothing.
#pragma once

#include "library/database.hpp"
#include "qel_reactive/signal.hpp"
#include "wayvane_model/visits.hpp"

#include <string>
#include <utility>
#include <vector>

namespace qelapp::library {

using wayvane_model::DateGroup;

// Kept when the lower-cased filter is empty or occurs in the lower-cased title or address.
std::vector<BookmarkRecord> bookmark_filter_untracked(
    qel_reactive::Signal<std::string> filter, qel_reactive::Signal<std::vector<BookmarkRecord>> bookmarks);
bool bookmark_matches(const BookmarkRecord& bookmark, std::string_view lower_filter);

// Each row with the date group of its last visit, counted in local dates with the current UTC offset.
std::vector<std::pair<HistoryRecord, DateGroup>> history_date_group(
    qel_reactive::Signal<std::vector<HistoryRecord>> history);

// The current offset of local time from UTC in seconds (0 when the C library cannot tell).
int64_t local_utc_offset_seconds();

} // namespace qelapp::library
