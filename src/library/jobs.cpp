/*
 * Each function wraps library work in a closure and hands it to the database worker through
 * `read_job` or `write_job`, answering a reply that settles with the closure's result. The closure
 * runs later on another thread, so it owns its arguments: strings and vectors are moved in, and
 * nothing refers back to the caller's stack. Row limits, and the time stored with a visit or a new
 * bookmark, are chosen here rather than by callers.
 */
#include "library/jobs.hpp"

// GCC 12 reports the moves of std::expected inside the worker's read template as possibly uninitialized; they are
// not (the value is always emplaced before it is moved from).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace qelapp::library {

using namespace qel_persistence;

namespace {

constexpr uint8_t write_mode = 0;

template<typename T, typename Body> Reply<T> read_job(DatabaseWorker& worker, Body body)
{
    return worker.read<T>(std::move(body), true);
}

template<typename T, typename Body> Reply<T> write_job(DatabaseWorker& worker, Body body)
{
    return worker.write<T>(write_mode, std::move(body), false);
}

} // namespace

Reply<std::vector<LibraryEntry>> submit_recent_library_entries(DatabaseWorker& worker)
{
    return read_job<std::vector<LibraryEntry>>(
        worker, [](ModelContainer& container) { return history_by_last_visit(container, recent_entries_limit); });
}

Reply<std::vector<LibraryEntry>> submit_search_library(DatabaseWorker& worker, std::string query, bool library_search)
{
    return read_job<std::vector<LibraryEntry>>(
        worker, [query = std::move(query), library_search](ModelContainer& container) {
            // Both returns must have the same type for the lambda's return type to be deduced, so
            // the empty answer spells out its `Result`.
            if (!library_search)
                return Result<std::vector<LibraryEntry>>(std::vector<LibraryEntry> {});
            // The limit caps the history part only: up to 100 bookmarks without a history entry
            // may follow, so a reply can hold 300 + 100 = 400 entries.
            return search_library(container, query, completion_history_limit);
        });
}

Reply<std::vector<HistoryRecord>> submit_recent_history(DatabaseWorker& worker, std::string filter)
{
    return read_job<std::vector<HistoryRecord>>(worker, [filter = std::move(filter)](ModelContainer& container) {
        // Unlike a search term, the filter keeps all its words: "  PAGE 3 " finds the title "Page
        // 3".
        return recent_history(container, filter, history_list_limit);
    });
}

Reply<std::vector<BookmarkRecord>> submit_bookmarks_in_order(DatabaseWorker& worker)
{
    return read_job<std::vector<BookmarkRecord>>(
        worker, [](ModelContainer& container) { return bookmarks_by_position(container); });
}

Reply<uint64_t> submit_delete_history_range(DatabaseWorker& worker, std::optional<int64_t> cutoff)
{
    // With last visits at 100, 200, 300, 400 and 500, a cut-off of 300 deletes three entries and
    // leaves two.
    return write_job<uint64_t>(
        worker, [cutoff](ModelContainer& container) { return delete_history_range(container, cutoff); });
}

Reply<void> submit_set_history_titles(DatabaseWorker& worker, std::vector<PageTitle> titles)
{
    return write_job<void>(worker, [titles = std::move(titles)](ModelContainer& container) -> Result<void> {
        for (const auto& [address, title] : titles)
            QEL_TRY(update_history_title(container, address, title));
        return {};
    });
}

Reply<void> submit_move_bookmark(DatabaseWorker& worker, int64_t id, size_t index)
{
    return write_job<void>(
        worker, [id, index](ModelContainer& container) { return move_bookmark(container, id, index); });
}

Reply<void> submit_delete_history_entries(DatabaseWorker& worker, std::vector<ModelKey> keys)
{
    // The operation takes a span, which owns nothing, so the closure has to hold the vector until
    // the call returns.
    return write_job<void>(worker,
        [keys = std::move(keys)](ModelContainer& container) { return delete_history_entries(container, keys); });
}

Reply<void> submit_delete_bookmark(DatabaseWorker& worker, int64_t id)
{
    return write_job<void>(worker, [id](ModelContainer& container) {
        return delete_bookmark(container, qel_model::record_key(qel_model::RecordId { id }));
    });
}

Reply<void> submit_toggle_bookmark(DatabaseWorker& worker, std::string address, std::string title)
{
    return write_job<void>(worker, [address = std::move(address), title = std::move(title)](ModelContainer& container) {
        return toggle_bookmark(container, address, title, unix_millis_now());
    });
}

Reply<void> submit_delete_all_bookmarks(DatabaseWorker& worker)
{
    return write_job<void>(worker, [](ModelContainer& container) { return delete_all_bookmarks(container); });
}

Reply<int64_t> submit_record_visit(
    DatabaseWorker& worker, std::string address, std::optional<std::string> title, bool typed)
{
    return write_job<int64_t>(
        worker, [address = std::move(address), title = std::move(title), typed](ModelContainer& container) {
            // Without a title the stored one stays. The answer is the row's id, the same for
            // repeated visits to one address.
            return record_visit(container, address, title, typed, unix_millis_now());
        });
}

} // namespace qelapp::library
