// History and bookmarks in the library database. Every operation here runs on the library's database worker, on
// its container: reads inside the worker's read-only snapshot, writes inside a write transaction that they commit.
// Ids are assigned here, never reused after a deletion; bookmark positions are 0-based and may have gaps until a
// move closes them. Never called on the interface thread.
#pragma once

#include "qel_model/records.hpp"
#include "qel_persistence/container.hpp"
#include "qel_persistence/library_records.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qelapp::library {

using qel_model::BookmarkRecord;
using qel_model::HistoryRecord;
using qel_persistence::ModelContainer;
using qel_persistence::ModelKey;
using qel_persistence::Result;

// The merged history-and-bookmark row that searches and recent lists return.
struct LibraryEntry {
    std::string url;
    std::string title;
    int64_t last_visit { 0 }; // 0 for a bookmark without history
    uint32_t visits { 0 };
    uint32_t typed { 0 };
    bool bookmarked { false };
    friend bool operator==(const LibraryEntry&, const LibraryEntry&) = default;
};

inline constexpr size_t completion_history_limit = 300;
inline constexpr size_t completion_bookmark_limit = 100;
inline constexpr size_t history_list_limit = 1000;
inline constexpr size_t recent_entries_limit = 400;

// The completion's search term: trimmed, leading "?" removed, lower-cased, the first word only, and leading
// "https://", "http://" and "www." removed (each as often as it repeats). Empty: nothing to search.
std::string library_search_term(std::string_view query);

// The key a bookmark and a history entry share: the address without its fragment, or the address itself.
std::string bookmark_key(std::string_view url);

// History in order, then the bookmarks that matched no history entry; a matching bookmark marks its entry and lends
// it a non-empty title.
std::vector<LibraryEntry> merge_library_entries(
    std::vector<HistoryRecord> history, std::vector<BookmarkRecord> bookmarks);

// Reads.
[[nodiscard]] Result<std::vector<LibraryEntry>> search_library(
    ModelContainer& container, std::string_view query, size_t limit);
[[nodiscard]] Result<std::vector<HistoryRecord>> recent_history(
    ModelContainer& container, std::string_view filter, size_t limit);
[[nodiscard]] Result<std::vector<LibraryEntry>> history_by_last_visit(ModelContainer& container, size_t limit);
[[nodiscard]] Result<std::vector<BookmarkRecord>> bookmarks_by_position(ModelContainer& container);
[[nodiscard]] Result<std::optional<HistoryRecord>> history_for_url(ModelContainer& container, std::string_view address);
[[nodiscard]] Result<std::optional<BookmarkRecord>> bookmark_for_url(
    ModelContainer& container, std::string_view address);

// Writes; each commits its changes.
[[nodiscard]] Result<int64_t> record_visit(
    ModelContainer& container, std::string_view address, std::optional<std::string> title, bool typed, int64_t now);
[[nodiscard]] Result<void> update_history_title(
    ModelContainer& container, std::string_view address, std::string_view title);
// At or after the cut-off; every entry without one. Answers how many were deleted.
[[nodiscard]] Result<uint64_t> delete_history_range(ModelContainer& container, std::optional<int64_t> cutoff);
[[nodiscard]] Result<void> delete_history_entries(ModelContainer& container, std::span<const ModelKey> keys);
[[nodiscard]] Result<int64_t> bookmarks_add(
    ModelContainer& container, std::string_view address, std::string_view title, int64_t now);
[[nodiscard]] Result<void> toggle_bookmark(
    ModelContainer& container, std::string_view address, std::string_view title, int64_t now);
[[nodiscard]] Result<void> delete_bookmark(ModelContainer& container, ModelKey key);
// All of them in one commit: a failure deletes none.
[[nodiscard]] Result<void> delete_all_bookmarks(ModelContainer& container);
// An index past the end moves the bookmark last; afterwards positions are 0, 1, 2, … An unknown id changes nothing.
[[nodiscard]] Result<void> move_bookmark(ModelContainer& container, int64_t id, size_t new_index);

// Milliseconds since the Unix epoch; 0 before it.
int64_t unix_millis_now();

} // namespace qelapp::library
