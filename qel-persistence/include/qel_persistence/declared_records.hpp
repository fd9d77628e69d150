// The table side of a record whose fields are declared once (qel_model::RecordFields): its column declarations, in
// field order, and the row decoder and writer that `TableTraits` gives it.
#pragma once

#include "qel_base/try.hpp"
#include "qel_model/record_fields.hpp"
#include "qel_persistence/declarations.hpp"

#include <algorithm>
#include <initializer_list>

namespace qel_persistence {

// Which columns the table indexes or keeps unique, by name; every column is required.
struct ColumnKeys {
    std::initializer_list<std::string_view> unique {};
    std::initializer_list<std::string_view> indexed {};
};

template<qel_model::DeclaredRecord R>
constexpr std::array<ColumnDecl, qel_model::field_count<R>> declared_columns(ColumnKeys keys)
{
    std::array<ColumnDecl, qel_model::field_count<R>> columns {};
    size_t at = 0;
    qel_model::for_each_field<R>([&](const auto& field) {
        using F = typename std::remove_cvref_t<decltype(field)>::Type;
        columns[at++] = ColumnDecl { field.name, field.name,
            std::same_as<F, std::string> ? SqlType::Text : SqlType::Integer, true, false, false };
    });
    auto mark = [&](std::initializer_list<std::string_view> names, bool ColumnDecl::*flag) {
        for (std::string_view name : names) {
            auto found = std::find_if(
                columns.begin(), columns.end(), [&](const ColumnDecl& column) { return column.name == name; });
            if (found == columns.end())
                throw "a key names no field of the record";
            (*found).*flag = true;
        }
    };
    mark(keys.unique, &ColumnDecl::unique);
    mark(keys.indexed, &ColumnDecl::indexed);
    return columns;
}

// A row's values by position: a column the row lacks leaves the field's default, the first value of the wrong kind
// is the error. Values are read in place: a search decodes hundreds of rows per keystroke, and a copy of each whole
// value showed in its profile.
[[nodiscard]] Result<void> decode_column(std::span<const SqlValue> row, size_t index, qel_model::RecordId& field);
[[nodiscard]] Result<void> decode_column(std::span<const SqlValue> row, size_t index, int64_t& field);
[[nodiscard]] Result<void> decode_column(std::span<const SqlValue> row, size_t index, std::string& field);
// A value that already holds a text keeps its buffer.
void assign_column(SqlValue& value, qel_model::RecordId id);
void assign_column(SqlValue& value, int64_t number);
void assign_column(SqlValue& value, const std::string& text);
void check_row_width(size_t columns, size_t values);

template<qel_model::DeclaredRecord R> struct DeclaredTableTraits {
    [[nodiscard]] static Result<R> from_row(std::span<const SqlValue> row)
    {
        R record;
        Result<void> decoded;
        qel_model::find_field<R>([&](const auto& field, size_t index) {
            decoded = decode_column(row, index, record.*field.member);
            return !decoded;
        });
        QEL_TRY(decoded);
        return record;
    }

    // The record's row values (as the model store's row) written over `out`, one per column, reusing the storage of
    // texts it already holds.
    static void assign_row(const R& record, std::span<SqlValue> out)
    {
        check_row_width(qel_model::field_count<R>, out.size());
        qel_model::find_field<R>([&](const auto& field, size_t index) {
            assign_column(out[index], record.*field.member);
            return false;
        });
    }
};

} // namespace qel_persistence
