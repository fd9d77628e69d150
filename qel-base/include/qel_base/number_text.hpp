// Number text that never depends on the C locale (GTK calls setlocale): everything goes through std::to_chars and
// std::from_chars. Never use printf, strtod or iostreams for numbers. Floats are written as Rust writes them, since
// stored files and required texts follow that form.
#pragma once

#include <charconv>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace qel {

// How a caller spells the non-finite values, both when writing and when reading. The default is Rust's.
struct NonFiniteSpelling {
    std::string_view infinity { "inf" };
    std::string_view negative_infinity { "-inf" };
    std::string_view nan { "NaN" };
};

// The shortest decimal text that reads back as the same double, in positional notation without an exponent: 100,
// 12.5, 0.0001, -0 for negative zero (Rust's `{}`).
std::string format_shortest(double value, const NonFiniteSpelling& spelling = {});

// Rust's `{:?}` form: the shortest digits, always showing a float: 1.0 and -0.0 keep ".0"; magnitudes of 1e16 or
// more, or below 1e-4 and not zero, use an exponent with a lower-case e and no plus sign (1e16, 1.5e-5).
std::string format_shortest_debug(double value, const NonFiniteSpelling& spelling = {});

// Exactly `digits` digits after the point, correctly rounded from the double's exact value (Rust's `{:.N}`).
std::string format_fixed(double value, int digits, const NonFiniteSpelling& spelling = {});

template<std::integral I> std::string format_integer(I value)
{
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// The whole text as an integer of type I: an optional sign ("+" or, for signed types, "-") then decimal digits.
// None for an empty text, any other character, or a value out of range.
template<std::integral I> std::optional<I> parse_integer(std::string_view text)
{
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-')
            return std::nullopt;
    }
    I value {};
    auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The whole text as a double: an optional "+" or "-", digits with an optional point (at least one digit), an
// optional exponent; or one of the caller's non-finite spellings ("+" may precede the infinity). A magnitude too large
// reads as an infinity and one too small as zero, as Rust does. None for anything else.
std::optional<double> parse_double(std::string_view text, const NonFiniteSpelling& spelling = {});

// The whole text as a double in Rust's `str::parse::<f64>` syntax: an optional sign, then decimal digits with an
// optional point and exponent, or "inf", "infinity" or "nan" in any letter case. No surrounding blanks.
std::optional<double> parse_float(std::string_view text);

} // namespace qel
