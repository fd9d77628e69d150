/*
 * Moves single values between SQL rows and record fields, with one decode_column and one
 * assign_column overload per supported field type. The explicit instantiations at the end build
 * the table traits for the history and bookmark records here.
 */
#include "qel_persistence/library_records.hpp"

#include "qel_base/panic.hpp"
#include "qel_persistence/sql_text.hpp"
#include <fmt/format.h>

namespace qel_persistence {

Result<void> decode_column(std::span<const SqlValue> row, size_t index, int64_t& field)
{
    // A row too short for this column succeeds and leaves the field at its previous value.
    if (index >= row.size())
        return {};
    if (const int64_t* value = row[index].as_int()) {
        field = *value;
        return {};
    }
    // Reached only when the value is not held as an integer; a failed conversion returns its error
    // before the field is assigned.
    field = QEL_TRY(expect_integer(row[index]));
    return {};
}

Result<void> decode_column(std::span<const SqlValue> row, size_t index, qel_model::RecordId& field)
{
    return decode_column(row, index, field.value);
}

Result<void> decode_column(std::span<const SqlValue> row, size_t index, std::string& field)
{
    if (index >= row.size())
        return {};
    if (const std::string* value = row[index].as_text()) {
        field = *value;
        return {};
    }
    field = QEL_TRY(expect_text(row[index]));
    return {};
}

void assign_column(SqlValue& value, int64_t number)
{
    value.storage = number;
}

void assign_column(SqlValue& value, qel_model::RecordId id)
{
    value.storage = id.value;
}

void assign_column(SqlValue& value, const std::string& text)
{
    // Assigning into a string already held can reuse its buffer when one value is written
    // repeatedly.
    if (auto* held = std::get_if<std::string>(&value.storage))
        held->assign(text);
    else
        value.storage.emplace<std::string>(text);
}

// A mismatch is a programming error, so it panics instead of returning a Result.
void check_row_width(size_t columns, size_t values)
{
    if (values != columns)
        qel::panic(fmt::format("qel persistence: a row of {} column(s) written over {} value(s)", columns, values));
}

template struct DeclaredTableTraits<HistoryRecord>;
template struct DeclaredTableTraits<BookmarkRecord>;

} // namespace qel_persistence
