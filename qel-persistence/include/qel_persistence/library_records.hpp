// The browser library's two record types, `history` and `bookmarks`, as the persistence layer declares them.
#pragma once

#include <qel_persistence/declarations.hpp>

namespace qel_persistence {

struct HistoryRecord {
    int64_t id { 0 };
    std::string url;
    std::string title;
    int64_t visits { 0 };
    int64_t typed { 0 };
    int64_t last_visit { 0 };
    int64_t first_visit { 0 };
    friend bool operator==(const HistoryRecord&, const HistoryRecord&) = default;
};

struct BookmarkRecord {
    int64_t id { 0 };
    std::string url;
    std::string title;
    int64_t position { 0 };
    int64_t added { 0 };
    friend bool operator==(const BookmarkRecord&, const BookmarkRecord&) = default;
};

inline constexpr ColumnDecl history_columns[] = {
    { "id", "id", SqlType::Integer, true, false, false },
    { "url", "url", SqlType::Text, true, true, false },
    { "title", "title", SqlType::Text, true, false, false },
    { "visits", "visits", SqlType::Integer, true, false, false },
    { "typed", "typed", SqlType::Integer, true, false, false },
    { "last_visit", "last_visit", SqlType::Integer, true, false, true },
    { "first_visit", "first_visit", SqlType::Integer, true, false, false },
};

inline constexpr ColumnDecl bookmark_columns[] = {
    { "id", "id", SqlType::Integer, true, false, false },
    { "url", "url", SqlType::Text, true, false, true },
    { "title", "title", SqlType::Text, true, false, false },
    { "position", "position", SqlType::Integer, true, false, true },
    { "added", "added", SqlType::Integer, true, false, false },
};

inline constexpr TableDecl history_table {
    .name = "history",
    .schema = std::nullopt,
    .columns = history_columns,
    .indexes = {},
    .unique_sets = {},
    .full_text = std::nullopt,
    .geo = std::nullopt,
    .default_values = &default_row_values<HistoryRecord>,
};

inline constexpr TableDecl bookmarks_table {
    .name = "bookmarks",
    .schema = std::nullopt,
    .columns = bookmark_columns,
    .indexes = {},
    .unique_sets = {},
    .full_text = std::nullopt,
    .geo = std::nullopt,
    .default_values = &default_row_values<BookmarkRecord>,
};

template<> struct RecordTraits<HistoryRecord> {
    static constexpr const TableDecl& table = history_table;
    static constexpr std::string_view model = "history";
    static std::vector<SqlValue> row_values(const HistoryRecord& record);
    static Result<HistoryRecord> from_row(std::span<const SqlValue> row);
    static ModelKey key(const HistoryRecord& record) { return record.id; }
};

template<> struct RecordTraits<BookmarkRecord> {
    static constexpr const TableDecl& table = bookmarks_table;
    static constexpr std::string_view model = "bookmarks";
    static std::vector<SqlValue> row_values(const BookmarkRecord& record);
    static Result<BookmarkRecord> from_row(std::span<const SqlValue> row);
    static ModelKey key(const BookmarkRecord& record) { return record.id; }
};

static_assert(PersistentRecord<HistoryRecord>);
static_assert(PersistentRecord<BookmarkRecord>);

} // namespace qel_persistence
