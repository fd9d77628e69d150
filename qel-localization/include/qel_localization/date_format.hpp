// Points in time as text for a locale: seven fixed styles for timestamps, and the DATETIME message value. The
// locale-aware form comes from ICU's CLDR data; whenever it cannot be produced a fixed numeric form is written
// instead. Nothing here fails or logs.
#pragma once

#include "qel_localization/fluent/bundle.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace qel_localization {

enum class DateTimeStyle : uint8_t {
    Year = 0,
    YearMonth = 1,
    Month = 2,
    MonthDate = 3,
    YearMonthDate = 4,
    HourMinute = 5,
    HourMinuteSecond = 6,
};

// Days since 1970-01-01 to a proleptic Gregorian date.
FluentDateTime::Date date_from_epoch_count(int64_t days);

// Seconds since the epoch (UTC) in one of the seven styles, for a locale tag. Formatters are cached per thread by
// (tag, style), failures included.
std::string format_datetime_for_tag(std::string_view tag, DateTimeStyle style, double seconds);

// The fixed form of a DATETIME value: "Y-MM-DD", "HH:mm" or "HH:mm:SS", joined by a space.
std::string plain_datetime_text(const FluentDateTime& value);

// The localized text of a DATETIME value through the bundle's memo, or the plain form.
std::string format_fluent_datetime(const FluentDateTime& value, fluent::Bundle& bundle);

} // namespace qel_localization
