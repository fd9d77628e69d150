// Small spec-layer values several parts share: accessibility properties and their merge, calendar dates and clock
// times with their text forms, and the rest of a URL after its scheme. Pure values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qel_spec {

struct AccessibleRole {
    uint8_t role { 0 };
    uint8_t heading_level { 0 }; // used by the heading role
    friend bool operator==(const AccessibleRole&, const AccessibleRole&) = default;
};

struct AccessibleProps {
    std::optional<std::string> label;
    std::optional<std::string> description;
    std::optional<std::string> help_text;
    std::optional<std::string> identifier;
    std::optional<AccessibleRole> role;
    bool hidden { false };
    bool second_flag { false };
    std::optional<bool> selected; // unset when absent
    friend bool operator==(const AccessibleProps&, const AccessibleProps&) = default;
};

// Texts and role present in the update replace the target's; the two flags only ever turn on; selected follows the
// update unless the update leaves it unset.
void merge_accessible_props(AccessibleProps& target, const AccessibleProps& update);

struct CalendarDate {
    int32_t year { 1970 };
    uint8_t month { 1 };
    uint8_t day { 1 };
    friend bool operator==(const CalendarDate&, const CalendarDate&) = default;
};

struct ClockTime {
    uint8_t hour { 0 };
    uint8_t minute { 0 };
    uint8_t second { 0 };
    friend bool operator==(const ClockTime&, const ClockTime&) = default;
};

// None unless the date exists in the proleptic Gregorian calendar.
std::optional<CalendarDate> date_from_ymd(int32_t year, uint8_t month, uint8_t day);
ClockTime clock_time_from_seconds(int64_t seconds);

// 2026-03-07
std::string date_text(const CalendarDate& date);
// 09:05, or 09:05:30 when the seconds are not zero
std::string clock_time_text(const ClockTime& time);

// What follows the first "://", or the whole text without one.
std::string split_url_scheme(std::string_view text);

} // namespace qel_spec
