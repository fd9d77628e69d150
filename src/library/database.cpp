#include "library/database.hpp"

#include "qel_base/number_text.hpp"
#include "qel_base/saturating_cast.hpp"
#include "qel_base/try.hpp"
#include "qel_base/utf8.hpp"
#include "qel_persistence/library_records.hpp"
#include "qel_persistence/query.hpp"
#include "store/library_search.hpp"
#include "wayvane_model/address.hpp"

#include <algorithm>
#include <chrono>
#include <fmt/format.h>
#include <memory>
#include <unordered_map>

namespace qelapp::library {

using namespace qel_persistence;
using qel_model::ChangeKind;
using qel_model::make_shared_value;
using qel_model::RecordId;

namespace {

// The folded match of url or title in one function call per row (see library_match in the library search).
constexpr std::string_view s_match_clause = " WHERE library_match(url, title, ?)";

// The records of a live query in result order. Those the store does not hold yet are read in one batch first,
// instead of one statement per record.
template<typename R> [[nodiscard]] Result<std::vector<R>> select_loaded(ModelContainer& container, LiveQuery& query)
{
    std::vector<ModelKey> ids = QEL_TRY(live_query_ids(container.connection(), query));
    auto binding = container.store<R>();
    std::vector<ModelKey> missing;
    for (ModelKey id : ids) {
        if (!binding.store.contains(id))
            missing.push_back(id);
    }
    if (!missing.empty())
        QEL_TRY(select_records(container.connection(), binding.store_key(), missing));
    return container.select<R>(query);
}

// The columns of the record's table in the order its row decoder reads them.
template<typename R> const std::string& column_list()
{
    static const std::string s_list = fmt::format("{}", fmt::join(qel_model::RecordTraits<R>::columns, ", "));
    return s_list;
}

// The decoded rows of one read statement (its text stays the same across calls, so its prepared form is reused). A
// row that does not decode is left out, as every read of the store leaves it out.
template<typename R>
[[nodiscard]] Result<std::vector<R>> read_rows(
    ModelContainer& container, const std::string& sql, std::span<const SqlValue> params)
{
    std::vector<R> records;
    auto db = container.connection().connection_state_mut();
    QEL_TRY((*db)->query(sql, params, [&](const ValueList& row) {
        if (auto record = TableTraits<R>::from_row(row.values()))
            records.push_back(std::move(*record));
        else
            note_undecodable_row(TableTraits<R>::table.name, row.values(), record.error());
    }));
    return records;
}

// The rows of `table` whose url or title holds the term, the first `limit` in `order` (the ORDER BY `order_sql`, ties
// broken as its index breaks them). When the library's copy of the texts names them they are read by id: a keystroke
// then costs one scan of the copy and the rows it shows, however few rows hold the term. Otherwise every row is tried
// in order, which stops at the limit.
template<typename R>
[[nodiscard]] Result<std::vector<R>> read_matching(ModelContainer& container, std::string_view table,
    store::LibraryOrder order, std::string_view order_sql, const std::string& term, size_t limit)
{
    std::optional<std::vector<int64_t>> ids;
    {
        auto db = container.connection().connection_state_mut();
        ids = QEL_TRY(store::library_first_matching(**db, order, term, limit));
    }
    if (!ids) {
        std::array params { SqlValue::text(term) };
        return read_rows<R>(container,
            fmt::format(
                "SELECT {} FROM {}{} ORDER BY {} LIMIT {}", column_list<R>(), table, s_match_clause, order_sql, limit),
            params);
    }
    if (ids->empty())
        return std::vector<R> {};
    // The ids one by one first, each row then found by its id; the match is tried again on the rows read.
    std::array params { SqlValue::text(fmt::format("[{}]", fmt::join(*ids, ","))), SqlValue::text(term) };
    return read_rows<R>(container,
        fmt::format("SELECT {} FROM (SELECT value AS picked FROM json_each(?)) CROSS JOIN {} ON {}.id = picked{} "
                    "ORDER BY {} LIMIT {}",
            column_list<R>(), table, table, s_match_clause, order_sql, limit),
        params);
}

// The history rows whose url or title holds the term, as read_matching reads them, taken whole from the library's copy
// when it holds them.
[[nodiscard]] Result<std::vector<HistoryRecord>> read_matching_history(ModelContainer& container,
    store::LibraryOrder order, std::string_view order_sql, const std::string& term, size_t limit)
{
    {
        auto db = container.connection().connection_state_mut();
        auto copied = QEL_TRY(store::library_first_matching_history(**db, order, term, limit));
        if (copied)
            return std::move(*copied);
    }
    return read_matching<HistoryRecord>(container, "history", order, order_sql, term, limit);
}

template<typename R> [[nodiscard]] Result<std::vector<R>> select_query(ModelContainer& container, Query description)
{
    auto query = container.open_query<R>(std::move(description));
    return select_loaded<R>(container, *query);
}

uint32_t clamp_u32(int64_t value)
{
    return uint32_t(std::clamp<int64_t>(value, 0, int64_t(UINT32_MAX)));
}

std::string_view strip_repeated(std::string_view text, std::string_view prefix)
{
    while (text.starts_with(prefix))
        text.remove_prefix(prefix.size());
    return text;
}

// The next id of the table: one past both the largest id in it and the last id it ever handed out.
[[nodiscard]] Result<int64_t> next_id(ModelContainer& container, std::string_view table)
{
    auto db = container.connection().connection_state_mut();
    int64_t top = 0;
    auto read_top = [&](const ValueList& row) {
        if (row.len() > 0) {
            if (const int64_t* value = row.values()[0].as_int())
                top = std::max(top, *value);
        }
    };
    QEL_TRY((*db)->query(fmt::format("SELECT id FROM {} ORDER BY id DESC LIMIT 1", table), {}, read_top));
    std::array name { SqlValue::text(std::string(table)) };
    QEL_TRY((*db)->query("SELECT last_id FROM library_ids WHERE table_name = ?", name, read_top));
    int64_t id = top + 1;
    std::array values { SqlValue::text(std::string(table)), SqlValue::integer(id) };
    QEL_TRY((*db)->execute("INSERT INTO library_ids (table_name, last_id) VALUES (?, ?) ON CONFLICT "
                           "(table_name) DO UPDATE SET last_id = excluded.last_id",
        values));
    return id;
}

[[nodiscard]] Result<void> commit(ModelContainer& container)
{
    return qel_commit_changes(container.connection());
}

template<typename T>
void set_field(const qel_model::StoreHandle<T>& store, ModelKey key, std::string_view name, auto value)
{
    store.set_field(key, name, make_shared_value(std::move(value)));
}

} // namespace

int64_t unix_millis_now()
{
    auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0)
        return 0;
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
    return int64_t(seconds.count()) * 1000 + int64_t(nanos.count()) / 1'000'000;
}

