// Reading a step from JSON, leniently (unknown fields are skipped) and strictly (a missing, repeated or mistyped field
// ends the read with one text). The texts are those an automation client sees after "bad request: ".
#pragma once

#include "qel_base/strict_json.hpp"
#include "qel_script_protocol/json_text.hpp"
#include "qel_script_protocol/step.hpp"

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace qel_script_protocol {

// Where a text reader stood when the failure was found: at the end of the step's value, or at one of its members
// (the tag's value, or the key of a repeated tag).
struct StepErrorPlace {
    enum class Kind : uint8_t {
        End,
        MemberValue,
        MemberKey,
    };
    Kind kind { Kind::End };
    size_t member { 0 };
};

struct StepDecodeError {
    std::string text;
    StepErrorPlace place;
};

[[nodiscard]] std::expected<Step, StepDecodeError> decode_step(const qel::JsonValue& value);

// Reads a step from a value held in memory; the error has no position.
[[nodiscard]] std::expected<Step, std::string> deserialize_step_value(const qel::JsonValue& value);
[[nodiscard]] std::expected<Step, std::string> deserialize_step_value(const Json& value);
[[nodiscard]] inline std::expected<Step, std::string> step_from_value(const Json& value)
{
    return deserialize_step_value(value);
}

// Reads a step from JSON text holding only the step; the error ends with the reader's position.
[[nodiscard]] std::expected<Step, std::string> deserialize_step(std::string_view text);

// The error text with the reader's position, for a step read from text whose positions `log` holds under `path`.
std::string positioned_step_error(
    const StepDecodeError& error, const PositionLog& log, const std::vector<size_t>& path);

// The position of the op name, or the text listing all 62 names.
[[nodiscard]] std::expected<size_t, std::string> match_op_name(std::string_view name);

// How a value is described in an error ("unit value", "integer `5`", "string \"x\"", …).
std::string describe_json_value(const qel::JsonValue& value);

// The generic value of a JSON value built in memory, and back.
qel::JsonValue json_to_value(const Json& value);
Json value_to_json(const qel::JsonValue& value);

} // namespace qel_script_protocol
