/*
 * Turns parsed JSON values into C++ values and reports the first mismatch as a `DecodeError`. The
 * typed readers check the kind of one value and store it. `read_record` matches an object's keys
 * or an array's positions to a list of `Field` entries, hands each value to that entry's callback,
 * and then looks for required fields that never came. Nothing is shared between calls, so results
 * travel only through the out parameters and return values.
 */
#include "store/record_reader.hpp"

#include <fmt/format.h>
#include <span>

namespace qelapp::store::detail {

Decoded<qel::JsonValue> parse_stored_json(std::string_view text)
{
    // Repeated keys must survive parsing, or `read_record` could not refuse them. With `-0` kept
    // as a float, `read_unsigned` refuses it by kind although its value is zero.
    qel::StrictJsonOptions options { .keep_duplicate_keys = true, .minus_zero_as_float = true };
    auto value = qel::parse_strict_json(text, options);
    if (!value)
        return std::unexpected(decode_error(value.error().text()));
    return std::move(*value);
}

DecodeError decode_error(std::string message)
{
    return DecodeError { std::move(message) };
}

namespace {

std::string_view kind_name(const qel::JsonValue& value)
{
    // Both integer kinds share one wording, so a signed value given to `read_unsigned` reports
    // "invalid type: an integer, expected an unsigned integer".
    switch (value.kind()) {
    case qel::JsonKind::Null:
        return "null";
    case qel::JsonKind::Bool:
        return "a boolean";
    case qel::JsonKind::Int:
    case qel::JsonKind::UInt:
        return "an integer";
    case qel::JsonKind::Float:
        return "a floating-point number";
    case qel::JsonKind::String:
        return "a string";
    case qel::JsonKind::Array:
        return "an array";
    case qel::JsonKind::Object:
        return "an object";
    }
    return "a value";
}

std::unexpected<DecodeError> type_error(const qel::JsonValue& value, std::string_view expected)
{
    return std::unexpected(decode_error(fmt::format("invalid type: {}, expected {}", kind_name(value), expected)));
}

} // namespace

Checked read_string(const qel::JsonValue& value, std::string& out)
{
    const std::string* text = value.as_string();
    if (!text)
        return type_error(value, "a string");
    out = *text;
    return {};
}

Checked read_bool(const qel::JsonValue& value, bool& out)
{
    auto flag = value.as_bool();
    if (!flag)
        return type_error(value, "a boolean");
    out = *flag;
    return {};
}

Checked read_unsigned(const qel::JsonValue& value, uint64_t& out)
{
    // The kind is tested, not the numeric value, so `10.0` and `1e3` fail even though they are
    // whole. The dereference below relies on this test.
    if (value.kind() != qel::JsonKind::UInt)
        return type_error(value, "an unsigned integer");
    out = *value.as_u64();
    return {};
}

Checked read_string_array(const qel::JsonValue& value, std::vector<std::string>& out)
{
    const qel::JsonArray* items = value.as_array();
    if (!items)
        return type_error(value, "an array");
    // Filled aside and moved at the end, so a bad element leaves `out` as it was.
    std::vector<std::string> texts;
    texts.reserve(items->size());
    for (const auto& item : *items) {
        if (auto read = read_string(item, texts.emplace_back()); !read)
            return read;
    }
    out = std::move(texts);
    return {};
}

Checked read_optional_string(const qel::JsonValue& value, std::optional<std::string>& out)
{
    if (value.is_null()) {
        out.reset();
        return {};
    }
    std::string text;
    if (auto read = read_string(value, text); !read)
        return read;
    out = std::move(text);
    return {};
}

Checked read_record(const qel::JsonValue& value, std::string_view record, std::span<const Field> fields)
{
    // Runs parallel to `fields`. A failure part way leaves the earlier fields already written to
    // their targets, so callers must discard the record on error.
    std::vector<bool> seen(fields.size(), false);
    if (const qel::JsonArray* items = value.as_array()) {
        // Checked before any element is read, which keeps `fields[i]` in range below. Four values
        // for a three-field record fail here.
        if (items->size() > fields.size())
            return std::unexpected(decode_error(fmt::format(
                "invalid length {}, expected struct {} with {} elements", items->size(), record, fields.size())));
        for (size_t i = 0; i < items->size(); ++i) {
            if (auto read = fields[i].read((*items)[i]); !read)
                return read;
            seen[i] = true;
        }
    } else if (const qel::JsonObject* members = value.as_object()) {
        for (const auto& [key, member] : *members) {
            for (size_t i = 0; i < fields.size(); ++i) {
                if (fields[i].name != key)
                    continue;
                // Tested before the read, so a second value never overwrites the first.
                if (seen[i])
                    return std::unexpected(decode_error(fmt::format("duplicate field `{}`", key)));
                seen[i] = true;
                if (auto read = fields[i].read(member); !read)
                    return read;
                break;
            }
        }
    } else {
        return type_error(value, fmt::format("struct {}", record));
    }
    // Serves both forms: `["u","t",true,false]` against five required fields leaves `seen[4]`
    // false and fails on the fifth name.
    for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].required && !seen[i])
            return std::unexpected(decode_error(fmt::format("missing field `{}`", fields[i].name)));
    }
    return {};
}

Decoded<size_t> read_word(const qel::JsonValue& value, std::span<const std::string_view> words)
{
    const std::string* word = value.as_string();
    if (!word) {
        const qel::JsonObject* members = value.as_object();
        // The size test must come before `front()`, which an empty object does not have.
        // `{"ads":null}` passes; `{"ads":1}` is a type error.
        if (!members || members->size() != 1 || !members->front().second.is_null())
            return type_error(value, "a variant word");
        word = &members->front().first;
    }
    // The match is exact in case, and the index returned is what callers turn into an enumerator.
    for (size_t i = 0; i < words.size(); ++i) {
        if (words[i] == *word)
            return i;
    }
    return std::unexpected(decode_error(fmt::format("unknown variant `{}`", *word)));
}

} // namespace qelapp::store::detail
