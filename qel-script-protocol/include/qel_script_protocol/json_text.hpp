// The JSON reader of the automation protocol. Unlike the strict reader of stored documents it keeps repeated object
// members (the step reader reports them in its own words) and notes where the members of the outer values ended, so
// that a step's decoding error can name the line and column at which the reader stood. Never logs.
#pragma once

#include "qel_base/strict_json.hpp"

#include <cstddef>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qel_script_protocol {

// A 1-based line and the 1-based column (in bytes) of the last byte read; column 0 before any byte of the line.
struct TextPosition {
    size_t line { 1 };
    size_t column { 0 };
    friend bool operator==(const TextPosition&, const TextPosition&) = default;
};

std::string position_suffix(TextPosition at);

// Where one member of a container ended: after its key (objects only) and after its value.
struct MemberEnd {
    TextPosition key_end;
    TextPosition value_end;
};

// Positions of the values at the top two levels of a document, by their index path from the root ({} is the root).
struct PositionLog {
    std::map<std::vector<size_t>, TextPosition> value_ends;
    std::map<std::vector<size_t>, std::vector<MemberEnd>> members;
};

struct JsonTextError {
    std::string message;
    TextPosition at;
    // The message with " at line L column C".
    std::string text() const { return message + position_suffix(at); }
};

inline constexpr size_t json_nesting_limit = 128;

// Reads exactly one JSON value; only white space may follow it. Object members keep their order and repetitions.
[[nodiscard]] std::expected<qel::JsonValue, JsonTextError> read_json_text(
    std::string_view text, PositionLog* log = nullptr);

} // namespace qel_script_protocol
