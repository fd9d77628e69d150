#include "store/library_store.hpp"

#include "qel_base/ascii.hpp"
#include "qel_base/log.hpp"
#include "qel_base/panic.hpp"
#include "qel_base/try.hpp"
#include "qel_model/records.hpp"
#include "qel_persistence/fold.hpp"
#include "qel_persistence/library_records.hpp"
#include "qel_spec/app_dirs.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sqlite3.h>

namespace qelapp::store {

using namespace qel_persistence;

namespace {

bool is_ascii(std::string_view text)
{
    size_t at = 0;
    for (; at + 8 <= text.size(); at += 8) {
        uint64_t word;
        std::memcpy(&word, text.data() + at, 8);
        if (word & 0x8080808080808080ull)
            return false;
    }
    for (; at < text.size(); ++at) {
        if (static_cast<unsigned char>(text[at]) >= 0x80)
            return false;
    }
    return true;
}

// Whether the folded text holds the (already folded) needle. ASCII text folds byte by byte, so it is searched in
// place, jumping between occurrences of the needle's first letter in either case; any other text goes through the
// full folding.
bool folded_contains(std::string_view text, std::string_view needle)
{
    if (needle.empty())
        return true;
    if (!is_ascii(text))
        return fold_text(text).find(needle) != std::string::npos;
    if (needle.size() > text.size())
        return false;
    char lower = needle[0];
    char upper = lower >= 'a' && lower <= 'z' ? char(lower - 'a' + 'A') : lower;
    const char* at = text.data();
    const char* last = text.data() + (text.size() - needle.size());
    while (at <= last) {
        size_t span = size_t(last - at) + 1;
        auto* next_lower = static_cast<const char*>(std::memchr(at, lower, span));
        auto* next_upper = upper == lower ? nullptr : static_cast<const char*>(std::memchr(at, upper, span));
        const char* next = !next_lower ? next_upper : (!next_upper ? next_lower : std::min(next_lower, next_upper));
        if (!next)
            return false;
        size_t k = 1;
        while (k < needle.size() && qel::ascii_lower(next[k]) == needle[k])
            ++k;
        if (k == needle.size())
            return true;
        at = next + 1;
    }
    return false;
}

std::string_view text_value(sqlite3_value* value)
{
    if (sqlite3_value_type(value) != SQLITE_TEXT)
        return {};
    auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
    return text ? std::string_view(text, size_t(sqlite3_value_bytes(value))) : std::string_view();
}

void library_match_function(sqlite3_context* context, int argc, sqlite3_value** argv)
{
    if (argc != 3 || sqlite3_value_type(argv[2]) != SQLITE_TEXT) {
        sqlite3_result_int(context, 0);
        return;
    }
    try {
        std::string_view needle = text_value(argv[2]);
        bool found = (sqlite3_value_type(argv[0]) == SQLITE_TEXT && folded_contains(text_value(argv[0]), needle))
            || (sqlite3_value_type(argv[1]) == SQLITE_TEXT && folded_contains(text_value(argv[1]), needle));
        sqlite3_result_int(context, found ? 1 : 0);
    } catch (...) {
        // Nothing may unwind through SQLite's frames; folding can only run out of memory.
        sqlite3_result_error_nomem(context);
    }
}

constexpr bool is_name_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

constexpr bool names_column(std::string_view sql, std::string_view column)
{
    for (size_t at = sql.find(column); at != std::string_view::npos; at = sql.find(column, at + 1)) {
        size_t end = at + column.size();
        if ((at == 0 || !is_name_char(sql[at - 1])) && (end == sql.size() || !is_name_char(sql[end])))
            return true;
    }
    return false;
}

// A search reads whole rows from the rank index alone only while it holds every column: a new column goes into it
// (under a new index name, so that existing files build it again).
static_assert(std::ranges::all_of(qel_model::RecordTraits<qel_model::HistoryRecord>::columns,
    [](std::string_view column) { return names_column(history_rank_index_sql, column); }));

} // namespace

Result<ModelContainer> library_store_open_job(ConnectionOptions options)
{
    auto opened = options.on_open;
    options.on_open = [opened](sqlite3* db) {
        sqlite3_create_function_v2(db, "library_match", 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
            library_match_function, nullptr, nullptr, nullptr);
        // Searches scan the history table: keep all of a large library's pages in memory rather than the default
        // 2 MB, so a keystroke does not read the file again.
        sqlite3_exec(db, "PRAGMA cache_size = -32768", nullptr, nullptr, nullptr);
        // With write-ahead logging the log is synced at checkpoints, not after every visit; a crash can lose the
        // last visits but never damages the file.
        sqlite3_exec(db, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
        if (opened)
            opened(db);
    };
    auto schema = ContainerSchema {}.add<qel_model::HistoryRecord>().add<qel_model::BookmarkRecord>();
    ModelContainer container = QEL_TRY(open_database(std::move(options), std::move(schema)));
    {
        auto db = container.connection().connection_state_mut();
        QEL_TRY((*db)->execute_batch(id_table_sql));
        QEL_TRY((*db)->execute_batch(history_rank_index_sql));
    }
    set_cache_capacity(container.connection(), library_record_capacity);
    return container;
}

LibraryPlace library_place_from_environment()
{
    const char* memory = std::getenv("WAYVANE_MEMORY_LIBRARY");
    if (memory && std::string_view(memory) == "1")
        return {};
    return { qel_spec::app_data_dir() };
}

std::shared_ptr<DatabaseWorker> open_library_worker(const LibraryPlace& place)
{
    WorkerOptions options { .name = "qel-library", .capacity = library_queue_capacity };
    if (place.data_dir) {
        auto worker
            = DatabaseWorker::spawn(*place.data_dir, *place.data_dir / "library.db", library_store_open_job, options);
        if (worker)
            return std::move(*worker);
        QEL_LOG_ERROR(
            "qelapp::store", "the library could not open ({}); this session keeps it in memory", worker.error().text());
    }
    auto worker = DatabaseWorker::spawn_in_memory(library_store_open_job, options);
    if (!worker)
        qel::panic("in-memory library");
    return std::move(*worker);
}

std::shared_ptr<DatabaseWorker> library_worker()
{
    static std::once_flag s_once;
    static std::shared_ptr<DatabaseWorker> s_worker;
    std::call_once(s_once, [] { s_worker = open_library_worker(library_place_from_environment()); });
    return s_worker;
}

} // namespace qelapp::store
