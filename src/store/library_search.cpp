#include "store/library_search.hpp"

#include "qel_base/ascii.hpp"
#include "qel_base/try.hpp"
#include "qel_persistence/fold.hpp"
#include "qel_persistence/sqlite_connection.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <fmt/format.h>
#include <memory>
#include <mutex>
#include <optional>
#include <sqlite3.h>
#include <unordered_map>
#include <vector>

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

    bool ascii() const { return m_ascii; }
    size_t size() const { return m_needle.size(); }
    const std::string& text() const { return m_needle; }

    // Calls `found(at)` for each start at which the needle, made of ASCII, is found as it is in `text`, in order, and
    // looks on from the offset it answers (taken as at least at + 1 and at most the text's end).
    template<typename Found> void for_each_ascii_match(std::string_view text, Found&& found) const
    {
        if (m_to_last >= text.size())
            return;
        const char* data = text.data();
        size_t starts = text.size() - m_to_last;
        size_t at = 0;
        while (at + s_block <= starts) {
            uint32_t hits = m_first.matches(load_block(data + at)) & m_last.matches(load_block(data + at + m_to_last));
            size_t next = at + s_block;
            for (; hits; hits &= hits - 1) {
                size_t start = at + size_t(__builtin_ctz(hits));
                if (holds_at(data + start)) {
                    next = std::clamp(found(start), start + 1, text.size());
                    break;
                }
            }
            at = next;
        }
        while (at < starts) {
            at = holds_at(data + at) ? std::clamp(found(at), at + 1, text.size()) : at + 1;
        }
    }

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

// The url and title of every row of a library table as stored, with what its reads order rows by (and, of history, the
// rest of the row): a search finds the rows that hold a term in one scan of a buffer, far faster than SQLite steps
// through them and calls library_match on each, and picks the first of them in the read's order, which the copy keeps
// sorted. A row's texts lie side by side in the buffer, rows one after the other; a changed row's texts are appended
// and the old ones left dead until the copy is read again whole.
class TextCopy {
public:
    struct Row {
        int64_t id { 0 };
        // History: visits plus twice the typed visits, then the latest visit. Bookmarks: the position.
        int64_t first { 0 };
        int64_t second { 0 };
        // The rest of a history row, which a search answers whole from the copy; nothing of a bookmark.
        int64_t visits { 0 };
        int64_t typed { 0 };
        int64_t first_visit { 0 };
        // The url in [begin, url_end) of the buffer, the title in [url_end, end).
        uint32_t begin { 0 };
        uint32_t url_end { 0 };
        uint32_t end { 0 };
        bool live { true };
    };

    explicit TextCopy(std::initializer_list<LibraryOrder> orders)
    {
        for (LibraryOrder order : orders)
            m_orders.push_back({ order, {} });
    }

    void clear()
    {
        m_text.clear();
        m_rows.clear();
        m_at.clear();
        m_folded_text.clear();
        m_folded.clear();
        m_touched.clear();
        for (Order& order : m_orders)
            order.rows.clear();
        m_dead = 0;
    }

    // The row's texts go into the buffer, its numbers (`numbers`' own offsets unused) beside them. False when the
    // buffer would outgrow its offsets.
    bool put(int64_t id, std::string_view url, std::string_view title, const Row& numbers)
    {
        auto numbered = [&](Row row) {
            row.id = id;
            row.first = numbers.first;
            row.second = numbers.second;
            row.visits = numbers.visits;
            row.typed = numbers.typed;
            row.first_visit = numbers.first_visit;
            return row;
        };
        if (auto found = m_at.find(id); found != m_at.end()) {
            Row& row = m_rows[found->second];
            m_touched.push_back(found->second);
            if (url_of(row) == url && title_of(row) == title) {
                row = numbered(row);
                return true;
            }
            row.live = false;
            ++m_dead;
        }
        if (m_text.size() + url.size() + title.size() > UINT32_MAX
            || m_folded_text.size() + 3 * (url.size() + title.size()) > UINT32_MAX || m_rows.size() >= UINT32_MAX)
            return false;
        auto index = uint32_t(m_rows.size());
        Row row = numbered(Row { .begin = uint32_t(m_text.size()) });
        m_text += url;
        row.url_end = uint32_t(m_text.size());
        m_text += title;
        row.end = uint32_t(m_text.size());
        m_rows.push_back(row);
        m_at[id] = index;
        m_touched.push_back(index);
        fold_beyond_ascii(index, url);
        fold_beyond_ascii(index, title);
        return true;
    }

