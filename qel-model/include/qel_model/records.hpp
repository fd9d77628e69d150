// The browser's two persisted record types and their contract with the stores.
#pragma once

#include "qel_model/model_store.hpp"
#include "qel_model/record_fields.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

namespace qel_model {

// A new member needs its own entry in the list below. `DeclaredRecord` compares the number of
// entries with the number of members, seven and seven here, and the static type name is not
// counted as a member. Only the counts are compared, so the names and their order rest with the
// list.
struct HistoryRecord {
    static constexpr const char* qel_type_name = "HistoryRecord";
    RecordId id;
    std::string url;
    std::string title;
    std::int64_t visits { 0 };
    std::int64_t typed { 0 };
    std::int64_t last_visit { 0 };
    std::int64_t first_visit { 0 };
    friend bool operator==(const HistoryRecord&, const HistoryRecord&) = default;
};

struct BookmarkRecord {
    static constexpr const char* qel_type_name = "BookmarkRecord";
    RecordId id;
    std::string url;
    std::string title;
    std::int64_t position { 0 };
    std::int64_t added { 0 };
    friend bool operator==(const BookmarkRecord&, const BookmarkRecord&) = default;
};

// Each record's fields in column order: a new field is its member above and its entry here.
template<> struct RecordFields<HistoryRecord> {
    // The position in this list is the position in the row: `visits` is the fourth entry, so its
    // value lands at index 3 of `RecordTraits<HistoryRecord>::row` and its name at index 3 of
    // `columns`. Moving an entry moves both together.
    static constexpr std::tuple fields {
        record_field("id", &HistoryRecord::id),
        record_field("url", &HistoryRecord::url),
        record_field("title", &HistoryRecord::title),
        record_field("visits", &HistoryRecord::visits),
        record_field("typed", &HistoryRecord::typed),
        record_field("last_visit", &HistoryRecord::last_visit),
        record_field("first_visit", &HistoryRecord::first_visit),
    };
};

// Five entries for five members; `position` and `added` take the places after the three leading
// fields that both records share.
template<> struct RecordFields<BookmarkRecord> {
    static constexpr std::tuple fields {
        record_field("id", &BookmarkRecord::id),
        record_field("url", &BookmarkRecord::url),
        record_field("title", &BookmarkRecord::title),
        record_field("position", &BookmarkRecord::position),
        record_field("added", &BookmarkRecord::added),
    };
};

// Rows never fail: ids and numbers become integers, texts are copied (an empty text stays text, never NULL).
inline Row history_row_values(const HistoryRecord& record)
{
    return RecordTraits<HistoryRecord>::row(record);
}
inline Row bookmark_row_values(const BookmarkRecord& record)
{
    return RecordTraits<BookmarkRecord>::row(record);
}

inline bool history_field_setter(HistoryRecord& record, std::string_view name, const qel::ErasedBox& value)
{
    // Answers false and leaves the record unchanged when no field has that name or the box holds
    // another type. For example `visits` takes a `std::int64_t` but refuses a `RecordId`, although
    // both carry a 64-bit integer.
    return RecordTraits<HistoryRecord>::set_field(record, name, value);
}
inline bool bookmark_field_setter(BookmarkRecord& record, std::string_view name, const qel::ErasedBox& value)
{
    return RecordTraits<BookmarkRecord>::set_field(record, name, value);
}

// These lines stop each including source from instantiating the templates itself, so one source
// file must hold the matching explicit instantiations or the program will not link.
extern template Row record_row(const HistoryRecord&);
extern template Row record_row(const BookmarkRecord&);
extern template bool set_record_field_by_name(HistoryRecord&, std::string_view, const qel::ErasedBox&);
extern template bool set_record_field_by_name(BookmarkRecord&, std::string_view, const qel::ErasedBox&);

using HistoryStore = StoreHandle<HistoryRecord>;
using BookmarkStore = StoreHandle<BookmarkRecord>;

extern template struct StoreContents<HistoryRecord>;
extern template struct StoreContents<BookmarkRecord>;
extern template class StoreHandle<HistoryRecord>;
extern template class StoreHandle<BookmarkRecord>;
extern template void set_record_field(const FieldRef<HistoryRecord, std::string>&, std::string);
extern template void set_record_field(const FieldRef<HistoryRecord, std::int64_t>&, std::int64_t);
extern template void set_record_field(const FieldRef<BookmarkRecord, std::string>&, std::string);
extern template void set_record_field(const FieldRef<BookmarkRecord, std::int64_t>&, std::int64_t);

} // namespace qel_model
