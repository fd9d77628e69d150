// Private text helpers of the browser model on top of qel_base/utf8.hpp: ASCII case, single-character case
// mappings and the Unicode alphanumeric test.
#pragma once

#include "qel_base/ascii.hpp"
#include "qel_base/utf8.hpp"
#include <string>
#include <string_view>

namespace wayvane_model::text {

using qel::ascii_lower;
using qel::ascii_lowercase;
using qel::utf8::is_white_space;
using qel::utf8::trim;

// Decodes the scalar value at `pos` and advances `pos`; ill-formed bytes read as one U+FFFD.
inline char32_t next_char(std::string_view text, size_t& pos)
{
    auto step = qel::utf8::decode_step(text.substr(pos));
    pos += step.length;
    return step.scalar;
}

inline bool has_white_space(std::string_view text)
{
    return qel::utf8::contains_white_space(text);
}

constexpr bool is_ascii_digit(char c)
{
    return c >= '0' && c <= '9';
}
constexpr bool is_ascii_alpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii(std::string_view text);
bool starts_with_ascii_ci(std::string_view text, std::string_view prefix);

// Full Unicode lower-casing in the root locale, the same as qel::utf8::to_lower, but without a call into ICU's
// string mapping for text that holds no capital sigma (the one context-dependent mapping).
std::string lowered(std::string_view text);
// The same into a buffer that is reused across calls.
void lower_into(std::string& out, std::string_view text);
// Full Unicode upper-case mapping of one scalar value (one to three characters).
std::string upper_mapping(char32_t c);
// Full Unicode lower-case mapping of one scalar value.
std::string lower_mapping(char32_t c);

// Alphabetic property, or a number (general category Nd, Nl or No).
bool is_unicode_alphanumeric(char32_t c);

} // namespace wayvane_model::text