std::string library_search_term(std::string_view query)
{
    std::string_view trimmed = qel::utf8::trim(query);
    while (trimmed.starts_with('?'))
        trimmed.remove_prefix(1);
    std::string lower = qel::utf8::to_lower(trimmed);
    // The first white-space-separated word.
    std::string_view rest = qel::utf8::trim_start(lower);
    size_t end = 0;
    while (end < rest.size()) {
        auto step = qel::utf8::decode_step(rest.substr(end));
        if (step.valid && qel::utf8::is_white_space(step.scalar))
            break;
        end += step.length;
    }
    std::string_view word = rest.substr(0, end);
    word = strip_repeated(word, "https://");
    word = strip_repeated(word, "http://");
    word = strip_repeated(word, "www.");
    return std::string(word);
}

std::string bookmark_key(std::string_view url)
{
    return wayvane_model::canonical_page_url(url).value_or(std::string(url));
}

namespace {

// Bookmark keys already worked out on this thread (the library's worker): a search merges up to a hundred bookmarks
// per keystroke, mostly the same ones, and each key is a parse of the address. Addresses map to their key for good,
// so nothing goes stale; the memo is emptied once it holds more than a library's usual bookmarks.
const std::string& memoized_bookmark_key(const std::string& url)
{
    constexpr size_t s_memo_limit = 8192;
    thread_local std::unordered_map<std::string, std::string> s_memo;
    if (auto found = s_memo.find(url); found != s_memo.end())
        return found->second;
    if (s_memo.size() >= s_memo_limit)
        s_memo.clear();
    return s_memo.emplace(url, bookmark_key(url)).first->second;
}

// What the rows of a connection's database are at a moment: the rows this connection has changed, the commits of
// every other connection and the schema. Two equal stamps hold the same rows; a rolled-back change still moves it.
struct ContentStamp {
    int64_t own_changes { 0 };
    int64_t data_version { 0 };
    int64_t schema_version { 0 };
    friend bool operator==(const ContentStamp&, const ContentStamp&) = default;
};

[[nodiscard]] Result<ContentStamp> content_stamp(ModelContainer& container)
{
    ContentStamp stamp;
    auto db = container.connection().connection_state_mut();
    QEL_TRY((*db)->query(
        "SELECT total_changes(), data_version, schema_version FROM pragma_data_version, pragma_schema_version", {},
        [&](const ValueList& row) {
            int64_t* fields[] = { &stamp.own_changes, &stamp.data_version, &stamp.schema_version };
            for (size_t i = 0; i < std::size(fields) && i < row.len(); ++i) {
                if (const int64_t* value = row.values()[i].as_int())
                    *fields[i] = *value;
            }
        }));
    return stamp;
}

// The last term a search on this thread found nothing for, with the connection and the rows it searched. A term that
// holds it finds nothing either while the rows stay the same (a text that holds the longer term holds the shorter),
// so a word mistyped on and on walks the library once, not once a keystroke. Any write, on this connection or
// another, moves the stamp and so retires the term.
class NothingFound {
public:
    bool covers(const std::shared_ptr<Connection>& connection, const ContentStamp& stamp, std::string_view term) const
    {
        return m_term && same_connection(connection) && stamp == m_stamp
            && term.find(*m_term) != std::string_view::npos;
    }