    void erase(int64_t id)
    {
        if (auto found = m_at.find(id); found != m_at.end()) {
            m_rows[found->second].live = false;
            ++m_dead;
            m_touched.push_back(found->second);
            m_at.erase(found);
        }
    }

    // Puts the rows put since in their places in every order: the others stay sorted, so this is a merge with the
    // few new ones (all of them after a whole read).
    void settle()
    {
        if (m_touched.empty())
            return;
        std::vector<uint8_t> touched(m_rows.size());
        std::vector<uint32_t> rows;
        for (uint32_t row : m_touched) {
            if (!touched[row] && m_rows[row].live)
                rows.push_back(row);
            touched[row] = 1;
        }
        m_touched.clear();
        // Sorted on copies of the rows side by side rather than through their indexes: a whole table's worth.
        struct Placed {
            Row row;
            uint32_t index;
        };
        std::vector<Placed> placed;
        placed.reserve(rows.size());
        for (uint32_t row : rows)
            placed.push_back({ m_rows[row], row });
        for (Order& order : m_orders) {
            std::erase_if(order.rows, [&](uint32_t row) { return touched[row] || !m_rows[row].live; });
            auto placed_before = [&](const Placed& a, const Placed& b) { return before(order.order, a.row, b.row); };
            // A table read whole comes in the first order already.
            if (!std::ranges::is_sorted(placed, placed_before))
                std::ranges::sort(placed, placed_before);
            std::vector<uint32_t> merged;
            merged.reserve(order.rows.size() + placed.size());
            auto kept = order.rows.begin();
            for (const Placed& next : placed) {
                for (; kept != order.rows.end() && before(order.order, m_rows[*kept], next.row); ++kept)
                    merged.push_back(*kept);
                merged.push_back(next.index);
            }
            merged.insert(merged.end(), kept, order.rows.end());
            order.rows = std::move(merged);
        }
    }

    // Gives back what growing row by row left over, keeping a sixteenth for the rows visits add later (one row more
    // would otherwise double the buffers again).
    void shrink()
    {
        auto fit = [](auto& buffer) {
            std::remove_reference_t<decltype(buffer)> fitted;
            fitted.reserve(buffer.size() + buffer.size() / 16);
            fitted.insert(fitted.end(), buffer.begin(), buffer.end());
            buffer.swap(fitted);
        };
        fit(m_text);
        fit(m_rows);
        fit(m_folded_text);
        fit(m_folded);
        m_touched.shrink_to_fit();
    }

    // More dead rows than live ones: reading the table again is cheaper than scanning past them.
    bool worn() const { return m_dead > 1024 && m_dead > m_at.size(); }

    size_t row_count() const { return m_rows.size(); }

    // The live rows whose url or title holds the needle, each once and marked in `marks`, as FoldedNeedle::found_in
    // answers for either text: found as it is (an ASCII needle, letters in either case), or in the folding of a text
    // beyond ASCII (any needle beyond ASCII; an ASCII one only in text that folds into ASCII).
    std::vector<uint32_t> holding(const FoldedNeedle& needle, std::vector<uint8_t>& marks) const
    {
        std::vector<uint32_t> rows;
        auto take = [&](uint32_t row) {
            if (m_rows[row].live && !marks[row]) {
                marks[row] = 1;
                rows.push_back(row);
            }
        };
        if (needle.ascii()) {
            uint32_t cursor = 0;
            needle.for_each_ascii_match(m_text, [&](size_t at) -> size_t {
                // Matches come in order, often in the next rows: a walk on from the last beats a binary search.
                while (m_rows[cursor].end <= at)
                    ++cursor;
                const Row& row = m_rows[cursor];
                // A match that runs on from the url into the title, or into the next row, is none.
                if (at + needle.size() > (at < row.url_end ? row.url_end : row.end))
                    return at + 1;
                take(cursor);
                return row.end;
            });
        }
        for (const Folded& folded : m_folded) {
            if (needle.ascii() && !folded.into_ascii)
                continue;
            std::string_view text(m_folded_text.data() + folded.begin, folded.end - folded.begin);
            if (text.find(needle.text()) != std::string_view::npos)
                take(folded.row);
        }
        return rows;
    }

