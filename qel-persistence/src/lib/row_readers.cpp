#include "qel_persistence/row_readers.hpp"

#include "qel_persistence/sql_text.hpp"
#include <fmt/format.h>

namespace qel_persistence {

namespace {

std::string text_or_empty(const ValueList& row, size_t index)
{
    if (index < row.len()) {
        // A NULL or non-text value falls through to the empty string, just like an index past the
        // end.
        if (auto* text = row.at(index).as_text())
            return *text;
    }
    return {};
}

bool flag_or_off(const ValueList& row, size_t index)
{
    auto value = row.get(index);
    return value.as_int() && *value.as_int() != 0;
}

std::optional<int64_t> integer_or_absent(const ValueList& row, size_t index)
{
    auto value = row.get(index);
    if (auto* v = value.as_int())
        return *v;
    return std::nullopt;
}

} // namespace

// Changes only a to z and leaves other bytes alone, so the result does not depend on the locale
// and UTF-8 sequences stay intact.
std::string ascii_upper(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    }
    return out;
}

void read_table_info_row(const ValueList& row, TableInfo& info)
{
    info.columns.push_back(FileColumn {
        .name = text_or_empty(row, 1),
        .declared_type = ascii_upper(text_or_empty(row, 2)),
        .not_null = flag_or_off(row, 3),
        .primary_key = flag_or_off(row, 5),
        .foreign_key = std::nullopt,
        .has_default = row.len() > 4 && !row.at(4).is_null(),
    });
}

// Attaches the reference to a column that read_table_info_row has already added, so the table_info
// rows must come first. A row whose source column is not found is ignored. SQLite gives NULL as
// the parent column when the declaration names none, which is stored as an empty string.
void read_foreign_key_list_row(const ValueList& row, TableInfo& info)
{
    auto from = text_or_empty(row, 3);
    for (auto& column : info.columns) {
        if (column.name == from) {
            column.foreign_key = FileForeignKey {
                .parent_table = text_or_empty(row, 2),
                .parent_column = text_or_empty(row, 4),
                .on_delete = ascii_upper(text_or_empty(row, 6)),
            };
            return;
        }
    }
}

void read_index_list_row(const ValueList& row, TableInfo& info)
{
    info.indexes.push_back(FileIndex {
        .name = text_or_empty(row, 1),
        .unique = flag_or_off(row, 2),
        .origin = text_or_empty(row, 3),
        .columns = {},
    });
}

// SQLite reports a NULL name for an index part that is an expression or the rowid, and that
// becomes an empty name here. The sequence number is kept for sorting later.
void read_index_info_row(const ValueList& row, std::vector<FileIndexColumn>& columns)
{
    columns.push_back(FileIndexColumn { integer_or_absent(row, 0).value_or(0), text_or_empty(row, 2) });
}

// The row id stays absent when it is NULL, as SQLite reports for WITHOUT ROWID tables.
void read_foreign_key_check_row(const ValueList& row, std::vector<ForeignKeyViolation>& violations)
{
    violations.push_back(ForeignKeyViolation {
        .table = text_or_empty(row, 0),
        .row_id = integer_or_absent(row, 1),
        .parent_table = text_or_empty(row, 2),
        .foreign_key_index = integer_or_absent(row, 3),
    });
}

void read_foreign_keys_row(const ValueList& row, bool& enabled)
{
    enabled = flag_or_off(row, 0);
}

void read_version_row(const ValueList& row, uint32_t& version)
{
    version = uint32_t(uint64_t(integer_or_absent(row, 0).value_or(0)));
}

// Without a text value the output keeps what it had, so a caller starting from nullopt can tell a
// missing fingerprint from an empty one.
void read_fingerprint_row(const ValueList& row, std::optional<std::string>& fingerprint)
{
    auto value = row.get(0);
    if (auto* text = value.as_text())
        fingerprint = *text;
}

// An integer is accepted and widened, while any other type resets the output to nullopt.
void read_real_row(const ValueList& row, std::optional<double>& value)
{
    auto v = row.get(0);
    if (auto* real = v.as_real())
        value = *real;
    else if (auto* integer = v.as_int())
        value = double(*integer);
    else
        value = std::nullopt;
}

// Values that key_from_sql rejects are dropped, so the list can be shorter than the number of
// rows.
void read_key_row(const ValueList& row, std::vector<ModelKey>& keys)
{
    if (auto key = key_from_sql(row.get(0)))
        keys.push_back(*key);
}

void read_whole_row(const ValueList& row, std::vector<std::vector<SqlValue>>& rows)
{
    rows.emplace_back(row.values().begin(), row.values().end());
}

void read_data_version_row(const ValueList& row, std::optional<int64_t>& version)
{
    if (auto v = integer_or_absent(row, 0))
        version = *v;
}

// A value that is not an integer replaces the count with a Decode error.
void read_count_row(const ValueList& row, Result<int64_t>& count)
{
    count = expect_integer(row.get(0));
}

} // namespace qel_persistence
