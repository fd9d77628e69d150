// The tables of the browser library's two record types, `history` and `bookmarks` (the records themselves are the
// model stores'), and the decoding of their rows.
#pragma once

#include "qel_model/records.hpp"
#include "qel_persistence/declared_records.hpp"

namespace qel_persistence {

using qel_model::BookmarkRecord;
using qel_model::HistoryRecord;

// Evaluated at compile time, so a key name that matches no field reaches the throw in
// `declared_columns` and stops the build. `url` is unique: two history rows cannot share one.
inline constexpr auto history_columns
    = declared_columns<HistoryRecord>({ .unique = { "url" }, .indexed = { "last_visit" } });
// `url` is indexed but not unique here, so several bookmarks may hold the same one.
inline constexpr auto bookmark_columns = declared_columns<BookmarkRecord>({ .indexed = { "url", "position" } });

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

// The base supplies `from_row` and `assign_row`; the two constants complete what
// `PersistentRecord` asks for.
template<> struct TableTraits<HistoryRecord> : DeclaredTableTraits<HistoryRecord> {
    static constexpr const TableDecl& table = history_table;
    static constexpr std::string_view model = "history";
};

template<> struct TableTraits<BookmarkRecord> : DeclaredTableTraits<BookmarkRecord> {
    static constexpr const TableDecl& table = bookmarks_table;
    static constexpr std::string_view model = "bookmarks";
};

// Suppresses implicit instantiation in including sources, so the program must hold one explicit
// instantiation definition of each.
extern template struct DeclaredTableTraits<HistoryRecord>;
extern template struct DeclaredTableTraits<BookmarkRecord>;

// A trait that is missing or has the wrong type fails here, not at a distant use.
static_assert(PersistentRecord<HistoryRecord>);
static_assert(PersistentRecord<BookmarkRecord>);

} // namespace qel_persistence
