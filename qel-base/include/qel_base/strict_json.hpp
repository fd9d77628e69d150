// The strict JSON reader for stored and received documents that must decode exactly: RFC 8259 grammar and nothing
// more (no comments, trailing commas, byte-order mark or non-finite numbers), UTF-8 only, duplicate object keys
// refused, nesting limited. A number token with '.', 'e' or 'E' is a float; any other is an integer, kept exact as a
// signed or unsigned 64-bit value (an integer beyond both ranges reads as the nearest float). Errors carry the
// 1-based line and column (in characters) where reading stopped. For building and writing JSON use nlohmann-json;
// strict_json_nlohmann.hpp converts a read value into nlohmann::ordered_json.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace qel {

class JsonValue;
using JsonArray = std::vector<JsonValue>;
// Members in document order; keys are unique (the reader refuses duplicates).
using JsonObject = std::vector<std::pair<std::string, JsonValue>>;

enum class JsonKind : uint8_t {
    Null,
    Bool,
    Int, // a negative integer
    UInt, // a non-negative integer
    Float,
    String,
    Array,
    Object,
};

class JsonValue {
public:
    JsonValue() = default;
    explicit JsonValue(bool value)
        : m_value(value)
    { }
    explicit JsonValue(int64_t value)
        : m_value(value)
    { }
    explicit JsonValue(uint64_t value)
        : m_value(value)
    { }
    explicit JsonValue(double value)
        : m_value(value)
    { }
    explicit JsonValue(std::string value)
        : m_value(std::move(value))
    { }
    // Without this a literal would pick the bool constructor.
    explicit JsonValue(const char* value)
        : m_value(std::string(value))
    { }
    explicit JsonValue(JsonArray value)
        : m_value(std::move(value))
    { }
    explicit JsonValue(JsonObject value)
        : m_value(std::move(value))
    { }

    JsonKind kind() const { return JsonKind(m_value.index()); }
    bool is_null() const { return kind() == JsonKind::Null; }
    bool is_bool() const { return kind() == JsonKind::Bool; }
    bool is_integer() const { return kind() == JsonKind::Int || kind() == JsonKind::UInt; }
    bool is_float() const { return kind() == JsonKind::Float; }
    bool is_number() const { return is_integer() || is_float(); }
    bool is_string() const { return kind() == JsonKind::String; }
    bool is_array() const { return kind() == JsonKind::Array; }
    bool is_object() const { return kind() == JsonKind::Object; }

    std::optional<bool> as_bool() const;
    // An integer that fits the type; floats are not converted.
    std::optional<int64_t> as_i64() const;
    std::optional<uint64_t> as_u64() const;
    // Any number, integers converted to the nearest double.
    std::optional<double> as_f64() const;
    const std::string* as_string() const { return std::get_if<std::string>(&m_value); }
    const JsonArray* as_array() const { return std::get_if<JsonArray>(&m_value); }
    const JsonObject* as_object() const { return std::get_if<JsonObject>(&m_value); }

    // The member named `key` of an object; null for a missing key or a value that is not an object.
    const JsonValue* find(std::string_view key) const;

    friend bool operator==(const JsonValue&, const JsonValue&) = default;

private:
    std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string, JsonArray, JsonObject> m_value;
};

struct JsonError {
    std::string message; // e.g. "duplicate key \"a\"", "recursion limit exceeded", "trailing characters"
    size_t line { 0 };
    size_t column { 0 };

    // "<message> at line L column C"
    std::string text() const;
};

inline constexpr size_t default_json_depth_limit = 128;

// Reads one document. Nesting deeper than `depth_limit` arrays and objects is refused. The reader recurses once per
// level, so the limit also bounds its stack use: keep it in the hundreds.
[[nodiscard]] std::expected<JsonValue, JsonError> parse_strict_json(
    std::string_view text, size_t depth_limit = default_json_depth_limit);

// For readers whose own rules decide about repeated keys and signed numbers.
struct StrictJsonOptions {
    size_t depth_limit { default_json_depth_limit };
    // Objects keep every member, a repeated key included, in document order.
    bool keep_duplicate_keys { false };
    // "-0" reads as the float -0.0 instead of the integer 0, so a reader of unsigned numbers can tell it was signed.
    bool minus_zero_as_float { false };
};

[[nodiscard]] std::expected<JsonValue, JsonError> parse_strict_json(
    std::string_view text, const StrictJsonOptions& options);

} // namespace qel
