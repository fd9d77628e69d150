#include "qel_persistence/library_records.hpp"

#include "qel_base/panic.hpp"
#include "qel_base/try.hpp"
#include "qel_persistence/sql_text.hpp"
#include <fmt/format.h>

namespace qel_persistence {

namespace {

// Decodes column `index` into `field` when the row has it; a missing column leaves the default. The value is read in
// place: a search decodes hundreds of rows per keystroke, and a copy of each whole value showed in its profile.
[[nodiscard]] Result<void> decode_integer(std::span<const SqlValue> row, size_t index, int64_t& field)
{
    if (index >= row.size())
        return {};
    if (const int64_t* value = row[index].as_int()) {
        field = *value;
        return {};
    }
    field = QEL_TRY(expect_integer(row[index]));
    return {};
}

[[nodiscard]] Result<void> decode_text(std::span<const SqlValue> row, size_t index, std::string& field)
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

void assign_integer(SqlValue& value, int64_t number)
{
    value.storage = number;
}

// A value that already holds a text keeps its buffer.
void assign_text(SqlValue& value, const std::string& text)
{
    if (auto* held = std::get_if<std::string>(&value.storage))
        held->assign(text);
    else
        value.storage.emplace<std::string>(text);
}

void check_row_width(std::span<const SqlValue> out, std::span<const ColumnDecl> columns)
{
    if (out.size() != columns.size())
        qel::panic(
            fmt::format("qel persistence: a row of {} column(s) written over {} value(s)", columns.size(), out.size()));
}

} // namespace

Result<HistoryRecord> TableTraits<HistoryRecord>::from_row(std::span<const SqlValue> row)
{
    HistoryRecord record;
    for (auto step :
        { decode_integer(row, 0, record.id.value), decode_text(row, 1, record.url), decode_text(row, 2, record.title),
            decode_integer(row, 3, record.visits), decode_integer(row, 4, record.typed),
            decode_integer(row, 5, record.last_visit), decode_integer(row, 6, record.first_visit) }) {
        QEL_TRY(step);
    }
    return record;
}

Result<BookmarkRecord> TableTraits<BookmarkRecord>::from_row(std::span<const SqlValue> row)
{
    BookmarkRecord record;
    for (auto step :
        { decode_integer(row, 0, record.id.value), decode_text(row, 1, record.url), decode_text(row, 2, record.title),
            decode_integer(row, 3, record.position), decode_integer(row, 4, record.added) }) {
        QEL_TRY(step);
    }
    return record;
}

void TableTraits<HistoryRecord>::assign_row(const HistoryRecord& record, std::span<SqlValue> out)
{
    check_row_width(out, history_columns);
    assign_integer(out[0], record.id.value);
    assign_text(out[1], record.url);
    assign_text(out[2], record.title);
    assign_integer(out[3], record.visits);
    assign_integer(out[4], record.typed);
    assign_integer(out[5], record.last_visit);
    assign_integer(out[6], record.first_visit);
}

void TableTraits<BookmarkRecord>::assign_row(const BookmarkRecord& record, std::span<SqlValue> out)
{
    check_row_width(out, bookmark_columns);
    assign_integer(out[0], record.id.value);
    assign_text(out[1], record.url);
    assign_text(out[2], record.title);
    assign_integer(out[3], record.position);
    assign_integer(out[4], record.added);
}

} // namespace qel_persistence
