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
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <sqlite3.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Sixteen bytes of text, compared with one needle byte at a time.
constexpr size_t s_block = 16;

#if defined(__SSE2__)
using Block = __m128i;

Block load_block(const char* at)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

Block either(Block a, Block b)
{
    return _mm_or_si128(a, b);
}

bool beyond_ascii(Block block)
{
    return _mm_movemask_epi8(block) != 0;
}

// One needle byte to compare sixteen text bytes with at once: a letter matches either case (OR 0x20 turns exactly its
// capital into it), any other byte only itself.
struct ByteOfNeedle {
    Block fold;
    Block target;
    explicit ByteOfNeedle(char c)
        : fold(_mm_set1_epi8(c >= 'a' && c <= 'z' ? 0x20 : 0))
        , target(_mm_set1_epi8(c))
    { }
    // Bit k: byte k matches.
    uint32_t matches(Block block) const
    {
        return uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(block, fold), target)));
    }
};
#else
using Block = std::array<unsigned char, s_block>;

Block load_block(const char* at)
{
    Block block;
    std::memcpy(block.data(), at, s_block);
    return block;
}

Block either(const Block& a, const Block& b)
{
    Block block;
    for (size_t k = 0; k < s_block; ++k)
        block[k] = a[k] | b[k];
    return block;
}

bool beyond_ascii(const Block& block)
{
    return std::ranges::any_of(block, [](unsigned char c) { return c >= 0x80; });
}

struct ByteOfNeedle {
    unsigned char fold;
    unsigned char target;
    explicit ByteOfNeedle(char c)
        : fold(c >= 'a' && c <= 'z' ? 0x20 : 0)
        , target(static_cast<unsigned char>(c))
    { }
    uint32_t matches(const Block& block) const
    {
        uint32_t bits = 0;
        for (size_t k = 0; k < s_block; ++k)
            bits |= uint32_t((block[k] | fold) == target) << k;
        return bits;
    }
};
#endif

// The only characters whose lower case holds ASCII: a capital I with a dot (U+0130, lowered to "i" and a combining
// dot) and the Kelvin sign (U+212A, lowered to "k"). Every other character beyond ASCII, and every ill-formed byte,
// folds to text beyond ASCII; each ASCII character to itself lowered, whatever surrounds it.
bool has_capital_i_with_dot_or_kelvin_sign(std::string_view text)
{
    return text.find("\xC4\xB0") != std::string_view::npos || text.find("\xE2\x84\xAA") != std::string_view::npos;
}

// A folded needle made ready to look for in many texts: a search tries it on two texts a row. ASCII text is searched
// as it is, sixteen starts at once on the needle's first and last bytes (few false starts pass both: "https" and "the"
// end unlike most terms), then each start that passes compared whole; any other text is folded whole.
class FoldedNeedle {
public:
    explicit FoldedNeedle(std::string_view needle)
        : m_needle(needle)
        , m_ascii(is_ascii(needle))
        , m_to_last(needle.empty() ? 0 : needle.size() - 1)
        , m_first(needle.empty() ? 0 : needle.front())
        , m_last(needle.empty() ? 0 : needle.back())
    { }

    bool found_in(std::string_view text) const
    {
        if (m_needle.empty())
            return true;
        if (m_ascii) {
            Scan scan = ascii_scan(text);
            if (scan != Scan::BeyondAscii)
                return scan == Scan::Found;
            // Folding adds ASCII to text only where it lowers one of these two; all other text beyond ASCII (most
            // titles in other languages, and many in English: dashes, curly quotes) is answered without folding.
            if (!has_capital_i_with_dot_or_kelvin_sign(text))
                return false;
        } else if (is_ascii(text)) {
            return false;
        }
        return fold_text(text).find(m_needle) != std::string::npos;
    }

private:
    enum class Scan : uint8_t {
        Found,
        Nothing,
        // Not found as it is, in text beyond ASCII. (A match found as it is stays one in the folding.)
        BeyondAscii,
    };

