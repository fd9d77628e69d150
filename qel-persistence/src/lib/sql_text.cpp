#include "qel_persistence/sql_text.hpp"

#include "qel_base/debug_quote.hpp"
#include "qel_base/number_text.hpp"

#include "qel_base/panic.hpp"
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fmt/format.h>

namespace qel_persistence {

// The switch has no default branch, which lets compilers warn when a new kind lacks a name; a
// value outside the enum ends at "Unknown".
std::string_view error_kind_name(ErrorKind kind)
{
    switch (kind) {
    case ErrorKind::Closed:
        return "Closed";
    case ErrorKind::Busy:
        return "Busy";
    case ErrorKind::Cancelled:
        return "Cancelled";
    case ErrorKind::Panicked:
        return "Panicked";
    case ErrorKind::CommittedRefreshFailed:
        return "CommittedRefreshFailed";
    case ErrorKind::Driver:
        return "Driver";
    case ErrorKind::Schema:
        return "Schema";
    case ErrorKind::BadKey:
        return "BadKey";
    case ErrorKind::Decode:
        return "Decode";
    case ErrorKind::Unsupported:
        return "Unsupported";
    case ErrorKind::Deny:
        return "Deny";
    }
    return "Unknown";
}

std::string PersistenceError::text() const
{
    return fmt::format("{}: {}", error_kind_name(kind), message);
}

// ---------------------------------------------------------------------------------------------------------------
// Link keys

ModelKey link_pair_key(ModelKey left, ModelKey right)
{
    // Interning the pair lets one ModelKey stand for both sides. The ids are cast to unsigned and
    // cast back in resolve_link_pair, so negative ids survive the round trip.
    return intern_key(KeyValue(qel_model::KeyPair { uint64_t(left.id), uint64_t(right.id) }));
}

std::optional<std::pair<ModelKey, ModelKey>> resolve_link_pair(ModelKey link_key)
{
    // Ids of zero and up are plain integers and never interned pairs, so no lookup is needed.
    if (link_key.id >= 0)
        return std::nullopt;
    auto value = resolve_key(link_key);
    // Another interned kind, such as text or a 128-bit id, also gives nullopt.
    auto* pair = value ? std::get_if<qel_model::KeyPair>(&*value) : nullptr;
    if (!pair)
        return std::nullopt;
    return std::pair { ModelKey { int64_t(pair->first) }, ModelKey { int64_t(pair->second) } };
}

// ---------------------------------------------------------------------------------------------------------------
// Values

std::string real_literal(double value)
{
    // The Debug form of a float: shortest digits, ".0" kept, an exponent beyond 1e16 or below 1e-4.
    return qel::format_shortest_debug(value);
}

// Renders a value with its type for error messages, for example Int(5), Text with a quoted string,
// or Blob([1, 255]).
std::string debug_form(const SqlValue& value)
{
    switch (value.kind()) {
    case SqlValueKind::Null:
        return "Null";
    case SqlValueKind::Int:
        return fmt::format("Int({})", *value.as_int());
    case SqlValueKind::Real: {
        double v = *value.as_real();
        // NaN and the infinities get fixed spellings here and do not reach real_literal.
        if (std::isnan(v))
            return "Real(NaN)";
        if (std::isinf(v))
            return v > 0 ? "Real(inf)" : "Real(-inf)";
        return fmt::format("Real({})", real_literal(v));
    }
    case SqlValueKind::Text: {
        std::string out = "Text(";
        qel::append_debug_quote(out, *value.as_text());
        out += ')';
        return out;
    }
    case SqlValueKind::Blob:
        return fmt::format("Blob([{}])", fmt::join(*value.as_blob(), ", "));
    }
    return "Null";
}

// Gives the column form of a key: an integer, a 16-byte blob for a 128-bit id, or text. A key that
// cannot be resolved and a pair both become NULL, so callers cannot tell these two apart.
SqlValue to_sql_value(ModelKey key)
{
    if (key.id >= 0)
        return SqlValue::integer(key.id);
    auto value = resolve_key(key);
    if (!value)
        return SqlValue::null();
    if (auto* wide = std::get_if<qel_model::Id128>(&*value)) {
        Bytes bytes(16);
        for (int i = 0; i < 8; ++i) {
            // Writes the high half first and each half with its top byte first, so a high half of
            // 1 puts 1 in bytes[7]. key_from_sql reads the same order, and changing only one side
            // would break stored keys.
            bytes[i] = uint8_t(wide->high >> (56 - 8 * i));
            bytes[8 + i] = uint8_t(wide->low >> (56 - 8 * i));
        }
        return SqlValue::blob(std::move(bytes));
    }
    if (auto* text = std::get_if<qel_model::SharedText>(&*value); text && *text)
        return SqlValue::text(**text);
    // Pairs have no single-column form.
    return SqlValue::null();
}

// Reverses to_sql_value for integers, blobs and text. NULL and real values give nullopt, as does a
// blob that is not exactly 16 bytes long.
std::optional<ModelKey> key_from_sql(const SqlValue& value)
{
    switch (value.kind()) {
    case SqlValueKind::Int:
        // Negative ids are reserved for interned keys, so a negative integer from the database
        // must not become a key.
        if (*value.as_int() < 0)
            return std::nullopt;
        return ModelKey { *value.as_int() };
    case SqlValueKind::Blob: {
        const Bytes& bytes = *value.as_blob();
        if (bytes.size() != 16)
            return std::nullopt;
        qel_model::Id128 wide;
        for (int i = 0; i < 8; ++i) {
            // Eight shifts of eight bits replace every bit of each half, first byte highest.
            wide.high = (wide.high << 8) | bytes[i];
            wide.low = (wide.low << 8) | bytes[8 + i];
        }
        return intern_key(KeyValue(wide));
    }
    case SqlValueKind::Text:
        return intern_key(qel_model::text_key(*value.as_text()));
    default:
        return std::nullopt;
    }
}

std::vector<SqlValue> keys_to_values(std::span<const ModelKey> keys)
{
    std::vector<SqlValue> values;
    values.reserve(keys.size());
    for (ModelKey key : keys)
        values.push_back(to_sql_value(key));
    return values;
}

// ---------------------------------------------------------------------------------------------------------------
// Identifiers

std::string quote_identifier(std::string_view name)
{
    std::string out;
    out.reserve(name.size() + 2);
    out += '"';
    for (char c : name) {
        // An embedded quote is doubled, as SQL requires, so a"b becomes "a""b" and the name cannot
        // end the identifier early.
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
    return out;
}

// Reads back what quote_identifier wrote at the start of a text and ignores what follows, so
// "a""b".c gives a"b. Text without an opening or a closing quote gives nullopt, while two quotes
// alone give an empty name.
std::optional<std::string> leading_quoted_identifier(std::string_view text)
{
    if (text.size() < 2 || text.front() != '"')
        return std::nullopt;
    std::string name;
    for (size_t i = 1; i < text.size(); ++i) {
        if (text[i] != '"') {
            name += text[i];
            continue;
        }
        // Two quotes in a row stand for one and do not end the name, so the second is skipped.
        if (i + 1 < text.size() && text[i + 1] == '"') {
            name += '"';
            ++i;
            continue;
        }
        return name;
    }
    return std::nullopt;
}

std::string qualified_name(std::optional<std::string_view> schema, std::string_view name)
{
    if (schema)
        return fmt::format("{}.{}", quote_identifier(*schema), quote_identifier(name));
    return quote_identifier(name);
}

// The suffix is joined to the table name before quoting, so the whole forms a single identifier.
std::string qualified_companion_name(
    std::optional<std::string_view> schema, std::string_view table, std::string_view suffix)
{
    return qualified_name(schema, fmt::format("{}{}", table, suffix));
}

std::string pragma_text(std::optional<std::string_view> schema, std::string_view pragma, std::string_view argument)
{
    if (schema)
        return fmt::format("PRAGMA {}.{}({})", quote_identifier(*schema), pragma, quote_identifier(argument));
    return fmt::format("PRAGMA {}({})", pragma, quote_identifier(argument));
}

// Writes a value as a literal for a DEFAULT clause, where a bound parameter cannot be used. NaN
// and the infinities fail with a Schema error because they have no literal form.
Result<std::string> column_default_literal(const SqlValue& value)
{
    switch (value.kind()) {
    case SqlValueKind::Null:
        return std::string("NULL");
    case SqlValueKind::Int:
        return fmt::format("{}", *value.as_int());
    case SqlValueKind::Real: {
        double v = *value.as_real();
        if (std::isnan(v))
            return fail(ErrorKind::Schema, "NaN has no SQL literal to use as a column default");
        if (std::isinf(v))
            return fail(ErrorKind::Schema,
                fmt::format("{} has no SQL literal to use as a column default", v > 0 ? "inf" : "-inf"));
        return real_literal(v);
    }
    case SqlValueKind::Text: {
        std::string out = "'";
        for (char c : *value.as_text()) {
            // A single quote inside the text is doubled, so it's becomes 'it''s'.
            if (c == '\'')
                out += '\'';
            out += c;
        }
        out += '\'';
        return out;
    }
    case SqlValueKind::Blob: {
        std::string out = "X'";
        // Two digits per byte, with a leading zero where needed: the bytes 10 and 255 give
        // X'0aff'.
        for (uint8_t b : *value.as_blob())
            out += fmt::format("{:02x}", b);
        out += '\'';
        return out;
    }
    }
    return std::string("NULL");
}

// Tests for one of the two prefixes followed by the table name and an underscore. For table user,
// qel_idx_user_name matches, but qel_idx_users_name does not, as an s stands where the underscore
// must be.
bool is_generated_index(std::string_view index, std::string_view table)
{
    auto has_prefix = [&](std::string_view prefix) {
        if (!index.starts_with(prefix))
            return false;
        auto rest = index.substr(prefix.size());
        // The size check comes first and keeps the index into rest within bounds.
        return rest.size() > table.size() && rest.starts_with(table) && rest[table.size()] == '_';
    };
    return has_prefix("qel_idx_") || has_prefix("qel_uidx_");
}

std::string quoted_column_list(std::span<const std::string> names)
{
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i)
            out += ", ";
        out += quote_identifier(names[i]);
    }
    return out;
}