    // The first `limit` rows in the order that hold the needle, in that order, when the first `rows` rows of it
    // (each tried in turn, as library_match tries it) hold that many or are all there are; none when they do not
    // tell.
    std::optional<std::vector<uint32_t>> found_early(
        LibraryOrder order, const FoldedNeedle& needle, size_t limit, size_t rows) const
    {
        std::vector<uint32_t> found;
        for (const Order& kept : m_orders) {
            if (kept.order != order)
                continue;
            size_t at = 0;
            for (; at < kept.rows.size() && at < rows && found.size() < limit; ++at) {
                const Row& row = m_rows[kept.rows[at]];
                if (needle.found_in(url_of(row)) || needle.found_in(title_of(row)))
                    found.push_back(kept.rows[at]);
            }
            if (found.size() == limit || at == kept.rows.size())
                return found;
        }
        return std::nullopt;
    }

    // The rows given, in the order.
    std::vector<uint32_t> in_order(LibraryOrder order, std::vector<uint32_t> rows) const
    {
        std::ranges::sort(rows, [&](uint32_t a, uint32_t b) { return before(order, m_rows[a], m_rows[b]); });
        return rows;
    }

    // The first `limit` marked rows in the order.
    std::vector<uint32_t> first_marked(LibraryOrder order, const std::vector<uint8_t>& marks, size_t limit) const
    {
        std::vector<uint32_t> first;
        for (const Order& kept : m_orders) {
            if (kept.order != order)
                continue;
            for (uint32_t row : kept.rows) {
                if (first.size() == limit)
                    break;
                if (marks[row])
                    first.push_back(row);
            }
        }
        return first;
    }

    int64_t id_of(uint32_t row) const { return m_rows[row].id; }

    qel_model::HistoryRecord history_record(uint32_t index) const
    {
        const Row& row = m_rows[index];
        return qel_model::HistoryRecord { .id = qel_model::RecordId { row.id },
            .url = std::string(url_of(row)),
            .title = std::string(title_of(row)),
            .visits = row.visits,
            .typed = row.typed,
            .last_visit = row.second,
            .first_visit = row.first_visit };
    }

    size_t bytes() const
    {
        size_t orders = 0;
        for (const Order& order : m_orders)
            orders += order.rows.capacity() * sizeof(uint32_t);
        return m_text.capacity() + m_rows.capacity() * sizeof(Row) + m_folded_text.capacity()
            + m_folded.capacity() * sizeof(Folded) + m_at.size() * (sizeof(std::pair<int64_t, uint32_t>) + 16)
            + m_at.bucket_count() * sizeof(void*) + orders;
    }

private:
    // A text beyond ASCII, folded once here rather than at every keystroke.
    struct Folded {
        uint32_t row;
        uint32_t begin;
        uint32_t end;
        bool into_ascii;
    };

    struct Order {
        LibraryOrder order;
        // The live rows, sorted.
        std::vector<uint32_t> rows;
    };

    std::string_view url_of(const Row& row) const { return { m_text.data() + row.begin, row.url_end - row.begin }; }
    std::string_view title_of(const Row& row) const { return { m_text.data() + row.url_end, row.end - row.url_end }; }

