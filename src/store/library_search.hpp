// The library's search: whether a url or title holds a search term, folded as the library folds text, answered from
// a copy of the history and bookmark tables' texts and orders that each connection keeps in memory, in step with
// its writes through SQLite's row, commit and rollback hooks; and the same test as an SQL function for the reads
// that go to SQLite. ASCII text is searched in blocks of sixteen bytes (with SSE2 where the processor has it).
#pragma once

#include "qel_model/records.hpp"
#include "qel_persistence/sqlite_connection.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace qelapp::store {

// Whether the folded text holds the needle, which is folded already.
bool folded_text_contains(std::string_view text, std::string_view needle);

// The orders library reads list rows in, each tie broken as the read's index breaks it.
enum class LibraryOrder : uint8_t {
    // History by visits plus twice the typed visits, then the latest visit, newest first, then the url: the search's.
    HistoryRank,
    // History by the latest visit, then the id, newest first: the history list's.
    HistoryRecent,
    // Bookmarks by position, then url, title and id.
    BookmarkPosition,
};

// The ids of the first `limit` rows in `order` whose url or title holds the folded needle, as library_match tests it,
// in that order: answered from a copy of the rows' texts and order that the connection keeps in memory, brought up to
// date first. It follows this connection's writes row by row and reads the table again whole after another
// connection's commit, a schema change or a rollback. None when the connection keeps no copy (it was not opened by
// library_store_open_job), the needle is empty, or a row holds a value the copy cannot order or give back as SQLite
// would; the caller then reads with library_match.
[[nodiscard]] qel_persistence::Result<std::optional<std::vector<int64_t>>> library_first_matching(
    qel_persistence::DatabaseConnection& driver, LibraryOrder order, std::string_view needle, size_t limit);

// The same rows of history whole, in the order (one of history's), as the copy holds them: a keystroke then reads
// nothing from SQLite. None as for library_first_matching.
[[nodiscard]] qel_persistence::Result<std::optional<std::vector<qel_model::HistoryRecord>>>
library_first_matching_history(
    qel_persistence::DatabaseConnection& driver, LibraryOrder order, std::string_view needle, size_t limit);

// The memory the connection's copies hold, in bytes (roughly: the allocator's own overhead aside).
size_t library_copy_bytes(qel_persistence::DatabaseConnection& driver);

// library_match(url, title, needle): whether the folded url or the folded title holds the folded needle; the same
// test as "instr(qel_fold(url), ?) > 0 OR instr(qel_fold(title), ?) > 0" in one call per row without copying text,
// registered on the library's connection so that a search keystroke stays within a few milliseconds.
//
// Attaches the search to a connection as it opens: library_match and the copies, which go when it closes.
void attach_library_search(sqlite3* db);

} // namespace qelapp::store
