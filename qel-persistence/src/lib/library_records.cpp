#include <qel_persistence/library_records.hpp>

#include <qel_persistence/sql_text.hpp>

namespace qel_persistence {

namespace {

// Decodes column `index` into `field` when the row has it; a missing column leaves the default.
Result<void> decode_integer(std::span<const SqlValue> row, size_t index, int64_t& field)
{
    if (index >= row.size())
        return {};
    auto value = expect_integer(row[index]);
    if (!value)
        return std::unexpected(value.error());
    field = *value;
    return {};
}

Result<void> decode_text(std::span<const SqlValue> row, size_t index, std::string& field)
{
    if (index >= row.size())
        return {};
    auto value = expect_text(row[index]);
    if (!value)
        return std::unexpected(value.error());
    field = std::move(*value);
    return {};
}

} // namespace

Result<HistoryRecord> TableTraits<HistoryRecord>::from_row(std::span<const SqlValue> row)
{
    HistoryRecord record;
    for (auto step :
        { decode_integer(row, 0, record.id.value), decode_text(row, 1, record.url), decode_text(row, 2, record.title),
            decode_integer(row, 3, record.visits), decode_integer(row, 4, record.typed),
            decode_integer(row, 5, record.last_visit), decode_integer(row, 6, record.first_visit) }) {
        if (!step)
            return std::unexpected(step.error());
    }
    return record;
}

Result<BookmarkRecord> TableTraits<BookmarkRecord>::from_row(std::span<const SqlValue> row)
{
    BookmarkRecord record;
    for (auto step :
        { decode_integer(row, 0, record.id.value), decode_text(row, 1, record.url), decode_text(row, 2, record.title),
            decode_integer(row, 3, record.position), decode_integer(row, 4, record.added) }) {
        if (!step)
            return std::unexpected(step.error());
    }
    return record;
}

void TableTraits<HistoryRecord>::append_row(const HistoryRecord& record, std::vector<SqlValue>& out)
{
    out.push_back(SqlValue::integer(record.id.value));
    out.push_back(SqlValue::text(record.url));
    out.push_back(SqlValue::text(record.title));
    out.push_back(SqlValue::integer(record.visits));
    out.push_back(SqlValue::integer(record.typed));
    out.push_back(SqlValue::integer(record.last_visit));
    out.push_back(SqlValue::integer(record.first_visit));
}

void TableTraits<BookmarkRecord>::append_row(const BookmarkRecord& record, std::vector<SqlValue>& out)
{
    out.push_back(SqlValue::integer(record.id.value));
    out.push_back(SqlValue::text(record.url));
    out.push_back(SqlValue::text(record.title));
    out.push_back(SqlValue::integer(record.position));
    out.push_back(SqlValue::integer(record.added));
}

} // namespace qel_persistence