    void remember(const std::shared_ptr<Connection>& connection, const ContentStamp& stamp, std::string term)
    {
        m_connection = connection;
        m_stamp = stamp;
        m_term = std::move(term);
    }

private:
    // Held weakly, the connection's control block outlives it, so a later connection never passes for it.
    bool same_connection(const std::shared_ptr<Connection>& connection) const
    {
        return !m_connection.owner_before(connection) && !connection.owner_before(m_connection)
            && !m_connection.expired();
    }

    std::weak_ptr<Connection> m_connection;
    ContentStamp m_stamp;
    std::optional<std::string> m_term;
};

// What an empty answer says of a term differs by read: nothing in history or bookmarks for a search, nothing in history
// for the history list. Each keeps its own.
enum class EmptyRead : uint8_t {
    Search,
    HistoryList,
};

NothingFound& nothing_found(EmptyRead read)
{
    thread_local NothingFound s_memo[2];
    return s_memo[read == EmptyRead::Search ? 0 : 1];
}

} // namespace

std::vector<LibraryEntry> merge_library_entries(
    std::vector<HistoryRecord> history, std::vector<BookmarkRecord> bookmarks)
{
    std::vector<LibraryEntry> entries;
    // Room for every entry up front: the map below keys on the entries' own addresses.
    entries.reserve(history.size() + bookmarks.size());
    for (auto& record : history)
        entries.push_back({ std::move(record.url), std::move(record.title), record.last_visit, clamp_u32(record.visits),
            clamp_u32(record.typed), false });
    // The first entry of each address, as a search from the front would find it.
    std::unordered_map<std::string_view, size_t> first_of;
    first_of.reserve(entries.capacity());
    for (size_t i = 0; i < entries.size(); ++i)
        first_of.try_emplace(entries[i].url, i);
    for (auto& bookmark : bookmarks) {
        const std::string& key = memoized_bookmark_key(bookmark.url);
        if (auto found = first_of.find(key); found != first_of.end()) {
            auto& entry = entries[found->second];
            entry.bookmarked = true;
            if (!bookmark.title.empty())
                entry.title = std::move(bookmark.title);
            continue;
        }
        entries.push_back({ key, std::move(bookmark.title), 0, 0, 0, true });
        first_of.try_emplace(entries.back().url, entries.size() - 1);
    }
    return entries;
}

Result<std::vector<LibraryEntry>> search_library(ModelContainer& container, std::string_view query, size_t limit)
{
    std::string term = library_search_term(query);
    if (term.empty())
        return std::vector<LibraryEntry> {};
    // Read before the rows, so that a commit landing in between moves the stamp past what the memo remembers.
    ContentStamp stamp = QEL_TRY(content_stamp(container));
    if (nothing_found(EmptyRead::Search).covers(container.shared(), stamp, term))
        return std::vector<LibraryEntry> {};
    // A search answers once and is never watched, so whole rows are read straight from the statement: no live query,
    // no records cached in the store (a keystroke's few hundred rows would evict the ones the lists keep).
    auto history = QEL_TRY(read_matching_history(
        container, store::LibraryOrder::HistoryRank, "visits + 2 * typed DESC, last_visit DESC, url", term, limit));
    auto bookmarks = QEL_TRY(read_matching<BookmarkRecord>(container, "bookmarks",
        store::LibraryOrder::BookmarkPosition, "position, url, title, id", term, completion_bookmark_limit));
    // With no room for history rows an empty answer says nothing of the term.
    if (history.empty() && bookmarks.empty() && limit > 0)
        nothing_found(EmptyRead::Search).remember(container.shared(), stamp, std::move(term));
    return merge_library_entries(std::move(history), std::move(bookmarks));
}