    // The order of the read's ORDER BY, every tie broken as its index breaks it (texts compared byte by byte, as
    // SQLite's BINARY collation does).
    bool before(LibraryOrder order, const Row& x, const Row& y) const
    {
        switch (order) {
        case LibraryOrder::HistoryRank:
            if (x.first != y.first)
                return x.first > y.first;
            if (x.second != y.second)
                return x.second > y.second;
            return url_of(x) < url_of(y);
        case LibraryOrder::HistoryRecent:
            if (x.second != y.second)
                return x.second > y.second;
            return x.id > y.id;
        case LibraryOrder::BookmarkPosition:
            break;
        }
        if (x.first != y.first)
            return x.first < y.first;
        if (int urls = url_of(x).compare(url_of(y)))
            return urls < 0;
        if (int titles = title_of(x).compare(title_of(y)))
            return titles < 0;
        return x.id < y.id;
    }

    void fold_beyond_ascii(uint32_t row, std::string_view text)
    {
        if (is_ascii(text))
            return;
        auto begin = uint32_t(m_folded_text.size());
        m_folded_text += fold_text(text);
        m_folded.push_back({ row, begin, uint32_t(m_folded_text.size()), has_capital_i_with_dot_or_kelvin_sign(text) });
    }

    std::string m_text;
    std::vector<Row> m_rows;
    std::unordered_map<int64_t, uint32_t> m_at;
    std::string m_folded_text;
    std::vector<Folded> m_folded;
    std::vector<Order> m_orders;
    // Rows put since the orders were last settled.
    std::vector<uint32_t> m_touched;
    size_t m_dead { 0 };
};

// A statement of the copy's own, prepared on the connection and finalized with it.
class Statement {
public:
    Statement(sqlite3* db, const char* sql)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr) != SQLITE_OK) {
            sqlite3_finalize(m_statement);
            m_statement = nullptr;
        }
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(m_statement); }
    sqlite3_stmt* get() const { return m_statement; }

private:
    sqlite3_stmt* m_statement { nullptr };
};

std::optional<std::string_view> column_text(sqlite3_stmt* statement, int column)
{
    if (sqlite3_column_type(statement, column) != SQLITE_TEXT)
        return std::nullopt;
    auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return text ? std::string_view(text, size_t(sqlite3_column_bytes(statement, column))) : std::string_view();
}

std::optional<int64_t> column_integer(sqlite3_stmt* statement, int column)
{
    if (sqlite3_column_type(statement, column) != SQLITE_INTEGER)
        return std::nullopt;
    return sqlite3_column_int64(statement, column);
}

// One of the two tables the library copies.
struct CopiedTable {
    const char* name;
    // Every row's id, url, title and order columns, in the first order the copy keeps (its index gives them so); then
    // one row's.
    const char* read_all;
    const char* read_one;
    bool history;

    TextCopy copy;
    // Whether the copy holds the table as of `data_version` and `schema_version` plus the rows in `changed`.
    bool built { false };
    // A row the copy cannot order as SQLite would (a value of another type, a sum out of range): reads go to SQLite
    // until the table changes.
    bool usable { false };
    int64_t data_version { 0 };
    int64_t schema_version { 0 };
    // The rows this connection has inserted or updated since, to read again, and those it deleted, gone unless also
    // in `changed`.
    std::vector<int64_t> changed {};
    std::vector<int64_t> deleted {};
    // Those written in the transaction still open: a copy brought up to date within it holds them as written, and a
    // rollback takes them back.
    std::vector<int64_t> uncommitted {};
    // Read whole within a transaction that had written, or more rows written in it than `uncommitted` keeps: a
    // rollback leaves no list of what to read again.
    bool uncommitted_unlisted { false };

