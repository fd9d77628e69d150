// In-memory predicate evaluation with SQL's three-valued logic, for rows that could not be decided in SQL.
#pragma once

#include "qel_persistence/vocabulary.hpp"
#include <compare>

namespace qel_persistence {

enum class Truth : uint8_t {
    False = 0,
    True = 1,
    Unknown = 2,
};

// Given a column name, the row's value, or none when the column is not available (both read as NULL).
using RowReader = std::function<std::optional<SqlValue>(std::string_view)>;

Truth evaluate_predicate(const Predicate& predicate, ModelKey key, const RowReader& reader);

// Total order: Null < numbers < Text < Blob; Int and Real compare as floats, floats by their total order.
std::weak_ordering compare_sql_values(const SqlValue& a, const SqlValue& b);
bool values_equal_strict(const SqlValue& a, const SqlValue& b);
bool values_differ_strict(const SqlValue& a, const SqlValue& b);
bool sorted_values_contain(std::span<const SqlValue> sorted, const SqlValue& value);
bool text_contains(std::string_view needle, std::string_view text);

} // namespace qel_persistence
