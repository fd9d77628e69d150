// A stored record's fields declared once, in their written order: each names its key, says whether a record must
// have it, and how its value is read and written. The record's reader (by name or by position) and its writer come
// from that one list. Internal to the store module.
#pragma once

#include "store/json_writer.hpp"
#include "store/record_reader.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qelapp::store::detail {

template<typename R> struct StoredField {
    std::string_view name;
    Checked (*read)(const qel::JsonValue& value, R& record);
    nlohmann::ordered_json (*write)(const R& record);
    bool required { false };
};

template<typename T> Checked read_value(const qel::JsonValue& value, T& out)
{
    if constexpr (std::is_same_v<T, std::string>)
        return read_string(value, out);
    else if constexpr (std::is_same_v<T, bool>)
        return read_bool(value, out);
    else if constexpr (std::is_same_v<T, uint64_t>)
        return read_unsigned(value, out);
    else if constexpr (std::is_same_v<T, std::vector<std::string>>)
        return read_string_array(value, out);
    else if constexpr (std::is_same_v<T, std::optional<std::string>>)
        return read_optional_string(value, out);
    else
        static_assert(sizeof(T) == 0, "a stored field of this type needs its own reader and writer");
}

template<typename T> nlohmann::ordered_json write_value(const T& value)
{
    if constexpr (std::is_same_v<T, std::optional<std::string>>)
        return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
    else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
        auto array = nlohmann::ordered_json::array();
        for (const auto& text : value)
            array.push_back(text);
        return array;
    } else
        return nlohmann::ordered_json(value);
}

// A field that is one member of the record, read and written as its type is.
template<auto Member, typename R, typename T>
constexpr StoredField<R> member_field_of(T R::*, std::string_view name, bool required)
{
    return { name, [](const qel::JsonValue& value, R& record) { return read_value(value, record.*Member); },
        [](const R& record) { return write_value(record.*Member); }, required };
}

template<auto Member> constexpr auto member_field(std::string_view name, bool required = false)
{
    return member_field_of<Member>(Member, name, required);
}

// The record read into `record` (which holds the defaults of absent fields) as `read_record` reads it.
template<typename R>
[[nodiscard]] Checked read_stored(
    const qel::JsonValue& value, std::string_view record_name, std::span<const StoredField<R>> fields, R& record)
{
    std::vector<Field> readers;
    readers.reserve(fields.size());
    for (const auto& field : fields)
        readers.push_back(Field { field.name,
            [&record, read = field.read](const qel::JsonValue& v) { return read(v, record); }, field.required });
    return read_record(value, record_name, readers);
}

// Every field under its key, in declaration order, after what `json` already holds.
template<typename R>
void write_stored(nlohmann::ordered_json& json, const R& record, std::span<const StoredField<R>> fields)
{
    for (const auto& field : fields)
        json[std::string(field.name)] = field.write(record);
}

template<typename R> nlohmann::ordered_json stored_json(const R& record, std::span<const StoredField<R>> fields)
{
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    write_stored(json, record, fields);
    return json;
}

} // namespace qelapp::store::detail