    // Copies the statement's current row; false when it cannot.
    bool put_current(sqlite3_stmt* statement, int64_t id)
    {
        std::optional<std::string_view> url = column_text(statement, 1);
        std::optional<std::string_view> title = column_text(statement, 2);
        if (!url || !title)
            return false;
        if (!history) {
            std::optional<int64_t> position = column_integer(statement, 3);
            return position && copy.put(id, *url, *title, { .first = *position });
        }
        std::optional<int64_t> visits = column_integer(statement, 3);
        std::optional<int64_t> typed = column_integer(statement, 4);
        std::optional<int64_t> last_visit = column_integer(statement, 5);
        std::optional<int64_t> first_visit = column_integer(statement, 6);
        int64_t rank = 0;
        // SQLite would go over to floating point past the integers' range.
        if (!visits || !typed || !last_visit || !first_visit || __builtin_mul_overflow(*typed, 2, &rank)
            || __builtin_add_overflow(*visits, rank, &rank))
            return false;
        return copy.put(id, *url, *title,
            { .first = rank, .second = *last_visit, .visits = *visits, .typed = *typed, .first_visit = *first_visit });
    }
};

// Where the rows in order up to the limit-th match are at most this many a match, trying each row in turn (about a
// third of a microsecond a row) costs no more than scanning the whole copy and sorting what it finds.
constexpr size_t s_scan_rows_per_match = 10;

// What a row change or rollback on the connection tells its copies; the copies live as long as the connection.
struct LibraryCopies {
    // More rows inserted or updated than this are read again whole rather than one by one; deleted rows need no read.
    static constexpr size_t s_changed_limit = 1024;
    static constexpr size_t s_deleted_limit = 1 << 20;

    CopiedTable history { .name = "history",
        .read_all = "SELECT id, url, title, visits, typed, last_visit, first_visit FROM history ORDER BY visits + 2 * "
                    "typed DESC, last_visit DESC, url",
        .read_one = "SELECT id, url, title, visits, typed, last_visit, first_visit FROM history WHERE id = ?",
        .history = true,
        .copy = TextCopy { LibraryOrder::HistoryRank, LibraryOrder::HistoryRecent } };
    CopiedTable bookmarks { .name = "bookmarks",
        .read_all = "SELECT id, url, title, position FROM bookmarks ORDER BY position, url, title, id",
        .read_one = "SELECT id, url, title, position FROM bookmarks WHERE id = ?",
        .history = false,
        .copy = TextCopy { LibraryOrder::BookmarkPosition } };
};

void note_row_change(void* state, int operation, const char* database, const char* table, sqlite3_int64 rowid)
{
    if (std::strcmp(database, "main") != 0)
        return;
    auto* copies = static_cast<LibraryCopies*>(state);
    for (CopiedTable* copied : { &copies->history, &copies->bookmarks }) {
        if (!copied->built || std::strcmp(table, copied->name) != 0)
            continue;
        if (copied->uncommitted.size() < LibraryCopies::s_changed_limit)
            copied->uncommitted.push_back(rowid);
        else
            copied->uncommitted_unlisted = true;
        bool deleting = operation == SQLITE_DELETE;
        std::vector<int64_t>& rows = deleting ? copied->deleted : copied->changed;
        if (rows.size() < (deleting ? LibraryCopies::s_deleted_limit : LibraryCopies::s_changed_limit)) {
            rows.push_back(rowid);
        } else {
            copied->built = false;
            copied->changed.clear();
            copied->deleted.clear();
        }
    }
}

int note_commit(void* state)
{
    auto* copies = static_cast<LibraryCopies*>(state);
    for (CopiedTable* copied : { &copies->history, &copies->bookmarks }) {
        copied->uncommitted.clear();
        copied->uncommitted_unlisted = false;
    }
    // Zero lets the commit go ahead.
    return 0;
}

// The rows written in the transaction are as they were before it: read them again. (A read snapshot ends in a
// rollback too, having written nothing.)
void note_rollback(void* state)
{
    auto* copies = static_cast<LibraryCopies*>(state);
    for (CopiedTable* copied : { &copies->history, &copies->bookmarks }) {
        if (copied->uncommitted_unlisted)
            copied->built = false;
        else
            copied->changed.insert(copied->changed.end(), copied->uncommitted.begin(), copied->uncommitted.end());
        copied->uncommitted.clear();
        copied->uncommitted_unlisted = false;
    }
}

