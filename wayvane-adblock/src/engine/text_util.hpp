// Small ASCII text helpers shared by the engine's translation units.
#pragma once

#include "qel_base/ascii.hpp"
#include "qel_base/hash.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace wayvane_adblock::engine::detail {

inline bool is_ascii_space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

inline std::string_view trim_ascii(std::string_view text)
{
    while (!text.empty() && is_ascii_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_ascii_space(text.back()))
        text.remove_suffix(1);
    return text;
}

using qel::ascii_lower;
using qel::ascii_lowercase;

inline bool is_alnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Characters that make up a token of a URL, after lower-casing.
inline bool is_token_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '%';
}

// "^" in a filter: anything but a letter, a digit or one of "_-.%".
inline bool is_separator(char c)
{
    return !is_alnum(c) && c != '_' && c != '-' && c != '.' && c != '%';
}

inline bool is_ascii(std::string_view text)
{
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

inline uint32_t token_hash(std::string_view token)
{
    uint32_t h = qel::fnv1a32(token);
    return h == 0 ? 1 : h;
}

} // namespace wayvane_adblock::engine::detail
