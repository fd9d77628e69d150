// One column value as SQLite holds it, shared by the model stores (a record's row) and the persistence layer (bound
// parameters and result rows). Plain data: nothing here touches SQLite.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace qel_model {

enum class SqlValueKind : std::uint8_t {
    Null = 0,
    Int = 1,
    Real = 2,
    Text = 3,
    Blob = 4,
};

using Bytes = std::vector<std::uint8_t>;

// Two values are equal when they are of the same kind and equal: NULL equals NULL, reals compare as floating point
// (a NaN equals nothing, Int 1 is not Real 1.0), texts and blobs byte for byte.
struct SqlValue {
    std::variant<std::monostate, std::int64_t, double, std::string, Bytes> storage;

    static SqlValue null() { return {}; }
    static SqlValue integer(std::int64_t v) { return { v }; }
    static SqlValue real(double v) { return { v }; }
    static SqlValue text(std::string v) { return { std::move(v) }; }
    static SqlValue blob(Bytes v) { return { std::move(v) }; }

    SqlValueKind kind() const { return SqlValueKind(storage.index()); }
    bool is_null() const { return storage.index() == 0; }
    const std::int64_t* as_int() const { return std::get_if<std::int64_t>(&storage); }
    const double* as_real() const { return std::get_if<double>(&storage); }
    const std::string* as_text() const { return std::get_if<std::string>(&storage); }
    const Bytes* as_blob() const { return std::get_if<Bytes>(&storage); }

    friend bool operator==(const SqlValue&, const SqlValue&) = default;
};

// A record encoded as one value per column, in column order.
using Row = std::vector<SqlValue>;

} // namespace qel_model