// Each connection's copies, found from its handle; an entry goes when the connection closes.
std::mutex s_copies_lock;
std::unordered_map<sqlite3*, LibraryCopies*> s_copies;

void forget_copies(void* state)
{
    {
        std::scoped_lock lock(s_copies_lock);
        std::erase_if(s_copies, [&](const auto& entry) { return entry.second == state; });
    }
    delete static_cast<LibraryCopies*>(state);
}

LibraryCopies* copies_of(sqlite3* db)
{
    std::scoped_lock lock(s_copies_lock);
    auto found = s_copies.find(db);
    return found == s_copies.end() ? nullptr : found->second;
}

// The database's data version (moved by another connection's commits) and schema version.
std::optional<std::pair<int64_t, int64_t>> content_versions(sqlite3* db)
{
    Statement statement(db, "SELECT data_version, schema_version FROM pragma_data_version, pragma_schema_version");
    if (!statement.get() || sqlite3_step(statement.get()) != SQLITE_ROW)
        return std::nullopt;
    return std::pair { sqlite3_column_int64(statement.get(), 0), sqlite3_column_int64(statement.get(), 1) };
}

[[nodiscard]] Result<void> sqlite_failure(sqlite3* db, std::string_view doing)
{
    return fail(ErrorKind::Driver, fmt::format("{}: {}", doing, sqlite3_errmsg(db)));
}

// Brings the table's copy up to date: read whole after another connection's commit, a schema change, a rollback or
// many changes; otherwise only the rows this connection changed.
[[nodiscard]] Result<void> refresh(sqlite3* db, CopiedTable& table)
{
    auto versions = content_versions(db);
    if (!versions)
        return sqlite_failure(db, "reading the library's versions");
    bool whole = !table.built || versions->first != table.data_version || versions->second != table.schema_version
        || (table.usable ? table.copy.worn() : !table.changed.empty() || !table.deleted.empty());
    if (!whole) {
        for (int64_t id : table.deleted)
            table.copy.erase(id);
        table.deleted.clear();
        if (table.changed.empty()) {
            table.copy.settle();
            return {};
        }
        std::ranges::sort(table.changed);
        table.changed.erase(std::unique(table.changed.begin(), table.changed.end()), table.changed.end());
        Statement statement(db, table.read_one);
        if (!statement.get())
            return sqlite_failure(db, "reading a library row");
        for (int64_t id : table.changed) {
            sqlite3_bind_int64(statement.get(), 1, id);
            int step = sqlite3_step(statement.get());
            if (step == SQLITE_ROW) {
                if (!table.put_current(statement.get(), id))
                    table.usable = false;
            } else if (step == SQLITE_DONE) {
                table.copy.erase(id);
            } else {
                table.built = false;
                return sqlite_failure(db, "reading a library row");
            }
            sqlite3_reset(statement.get());
        }
        table.changed.clear();
        table.copy.settle();
        return {};
    }
    table.built = false;
    table.changed.clear();
    table.deleted.clear();
    table.copy.clear();
    Statement statement(db, table.read_all);
    if (!statement.get())
        return sqlite_failure(db, "reading the library");
    bool usable = true;
    int step;
    while ((step = sqlite3_step(statement.get())) == SQLITE_ROW) {
        std::optional<int64_t> id = column_integer(statement.get(), 0);
        if (!id || !table.put_current(statement.get(), *id)) {
            usable = false;
            break;
        }
    }
    if (usable && step != SQLITE_DONE)
        return sqlite_failure(db, "reading the library");
    if (usable) {
        table.copy.settle();
        table.copy.shrink();
    } else {
        table.copy.clear();
    }
    table.usable = usable;
    table.built = true;
    if (sqlite3_txn_state(db, "main") == SQLITE_TXN_WRITE)
        table.uncommitted_unlisted = true;
    table.data_version = versions->first;
    table.schema_version = versions->second;
    return {};
}