std::vector<std::string> quote_all(std::span<const std::string> names)
{
    std::vector<std::string> out;
    out.reserve(names.size());
    for (auto& name : names)
        out.push_back(quote_identifier(name));
    return out;
}

std::string select_column_list(std::span<const BindingColumn> columns)
{
    std::string out;
    for (size_t i = 0; i < columns.size(); ++i) {
        if (i)
            out += ", ";
        // A keep_on_null column is selected as a literal NULL, so its stored value is not fetched
        // but each remaining value stays at the position of its binding column.
        out += columns[i].keep_on_null ? std::string("NULL") : quote_identifier(columns[i].name);
    }
    return out;
}

// Builds the SET items for an upsert and leaves out the conflict columns, which already match. If
// every column is a conflict column the list is empty, and the caller has to allow for that.
std::vector<std::string> upsert_assignments(
    std::span<const std::string> columns, std::span<const std::string> conflict_target, std::span<const bool> keep)
{
    std::vector<std::string> items;
    for (size_t i = 0; i < columns.size(); ++i) {
        if (std::find(conflict_target.begin(), conflict_target.end(), columns[i]) != conflict_target.end())
            continue;
        auto quoted = quote_identifier(columns[i]);
        // For a kept column, COALESCE retains the stored value when the new one is NULL: stored
        // 'a' with new NULL stays 'a', with new 'b' becomes 'b'. A keep list shorter than the
        // columns counts as false for the rest.
        if (i < keep.size() && keep[i])
            items.push_back(fmt::format("{0} = COALESCE(excluded.{0}, {0})", quoted));
        else
            items.push_back(fmt::format("{0} = excluded.{0}", quoted));
    }
    return items;
}

Result<std::string> expect_text(SqlValue value)
{
    // The text is moved out only on a match, so the error below still has the whole value to show.
    if (auto* text = std::get_if<std::string>(&value.storage))
        return std::move(*text);
    return fail(ErrorKind::Decode, fmt::format("expected TEXT, found {}", debug_form(value)));
}

Result<int64_t> expect_integer(SqlValue value)
{
    if (auto* v = value.as_int())
        return *v;
    return fail(ErrorKind::Decode, fmt::format("expected INTEGER, found {}", debug_form(value)));
}

bool value_lists_equal(std::span<const SqlValue> a, std::span<const SqlValue> b)
{
    // Passing both end iterators makes lists of different lengths unequal without reading past the
    // shorter one.
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

std::string foreign_key_violation_text(const ForeignKeyViolation& violation)
{
    // The row number is left out of the message when the violation carries none.
    if (violation.row_id)
        return fmt::format(
            "foreign key: {} row {} references missing {}", violation.table, *violation.row_id, violation.parent_table);
    return fmt::format("foreign key: {} row references missing {}", violation.table, violation.parent_table);
}

} // namespace qel_persistence
