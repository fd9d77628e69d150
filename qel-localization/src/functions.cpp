/*
 * Turns the arguments of two message functions into typed values, a number or a date with a time,
 * and holds the strict text parsers they rely on. The parsers check the shape of the text before
 * its ranges and give nullopt on a mismatch. The number function answers input it can't use with
 * an error value, while the date function hands its first argument back unchanged and reports an
 * error just when there is no argument. Nothing is formatted here: the results carry options and
 * styles along with the value.
 */
#include "qel_localization/functions.hpp"

#include "qel_localization/date_format.hpp"

#include "qel_base/number_text.hpp"
#include "qel_base/saturating_cast.hpp"
#include "qel_base/utf8.hpp"

#include <cmath>

namespace qel_localization {

namespace {

const fluent::Value* named_value(const fluent::NamedValues& named, std::string_view name)
{
    // The scan runs to the end instead of stopping at the first match, so the last of two equal
    // names wins. The pointer refers into the given list and is valid as long as that list is.
    const fluent::Value* found = nullptr;
    for (const auto& [key, value] : named) {
        if (key == name)
            found = &value;
    }
    return found;
}

unsigned two_digits(std::string_view part)
{
    // Reads two characters without checking them, so callers run all_digits first. "07" gives 0 *
    // 10 + 7 = 7.
    return unsigned(part[0] - '0') * 10 + unsigned(part[1] - '0');
}

bool all_digits(std::string_view part, size_t length)
{
    if (part.size() != length)
        return false;
    for (char c : part) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

} // namespace

std::optional<uint8_t> parse_style_option(const fluent::Value* value)
{
    // An absent option and one that isn't a string both end as nullopt, which lets
    // datetime_function apply its default.
    const auto* text = value ? std::get_if<std::string>(value) : nullptr;
    if (!text)
        return std::nullopt;
    if (*text == "full" || *text == "long")
        return FluentDateTime::style_long;
    if (*text == "medium")
        return FluentDateTime::style_medium;
    if (*text == "short")
        return FluentDateTime::style_short;
    if (*text == "none")
        return FluentDateTime::style_none;
    return std::nullopt;
}

std::optional<FluentDateTime::Date> parse_date_text(std::string_view text)
{
    size_t first = text.find('-');
    if (first == std::string_view::npos)
        return std::nullopt;
    size_t second = text.find('-', first + 1);
    // Exactly two hyphens are accepted. "2024-05-06" splits at offsets 4 and 7; a leading hyphen
    // leaves the year empty, which the digit check then refuses.
    if (second == std::string_view::npos || text.find('-', second + 1) != std::string_view::npos)
        return std::nullopt;
    auto year = text.substr(0, first), month = text.substr(first + 1, second - first - 1),
         day = text.substr(second + 1);
    if (!all_digits(year, 4) || !all_digits(month, 2) || !all_digits(day, 2))
        return std::nullopt;
    unsigned m = two_digits(month), d = two_digits(day);
    if (m < 1 || m > 12 || d < 1 || d > 31)
        return std::nullopt;
    // The year is read as two pairs: "2024" gives 20 * 100 + 24.
    int32_t y = int32_t(two_digits(year.substr(0, 2)) * 100 + two_digits(year.substr(2)));
    return FluentDateTime::Date { y, uint8_t(m), uint8_t(d) };
}

std::optional<FluentDateTime::Time> parse_time_text(std::string_view text)
{
    std::string_view parts[3];
    size_t count = 0;
    while (true) {
        // Tested before the part is stored, so a fourth part returns here and can't write past the
        // array.
        if (count == 3)
            return std::nullopt;
        // For the last part colon is npos, and substr then takes the rest of the text.
        size_t colon = text.find(':');
        parts[count++] = text.substr(0, colon);
        if (colon == std::string_view::npos)
            break;
        text.remove_prefix(colon + 1);
    }
    if (count < 2)
        return std::nullopt;
    for (size_t i = 0; i < count; ++i) {
        if (!all_digits(parts[i], 2))
            return std::nullopt;
    }
    unsigned hour = two_digits(parts[0]), minute = two_digits(parts[1]);
    // Seconds are optional: "09:30" gives 9, 30 and 0. "9:30" fails earlier, as every part needs
    // two digits.
    unsigned second = count == 3 ? two_digits(parts[2]) : 0;
    if (hour >= 24 || minute >= 60 || second >= 60)
        return std::nullopt;
    return FluentDateTime::Time { uint8_t(hour), uint8_t(minute), uint8_t(second) };
}

fluent::Value number_function(std::span<const fluent::Value> positional, const fluent::NamedValues& named)
{
    if (positional.empty())
        return fluent::ErrorValue {};
    fluent::Number number;
    if (const auto* text = std::get_if<std::string>(&positional[0])) {
        auto parsed = qel::parse_float(*text);
        if (!parsed)
            return fluent::ErrorValue {};
        number.value = *parsed;
    } else if (const auto* given = std::get_if<fluent::Number>(&positional[0])) {
        // A number keeps the options it already carries, and the named ones are merged into those;
        // parsed text starts from default options.
        number = *given;
    } else {
        return fluent::ErrorValue {};
    }
    fluent::merge_number_options(number.options, named);
    return number;
}

fluent::Value datetime_function(std::span<const fluent::Value> positional, const fluent::NamedValues& named)
{
    if (positional.empty())
        return fluent::ErrorValue {};
    FluentDateTime value;
    if (const auto* given = std::get_if<std::string>(&positional[0])) {
        std::string_view text = qel::utf8::trim(*given);
        // The first "T" or space divides date from time. Once it is found, both halves must parse,
        // or the argument is returned whole.
        size_t split = text.find_first_of("T ");
        if (split != std::string_view::npos) {
            value.date = parse_date_text(text.substr(0, split));
            value.time = parse_time_text(text.substr(split + 1));
            if (!value.date || !value.time)
                return positional[0];
        } else if (text.find('-') != std::string_view::npos) {
            value.date = parse_date_text(text);
            if (!value.date)
                return positional[0];
        } else {
            value.time = parse_time_text(text);
            if (!value.time)
                return positional[0];
        }
    } else if (const auto* number = std::get_if<fluent::Number>(&positional[0])) {
        // NaN and the infinities stand for no second count, so they go back as they came.
        if (!std::isfinite(number->value))
            return positional[0];
        int64_t s = qel::saturating_cast<int64_t>(number->value);
        // Division truncates toward zero, so a negative remainder takes one more day off to get
        // the floor. For s = -1 the quotient is 0 and the remainder -1: days is -1 and sod 86399,
        // which is 23:59:59 of the day before the epoch.
        int64_t days = s / 86400 - (s % 86400 < 0 ? 1 : 0);
        int64_t sod = s - days * 86400;
        value.date = date_from_epoch_count(days);
        value.time = FluentDateTime::Time { uint8_t(sod / 3600), uint8_t((sod / 60) % 60), uint8_t(sod % 60) };
    } else {
        return positional[0];
    }
    auto date_style = parse_style_option(named_value(named, "dateStyle"));
    auto time_style = parse_style_option(named_value(named, "timeStyle"));
    // A part that is missing gets style_none whatever the options ask for. A part that is present
    // falls back to medium for dates and short for times when its option is absent or unknown.
    value.date_style = value.date ? date_style.value_or(FluentDateTime::style_medium) : FluentDateTime::style_none;
    value.time_style = value.time ? time_style.value_or(FluentDateTime::style_short) : FluentDateTime::style_none;
    return value;
}

} // namespace qel_localization