sqlite3* handle_of(DatabaseConnection& driver)
{
    auto* sqlite = dynamic_cast<SqliteConnection*>(&driver);
    return sqlite ? sqlite->handle() : nullptr;
}

} // namespace

namespace {

// The rows of the copy of the order's table that library_first_matching answers with, in the order; none when it
// answers none.
Result<std::optional<std::pair<const TextCopy*, std::vector<uint32_t>>>> first_matching_rows(
    DatabaseConnection& driver, LibraryOrder order, std::string_view needle, size_t limit)
{
    using Answer = std::optional<std::pair<const TextCopy*, std::vector<uint32_t>>>;
    sqlite3* db = handle_of(driver);
    LibraryCopies* copies = db ? copies_of(db) : nullptr;
    if (!copies || needle.empty())
        return Answer {};
    CopiedTable& table = order == LibraryOrder::BookmarkPosition ? copies->bookmarks : copies->history;
    QEL_TRY(refresh(db, table));
    if (!table.usable)
        return Answer {};
    const TextCopy& copy = table.copy;
    if (limit == 0)
        return Answer(std::pair(&copy, std::vector<uint32_t> {}));
    FoldedNeedle folded(needle);
    // Where many rows hold the needle the walk in order meets its limit soon, and the copy need not be scanned whole.
    if (auto early = copy.found_early(order, folded, limit, s_scan_rows_per_match * limit))
        return Answer(std::pair(&copy, std::move(*early)));
    std::vector<uint8_t> marks(copy.row_count());
    std::vector<uint32_t> rows = copy.holding(folded, marks);
    rows = rows.size() > limit ? copy.first_marked(order, marks, limit) : copy.in_order(order, std::move(rows));
    return Answer(std::pair(&copy, std::move(rows)));
}

} // namespace

Result<std::optional<std::vector<int64_t>>> library_first_matching(
    DatabaseConnection& driver, LibraryOrder order, std::string_view needle, size_t limit)
{
    auto found = QEL_TRY(first_matching_rows(driver, order, needle, limit));
    if (!found)
        return std::optional<std::vector<int64_t>> {};
    std::vector<int64_t> ids;
    ids.reserve(found->second.size());
    for (uint32_t row : found->second)
        ids.push_back(found->first->id_of(row));
    return std::optional(std::move(ids));
}

Result<std::optional<std::vector<qel_model::HistoryRecord>>> library_first_matching_history(
    DatabaseConnection& driver, LibraryOrder order, std::string_view needle, size_t limit)
{
    if (order == LibraryOrder::BookmarkPosition)
        return std::optional<std::vector<qel_model::HistoryRecord>> {};
    auto found = QEL_TRY(first_matching_rows(driver, order, needle, limit));
    if (!found)
        return std::optional<std::vector<qel_model::HistoryRecord>> {};
    std::vector<qel_model::HistoryRecord> records;
    records.reserve(found->second.size());
    for (uint32_t row : found->second)
        records.push_back(found->first->history_record(row));
    return std::optional(std::move(records));
}

size_t library_copy_bytes(DatabaseConnection& driver)
{
    sqlite3* db = handle_of(driver);
    LibraryCopies* copies = db ? copies_of(db) : nullptr;
    return copies ? copies->history.copy.bytes() + copies->bookmarks.copy.bytes() : 0;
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

} // namespace

void attach_library_search(sqlite3* db)
{
    // The copies go with the function when the connection closes (and at once if it cannot be made).
    auto* copies = new LibraryCopies;
    {
        std::scoped_lock lock(s_copies_lock);
        s_copies[db] = copies;
    }
    if (sqlite3_create_function_v2(db, "library_match", 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC, copies,
            library_match_function, nullptr, nullptr, forget_copies)
        == SQLITE_OK) {
        sqlite3_update_hook(db, note_row_change, copies);
        sqlite3_commit_hook(db, note_commit, copies);
        sqlite3_rollback_hook(db, note_rollback, copies);
    }
}

} // namespace qelapp::store
