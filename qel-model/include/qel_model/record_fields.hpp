// A record type's fields declared once, in column order: each entry names a field (also its column and the label of
// its changes) and points at its member, whose type and default the struct itself gives. The record's columns, rows
// and field setter are derived from that list, and so are the persistence layer's row readers and writers.
#pragma once

#include "qel_model/record_type.hpp"

#include <array>
#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

namespace qel_model {

template<typename R, typename F> struct RecordField {
    using Record = R;
    using Type = F;
    std::string_view name;
    F R::*member;
};

// The types a stored field may have: what a row holds for each is fixed by `field_row_value`.
template<typename F>
concept StoredFieldType = std::same_as<F, RecordId> || std::same_as<F, std::int64_t> || std::same_as<F, std::string>;

template<typename R, StoredFieldType F> constexpr RecordField<R, F> record_field(std::string_view name, F R::*member)
{
    return { name, member };
}

// Specialise with `static constexpr std::tuple fields { record_field("id", &R::id), ... };`, one entry per member,
// in column order. A member left out of the list is a compile error (see `DeclaredRecord`).
template<typename R> struct RecordFields;

namespace fields_detail {

// Converts to any member type: counts the initialisers an aggregate takes, which is its member count.
struct AnyMember {
    template<typename T> operator T() const;
};

template<typename R, std::size_t... I> constexpr bool takes_members(std::index_sequence<I...>)
{
    return requires
    {
        R { (void(I), AnyMember {})... };
    };
}

template<typename R, std::size_t N = 0> constexpr std::size_t member_count()
{
    if constexpr (takes_members<R>(std::make_index_sequence<N + 1> {}))
        return member_count<R, N + 1>();
    else
        return N;
}

} // namespace fields_detail

template<typename R>
concept DeclaredRecord = requires
{
    RecordFields<R>::fields;
}
&&std::tuple_size_v<std::remove_cvref_t<decltype(RecordFields<R>::fields)>> == fields_detail::member_count<R>();

template<DeclaredRecord R>
inline constexpr std::size_t field_count = std::tuple_size_v<std::remove_cvref_t<decltype(RecordFields<R>::fields)>>;

// Calls `visit(field)` for each declared field in column order.
template<DeclaredRecord R, typename Visit> constexpr void for_each_field(Visit&& visit)
{
    std::apply([&](const auto&... field) { (visit(field), ...); }, RecordFields<R>::fields);
}

// Calls `visit(field, index)` for each declared field; stops at the first call answering true and answers whether
// one did.
template<DeclaredRecord R, typename Visit> constexpr bool find_field(Visit&& visit)
{
    return [&]<std::size_t... I>(std::index_sequence<I...>)
    {
        return (visit(std::get<I>(RecordFields<R>::fields), I) || ...);
    }
    (std::make_index_sequence<field_count<R>> {});
}

template<DeclaredRecord R> constexpr std::array<std::string_view, field_count<R>> field_names()
{
    return std::apply(
        [](const auto&... field) { return std::array<std::string_view, field_count<R>> { field.name... }; },
        RecordFields<R>::fields);
}

// Ids and numbers are integers, texts are copied (an empty text stays text, never NULL).
inline SqlValue field_row_value(RecordId id)
{
    return SqlValue::integer(id.value);
}
inline SqlValue field_row_value(std::int64_t number)
{
    return SqlValue::integer(number);
}
inline SqlValue field_row_value(const std::string& text)
{
    return SqlValue::text(text);
}

template<DeclaredRecord R> Row record_row(const R& record)
{
    Row row;
    row.reserve(field_count<R>);
    for_each_field<R>([&](const auto& field) { row.push_back(field_row_value(record.*field.member)); });
    return row;
}

// Stores `value` into the field named byte for byte `name` when it holds exactly that field's type.
template<DeclaredRecord R> bool set_record_field_by_name(R& record, std::string_view name, const qel::ErasedBox& value)
{
    bool stored = false;
    find_field<R>([&](const auto& field, std::size_t) {
        if (field.name != name)
            return false;
        using F = typename std::remove_cvref_t<decltype(field)>::Type;
        if (const F* held = value.downcast<F>()) {
            record.*field.member = *held;
            stored = true;
        }
        return true;
    });
    return stored;
}

// The store contract of every declared record; its key is its `id`.
template<DeclaredRecord R> struct RecordTraits<R> {
    static constexpr std::array<std::string_view, field_count<R>> columns = field_names<R>();
    static ModelKey key(const R& record) { return record_key(record.id); }
    static Row row(const R& record) { return record_row(record); }
    static bool set_field(R& record, std::string_view name, const qel::ErasedBox& value)
    {
        return set_record_field_by_name(record, name, value);
    }
};

} // namespace qel_model
