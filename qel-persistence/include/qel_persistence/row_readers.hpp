// Row readers: fold one result row of the layer's own queries into a result the caller owns. A column of another
// kind than expected reads as the reader's default; no reader stops its query, except the count reader of live
// queries, whose decode error becomes the query's error.
#pragma once

#include "qel_persistence/vocabulary.hpp"

namespace qel_persistence {

// PRAGMA table_info: appends a column (name, upper-cased type, not-null, primary key).
void read_table_info_row(const ValueList& row, TableInfo& info);
// PRAGMA foreign_key_list: attaches the foreign key to the already read column it names.
void read_foreign_key_list_row(const ValueList& row, TableInfo& info);
// PRAGMA index_list: appends an index with no columns yet.
void read_index_list_row(const ValueList& row, TableInfo& info);
// PRAGMA index_info: appends one index column (sequence number, name).
void read_index_info_row(const ValueList& row, std::vector<FileIndexColumn>& columns);
// PRAGMA foreign_key_check: appends a violation.
void read_foreign_key_check_row(const ValueList& row, std::vector<ForeignKeyViolation>& violations);
// PRAGMA foreign_keys: the last row decides.
void read_foreign_keys_row(const ValueList& row, bool& enabled);
// The database version row: the low 32 bits of column 0.
void read_version_row(const ValueList& row, uint32_t& version);
// A fingerprint: a text replaces the result, anything else leaves it.
void read_fingerprint_row(const ValueList& row, std::optional<std::string>& fingerprint);
// A query of one floating-point value; an Int converts, anything else leaves the result absent.
void read_real_row(const ValueList& row, std::optional<double>& value);
// A query of record keys: column 0 when it is a key.
void read_key_row(const ValueList& row, std::vector<ModelKey>& keys);
// Whole rows, every column in order.
void read_whole_row(const ValueList& row, std::vector<std::vector<SqlValue>>& rows);
// PRAGMA data_version: column 0 when it is an integer.
void read_data_version_row(const ValueList& row, std::optional<int64_t>& version);
// The count query of a live query: an integer, or the decode error as the result.
void read_count_row(const ValueList& row, Result<int64_t>& count);

// "SELECT … WHERE type = 'table' AND name = ?": true as soon as a row comes.
inline void read_exists_row(const ValueList&, bool& exists)
{
    exists = true;
}

// Upper-cases ASCII a to z only.
std::string ascii_upper(std::string_view text);

} // namespace qel_persistence
