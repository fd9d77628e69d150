// The browser's two persisted record types and their contract with the stores.
#pragma once

#include "qel_model/model_store.hpp"
#include "qel_model/record_type.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qel_model {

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

// Rows never fail: ids and numbers become integers, texts are copied (an empty text stays text, never NULL).
Row history_row_values(const HistoryRecord& record);
Row bookmark_row_values(const BookmarkRecord& record);

bool history_field_setter(HistoryRecord& record, std::string_view name, const qel::ErasedBox& value);
bool bookmark_field_setter(BookmarkRecord& record, std::string_view name, const qel::ErasedBox& value);

template<> struct RecordTraits<HistoryRecord> {
    static constexpr std::array<std::string_view, 7> columns { "id", "url", "title", "visits", "typed", "last_visit",
        "first_visit" };
    static ModelKey key(const HistoryRecord& record) { return record_key(record.id); }
    static Row row(const HistoryRecord& record) { return history_row_values(record); }
    static bool set_field(HistoryRecord& record, std::string_view name, const qel::ErasedBox& value)
    {
        return history_field_setter(record, name, value);
    }
};

template<> struct RecordTraits<BookmarkRecord> {
    static constexpr std::array<std::string_view, 5> columns { "id", "url", "title", "position", "added" };
    static ModelKey key(const BookmarkRecord& record) { return record_key(record.id); }
    static Row row(const BookmarkRecord& record) { return bookmark_row_values(record); }
    static bool set_field(BookmarkRecord& record, std::string_view name, const qel::ErasedBox& value)
    {
        return bookmark_field_setter(record, name, value);
    }
};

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
