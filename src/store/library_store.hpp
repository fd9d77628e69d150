// The library database's worker: one per process, started on first use, on "library.db" in the application data
// directory or in memory (WAYVANE_MEMORY_LIBRARY exactly "1", no data directory, or no file could be opened). A file
// that cannot be read is never overwritten: it is set aside under a new name and a new file started. Every statement
// on history and bookmarks runs on that worker; this module only starts it and opens its container.
#pragma once

#include "qel_persistence/database_worker.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace qelapp::store {

inline constexpr size_t library_record_capacity = 2048;
inline constexpr size_t library_queue_capacity = 256;

// The table that remembers the last id each library table handed out, so an id freed by a deletion is never given
// out again (a newest row deleted and its id reused would let a stale reference reach the new row).
inline constexpr std::string_view id_table_sql
    = "CREATE TABLE IF NOT EXISTS library_ids (table_name TEXT PRIMARY KEY, last_id INTEGER NOT NULL)";

// History in completion rank order holding every column of a row: a search walks it, reads its rows from it alone
// (no seek into the table per match, which on a cold cache is a read from the file each) and stops at its limit
// instead of sorting every matching row. The persistence layer keeps such indexes of our own across rebuilds. It
// replaces an earlier index that lacked the counts, dropped on opening.
inline constexpr std::string_view history_rank_index_sql
    = "DROP INDEX IF EXISTS library_history_rank; CREATE INDEX IF NOT EXISTS library_history_search ON history "
      "((visits + 2 * typed) DESC, last_visit DESC, url, title, id, visits, typed, first_visit)";

// History in the history list's order holding every column of a row, for the same reason: a filter that keeps few
// rows walks all of them, and through the last-visit index alone that is a seek into the table per row.
inline constexpr std::string_view history_recent_index_sql
    = "CREATE INDEX IF NOT EXISTS library_history_recent ON history "
      "(last_visit DESC, id DESC, url, title, visits, typed, first_visit)";

// Bookmarks in position order holding every column of a row, for the same reason: a search term found in few or no
// bookmarks walks all of them, and through the position index alone that is a seek into the table per bookmark.
inline constexpr std::string_view bookmark_search_index_sql
    = "CREATE INDEX IF NOT EXISTS library_bookmarks_search ON bookmarks (position, url, title, id, added)";

// Opens the container on the worker, with the search attached to its connection: history, then bookmarks, verified or
// created, the id table, and the record capacity set.
[[nodiscard]] qel_persistence::Result<qel_persistence::ModelContainer> library_store_open_job(
    qel_persistence::ConnectionOptions options);

struct LibraryPlace {
    // The folder that holds "library.db"; none keeps the library in memory.
    std::optional<std::filesystem::path> data_dir;
    // Without a folder: none could be found (the environment names no data directory), rather than memory asked for.
    bool no_folder { false };
};

// Where this process keeps its library, from the environment and the application data directory.
LibraryPlace library_place_from_environment();

// What became of the library's file when the library opened.
enum class LibraryKeeping : uint8_t {
    // On its file, or in memory as the environment asked.
    Kept,
    // The file could not be read (damaged, cut short, not a file, unreadable): it was set aside untouched with its
    // companions and a new library file started, which keeps this run's history and bookmarks.
    Renewed,
    // No file could be written or opened, or there is no folder to keep one in: this run's history and bookmarks
    // live in memory and end with it.
    Unkept,
};

struct LibraryOpening {
    std::shared_ptr<qel_persistence::DatabaseWorker> worker;
    LibraryKeeping keeping { LibraryKeeping::Kept };
    // Where the file that could not be read was set aside, when it was.
    std::optional<std::filesystem::path> set_aside;
};

// What stands where the library's file should be, as far as it decides whether the file may be set aside.
enum class LibraryFileState : uint8_t {
    Missing,
    // Not a database that can be read, or one whose pages do not hold together: set it aside.
    Damaged,
    // Another process holds it: never touch it.
    Held,
    // Nothing shows the file's content at fault (it reads, or cannot be tried): leave it.
    Intact,
};
// Reads the file only (its pages through SQLite's quick check), changing neither it nor its companions.
LibraryFileState library_file_state(const std::filesystem::path& file);

// Whether a failure is SQLite finding the library's file damaged (its pages malformed, or not a database at all).
bool names_damaged_file(const qel_persistence::PersistenceError& error);

// "library.db.damaged-<UTC date>-<time>" beside the file (with "-2", "-3", … when that name is taken), and the
// file's SQLite companions ("-wal", "-shm", "-journal") under the same name with their suffix; none when the file
// could not be moved.
std::optional<std::filesystem::path> set_library_file_aside(
    const std::filesystem::path& file, std::chrono::system_clock::time_point now);

// Starts a worker for the place. A damaged file is set aside before anything opens it and a new file started in its
// place; a library that still cannot open is logged and kept in memory. A failing in-memory library stops the program.
LibraryOpening open_library(const LibraryPlace& place);
std::shared_ptr<qel_persistence::DatabaseWorker> open_library_worker(const LibraryPlace& place);

// The process's library, opened on the first call.
const LibraryOpening& library_opening();
std::shared_ptr<qel_persistence::DatabaseWorker> library_worker();

} // namespace qelapp::store