Result<std::vector<HistoryRecord>> recent_history(ModelContainer& container, std::string_view filter, size_t limit)
{
    std::string term = qel::utf8::to_lower(qel::utf8::trim(filter));
    // Read again whenever the filter or the library changes, never watched: whole rows straight from the statement, as
    // a search reads them, instead of ids through a live query and each record through the store.
    constexpr std::string_view s_order = "last_visit DESC, id DESC";
    if (term.empty())
        return read_rows<HistoryRecord>(container,
            fmt::format("SELECT {} FROM history ORDER BY {} LIMIT {}", column_list<HistoryRecord>(), s_order, limit),
            {});
    // A filter typed on past what it last found nothing for walks the history once, as a search does.
    ContentStamp stamp = QEL_TRY(content_stamp(container));
    if (nothing_found(EmptyRead::HistoryList).covers(container.shared(), stamp, term))
        return std::vector<HistoryRecord> {};
    auto rows = QEL_TRY(read_matching_history(container, store::LibraryOrder::HistoryRecent, s_order, term, limit));
    if (rows.empty() && limit > 0)
        nothing_found(EmptyRead::HistoryList).remember(container.shared(), stamp, std::move(term));
    return rows;
}

Result<std::vector<LibraryEntry>> history_by_last_visit(ModelContainer& container, size_t limit)
{
    Query description;
    description.limit = limit;
    description = query_order_by(std::move(description), OrderTerm::desc("last_visit"));
    auto history = QEL_TRY(select_query<HistoryRecord>(container, std::move(description)));
    auto bookmarks = QEL_TRY(bookmarks_by_position(container));
    return merge_library_entries(std::move(history), std::move(bookmarks));
}

Result<std::vector<BookmarkRecord>> bookmarks_by_position(ModelContainer& container)
{
    return select_query<BookmarkRecord>(container, query_order_by(Query {}, OrderTerm::asc("position")));
}

Result<std::optional<HistoryRecord>> history_for_url(ModelContainer& container, std::string_view address)
{
    Query description;
    description.limit = 1;
    description.predicate = Predicate::eq("url", SqlValue::text(std::string(address)));
    std::vector<HistoryRecord> found = QEL_TRY(select_query<HistoryRecord>(container, std::move(description)));
    if (found.empty())
        return std::optional<HistoryRecord> {};
    return std::optional(std::move(found.front()));
}

Result<std::optional<BookmarkRecord>> bookmark_for_url(ModelContainer& container, std::string_view address)
{
    std::string key = bookmark_key(address);
    std::vector<BookmarkRecord> bookmarks = QEL_TRY(bookmarks_by_position(container));
    for (auto& bookmark : bookmarks) {
        if (bookmark_key(bookmark.url) == key)
            return std::optional(std::move(bookmark));
    }
    return std::optional<BookmarkRecord> {};
}

Result<int64_t> record_visit(
    ModelContainer& container, std::string_view address, std::optional<std::string> title, bool typed, int64_t now)
{
    std::optional<HistoryRecord> found = QEL_TRY(history_for_url(container, address));
    auto store = container.store<HistoryRecord>().store;
    int64_t id = 0;
    if (!found) {
        id = QEL_TRY(next_id(container, "history"));
        HistoryRecord record;
        record.id = RecordId { id };
        record.url = std::string(address);
        record.title = title.value_or(std::string());
        record.visits = 1;
        record.typed = typed ? 1 : 0;
        record.last_visit = now;
        record.first_visit = now;
        store.insert_labelled("create", ChangeKind::Inserted, qel_model::record_key(record.id), std::move(record));
    } else {
        const HistoryRecord& record = *found;
        id = record.id.value;
        ModelKey key = qel_model::record_key(record.id);
        set_field(store, key, "visits", int64_t(record.visits + 1));
        if (typed)
            set_field(store, key, "typed", int64_t(record.typed + 1));
        set_field(store, key, "last_visit", now);
        if (title && *title != record.title)
            set_field(store, key, "title", std::move(*title));
    }
    QEL_TRY(commit(container));
    return id;
}

