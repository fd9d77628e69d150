/*
 * Independent helpers over the spec value types: they supply a default window, merge accessible
 * properties, check and print dates and clock times, and strip a URL's scheme.
 */
#include "qel_spec/spec_values.hpp"
#include "qel_spec/window_spec.hpp"

#include <fmt/format.h>

namespace qel_spec {

WindowSpec default_app_spec()
{
    WindowSpec spec;
    spec.title = "Qel";
    return spec;
}

void merge_accessible_props(AccessibleProps& target, const AccessibleProps& update)
{
    for (auto field : { &AccessibleProps::label, &AccessibleProps::description, &AccessibleProps::help_text,
             &AccessibleProps::identifier }) {
        if (update.*field)
            target.*field = update.*field;
    }
    if (update.role)
        target.role = update.role;
    // Both flags can be turned on here but not off: an update holding false leaves a true target
    // true, unlike the fields around them, where a set value replaces the old one.
    target.hidden = target.hidden || update.hidden;
    target.second_flag = target.second_flag || update.second_flag;
    if (update.selected)
        target.selected = update.selected;
}

std::optional<CalendarDate> date_from_ymd(int32_t year, uint8_t month, uint8_t day)
{
    // The month has to be checked before the table lookup below, which indexes with month - 1.
    if (month < 1 || month > 12 || day == 0)
        return std::nullopt;
    // 1900 divides by 100 but not by 400, so it is no leap year; 2000 is one.
    bool leap = year % 400 == 0 || (year % 4 == 0 && year % 100 != 0);
    constexpr uint8_t lengths[12] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    uint8_t length = month == 2 && leap ? 29 : lengths[month - 1];
    if (day > length)
        return std::nullopt;
    return CalendarDate { year, month, day };
}

ClockTime clock_time_from_seconds(int64_t seconds)
{
    int64_t value = seconds % 86'400;
    // The remainder keeps the sign of a negative count, so -1 becomes 86,399 and reads as
    // 23:59:59.
    if (value < 0)
        value += 86'400;
    return { static_cast<uint8_t>(value / 3600), static_cast<uint8_t>(value / 60 % 60),
        static_cast<uint8_t>(value % 60) };
}

std::string date_text(const CalendarDate& date)
{
    return fmt::format("{:04}-{:02}-{:02}", date.year, date.month, date.day);
}

std::string clock_time_text(const ClockTime& time)
{
    if (time.second == 0)
        return fmt::format("{:02}:{:02}", time.hour, time.minute);
    return fmt::format("{:02}:{:02}:{:02}", time.hour, time.minute, time.second);
}

std::string split_url_scheme(std::string_view text)
{
    size_t marker = text.find("://");
    if (marker == std::string_view::npos)
        return std::string(text);
    return std::string(text.substr(marker + 3));
}

} // namespace qel_spec