    bool holds_at(const char* at) const
    {
        for (size_t k = 0; k < m_needle.size(); ++k) {
            if (qel::ascii_lower(at[k]) != m_needle[k])
                return false;
        }
        return true;
    }

    // Every load lies within the text: its last starts are tried in a block that ends where it ends, a text too short
    // for a block in a copy.
    Scan ascii_scan(std::string_view text) const
    {
        if (m_to_last >= text.size())
            return is_ascii(text) ? Scan::Nothing : Scan::BeyondAscii;
        size_t starts = text.size() - m_to_last;
        Block seen {};
        // The starts at + k for each bit k of `keep`.
        auto found_from = [&](const char* data, size_t at, uint32_t keep) {
            Block firsts = load_block(data + at);
            Block lasts = load_block(data + at + m_to_last);
            seen = either(seen, either(firsts, lasts));
            for (uint32_t hits = m_first.matches(firsts) & m_last.matches(lasts) & keep; hits; hits &= hits - 1) {
                if (holds_at(data + at + size_t(__builtin_ctz(hits))))
                    return true;
            }
            return false;
        };
        if (starts < s_block) {
            if (m_to_last > s_block) {
                for (size_t at = 0; at < starts; ++at) {
                    if (holds_at(text.data() + at))
                        return Scan::Found;
                }
            } else {
                // Zeros past the text's end: no kept start reaches them.
                std::array<char, 2 * s_block> padded {};
                std::memcpy(padded.data(), text.data(), text.size());
                if (found_from(padded.data(), 0, (1u << starts) - 1))
                    return Scan::Found;
            }
        } else {
            size_t at = 0;
            for (; at + s_block <= starts; at += s_block) {
                if (found_from(text.data(), at, ~0u))
                    return Scan::Found;
            }
            if (at < starts && found_from(text.data(), starts - s_block, ~0u << (at - (starts - s_block))))
                return Scan::Found;
        }
        // With the first and last bytes more than a block apart the loads pass over the bytes between them.
        bool beyond = m_to_last > s_block ? !is_ascii(text) : beyond_ascii(seen);
        return beyond ? Scan::BeyondAscii : Scan::Nothing;
    }

    std::string m_needle;
    bool m_ascii;
    size_t m_to_last;
    ByteOfNeedle m_first;
    ByteOfNeedle m_last;
};

} // namespace

bool folded_text_contains(std::string_view text, std::string_view needle)
{
    return FoldedNeedle(needle).found_in(text);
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

void answer_match(sqlite3_context* context, sqlite3_value** argv, const FoldedNeedle& needle)
{
    auto holds = [&](sqlite3_value* value) {
        std::optional<std::string_view> text = text_value(value);
        return text && needle.found_in(*text);
    };
    sqlite3_result_int(context, holds(argv[0]) || holds(argv[1]) ? 1 : 0);
}

void library_match_function(sqlite3_context* context, int argc, sqlite3_value** argv)
{
    constexpr int s_needle_argument = 2;
    if (argc != 3) {
        sqlite3_result_int(context, 0);
        return;
    }
    try {
        // Made ready once a statement: SQLite keeps it beside a bound or literal argument from row to row.
        if (auto* kept = static_cast<const FoldedNeedle*>(sqlite3_get_auxdata(context, s_needle_argument))) {
            answer_match(context, argv, *kept);
            return;
        }
        std::optional<std::string_view> needle = text_value(argv[s_needle_argument]);
        if (!needle) {
            sqlite3_result_int(context, 0);
            return;
        }
        auto made = std::make_unique<FoldedNeedle>(*needle);
        answer_match(context, argv, *made);
        // SQLite deletes it at once when it keeps nothing for the argument.
        sqlite3_set_auxdata(
            context, s_needle_argument, made.release(), [](void* kept) { delete static_cast<FoldedNeedle*>(kept); });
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
