/*
 * Converts parsed JSON values into `Step`, a variant with one alternative per operation, and
 * converts between the two JSON representations. The `op` tag is looked up in a name table, and
 * its position selects a reader function generated for that alternative. The reader walks the
 * alternative's `fields()` list and stores values through member pointers, from either an object
 * or a positional array. Failures carry a text and a place inside the step, which
 * `positioned_step_error` turns into a line and column. The name table, the reader table and the
 * variant share one index order.
 */
#include "qel_script_protocol/step_decode.hpp"

#include "qel_base/debug_quote.hpp"
#include "qel_base/number_text.hpp"
#include "qel_script_protocol/memory.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>

namespace qel_script_protocol {

namespace {

// Lets `read_field` tell optional members from plain ones at compile time and reach the contained
// type.
template<typename T> struct IsOptional : std::false_type { };
template<typename T> struct IsOptional<std::optional<T>> : std::true_type {
    using Inner = T;
};

std::string invalid_type(const qel::JsonValue& value, std::string_view expected)
{
    return "invalid type: " + describe_json_value(value) + ", expected " + std::string(expected);
}

// Supplies the phrase that ends an error message for this kind; it has no influence on what is
// accepted.
std::string_view kind_word(FieldKind kind)
{
    switch (kind) {
    case FieldKind::Text:
        return "a string";
    case FieldKind::Bool:
        return "a boolean";
    case FieldKind::Number:
        return "f64";
    case FieldKind::U8:
        return "u8";
    case FieldKind::U32:
        return "u32";
    case FieldKind::U64:
        return "u64";
    case FieldKind::Index:
        return "usize";
    case FieldKind::I64:
        return "i64";
    case FieldKind::Point:
        return "an array of length 2";
    case FieldKind::TextList:
        return "a sequence";
    case FieldKind::ArgMap:
        return "a map";
    case FieldKind::Json:
        return "any value";
    case FieldKind::DialogMode:
    case FieldKind::ShotPolicy:
        return "string or map";
    case FieldKind::MemorySize:
        return "a memory size";
    }
    return "";
}

// `value` must be an integer: a negative one has no unsigned form, and the signed result is then
// dereferenced without a check.
std::string integer_text(const qel::JsonValue& value)
{
    if (auto u = value.as_u64())
        return qel::format_integer(*u);
    return qel::format_integer(*value.as_i64());
}

// An unsigned integer of at most `max`, for the kinds U8, U32, U64 and Index.
[[nodiscard]] std::expected<uint64_t, std::string> read_unsigned(
    const qel::JsonValue& value, uint64_t max, std::string_view word)
{
    // Two different failures: a value such as `1.5` has the wrong type, whereas -1 or, for `u8`,
    // 300 is an integer outside the range.
    if (!value.is_integer())
        return std::unexpected(invalid_type(value, word));
    auto number = value.as_u64();
    if (!number || *number > max)
        return std::unexpected("invalid value: integer `" + integer_text(value) + "`, expected " + std::string(word));
    return *number;
}

// Accepts a variant either as a bare string or as an object with the name as its one key and null
// or `{}` as the value: `"native"` and `{"native":null}` read the same. `unknown_tail` lists the
// accepted words for the error text.
template<typename E, size_t N>
[[nodiscard]] std::expected<E, std::string> read_enumeration(
    const qel::JsonValue& value, const std::array<std::string_view, N>& words, std::string_view unknown_tail)
{
    auto lookup = [&](const std::string& word) -> std::expected<E, std::string> {
        for (size_t i = 0; i < N; ++i) {
            // The word's index becomes the enumerator, so the word list must follow the numeric
            // order of `E`, starting at 0.
            if (words[i] == word)
                return E(i);
        }
        return std::unexpected("unknown variant `" + word + "`, expected " + std::string(unknown_tail));
    };
    if (auto text = value.as_string())
        return lookup(*text);
    if (auto object = value.as_object()) {
        // Checked first because `front()` needs a member to look at.
        if (object->size() != 1)
            return std::unexpected(std::string("invalid value: map, expected map with a single key"));
        auto chosen = lookup(object->front().first);
        if (!chosen)
            return chosen;
        const qel::JsonValue& inner = object->front().second;
        bool empty_map = inner.as_object() && inner.as_object()->empty();
        if (!inner.is_null() && !empty_map)
            return std::unexpected(invalid_type(inner, "unit"));
        return chosen;
    }
    return std::unexpected(invalid_type(value, "string or map"));
}

// Reads a value of the field's kind into a member of type T (never an optional: absence is handled by the caller).
template<typename T> std::optional<std::string> read_into(const qel::JsonValue& value, FieldKind kind, T& out)
{
    // `T` selects the branch at compile time; `kind` supplies the wording and separates kinds that
    // share a member type. `out` is assigned only after the whole value is accepted, so an error
    // leaves it as it was.
    std::string_view word = kind_word(kind);
    if constexpr (std::is_same_v<T, std::string>) {
        auto text = value.as_string();
        if (!text)
            return invalid_type(value, word);
        out = *text;
    } else if constexpr (std::is_same_v<T, bool>) {
        auto flag = value.as_bool();
        if (!flag)
            return invalid_type(value, word);
        out = *flag;
    } else if constexpr (std::is_same_v<T, double>) {
        auto number = value.as_f64();
        if (!number)
            return invalid_type(value, word);
        out = *number;
    } else if constexpr (std::is_same_v<T, int64_t>) {
        // Separates a wrong type from an integer too large for `int64_t`, which gets the range
        // message.
        if (!value.is_integer())
            return invalid_type(value, word);
        auto number = value.as_i64();
        if (!number)
            return "invalid value: integer `" + integer_text(value) + "`, expected " + std::string(word);
        out = *number;
    } else if constexpr (std::is_unsigned_v<T>) {
        // `bool` is an unsigned type too, so its branch has to stay ahead of this one. A memory
        // size is either an integer count of bytes or a text such as `512mb`.
        if (kind == FieldKind::MemorySize) {
            static constexpr std::string_view untagged = "data did not match any variant of untagged enum Input";
            if (auto number = value.as_u64(); number && value.is_integer()) {
                out = *number;
                return std::nullopt;
            }
            if (auto text = value.as_string()) {
                auto bytes = parse_memory_size(*text);
                if (!bytes)
                    return std::string(memory_size_refused);
                out = *bytes;
                return std::nullopt;
            }
            return std::string(untagged);
        }
        // The limit comes from the member's type, so the cast after it cannot drop bits.
        auto number = read_unsigned(value, std::numeric_limits<T>::max(), word);
        if (!number)
            return number.error();
        out = T(*number);
    } else if constexpr (std::is_same_v<T, Point>) {
        auto array = value.as_array();
        if (!array)
            return invalid_type(value, word);
        // Exactly two elements must be present before the indexing below; too few and too many are
        // worded differently.
        if (array->size() < 2)
            return "invalid length " + qel::format_integer(array->size()) + ", expected an array of length 2";
        if (array->size() > 2)
            return "invalid length " + qel::format_integer(array->size()) + ", expected 2 elements in sequence";
        auto x = (*array)[0].as_f64();
        if (!x)
            return invalid_type((*array)[0], "f64");
        auto y = (*array)[1].as_f64();
        if (!y)
            return invalid_type((*array)[1], "f64");
        out = Point { *x, *y };
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
        auto array = value.as_array();
        if (!array)
            return invalid_type(value, word);
        std::vector<std::string> texts;
        for (auto& element : *array) {
            auto text = element.as_string();
            if (!text)
                return invalid_type(element, "a string");
            texts.push_back(*text);
        }
        out = std::move(texts);
    } else if constexpr (std::is_same_v<T, Json>) {
        // An argument map must be an object, while a plain JSON field takes any value. Of a name
        // given twice, the later value stays.
        if (kind == FieldKind::ArgMap) {
            auto object = value.as_object();
            if (!object)
                return invalid_type(value, word);
            Json map = Json::object();
            for (auto& [name, member] : *object)
                map[name] = value_to_json(member);
            out = std::move(map);
        } else {
            out = value_to_json(value);
        }
    } else if constexpr (std::is_same_v<T, DialogTestMode>) {
        static constexpr auto words = std::to_array<std::string_view>({ "native", "scripted" });
        auto mode = read_enumeration<DialogTestMode>(value, words, "`native` or `scripted`");
        if (!mode)
            return mode.error();
        out = *mode;
    } else if constexpr (std::is_same_v<T, ShotPolicy>) {
        static constexpr auto words = std::to_array<std::string_view>({ "never", "on-failure", "always" });
        auto policy = read_enumeration<ShotPolicy>(value, words, "one of `never`, `on-failure`, `always`");
        if (!policy)
            return policy.error();
        out = *policy;
    } else {
        // The condition depends on `T`, so it fires only when a field of an unhandled type is
        // actually instantiated.
        static_assert(sizeof(T) == 0, "a field type without a reader");
    }
    return std::nullopt;
}

// A present value for a field: null means "not given" for optionals and is a wrong type otherwise.
template<typename S, typename M>
std::optional<std::string> read_field(const Field<S, M>& field, const qel::JsonValue& value, S& out)
{
    // An explicit null clears the optional and succeeds, whatever the field's kind.
    if constexpr (IsOptional<M>::value) {
        if (value.is_null()) {
            (out.*field.member).reset();
            return std::nullopt;
        }
        // Read into a temporary, so the member is set only by a value that was accepted.
        typename IsOptional<M>::Inner inner {};
        if (auto error = read_into(value, field.kind, inner))
            return error;
        out.*field.member = std::move(inner);
        return std::nullopt;
    } else {
        // A JSON-value field accepts null as a present value.
        if (value.is_null() && field.kind != FieldKind::Json)
            return invalid_type(value, kind_word(field.kind));
        // Null gets this far only for JSON fields, where it is stored as a JSON null.
        return read_into(value, field.kind, out.*field.member);
    }
}

template<typename S> constexpr size_t field_count()
{
    return std::tuple_size_v<decltype(S::fields())>;
}

// Reports a positional step that ends before a required field. `position` is that field's index,
// counted from 0 without the tag: with two required fields and one value given it is 1.
template<typename S> std::string positional_missing(size_t position)
{
    constexpr size_t count = field_count<S>();
    return "invalid length " + qel::format_integer(position) + ", expected struct variant Step::"
        + std::string(S::type_name) + " with " + qel::format_integer(count) + (count == 1 ? " element" : " elements");
}

// Reads the object form, where members may come in any order. The first pass stores members as
// they appear; the second looks for required fields that were not seen. Unknown names are ignored,
// and the first failure in text order is the one reported.
template<typename S> [[nodiscard]] std::expected<Step, StepDecodeError> read_struct_map(const qel::JsonObject& members)
{
    S out {};
    constexpr auto fields = S::fields();
    // One flag per field, in `fields()` order. It is set before the value is read, so an accepted
    // null counts as given.
    std::array<bool, field_count<S>()> seen {};
    std::optional<std::string> failure;
    for (auto& [key, value] : members) {
        // The tag sits among the members and was already dealt with by `decode_step`.
        if (key == "op")
            continue;
        // The field list is a tuple of differently typed entries, so it is expanded into one
        // `visit` call per field instead of being looped over.
        std::apply(
            [&](const auto&... field) {
                size_t index = 0;
                [[maybe_unused]] auto visit = [&](const auto& one) {
                    // Must be counted before the early return, or later fields would use the wrong
                    // flag.
                    size_t mine = index++;
                    if (failure || one.name != key)
                        return;
                    // The parser keeps repeated names, so duplicates have to be caught here.
                    if (seen[mine]) {
                        failure = "duplicate field `" + key + "`";
                        return;
                    }
                    seen[mine] = true;
                    failure = read_field(one, value, out);
                };
                (visit(field), ...);
            },
            fields);
        if (failure)
            return std::unexpected(StepDecodeError { *failure, {} });
    }
    // Runs only when all members were read without failure, and reports the first missing field in
    // `fields()` order.
    std::apply(
        [&](const auto&... field) {
            size_t index = 0;
            [[maybe_unused]] auto check = [&](const auto& one) {
                size_t mine = index++;
                if (!failure && !seen[mine] && one.need == Need::Required)
                    failure = "missing field `" + std::string(one.name) + "`";
            };
            (check(field), ...);
        },
        fields);
    if (failure)
        return std::unexpected(StepDecodeError { *failure, {} });
    return Step(std::move(out));
}

// Reads the positional form, in which element 0 is the tag and field n stands at n + 1. Names play
// no part, so the order of `fields()` is part of the format.
template<typename S> [[nodiscard]] std::expected<Step, StepDecodeError> read_struct_list(const qel::JsonArray& elements)
{
    S out {};
    constexpr size_t count = field_count<S>();
    // The array must not be empty, or this subtraction would wrap; `decode_step` sees to that.
    size_t given = elements.size() - 1;
    if (given > count) {
        return std::unexpected(StepDecodeError { "invalid length " + qel::format_integer(given) + ", expected "
                + (count == 1 ? std::string("1 element in sequence")
                              : qel::format_integer(count) + " elements in sequence"),
            {} });
    }
    std::optional<std::string> failure;
    std::apply(
        [&](const auto&... field) {
            size_t index = 0;
            [[maybe_unused]] auto visit = [&](const auto& one) {
                size_t mine = index++;
                if (failure)
                    return;
                // With a tag and one value, `given` is 1: field 0 reads element 1 and field 1
                // counts as left out.
                if (mine < given) {
                    failure = read_field(one, elements[mine + 1], out);
                    return;
                }
                // Fields beyond the end keep their value from `S {}` unless they are required.
                if (one.need == Need::Required)
                    failure = positional_missing<S>(mine);
            };
            (visit(field), ...);
        },
        S::fields());
    if (failure)
        return std::unexpected(StepDecodeError { *failure, {} });
    return Step(std::move(out));
}

// One instance exists per operation, all with the same signature, so they fit in one function
// table. The tag has been resolved by then and is not looked at again.
template<typename S> [[nodiscard]] std::expected<Step, StepDecodeError> read_operation(const qel::JsonValue& value)
{
    // An operation without fields takes nothing but the tag: further array elements are an error,
    // while extra object members are ignored.
    if constexpr (S::unit) {
        if (auto array = value.as_array(); array && array->size() > 1) {
            return std::unexpected(StepDecodeError {
                "invalid length " + qel::format_integer(array->size() - 1) + ", expected 0 elements in sequence", {} });
        }
        return Step(S {});
    } else {
        if (auto array = value.as_array())
            return read_struct_list<S>(*array);
        // Relies on `decode_step` having let through only arrays and objects.
        return read_struct_map<S>(*value.as_object());
    }
}

using OperationReader = std::expected<Step, StepDecodeError> (*)(const qel::JsonValue&);

template<size_t... I> constexpr std::array<OperationReader, sizeof...(I)> make_readers(std::index_sequence<I...>)
{
    return { &read_operation<std::variant_alternative_t<I, Step>>... };
}
constexpr auto operation_readers = make_readers(std::make_index_sequence<step_op_count>());

// Same expansion as for the readers, which is why a position found by name can index both tables.
template<size_t... I> constexpr std::array<std::string_view, sizeof...(I)> make_names(std::index_sequence<I...>)
{
    return { std::variant_alternative_t<I, Step>::op... };
}
constexpr auto operation_names = make_names(std::make_index_sequence<step_op_count>());

// Lists the operation names for the error text. It is built on first use and then shared, since
// C++ runs the initialiser of a local static only once.
const std::string& unknown_op_tail()
{
    static const std::string tail = [] {
        std::string text;
        for (size_t i = 0; i < operation_names.size(); ++i) {
            if (i)
                text += ", ";
            text += "`";
            text += operation_names[i];
            text += "`";
        }
        return text;
    }();
    return tail;
}

// Resolves the tag and passes `whole`, not the tag, to the chosen reader. `member` is the tag's
// index within the step, so tag errors point at its value.
[[nodiscard]] std::expected<Step, StepDecodeError> decode_tag(
    const qel::JsonValue& tag, const qel::JsonValue& whole, size_t member)
{
    auto name = tag.as_string();
    if (!name) {
        return std::unexpected(
            StepDecodeError { invalid_type(tag, "variant identifier"), { StepErrorPlace::Kind::MemberValue, member } });
    }
    auto position = match_op_name(*name);
    if (!position)
        return std::unexpected(StepDecodeError { position.error(), { StepErrorPlace::Kind::MemberValue, member } });
    return operation_readers[*position](whole);
}

} // namespace

// Words a value for error messages. Scalars other than null show their content, for instance
// "integer `7`", while arrays and objects give only their kind.
std::string describe_json_value(const qel::JsonValue& value)
{
    switch (value.kind()) {
    case qel::JsonKind::Null:
        return "unit value";
    case qel::JsonKind::Bool:
        return *value.as_bool() ? "boolean `true`" : "boolean `false`";
    case qel::JsonKind::Int:
    case qel::JsonKind::UInt:
        return "integer `" + integer_text(value) + "`";
    case qel::JsonKind::Float: {
        std::string text = qel::format_shortest_debug(*value.as_f64());
        return "floating point `" + text + "`";
    }
    case qel::JsonKind::String:
        return "string " + qel::debug_quote(*value.as_string());
    case qel::JsonKind::Array:
        return "sequence";
    case qel::JsonKind::Object:
        return "map";
    }
    return "value";
}

// Linear search that yields the operation's index, which is also its index in the `Step` variant.
// The comparison is exact, letter case included.
std::expected<size_t, std::string> match_op_name(std::string_view name)
{
    for (size_t i = 0; i < operation_names.size(); ++i) {
        if (operation_names[i] == name)
            return i;
    }
    return std::unexpected("unknown variant `" + std::string(name) + "`, expected one of " + unknown_op_tail());
}

// `at` throws `std::out_of_range` for a position past the table.
std::string_view op_name_at(size_t position)
{
    return operation_names.at(position);
}

// The variant's index picks the name directly, so the step must not be valueless after an
// exception.
std::string_view op_name(const Step& step)
{
    return operation_names[step.index()];
}

// Gives the timeout stored in the step for four operations and nothing for the others. The choice
// is made at compile time, so the other types need no `timeout_secs` member.
std::optional<double> step_own_timeout(const Step& step)
{
    return std::visit(
        [](const auto& op) -> std::optional<double> {
            using S = std::decay_t<decltype(op)>;
            if constexpr (
                std::is_same_v<S,
                    step::
                        WaitFor> || std::is_same_v<S, step::WebEval> || std::is_same_v<S, step::AssertText> || std::is_same_v<S, step::RunTests>)
                return op.timeout_secs;
            else
                return std::nullopt;
        },
        step);
}

// Accepts an object with an `op` member anywhere, or an array that starts with the tag. It finds
// the tag and leaves the rest to `decode_tag`; other kinds of value are refused.
std::expected<Step, StepDecodeError> decode_step(const qel::JsonValue& value)
{
    if (auto object = value.as_object()) {
        std::optional<size_t> tag;
        for (size_t i = 0; i < object->size(); ++i) {
            if ((*object)[i].first != "op")
                continue;
            // Only a valid first tag gets this far, as an invalid one has already returned.
            if (tag) {
                return std::unexpected(
                    StepDecodeError { "duplicate field `op`", { StepErrorPlace::Kind::MemberKey, i } });
            }
            tag = i;
            // The tag is read where it stands, so an unknown name is reported there.
            auto name = (*object)[i].second.as_string();
            // `decode_tag` repeats these two checks and so must fail here, which makes taking its
            // error valid.
            if (!name || !match_op_name(*name)) {
                auto failed = decode_tag((*object)[i].second, value, i);
                return std::unexpected(failed.error());
            }
        }
        if (!tag)
            return std::unexpected(StepDecodeError { "missing field `op`", {} });
        // Runs after the full scan, so a second `op` is refused before any field is read.
        return decode_tag((*object)[*tag].second, value, *tag);
    }
    if (auto array = value.as_array()) {
        // Guards both `front()` and the subtraction in `read_struct_list`.
        if (array->empty())
            return std::unexpected(StepDecodeError { "missing field `op`", {} });
        return decode_tag(array->front(), value, 0);
    }
    return std::unexpected(StepDecodeError { invalid_type(value, "internally tagged enum Step"), {} });
}

// For callers without source text: the message is kept and the place inside the step is dropped.
std::expected<Step, std::string> deserialize_step_value(const qel::JsonValue& value)
{
    auto step = decode_step(value);
    if (!step)
        return std::unexpected(std::move(step.error().text));
    return std::move(*step);
}

// Goes through the converter, so both representations obey the same decoding rules.
std::expected<Step, std::string> deserialize_step_value(const Json& value)
{
    return deserialize_step_value(json_to_value(value));
}

// `path` leads from the root to the step: empty when the text is the step itself, `{ 1 }` when it
// is member 1 of a request. The place in the error is relative to that step.
std::string positioned_step_error(const StepDecodeError& error, const PositionLog& log, const std::vector<size_t>& path)
{
    TextPosition at;
    // The end of the whole step is the fallback when the error names no member or the log has no
    // entry for it.
    if (auto end = log.value_ends.find(path); end != log.value_ends.end())
        at = end->second;
    if (error.place.kind != StepErrorPlace::Kind::End) {
        if (auto members = log.members.find(path);
            members != log.members.end() && error.place.member < members->second.size()) {
            const MemberEnd& member = members->second[error.place.member];
            at = error.place.kind == StepErrorPlace::Kind::MemberKey ? member.key_end : member.value_end;
        }
    }
    return error.text + position_suffix(at);
}

// Keeps a log during the parse, so that decoding errors carry a position just as syntax errors do.
std::expected<Step, std::string> deserialize_step(std::string_view text)
{
    PositionLog log;
    auto value = read_json_text(text, &log);
    if (!value)
        return std::unexpected(value.error().text());
    auto step = decode_step(*value);
    if (!step)
        return std::unexpected(positioned_step_error(step.error(), log, {}));
    return std::move(*step);
}

// Copies recursively. Kinds with no counterpart, binary and discarded, become null.
qel::JsonValue json_to_value(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
    case Json::value_t::binary:
        return qel::JsonValue();
    case Json::value_t::boolean:
        return qel::JsonValue(value.get<bool>());
    case Json::value_t::number_integer: {
        int64_t number = value.get<int64_t>();
        // Non-negative numbers become unsigned, as the text parser makes them, so 5 looks the same
        // from either source.
        return number < 0 ? qel::JsonValue(number) : qel::JsonValue(uint64_t(number));
    }
    case Json::value_t::number_unsigned:
        return qel::JsonValue(value.get<uint64_t>());
    case Json::value_t::number_float: {
        double number = value.get<double>();
        // JSON has no spelling for infinity or NaN, so they turn into null.
        return std::isfinite(number) ? qel::JsonValue(number) : qel::JsonValue();
    }
    case Json::value_t::string:
        return qel::JsonValue(value.get<std::string>());
    case Json::value_t::array: {
        qel::JsonArray elements;
        for (auto& element : value)
            elements.push_back(json_to_value(element));
        return qel::JsonValue(std::move(elements));
    }
    case Json::value_t::object: {
        qel::JsonObject members;
        for (auto& [name, member] : value.items())
            members.emplace_back(name, json_to_value(member));
        return qel::JsonValue(std::move(members));
    }
    }
    return qel::JsonValue();
}

// Opposite direction of `json_to_value`, also recursive; signed and unsigned integers each keep
// their own type.
Json value_to_json(const qel::JsonValue& value)
{
    switch (value.kind()) {
    case qel::JsonKind::Null:
        return nullptr;
    case qel::JsonKind::Bool:
        return *value.as_bool();
    case qel::JsonKind::Int:
        return *value.as_i64();
    case qel::JsonKind::UInt:
        return *value.as_u64();
    case qel::JsonKind::Float: {
        double number = *value.as_f64();
        return std::isfinite(number) ? Json(number) : Json(nullptr);
    }
    case qel::JsonKind::String:
        return *value.as_string();
    case qel::JsonKind::Array: {
        // Starts from an explicit array, so that an empty one stays `[]` and does not become null.
        Json array = Json::array();
        for (auto& element : *value.as_array())
            array.push_back(value_to_json(element));
        return array;
    }
    case qel::JsonKind::Object: {
        // Explicit for the same reason: without members it must stay `{}`.
        Json object = Json::object();
        // A name given twice keeps its later value.
        for (auto& [name, member] : *value.as_object())
            object[name] = value_to_json(member);
        return object;
    }
    }
    return nullptr;
}

} // namespace qel_script_protocol
