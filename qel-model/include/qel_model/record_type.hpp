// What a record type must supply to be kept in a model store (columns, key, row and a typed field setter), and the
// distinct integer type of record ids. Declarations only: the stores themselves live in model_store.hpp.
#pragma once

#include "qel_model/model_key.hpp"
#include "qel_model/sql_value.hpp"

#include "qel_base/erased.hpp"

#include <compare>
#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qel_model {

// The integer type of record ids, distinct from that of the numeric fields (`std::int64_t`), so that a field setter
// refuses a value of the one for a field of the other.
struct RecordId {
    static constexpr const char* qel_type_name = "RecordId";
    std::int64_t value { 0 };
    friend constexpr auto operator<=>(RecordId, RecordId) = default;
};

// The key of a record id: the id interned as a plain number, which is the id itself and takes no lock.
inline ModelKey record_key(RecordId id)
{
    return intern_key(KeyValue(id.value));
}

// What a record type supplies to its store. Specialise `RecordTraits<R>` with:
//   columns: the column names in column order (static texts; they also name field changes);
//   key(record): the record's model key;
//   row(record): the record's row;
//   set_field(record, name, value): stores `value` into the field named byte for byte `name` when it has exactly
//     that field's type, and answers whether it did (never comparing with the old value).
template<typename R> struct RecordTraits;

template<typename R>
concept StoreRecord
    = std::copyable<R> && requires(const R& record, R& target, std::string_view name, const qel::ErasedBox& value)
{
    {
        RecordTraits<R>::columns
        } -> std::convertible_to<std::span<const std::string_view>>;
    {
        RecordTraits<R>::key(record)
        } -> std::same_as<ModelKey>;
    {
        RecordTraits<R>::row(record)
        } -> std::same_as<Row>;
    {
        RecordTraits<R>::set_field(target, name, value)
        } -> std::same_as<bool>;
};

} // namespace qel_model
