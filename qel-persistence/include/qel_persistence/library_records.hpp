// The tables of the browser library's two record types, `history` and `bookmarks` (the records themselves are the
// model stores'), and the decoding of their rows.
#pragma once

#include "qel_model/records.hpp"
#include "qel_persistence/declarations.hpp"

namespace qel_persistence {

using qel_model::BookmarkRecord;
using qel_model::HistoryRecord;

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

template<> struct TableTraits<HistoryRecord> {
    static constexpr const TableDecl& table = history_table;
    static constexpr std::string_view model = "history";
    [[nodiscard]] static Result<HistoryRecord> from_row(std::span<const SqlValue> row);
    // The record's row values (as the model store's row) written over `out`, one per column, reusing the storage of
    // texts it already holds.
    static void assign_row(const HistoryRecord& record, std::span<SqlValue> out);
};

template<> struct TableTraits<BookmarkRecord> {
    static constexpr const TableDecl& table = bookmarks_table;
    static constexpr std::string_view model = "bookmarks";
    [[nodiscard]] static Result<BookmarkRecord> from_row(std::span<const SqlValue> row);
    static void assign_row(const BookmarkRecord& record, std::span<SqlValue> out);
};

static_assert(PersistentRecord<HistoryRecord>);
static_assert(PersistentRecord<BookmarkRecord>);

} // namespace qel_persistence
