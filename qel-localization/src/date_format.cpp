/*
 * Turns timestamps and FluentDateTime values into localized text through ICU.
 * format_datetime_for_tag splits seconds into a date and a time of day, while
 * format_fluent_datetime starts from separate fields; both end in format_with, which joins the
 * fields into the milliseconds that ICU expects. Formatters are memoized, per thread by tag and
 * style in the first case and per bundle by the two lengths in the second. Whenever ICU cannot
 * serve a request, the plain functions write digits in a fixed order instead, so a caller always
 * gets text.
 */
#include "qel_localization/date_format.hpp"

#include "formatter_memo.hpp"
#include "qel_base/number_text.hpp"
#include "qel_base/saturating_cast.hpp"

#include <cmath>
#include <fmt/format.h>
#include <map>

namespace qel_localization {

namespace {

constexpr int32_t min_year = -9999;
constexpr int32_t max_year = 9999;

int64_t floor_div(int64_t a, int64_t b)
{
    // Division truncates toward zero, so a negative inexact quotient is one too high: -1 / 86400
    // gives 0, and the correction makes it -1, the day before the epoch.
    int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Days since 1970-01-01 of a proleptic Gregorian date (the inverse of date_from_epoch_count).
int64_t days_from_civil(int64_t year, unsigned month, unsigned day)
{
    // Counts years from March, so January and February belong to the year before and the leap day
    // falls at the very end.
    year -= month <= 2;
    int64_t era = floor_div(year, 400);
    int64_t yoe = year - era * 400;
    // Day of the March-based year, from 0. January is month 10 there, so 1 January gives (153 * 10
    // + 2) / 5 + 1 - 1 = 306.
    int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and the epoch.
    // For 1970-01-01 the sum is 4 * 146097 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

bool is_leap(int32_t year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

unsigned days_in_month(int32_t year, unsigned month)
{
    static constexpr unsigned days[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    // The month must be 1 to 12, because it indexes the table directly.
    return month == 2 && is_leap(year) ? 29 : days[month - 1];
}

std::string plain_year(int32_t year)
{
    // The width counts the sign, so year 5 becomes "0005" and year -5 becomes "-005".
    return fmt::format("{:04}", year);
}

std::string two(unsigned value)
{
    return fmt::format("{:02}", value);
}

// The whole date and the times take the locale's own medium patterns; partial dates take its best pattern for the
// fields at medium length (abbreviated month names).
std::unique_ptr<icu::DateFormat> style_formatter(const icu::Locale& locale, DateTimeStyle style)
{
    switch (style) {
    case DateTimeStyle::Year:
        return make_date_formatter(locale, "y");
    case DateTimeStyle::YearMonth:
        return make_date_formatter(locale, "yMMM");
    case DateTimeStyle::Month:
        return make_date_formatter(locale, "MMM");
    case DateTimeStyle::MonthDate:
        return make_date_formatter(locale, "MMMd");
    case DateTimeStyle::YearMonthDate:
        return make_date_formatter(locale, icu::DateFormat::kMedium, icu::DateFormat::kNone);
    case DateTimeStyle::HourMinute:
        return make_date_formatter(locale, icu::DateFormat::kNone, icu::DateFormat::kShort);
    case DateTimeStyle::HourMinuteSecond:
        return make_date_formatter(locale, icu::DateFormat::kNone, icu::DateFormat::kMedium);
    }
    return nullptr;
}

std::string plain_style_text(
    DateTimeStyle style, const FluentDateTime::Date& date, unsigned hour, unsigned minute, unsigned second)
{
    switch (style) {
    case DateTimeStyle::Year:
        return plain_year(date.year);
    case DateTimeStyle::YearMonth:
        return plain_year(date.year) + "-" + two(date.month);
    case DateTimeStyle::Month:
        return two(date.month);
    case DateTimeStyle::MonthDate:
        return two(date.month) + "-" + two(date.day);
    case DateTimeStyle::YearMonthDate:
        return plain_year(date.year) + "-" + two(date.month) + "-" + two(date.day);
    case DateTimeStyle::HourMinute:
        return two(hour) + ":" + two(minute);
    case DateTimeStyle::HourMinuteSecond:
        return two(hour) + ":" + two(minute) + ":" + two(second);
    }
    return {};
}

std::string format_with(
    const icu::DateFormat& formatter, const FluentDateTime::Date& date, unsigned hour, unsigned minute, unsigned second)
{
    // The fields are counted as if they were UTC. A second of 60 simply runs over into the next
    // minute.
    double millis
        = (double(days_from_civil(date.year, date.month, date.day)) * 86400.0 + hour * 3600.0 + minute * 60.0 + second)
        * 1000.0;
    icu::UnicodeString out;
    formatter.format(millis, out);
    std::string text;
    out.toUTF8String(text);
    return text;
}

// Per thread: (tag, style) to a formatter, or null when the tag or style cannot be served, so a bad tag costs one
// failed build per run rather than one per call.
thread_local std::map<std::pair<std::string, uint8_t>, std::unique_ptr<icu::DateFormat>, std::less<>> t_date_formatters;

} // namespace

FluentDateTime::Date date_from_epoch_count(int64_t n)
{
    // Moves the origin to 0000-03-01, so each 400-year era starts right after a possible leap day.
    int64_t z = n + 719468;
    // Lowering a negative count by 146096 first makes the truncating division round down.
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    // Takes the leap days out of the day count before dividing by 365. For n = 0, doe is 135080
    // and (135080 - 92 + 3 - 0) / 365 gives year 369 of era 4.
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Month counted from March: day 306 gives 1532 / 153 = 10, which is January. The last step
    // then adds 1 to the year, so 369 + 1600 becomes 1970.
    int64_t mp = (5 * doy + 2) / 153;
    int64_t day = doy - (153 * mp + 2) / 5 + 1;
    int64_t month = mp < 10 ? mp + 3 : mp - 9;
    int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    return { qel::saturating_cast<int32_t>(year), uint8_t(month), uint8_t(day) };
}

std::string format_datetime_for_tag(std::string_view tag, DateTimeStyle style, double seconds)
{
    // NaN and the infinities have no date, so they are written as numbers.
    if (!std::isfinite(seconds))
        return qel::format_shortest(seconds);
    // Rounding down keeps times before the epoch in the right second: -0.5 becomes -1, which is
    // day -1 with 86399 seconds, or 1969-12-31 23:59:59.
    int64_t s = qel::saturating_cast<int64_t>(std::floor(seconds));
    int64_t days = floor_div(s, 86400);
    int64_t sod = s - days * 86400;
    auto date = date_from_epoch_count(days);
    unsigned hour = unsigned(sod / 3600), minute = unsigned((sod / 60) % 60), second = unsigned(sod % 60);
    // Checked before the memo is consulted, so years ICU is not asked to write never cause a
    // formatter to be built.
    if (date.year < min_year || date.year > max_year)
        return plain_style_text(style, date, hour, minute, second);

    auto key = std::pair<std::string, uint8_t>(std::string(tag), uint8_t(style));
    auto it = t_date_formatters.find(key);
    if (it == t_date_formatters.end()) {
        std::unique_ptr<icu::DateFormat> formatter;
        if (auto locale = parse_locale(tag))
            formatter = style_formatter(*locale, style);
        it = t_date_formatters.emplace(std::move(key), std::move(formatter)).first;
    }
    if (!it->second)
        return plain_style_text(style, date, hour, minute, second);
    return format_with(*it->second, date, hour, minute, second);
}

std::string plain_datetime_text(const FluentDateTime& value)
{
    std::string text;
    // A value with only one part gives only that part, and one with neither gives empty text.
    if (value.date)
        text = plain_year(value.date->year) + "-" + two(value.date->month) + "-" + two(value.date->day);
    if (value.time) {
        if (!text.empty())
            text += ' ';
        text += two(value.time->hour) + ":" + two(value.time->minute);
        // Seconds of zero are left out, so 09:30:00 reads "09:30".
        if (value.time->second != 0)
            text += ":" + two(value.time->second);
    }
    return text;
}

std::string format_fluent_datetime(const FluentDateTime& value, fluent::Bundle& bundle)
{
    auto& memo = formatter_memo(bundle);
    // One byte per style. Adding 1 before the cast wraps 255 (none) to 0, so a date style of 0
    // with no time gives 1 << 8 | 0 = 256.
    uint16_t key = uint16_t(uint8_t(value.date_style + 1)) << 8 | uint8_t(value.time_style + 1);
    auto it = memo.dates.find(key);
    if (it == memo.dates.end()) {
        const auto& locale = memo_locale(bundle);
        if (!locale)
            return plain_datetime_text(value);
        // The date takes its own length; the time only its precision, never a zone.
        auto date_style = value.date_style == FluentDateTime::style_none ? icu::DateFormat::kNone
            : value.date_style == FluentDateTime::style_long             ? icu::DateFormat::kLong
            : value.date_style == FluentDateTime::style_short            ? icu::DateFormat::kShort
                                                                         : icu::DateFormat::kMedium;
        auto time_style = value.time_style == FluentDateTime::style_none ? icu::DateFormat::kNone
            : value.time_style == FluentDateTime::style_short            ? icu::DateFormat::kShort
                                                                         : icu::DateFormat::kMedium;
        // With both lengths off ICU would have nothing to write, so the value's own parts are
        // shown.
        if (date_style == icu::DateFormat::kNone && time_style == icu::DateFormat::kNone)
            return plain_datetime_text(value);
        std::unique_ptr<icu::DateFormat> formatter;
        {
            MemoUse use(memo);
            formatter = make_date_formatter(*locale, date_style, time_style);
        }
        // A failed build is tried again next time rather than remembered.
        if (!formatter)
            return plain_datetime_text(value);
        it = memo.dates.emplace(key, std::move(formatter)).first;
    }
    // ICU formats a full instant, so a part the value lacks is filled with the epoch date or
    // midnight.
    FluentDateTime::Date date = value.date.value_or(FluentDateTime::Date { 1970, 1, 1 });
    FluentDateTime::Time time = value.time.value_or(FluentDateTime::Time { 0, 0, 0 });
    // The month is tested before days_in_month runs, since that reads its table by month.
    // Impossible dates such as 30 February go to the plain text; converting them to an instant
    // would silently show another day.
    if (time.hour > 23 || time.minute > 59 || time.second > 60 || date.year < min_year || date.year > max_year
        || date.month < 1 || date.month > 12 || date.day < 1 || date.day > days_in_month(date.year, date.month))
        return plain_datetime_text(value);
    return format_with(*it->second, date, time.hour, time.minute, time.second);
}

} // namespace qel_localization
