// The reading rules every stored record of the browser shares: one strict JSON value (repeated keys kept so the
// record rules can judge them), a record read from an object by name or from an array by position, and the typed
// field readers. Internal to the store module.
#pragma once

#include "qel_base/strict_json.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qelapp::store {

struct DecodeError {
    std::string message;
    friend bool operator==(const DecodeError&, const DecodeError&) = default;
};

template<typename T> using Decoded = std::expected<T, DecodeError>;
using Checked = std::expected<void, DecodeError>;

namespace detail {

[[nodiscard]] Decoded<qel::JsonValue> parse_stored_json(std::string_view text);
DecodeError decode_error(std::string message);

[[nodiscard]] Checked read_string(const qel::JsonValue& value, std::string& out);
[[nodiscard]] Checked read_bool(const qel::JsonValue& value, bool& out);
// Digits only: a sign, a fraction or an exponent fails, also for a whole or zero value.
[[nodiscard]] Checked read_unsigned(const qel::JsonValue& value, uint64_t& out);
[[nodiscard]] Checked read_string_array(const qel::JsonValue& value, std::vector<std::string>& out);
// A string field that may be null (absent).
[[nodiscard]] Checked read_optional_string(const qel::JsonValue& value, std::optional<std::string>& out);

struct Field {
    std::string_view name;
    std::function<Checked(const qel::JsonValue&)> read;
    bool required { false };
};

// A record from an object (keys in any order, unknown keys skipped, a known key twice fails) or from an array of
// the field values in declaration order (missing trailing elements count as absent, extra ones fail). A missing
// required field fails.
[[nodiscard]] Checked read_record(const qel::JsonValue& value, std::string_view record, std::span<const Field> fields);

// A unit-variant word: a string holding one of `words`, or an object whose only key is one of them with null.
[[nodiscard]] Decoded<size_t> read_word(const qel::JsonValue& value, std::span<const std::string_view> words);

} // namespace detail

} // namespace qelapp::store
