/*
 * Turns doubles into text and back without regard to the locale. Shortest formatting splits a
 * value into digits and a decimal exponent, then lays them out with or without an exponent; fixed
 * formatting goes straight to `to_chars`. Parsing checks the grammar by hand before `from_chars`
 * computes the value. Non-finite values are dealt with first on each path, so the digit code sees
 * finite ones only.
 */
#include "qel_base/number_text.hpp"

#include "qel_base/ascii.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qel {

namespace {

// nullopt means the value is finite and the caller must format it itself.
std::optional<std::string> non_finite_text(double value, const NonFiniteSpelling& spelling)
{
    if (std::isnan(value))
        return std::string(spelling.nan);
    if (std::isinf(value))
        return std::string(value > 0 ? spelling.infinity : spelling.negative_infinity);
    return std::nullopt;
}

// The shortest round-trip digits of a finite value and its decimal exponent: value = 0.d1d2d3… × 10^exponent.
struct ShortestDigits {
    bool negative { false };
    std::string digits; // no leading or trailing zeros; "0" for zero
    int exponent { 0 };
};

// Takes the scientific form apart: 1234.5 is written as "1.2345e+03" and gives digits "12345" with
// exponent 4. NaN and infinity must be excluded beforehand, as their text has no 'e' to split at.
ShortestDigits shortest_digits(double value)
{
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view text(buffer, result.ptr - buffer); // "-d.ddde+XX"
    ShortestDigits out;
    if (text.front() == '-') {
        out.negative = true;
        text.remove_prefix(1);
    }
    size_t e = text.find('e');
    std::string_view mantissa = text.substr(0, e);
    int exponent = 0;
    std::string_view exponent_text = text.substr(e + 1);
    // from_chars accepts a leading '-' but not a '+'.
    if (exponent_text.front() == '+')
        exponent_text.remove_prefix(1);
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
    for (char c : mantissa) {
        if (c != '.')
            out.digits.push_back(c);
    }
    // The size test keeps the single "0" that stands for zero.
    while (out.digits.size() > 1 && out.digits.back() == '0')
        out.digits.pop_back();
    // Scientific form has one digit before the point and 0.d form has none, hence the added 1. For
    // zero, exponent 1 makes `positional` print "0" and not "0.0".
    out.exponent = value == 0 ? 1 : exponent + 1;
    return out;
}

// Places the point by comparing the exponent with the digit count. Digits "12" give "0.012" for
// exponent -1, "1.2" for exponent 1 and "1200" for exponent 4.
std::string positional(const ShortestDigits& d)
{
    std::string out = d.negative ? "-" : "";
    int n = int(d.digits.size());
    if (d.exponent <= 0) {
        out += "0.";
        out.append(size_t(-d.exponent), '0');
        out += d.digits;
    } else if (d.exponent >= n) {
        out += d.digits;
        out.append(size_t(d.exponent - n), '0');
    } else {
        out.append(d.digits, 0, size_t(d.exponent));
        out += '.';
        out.append(d.digits, size_t(d.exponent));
    }
    return out;
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

std::string format_shortest(double value, const NonFiniteSpelling& spelling)
{
    if (auto text = non_finite_text(value, spelling))
        return *text;
    // No exponent is ever written: 1e21 becomes a 1 with 21 zeros. Negative zero keeps its sign as
    // "-0".
    return positional(shortest_digits(value));
}

std::string format_shortest_debug(double value, const NonFiniteSpelling& spelling)
{
    if (auto text = non_finite_text(value, spelling))
        return *text;
    double magnitude = std::fabs(value);
    ShortestDigits d = shortest_digits(value);
    // Values in this range are written without an exponent, and whole ones get ".0" to show that
    // they are floats: 1 gives "1.0", while 1e16 gives "1e16".
    if (magnitude == 0 || (magnitude >= 1e-4 && magnitude < 1e16)) {
        std::string out = positional(d);
        if (out.find('.') == std::string::npos)
            out += ".0";
        return out;
    }
    std::string out = d.negative ? "-" : "";
    out += d.digits[0];
    if (d.digits.size() > 1) {
        out += '.';
        out.append(d.digits, 1);
    }
    out += 'e';
    // Undoes the shift made in `shortest_digits`, because one digit now stands before the point:
    // 0.00001234 has exponent -4 there and prints as "1.234e-5".
    out += format_integer(d.exponent - 1);
    return out;
}

std::string format_fixed(double value, int digits, const NonFiniteSpelling& spelling)
{
    if (auto text = non_finite_text(value, spelling))
        return *text;
    if (digits < 0)
        digits = 0;
    // Up to 1e308 integral digits plus the requested fraction.
    std::string out(size_t(330 + digits), '\0');
    // The largest double has 309 integral digits; with sign, point and fraction it still fits the
    // buffer, so the result's error code needs no check.
    auto result = std::to_chars(out.data(), out.data() + out.size(), value, std::chars_format::fixed, digits);
    out.resize(size_t(result.ptr - out.data()));
    return out;
}

// Reads an optional sign, digits with an optional point, and an optional exponent. "5." and ".5"
// pass; ".", "1e" and text with surrounding spaces do not. A magnitude beyond the range of double
// is no failure: it gives infinity or zero.
std::optional<double> parse_double(std::string_view text, const NonFiniteSpelling& spelling)
{
    // An empty spelling means the caller reads no such value.
    if (!spelling.nan.empty() && text == spelling.nan)
        return std::numeric_limits<double>::quiet_NaN();
    if (!spelling.infinity.empty()
        && (text == spelling.infinity || (!text.empty() && text.front() == '+' && text.substr(1) == spelling.infinity)))
        return std::numeric_limits<double>::infinity();
    if (!spelling.negative_infinity.empty() && text == spelling.negative_infinity)
        return -std::numeric_limits<double>::infinity();

    // The sign is taken off because from_chars refuses '+'. It is put back at the end, so "-0"
    // yields negative zero.
    std::string_view body = text;
    bool negative = false;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    // Check the grammar here: from_chars alone would also take "inf", "nan" and hexadecimal-looking forms.
    size_t i = 0;
    size_t mantissa_digits = 0;
    // Positions count digits from the text's start, so they stay far below 2^62 whatever the text's length.
    std::optional<int64_t> first_significant; // position of the first non-zero digit
    // Positions run on across the point: in "0.0012" the point is at 1 and the first non-zero
    // digit at 3. Their difference, -2, is the exponent of the form 0.12 × 10^-2.
    int64_t integral_digits = 0;
    while (i < body.size() && is_digit(body[i])) {
        if (body[i] != '0' && !first_significant)
            first_significant = integral_digits;
        ++integral_digits;
        ++mantissa_digits;
        ++i;
    }
    int64_t point = integral_digits;
    if (i < body.size() && body[i] == '.') {
        ++i;
        int64_t fraction = 0;
        while (i < body.size() && is_digit(body[i])) {
            if (body[i] != '0' && !first_significant)
                first_significant = point + fraction;
            ++fraction;
            ++mantissa_digits;
            ++i;
        }
    }
    if (mantissa_digits == 0)
        return std::nullopt;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-'))
            ++i;
        size_t digits_start = i;
        while (i < body.size() && is_digit(body[i]))
            ++i;
        if (i == digits_start)
            return std::nullopt;
    }
    if (i != body.size())
        return std::nullopt;

    double value = 0;
    // On an out-of-range result from_chars leaves `value` untouched and does not tell overflow
    // from underflow, so the branch below has to work that out.
    auto result = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
        // Decide the direction from the decimal magnitude: the exponent of the first significant digit. The written
        // exponent may be anything up to ±2^63 and beyond; held within ±2^62 it still lies far outside any double's
        // range, and adding the digits' offset cannot overflow.
        constexpr int64_t exponent_bound = int64_t(1) << 62;
        int64_t exponent = 0;
        size_t e = body.find_first_of("eE");
        if (e != std::string_view::npos) {
            std::string_view exponent_text = body.substr(e + 1);
            if (!exponent_text.empty() && exponent_text.front() == '+')
                exponent_text.remove_prefix(1);
            auto r = std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
            // from_chars also leaves `exponent` untouched when it does not fit, so only the sign
            // of its text decides the bound.
            if (r.ec == std::errc::result_out_of_range)
                exponent = exponent_text.front() == '-' ? -exponent_bound : exponent_bound;
            exponent = std::clamp(exponent, -exponent_bound, exponent_bound);
        }
        // For "1e400" this is 400 + (1 - 0) = 401, so infinity; for "0.01e-400" it is -400 + (1 -
        // 2) = -401, so zero. Without a non-zero digit the value is zero whatever the exponent
        // says.
        int64_t magnitude = first_significant ? exponent + (point - *first_significant) : 0;
        value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (result.ec != std::errc() || result.ptr != body.data() + body.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

// Accepts "inf", "infinity" and "nan" in any letter case and with either sign, then leaves numbers
// to `parse_double`. The sign of a NaN is dropped.
std::optional<double> parse_float(std::string_view text)
{
    std::string_view body = text;
    bool negative = false;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    auto is_word = [&](std::string_view word) { return ascii_equal_ignoring_case(body, word); };
    if (is_word("inf") || is_word("infinity"))
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (is_word("nan"))
        return std::numeric_limits<double>::quiet_NaN();
    // Non-finite words were handled above: what is left must be made of number characters only.
    for (char c : body) {
        // Letters other than e stop here, so that no non-finite spelling made of them can match in
        // `parse_double`. An empty body gets through and is refused there for lack of digits.
        if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-'))
            return std::nullopt;
    }
    // The whole text is passed, sign included, since `parse_double` strips and applies the sign
    // itself.
    return parse_double(text);
}

} // namespace qel
