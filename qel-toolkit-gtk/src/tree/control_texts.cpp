// The value texts of the six controls: fixed formats that the pieces parse back, so never locale-dependent.
#include "qel_base/number_text.hpp"
#include "qel_base/saturating_cast.hpp"
#include "qel_toolkit_gtk/control_props.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace qel_toolkit_gtk::controls {

std::string stepper_value_text(double value)
{
    return qel::format_shortest(value);
}

std::string colour_value_text(float red, float green, float blue, float alpha)
{
    return fmt::format("{} {} {} {}", qel::format_shortest(double(red)), qel::format_shortest(double(green)),
        qel::format_shortest(double(blue)), qel::format_shortest(double(alpha)));
}

// The month is checked before it is used as an index, so `month - 1` stays within 0 to 11. Only
// February has a length that depends on the year: 2000 is divisible by 400 and accepts the 29th,
// while 1900 is divisible by 100 but not by 400 and stops at the 28th.
bool is_valid_date(int32_t year, int month, int day)
{
    if (month < 1 || month > 12 || day < 1)
        return false;
    static constexpr int lengths[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    int length = month == 2 && leap ? 29 : lengths[month - 1];
    return day <= length;
}

std::string date_value_text(int32_t year, int month, int day)
{
    return fmt::format("{:04}-{:02}-{:02}", year, month, day);
}

std::string time_value_text(double hours, double minutes, double seconds, bool has_seconds)
{
    // Bounded first so that the sum cannot overflow; the fields themselves hold small values.
    auto whole = [](double value) { return qel::saturating_cast<int64_t>(std::trunc(std::clamp(value, -1e12, 1e12))); };
    int64_t total = whole(hours) * 3600 + whole(minutes) * 60 + (has_seconds ? whole(seconds) : 0);
    total %= 86400;
    // The remainder keeps the sign of the total in C++. An hour value of -1 gives -3600, which
    // becomes 82800 here and reads "23:00"; 25 hours wrap to 3600 and read "01:00".
    if (total < 0)
        total += 86400;
    int64_t hour = total / 3600, minute = total / 60 % 60, second = total % 60;
    // Zero seconds are left out even when `has_seconds` is set.
    if (second == 0)
        return fmt::format("{:02}:{:02}", hour, minute);
    return fmt::format("{:02}:{:02}:{:02}", hour, minute, second);
}

} // namespace qel_toolkit_gtk::controls
