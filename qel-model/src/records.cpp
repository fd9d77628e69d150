#include "qel_model/records.hpp"

namespace qel_model {

namespace {

template<typename T> bool store_exact(T& field, const qel::ErasedBox& value)
{
    auto* held = value.downcast<T>();
    if (!held)
        return false;
    field = *held;
    return true;
}

} // namespace

Row history_row_values(const HistoryRecord& record)
{
    return { SqlValue::integer(record.id.value), SqlValue::text(record.url), SqlValue::text(record.title),
        SqlValue::integer(record.visits), SqlValue::integer(record.typed), SqlValue::integer(record.last_visit),
        SqlValue::integer(record.first_visit) };
}

Row bookmark_row_values(const BookmarkRecord& record)
{
    return { SqlValue::integer(record.id.value), SqlValue::text(record.url), SqlValue::text(record.title),
        SqlValue::integer(record.position), SqlValue::integer(record.added) };
}

bool history_field_setter(HistoryRecord& record, std::string_view name, const qel::ErasedBox& value)
{
    if (name == "id")
        return store_exact(record.id, value);
    if (name == "url")
        return store_exact(record.url, value);
    if (name == "title")
        return store_exact(record.title, value);
    if (name == "visits")
        return store_exact(record.visits, value);
    if (name == "typed")
        return store_exact(record.typed, value);
    if (name == "last_visit")
        return store_exact(record.last_visit, value);
    if (name == "first_visit")
        return store_exact(record.first_visit, value);
    return false;
}

bool bookmark_field_setter(BookmarkRecord& record, std::string_view name, const qel::ErasedBox& value)
{
    if (name == "id")
        return store_exact(record.id, value);
    if (name == "url")
        return store_exact(record.url, value);
    if (name == "title")
        return store_exact(record.title, value);
    if (name == "position")
        return store_exact(record.position, value);
    if (name == "added")
        return store_exact(record.added, value);
    return false;
}

} // namespace qel_model