Result<void> update_history_title(ModelContainer& container, std::string_view address, std::string_view title)
{
    std::string trimmed(qel::utf8::trim(title));
    if (trimmed.empty())
        return {};
    std::optional<HistoryRecord> found = QEL_TRY(history_for_url(container, address));
    if (found && found->title != trimmed)
        set_field(
            container.store<HistoryRecord>().store, qel_model::record_key(found->id), "title", std::move(trimmed));
    return commit(container);
}

Result<uint64_t> delete_history_range(ModelContainer& container, std::optional<int64_t> cutoff)
{
    Query description;
    if (cutoff)
        description.predicate = Predicate::ge("last_visit", SqlValue::integer(*cutoff));
    auto query = container.open_query<HistoryRecord>(std::move(description));
    std::vector<ModelKey> ids = QEL_TRY(live_query_ids(container.connection(), *query));
    for (ModelKey key : ids)
        QEL_TRY(container.remove<HistoryRecord>(key));
    QEL_TRY(commit(container));
    return uint64_t(ids.size());
}

Result<void> delete_history_entries(ModelContainer& container, std::span<const ModelKey> keys)
{
    for (ModelKey key : keys) {
        if (auto removed = container.remove<HistoryRecord>(key); !removed)
            return removed;
    }
    return commit(container);
}

Result<int64_t> bookmarks_add(ModelContainer& container, std::string_view address, std::string_view title, int64_t now)
{
    std::optional<BookmarkRecord> existing = QEL_TRY(bookmark_for_url(container, address));
    if (existing)
        return existing->id.value;
    std::vector<BookmarkRecord> bookmarks = QEL_TRY(bookmarks_by_position(container));
    int64_t next = QEL_TRY(next_id(container, "bookmarks"));
    BookmarkRecord record;
    record.id = RecordId { next };
    record.url = std::string(address);
    record.title = std::string(qel::utf8::trim(title));
    record.position = bookmarks.empty() ? 0 : bookmarks.back().position + 1;
    record.added = now;
    container.store<BookmarkRecord>().store.insert_labelled(
        "create", ChangeKind::Inserted, qel_model::record_key(record.id), std::move(record));
    QEL_TRY(commit(container));
    return next;
}

Result<void> toggle_bookmark(ModelContainer& container, std::string_view address, std::string_view title, int64_t now)
{
    std::optional<BookmarkRecord> existing = QEL_TRY(bookmark_for_url(container, address));
    if (existing)
        return delete_bookmark(container, qel_model::record_key(existing->id));
    QEL_TRY(bookmarks_add(container, address, title, now));
    return {};
}

Result<void> delete_bookmark(ModelContainer& container, ModelKey key)
{
    if (auto removed = container.remove<BookmarkRecord>(key); !removed)
        return removed;
    return commit(container);
}

Result<void> delete_all_bookmarks(ModelContainer& container)
{
    std::vector<BookmarkRecord> bookmarks = QEL_TRY(bookmarks_by_position(container));
    for (const auto& bookmark : bookmarks) {
        if (auto removed = container.remove<BookmarkRecord>(qel_model::record_key(bookmark.id)); !removed)
            return removed;
    }
    return commit(container);
}

Result<void> move_bookmark(ModelContainer& container, int64_t id, size_t new_index)
{
    std::vector<BookmarkRecord> bookmarks = QEL_TRY(bookmarks_by_position(container));
    auto found = std::find_if(
        bookmarks.begin(), bookmarks.end(), [&](const auto& bookmark) { return bookmark.id.value == id; });
    if (found == bookmarks.end())
        return {};
    BookmarkRecord moving = std::move(*found);
    bookmarks.erase(found);
    size_t index = std::min(new_index, bookmarks.size());
    bookmarks.insert(bookmarks.begin() + ptrdiff_t(index), std::move(moving));
    auto store = container.store<BookmarkRecord>().store;
    for (size_t i = 0; i < bookmarks.size(); ++i) {
        const auto& bookmark = bookmarks[i];
        if (bookmark.position != int64_t(i))
            set_field(store, qel_model::record_key(bookmark.id), "position", int64_t(i));
    }
    return commit(container);
}

} // namespace qelapp::library
