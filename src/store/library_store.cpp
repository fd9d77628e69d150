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

constexpr uint64_t s_every_byte = 0x0101010101010101ull;
constexpr uint64_t s_low_bits = 0x7f7f7f7f7f7f7f7full;

// One needle byte to compare eight text bytes with at once: a letter matches either case (OR 0x20 turns exactly its
// capital into it), any other byte only itself.
struct ByteOfNeedle {
    uint64_t fold;
    uint64_t target;
    explicit ByteOfNeedle(char c)
        : fold(c >= 'a' && c <= 'z' ? s_every_byte * 0x20 : 0)
        , target(s_every_byte * static_cast<unsigned char>(c))
    { }
    // The high bit of each byte of the word that matches.
    uint64_t matches(uint64_t word) const
    {
        uint64_t differs = (word | fold) ^ target;
        return ~(((differs & s_low_bits) + s_low_bits) | differs | s_low_bits);
    }
};

uint64_t load_word(const char* at)
{
    uint64_t word;
    std::memcpy(&word, at, 8);
    return word;
}

bool holds_from(const char* at, std::string_view needle, size_t from)
{
    for (size_t k = from; k < needle.size(); ++k) {
        if (qel::ascii_lower(at[k]) != needle[k])
            return false;
    }
    return true;
}

// Whether ASCII text, lowered, holds the needle. Eight starts are tried at once on the needle's first two bytes (most
// false starts end there: "https", "the"), then each start that passes is compared to the end.
bool ascii_contains(std::string_view text, std::string_view needle)
{
    if (needle.size() > text.size())
        return false;
    const char* data = text.data();
    size_t last_start = text.size() - needle.size();
    bool two = needle.size() >= 2;
    ByteOfNeedle first(needle[0]);
    ByteOfNeedle second(needle[two ? 1 : 0]);
    size_t start = 0;
    // With every start of the word at most the last, the second byte's word ends within the text too.
    for (; start + 8 <= last_start + 1; start += 8) {
        uint64_t hits = first.matches(load_word(data + start));
        if (two)
            hits &= second.matches(load_word(data + start + 1));
        for (; hits; hits &= hits - 1) {
            if (holds_from(data + start + size_t(__builtin_ctzll(hits) / 8), needle, 2))
                return true;
        }
    }
    for (; start <= last_start; ++start) {
        if (holds_from(data + start, needle, 0))
            return true;
    }
    return false;
}

} // namespace

bool folded_text_contains(std::string_view text, std::string_view needle)
{
    if (needle.empty())
        return true;
    if (!is_ascii(text))
        return fold_text(text).find(needle) != std::string::npos;
    return ascii_contains(text, needle);
}

namespace {

// The text of a TEXT value, none for any other. Each call into SQLite counts here: the search makes one per row.
std::optional<std::string_view> text_value(sqlite3_value* value)
{
    if (sqlite3_value_type(value) != SQLITE_TEXT)
        return std::nullopt;
    auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
    return text ? std::string_view(text, size_t(sqlite3_value_bytes(value))) : std::string_view();
}

void library_match_function(sqlite3_context* context, int argc, sqlite3_value** argv)
{
    std::optional<std::string_view> needle = argc == 3 ? text_value(argv[2]) : std::nullopt;
    if (!needle) {
        sqlite3_result_int(context, 0);
        return;
    }
    try {
        auto holds = [&](sqlite3_value* value) {
            std::optional<std::string_view> text = text_value(value);
            return text && folded_text_contains(*text, *needle);
        };
        sqlite3_result_int(context, holds(argv[0]) || holds(argv[1]) ? 1 : 0);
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

template<typename R> constexpr bool index_holds_every_column(std::string_view index_sql)
{
    return std::ranges::all_of(
        qel_model::RecordTraits<R>::columns, [&](std::string_view column) { return names_column(index_sql, column); });
}

// A search reads whole rows from its indexes alone only while they hold every column: a new column goes into them
// (under a new index name, so that existing files build it again).
static_assert(index_holds_every_column<qel_model::HistoryRecord>(history_rank_index_sql));
static_assert(index_holds_every_column<qel_model::HistoryRecord>(history_recent_index_sql));
static_assert(index_holds_every_column<qel_model::BookmarkRecord>(bookmark_search_index_sql));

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
        QEL_TRY((*db)->execute_batch(history_recent_index_sql));
        QEL_TRY((*db)->execute_batch(bookmark_search_index_sql));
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
    WorkerOptions options {
        .name = "qel-library", .capacity = library_queue_capacity, .checkpoints = Checkpoints::Aside
    };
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
