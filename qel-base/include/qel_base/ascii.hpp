// ASCII-only character helpers for protocol text (schemes, header names, host names, filter options), where case
// rules are fixed by a format and must not depend on locale or Unicode data. Never use these for text shown to
// users: that folds through ICU (utf8.hpp).
#pragma once

#include <string>
#include <string_view>

namespace qel {

constexpr char ascii_lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The text with A-Z lowered; every other byte, UTF-8 included, is kept as it is.
inline std::string ascii_lowercase(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = ascii_lower(c);
    return out;
}

constexpr bool ascii_equal_ignoring_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i]))
            return false;
    }
    return true;
}

// The value of a hexadecimal digit of either case, or -1 for any other byte.
constexpr int ascii_hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Replaces each "%" followed by two hexadecimal digits with the byte they name; any other "%" stays as it is. The
// result is bytes, not checked as UTF-8.
inline std::string percent_decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = ascii_hex_value(text[i + 1]);
            int low = ascii_hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

} // namespace qel
