// The library's jobs on its database worker: one submission per kind, never blocking the caller. A submission that
// cannot reach the worker (queue full, worker gone, submitted from the worker itself) resolves its reply at once
// with the error. Reads are cancellable: dropping the reply before the worker reaches the job skips its query.
// Writes run to the end whatever happens to their reply.
#pragma once

#include "library/database.hpp"
#include "qel_persistence/database_worker.hpp"

#include <optional>
#include <string>
#include <vector>

namespace qelapp::library {

using qel_persistence::DatabaseWorker;
using qel_persistence::Reply;

Reply<std::vector<LibraryEntry>> submit_recent_library_entries(DatabaseWorker& worker);
// With the library suggestions off the job answers an empty list without reading the database.
Reply<std::vector<LibraryEntry>> submit_search_library(DatabaseWorker& worker, std::string query, bool library_search);
Reply<std::vector<HistoryRecord>> submit_recent_history(DatabaseWorker& worker, std::string filter);
Reply<std::vector<BookmarkRecord>> submit_bookmarks_in_order(DatabaseWorker& worker);

Reply<uint64_t> submit_delete_history_range(DatabaseWorker& worker, std::optional<int64_t> cutoff);
// A page's address and its new title.
struct PageTitle {
    std::string address;
    std::string title;
};
// Stored in order, each through `update_history_title`; the first that fails ends the job.
Reply<void> submit_set_history_titles(DatabaseWorker& worker, std::vector<PageTitle> titles);
Reply<void> submit_move_bookmark(DatabaseWorker& worker, int64_t id, size_t index);
Reply<void> submit_delete_history_entries(DatabaseWorker& worker, std::vector<ModelKey> keys);
Reply<void> submit_delete_bookmark(DatabaseWorker& worker, int64_t id);
// Adds with the current time, or removes the address's bookmark.
Reply<void> submit_toggle_bookmark(DatabaseWorker& worker, std::string address, std::string title);
Reply<void> submit_delete_all_bookmarks(DatabaseWorker& worker);
// The visit is stamped with the current time when the job runs.
Reply<int64_t> submit_record_visit(
    DatabaseWorker& worker, std::string address, std::optional<std::string> title, bool typed);

} // namespace qelapp::library
